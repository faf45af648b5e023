// Paths of an exact length for the long-path boundaries, and small text
// helpers for checking where the long-path prefix went.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>

#include "TestPlatform.h"
#include "ZELSystem.h"

// The long-path prefix as the library writes it: \\?\ .
inline const std::string& LongPathPrefix()
{
    static const std::string prefix = "\\\\?\\";
    return prefix;
}

// iBase followed by "/" components of 'd' so that the result has exactly
// iLength characters. Components stay well below NAME_MAX (255) so the path
// is usable on POSIX; iLength must exceed iBase's length by at least 2.
inline std::string PathOfLength(const std::string& iBase, size_t iLength)
{
    std::string path = iBase;
    while (path.size() < iLength) {
        const size_t remaining = iLength - path.size();
        // Never leave one character over: a component needs "/" and a name.
        const size_t component = remaining <= 201 ? remaining : std::min<size_t>(200, remaining - 2);
        path += kPathSeparator + std::string(component - 1, 'd');
    }
    return path;
}

// Creates every directory of iPath that is missing.
inline bool MakeDirectories(const std::string& iPath)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::u8path(iPath), error);
    return !error;
}

inline int CountOccurrences(const std::string& iText, const std::string& iPiece)
{
    int count = 0;
    for (size_t at = iText.find(iPiece); at != std::string::npos; at = iText.find(iPiece, at + iPiece.size()))
        ++count;
    return count;
}

inline bool StartsWith(const std::string& iText, const std::string& iStart)
{
    return iText.compare(0, iStart.size(), iStart) == 0;
}

inline std::string ProcessIdText() { return std::to_string(ZELGetProcessId()); }
