// Opening files with the long-path rule, reading whole files for the
// accessors, and the bytes of a stream source handed to a reader.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "core/VornByteSource.h"
#include "ZELUnicodeString.h"

struct VornEventRecord;
struct VornWorkPaths;
class ZELFileView;

// Opens iPath with the long-path rule applied to a copy of it; mode "wb+"
// creates a new file exclusively (ZEL_E_ALREADY_EXISTS when anything holds
// the name) and never replaces one. oLongPath
// tells whether the rule applied; the work directory's members are then
// prefixed by the caller (once the reader that opened the file has finished).
long VornOpenFile(const ZELUnicodeString& iPath, const char* iMode, unsigned int* oFile, bool& oLongPath);

// VornOpenFile of a file of the work directory (iPaths): a path that needed
// the long-path rule gives the work paths the prefix as well.
long VornOpenWorkFile(const VornWorkPaths& iPaths, const ZELUnicodeString& iPath, const char* iMode,
                      unsigned int* oFile);

// Reads up to iCount bytes at iOffset of an input the host holds; the count
// read, fewer where the input ends or fails.
using VornByteReader = std::function<size_t(unsigned long long iOffset, size_t iCount, void* oBytes)>;

// VornOpenFile for reading a file of the input folder iRoot: the file is
// reached through the folder only (ZELFOpenInside), so a link that leads out
// of it, even one swapped in while the file is opened, opens nothing
// (ZEL_E_LEADS_OUTSIDE, traced).
long VornOpenInputFile(const ZELUnicodeString& iRoot, const ZELUnicodeString& iPath, unsigned int* oFile,
                       bool& oLongPath);
// The level-1 trace of an entry of the input folder that was not read
// because it leads outside the folder; nothing for any other result.
void VornTraceOutside(long iResult, const ZELUnicodeString& iPath);

// Reads a whole file into a new[] buffer the caller owns; null on failure.
// oSize gets the file's size once it is open (a file too large for an int
// leaves it alone).
char* ReadFile(const ZELUnicodeString& iPath, int& oSize);
// The same with the size whole: null also for a file of more than iLimit
// bytes, which is not read (oSize then left alone).
char* VornReadWholeFile(const ZELUnicodeString& iPath, size_t& oSize, size_t iLimit);
// The size of a file, without reading it; false when it cannot be opened.
bool VornWholeFileSize(const ZELUnicodeString& iPath, size_t& oSize);

// The level-1 trace of an input that was refused because it is not a regular
// file (a named pipe, a device, a socket, a directory); nothing otherwise.
void VornTraceRefusedOpen(long iResult, const ZELUnicodeString& iPath);

// The bytes of a stream source: the caller's buffer, or the whole of an open
// file (read into memory), which wins when both are given.
class VornStreamBytes {
public:
    VornStreamBytes(const char* iBuffer, unsigned int iSize, unsigned int iFile);
    ~VornStreamBytes();
    VornStreamBytes(const VornStreamBytes&) = delete;
    VornStreamBytes& operator=(const VornStreamBytes&) = delete;

    bool FromFile() const { return _view != nullptr; }
    // False when the file could not be read whole (it shrank, or a read
    // failed): Data() then holds the bytes that were read, nothing more.
    bool Complete() const;
    // The size the platform reports for the file (0 in buffer mode).
    long long FileSize() const { return _fileSize; }
    const char* Data() const { return _data; }
    long long Size() const { return _size; }

private:
    std::unique_ptr<ZELFileView> _view;
    const char* _data = nullptr;
    long long _size = 0;
    long long _fileSize = 0;
};

// A stream source that could not be read whole is kept in the diagnostics of
// ioEvents as a damaged stream (iStream, iConfig), so that a host and the
// tool can tell a partial result; nothing happens for a whole one.
void VornReportPartialRead(VornEventRecord& ioEvents, const VornStreamBytes& iBytes,
                           const ZELUnicodeString& iStream, int iConfig);

// Traces the size of a stream source as the section readers report it.
void VornTraceSourceSize(const VornStreamBytes& iBytes);

// The bytes a scan of a stream source reads: the caller's buffer or, from an
// open file, a window that slides over it (iWhole: the whole file read into
// memory, as a key search needs). A file that comes short while it is read is
// traced and kept as a damaged stream (iStream, iConfig) once it is noticed;
// the scan goes on over the bytes that were read.
class VornScanBytes final : private VornStreamReader {
public:
    // The window slides over a file by iWindow bytes; damage is kept among
    // the diagnostics of ioEvents.
    VornScanBytes(VornEventRecord& ioEvents, size_t iWindow, const char* iBuffer, unsigned int iSize,
                  unsigned int iFile, bool iWhole, const ZELUnicodeString& iStream, int iConfig);
    // A stream of iSize bytes that ioStream reads piece by piece (a stream of
    // a compound file too large to hold whole); ioStream reports its damage.
    VornScanBytes(VornEventRecord& ioEvents, size_t iWindow, VornStreamReader& ioStream, long long iSize);
    ~VornScanBytes();
    VornScanBytes(const VornScanBytes&) = delete;
    VornScanBytes& operator=(const VornScanBytes&) = delete;

    VornByteSource& Source() { return *_source; }

private:
    size_t ReadAt(long long iOffset, char* oBuffer, size_t iLength) override;
    // A file is read with positioned reads, which threads may share.
    bool ReadsConcurrently() const override { return _file != 0; }
    size_t ReadAtConcurrently(long long iOffset, char* oBuffer, size_t iLength) override;

    VornEventRecord& _events;
    const ZELUnicodeString _stream;
    const int _config;
    unsigned int _file = 0;
    long long _fileSize = 0;
    bool _shortReadReported = false;
    std::unique_ptr<VornStreamBytes> _whole;
    std::unique_ptr<VornByteSource> _source;
};
