// The service object: its members, construction, copying, Init, Cleanup and
// destruction, which together create and remove the work directory.
#include "VornExtractStreamsServices.h"

#include "VornText.h"
#include "VornTrace.h"
#include "ZELSystem.h"

namespace {

// Creates the extraction root, retrying once with the long-path prefix when
// the path is too long. Returns the last creation result.
long CreateExtractionRoot(ZELUnicodeString& ioRoot)
{
    long result = _ZELCreateDirectory(ioRoot);
    if (ZELFailed(result) && result == ZEL_E_PATH_TOO_LONG) {
        Trace("ERROR_FILENAME_EXCED_RANGE adding extra string\n", 1);
        VornAddLongPathPrefix(ioRoot);
        result = _ZELCreateDirectory(ioRoot);
    }
    return result;
}

}  // namespace

VornExtractStreamsServices::VornExtractStreamsServices() : _fileVer(0), _workDirectoryUsable(false)
{
    _processId = VornNumber(ZELGetProcessId());

    ZELUnicodeString temporary;
    if (!VornTemporaryDirectory(temporary)) temporary = ZELGetSystemTempDirectory();
    _extractRootPath = temporary;
    if (VornNeedsLongPathPrefix(_extractRootPath)) {
        Trace("Extract Path > MAX_PATH on windows needs to add extra string \n", 1);
        VornAddLongPathPrefix(_extractRootPath);
    }
    _ZELCreateDirectory(_extractRootPath);  // may exist already; a failure shows below

    const ZELUnicodeString rootName = "ExtractStreamsDirectory" + _processId;
    ZELMakePath(&_extractRootPath, &rootName);
    Trace(("Output folder for extraction " + _extractRootPath + "\n"), 1);
    if (VornNeedsLongPathPrefix(_extractRootPath)) {
        Trace("Extract Path with modName> MAX_PATH on windows needs to add extra string \n", 1);
        VornAddLongPathPrefix(_extractRootPath);
    }

    // A host must not be aborted because its temporary directory is unusable:
    // the object stays usable and its extractions fail instead.
    if (ZELFailed(CreateExtractionRoot(_extractRootPath))) {
        Trace(("Failed to create the extraction folder " + _extractRootPath + "\n"), 1);
        return;
    }
    // The root's name is predictable and may lie in a shared temporary
    // directory: somebody else may have put a link or a directory there first.
    if (ZELFailed(ZELCheckPrivateDirectory(_extractRootPath))) {
        Trace(("Extraction folder is a link or belongs to another user, not used: " + _extractRootPath + "\n"), 1);
        return;
    }
    _workDirectoryUsable = true;
}

VornExtractStreamsServices::VornExtractStreamsServices(const VornExtractStreamsServices& iOther) = default;
VornExtractStreamsServices& VornExtractStreamsServices::operator=(const VornExtractStreamsServices& iOther) = default;

VornExtractStreamsServices::~VornExtractStreamsServices()
{
    Trace(("\nRemove directory " + _extractRootPath + "\n"), 1);
    // A root that was refused is somebody else's: it is never removed.
    if (!_workDirectoryUsable || ZELFailed(ZELRemoveDirectoryR(&_extractRootPath)))
        Trace("Failed to remove directory\n", 1);
}

long VornExtractStreamsServices::Init(const ZELUnicodeString& iPath)
{
    Trace(("    Entering VornExtractStreamsServices::Init for " + iPath + "\n"), 1);
    _configList.RemoveAll();
    _importedBodyIds.RemoveAll();
    _assemblyBodies.RemoveAll();
    _importedBodies.RemoveAll();
    _hiddenSurfaceBodies.RemoveAll();
    _hiddenSolidBodies.RemoveAll();

    // The name keeps the input's extension, so that a part and an assembly of
    // the same stem do not share a directory.
    const ZELOmxFilePath splitter(iPath.CastToCharPtr());
    _fileName = ZELUnicodeString(splitter.GetFileName().c_str());
    _fileName.Strip(3);
    _fileName += _processId;

    _extractPath = _extractRootPath;
    ZELMakePath(&_extractPath, &_fileName);
    if (VornNeedsLongPathPrefix(_extractPath)) {
        Trace("Extract Path with name > MAX_PATH on windows needs to add extra string \n", 1);
        VornAddLongPathPrefix(_extractPath);
        VornAddLongPathPrefix(_extractRootPath);
    }

    if (!_workDirectoryUsable) return ZEL_E_FAIL;
    long result = _ZELCreateDirectory(_extractPath);
    if (result == ZEL_E_PATH_TOO_LONG) {
        Trace("ERROR_FILENAME_EXCED_RANGE adding extra string\n", 1);
        VornAddLongPathPrefix(_extractPath);
        VornAddLongPathPrefix(_extractRootPath);
        result = _ZELCreateDirectory(_extractPath);
    }
    // An extraction without its directory could only fail later, one section
    // file at a time; the drivers stop at once instead.
    return ZELFailed(result) ? ZEL_E_FAIL : ZEL_S_OK;
}

void VornExtractStreamsServices::Cleanup()
{
    Trace("\nVornExtractStreamsServices::Cleanup\n", 1);
    _fileVer = 0;
    for (int i = 1; i <= _cleanupPaths.Size(); ++i) {
        const ZELUnicodeString path = VornJoinPath(_extractRootPath, _cleanupPaths.GetR(i));
        Trace(("Remove directory " + path + "\n"), 1);
        if (ZELFailed(ZELRemoveDirectoryR(&path))) Trace("Failed to remove directory\n", 1);
    }
    _assemblyBodies.RemoveAll();
    _importedBodies.RemoveAll();
    _cleanupPaths.RemoveAll();
    _configList.RemoveAll();
    _importedBodyIds.RemoveAll();
    _hiddenSurfaceBodies.RemoveAll();
    _hiddenSolidBodies.RemoveAll();
}

extern "C" int QUENTARO_PLX2_INTERNAL_VornExtractStreams() { return 1; }
