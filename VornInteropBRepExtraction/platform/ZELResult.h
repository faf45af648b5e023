// HRESULT values used across the platform and the library.
#pragma once

using HRESULT_T = long;

// An HRESULT is a 32-bit signed value. Where long has 64 bits, a failure code
// written as 0x8000xxxx would be positive and pass every "negative means
// failure" check, so the codes are built sign-extended.
constexpr long ZELMakeHResult(unsigned long iBits)
{
    return static_cast<long>(iBits >= 0x80000000UL ? static_cast<long long>(iBits) - 0x100000000LL
                                                   : static_cast<long long>(iBits));
}

constexpr long ZEL_S_OK = 0;
constexpr long ZEL_E_FAIL = ZELMakeHResult(0x80004005UL);
// ERROR_FILENAME_EXCED_RANGE as an HRESULT: the path is too long.
constexpr long ZEL_E_PATH_TOO_LONG = ZELMakeHResult(0x800700CEUL);
// ERROR_ALREADY_EXISTS as an HRESULT: an exclusive creation found the name taken.
constexpr long ZEL_E_ALREADY_EXISTS = ZELMakeHResult(0x800700B7UL);
// ERROR_DISK_FULL as an HRESULT: a write, flush or creation ran out of space.
constexpr long ZEL_E_DISK_FULL = ZELMakeHResult(0x80070070UL);
// ERROR_STOPPED_ON_SYMLINK as an HRESULT: a path below a folder leads out of
// it (through a link or ".."), so what it names is not opened.
constexpr long ZEL_E_LEADS_OUTSIDE = ZELMakeHResult(0x800702A9UL);
// ERROR_BAD_FILE_TYPE as an HRESULT: an open found something that is not a
// regular file (a named pipe, a device, a socket, a directory).
constexpr long ZEL_E_NOT_REGULAR_FILE = ZELMakeHResult(0x800700DEUL);
static_assert(ZEL_E_FAIL < 0 && ZEL_E_PATH_TOO_LONG < 0 && ZEL_E_ALREADY_EXISTS < 0 && ZEL_E_DISK_FULL < 0 &&
                  ZEL_E_LEADS_OUTSIDE < 0 && ZEL_E_NOT_REGULAR_FILE < 0,
              "failure codes must be negative");

inline bool ZELSucceeded(long iResult) { return iResult >= 0; }
inline bool ZELFailed(long iResult) { return iResult < 0; }
