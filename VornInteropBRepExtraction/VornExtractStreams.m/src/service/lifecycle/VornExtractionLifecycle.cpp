// The beginning and the failed end of an extraction, and the extractions of
// a host's bytes.
#include "service/lifecycle/VornExtractionLifecycle.h"

#include "service/base/VornPaths.h"
#include "service/drivers/VornDrivers.h"
#include "service/events/VornServiceEvents.h"
#include "service/events/VornTrace.h"
#include "service/recovery/VornScanAdapter.h"
#include "ZELSystem.h"

namespace {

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

// An extraction that failed leaves nothing behind: its results are dropped
// and its per-file directory goes with what was written into it.
void DiscardFailedExtraction(const VornExtraction& iState)
{
    const VornWorkPaths& paths = iState.paths;
    VornResultMode& results = iState.record.results;
    results.memory.Clear();
    results.ForgetFiles();
    VornDropSpillDirectory(results, paths);
    VornWorkDirectory& work = paths.directory;
    // Init made this extraction's directory under a name nobody else had,
    // and no copy of the object was made since: it is this extraction's alone.
    if (!work.Holds(paths.fileName) || !work.Release(paths.fileName)) return;
    Trace(("Remove directory " + paths.extractPath + "\n"), 1);
    if (ZELFailed(work.Remove(paths.rootPath, paths.fileName))) Trace("Failed to remove directory\n", 1);
}

}  // namespace

long VornBeginExtraction(const VornExtraction& iState, const ZELUnicodeString& iPath)
{
    Trace(("    Entering VornExtractStreamsServices::Init for " + iPath + "\n"), 1);
    const VornBodyLists& lists = iState.lists;
    const VornWorkPaths& paths = iState.paths;
    lists.configurations.RemoveAll();
    lists.importedBodyIds.RemoveAll();
    lists.assemblyBodies.RemoveAll();
    iState.record.attachmentFiles.clear();
    lists.importedBodies.RemoveAll();
    lists.hiddenSurfaceBodies.RemoveAll();
    lists.hiddenSolidBodies.RemoveAll();

    // The name keeps the input's extension, so that a part and an assembly of
    // the same stem do not share a directory.
    const ZELOmxFilePath splitter(iPath.CastToCharPtr());
    ZELUnicodeString name(splitter.GetFileName().c_str());
    name.Strip(3);
    name += paths.processId;
    // The files that results in memory of the extraction before went to go with them.
    VornResultMode& results = iState.record.results;
    VornDropSpillDirectory(results, paths);
    if (BeginResultsInMemory(results, paths.rootPath, name, paths.fileName, paths.extractPath)) return ZEL_S_OK;

    // Every extraction starts in an empty directory of its own. An extraction
    // without its directory could only fail later, one section file at a
    // time; the drivers stop at once instead.
    if (ZELSucceeded(
            VornMakePerFileDirectory(paths.directory, paths.rootPath, name, paths.fileName, paths.extractPath)))
        return ZEL_S_OK;
    // The traces of Init stay as they were; the diagnostic names the cause.
    VornReportWorkDirectoryFailure(iState.record, paths.extractPath);
    return ZEL_E_FAIL;
}

VornFailedExtractionGuard::VornFailedExtractionGuard(const VornExtraction& iState)
    : _state(iState), _listed(iState.lists.cleanupPaths.Size())
{
}

VornFailedExtractionGuard::~VornFailedExtractionGuard()
{
    if (_state.lists.cleanupPaths.Size() != _listed) return;
    // Nothing may leave a destructor; a directory that cannot be removed now
    // goes with the root.
    try {
        DiscardFailedExtraction(_state);
    } catch (...) {
    }
}

long VornExtractCompoundBytes(const VornExtraction& iState, const ZELUnicodeString& iName, unsigned long long iSize,
                              const VornByteReader& iReader, int iRequestedConfig)
{
    Trace(("\n\nEntering VornExtractStreamsServices::ExtractStreams for " + iName + "\n"), 0);
    VornClearDiagnostics(iState.record);
    if (ZELFailed(VornBeginExtraction(iState, iName))) return ZEL_E_FAIL;
    const VornFailedExtractionGuard failure(iState);
    return VornExtractCompoundReader(iState, iName, iSize, iReader, iRequestedConfig);
}

void VornScanHostBytes(const VornExtraction& iState, const ZELUnicodeString& iName, unsigned long long iSize,
                       const VornByteReader& iReader)
{
    Trace(("    Entering VornExtractStreamsServices::BruteForceExtraction  for " + iName + "\n"), 1);
    VornClearDiagnostics(iState.record);
    if (ZELFailed(VornBeginExtraction(iState, iName))) return;
    const VornFailedExtractionGuard failure(iState);
    VornScanHostInput(iState, iName, iSize, iReader);
    iState.lists.cleanupPaths.Append(iState.paths.fileName);
}
