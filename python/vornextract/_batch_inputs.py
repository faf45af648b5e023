"""Which inputs a batch covers, where each one's results go, and how to tell
that an input has not changed since its record was written."""

import os
from dataclasses import dataclass

EXTENSIONS = (".qtxprt", ".qtxasm")


def is_unpacked_folder(path):
    """A folder in the unpacked form holds the "Contents" storage as a
    folder, or an entry that carries the file version in its name."""
    try:
        with os.scandir(path) as entries:
            for entry in entries:
                if entry.name == "Contents" and entry.is_dir():
                    return True
                if "_MO_VERSION_" in entry.name:
                    return True
    except OSError:
        return False
    return False


def has_input_extension(name):
    return os.path.splitext(name)[1].lower() in EXTENSIONS


def walk(directory):
    """Part and assembly files and unpacked folders below a directory, in a
    stable (sorted) order; an unpacked folder is one input, never entered."""
    found = []
    for current, folders, files in os.walk(directory):
        folders.sort()
        kept = []
        for folder in folders:
            path = os.path.join(current, folder)
            (found if is_unpacked_folder(path) else kept).append(path)
        folders[:] = [os.path.basename(path) for path in kept]
        found.extend(os.path.join(current, name) for name in sorted(files) if has_input_extension(name))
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
        if recursive and os.path.isdir(path) and not is_unpacked_folder(path):
            inputs.extend(walk(path))
        else:
            inputs.append(path)
    seen = set()
    unique = []
    for path in inputs:
        key = os.path.abspath(path)
        if key not in seen:
            seen.add(key)
            unique.append(path)
    return unique


def common_root(paths):
    """The deepest folder that holds every input, so that each input's
    results can mirror its path below it."""
    parents = [os.path.dirname(os.path.abspath(path)) for path in paths]
    return os.path.commonpath(parents) if parents else os.getcwd()


def mirrored_name(path, root):
    """The input's path relative to the common root: its results folder
    below --out. Distinct inputs always get distinct names."""
    return os.path.relpath(os.path.abspath(path), root)


@dataclass(frozen=True)
class Stamp:
    """What says an input is unchanged: its size and modification time (for
    a folder, the sum of its files' sizes, the latest of their times and how
    many there are)."""

    size: int
    mtime_ns: int
    files: int = 1

    def as_json(self):
        return {"size": self.size, "mtime_ns": self.mtime_ns, "files": self.files}


def stamp(path):
    """The input's stamp, or None when it cannot be read."""
    try:
        status = os.stat(path)
    except OSError:
        return None
    if not os.path.isdir(path):
        return Stamp(status.st_size, status.st_mtime_ns)
    size, latest, count = 0, status.st_mtime_ns, 0
    for current, folders, files in os.walk(path):
        for name, is_file in [(name, False) for name in folders] + [(name, True) for name in files]:
            try:
                entry = os.stat(os.path.join(current, name))
            except OSError:
                continue
            size += entry.st_size if is_file else 0
            latest = max(latest, entry.st_mtime_ns)
            count += 1
    return Stamp(size, latest, count)
