// The service object: its members, construction, copying, Init, Cleanup and
// destruction, which together create and remove the work directory.
#include "VornExtractStreamsServices.h"

#include "service/base/VornNumbers.h"
#include "service/base/VornPaths.h"
#include "service/events/VornTrace.h"
#include "service/lifecycle/VornExtractionLifecycle.h"
#include "service/lifecycle/VornServiceState.h"
#include "service/results/VornResultStore.h"
#include "service/results/VornWorkDirectory.h"
#include "ZELSystem.h"

VornExtractStreamsServices::VornExtractStreamsServices() : _fileVer(0)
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
    _workDirectory = VornWorkDirectory::Join(temporary, _extractRootPath);
}

VornExtractStreamsServices::VornExtractStreamsServices(const VornExtractStreamsServices& iOther)
    : _fileVer(iOther._fileVer),
      _processId(iOther._processId),
      _extractRootPath(iOther._extractRootPath),
      _extractPath(iOther._extractPath),
      _fileName(iOther._fileName),
      _configList(iOther._configList),
      _importedBodies(iOther._importedBodies),
      _assemblyBodies(iOther._assemblyBodies),
      _cleanupPaths(iOther._cleanupPaths),
      _hiddenSolidBodies(iOther._hiddenSolidBodies),
      _hiddenSurfaceBodies(iOther._hiddenSurfaceBodies),
      _importedBodyIds(iOther._importedBodyIds),
      _workDirectory(std::make_unique<VornWorkDirectory>(*iOther._workDirectory)),
      _lastExtraction(iOther._lastExtraction)
{
}

VornExtractStreamsServices& VornExtractStreamsServices::operator=(const VornExtractStreamsServices& iOther)
{
    if (this == &iOther) return *this;
    // The new share is taken before the old one is given up, so a root both
    // objects use is never removed in between.
    auto share = std::make_unique<VornWorkDirectory>(*iOther._workDirectory);
    _workDirectory->Leave(_extractRootPath);
    _workDirectory = std::move(share);
    _fileVer = iOther._fileVer;
    _processId = iOther._processId;
    _extractRootPath = iOther._extractRootPath;
    _extractPath = iOther._extractPath;
    _fileName = iOther._fileName;
    _configList = iOther._configList;
    _importedBodies = iOther._importedBodies;
    _assemblyBodies = iOther._assemblyBodies;
    _cleanupPaths = iOther._cleanupPaths;
    _hiddenSolidBodies = iOther._hiddenSolidBodies;
    _hiddenSurfaceBodies = iOther._hiddenSurfaceBodies;
    _importedBodyIds = iOther._importedBodyIds;
    _lastExtraction = iOther._lastExtraction;
    return *this;
}

// The last object of the process removes the root; any other only what no
// live object still names, so other objects keep their results.
VornExtractStreamsServices::~VornExtractStreamsServices() { _workDirectory->Leave(_extractRootPath); }

long VornExtractStreamsServices::Init(const ZELUnicodeString& iPath)
{
    return VornBeginExtraction(VornServiceState::Of(*this), iPath);
}

void VornExtractStreamsServices::Cleanup()
{
    Trace("\nVornExtractStreamsServices::Cleanup\n", 1);
    _fileVer = 0;
    const VornExtraction state = VornServiceState::Of(*this);
    VornResultMode& results = state.record.results;
    results.memory.Clear();
    results.ForgetFiles();
    VornDropSpillDirectory(results, state.paths);
    for (int i = 1; i <= _cleanupPaths.Size(); ++i) {
        // An extraction kept in memory made no directory: one of its name
        // belongs to another object, or to an extraction of this one in files.
        if (results.memoryNames.count(_cleanupPaths.GetR(i).Units()) != 0 &&
            !_workDirectory->Holds(_cleanupPaths.GetR(i)))
            continue;
        const ZELUnicodeString path = VornJoinPath(_extractRootPath, _cleanupPaths.GetR(i));
        // A copy of this object still reads from it; the last to let go removes it.
        if (!_workDirectory->Release(_cleanupPaths.GetR(i))) {
            Trace(("Directory still used by a copy, kept: " + path + "\n"), 1);
            continue;
        }
        Trace(("Remove directory " + path + "\n"), 1);
        if (ZELFailed(_workDirectory->Remove(_extractRootPath, _cleanupPaths.GetR(i))))
            Trace("Failed to remove directory\n", 1);
    }
    _assemblyBodies.RemoveAll();
    state.record.attachmentFiles.clear();
    _importedBodies.RemoveAll();
    _cleanupPaths.RemoveAll();
    results.memoryNames.clear();
    _configList.RemoveAll();
    _importedBodyIds.RemoveAll();
    _hiddenSurfaceBodies.RemoveAll();
    _hiddenSolidBodies.RemoveAll();
}

// --- The record behind the public object, copied with it. --------------------

VornExtractionState::VornExtractionState() : _record(new VornExtractionRecord()) {}
VornExtractionState::VornExtractionState(const VornExtractionState& iOther)
    : _record(new VornExtractionRecord(*iOther._record))
{
}
VornExtractionState& VornExtractionState::operator=(const VornExtractionState& iOther)
{
    if (this != &iOther) *_record = *iOther._record;
    return *this;
}
VornExtractionState::~VornExtractionState() { delete _record; }

extern "C" int QUENTARO_PLX2_INTERNAL_VornExtractStreams() { return 1; }
