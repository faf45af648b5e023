"""The task a dask worker runs: a group of inputs, each extracted by the
worker thread's own long-lived Extractor, with results in memory. Every
input of the group comes back as exactly one Result, whatever happens to it.

An input arrives as a path the worker can read, as a URL it opens itself,
or as bytes the client shipped. Its results are written below --out by the
worker when it sees --out, or handed back for the client to write."""

import os
import shutil
import tempfile
import threading
from dataclasses import dataclass
from typing import List, Optional, Tuple

import vornextract

from . import _batch_extract
from . import _batch_inputs as inputs
from . import _batch_output as output
from . import _batch_record as records


@dataclass(frozen=True)
class Job:
    source: str  # an absolute path, or a URL
    shown: str  # as given to the command; the record names the input so
    name: str  # its results folder below --out
    index: int  # its position among the run's inputs
    known_sha256: Optional[str] = None  # the content its stored record belongs to
    data: Optional[bytes] = None  # a file's bytes, shipped by the client
    tree: Optional[Tuple[Tuple[str, Optional[bytes]], ...]] = None  # an unpacked folder, shipped
    stamp: Optional[dict] = None  # of shipped bytes, taken by the client


@dataclass(frozen=True)
class Target:
    out: Optional[str]  # absolute; None when the results go back to the client
    shown_out: str  # as given
    config: int


@dataclass
class Result:
    """state is "extracted", "partial", "failed" or "unchanged" (the input
    has the content of its stored record; record is then None). files and
    keep are filled when the client writes the results: keep is the stamp
    to store beside them, None when the record must not be reused."""

    index: int
    state: str
    record: Optional[dict] = None
    files: Optional[List[Tuple[str, bytes]]] = None
    keep: Optional[dict] = None


_local = threading.local()


def _extractor():
    """The thread's extractor, made once: an extractor's start and its work
    root cost more than a small input's extraction."""
    extractor = getattr(_local, "extractor", None)
    if extractor is None:
        extractor = _local.extractor = vornextract.Extractor(in_memory=True)
    return extractor


def _drop_extractor():
    extractor = getattr(_local, "extractor", None)
    _local.extractor = None
    if extractor is not None:
        extractor.close()


class _Unreadable(Exception):
    """The input's bytes could not be had; the message says why."""


def _read_url(url):
    try:
        import fsspec
    except ImportError:
        raise _Unreadable("URLs need the fsspec package (Debian python3-fsspec) on the worker") from None
    try:
        with fsspec.open(url, "rb") as stream:
            return stream.read()
    except (ImportError, ValueError) as error:  # no implementation for the URL's protocol
        raise _Unreadable("cannot open this URL: %s" % error) from None
    except FileNotFoundError:
        raise _Unreadable("no such file or folder") from None
    except OSError as error:
        raise _Unreadable("cannot read it: %s" % (error.strerror or error)) from None


def _read_file(path):
    try:
        with open(path, "rb") as stream:
            return stream.read()
    except OSError:
        return None  # classify() then names the reason


class _Input:
    """The input made readable for the library: a path to extract, the kind,
    the content's hash and the stamp to keep; temporary copies are removed
    on close."""

    def __init__(self, job):
        self.kind, self.reason, self.path, self.sha256, self.stamp = None, "", job.source, None, job.stamp
        self._temporary = None
        if job.tree is not None:
            self.kind = records.FOLDER
            self.path = self._temporary = _materialized_tree(job.tree)
            self.sha256 = inputs.tree_hash(job.tree)
        elif job.data is not None or inputs.is_url(job.source):
            data = job.data if job.data is not None else _read_url(job.source)
            self.kind, self.reason = records.classify_name(job.source)
            self.sha256 = inputs.content_hash(data)
            if not self.reason:
                self.path = self._temporary = _materialized_file(data, job.source)
        else:
            self.stamp = _stamp_json(inputs.stamp(job.source))
            self.kind, self.reason = records.classify(job.source)
            if self.kind == records.FOLDER:
                self.sha256 = inputs.folder_hash(job.source)
            elif not self.reason:
                data = _read_file(job.source)
                if data is None:
                    self.kind, self.reason = records.classify(job.source)
                else:
                    self.sha256 = inputs.content_hash(data)

    def close(self):
        if self._temporary is not None:
            shutil.rmtree(os.path.dirname(self._temporary), ignore_errors=True)


def _private_folder():
    return tempfile.mkdtemp(prefix="vornextract-")


def _materialized_file(data, source):
    """A private copy of shipped or downloaded bytes for the library to open."""
    path = os.path.join(_private_folder(), "input" + os.path.splitext(records.leaf(source))[1])
    with open(path, "xb") as stream:
        stream.write(data)
    return path


def _materialized_tree(tree):
    root = os.path.join(_private_folder(), "input")
    os.mkdir(root)
    for relative, data in tree:
        target = os.path.join(root, relative)
        if data is None:
            os.makedirs(target, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "xb") as stream:
            stream.write(data)
    return root


def _stamp_json(stamp):
    return None if stamp is None else stamp.as_json()


def _extract_one(job, target, folders):
    try:
        source = _Input(job)
    except _Unreadable as error:
        return Result(job.index, "failed", records.record(
            records.Extraction(path=job.shown, kind=records.MISSING, index=job.index, error=str(error))))
    try:
        if job.known_sha256 is not None and source.sha256 == job.known_sha256:
            keep = _kept(source)
            if target.out is not None and source.stamp is not None:
                output.refresh_stamp(target.out, job.name, keep)
            return Result(job.index, "unchanged", keep=keep)
        extraction = _batch_extract.extract(_extractor(), source.path, job.shown, job.index, target.config,
                                            source.kind, source.reason)
    finally:
        source.close()
    keep = _kept(source) if extraction.kind != records.MISSING else None
    files = output.layout(extraction)
    if target.out is None:
        if keep is not None:
            extraction.output = os.path.join(target.shown_out, job.name)
        entry = records.record(extraction)
        return Result(job.index, entry["result"], entry, [(name, blob.data) for name, blob in files], keep)
    # A record is kept for a rerun only when it tells about the input itself;
    # an input that is missing or could not be written is tried again.
    if keep is None:
        return _done(job.index, records.record(extraction))
    try:
        entry = output.publish(target.out, job.name, extraction, files, keep, target.shown_out, folders)
        return _done(job.index, entry)
    except output.WriteError as error:
        failed = records.Extraction(path=job.shown, kind=extraction.kind, index=job.index, error=str(error),
                                    hresult=extraction.hresult, diagnostics=extraction.diagnostics)
        return _done(job.index, records.record(failed))


def _kept(source):
    """What is stored beside a record so that a rerun can tell the input has
    not changed: its stamp when it has one, and its content's hash."""
    if source.sha256 is None:
        return None
    kept = dict(source.stamp or {})
    kept["sha256"] = source.sha256
    return kept


def _done(index, entry):
    return Result(index, entry["result"], entry)


def run_group(jobs, target):
    """Returns a Result for every job, in the order of jobs."""
    results = []
    folders = output.Folders()
    for job in jobs:
        try:
            results.append(_extract_one(job, target, folders))
        except MemoryError:
            _drop_extractor()
            results.append(Result(job.index, "failed", records.failure(job.source, job.shown, job.index,
                                                                       "out of memory")))
    return results
