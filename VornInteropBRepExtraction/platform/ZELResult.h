// HRESULT values used across the platform and the library.
#pragma once

using HRESULT_T = long;

constexpr long ZEL_S_OK = 0;
constexpr long ZEL_E_FAIL = static_cast<long>(0x80004005L);
// ERROR_FILENAME_EXCED_RANGE as an HRESULT: the path is too long.
constexpr long ZEL_E_PATH_TOO_LONG = static_cast<long>(0x800700CEL);

inline bool ZELSucceeded(long iResult) { return iResult >= 0; }
inline bool ZELFailed(long iResult) { return iResult < 0; }
