// Files, directories and process facts of the platform. Paths are
// ZELUnicodeString; on POSIX a leading long-path prefix "\\?\" is removed
// before the operating system sees the path, so the library's long-path rule
// runs unchanged on every platform. On Windows a prefixed path is made
// absolute with backslashes behind the prefix, and only the wide-character
// API sees paths (ZELWin32.h). Results are HRESULTs (ZELResult.h).
#pragma once

#include <cstddef>
#include <memory>

#include "ZELDirectoryState.h"
#include "ZELOmxArray.h"
#include "ZELResult.h"
#include "ZELUnicodeString.h"

// --- Files on integer handles; 0 means no file. -----------------------------

// iMode "rb" opens an existing regular file for reading; "wb+" is
// ZELFCreateReplacing. A directory never opens as a file.
long ZELFOpen(const ZELUnicodeString& iPath, const char* iMode, unsigned int* oFile);
// "rb" refuses something that is not a regular file (ZEL_E_NOT_REGULAR_FILE)
// without blocking: the open does not wait for a pipe's writer, and the type
// is judged on the open handle, not on the name.
// The same judgement for a path that another reader will open by name,
// without opening it: S_OK for a regular file (links followed),
// ZEL_E_NOT_REGULAR_FILE for anything else that is there, E_FAIL when nothing
// is. It holds for the moment of the call only; a reader that can take an
// open handle should be given one from ZELFOpen instead.
long ZELCheckRegularFile(const ZELUnicodeString& iPath);
// A new, empty file for reading and writing (0600 on POSIX). Whatever stood at
// the name before (a file, a symbolic link) is removed first, never written
// through or followed; the file is then created exclusively (O_CREAT | O_EXCL
// | O_NOFOLLOW), so a name taken again in between fails the call.
long ZELFCreateReplacing(const ZELUnicodeString& iPath, unsigned int* oFile);
// Creates a new owner-only file for reading and writing only when nothing
// stands at the name (no file, directory or link); ZEL_E_ALREADY_EXISTS
// otherwise. A name that opens a device instead (Windows: "NUL", "COM1.txt")
// gives ZEL_E_NOT_REGULAR_FILE and nothing is written there.
long ZELFCreateNew(const ZELUnicodeString& iPath, unsigned int* oFile);
long ZELFSize(unsigned int iFile, long long* oSize);
// Reads up to iSize bytes from the current position; *oCount gets the number read.
long ZELFRead(unsigned int iFile, void* oBuffer, size_t iSize, size_t* oCount);
// Writes go through a buffer. A short write fails; so do a flush or a close
// that cannot bring the buffered bytes to the disk. A full disk gives
// ZEL_E_DISK_FULL, other failures ZEL_E_FAIL.
long ZELFWrite(unsigned int iFile, const void* iBuffer, size_t iSize, size_t* oCount);
long ZELFFlush(unsigned int iFile);
// Flushes and releases the handle; the handle is gone even when this fails.
long ZELFClose(unsigned int iFile);
long _ZELDeleteFile(const ZELUnicodeString& iPath);

// Reads iLength bytes at iOffset of an open file into oBuffer, in pieces,
// until they are in or the file ends or a read fails; the count read. The
// file's own position is left alone.
size_t ZELFReadAt(unsigned int iFile, long long iOffset, char* oBuffer, size_t iLength);

// Gives a buffer from ZELTakeBuffer back the way it was taken (that depends
// on its size).
struct ZELBufferRelease {
    size_t capacity;
    void operator()(char* iBytes) const;
};
using ZELBuffer = std::unique_ptr<char, ZELBufferRelease>;
// An uninitialised buffer of iCapacity bytes, for bytes that are about to be
// read over: a large one asks for huge pages, since faulting in fresh 4 KiB
// pages costs more than copying them. Throws std::bad_alloc when the memory
// cannot be had, as new does.
ZELBuffer ZELTakeBuffer(size_t iCapacity);

// A buffer that one owner reads large streams into again and again. It grows
// to the largest size asked for. Between uses it is kept, up to iKeptUpTo
// bytes, where the system may take its pages back while it rests (a large
// buffer on Linux, whose pages are marked free: the system reclaims them
// when memory runs short, and a page taken back reads as zeros). A fresh
// buffer for each stream costs a fault and a zero fill of every page, which
// measured up to a sixth of the time a scattered stream of 100 MiB takes to
// read and scan; one kept costs nothing of that. Anywhere else, and beyond
// the bound, it is let go at rest. A copy starts empty.
class ZELReusedBuffer {
public:
    explicit ZELReusedBuffer(size_t iKeptUpTo) : _keptUpTo(iKeptUpTo) {}
    ZELReusedBuffer(const ZELReusedBuffer& iOther) : _keptUpTo(iOther._keptUpTo) {}
    ZELReusedBuffer& operator=(const ZELReusedBuffer& iOther);
    ~ZELReusedBuffer() = default;

    // At least iCapacity bytes, uninitialised or left from an earlier use.
    // Throws std::bad_alloc as ZELTakeBuffer does; the buffer held before is
    // let go first, so that it does not count twice.
    char* Take(size_t iCapacity);
    // The use has ended: the bytes are no longer needed.
    void Rest();
    // Bytes held now (while it rests too).
    size_t Capacity() const { return _capacity; }

private:
    void LetGo();

    ZELBuffer _bytes;
    size_t _capacity = 0;
    size_t _keptUpTo;
};

// A copy in memory of the whole of an open file, read (never mapped: a mapped
// file that shrinks kills the reader with SIGBUS) in large pieces into one
// buffer that is not zero-filled first; a large buffer asks for huge pages. A file that shrinks while it is read,
// or whose read fails part way, gives what was read and Complete() false;
// nothing is ever padded. Empty when the file is empty or unreadable.
class ZELFileView {
public:
    explicit ZELFileView(unsigned int iFile);
    ~ZELFileView();
    ZELFileView(const ZELFileView&) = delete;
    ZELFileView& operator=(const ZELFileView&) = delete;
    const char* Data() const { return _bytes.get(); }
    // The number of bytes read.
    size_t Size() const { return _size; }
    // The size the file had when the view was made (0 when it is unknown).
    long long FileSize() const { return _fileSize; }
    // True when every byte of FileSize() was read.
    bool Complete() const { return _complete; }

private:
    ZELBuffer _bytes;
    size_t _size = 0;
    long long _fileSize = 0;
    bool _complete = false;
};

// Opens for reading, as ZELFOpen "rb" does, the file iPath names below the
// folder iRoot (iPath is iRoot joined with further components), reached
// through that folder only: every component is opened through the directory
// handle before it and a link is followed by hand, so what is opened is what
// the walk judged, whatever is swapped in while it runs. A link (or "..")
// that stays inside the folder is followed; one that leads out gives
// ZEL_E_LEADS_OUTSIDE and nothing is opened. A missing entry, also a link to
// nothing, is ZEL_E_FAIL; a link loop counts as leading outside, so that doubt
// never lets a read through. On Windows the open handle's final path is
// checked against the folder's.
long ZELFOpenInside(const ZELUnicodeString& iRoot, const ZELUnicodeString& iPath, unsigned int* oFile);
// ZELOpenDirectory for a folder below iRoot, reached and judged the same way;
// the names listed are those of the directory that was judged.
long ZELOpenDirectoryInside(const ZELUnicodeString& iRoot, const ZELUnicodeString& iPath, unsigned int* oDirectory);

// --- Directories. ------------------------------------------------------------

// Appends iName to ioPath as a further component with the platform separator.
void ZELMakePath(ZELUnicodeString* ioPath, const ZELUnicodeString* iName);
// Creates one directory, owner-only (0700 on POSIX; on Windows owned by the
// current user, with an access list for that user alone). An existing directory
// counts as success. ZEL_E_PATH_TOO_LONG when the path is too long.
long _ZELCreateDirectory(const ZELUnicodeString& iPath);
// Removes the directory and everything below it. Symbolic links are removed,
// never followed. A path that does not exist counts as success.
long ZELRemoveDirectoryR(const ZELUnicodeString* iPath);
// Removes a directory that holds only files: each entry is unlinked through
// the open directory, then the directory itself. Fails (leaving what it could
// not remove) on anything else, a sub-directory, a link at iPath or a missing
// iPath, for ZELRemoveDirectoryR to finish.
long ZELRemoveFileDirectory(const ZELUnicodeString& iPath);
// The first half of ZELRemoveFileDirectory: every entry is unlinked and the
// directory stays. Fails on the same things.
long ZELEmptyFileDirectory(const ZELUnicodeString& iPath);
// Renames the directory iFrom to iTo only when nothing stands at iTo:
// ZEL_E_ALREADY_EXISTS when anything does, also an empty directory that a
// plain rename would replace. Any other failure, including a file system
// that cannot rename without replacing, is reported as such.
long ZELRenameDirectoryExclusive(const ZELUnicodeString& iFrom, const ZELUnicodeString& iTo);
// Creates one directory, owner-only, only when nothing stands at the name:
// ZEL_E_ALREADY_EXISTS when anything does (also a directory or a link).
long ZELCreateDirectoryExclusive(const ZELUnicodeString& iPath);
// Creates a new owner-only directory named iStem plus "-" and an unpredictable
// suffix, exclusively; oPath gets its path in iStem's form.
long ZELCreateUniqueDirectory(const ZELUnicodeString& iStem, ZELUnicodeString& oPath);
// What stands at iPath, judged before trusting a directory at a predictable
// place under a shared temporary directory. Private: a directory, not a link,
// owned by the current user and writable by nobody else (on Windows: no
// access entry lets anyone but the user, SYSTEM or Administrators change it).
ZELDirectoryState ZELInspectDirectory(const ZELUnicodeString& iPath);

// Directory listings on integer handles; 0 means none.
long ZELOpenDirectory(const ZELUnicodeString& iPath, unsigned int* oDirectory);
// Names of the entries (files and sub-directories), sorted by their UTF-8
// bytes so that results do not depend on the file system; "." and ".." are
// not listed.
long ZELListDirectory(unsigned int iDirectory, ZELListValZELUnicodeString& oNames);
long ZELCloseDirectory(unsigned int iDirectory);

// --- Process. ----------------------------------------------------------------

// True and the value when the variable is set (also to an empty text).
bool ZELGetEnv(const char* iName, ZELUnicodeString& oValue);
unsigned int ZELGetProcessId();
// The system's temporary directory. On Windows: GetTempPathW's, without its
// last separator. On POSIX: TMPDIR when it is set and not
// empty; when TMPDIR is unset, the first of TMP, TEMP and TEMPDIR that is set,
// if it names a directory; /tmp in every other case.
ZELUnicodeString ZELGetSystemTempDirectory();
// Writes iText to standard error byte for byte: on Windows neither the C
// runtime's text mode (which writes each LF as CR LF) nor the host's choice of
// mode for its own stream changes it. Bytes the stream still buffers go first.
void ZELWriteStandardError(const char* iText);
// Reports a broken internal condition (text, source file, line) on standard
// error and aborts. For programmer errors only, never for input.
[[noreturn]] void ZELFatalErrorSimple(const char* iCondition, const char* iFile, int iLine);

#define ZEL_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : ZELFatalErrorSimple(#condition, __FILE__, __LINE__))

// RAII owner of an integer handle, closed with iClose when it goes.
template <long (*iClose)(unsigned int)>
class ZELOwnedHandle {
public:
    ZELOwnedHandle() = default;
    explicit ZELOwnedHandle(unsigned int iHandle) : _handle(iHandle) {}
    ~ZELOwnedHandle() { Close(); }
    ZELOwnedHandle(const ZELOwnedHandle&) = delete;
    ZELOwnedHandle& operator=(const ZELOwnedHandle&) = delete;
    // Where an opening function stores the new handle; any held one is closed first.
    unsigned int* Out()
    {
        Close();
        return &_handle;
    }
    unsigned int Get() const { return _handle; }
    // The result of closing (S_OK when nothing was held). A handle that was
    // written to is closed this way and the result checked: the destructor
    // cannot report a failed close.
    long Close()
    {
        const long result = _handle != 0 ? iClose(_handle) : ZEL_S_OK;
        _handle = 0;
        return result;
    }

private:
    unsigned int _handle = 0;
};

using ZELFileHandle = ZELOwnedHandle<ZELFClose>;
using ZELDirectoryHandle = ZELOwnedHandle<ZELCloseDirectory>;
