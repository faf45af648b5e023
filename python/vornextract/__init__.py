"""Extracts the bodies of CAD part (.qtxprt) and assembly (.qtxasm) files.

A thin layer over the C interface of the VornExtractStreams library (ctypes,
no compiler needed)::

    import vornextract

    with vornextract.Extractor() as extractor:
        result = extractor.extract("bracket.qtxprt")   # or bytes, or a binary file object
        for configuration in result.configurations:
            print(configuration.number, len(configuration.part or b""))
        print(result.outcome, result.reason, result.error)

Results are plain data (bytes, lists, dataclasses) that stay valid after the
extractor is closed. A failed call raises a VornError subclass that is also
the matching built-in error (FileNotFoundError, PermissionError, ValueError,
OSError, MemoryError). One Extractor must not be used from two threads at once.
"""
from __future__ import annotations

import ctypes
import enum
import hashlib
import io
import json
import os
from dataclasses import dataclass, field
from typing import Any, BinaryIO, Callable, Iterator, Optional, Union

from . import _library

__all__ = [
    "Attachment", "Body", "Configuration", "Diagnostic", "Entry", "Extraction", "Extractor", "FoundSection",
    "FolderInput", "FolderResult", "ImportedBody", "InputError", "InputKind", "NotFoundError", "Outcome", "OutOfMemoryError",
    "PermissionDeniedError", "Reason", "Scan", "Section", "VornError", "WriteError", "__version__", "input_kind",
    "library_version",
]

# The package's version, which is the library's it is made for.
__version__ = "1.0.0"

PathLike = Union[str, "os.PathLike[str]", "os.PathLike[bytes]"]
# A path names a file (or, for extract, the unpacked folder form); bytes,
# bytearray and memoryview hold an input; a binary file object is read
# through the library's reader when it is seekable.
Source = Union[PathLike, bytes, bytearray, memoryview, BinaryIO]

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


class InputKind(enum.IntEnum):
    """What a path is as an input (the C interface's vorn_input_kind)."""
    NONE = 0  # not an input
    PART_FILE = 1
    ASSEMBLY_FILE = 2
    UNPACKED_FOLDER = 3


def input_kind(path: PathLike) -> InputKind:
    """What the library takes path for: a folder is an unpacked folder or not
    an input, by what its top level holds; anything else (also a path that
    does not exist) goes by its extension, in any letter case."""
    kind = ctypes.c_int()
    status = _library_handle().vorn_classify_input(_encoded_path(path), ctypes.byref(kind))
    if status != OK:
        raise VornError(status, f"classifying {os.fsdecode(path)!r}")
    return InputKind(kind.value)


class Outcome(str, enum.Enum):
    """How an extraction, scan or listing ended."""
    EXTRACTED = "extracted"
    PARTIAL = "partial"  # results came out, but some data was lost
    FAILED = "failed"


_OUTCOMES = tuple(Outcome)  # in the order of the C interface's codes


class Reason(enum.IntEnum):
    """Why an input is partial or failed (the C interface's vorn_reason)."""
    NONE = 0
    NOT_FOUND = 1
    PERMISSION_DENIED = 2
    NOT_REGULAR_FILE = 3
    WRONG_EXTENSION = 4
    NOT_COMPOUND_FILE = 5
    DAMAGED_STREAM = 6
    SCAN_STOPPED = 7
    WRITE_FAILED = 8
    OUT_OF_MEMORY = 9
    NOTHING_FOUND = 10
    INTERNAL = 11


class VornError(Exception):
    """A call of the library failed; code is its status (E_EXTRACTION_FAILED, ...).

    reason is the status's text; why the input failed is why (a Reason) and
    text (for people). diagnostics holds what the failed extraction reported.
    """

    def __init__(self, code: int, what: str, why: Reason = Reason.NONE, text: Optional[str] = None):
        self.code = code
        self.diagnostics: list[Diagnostic] = []
        self.reason = _library_handle().vorn_strerror(code).decode()
        self.why = why
        self.text = text
        message = f"{what}: {self.reason} (status {code})"
        super().__init__(message + (f": {text}" if text else ""))


class NotFoundError(VornError, FileNotFoundError):
    """The input does not exist."""


class PermissionDeniedError(VornError, PermissionError):
    """The input exists but may not be read."""


class InputError(VornError, ValueError):
    """The input is not what the call reads: not a file, a wrong name, not a compound file, damaged, empty;
    or an argument was refused."""


class WriteError(VornError, OSError):
    """A result or the work directory could not be written."""


class OutOfMemoryError(VornError, MemoryError):
    """The library ran out of memory."""


_ERROR_CLASSES = {
    Reason.NOT_FOUND: NotFoundError,
    Reason.PERMISSION_DENIED: PermissionDeniedError,
    Reason.NOT_REGULAR_FILE: InputError,
    Reason.WRONG_EXTENSION: InputError,
    Reason.NOT_COMPOUND_FILE: InputError,
    Reason.DAMAGED_STREAM: InputError,
    Reason.SCAN_STOPPED: InputError,
    Reason.NOTHING_FOUND: InputError,
    Reason.WRITE_FAILED: WriteError,
    Reason.OUT_OF_MEMORY: OutOfMemoryError,
}


@dataclass(frozen=True)
class Diagnostic:
    """An event of an extraction, or (kind "trace") a trace message of the library."""
    kind: str
    stream: str
    configuration: int
    text: str
    trace_level: int = -1
    # The stream offset the event names (the chunk that failed, where the
    # scan's cost defences acted); None when it names none, and for traces.
    offset: Optional[int] = None
    # What the event makes of the outcome, as Extraction.reason names it
    # (Reason.SCAN_STOPPED where the cost defences stopped a scan); NONE for
    # events that lose nothing, and for traces.
    reason: Reason = Reason.NONE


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
    # The library's file name of the attachment: its own name when every file
    # system holds it as it is and no other attachment shares it but for
    # letter case, an escaped name beginning with "%" otherwise.
    file_name: str = ""


@dataclass(frozen=True)
class FoundSection:
    """A section a scan found, whatever became of it."""
    section_class: str  # "transmit", "mesh", "skipped delta" or "other"
    stream: str
    configuration: int  # -1 when none
    number: int  # of a transmit or mesh section; -1 for the others
    offset: int  # of its first chunk header in the stream
    compressed_length: int
    end: int
    chunks: int
    complete: bool


@dataclass
class Extraction:
    path: str
    configurations: list[Configuration]
    attachments: list[Attachment]
    diagnostics: list[Diagnostic]
    outcome: Outcome = Outcome.EXTRACTED
    reason: Reason = Reason.NONE
    error: Optional[str] = None  # why it is partial or failed
    scan_stopped_at: Optional[int] = None  # the stream offset, for Reason.SCAN_STOPPED
    found_sections: list[FoundSection] = field(default_factory=list)


@dataclass
class Section:
    kind: str  # "transmit" or "mesh"
    number: int
    data: Optional[bytes]  # None from an Extractor(scan_data=False)


@dataclass
class Scan:
    path: str
    sections: list[Section]
    diagnostics: list[Diagnostic]
    outcome: Outcome = Outcome.EXTRACTED
    reason: Reason = Reason.NONE
    error: Optional[str] = None
    scan_stopped_at: Optional[int] = None
    found_sections: list[FoundSection] = field(default_factory=list)


@dataclass(frozen=True)
class Entry:
    """A storage or stream of a listing; a storage's path ends in "/"."""
    kind: str  # "storage" or "stream"
    path: str
    size: int


@dataclass(frozen=True)
class Body:
    """One buffer of the last extraction, as iter_bodies gives them."""
    kind: str  # "transmit", "mesh", "imported transmit", "imported mesh" or "attachment"
    configuration: int  # -1 for an attachment
    index: int  # imported bodies and attachments from 0; 0 otherwise
    name: Optional[str]  # of an attachment
    data: bytes


@dataclass(frozen=True)
class FolderInput:
    """One input of Extractor.extract_to_folders: source is a path or the bytes of a file (name then stands
    for its path); folder exists, and receives its results and then its record. index and shown (default:
    the path or name) are the record's "index" and "path", shown_folder (default: folder) its "output";
    extra holds keys the host adds at the record's end."""
    source: Union[PathLike, bytes]
    folder: PathLike
    index: int = 0
    name: Optional[str] = None
    shown: Optional[str] = None
    shown_folder: Optional[str] = None
    extra: Optional[dict] = None


@dataclass(frozen=True)
class FolderResult:
    """What became of a FolderInput: written is true when its record was written last into its folder;
    record is the record as one line of JSON (with "output" null when it was written nowhere), None when
    the input was refused, and refused then says why; status is the C interface's (0: written)."""
    written: bool
    record: Optional[str]
    status: int
    refused: Optional[str] = None


_SECTION_CLASSES = ("transmit", "mesh", "skipped delta", "other")
_DEFAULT_NAME = "input.qtxprt"


def _encoded_path(path) -> bytes:
    encoded = os.fsencode(path)
    # The C interface reads up to the first NUL: a path holding one would
    # quietly name another file.
    if b"\0" in encoded:
        raise ValueError(f"path holds a NUL character: {path!r}")
    return encoded


def _sha256(_context, data, size, hex_out) -> int:
    """The record's digest: the library asks its host for SHA-256 (hashlib here)."""
    try:
        view = (ctypes.c_char * size).from_address(data) if size else b""
        ctypes.memmove(hex_out, hashlib.sha256(view).hexdigest().encode() + b"\0", 65)
        return 0
    except BaseException:  # noqa: B902 - nothing may be raised through the C interface
        return 1


_SHA256_DIGEST = _library.DIGEST_FN(_sha256)


class _HostInput:
    """How a source reaches the C interface: a path, bytes at an address, or a reader of a seekable file."""

    def __init__(self, source: Source, name: Optional[str]):
        self.path: Optional[bytes] = None
        self.name: Optional[bytes] = None
        self.shown = name
        self._keep: Any = None
        self.address: Optional[int] = None
        self.size = 0
        self.reader = None
        self.error: Optional[BaseException] = None
        if isinstance(source, (bytes, bytearray, memoryview)):
            self._hold(source)
        elif hasattr(source, "read"):
            self._file(source)
        else:
            self.path = _encoded_path(source)
            self.shown = os.fsdecode(source)
            return
        self.shown = self.shown or _DEFAULT_NAME
        self.name = _encoded_path(self.shown)

    def _hold(self, data) -> None:
        view = memoryview(data).cast("B") if isinstance(data, memoryview) else data
        if isinstance(view, memoryview) and (view.readonly or not view.c_contiguous):
            view = bytes(view)  # a read-only view has no address ctypes may take; bytes do
        self.size = len(view)
        if isinstance(view, bytes):
            self._keep = view
            self.address = ctypes.cast(ctypes.c_char_p(view), ctypes.c_void_p).value
        else:
            self._keep = (ctypes.c_char * self.size).from_buffer(view) if self.size else None
            self.address = ctypes.addressof(self._keep) if self.size else None

    def _file(self, stream: BinaryIO) -> None:
        if self.shown is None and isinstance(getattr(stream, "name", None), str):
            self.shown = os.path.basename(stream.name)
        seekable = False
        try:
            seekable = stream.seekable()
        except (AttributeError, OSError, ValueError):
            pass
        if not seekable:
            return self._hold(stream.read())
        start = stream.tell()
        self.size = stream.seek(0, io.SEEK_END) - start

        def read(_context, offset, buffer, size):
            # Nothing may be raised through the C interface: the error is kept
            # and raised once the call returns.
            try:
                stream.seek(start + offset)
                target = (ctypes.c_char * size).from_address(buffer)
                got = stream.readinto(target) if hasattr(stream, "readinto") else None
                if got is None:
                    piece = stream.read(size)
                    ctypes.memmove(buffer, piece, len(piece))
                    got = len(piece)
                return got
            except BaseException as error:  # noqa: B902 - re-raised after the call
                self.error = error
                return 0

        self.reader = _library.READ_FN(read)

    def check(self) -> None:
        if self.error is not None:
            raise self.error


class Extractor:
    """One extraction context of the library; close it, or use it in a with-block.

    trace_level 0 to 3 also collects the library's trace messages of that
    level and below as diagnostics of kind "trace" (they then do not go to
    standard error); -1 collects only the extraction's events. in_memory
    keeps the library's results in memory instead of its work directory:
    the same results, with no file written as long as they fit
    memory_budget bytes (None: the library's default of 256 MiB); a section
    past it goes to a file, so results of gigabytes never fill memory.
    scan_budget is the inflate
    output a scan may spend on candidates that are no sections, per byte of
    stream passed (None: the library's default, 0: no bound). threads is how
    many threads one extraction may use within a large stream (0: one per
    core); the results and diagnostics are the same with any number.
    scan_data False makes scan keep no bytes of the sections it finds: the
    same sections, found sections, outcome, diagnostics and record (with
    the sections' sizes, without hashes), but every Section's data is None
    (the library has none to give) and write_results writes no section; for
    learning what a file holds without holding it. Extractions are not
    affected.
    """

    def __init__(self, trace_level: int = -1, in_memory: bool = False, scan_budget: Optional[int] = None,
                 memory_budget: Optional[int] = None, threads: int = 1, scan_data: bool = True):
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
        if memory_budget is not None:
            if memory_budget < 0:
                raise ValueError(f"memory_budget must not be negative: {memory_budget}")
            self._check(self._lib.vorn_set_memory_budget(handle, memory_budget), "setting the memory budget")
        if threads < 0:
            raise ValueError(f"threads must not be negative: {threads}")
        self._check(self._lib.vorn_set_threads(handle, threads), "setting the threads")
        self._scan_data = scan_data
        self._check(self._lib.vorn_set_scan_data(handle, int(scan_data)), "choosing whether scans keep their data")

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

    def extract(self, source: Source, config: int = -1, name: Optional[str] = None) -> Extraction:
        """Extracts a compound file, or the unpacked folder form of one; config -1 extracts every configuration.

        source is a path, the bytes of the file (bytes, bytearray, memoryview), or a binary file object: a
        seekable one is read where the library needs it, never copied whole. name stands for the path of
        bytes and file objects (traces, the extension rule; default: the file object's name, else
        "input.qtxprt").
        """
        held = _HostInput(source, name)
        return self._extraction(held, self._extract_call(held, config))

    def run(self, source: Source, config: int = -1, name: Optional[str] = None) -> Outcome:
        """Extracts as extract() does but copies nothing out: the results stay in the library for
        write_results, record and iter_bodies, which is all a host that stores them needs. Returns the
        outcome; a failed input raises nothing (its record says why)."""
        held = _HostInput(source, name)
        self._diagnostics = []
        try:
            self._extract_call(held, config)()
            held.check()
        finally:
            self._diagnostics = []
        return _OUTCOMES[self._outcome_codes()[0]]

    def _extract_call(self, held: _HostInput, config: int) -> Callable[[], int]:
        lib = self._lib
        if held.path is not None:
            return lambda: lib.vorn_extract_path(self._open(), held.path, config)
        if held.reader is not None:
            return lambda: lib.vorn_extract_reader(self._open(), held.reader, None, held.size, held.name, config)
        return lambda: lib.vorn_extract_memory(self._open(), held.address, held.size, held.name, config)

    def extract_folder(self, path: PathLike, config: int = -1) -> Extraction:
        """Extracts the same layout unpacked into folders and files."""
        held = _HostInput(path, None)
        return self._extraction(held, lambda: self._lib.vorn_extract_folder(self._open(), held.path, config))

    def scan(self, source: Source, name: Optional[str] = None) -> Scan:
        """Scans a whole file of any kind (a path, bytes or a binary file object) for compressed sections."""
        held = _HostInput(source, name)
        lib = self._lib
        if held.path is not None:
            call = lambda: lib.vorn_scan_file(self._open(), held.path)  # noqa: E731
        elif held.reader is not None:
            call = lambda: lib.vorn_scan_reader(self._open(), held.reader, None, held.size, held.name)  # noqa: E731
        else:
            call = lambda: lib.vorn_scan_memory(self._open(), held.address, held.size, held.name)  # noqa: E731
        return self._collecting(held, call, lambda diagnostics: Scan(
            held.shown, [self._section(i) for i in range(self._count("vorn_section_count"))], diagnostics,
            **self._outcome()))

    def list(self, source: Union[PathLike, bytes, bytearray, memoryview], name: Optional[str] = None) -> list[Entry]:
        """The storages and streams of a compound file (path or bytes), or the folders and files of the
        unpacked form."""
        held = _HostInput(source, name)
        if held.reader is not None:  # a listing reads the directory only, which is small
            raise TypeError("list takes a path or bytes")
        lib = self._lib
        if held.path is not None:
            call = lambda: lib.vorn_list_path(self._open(), held.path)  # noqa: E731
        else:
            call = lambda: lib.vorn_list_memory(self._open(), held.address, held.size, held.name)  # noqa: E731
        return self._collecting(held, call, lambda _: [self._entry(i) for i in range(self._count("vorn_entry_count"))])

    def record_json(self, index: int = 0, shown: Optional[str] = None, hashes: bool = True) -> str:
        """The record of the last extraction, scan or listing as the library writes it: one line of JSON, the
        tool's record of one input (schema 1), with the input's place index and name shown (default: as the
        input was given). hashes gives every buffer's SHA-256 (else null)."""
        text = ctypes.c_void_p()
        encoded = None if shown is None else _encoded_path(shown)
        digest = _SHA256_DIGEST if hashes else _library.DIGEST_FN()
        self._check(self._lib.vorn_record_json(self._open(), index, encoded, digest, None, ctypes.byref(text)),
                    "making the record")
        try:
            return ctypes.string_at(text.value).decode("utf-8")
        finally:
            self._lib.vorn_free(text)

    def record(self, index: int = 0, shown: Optional[str] = None, hashes: bool = True) -> dict:
        """record_json, read into a dict (keys in the record's order)."""
        return json.loads(self.record_json(index, shown, hashes))

    def extract_to_folders(self, inputs: list[FolderInput], config: int = -1,
                           record_name: str = "summary.json", hashes: bool = True) -> list[FolderResult]:
        """Extracts each input in turn into its own folder, in one call of the library for them all: its
        results as write_results writes them, then its record as record_name, last, so that a folder without
        it is unfinished. An input that fails gets its record alone. A host of many small inputs saves the
        several calls, and the record's decoding, that each would cost. The last input's results stay."""
        entries = (_library.FolderInput * len(inputs))()
        held: list[bytes] = []  # what the entries point into, alive until the call returns
        refused = {}
        for position, (entry, item) in enumerate(zip(entries, inputs)):
            try:
                self._fill_folder_input(entry, item, held)
            except ValueError as error:  # a name the C interface cannot take: this input alone is refused
                entry.path = entry.folder = None
                refused[position] = str(error)
        statuses = (ctypes.c_int * len(inputs))()
        records = (ctypes.c_void_p * len(inputs))()
        digest = _SHA256_DIGEST if hashes else _library.DIGEST_FN()
        self._diagnostics = []
        try:
            self._check(self._lib.vorn_extract_to_folders(self._open(), entries, len(inputs), config,
                                                          _encoded_path(record_name), digest, None, statuses,
                                                          records), "extracting into folders")
        finally:
            self._diagnostics = []
        results = []
        for position, (status, record) in enumerate(zip(statuses, records)):
            text = None
            if record:
                text = ctypes.string_at(record).decode("utf-8")
                self._lib.vorn_free(record)
            why = refused.get(position) or (None if text is not None else self._lib.vorn_strerror(status).decode())
            results.append(FolderResult(status == OK, text, status, why))
        return results

    @staticmethod
    def _fill_folder_input(entry: Any, item: FolderInput, held: list) -> None:
        if isinstance(item.source, (bytes, bytearray, memoryview)):
            data = bytes(item.source)
            held.append(data)
            entry.data = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value
            entry.size = len(data)
            entry.path = _encoded_path(item.name or _DEFAULT_NAME)
        else:
            entry.path = _encoded_path(item.source)
        entry.index = item.index
        entry.shown = None if item.shown is None else _encoded_path(item.shown)
        entry.folder = _encoded_path(item.folder)
        entry.shown_folder = None if item.shown_folder is None else _encoded_path(item.shown_folder)
        if item.extra:
            members = json.dumps(item.extra, ensure_ascii=False, separators=(",", ":"))[1:-1]
            entry.extra_members = members.encode("utf-8")

    def write_results(self, folder: PathLike) -> None:
        """Copies every result of the last extraction or scan into folder (which must exist), in the layout
        the record then names; raises WriteError when a file cannot be written."""
        status = self._lib.vorn_write_results(self._open(), _encoded_path(folder))
        if status != OK:
            raise self._error(status, f"writing the results into {os.fsdecode(folder)!r}")

    def iter_bodies(self) -> Iterator[Body]:
        """Every buffer of the last extraction, read from the library one at a time as the iteration
        reaches it; valid until the next call that takes an input."""
        for number in self._ints("vorn_configurations"):
            for kind, function in (("transmit", "vorn_part_data"), ("mesh", "vorn_mesh_data")):
                data = self._bytes(function, number)
                if data is not None:
                    yield Body(kind, number, 0, None, data)
            for index in range(self._count("vorn_imported_body_count", number)):
                body = self._imported_body(number, index)
                for kind, data in (("imported transmit", body.part), ("imported mesh", body.mesh)):
                    if data is not None:
                        yield Body(kind, number, index, None, data)
        for index in range(self._count("vorn_attachment_count")):
            attachment = self._attachment(index)
            if attachment.data is not None:
                yield Body("attachment", -1, index, attachment.name, attachment.data)

    # --- The steps. ---------------------------------------------------------

    def _extraction(self, held: _HostInput, call: Callable[[], int]) -> Extraction:
        return self._collecting(held, call, lambda diagnostics: Extraction(
            held.shown, [self._configuration(n) for n in self._ints("vorn_configurations")],
            [self._attachment(i) for i in range(self._count("vorn_attachment_count"))], diagnostics,
            **self._outcome()))

    def _collecting(self, held: _HostInput, call: Callable[[], int], results: Callable[[list], Any]):
        """Runs an extraction and reads its results; the diagnostics of both go with them (or the error)."""
        diagnostics = self._diagnostics = []
        try:
            status = call()
            held.check()
            if status != OK:
                error = self._error(status, f"extracting {held.shown!r}")
                error.diagnostics = diagnostics
                raise error
            return results(diagnostics)
        finally:
            self._diagnostics = []

    def _outcome_codes(self) -> tuple:
        """(outcome, reason, offset) of the last call as the C interface gives them."""
        outcome, reason, offset = ctypes.c_int(), ctypes.c_int(), ctypes.c_longlong()
        self._check(self._lib.vorn_last_outcome(self._open(), ctypes.byref(outcome), ctypes.byref(reason),
                                                ctypes.byref(offset)), "reading the outcome")
        return outcome.value, reason.value, offset.value

    def _last_outcome(self) -> tuple:
        outcome, reason, offset = self._outcome_codes()
        text = ctypes.c_void_p()
        self._check(self._lib.vorn_last_error(self._open(), ctypes.byref(text)), "reading the error text")
        try:
            error = ctypes.string_at(text.value).decode("utf-8", "replace") if text.value else None
        finally:
            self._lib.vorn_free(text)
        return _OUTCOMES[outcome], Reason(reason), error, offset if offset >= 0 else None

    def _outcome(self) -> dict:
        outcome, reason, error, offset = self._last_outcome()
        return {"outcome": outcome, "reason": reason, "error": error, "scan_stopped_at": offset,
                "found_sections": [self._found_section(i) for i in range(self._count("vorn_found_section_count"))]}

    def _error(self, status: int, what: str) -> VornError:
        """The exception of a failed call, of the class its reason calls for."""
        try:
            _, reason, text, _ = self._last_outcome()
        except VornError:
            reason, text = Reason.NONE, None
        if status == E_INVALID_ARGUMENT:
            return InputError(status, what, reason, text)
        if status == E_OUT_OF_MEMORY:
            return OutOfMemoryError(status, what, reason, text)
        return _ERROR_CLASSES.get(reason, VornError)(status, what, reason, text)

    def _found_section(self, index: int) -> FoundSection:
        info, stream = _library.FoundSection(), ctypes.c_void_p()
        self._check(self._lib.vorn_found_section_at(self._open(), index, ctypes.byref(info), ctypes.sizeof(info),
                                                    ctypes.byref(stream)), f"reading found section {index}")
        try:
            name = os.fsdecode(ctypes.string_at(stream.value)) if stream.value else ""
        finally:
            self._lib.vorn_free(stream)
        return FoundSection(_SECTION_CLASSES[info.section_class], name, info.configuration, info.number,
                            info.offset, info.compressed_length, info.end, info.chunks, bool(info.complete))

    def _entry(self, index: int) -> Entry:
        kind, path, size = ctypes.c_int(), ctypes.c_void_p(), ctypes.c_ulonglong()
        self._check(self._lib.vorn_entry(self._open(), index, ctypes.byref(kind), ctypes.byref(path),
                                         ctypes.byref(size)), f"reading entry {index}")
        try:
            text = os.fsdecode(ctypes.string_at(path.value))
        finally:
            self._lib.vorn_free(path)
        return Entry("storage" if kind.value == 0 else "stream", text, size.value)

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
        return Attachment(self._attachment_text("vorn_attachment_name", index),
                          self._bytes("vorn_attachment_data", index),
                          self._attachment_text("vorn_attachment_file_name", index))

    def _attachment_text(self, function: str, index: int) -> str:
        text = ctypes.c_void_p()
        self._check(getattr(self._lib, function)(self._open(), index, ctypes.byref(text)),
                    f"reading the name of attachment {index}")
        try:
            return os.fsdecode(ctypes.string_at(text.value))
        finally:
            self._lib.vorn_free(text)

    def _section(self, index: int) -> Section:
        kind, number = ctypes.c_int(), ctypes.c_int()
        data, size = ctypes.POINTER(ctypes.c_ubyte)(), ctypes.c_size_t()
        status = self._lib.vorn_section(self._open(), index, ctypes.byref(kind), ctypes.byref(number),
                                        ctypes.byref(data), ctypes.byref(size))
        taken = self._take(data, size)
        measured_only = status == E_NO_DATA and not self._scan_data
        if not measured_only:
            self._check(status, f"reading section {index}")
        return Section("mesh" if kind.value == 1 else "transmit", number.value, None if measured_only else taken or b"")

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
            trace_level=record.trace_level,
            offset=record.offset if record.offset >= 0 else None,
            reason=Reason(record.reason)))
