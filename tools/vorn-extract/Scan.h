// --scan: the library's whole-file scan for compressed sections, run on any
// file whatever its name or container, for recovering what a damaged file
// still holds.
#pragma once

#include <string>

#include "Extraction.h"

// Every transmit and mesh section found in the bytes of the file at iPath,
// with its position, its chunks and its decompressed bytes (hashed). The
// file's version is unknown to a scan of its bytes, so the scan reads chunk
// runs as for a file of version 0, as the library's own whole-file scan on a
// fresh object does.
InputResult ScanInput(const std::string& iPath);
