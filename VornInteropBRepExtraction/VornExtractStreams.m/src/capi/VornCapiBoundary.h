// What every function of the C interface does at the boundary: no exception
// leaves it, outputs are set on every path, and buffers follow the one
// ownership rule (new[] of char here, vorn_free there).
#pragma once

#include <cstddef>
#include <new>
#include <vector>

#include "vorn_extract.h"

class ZELUnicodeString;

// Runs iBody and maps whatever it throws to a status: an exhausted heap to
// VORN_E_OUT_OF_MEMORY, anything else to VORN_E_INTERNAL.
template <typename Body>
vorn_status VornGuarded(Body&& iBody) noexcept
{
    try {
        return iBody();
    } catch (const std::bad_alloc&) {
        return VORN_E_OUT_OF_MEMORY;
    } catch (...) {
        return VORN_E_INTERNAL;
    }
}

// Empties a pointer and size output pair, either of which may be null.
template <typename T>
void VornClearOutput(T** oPointer, std::size_t* oSize)
{
    if (oPointer) *oPointer = nullptr;
    if (oSize) *oSize = 0;
}

// The path as the library's text; false when it is null. Bytes that are not
// UTF-8 survive the conversion, so the library opens exactly the named file.
bool VornPathFromUtf8(const char* iPath, ZELUnicodeString& oPath);

// Hands a buffer from the C++ accessors (new[] of char, iSize bytes) to the
// host; null gives VORN_E_NO_DATA.
vorn_status VornHandOverBytes(char* iData, std::size_t iSize, unsigned char** oData, std::size_t* oSize);
// Copies into a new buffer for the host; an empty list gives a null pointer.
vorn_status VornHandOverInts(const std::vector<int>& iValues, int** oValues, std::size_t* oCount);
vorn_status VornHandOverText(const char* iText, std::size_t iLength, char** oText);
