"""Extracts the bodies of CAD part (.qtxprt) and assembly (.qtxasm) files.

A thin layer over the C interface of the VornExtractStreams library (ctypes,
no compiler needed)::

    import vornextract

    with vornextract.Extractor() as extractor:
        result = extractor.extract("bracket.qtxprt")
        for configuration in result.configurations:
            print(configuration.number, len(configuration.part or b""))

Results are plain data (bytes, lists, dataclasses) that stay valid after the
extractor is closed. A failure raises VornError with the library's status
code. One Extractor must not be used from two threads at once.
"""
from __future__ import annotations

import ctypes
import os
from dataclasses import dataclass, field
from typing import Callable, Optional, Union

from . import _library

__all__ = [
    "Attachment", "Configuration", "Diagnostic", "Extraction", "Extractor", "ImportedBody", "Scan", "Section",
    "VornError", "library_version",
]

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

# Status codes of the C interface.
OK = 0
E_INVALID_ARGUMENT = 1
E_EXTRACTION_FAILED = 2
E_NO_DATA = 3
E_OUT_OF_MEMORY = 4
E_INTERNAL = 5

_lib: Optional[ctypes.CDLL] = None


def _library_handle() -> ctypes.CDLL:
    global _lib
    if _lib is None:
        _lib = _library.load()
    return _lib


def library_version() -> str:
    """The version of the loaded library, "major.minor.patch"."""
    return _library_handle().vorn_version().decode()


class VornError(Exception):
    """A call of the library failed; code is its status (E_EXTRACTION_FAILED, ...).

    diagnostics holds what the failed extraction reported.
    """

    def __init__(self, code: int, what: str):
        self.code = code
        self.diagnostics: list[Diagnostic] = []
        self.reason = _library_handle().vorn_strerror(code).decode()
        super().__init__(f"{what}: {self.reason} (status {code})")


@dataclass(frozen=True)
class Diagnostic:
    """An event of an extraction, or (kind "trace") a trace message of the library."""
    kind: str
    stream: str
    configuration: int
    text: str
    trace_level: int = -1


@dataclass
class ImportedBody:
    part: Optional[bytes]
    mesh: Optional[bytes]


@dataclass
class Configuration:
    number: int
    part: Optional[bytes]
    mesh: Optional[bytes]
    imported_bodies: list[ImportedBody] = field(default_factory=list)
    hidden_solids: list[int] = field(default_factory=list)
    hidden_surfaces: list[int] = field(default_factory=list)


@dataclass
class Attachment:
    name: str
    data: Optional[bytes]


@dataclass
class Extraction:
    path: str
    configurations: list[Configuration]
    attachments: list[Attachment]
    diagnostics: list[Diagnostic]


@dataclass
class Section:
    kind: str  # "transmit" or "mesh"
    number: int
    data: bytes


@dataclass
class Scan:
    path: str
    sections: list[Section]
    diagnostics: list[Diagnostic]


def _encoded_path(path: PathLike) -> bytes:
    encoded = os.fsencode(path)
    # The C interface reads up to the first NUL: a path holding one would
    # quietly name another file.
    if b"\0" in encoded:
        raise ValueError(f"path holds a NUL character: {path!r}")
    return encoded


class Extractor:
    """One extraction context of the library; close it, or use it in a with-block.

    trace_level 0 to 3 also collects the library's trace messages of that
    level and below as diagnostics of kind "trace" (they then do not go to
    standard error); -1 collects only the extraction's events. in_memory
    keeps the library's results in memory instead of its work directory:
    the same results, with no file written. scan_budget is the inflate
    output a scan may spend on candidates that are no sections, per byte of
    stream passed (None: the library's default, 0: no bound).
    """

    def __init__(self, trace_level: int = -1, in_memory: bool = False, scan_budget: Optional[int] = None):
        self._lib = _library_handle()
        handle = ctypes.c_void_p()
        self._check(self._lib.vorn_extractor_create(ctypes.byref(handle)), "creating an extractor")
        self._handle: Optional[ctypes.c_void_p] = handle
        self._diagnostics: list[Diagnostic] = []
        # Kept referenced for as long as the library may call it.
        self._callback = _library.DIAGNOSTIC_FN(self._receive)
        self._check(self._lib.vorn_set_diagnostic_callback(handle, self._callback, None, trace_level),
                    "setting the diagnostics callback")
        self._check(self._lib.vorn_set_results_in_memory(handle, int(in_memory)), "choosing where results go")
        if scan_budget is not None:
            if scan_budget < 0:
                raise ValueError(f"scan_budget must not be negative: {scan_budget}")
            self._check(self._lib.vorn_set_scan_budget(handle, scan_budget), "setting the scan budget")

    def __enter__(self) -> "Extractor":
        return self

    def __exit__(self, *exception) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()

    def close(self) -> None:
        """Removes the extractor's work files; results already returned stay valid."""
        handle, self._handle = getattr(self, "_handle", None), None
        if handle:
            self._lib.vorn_extractor_destroy(handle)

    def extract(self, path: PathLike, config: int = -1) -> Extraction:
        """Extracts a compound file; config -1 extracts every configuration."""
        return self._extract(self._lib.vorn_extract_file, path, config)

    def extract_folder(self, path: PathLike, config: int = -1) -> Extraction:
        """Extracts the same layout unpacked into folders and files."""
        return self._extract(self._lib.vorn_extract_folder, path, config)

    def scan(self, path: PathLike) -> Scan:
        """Scans a whole file of any kind for compressed sections."""
        encoded = _encoded_path(path)
        return self._collecting(
            path, lambda: self._lib.vorn_scan_file(self._open(), encoded),
            lambda diagnostics: Scan(os.fsdecode(path),
                                     [self._section(i) for i in range(self._count("vorn_section_count"))],
                                     diagnostics))

    # --- The steps. ---------------------------------------------------------

    def _extract(self, function: Callable[..., int], path: PathLike, config: int) -> Extraction:
        encoded = _encoded_path(path)
        return self._collecting(
            path, lambda: function(self._open(), encoded, config),
            lambda diagnostics: Extraction(
                os.fsdecode(path), [self._configuration(n) for n in self._ints("vorn_configurations")],
                [self._attachment(i) for i in range(self._count("vorn_attachment_count"))], diagnostics))

    def _collecting(self, path: PathLike, call: Callable[[], int], results: Callable[[list], object]):
        """Runs an extraction and reads its results; the diagnostics of both go with them (or the error)."""
        diagnostics = self._diagnostics = []
        try:
            status = call()
            if status != OK:
                error = VornError(status, f"extracting {os.fsdecode(path)!r}")
                error.diagnostics = diagnostics
                raise error
            return results(diagnostics)
        finally:
            self._diagnostics = []

    def _configuration(self, number: int) -> Configuration:
        count = self._count("vorn_imported_body_count", number)
        return Configuration(
            number=number,
            part=self._bytes("vorn_part_data", number),
            mesh=self._bytes("vorn_mesh_data", number),
            imported_bodies=[self._imported_body(number, i) for i in range(count)],
            hidden_solids=self._ints("vorn_hidden_solid_bodies", number),
            hidden_surfaces=self._ints("vorn_hidden_surface_bodies", number))

    def _imported_body(self, number: int, index: int) -> ImportedBody:
        part, part_size = ctypes.POINTER(ctypes.c_ubyte)(), ctypes.c_size_t()
        mesh, mesh_size = ctypes.POINTER(ctypes.c_ubyte)(), ctypes.c_size_t()
        status = self._lib.vorn_imported_body(self._open(), number, index, ctypes.byref(part), ctypes.byref(part_size),
                                              ctypes.byref(mesh), ctypes.byref(mesh_size))
        part_bytes, mesh_bytes = self._take(part, part_size), self._take(mesh, mesh_size)
        if status != E_NO_DATA:
            self._check(status, f"reading imported body {index} of configuration {number}")
        return ImportedBody(part_bytes, mesh_bytes)

    def _attachment(self, index: int) -> Attachment:
        name = ctypes.c_void_p()
        self._check(self._lib.vorn_attachment_name(self._open(), index, ctypes.byref(name)),
                    f"reading the name of attachment {index}")
        try:
            text = os.fsdecode(ctypes.string_at(name.value))
        finally:
            self._lib.vorn_free(name)
        return Attachment(text, self._bytes("vorn_attachment_data", index))

    def _section(self, index: int) -> Section:
        kind, number = ctypes.c_int(), ctypes.c_int()
        data, size = ctypes.POINTER(ctypes.c_ubyte)(), ctypes.c_size_t()
        status = self._lib.vorn_section(self._open(), index, ctypes.byref(kind), ctypes.byref(number),
                                        ctypes.byref(data), ctypes.byref(size))
        taken = self._take(data, size)
        self._check(status, f"reading section {index}")
        return Section("mesh" if kind.value == 1 else "transmit", number.value, taken or b"")

    # --- Calls of the C interface. -------------------------------------------

    def _open(self) -> ctypes.c_void_p:
        if not self._handle:
            raise ValueError("the extractor is closed")
        return self._handle

    def _count(self, function: str, *arguments) -> int:
        count = ctypes.c_size_t()
        self._check(getattr(self._lib, function)(self._open(), *arguments, ctypes.byref(count)), function)
        return count.value

    def _bytes(self, function: str, *arguments) -> Optional[bytes]:
        data, size = ctypes.POINTER(ctypes.c_ubyte)(), ctypes.c_size_t()
        status = getattr(self._lib, function)(self._open(), *arguments, ctypes.byref(data), ctypes.byref(size))
        taken = self._take(data, size)
        if status == E_NO_DATA:
            return None
        self._check(status, function)
        return taken

    def _ints(self, function: str, *arguments) -> list[int]:
        values, count = ctypes.POINTER(ctypes.c_int)(), ctypes.c_size_t()
        status = getattr(self._lib, function)(self._open(), *arguments, ctypes.byref(values), ctypes.byref(count))
        try:
            self._check(status, function)
            return [values[i] for i in range(count.value)]
        finally:
            self._lib.vorn_free(values)

    def _take(self, data, size: ctypes.c_size_t) -> Optional[bytes]:
        """The bytes of a buffer the library handed over, which is then released."""
        if not data:
            return None
        try:
            return ctypes.string_at(data, size.value)
        finally:
            self._lib.vorn_free(data)

    def _check(self, status: int, what: str) -> None:
        if status != OK:
            raise VornError(status, what)

    def _receive(self, _context, diagnostic) -> None:
        record = diagnostic.contents
        self._diagnostics.append(Diagnostic(
            kind=record.kind_name.decode(),
            stream=os.fsdecode(record.stream or b""),
            configuration=record.configuration,
            text=(record.text or b"").decode("utf-8", "replace"),
            trace_level=record.trace_level))
