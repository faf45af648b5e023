"""Writing one input's results below --out so that a reader never sees half
of them: everything goes into a private temporary folder first, which is
renamed into place only once complete. The record (summary.json) and what
tells the input's content (input.json: its stamp and the SHA-256 of its
bytes) are inside that folder, so a record exists only beside complete
outputs. Each result is written once, straight from the memory the library
handed it over in."""

import errno
import json
import os
import shutil
import threading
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


def layout(extraction):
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


# Folders this process made or checked below each --out: a task of many
# small inputs would otherwise check the same parents for every input.
_known_folders = set()
_known_lock = threading.Lock()


def _ensure_folders(base, relative):
    """Creates base/relative folder by folder; an existing symbolic link or
    file on the way is refused, so nothing is written outside --out."""
    path = base
    for part in [part for part in relative.split(os.sep) if part]:
        path = os.path.join(path, part)
        if path in _known_folders:
            continue
        try:
            os.mkdir(path)
        except FileExistsError:
            if os.path.islink(path) or not os.path.isdir(path):
                raise WriteError(path + " exists and is not a folder")
        except OSError as error:
            raise WriteError("cannot create %s: %s" % (path, error.strerror))
        with _known_lock:
            _known_folders.add(path)


def _forget_folders(below):
    with _known_lock:
        _known_folders.difference_update([path for path in _known_folders if path.startswith(below)])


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


def publish(out, name, extraction, files, kept, shown_out):
    """Writes the outputs (files, from layout()), the record and what was
    kept of the input of one input as out/name/, all at once; the record
    names the folder below shown_out, --out as given. Returns the record;
    raises WriteError."""
    extraction.output = os.path.join(shown_out, name)
    entry = records.record(extraction)
    write_folder(out, name, [(relative, blob.data) for relative, blob in files], entry, kept)
    return entry


def write_folder(out, name, files, entry, kept):
    """Writes files [(relative path, bytes)], the record entry and kept as
    out/name/, all at once; raises WriteError."""
    scratch = os.path.join(out, TEMP_FOLDER)
    temp = os.path.join(scratch, uuid.uuid4().hex)
    final = os.path.join(out, name)
    made = False
    try:
        _ensure_folders(out, TEMP_FOLDER)
        try:
            os.mkdir(temp)
        except FileNotFoundError:  # the scratch folder was removed meanwhile
            _forget_folders(scratch)
            _ensure_folders(out, TEMP_FOLDER)
            os.mkdir(temp)
        made = True
        made_inside = set()
        for relative, data in files:
            parent = os.path.dirname(relative)
            if parent and parent not in made_inside:
                os.makedirs(os.path.join(temp, parent))  # the folder is new: nothing in it to refuse
                made_inside.add(parent)
            _write_file(os.path.join(temp, relative), data)
        _write_json(os.path.join(temp, RECORD_NAME), entry)
        _write_json(os.path.join(temp, STAMP_NAME), kept)
        _ensure_folders(out, os.path.dirname(name))
        _move_into_place(temp, final, scratch)
        made = False
    except OSError as error:
        raise WriteError("cannot write %s: %s" % (final, error.strerror)) from error
    finally:
        if made:
            shutil.rmtree(temp, ignore_errors=True)


def stored(out, name):
    """(record, kept) written by an earlier run for the input, or None."""
    folder = os.path.join(out, name)
    try:
        with open(os.path.join(folder, STAMP_NAME), encoding="utf-8") as stream:
            kept = json.load(stream)
        with open(os.path.join(folder, RECORD_NAME), encoding="utf-8") as stream:
            entry = json.load(stream)
    except (OSError, ValueError):
        return None
    if not isinstance(kept, dict) or not isinstance(kept.get("sha256"), str) or not isinstance(entry, dict):
        return None  # from a version that kept no hash: extracted again
    return entry, kept


def reused(entry, name, index, shown_out):
    """A stored record as a record of this run."""
    entry = dict(entry)
    entry["index"] = index
    if entry.get("output"):
        entry["output"] = records.text(os.path.join(shown_out, name))
    return entry


def refresh_stamp(out, name, kept):
    """Stores a new stamp beside a record whose input was found unchanged by
    its content, so that the next run need not read it again. Losing this
    costs only that read: it is written whole or not at all."""
    folder = os.path.join(out, name)
    temp = os.path.join(folder, "." + STAMP_NAME + "." + uuid.uuid4().hex)
    try:
        _write_json(temp, kept)
        os.replace(temp, os.path.join(folder, STAMP_NAME))
    except OSError:
        try:
            os.unlink(temp)
        except OSError:
            pass


def remove_scratch(out):
    shutil.rmtree(os.path.join(out, TEMP_FOLDER), ignore_errors=True)
    _forget_folders(os.path.join(out, TEMP_FOLDER))
