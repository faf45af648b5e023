"""Writing one input's results below --out so that a record never names
half of them: the record (summary.json) is written last, beside complete
outputs, and holds what tells the input's content (its "input": the
SHA-256 of its bytes and its stamp); a folder without its record is
unfinished and is extracted again. A new folder is filled where it
stands, as the tool fills its own; one that is there already (an earlier
run's on content that has changed, or an unfinished one) is replaced
whole: filled in a private temporary folder that is then renamed over it.
The library writes an input's results, in its layout, and its record;
results shipped back from a worker are written here under the names the
library gave them."""

import errno
import json
import os
import shutil
import uuid


TEMP_FOLDER = ".vornextract-tmp"
RECORD_NAME = "summary.json"
# The key the batch adds to the library's record: what the input was (its
# stamp and the SHA-256 of its bytes) when the record was made. Kept in the
# record rather than in a file beside it, which cost every input a file more
# to create: the most costly step of a small input.
INPUT_KEY = "input"


class WriteError(Exception):
    """An output could not be written; the message names the path."""


class Folders:
    """Makes folders below --out, remembering those made or checked, so that
    a task of many small inputs does not check the same parents for each;
    one lives no longer than a task, and a folder removed meanwhile is
    found out when a write into it fails and is made again."""

    def __init__(self):
        self._known = set()

    def forget(self):
        self._known.clear()

    def ensure(self, base, relative):
        """Creates base/relative folder by folder; an existing symbolic link
        or file on the way is refused, so nothing is written outside --out."""
        path = base
        for part in [part for part in relative.split(os.sep) if part]:
            path = os.path.join(path, part)
            if path in self._known:
                continue
            try:
                os.mkdir(path)
            except FileExistsError:
                if os.path.islink(path) or not os.path.isdir(path):
                    raise WriteError(path + " exists and is not a folder")
            except OSError as error:
                raise WriteError("cannot create %s: %s" % (path, error.strerror))
            self._known.add(path)


_NEW_FILE = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0) | getattr(os, "O_CLOEXEC", 0)


def _write_file(path, data):
    """Writes a new file in as few calls as the system allows: a task writes
    several files for each small input."""
    descriptor = os.open(path, _NEW_FILE, 0o666)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(descriptor, view):]
    finally:
        os.close(descriptor)


def compact(value):
    """A value as the library writes its records: no spaces."""
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def record_line(value):
    """A record as summary.json and results.jsonl hold it: one line of JSON,
    as the library writes it. The indenting encoder is several times slower
    than the compact one, and a record is written for every input."""
    return compact(value) + "\n"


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


def text(name):
    """A path as valid Unicode for the record: bytes that are not UTF-8
    become U+FFFD, as the library's records show them."""
    return os.fsencode(name).decode("utf-8", "replace")


class Destination:
    """One input's folder below --out while it is filled: made new where it
    stands, or, when a folder is there already, a private temporary one
    that replaces it once complete. Only a replacement is renamed: a rename
    per input would cost about a tenth of a small input's extraction, and
    all workers' renames wait for one lock. Raises WriteError."""

    def __init__(self, out, name, folders):
        self.final = os.path.join(out, name)
        self.folder, self._scratch = self.final, None
        try:
            try:
                self._make(out, name, folders)
            except FileNotFoundError:  # a folder it remembered was removed
                folders.forget()
                self._make(out, name, folders)
        except OSError as error:
            raise WriteError("cannot write %s: %s" % (self.final, error.strerror)) from error

    def _make(self, out, name, folders):
        folders.ensure(out, os.path.dirname(name))
        try:
            os.mkdir(self.final)
        except FileExistsError:
            self._scratch = os.path.join(out, TEMP_FOLDER)
            folders.ensure(out, TEMP_FOLDER)
            self.folder = os.path.join(self._scratch, uuid.uuid4().hex)
            os.mkdir(self.folder)

    def commit(self):
        """Puts the filled folder in its place."""
        if self._scratch is None:
            return
        try:
            _move_into_place(self.folder, self.final, self._scratch)
        except OSError as error:
            self.abandon()
            raise WriteError("cannot write %s: %s" % (self.final, error.strerror)) from error

    def abandon(self):
        """Removes what was written: a folder without its record is unfinished."""
        shutil.rmtree(self.folder, ignore_errors=True)


def write_folder(out, name, files, line, folders):
    """Writes files [(relative path with "/", bytes)] as a worker sent them
    and then the record's line as out/name/, all at once. Raises WriteError,
    also for a relative path that would leave the folder."""
    for relative, _ in files:
        parts = relative.split("/")
        if relative.startswith("/") or any(part in ("", ".", "..") or "\\" in part or "\0" in part
                                           for part in parts) or parts[0] == RECORD_NAME:
            raise WriteError("a worker sent a result named %r, which is no path inside a folder" % relative)
    destination = Destination(out, name, folders)
    try:
        made = set()
        for relative, data in files:
            parent = os.path.dirname(relative)
            if parent and parent not in made:
                os.makedirs(os.path.join(destination.folder, parent), exist_ok=True)  # new: nothing to refuse
                made.add(parent)
            _write_file(os.path.join(destination.folder, relative), data)
        _write_file(os.path.join(destination.folder, RECORD_NAME), line.encode("utf-8"))
    except OSError as error:
        destination.abandon()
        raise WriteError("cannot write %s: %s" % (destination.final, error.strerror)) from error
    except BaseException:
        destination.abandon()
        raise
    destination.commit()


class Earlier:
    """What earlier runs left below --out, looked up input by input. Whether
    each folder is there is asked once, so that a first run over many inputs
    costs the file system a call per folder rather than two per input."""

    def __init__(self, out):
        self._out, self._folders = out, {}

    def stored(self, name):
        """(record, kept) written by an earlier run for the input, or None."""
        parent = os.path.dirname(name)
        if parent:
            if parent not in self._folders:
                self._folders[parent] = os.path.isdir(os.path.join(self._out, parent))
            if not self._folders[parent]:
                return None
        return stored(self._out, name)


def stored(out, name):
    """(record, kept) written by an earlier run for the input, or None."""
    try:
        with open(os.path.join(out, name, RECORD_NAME), encoding="utf-8") as stream:
            entry = json.load(stream)
    except (OSError, ValueError):
        return None
    kept = entry.get(INPUT_KEY) if isinstance(entry, dict) else None
    if not isinstance(kept, dict) or not isinstance(kept.get("sha256"), str):
        return None  # from a version that kept no hash: extracted again
    return entry, kept


def reused(entry, name, index, shown_out):
    """A stored record as a record of this run."""
    entry = dict(entry)
    entry["index"] = index
    if entry.get("output"):
        entry["output"] = text(os.path.join(shown_out, name))
    return entry


def refresh_stamp(out, name, kept):
    """Stores a new stamp in a record whose input was found unchanged by its
    content, so that the next run need not read it again. Losing this costs
    only that read: the record is replaced whole or not at all, and only
    while it still belongs to that content."""
    folder = os.path.join(out, name)
    temp = os.path.join(folder, "." + RECORD_NAME + "." + uuid.uuid4().hex)
    found = stored(out, name)
    if found is None or found[1]["sha256"] != kept.get("sha256"):
        return
    try:
        _write_file(temp, record_line(dict(found[0], **{INPUT_KEY: kept})).encode("utf-8"))
        os.replace(temp, os.path.join(folder, RECORD_NAME))
    except OSError:
        try:
            os.unlink(temp)
        except OSError:
            pass


def remove_scratch(out):
    shutil.rmtree(os.path.join(out, TEMP_FOLDER), ignore_errors=True)
