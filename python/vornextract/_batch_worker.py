"""The task a dask worker runs: a group of inputs, each extracted by the
worker thread's own long-lived Extractor, with results in memory. Every
input of the group comes back as exactly one Result, whatever happens to it.

An input arrives as a path the worker can read, as a URL it opens itself,
or as bytes the client shipped. Its results are written below --out by the
worker when it sees --out, or handed back for the client to write. The
library classifies the input, judges the outcome, lays out the results and
writes them and the record, a few dozen inputs in one call: the batch adds
only where they go and what the record keeps of the input."""

import ctypes
import json
import os
import shutil
import sys
import tempfile
import threading
from dataclasses import dataclass
from typing import List, Optional, Tuple

import vornextract

from . import _batch_inputs as inputs
from . import _batch_output as output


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
    # The threads each extraction may use within a large stream (0: one per
    # core), or None to share each host's cores among the worker threads on
    # it, which host_threads counts: ((host, threads), ...).
    threads: Optional[int] = 1
    host_threads: Tuple[Tuple[str, int], ...] = ()


@dataclass
class Result:
    """state is "extracted", "partial", "failed" or "unchanged" (the input
    has the content of its stored record; record is then None). files and
    keep are filled when the client writes the results: keep is what the
    record keeps of the input, None when the record must not be reused. line is
    the record as results.jsonl holds it, when the worker made it: record
    then holds only what the client reads (BRIEF), so that the client,
    which takes every input's record in turn, neither decodes nor encodes
    the whole of it."""

    index: int
    state: str
    record: Optional[dict] = None
    files: Optional[List[Tuple[str, bytes]]] = None
    keep: Optional[dict] = None
    line: Optional[str] = None

    def full_record(self):
        """The whole record, decoded from its line when it has one."""
        return json.loads(self.line) if self.line is not None else self.record


BRIEF = ("index", "path", "result", "error")


_local = threading.local()

# The thresholds glibc's malloc grows to by itself on 64-bit systems.
_MMAP_THRESHOLD = 32 * 2**20
_TRIM_THRESHOLD = 2 * _MMAP_THRESHOLD


def _allocate_as_glibc_would():
    """dask's nanny starts each worker with MALLOC_TRIM_THRESHOLD_ set, which
    also pins glibc's mmap threshold at 128 KiB: every buffer of a large
    input is then mapped anew and faulted in page by page, which made large
    inputs half again as slow. Giving back the thresholds glibc would grow
    to keeps up to a few tens of MB per worker for the next input."""
    if "MALLOC_TRIM_THRESHOLD_" not in os.environ or not sys.platform.startswith("linux"):
        return
    try:
        mallopt = ctypes.CDLL(None).mallopt
    except (OSError, AttributeError):
        return
    mallopt(_M_MMAP_THRESHOLD, _MMAP_THRESHOLD)
    mallopt(_M_TRIM_THRESHOLD, _TRIM_THRESHOLD)


_M_TRIM_THRESHOLD, _M_MMAP_THRESHOLD = -1, -3  # glibc's malloc.h


def _cores():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def scan_threads(target):
    """The threads each extraction of this worker may use within a large
    stream: as the target says, or this host's cores shared among the
    cluster's worker threads on it, so that the workers' extractions
    together never want more threads than there are cores. A worker the
    client did not count (one that joined later) keeps to its own thread."""
    if target.threads is not None:
        return target.threads
    try:
        from distributed import get_worker
        from distributed.comm import get_address_host
        host = get_address_host(get_worker().address)
    except (ImportError, ValueError):  # not on a dask worker
        return 1
    sharing = dict(target.host_threads).get(host)
    return max(1, _cores() // sharing) if sharing else 1


def _extractor(threads=None):
    """The thread's extractor, made once, or again when threads (None: any)
    differs: an extractor's start and its work root cost more than a small
    input's extraction."""
    extractor = getattr(_local, "extractor", None)
    if extractor is not None and threads is not None and threads != _local.threads:
        _drop_extractor()
        extractor = None
    if extractor is None:
        _allocate_as_glibc_would()
        _local.threads = 1 if threads is None else threads
        extractor = _local.extractor = vornextract.Extractor(in_memory=True, threads=_local.threads)
    return extractor


def _drop_extractor():
    extractor = getattr(_local, "extractor", None)
    _local.extractor = None
    if extractor is not None:
        extractor.close()


def leaf(source):
    """The last component of a path or of a URL's path."""
    return source.split("?", 1)[0].rstrip("/").replace("\\", "/").rsplit("/", 1)[-1]


def failure(shown, index, reason, source=None, folder=False):
    """The record of an input that failed outside the library (no worker
    finished it, or its bytes could not be had): the library's record of an
    input of that name that has no content, with the batch's reason. With
    no source the input counts as missing."""
    extractor = _extractor()
    with tempfile.TemporaryDirectory(prefix="vornextract-") as empty:
        if source is None:
            extractor.run(os.path.join(empty, "absent"))
        elif folder:
            extractor.run(empty)
        else:
            extractor.run(b"", name=leaf(source) or "input")
        entry = extractor.record(index)
    entry.update(path=output.text(shown), result="failed", error=reason, hresult=None, diagnostics=[], notes=[], output=None)
    entry["configurations"], entry["assembly_bodies"] = [], []
    return entry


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
        return None  # the library's record says it is missing
    except OSError as error:
        raise _Unreadable("cannot read it: %s" % (error.strerror or error)) from None


def path_record(path, shown, index):
    """The library's record of an input it refuses from its path alone
    (missing, unreadable, not a regular file)."""
    extractor = _extractor()
    try:
        extractor.run(path)
    except ValueError as error:  # a path the C interface cannot take (a NUL in it)
        return failure(shown, index, str(error))
    return extractor.record(index, shown)


class _Input:
    """The input made ready for the library: what to extract (bytes with the
    name they stand for, or a path), the content's hash and the stamp to
    keep; a shipped folder's temporary copy is removed on close."""

    def __init__(self, job):
        self.data, self.name, self.path, self.sha256, self.stamp = None, None, None, None, job.stamp
        self.missing = False
        self._temporary = None
        if job.tree is not None:
            self.path = self._temporary = _materialized_tree(job.tree)
            self.sha256 = inputs.tree_hash(job.tree)
        elif job.data is not None or inputs.is_url(job.source):
            self.data = job.data if job.data is not None else _read_url(job.source)
            self.name = leaf(job.source) or "input"
            if self.data is None:
                self.missing = True
            else:
                self.sha256 = inputs.content_hash(self.data)
        else:
            read = inputs.read_input(job.source)
            self.stamp = _stamp_json(read.stamp)
            self.path = job.source
            if read.folder:
                try:
                    self.sha256 = inputs.folder_hash(job.source)
                except OSError:
                    pass  # the library tells why it cannot be read
            elif read.data is not None:
                self.data, self.name, self.sha256 = read.data, job.source, inputs.content_hash(read.data)

    def extract(self, extractor, config):
        """Runs the library on the input, leaving the results in it; the
        outcome is read from the record."""
        if self.missing:
            with tempfile.TemporaryDirectory(prefix="vornextract-") as empty:
                extractor.run(os.path.join(empty, self.name))
        elif self.data is not None:
            extractor.run(self.data, config, name=self.name)
        else:
            extractor.run(self.path, config)

    def close(self):
        if self._temporary is not None:
            shutil.rmtree(os.path.dirname(self._temporary), ignore_errors=True)


def _private_folder():
    return tempfile.mkdtemp(prefix="vornextract-")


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


# A group's inputs go to the library a few at a time, in one call for each
# few: the calls, and the handing over of the interpreter's lock, that each
# input would cost otherwise were a tenth of a small one's time. The bytes
# held at once stay bounded.
CALL_INPUTS = 64
CALL_BYTES = 32 * 2**20


class _PrivateFolder:
    """Where a worker has the library write results that go back to the
    client: a temporary folder of its own, removed once they are read."""

    def __init__(self):
        self.folder = _private_folder()

    def commit(self):
        pass

    def abandon(self):
        shutil.rmtree(self.folder, ignore_errors=True)


class _Pending:
    """An input made ready for the library's call: its source, the folder
    its results go to, what its record keeps of it, and the folder the
    record names."""

    def __init__(self, job, source, destination, keep, shown_folder):
        self.job, self.source, self.destination = job, source, destination
        self.keep, self.shown_folder = keep, shown_folder
        self.size = len(source.data) if source.data is not None else 0

    def folder_input(self):
        source = self.source
        return vornextract.FolderInput(
            source.data if source.data is not None else source.path, self.destination.folder, self.job.index,
            name=source.name, shown=self.job.shown, shown_folder=self.shown_folder,
            extra={output.INPUT_KEY: self.keep})


def _prepare(job, target, folders, threads):
    """The job's Result when it needs no extraction into a folder (its
    content is unchanged, it cannot be read, or it is missing), else a
    _Pending."""
    try:
        source = _Input(job)
    except _Unreadable as error:
        return Result(job.index, "failed", failure(job.shown, job.index, str(error)))
    keep = _kept(source)
    if keep is None or (job.known_sha256 is not None and source.sha256 == job.known_sha256):
        source.close()
        return _without_folder(job, target, source, keep, threads)
    shown_folder = output.text(os.path.join(target.shown_out, job.name))
    try:
        destination = _PrivateFolder() if target.out is None else output.Destination(target.out, job.name, folders)
    except (output.WriteError, OSError) as error:
        source.close()
        return _done(job.index, failure(job.shown, job.index, str(error), job.source, folder=os.path.isdir(job.source)))
    return _Pending(job, source, destination, keep, shown_folder)


def _without_folder(job, target, source, keep, threads):
    if keep is not None:  # the content of the stored record
        if target.out is not None and source.stamp is not None:
            output.refresh_stamp(target.out, job.name, keep)
        return Result(job.index, "unchanged", keep=keep)
    # Missing or unreadable: the library's record says why, and it is not
    # kept for a rerun, which tries the input again.
    extractor = _extractor(threads)
    try:
        source.extract(extractor, target.config)
    except ValueError as error:  # a path the C interface cannot take (a NUL in it)
        return Result(job.index, "failed", failure(job.shown, job.index, str(error)))
    return _done(job.index, extractor.record(job.index, job.shown))


def _extract_pending(pending, target, threads):
    """The Results of the pending inputs, from one call of the library."""
    extractor = _extractor(threads)
    try:
        outcomes = extractor.extract_to_folders([item.folder_input() for item in pending], target.config,
                                                output.RECORD_NAME)
    except BaseException:
        for item in pending:
            item.destination.abandon()
        raise
    finally:
        for item in pending:
            item.source.close()
    return [_finished(item, outcome, target) for item, outcome in zip(pending, outcomes)]


def _finished(item, outcome, target):
    job = item.job
    if not outcome.written:
        item.destination.abandon()
        if outcome.record is not None:  # its results could not all be written: not kept for a rerun
            return _done(job.index, json.loads(outcome.record), outcome.record + "\n")
        if outcome.status == vornextract.E_OUT_OF_MEMORY:
            return _out_of_memory(job)
        return _done(job.index, failure(job.shown, job.index, outcome.refused or "the library refused it"))
    try:
        item.destination.commit()
    except output.WriteError as error:
        return _done(job.index, failure(job.shown, job.index, str(error), job.source, folder=os.path.isdir(job.source)))
    line = outcome.record + "\n"
    brief = _brief(job, line)
    if target.out is None:
        files = [(name, data) for name, data in _read_back(item.destination.folder) if name != output.RECORD_NAME]
        item.destination.abandon()
        return Result(job.index, brief["result"], brief, files, item.keep, line)
    return Result(job.index, brief["result"], brief, line=line)


# The library writes an extracted input's result and error in this form, and
# nowhere else in the record: quotes within values are escaped.
_EXTRACTED = '"result":"extracted","error":null,'


def _brief(job, line):
    """The keys of the record that the client reads (BRIEF): an extracted
    input's are known without decoding its record, which costs a small
    input a tenth of its extraction."""
    if _EXTRACTED in line:
        return {"index": job.index, "path": output.text(job.shown), "result": "extracted", "error": None}
    return _brief_of(json.loads(line))


def _brief_of(entry):
    return {key: entry[key] for key in BRIEF}


def _read_back(folder):
    """(relative path with "/", bytes) of every file below folder."""
    files = []
    for current, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(current, name)
            with open(path, "rb") as stream:
                files.append((os.path.relpath(path, folder).replace(os.sep, "/"), stream.read()))
    return files


def _kept(source):
    """What the record keeps of the input, so that a rerun can tell it has
    not changed: its stamp when it has one, and its content's hash."""
    if source.sha256 is None:
        return None
    kept = dict(source.stamp or {})
    kept["sha256"] = source.sha256
    return kept


def _done(index, entry, line=None):
    """The Result of a record that is final here; entry holds at least BRIEF."""
    line = line or output.record_line(entry)
    return Result(index, entry["result"], _brief_of(entry), line=line)


def _out_of_memory(job):
    _drop_extractor()
    return Result(job.index, "failed", failure(job.shown, job.index, "out of memory", job.source))


def run_group(jobs, target):
    """Returns a Result for every job, in the order of jobs."""
    results = {}
    folders = output.Folders()
    threads = scan_threads(target)
    pending, held = [], 0

    def extract_pending():
        try:
            done = _extract_pending(pending, target, threads)
        except MemoryError:
            done = [_out_of_memory(item.job) for item in pending]
        results.update((result.index, result) for result in done)
        pending.clear()

    for job in jobs:
        try:
            prepared = _prepare(job, target, folders, threads)
        except MemoryError:
            prepared = _out_of_memory(job)
        if isinstance(prepared, Result):
            results[job.index] = prepared
            continue
        pending.append(prepared)
        held += prepared.size
        if len(pending) >= CALL_INPUTS or held >= CALL_BYTES:
            extract_pending()
            held = 0
    if pending:
        extract_pending()
    return [results[job.index] for job in jobs]
