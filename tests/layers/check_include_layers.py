"""Fails when a library source includes a header of a higher layer, or when
the includes close a circle.

The layers, top to bottom, and the folders (below the library's source root,
VornInteropBRepExtraction) that hold them. A file may include its own layer
and any layer below it; a header is named from the source root
("service/drivers/VornDrivers.h"), platform and public headers by their bare
names, as the installed public header includes them.
"""
import re
import sys
from pathlib import Path

LAYERS = [
    ("capi", ["VornExtractStreams.m/src/capi", "interfaces/vorn_extract.h"]),
    ("accessors", ["VornExtractStreams.m/src/service/accessors"]),
    # The class is declared in the public header and built here.
    ("lifecycle", ["VornExtractStreams.m/src/service/lifecycle", "interfaces/VornExtractStreamsServices.h"]),
    ("drivers", ["VornExtractStreams.m/src/service/drivers"]),
    ("recovery", ["VornExtractStreams.m/src/service/recovery"]),
    ("results", ["VornExtractStreams.m/src/service/results"]),
    ("events", ["VornExtractStreams.m/src/service/events"]),
    ("base", ["VornExtractStreams.m/src/service/base"]),
    ("core", ["VornExtractStreams.m/src/core"]),
    ("platform", ["platform"]),
]
SOURCE_ROOT = "VornExtractStreams.m/src"
BARE_FOLDERS = ["platform", "platform/storage", "interfaces"]
# Made by the build, in no layer's folder.
GENERATED = {"VornExtractStreams_export.h", "VornExtractStreamsVersion.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    """The index of the layer holding path (relative, with /), or None."""
    for index, (_, places) in enumerate(LAYERS):
        if any(path == place or path.startswith(place + "/") for place in places):
            return index
    return None


def resolve(root, name):
    """The relative path of the library file an include names, or None."""
    if "/" in name:
        return f"{SOURCE_ROOT}/{name}" if (root / SOURCE_ROOT / name).is_file() else None
    for folder in BARE_FOLDERS:
        if (root / folder / name).is_file():
            return f"{folder}/{name}"
    return None


def check(root):
    problems = []
    edges = {}  # unit -> {unit: "file:line"}; a unit is a header with its source
    files = sorted(p for p in root.rglob("*") if p.suffix in (".h", ".cpp", ".c"))
    for file in files:
        path = file.relative_to(root).as_posix()
        here = layer_of(path)
        if here is None:
            problems.append(f"{path}: in no layer's folder")
            continue
        unit = path.rsplit(".", 1)[0]
        for number, line in enumerate(file.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            name = match.group(1)
            where = f"{path}:{number}"
            target = resolve(root, name)
            if target is None and name not in GENERATED:
                inside = "/" not in name and any((root / SOURCE_ROOT).rglob(name))
                problems.append(f'{where}: "{name}" ' +
                                ("must be named from the source root" if inside else "names no library header"))
            if target is None:
                continue
            there = layer_of(target)
            if there is not None and there < here:
                problems.append(
                    f'{where}: {LAYERS[here][0]} includes "{name}" of the higher layer {LAYERS[there][0]}')
            other = target.rsplit(".", 1)[0]
            if other != unit:
                edges.setdefault(unit, {}).setdefault(other, where)
    problems.extend(circles(edges))
    return problems


def circles(edges):
    """One line for each circle of includes found, naming where each step is."""
    found = []
    state = {}  # unit -> 1 while on the path, 2 when done
    path = []

    def visit(unit):
        state[unit] = 1
        path.append(unit)
        for other, where in sorted(edges.get(unit, {}).items()):
            if state.get(other) == 1:
                ring = path[path.index(other):] + [other]
                steps = [edges[a][b] for a, b in zip(ring, ring[1:])]
                found.append("circle of includes: " + " -> ".join(steps))
            elif other not in state:
                visit(other)
        path.pop()
        state[unit] = 2

    for unit in sorted(edges):
        if unit not in state:
            visit(unit)
    return found


def main():
    root = Path(sys.argv[1])
    problems = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) break the layer order "
              + " > ".join(name for name, _ in LAYERS))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
