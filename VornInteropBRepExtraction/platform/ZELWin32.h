// The Windows side of the platform's files, directories and environment, on
// the wide-character API only: a UTF-8 name never meets a code page, and a
// long path keeps its "\\?\" form all the way to the system. Nothing here goes
// through std::filesystem, whose mingw form lists the current directory for
// a long prefixed path. Internal to the platform; Windows builds only.
#pragma once

#if defined(_WIN32)

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ZELDirectoryState.h"
#include "ZELResult.h"
#include "ZELUnicodeString.h"

namespace zel_win32 {

// The system's form of a path. A path with the long-path prefix is made
// absolute and its separators backslashes behind the prefix: the system
// takes a prefixed path literally, so "/" or a relative path there fails. A
// path without the prefix is passed as it is.
std::wstring SystemPath(const std::u16string& iPath);
std::wstring SystemPath(const ZELUnicodeString& iPath);

// An HRESULT for a Win32 error code met on iPath: a name or path too long
// gives ZEL_E_PATH_TOO_LONG (also when the system calls a component of more
// than 255 units merely invalid), a full disk ZEL_E_DISK_FULL.
long ErrorToResult(unsigned long iError, const std::wstring& iPath);

// Opens an existing regular file for reading as a stdio stream: a directory,
// pipe or device is ZEL_E_NOT_REGULAR_FILE, judged on the open handle.
long OpenRegularFile(const std::wstring& iPath, std::FILE** oFile);
// ZELCheckRegularFile: the same judgement, the handle closed again.
long CheckRegularFile(const std::wstring& iPath);
// Creates a new file for reading and writing; fails when the name is taken.
long CreateNewFile(const std::wstring& iPath, std::FILE** oFile);
// Opens a file with a stdio mode other than "rb" (never a directory).
long OpenWithMode(const std::wstring& iPath, const char* iMode, std::FILE** oFile);
// True for a directory that is not a link to one.
bool IsDirectoryItself(const std::wstring& iPath);
// Removes a file or a link (to a file or a directory); a real directory fails.
long DeleteFileOrLink(const std::wstring& iPath);

long FileSize(std::FILE* iFile, long long* oSize);
// Reads like pread: at iOffset, leaving the stream's position as it was.
size_t ReadAt(std::FILE* iFile, long long iOffset, char* oBuffer, size_t iLength);

// ZELFOpenInside: OpenRegularFile, and ZEL_E_LEADS_OUTSIDE when the final
// path of the handle that was opened does not lie inside iRoot.
long OpenRegularFileInside(const std::wstring& iRoot, const std::wstring& iPath, std::FILE** oFile);
// ZELOpenDirectoryInside: the directory is held open, judged by its handle's
// final path, and kept from being renamed or removed while it is listed.
long ListNamesInside(const std::wstring& iRoot, const std::wstring& iPath, std::vector<std::string>& oNames);

// Creates one directory that only the current user can reach. With
// iExistingIsOk an existing directory counts as success; otherwise anything
// at the name gives ZEL_E_ALREADY_EXISTS.
long CreatePrivateDirectory(const std::wstring& iPath, bool iExistingIsOk);
ZELDirectoryState InspectDirectory(const std::wstring& iPath);
// Removes a directory and everything below it; a link (a reparse point) is
// removed itself and never entered. Nothing there counts as success.
long RemoveTree(const std::wstring& iPath);
// ZELEmptyFileDirectory: removes the files (and links to files) of a
// directory and keeps the directory; fails, leaving the rest, on anything else.
long EmptyFileDirectory(const std::wstring& iPath);
// ZELRemoveFileDirectory: EmptyFileDirectory, then the directory itself.
long RemoveFileDirectory(const std::wstring& iPath);
// ZELRenameDirectoryExclusive: MoveFileExW never replaces without being asked.
long RenameDirectoryExclusive(const std::wstring& iFrom, const std::wstring& iTo);
// UTF-8 names of a directory's entries, "." and ".." left out, unsorted.
long ListNames(const std::wstring& iPath, std::vector<std::string>& oNames);

// Writes iLength bytes to the handle behind the C runtime's standard error,
// so that no line end is translated; nothing when there is none.
void WriteStandardError(const char* iText, size_t iLength);
// A variable's value; false when it is unset (set and empty is true).
bool GetEnvironment(const char* iName, ZELUnicodeString& oValue);
// The system's temporary directory, without a trailing separator.
ZELUnicodeString TempDirectory();
unsigned int ProcessId();

}  // namespace zel_win32

#endif
