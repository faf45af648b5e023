"""Which inputs a batch covers, where each one's results go, and how to tell
that an input has not changed since its record was written."""

import hashlib
import os
import re
import stat
import time
import urllib.parse
from dataclasses import dataclass
from typing import Optional

import vornextract


def is_unpacked_folder(path):
    """Whether the library takes path for an unpacked part or assembly folder."""
    return vornextract.input_kind(path) == vornextract.InputKind.UNPACKED_FOLDER


def has_input_extension(path):
    """Whether the library takes path, by its name, for a part or assembly file."""
    return vornextract.input_kind(path) in (vornextract.InputKind.PART_FILE, vornextract.InputKind.ASSEMBLY_FILE)


def walk(directory):
    """Part and assembly files and unpacked folders below a directory, in a
    stable (sorted) order; an unpacked folder is one input, never entered."""
    found = []
    # What the library takes a file for goes by its extension alone: it is
    # asked once for each extension met, not once for each of thousands of
    # files.
    by_extension = {}

    def is_input_file(path):
        extension = os.path.splitext(path)[1]
        if extension not in by_extension:
            by_extension[extension] = has_input_extension(path)
        return by_extension[extension]

    for current, folders, files in os.walk(directory):
        folders.sort()
        kept = []
        for folder in folders:
            path = os.path.join(current, folder)
            (found if is_unpacked_folder(path) else kept).append(path)
        folders[:] = [os.path.basename(path) for path in kept]
        found.extend(path for path in (os.path.join(current, name) for name in sorted(files)) if is_input_file(path))
    return sorted(found)


def read_list(source, stream):
    """Names from a --files-from list, one a line; blank lines are skipped."""
    lines = stream.read().splitlines() if source == "-" else _read_lines(source)
    return [line for line in lines if line.strip()]


def _read_lines(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as stream:
        return stream.read().splitlines()


def collect(paths, recursive):
    """The inputs, in the order given, each once. With recursive, a
    directory that is not itself an unpacked folder stands for what walk
    finds in it."""
    inputs = []
    for path in paths:
        if is_url(path):
            inputs.append(path)
        elif recursive and os.path.isdir(path) and not is_unpacked_folder(path):
            inputs.extend(walk(path))
        else:
            inputs.append(path)
    seen = set()
    unique = []
    for path in inputs:
        key = path if is_url(path) else os.path.abspath(path)
        if key not in seen:
            seen.add(key)
            unique.append(path)
    return unique


def sources_and_names(paths):
    """Each input's source (a URL as given, else its absolute path) and the
    name of its results folder below --out, distinct from every other's;
    each path is made absolute once, which a run of many inputs asks for
    each."""
    urls = [is_url(path) for path in paths]
    sources = [path if url else os.path.abspath(path) for path, url in zip(paths, urls)]
    root = common_root([source for source, url in zip(sources, urls) if not url])
    return sources, unique_names([url_name(source) if url else mirrored_name(source, root)
                                  for source, url in zip(sources, urls)])


def common_root(paths):
    """The deepest folder that holds every input (absolute paths), so that
    each input's results can mirror its path below it."""
    parents = [os.path.dirname(path) for path in paths]
    return os.path.commonpath(parents) if parents else os.getcwd()


def mirrored_name(path, root):
    """The input's absolute path relative to the common root: its results
    folder below --out."""
    # root holds every input, so the name is what follows it: cutting it
    # off costs a tenth of relpath, which a run of many inputs calls for each.
    prefix = root if root.endswith(os.sep) else root + os.sep
    if path.startswith(prefix):
        return path[len(prefix):]
    return os.path.relpath(path, root)


@dataclass(frozen=True)
class Stamp:
    """What the file system says about an input: its size, modification
    and change times and inode (for a folder: the sum of its files' sizes,
    the latest of their times, how many there are and the folder's inode).
    taken_ns is when it was taken, by the clock those times come from."""

    size: int
    mtime_ns: int
    ctime_ns: int
    inode: int
    files: int = 1
    taken_ns: int = 0

    def as_json(self):
        return {"size": self.size, "mtime_ns": self.mtime_ns, "ctime_ns": self.ctime_ns, "inode": self.inode,
                "files": self.files, "taken_ns": self.taken_ns}

    @staticmethod
    def from_json(value):
        try:
            return Stamp(*(int(value[key]) for key in ("size", "mtime_ns", "ctime_ns", "inode", "files",
                                                       "taken_ns")))
        except (KeyError, TypeError, ValueError):
            return None

    def _identity(self):
        return self.size, self.mtime_ns, self.ctime_ns, self.inode, self.files

    def vouches_for(self, earlier):
        """True when the input cannot have changed since the earlier stamp
        was taken, so that its bytes need not be read again. A change always
        moves the change time, which no program can set back; but a change
        within the clock tick of the earlier stamp would leave the same
        times, so a stamp taken less than RACY_NS after the input's last
        change proves nothing."""
        return (earlier is not None and self._identity() == earlier._identity()
                and earlier.taken_ns - max(earlier.ctime_ns, earlier.mtime_ns) >= RACY_NS)


# Longer than the coarsest time stamps of common file systems (2 s on FAT).
RACY_NS = 3 * 10**9


def stamp(path):
    """The input's stamp, or None when it cannot be read."""
    taken = time.time_ns()
    try:
        status = os.stat(path)
    except OSError:
        return None
    if not stat.S_ISDIR(status.st_mode):
        return _file_stamp(status, taken)
    return _folder_stamp(path, status, taken)


def _file_stamp(status, taken):
    return Stamp(status.st_size, status.st_mtime_ns, status.st_ctime_ns, status.st_ino, 1, taken)


def _folder_stamp(path, status, taken):
    size, latest, changed, count = 0, status.st_mtime_ns, status.st_ctime_ns, 0
    for relative, entry in _folder_entries(path):
        size += entry.st_size if stat.S_ISREG(entry.st_mode) else 0
        latest = max(latest, entry.st_mtime_ns)
        changed = max(changed, entry.st_ctime_ns)
        count += 1
    return Stamp(size, latest, changed, status.st_ino, count, taken)


def _folder_entries(path):
    """(relative path, stat) of everything below a folder, sorted."""
    found = []
    for current, folders, files in os.walk(path):
        folders.sort()
        for name in sorted(folders + files):
            full = os.path.join(current, name)
            try:
                found.append((os.path.relpath(full, path), os.stat(full)))
            except OSError:
                continue
    return found


@dataclass(frozen=True)
class Read:
    """An input as read_input found it: its stamp (None when it cannot be
    looked at), whether it is a folder, and a regular file's bytes (None for
    anything else, or a file that could not be read: the library then tells
    why from the path)."""

    stamp: Optional[Stamp]
    folder: bool = False
    data: Optional[bytes] = None


_READ_FLAGS = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0)


def read_input(path):
    """The input's stamp and, for a regular file, its bytes, from one open:
    the stamp is that of the file read, and a small input costs no more
    calls than it must. A pipe is not waited on."""
    taken = time.time_ns()
    try:
        descriptor = os.open(path, _READ_FLAGS)
    except OSError:  # missing, refused, or a folder where folders do not open
        found = stamp(path)
        return Read(found, os.path.isdir(path))
    with open(descriptor, "rb") as stream:
        try:
            status = os.fstat(descriptor)
        except OSError:
            return Read(None)
        if stat.S_ISDIR(status.st_mode):
            return Read(_folder_stamp(path, status, taken), True)
        if not stat.S_ISREG(status.st_mode):
            return Read(_file_stamp(status, taken))
        try:
            return Read(_file_stamp(status, taken), data=stream.read())
        except OSError:
            return Read(_file_stamp(status, taken))


def content_hash(data):
    return hashlib.sha256(data).hexdigest()


def read_tree(path):
    """An unpacked folder as ((relative name, bytes, or None for a folder), ...)."""
    tree = []
    for relative, entry in _folder_entries(path):
        if stat.S_ISREG(entry.st_mode):
            with open(os.path.join(path, relative), "rb") as stream:
                tree.append((relative, stream.read()))
        elif stat.S_ISDIR(entry.st_mode):
            tree.append((relative, None))
    return tuple(tree)


def tree_hash(tree):
    """The content of an unpacked folder as one hash: every entry's relative
    name, its kind and, for a file, its bytes."""
    digest = hashlib.sha256()
    for relative, data in tree:
        name = os.fsencode(relative)
        digest.update(b"%d:" % len(name) + name)
        digest.update(b"D" if data is None else b"F%d:" % len(data) + data)
    return digest.hexdigest()


def folder_hash(path):
    return tree_hash(read_tree(path))


# --- Inputs named by URL, opened by the workers through fsspec. -------------

_URL = re.compile(r"^([A-Za-z][A-Za-z0-9+.-]*)://")


def is_url(name):
    """A name such as http://host/a.qtxprt; a Windows drive (C:\\...) is not."""
    match = _URL.match(name)
    return match is not None and len(match.group(1)) > 1


def url_name(url):
    """The folder of a URL's results below --out: scheme, host and path,
    with nothing that could climb out of --out or name a special file."""
    parsed = urllib.parse.urlsplit(url)
    parts = [parsed.scheme.lower(), parsed.netloc.replace(":", "_")]
    parts += urllib.parse.unquote(parsed.path).split("/")
    if parsed.query:
        parts[-1] += "_" + parsed.query
    safe = []
    for part in parts:
        part = re.sub(r"[\\\0:*?\"<>|]", "_", part)
        if part and part not in (".", ".."):
            safe.append(part)
    return os.path.join(*safe) if safe else "url"


def unique_names(names):
    """The names, each made distinct from the others and from lying inside
    another (a numbered first component, as the tool does)."""
    taken, holding, result = set(), set(), []
    for name in names:
        candidate, n = name, 2
        while _clashes(candidate, taken, holding):
            first, separator, rest = name.partition(os.sep)
            candidate = "%s-%d%s%s" % (first, n, separator, rest)
            n += 1
        taken.add(candidate)
        holding.update(_prefixes(candidate))
        result.append(candidate)
    return result


def _prefixes(name):
    """The folders name lies in, each as a name: "a", "a/b" for "a/b/c"."""
    prefixes, at = [], name.find(os.sep)
    while at > 0:
        prefixes.append(name[:at])
        at = name.find(os.sep, at + 1)
    return prefixes


def _clashes(name, taken, holding):
    """True when name is taken, holds a taken name or lies in one."""
    return name in taken or name in holding or any(prefix in taken for prefix in _prefixes(name))
