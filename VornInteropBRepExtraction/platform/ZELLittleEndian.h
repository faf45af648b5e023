// Little-endian integers in bytes of outside data. Every reader of the
// library's formats decodes through these, so that a byte order or a bounds
// rule is written once.
#pragma once

#include <cstddef>
#include <cstdint>

// The unsigned integer of sizeof(U) bytes at iBytes, least significant byte
// first. The caller has checked that the bytes are there.
template <typename U>
inline U ZELDecodeLittleEndian(const unsigned char* iBytes)
{
    U value = 0;
    for (size_t i = sizeof(U); i-- > 0;) value = static_cast<U>((value << 8) | iBytes[i]);
    return value;
}

// The same at iAt of iData (iSize bytes), where bytes outside [0, iSize) read
// as zero: the readers of this library treat data near either end that way.
template <typename U>
inline U ZELLoadLittleEndian(const unsigned char* iData, long long iSize, long long iAt)
{
    constexpr long long kWidth = static_cast<long long>(sizeof(U));
    if (iAt >= 0 && iSize >= kWidth && iAt <= iSize - kWidth) return ZELDecodeLittleEndian<U>(iData + iAt);
    U value = 0;
    for (long long i = kWidth - 1; i >= 0; --i) {
        const long long at = iAt + i;
        value = static_cast<U>((value << 8) | ((at >= 0 && at < iSize) ? iData[at] : 0u));
    }
    return value;
}
