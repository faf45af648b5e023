// The service object: its members, construction, copying, Init, Cleanup and
// destruction, which together create and remove the work directory.
#include "VornExtractStreamsServices.h"

#include "service/results/VornResultStore.h"
#include "service/lifecycle/VornServiceAccess.h"
#include "service/events/VornServiceEvents.h"
#include "service/base/VornText.h"
#include "service/events/VornTrace.h"
#include "service/results/VornWorkDirectory.h"
#include "ZELSystem.h"

namespace {

// Numbered names tried in a row before a unique suffix is taken instead: a
// run of names taken by somebody else must neither fail an extraction nor
// make it probe for long.
constexpr long long kNumberedNamesTried = 64;

// Creates the per-file directory iName under ioRoot exclusively, with the
// long-path rule; oPath gets its path. A success is claimed for ioWork.
long CreatePerFileDirectory(VornWorkDirectory& ioWork, ZELUnicodeString& ioRoot, const ZELUnicodeString& iName,
                            ZELUnicodeString& oPath)
{
    oPath = VornJoinPath(ioRoot, iName);
    if (VornNeedsLongPathPrefix(oPath)) {
        Trace("Extract Path with name > MAX_PATH on windows needs to add extra string \n", 1);
        VornAddLongPathPrefix(oPath);
        VornAddLongPathPrefix(ioRoot);
    }
    if (!ioWork.Usable()) return ZEL_E_FAIL;
    long result = ioWork.Create(ioRoot, iName);
    if (result == ZEL_E_PATH_TOO_LONG) {
        Trace("ERROR_FILENAME_EXCED_RANGE adding extra string\n", 1);
        VornAddLongPathPrefix(oPath);
        VornAddLongPathPrefix(ioRoot);
        result = ioWork.Create(ioRoot, iName);
    }
    return result;
}

// The per-file directory iBase-XXXXXX with an unpredictable suffix, when
// the numbered names are taken; oName and oPath get its name and path.
long CreateUniquePerFileDirectory(VornWorkDirectory& ioWork, ZELUnicodeString& ioRoot, const ZELUnicodeString& iBase,
                                  ZELUnicodeString& oName, ZELUnicodeString& oPath)
{
    if (VornNeedsLongPathPrefix(VornJoinPath(ioRoot, iBase + "-XXXXXX"))) VornAddLongPathPrefix(ioRoot);
    const long result = ioWork.CreateUnique(ioRoot, iBase, oName);
    oPath = VornJoinPath(ioRoot, oName);
    return result;
}

// Makes an empty per-file directory of its own for an extraction of an
// input named iBase: a name taken by another object, another thread or an
// earlier extraction of an input of the same name is passed over for the
// next of iBase-2, iBase-3, ..., from the first number not known to be
// taken; past a run of taken names a unique suffix is used, so that no
// number of names can make an extraction fail.
long MakePerFileDirectory(VornWorkDirectory& ioWork, ZELUnicodeString& ioRoot, const ZELUnicodeString& iBase,
                          ZELUnicodeString& oName, ZELUnicodeString& oPath)
{
    long result = ZEL_E_ALREADY_EXISTS;
    const long long first = ioWork.FirstNumberToTry(iBase);
    for (long long number = first; number < first + kNumberedNamesTried && result == ZEL_E_ALREADY_EXISTS; ++number) {
        oName = number == 1 ? iBase : iBase + "-" + VornNumber(number);
        result = CreatePerFileDirectory(ioWork, ioRoot, oName, oPath);
        if (ZELSucceeded(result)) ioWork.NoteNumber(iBase, number, oName);
    }
    if (result == ZEL_E_ALREADY_EXISTS) result = CreateUniquePerFileDirectory(ioWork, ioRoot, iBase, oName, oPath);
    return result;
}

// Results of the extraction starting now go to memory when the host asked for
// it: no directory is made, and iName under iRoot gives the paths the
// sections would have, which the writers and readers use as their names.
// True in that case.
bool BeginResultsInMemory(VornResultMode& ioResults, const ZELUnicodeString& iRoot, const ZELUnicodeString& iName,
                          ZELUnicodeString& oFileName, ZELUnicodeString& oExtractPath)
{
    ioResults.memory.Clear();
    ioResults.ForgetFiles();
    ioResults.sizesOnly = ioResults.requestSizesOnly;
    // Sections that are only measured need no directory either.
    ioResults.inMemory = ioResults.requestMemory || ioResults.sizesOnly;
    if (!ioResults.inMemory) return false;
    oFileName = iName;
    oExtractPath = VornJoinPath(iRoot, iName);
    ioResults.memoryNames.insert(iName.Units());
    return true;
}

}  // namespace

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
    Trace(("    Entering VornExtractStreamsServices::Init for " + iPath + "\n"), 1);
    _configList.RemoveAll();
    _importedBodyIds.RemoveAll();
    _assemblyBodies.RemoveAll();
    VornServiceAccess::Record(*this).attachmentFiles.clear();
    _importedBodies.RemoveAll();
    _hiddenSurfaceBodies.RemoveAll();
    _hiddenSolidBodies.RemoveAll();

    // The name keeps the input's extension, so that a part and an assembly of
    // the same stem do not share a directory.
    const ZELOmxFilePath splitter(iPath.CastToCharPtr());
    ZELUnicodeString name(splitter.GetFileName().c_str());
    name.Strip(3);
    name += _processId;
    // The files that results in memory of the extraction before went to go with them.
    VornServiceAccess::DropSpillDirectory(*this);
    if (BeginResultsInMemory(VornResults(*this), _extractRootPath, name, _fileName, _extractPath)) return ZEL_S_OK;

    // Every extraction starts in an empty directory of its own. An extraction
    // without its directory could only fail later, one section file at a
    // time; the drivers stop at once instead.
    if (ZELSucceeded(MakePerFileDirectory(*_workDirectory, _extractRootPath, name, _fileName, _extractPath)))
        return ZEL_S_OK;
    // The traces of Init stay as they were; the diagnostic names the cause.
    VornReportWorkDirectoryFailure(*this, _extractPath);
    return ZEL_E_FAIL;
}

void VornExtractStreamsServices::Cleanup()
{
    Trace("\nVornExtractStreamsServices::Cleanup\n", 1);
    _fileVer = 0;
    VornResultMode& results = VornResults(*this);
    results.memory.Clear();
    results.ForgetFiles();
    VornServiceAccess::DropSpillDirectory(*this);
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
    VornServiceAccess::Record(*this).attachmentFiles.clear();
    _importedBodies.RemoveAll();
    _cleanupPaths.RemoveAll();
    results.memoryNames.clear();
    _configList.RemoveAll();
    _importedBodyIds.RemoveAll();
    _hiddenSurfaceBodies.RemoveAll();
    _hiddenSolidBodies.RemoveAll();
}

long VornServiceAccess::SpillDirectory(VornExtractStreamsServices& ioServices, ZELUnicodeString& oPath)
{
    VornResultMode& results = VornResults(ioServices);
    if (results.spillPath.IsEmpty()) {
        if (!ioServices._workDirectory->Usable()) return ZEL_E_FAIL;
        const long made = MakePerFileDirectory(*ioServices._workDirectory, ioServices._extractRootPath,
                                               ioServices._fileName, results.spillName, results.spillPath);
        if (ZELFailed(made)) {
            results.spillName = ZELUnicodeString();
            results.spillPath = ZELUnicodeString();
            return made;
        }
    }
    oPath = results.spillPath;
    return ZEL_S_OK;
}

void VornServiceAccess::DropSpillDirectory(VornExtractStreamsServices& ioServices)
{
    VornResultMode& results = VornResults(ioServices);
    results.spilled.clear();
    const ZELUnicodeString name = results.spillName;
    const ZELUnicodeString path = results.spillPath;
    results.spillName = ZELUnicodeString();
    results.spillPath = ZELUnicodeString();
    // A copy of this object still reads from it; the last to let go removes it.
    if (name.IsEmpty() || !ioServices._workDirectory->Release(name)) return;
    Trace(("Remove directory " + path + "\n"), 1);
    if (ZELFailed(ioServices._workDirectory->Remove(ioServices._extractRootPath, name)))
        Trace("Failed to remove directory\n", 1);
}

void VornServiceAccess::DiscardFailedExtraction(VornExtractStreamsServices& ioServices)
{
    VornResultMode& results = VornResults(ioServices);
    results.memory.Clear();
    results.ForgetFiles();
    DropSpillDirectory(ioServices);
    VornWorkDirectory& work = *ioServices._workDirectory;
    // Init made this extraction's directory under a name nobody else had,
    // and no copy of the object was made since: it is this extraction's alone.
    if (!work.Holds(ioServices._fileName) || !work.Release(ioServices._fileName)) return;
    Trace(("Remove directory " + ioServices._extractPath + "\n"), 1);
    if (ZELFailed(work.Remove(ioServices._extractRootPath, ioServices._fileName)))
        Trace("Failed to remove directory\n", 1);
}

VornFailedExtractionGuard::VornFailedExtractionGuard(VornExtractStreamsServices& ioServices)
    : _services(ioServices), _listed(VornServiceAccess::CleanupCount(ioServices))
{
}

VornFailedExtractionGuard::~VornFailedExtractionGuard()
{
    if (VornServiceAccess::CleanupCount(_services) != _listed) return;
    // Nothing may leave a destructor; a directory that cannot be removed now
    // goes with the root.
    try {
        VornServiceAccess::DiscardFailedExtraction(_services);
    } catch (...) {
    }
}

extern "C" int QUENTARO_PLX2_INTERNAL_VornExtractStreams() { return 1; }
