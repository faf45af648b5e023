// Opening files with the long-path rule, reading a whole file into a buffer
// the caller owns, and the bytes of a stream source handed to a reader.
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "service/results/VornFileAccess.h"
#include "service/results/VornWorkDirectory.h"
#include "service/events/VornServiceEvents.h"
#include "service/base/VornNumbers.h"
#include "service/base/VornPaths.h"
#include "service/events/VornTrace.h"
#include "ZELSystem.h"

namespace {
// The path as the system is to open it: one past the classic length limit
// gets the long-path prefix on Windows, and both steps are traced.
ZELUnicodeString PathToOpen(const ZELUnicodeString& iPath, bool& oLongPath)
{
    ZELUnicodeString path = iPath;
    oLongPath = VornNeedsLongPathPrefix(path);
    if (oLongPath) {
        Trace("OpenFilePath path length > MAX_PATH on windows needs to add extra string \n", 1);
        path = kVornLongPathPrefix + path;
    }
    Trace(("    ZELFOpen: " + path + "\n"), 1);
    return path;
}
}  // namespace

long VornOpenFile(const ZELUnicodeString& iPath, const char* iMode, unsigned int* oFile, bool& oLongPath)
{
    const ZELUnicodeString path = PathToOpen(iPath, oLongPath);
    // A file of the work directory is only ever created, never opened
    // over: where the file system takes two names for one file, a name taken
    // by another result must fail the write rather than replace that result.
    const long result = std::strcmp(iMode, "wb+") == 0 ? ZELFCreateNew(path, oFile) : ZELFOpen(path, iMode, oFile);
    if (ZELFailed(result)) Trace("    Failed to Open \n", 1);
    VornTraceRefusedOpen(result, path);
    return result;
}

long VornOpenInputFile(const ZELUnicodeString& iRoot, const ZELUnicodeString& iPath, unsigned int* oFile,
                       bool& oLongPath)
{
    const ZELUnicodeString path = PathToOpen(iPath, oLongPath);
    const long result = ZELFOpenInside(iRoot, path, oFile);
    VornTraceOutside(result, iPath);
    if (ZELFailed(result)) Trace("    Failed to Open \n", 1);
    VornTraceRefusedOpen(result, path);
    return result;
}

void VornTraceOutside(long iResult, const ZELUnicodeString& iPath)
{
    if (iResult == ZEL_E_LEADS_OUTSIDE) Trace(("Entry leads outside the input folder, not read : " + iPath + "\n"), 1);
}

void VornTraceRefusedOpen(long iResult, const ZELUnicodeString& iPath)
{
    if (iResult == ZEL_E_NOT_REGULAR_FILE) Trace(("    Not a regular file, not read : " + iPath + "\n"), 1);
}

long VornOpenWorkFile(const VornWorkPaths& iPaths, const ZELUnicodeString& iPath, const char* iMode,
                      unsigned int* oFile)
{
    bool longPath = false;
    const long result = VornOpenFile(iPath, iMode, oFile, longPath);
    if (longPath) iPaths.AddLongPathPrefix();
    return result;
}

namespace {

// Opens a file of the work directory for reading, with the long-path prefix
// its length needs; the size the platform reports goes to oSize.
bool OpenWholeFile(const ZELUnicodeString& iPath, ZELFileHandle& oFile, size_t& oSize)
{
    ZELUnicodeString path = iPath;
    if (VornNeedsLongPathPrefix(path)) {
        Trace("ReadFile path length > MAX_PATH on windows needs to add extra string \n", 1);
        path = kVornLongPathPrefix + path;
    }
    if (ZELFailed(ZELFOpen(path, "rb", oFile.Out()))) {
        Trace(("    FAILED to Open " + iPath + "\n"), 1);
        return false;
    }
    long long size = 0;
    if (ZELFailed(ZELFSize(oFile.Get(), &size)) || size < 0 ||
        static_cast<unsigned long long>(size) > std::numeric_limits<size_t>::max())
        return false;
    oSize = static_cast<size_t>(size);
    return true;
}

}  // namespace

char* VornReadWholeFile(const ZELUnicodeString& iPath, size_t& oSize, size_t iLimit)
{
    ZELFileHandle file;
    size_t size = 0;
    if (!OpenWholeFile(iPath, file, size) || size > iLimit) return nullptr;
    oSize = size;
    std::unique_ptr<char[]> buffer(new char[oSize]);
    const size_t count = ZELFReadAt(file.Get(), 0, buffer.get(), oSize);
    file.Close();
    return count == oSize ? buffer.release() : nullptr;
}

bool VornWholeFileSize(const ZELUnicodeString& iPath, size_t& oSize)
{
    ZELFileHandle file;
    return OpenWholeFile(iPath, file, oSize);
}

char* ReadFile(const ZELUnicodeString& iPath, int& oSize)
{
    size_t size = 0;
    // The interface counts bytes in a signed 32-bit int.
    char* buffer = VornReadWholeFile(iPath, size, static_cast<size_t>(std::numeric_limits<int>::max()));
    if (buffer || size != 0) oSize = static_cast<int>(size);
    return buffer;
}

namespace {

ZELUnicodeString ShortReadTrace(long long iRead, long long iFileSize)
{
    return "    File could not be read whole : " + VornNumber(iRead) + " of " + VornNumber(iFileSize) + " bytes read\n";
}

void ReportShortRead(VornEventRecord& ioEvents, long long iRead, long long iFileSize,
                     const ZELUnicodeString& iStream, int iConfig)
{
    const std::string why = "stream could not be read whole: " + std::to_string(iRead) + " of " +
                            std::to_string(iFileSize) + " bytes read; only those were used";
    VornReportStream(ioEvents, VornStep::StreamDamaged, iStream, iConfig, why.c_str());
}

void TraceFileSize(long long iSize)
{
    Trace(("Size of file " + VornNumber(iSize) + "\n"), 2);
}

}  // namespace

VornStreamBytes::VornStreamBytes(const char* iBuffer, unsigned int iSize, unsigned int iFile)
{
    if (iFile == 0) {
        _data = iBuffer;
        _size = iSize;
        return;
    }
    _view = std::make_unique<ZELFileView>(iFile);
    _fileSize = _view->FileSize();
    _data = _view->Data();
    _size = static_cast<long long>(_view->Size());
    // Only the bytes that were read are used: a file cut short while it was
    // read is a stream that could not be read whole, never one padded out.
    if (!_view->Complete()) Trace(ShortReadTrace(_size, _fileSize), 1);
}

bool VornStreamBytes::Complete() const { return !_view || _view->Complete(); }

VornStreamBytes::~VornStreamBytes() = default;

void VornReportPartialRead(VornEventRecord& ioEvents, const VornStreamBytes& iBytes,
                           const ZELUnicodeString& iStream, int iConfig)
{
    if (!iBytes.Complete()) ReportShortRead(ioEvents, iBytes.Size(), iBytes.FileSize(), iStream, iConfig);
}

void VornTraceSourceSize(const VornStreamBytes& iBytes)
{
    if (iBytes.FromFile())
        TraceFileSize(iBytes.FileSize());
    else
        Trace(("Size of stream " + VornNumber(iBytes.Size()) + "\n"), 2);
}

VornScanBytes::VornScanBytes(VornEventRecord& ioEvents, size_t iWindow, const char* iBuffer, unsigned int iSize,
                             unsigned int iFile, bool iWhole, const ZELUnicodeString& iStream, int iConfig)
    : _events(ioEvents), _stream(iStream), _config(iConfig)
{
    if (iFile == 0 || iWhole) {
        _whole = std::make_unique<VornStreamBytes>(iBuffer, iSize, iFile);
        VornTraceSourceSize(*_whole);
        VornReportPartialRead(ioEvents, *_whole, iStream, iConfig);
        _source = std::make_unique<VornByteSource>(_whole->Data(), _whole->Size());
        return;
    }
    _file = iFile;
    const bool sized = ZELSucceeded(ZELFSize(iFile, &_fileSize)) && _fileSize >= 0;
    if (!sized) _fileSize = 0;
    // A file whose size is unknown is one that could not be read at all.
    if (!sized) Trace(ShortReadTrace(0, 0), 1);
    TraceFileSize(_fileSize);
    if (!sized) ReportShortRead(ioEvents, 0, 0, iStream, iConfig);
    _shortReadReported = !sized;
    VornStreamReader& reader = *this;
    _source = std::make_unique<VornByteSource>(reader, _fileSize, iWindow);
}

VornScanBytes::VornScanBytes(VornEventRecord& ioEvents, size_t iWindow, VornStreamReader& ioStream, long long iSize)
    : _events(ioEvents), _config(-1)
{
    Trace(("Size of stream " + VornNumber(iSize) + "\n"), 2);
    _source = std::make_unique<VornByteSource>(ioStream, iSize, iWindow);
}

VornScanBytes::~VornScanBytes() = default;

size_t VornScanBytes::ReadAt(long long iOffset, char* oBuffer, size_t iLength)
{
    const size_t read = ZELFReadAt(_file, iOffset, oBuffer, iLength);
    if (read < iLength && !_shortReadReported) {
        _shortReadReported = true;
        const long long readWhole = iOffset + static_cast<long long>(read);
        Trace(ShortReadTrace(readWhole, _fileSize), 1);
        ReportShortRead(_events, readWhole, _fileSize, _stream, _config);
    }
    return read;
}

size_t VornScanBytes::ReadAtConcurrently(long long iOffset, char* oBuffer, size_t iLength)
{
    return ZELFReadAt(_file, iOffset, oBuffer, iLength);
}
