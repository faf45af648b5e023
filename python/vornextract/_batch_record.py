"""One input's record: what the extraction gave, in the same keys and
values as the command-line tool's JSON for that input, plus the schema
number. Paths and names are kept as text that any JSON reader accepts."""

import hashlib
import os
from dataclasses import dataclass, field
from typing import List, Optional

SCHEMA = 1

PART_FILE = "part file"
ASSEMBLY_FILE = "assembly file"
FOLDER = "folder"
UNSUPPORTED = "unsupported"
MISSING = "missing"


@dataclass
class Blob:
    """One buffer the library handed over; file is its path inside the
    input's results folder once written."""

    data: bytes
    file: str = ""


@dataclass
class ImportedBody:
    index: int
    partition: Optional[Blob]
    mesh: Optional[Blob]


@dataclass
class Configuration:
    number: int
    transmit: Optional[Blob]
    mesh: Optional[Blob]
    hidden_solid: List[int]
    hidden_surface: List[int]
    imported: List[ImportedBody]


@dataclass
class AssemblyBody:
    index: int
    name: Optional[str]  # None when the attachment names are not known
    data: Optional[Blob]


@dataclass
class Diagnostic:
    """What the library reported about a stream: kind ("stream-damaged",
    ...), stream name ("" when none), configuration (-1 when none), text."""

    kind: str
    stream: str
    configuration: int
    text: str


@dataclass
class Extraction:
    """Everything learnt from one input. error is empty unless it failed;
    partial marks an input that lost data on the way."""

    path: str
    kind: str
    index: int = 0  # the input's position in the run
    error: str = ""
    partial: bool = False
    hresult: Optional[int] = None  # set once the library was called
    configurations: List[Configuration] = field(default_factory=list)
    assembly_bodies: List[AssemblyBody] = field(default_factory=list)
    diagnostics: List[Diagnostic] = field(default_factory=list)
    notes: List[str] = field(default_factory=list)
    output: str = ""

    @property
    def ok(self):
        return not self.error


def classify(path):
    """(kind, reason) from the file system alone; reason is empty for the
    three kinds the library reads."""
    try:
        os.stat(path)
    except OSError:
        return MISSING, "no such file or folder"
    if os.path.isdir(path):
        try:
            os.scandir(path).close()
        except OSError as error:
            return MISSING, "folder cannot be read: " + error.strerror
        return FOLDER, ""
    extension = os.path.splitext(os.path.basename(path))[1].lower()
    if not os.path.isfile(path) or extension not in (".qtxprt", ".qtxasm"):
        return UNSUPPORTED, "not a .qtxprt or .qtxasm file, nor a folder"
    return (PART_FILE if extension == ".qtxprt" else ASSEMBLY_FILE), ""


def leaf(source):
    """The last component of a path or of a URL's path."""
    return source.split("?", 1)[0].rstrip("/").replace("\\", "/").rsplit("/", 1)[-1]


def classify_name(source):
    """(kind, reason) of a file known by its name alone: shipped bytes or a URL."""
    extension = os.path.splitext(leaf(source))[1].lower()
    if extension not in (".qtxprt", ".qtxasm"):
        return UNSUPPORTED, "not a .qtxprt or .qtxasm file, nor a folder"
    return (PART_FILE if extension == ".qtxprt" else ASSEMBLY_FILE), ""


def library_failure(hresult):
    return "the library could not extract it (%s); -t 2 shows its trace" % hresult_text(hresult)


def hresult_text(hresult):
    return "0x%08X" % (hresult & 0xFFFFFFFF)


def text(name):
    """A path or name as valid Unicode: bytes that are not UTF-8 become
    U+FFFD, as the tool's JSON writer replaces them."""
    return os.fsencode(name).decode("utf-8", "replace") if isinstance(name, str) else name.decode("utf-8", "replace")


def _blob_json(blob):
    if blob is None:
        return None
    return {"size": len(blob.data), "sha256": hashlib.sha256(blob.data).hexdigest(), "file": blob.file or None}


def _configuration_json(configuration):
    return {
        "number": configuration.number,
        "transmit": _blob_json(configuration.transmit),
        "mesh": _blob_json(configuration.mesh),
        "hidden_solid_bodies": list(configuration.hidden_solid),
        "hidden_surface_bodies": list(configuration.hidden_surface),
        "imported_bodies": [
            {"index": body.index, "partition": _blob_json(body.partition), "mesh": _blob_json(body.mesh)}
            for body in configuration.imported
        ],
    }


def _diagnostic_json(diagnostic):
    return {"kind": diagnostic.kind, "stream": text(diagnostic.stream) or None,
            "configuration": None if diagnostic.configuration < 0 else diagnostic.configuration,
            "text": text(diagnostic.text)}


def outcome(extraction):
    if not extraction.ok:
        return "failed"
    return "partial" if extraction.partial else "extracted"


def record(extraction):
    """The record of one input as a dict, with the tool's keys in the
    tool's order (the keys of the tool's other modes stay null)."""
    return {
        "schema": SCHEMA,
        "index": extraction.index,
        "path": text(extraction.path),
        "kind": extraction.kind,
        "result": outcome(extraction),
        "error": extraction.error or None,
        "hresult": None if extraction.hresult is None else hresult_text(extraction.hresult),
        "configurations": [_configuration_json(configuration) for configuration in extraction.configurations],
        "assembly_bodies": [
            {"index": body.index, "name": None if body.name is None else text(body.name),
             "data": _blob_json(body.data)}
            for body in extraction.assembly_bodies
        ],
        "sections": None,
        "entries": None,
        "diagnostics": [_diagnostic_json(diagnostic) for diagnostic in extraction.diagnostics],
        "notes": [text(note) for note in extraction.notes],
        "output": text(extraction.output) if extraction.output else None,
    }


def failure(path, shown, index, reason, kind=None):
    """The record of an input that no worker could finish."""
    if kind is None:
        kind = classify_name(path)[0] if "://" in path else classify(path)[0]
    return record(Extraction(path=shown, kind=kind, index=index, error=reason))
