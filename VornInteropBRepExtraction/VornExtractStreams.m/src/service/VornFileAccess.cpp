// Opening files with the long-path rule, reading a whole file into a buffer
// the caller owns, and the bytes of a stream source handed to a reader.
#include <cstring>
#include <limits>
#include <string>

#include "VornFiles.h"
#include "VornServiceAccess.h"
#include "VornServiceEvents.h"
#include "VornText.h"
#include "VornTrace.h"
#include "ZELSystem.h"

// Opens iPath with the mode given. The prefix goes on a local copy, so iPath stays as it was and
// oLongPath tells the caller that the prefix was needed.
long VornOpenFile(const ZELUnicodeString& iPath, const char* iMode, unsigned int* oFile, bool& oLongPath)
{
    ZELUnicodeString path = iPath;
    oLongPath = VornNeedsLongPathPrefix(path);
    if (oLongPath) {
        Trace("OpenFilePath path length > MAX_PATH on windows needs to add extra string \n", 1);
        path = kVornLongPathPrefix + path;
    }
    Trace(("    ZELFOpen: " + path + "\n"), 1);
    // A section file is nearly always new in its fresh per-file directory:
    // creating it exclusively first spares the probe and removal of a
    // replacing open, which follows only when something has the name.
    const bool creates = std::strcmp(iMode, "wb+") == 0;
    // Only the exact mode "wb+" tries the exclusive creation. For "rb" the ZEL_E_FAIL is a
    // placeholder that the ZELFOpen below always overwrites.
    long result = creates ? ZELFCreateNew(path, oFile) : ZEL_E_FAIL;
    if (!creates || ZELFailed(result)) result = ZELFOpen(path, iMode, oFile);
    if (ZELFailed(result)) Trace("    Failed to Open \n", 1);
    VornTraceRefusedOpen(result, path);
    return result;
}

// Separate from VornOpenFile because the directory driver opens the feature list with ZELFOpen
// directly and needs the same trace.
void VornTraceRefusedOpen(long iResult, const ZELUnicodeString& iPath)
{
    if (iResult == ZEL_E_NOT_REGULAR_FILE) Trace(("    Not a regular file, not read : " + iPath + "\n"), 1);
}

long VornExtractStreamsServices::OpenFilePath(ZELUnicodeString* iPath, const ZELUnicodeString& iMode,
                                              unsigned int* oFile)
{
    bool longPath = false;
    const long result = VornOpenFile(*iPath, iMode.CastToCharPtr(), oFile, longPath);
    // Done whether or not the open succeeded, since it depends on the path's length alone.
    if (longPath) VornServiceAccess::PrefixWorkDirectory(*this);
    return result;
}

// Returns a new[] buffer that the caller must release with delete[], or null when the file cannot
// be opened, its size does not fit or fewer bytes arrive than expected. Test the pointer and not
// oSize: a failed open leaves oSize untouched, while a short read has already set it. The buffer
// has no terminating zero.
char* ReadFile(const ZELUnicodeString& iPath, int& oSize)
{
    ZELUnicodeString path = iPath;
    if (VornNeedsLongPathPrefix(path)) {
        Trace("ReadFile path length > MAX_PATH on windows needs to add extra string \n", 1);
        path = kVornLongPathPrefix + path;
    }
    ZELFileHandle file;
    if (ZELFailed(ZELFOpen(path, "rb", file.Out()))) {
        Trace(("    FAILED to Open " + iPath + "\n"), 1);
        return nullptr;
    }
    long long size = 0;
    ZELFSize(file.Get(), &size);
    // The interface counts bytes in a signed 32-bit int.
    if (size < 0 || size > std::numeric_limits<int>::max()) return nullptr;
    oSize = static_cast<int>(size);
    char* buffer = new char[static_cast<size_t>(oSize)];
    size_t count = 0;
    ZELFRead(file.Get(), buffer, static_cast<size_t>(oSize), &count);
    file.Close();
    if (count != static_cast<size_t>(oSize)) {
        delete[] buffer;
        return nullptr;
    }
    return buffer;
}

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
    if (!_view->Complete())
        Trace(("    File could not be read whole : " + VornNumber(_size) + " of " + VornNumber(_fileSize) +
               " bytes read\n"),
              1);
}

// A buffer source has no view and therefore always counts as complete.
bool VornStreamBytes::Complete() const { return !_view || _view->Complete(); }

VornStreamBytes::~VornStreamBytes() = default;

void VornReportPartialRead(const VornExtractStreamsServices& iServices, const VornStreamBytes& iBytes,
                           const ZELUnicodeString& iStream, int iConfig)
{
    if (iBytes.Complete()) return;
    const std::string why = "stream could not be read whole: " + std::to_string(iBytes.Size()) + " of " +
                            std::to_string(iBytes.FileSize()) + " bytes read; only those were used";
    VornReportStream(iServices, VornStep::StreamDamaged, iStream, iConfig, why.c_str());
}

void VornTraceSourceSize(const VornStreamBytes& iBytes)
{
    if (iBytes.FromFile())
        Trace(("Size of file " + VornNumber(static_cast<unsigned int>(iBytes.FileSize())) + "\n"), 2);
    else
        Trace(("Size of stream " + VornNumber(static_cast<unsigned int>(iBytes.Size())) + "\n"), 2);
}
