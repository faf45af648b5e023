"""Writing one input's results below --out so that a reader never sees half
of them: everything goes into a private temporary folder first, which is
renamed into place only once complete. The record (summary.json) and the
input's stamp (input.json) are inside that folder, so a record exists only
beside complete outputs."""

import errno
import json
import os
import shutil
import uuid

from . import _batch_record as records

TEMP_FOLDER = ".vornextract-tmp"
RECORD_NAME = "summary.json"
STAMP_NAME = "input.json"


class WriteError(Exception):
    """An output could not be written; the message names the path."""


def is_safe_entry_name(name):
    """True when name can stand as one file name inside a folder; the
    library applies the same rule to attachment names."""
    return name not in ("", ".", "..") and not any(c in name for c in "/\\:\0")


def _layout(extraction):
    """(relative path, blob) of every buffer, in the tool's folder layout;
    records on each blob the path it gets and adds the notes on renamed
    assembly bodies."""
    files = []

    def place(blob, relative):
        if blob is not None:
            blob.file = relative
            files.append((relative, blob))

    for configuration in extraction.configurations:
        folder = "config-%d" % configuration.number
        place(configuration.transmit, folder + "/transmit.bin")
        place(configuration.mesh, folder + "/mesh.bin")
        for body in configuration.imported:
            place(body.partition, "%s/imported-%d.bin" % (folder, body.index))
            place(body.mesh, "%s/imported-%d-mesh.bin" % (folder, body.index))
    for name, body in _assembly_names(extraction):
        place(body.data, "assembly/" + name)
    return files


def _assembly_names(extraction):
    """Names are taken as stored when they are safe; the others, and any
    that would clash with a name already written, get a numbered name."""
    bodies = extraction.assembly_bodies
    taken = {body.name for body in bodies if body.name is not None and is_safe_entry_name(body.name)}
    written = set()
    for body in bodies:
        if body.data is None:
            continue
        name = body.name
        if name is None or not is_safe_entry_name(name) or name in written:
            numbered, n = "body-%d.bin" % body.index, 2
            while numbered in taken:
                numbered, n = "body-%d-%d.bin" % (body.index, n), n + 1
            taken.add(numbered)
            if body.name is not None:
                extraction.notes.append("assembly body %d has a name that cannot be a file name; written as assembly/%s"
                                        % (body.index, numbered))
            name = numbered
        written.add(name)
        yield name, body


def _ensure_folders(base, relative):
    """Creates base/relative folder by folder; an existing symbolic link or
    file on the way is refused, so nothing is written outside --out."""
    path = base
    for part in [part for part in relative.split(os.sep) if part]:
        path = os.path.join(path, part)
        try:
            os.mkdir(path)
        except FileExistsError:
            if os.path.islink(path) or not os.path.isdir(path):
                raise WriteError(path + " exists and is not a folder")
        except OSError as error:
            raise WriteError("cannot create %s: %s" % (path, error.strerror))


def _write_file(path, data):
    with open(path, "xb") as stream:
        stream.write(data)


def _write_json(path, value):
    # One line: the indenting encoder is several times slower than the
    # compact one, and a record is written for every input.
    _write_file(path, (json.dumps(value, ensure_ascii=False) + "\n").encode("utf-8"))


def _move_into_place(temp, final, scratch):
    """Renames the complete temporary folder to its final name; an older
    folder there (from a run on a changed input) is moved aside first."""
    try:
        os.rename(temp, final)
        return
    except OSError as error:
        if error.errno not in (errno.EEXIST, errno.ENOTEMPTY, errno.ENOTDIR, errno.EISDIR):
            raise
    old = os.path.join(scratch, uuid.uuid4().hex + "-old")
    os.rename(final, old)
    os.rename(temp, final)
    shutil.rmtree(old, ignore_errors=True)


def publish(out, name, extraction, stamp, shown_out):
    """Writes the outputs, the record and the stamp of one input as
    out/name/, all at once; the record names the folder below shown_out,
    --out as given. Returns the record; raises WriteError."""
    scratch = os.path.join(out, TEMP_FOLDER)
    temp = os.path.join(scratch, uuid.uuid4().hex)
    final = os.path.join(out, name)
    extraction.output = os.path.join(shown_out, name)
    try:
        _ensure_folders(out, TEMP_FOLDER)
        os.mkdir(temp)
        for relative, blob in _layout(extraction):
            if "/" in relative:
                _ensure_folders(temp, os.path.dirname(relative))
            _write_file(os.path.join(temp, relative), blob.data)
        entry = records.record(extraction)
        _write_json(os.path.join(temp, RECORD_NAME), entry)
        _write_json(os.path.join(temp, STAMP_NAME), stamp.as_json())
        _ensure_folders(out, os.path.dirname(name))
        _move_into_place(temp, final, scratch)
        return entry
    except OSError as error:
        raise WriteError("cannot write %s: %s" % (final, error.strerror)) from error
    finally:
        shutil.rmtree(temp, ignore_errors=True)


def stored_record(out, name, stamp, shown_out):
    """The record written by an earlier run, when the input still has the
    stamp it had then; None otherwise."""
    folder = os.path.join(out, name)
    try:
        with open(os.path.join(folder, STAMP_NAME), encoding="utf-8") as stream:
            if json.load(stream) != stamp.as_json():
                return None
        with open(os.path.join(folder, RECORD_NAME), encoding="utf-8") as stream:
            entry = json.load(stream)
    except (OSError, ValueError):
        return None
    if entry.get("output"):
        entry["output"] = records.text(os.path.join(shown_out, name))
    return entry


def remove_scratch(out):
    shutil.rmtree(os.path.join(out, TEMP_FOLDER), ignore_errors=True)
