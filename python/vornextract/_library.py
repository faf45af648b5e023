"""Finding and declaring the shared library of the C interface."""
from __future__ import annotations

import ctypes
import os
from pathlib import Path

ENVIRONMENT_VARIABLE = "VORNEXTRACT_LIBRARY"
_SONAME = "VornExtractStreams.dll" if os.name == "nt" else "libVornExtractStreams.so.1"
# The build folder of a source checkout; the sanitizer build's library
# cannot be loaded into an interpreter built without the sanitizer.
_BUILD_TREES = ("release",)


def _candidates() -> list[str]:
    override = os.environ.get(ENVIRONMENT_VARIABLE)
    if override:
        return [override]
    found = []
    # A platform wheel carries the library beside the module.
    bundled = Path(__file__).resolve().parent / _SONAME
    if bundled.exists():
        found.append(str(bundled))
    # The package run from a source checkout (python/vornextract): the
    # library of the checkout's build, before any installed one.
    checkout = Path(__file__).resolve().parent.parent.parent
    for tree in _BUILD_TREES:
        library = checkout / "build" / tree / "VornInteropBRepExtraction" / _SONAME
        if library.exists():
            found.append(str(library))
    # An installed library, through the system's loader and its search path.
    found.append(_SONAME)
    return found


def load() -> ctypes.CDLL:
    """The library: VORNEXTRACT_LIBRARY when set, else the wheel's own copy, else a checkout's build,
    else the installed one."""
    errors = []
    for candidate in _candidates():
        try:
            return _declare(ctypes.CDLL(candidate))
        except OSError as error:
            errors.append(f"{candidate}: {error}")
    raise OSError("the VornExtractStreams library was not found (set "
                  f"{ENVIRONMENT_VARIABLE} to its path):\n  " + "\n  ".join(errors))


class Diagnostic(ctypes.Structure):
    _fields_ = [
        ("kind", ctypes.c_int),
        ("kind_name", ctypes.c_char_p),
        ("stream", ctypes.c_char_p),
        ("configuration", ctypes.c_int),
        ("text", ctypes.c_char_p),
        ("trace_level", ctypes.c_int),
        ("offset", ctypes.c_longlong),
        ("reason", ctypes.c_int),  # vorn_reason
    ]


class FoundSection(ctypes.Structure):
    _fields_ = [
        ("section_class", ctypes.c_int),
        ("configuration", ctypes.c_int),
        ("number", ctypes.c_int),
        ("complete", ctypes.c_int),
        ("offset", ctypes.c_longlong),
        ("compressed_length", ctypes.c_longlong),
        ("end", ctypes.c_longlong),
        ("chunks", ctypes.c_longlong),
    ]


class FolderInput(ctypes.Structure):
    """vorn_folder_input."""
    _fields_ = [
        ("data", ctypes.c_void_p),
        ("size", ctypes.c_size_t),
        ("path", ctypes.c_char_p),
        ("index", ctypes.c_size_t),
        ("shown", ctypes.c_char_p),
        ("folder", ctypes.c_char_p),
        ("shown_folder", ctypes.c_char_p),
        ("extra_members", ctypes.c_char_p),
    ]


DIAGNOSTIC_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(Diagnostic))
READ_FN = ctypes.CFUNCTYPE(ctypes.c_size_t, ctypes.c_void_p, ctypes.c_ulonglong, ctypes.c_void_p, ctypes.c_size_t)
# The record's SHA-256 of a buffer, which the host computes.
DIGEST_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p)

_handle = ctypes.c_void_p
_size = ctypes.c_size_t
_bytes_out = ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))
_ints_out = ctypes.POINTER(ctypes.POINTER(ctypes.c_int))
_size_out = ctypes.POINTER(ctypes.c_size_t)
_int = ctypes.c_int

_SIGNATURES = {
    "vorn_strerror": (ctypes.c_char_p, [_int]),
    "vorn_version": (ctypes.c_char_p, []),
    "vorn_version_number": (_int, []),
    "vorn_classify_input": (_int, [ctypes.c_char_p, ctypes.POINTER(_int)]),
    "vorn_free": (None, [ctypes.c_void_p]),
    "vorn_extractor_create": (_int, [ctypes.POINTER(_handle)]),
    "vorn_extractor_destroy": (None, [_handle]),
    "vorn_extract_file": (_int, [_handle, ctypes.c_char_p, _int]),
    "vorn_extract_folder": (_int, [_handle, ctypes.c_char_p, _int]),
    "vorn_scan_file": (_int, [_handle, ctypes.c_char_p]),
    "vorn_configurations": (_int, [_handle, _ints_out, _size_out]),
    "vorn_part_data": (_int, [_handle, _int, _bytes_out, _size_out]),
    "vorn_mesh_data": (_int, [_handle, _int, _bytes_out, _size_out]),
    "vorn_imported_body_count": (_int, [_handle, _int, _size_out]),
    "vorn_imported_body": (_int, [_handle, _int, _size, _bytes_out, _size_out, _bytes_out, _size_out]),
    "vorn_hidden_solid_bodies": (_int, [_handle, _int, _ints_out, _size_out]),
    "vorn_hidden_surface_bodies": (_int, [_handle, _int, _ints_out, _size_out]),
    "vorn_attachment_count": (_int, [_handle, _size_out]),
    "vorn_attachment_name": (_int, [_handle, _size, ctypes.POINTER(ctypes.c_void_p)]),
    "vorn_attachment_data": (_int, [_handle, _size, _bytes_out, _size_out]),
    "vorn_attachment_file_name": (_int, [_handle, _size, ctypes.POINTER(ctypes.c_void_p)]),
    "vorn_section_count": (_int, [_handle, _size_out]),
    "vorn_section": (_int, [_handle, _size, ctypes.POINTER(_int), ctypes.POINTER(_int), _bytes_out, _size_out]),
    "vorn_set_diagnostic_callback": (_int, [_handle, DIAGNOSTIC_FN, ctypes.c_void_p, _int]),
    "vorn_set_results_in_memory": (_int, [_handle, _int]),
    "vorn_set_scan_budget": (_int, [_handle, ctypes.c_ulonglong]),
    "vorn_set_memory_budget": (_int, [_handle, ctypes.c_ulonglong]),
    "vorn_extract_path": (_int, [_handle, ctypes.c_char_p, _int]),
    "vorn_extract_memory": (_int, [_handle, ctypes.c_void_p, _size, ctypes.c_char_p, _int]),
    "vorn_extract_reader": (_int, [_handle, READ_FN, ctypes.c_void_p, ctypes.c_ulonglong, ctypes.c_char_p, _int]),
    "vorn_scan_memory": (_int, [_handle, ctypes.c_void_p, _size, ctypes.c_char_p]),
    "vorn_scan_reader": (_int, [_handle, READ_FN, ctypes.c_void_p, ctypes.c_ulonglong, ctypes.c_char_p]),
    "vorn_last_outcome": (_int, [_handle, ctypes.POINTER(_int), ctypes.POINTER(_int), ctypes.POINTER(ctypes.c_longlong)]),
    "vorn_last_error": (_int, [_handle, ctypes.POINTER(ctypes.c_void_p)]),
    "vorn_found_section_count": (_int, [_handle, _size_out]),
    "vorn_found_section_at": (_int, [_handle, _size, ctypes.POINTER(FoundSection), _size,
                                     ctypes.POINTER(ctypes.c_void_p)]),
    "vorn_list_path": (_int, [_handle, ctypes.c_char_p]),
    "vorn_list_memory": (_int, [_handle, ctypes.c_void_p, _size, ctypes.c_char_p]),
    "vorn_entry_count": (_int, [_handle, _size_out]),
    "vorn_entry": (_int, [_handle, _size, ctypes.POINTER(_int), ctypes.POINTER(ctypes.c_void_p),
                          ctypes.POINTER(ctypes.c_ulonglong)]),
    "vorn_write_results": (_int, [_handle, ctypes.c_char_p]),
    "vorn_record_json": (_int, [_handle, _size, ctypes.c_char_p, DIGEST_FN, ctypes.c_void_p,
                                ctypes.POINTER(ctypes.c_void_p)]),
    "vorn_extract_to_folders": (_int, [_handle, ctypes.POINTER(FolderInput), _size, _int, ctypes.c_char_p, DIGEST_FN,
                                       ctypes.c_void_p, ctypes.POINTER(_int), ctypes.POINTER(ctypes.c_void_p)]),
    "vorn_set_threads": (_int, [_handle, _int]),
    "vorn_set_scan_data": (_int, [_handle, _int]),
}


def _declare(library: ctypes.CDLL) -> ctypes.CDLL:
    for name, (result, arguments) in _SIGNATURES.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    return library
