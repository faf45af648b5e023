// Handles and the calls that take an input: extractions, scans and listings
// of a path, of bytes in memory or of the host's reader.
#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

#include "capi/VornCapiBoundary.h"
#include "capi/VornCapiHandle.h"
#include "capi/VornCapiInput.h"
#include "service/lifecycle/VornExtractionLifecycle.h"
#include "service/lifecycle/VornServiceState.h"
#include "ZELResult.h"
#include "ZELSystem.h"
#include "ZELUnicodeString.h"

namespace {

enum class Action { CompoundFile, Folder, Scan };

// Where the bytes of an input come from: a path the library opens, or the
// host's bytes (in memory or through its reader) under a name.
struct Source {
    std::string name;
    ZELUnicodeString path;            // of the name
    bool hostBytes = false;
    unsigned long long size = 0;      // of the host's bytes
    VornByteReader reader;
};

VornByteReader MemoryReader(const void* iData, std::size_t iSize)
{
    const auto* bytes = static_cast<const unsigned char*>(iData);
    return [bytes, iSize](unsigned long long iOffset, std::size_t iCount, void* oBytes) -> std::size_t {
        if (iOffset >= iSize) return 0;
        const std::size_t count = std::min<std::size_t>(iCount, iSize - static_cast<std::size_t>(iOffset));
        std::memcpy(oBytes, bytes + iOffset, count);
        return count;
    };
}

VornByteReader HostReader(vorn_read_fn iRead, void* iContext)
{
    return [iRead, iContext](unsigned long long iOffset, std::size_t iCount, void* oBytes) {
        return iRead(iContext, iOffset, oBytes, iCount);
    };
}

// The class's scan gives no result; an input it cannot open must not pass
// for a file without sections.
bool Readable(const ZELUnicodeString& iPath)
{
    ZELFileHandle file;
    return ZELSucceeded(ZELFOpen(iPath, "rb", file.Out()));
}

}  // namespace

VornExtractStreamsServices& VornBeginInput(vorn_extractor& ioExtractor, VornLastInput::Mode iMode,
                                           const std::string& iName, const VornInputClass& iClass, int iConfiguration)
{
    ioExtractor.sections.clear();
    ioExtractor.last = VornLastInput();
    VornLastInput& last = ioExtractor.last;
    last.mode = iMode;
    last.name = iName;
    last.kind = iClass.kind;
    last.isFolder = iClass.isFolder;
    last.requestedConfig = iConfiguration;
    if (iClass.reason != VORN_REASON_NONE) {
        last.failed = true;
        last.reason = iClass.reason;
        last.error = iClass.error;
    }
    VornExtractStreamsServices& services = ioExtractor.Services();
    // The results of the extraction before are replaced and no longer
    // reachable through the handle: its files go now rather than piling up
    // until the handle is destroyed.
    services.Cleanup();
    VornExtractionRecord& record = VornServiceState::Record(services);
    record.results.requestMemory = ioExtractor.resultsInMemory;
    record.results.requestSizesOnly = iMode == VornLastInput::Mode::Scan && !ioExtractor.scanData;
    record.scanBudget = ioExtractor.scanBudget;
    record.results.memoryBudget = ioExtractor.memoryBudget;
    record.scanThreads = ioExtractor.threads;
    return services;
}

namespace {

long CallLibrary(vorn_extractor& ioExtractor, const Source& iSource, Action iAction, int iConfiguration)
{
    VornExtractStreamsServices& services = ioExtractor.Services();
    switch (iAction) {
    case Action::CompoundFile:
        if (iSource.hostBytes)
            return VornExtractCompoundBytes(ioExtractor.State(), iSource.path, iSource.size, iSource.reader,
                                            iConfiguration);
        return services.ExtractStreams(iSource.path, iConfiguration);
    case Action::Folder: return services.ExtractStreamsFromDirectory(iSource.path, iConfiguration);
    case Action::Scan: {
        long result = ZEL_S_OK;
        if (iSource.hostBytes) {
            VornScanHostBytes(ioExtractor.State(), iSource.path, iSource.size, iSource.reader);
        } else {
            if (!Readable(iSource.path)) result = ZEL_E_FAIL;
            // Run even then: it clears the results of the extraction before.
            services.BruteForceExtraction(iSource.path);
        }
        VornCollectScannedSections(ioExtractor);
        return result;
    }
    }
    return ZEL_E_FAIL;
}

// iCallAnyway: the library is called even for an input that the
// classification refused, so that hosts of the path forms keep the traces
// and diagnostics they had; the outcome keeps the classification's reason.
vorn_status Run(vorn_extractor& ioExtractor, const Source& iSource, const VornInputClass& iClass, Action iAction,
                int iConfiguration, bool iCallAnyway)
{
    const VornDiagnosticScope diagnostics(ioExtractor.diagnostics);
    const VornLastInput::Mode mode = iAction == Action::Scan ? VornLastInput::Mode::Scan : VornLastInput::Mode::Extract;
    VornExtractStreamsServices& services = VornBeginInput(ioExtractor, mode, iSource.name, iClass, iConfiguration);
    VornLastInput& last = ioExtractor.last;
    long result = ZEL_E_FAIL;
    if (iClass.reason == VORN_REASON_NONE || iCallAnyway) {
        result = CallLibrary(ioExtractor, iSource, iAction, iConfiguration);
        // The scan's result is not the class's: it reports nothing.
        last.libraryCalled = iAction != Action::Scan;
        last.hresult = result;
    }
    diagnostics.DeliverEvents(VornServiceState::Record(services).diagnostics);
    return ZELFailed(result) ? VORN_E_EXTRACTION_FAILED : VORN_OK;
}

}  // namespace

vorn_status VornSettled(vorn_extractor* ioExtractor, vorn_status iStatus)
{
    if (!ioExtractor || (iStatus != VORN_E_OUT_OF_MEMORY && iStatus != VORN_E_INTERNAL)) return iStatus;
    VornLastInput& last = ioExtractor->last;
    last.failed = true;
    last.judged = false;
    last.reason = iStatus == VORN_E_OUT_OF_MEMORY ? VORN_REASON_OUT_OF_MEMORY : VORN_REASON_INTERNAL;
    last.error = vorn_strerror(iStatus);
    return iStatus;
}

vorn_status VornRefuse(vorn_extractor* ioExtractor)
{
    if (ioExtractor) {
        ioExtractor->sections.clear();
        ioExtractor->last = VornLastInput();
        ioExtractor->last.failed = true;
        ioExtractor->last.reason = VORN_REASON_INTERNAL;
        ioExtractor->last.error = vorn_strerror(VORN_E_INVALID_ARGUMENT);
    }
    return VORN_E_INVALID_ARGUMENT;
}

namespace {

bool NameSource(const char* iName, Source& oSource)
{
    if (!VornPathFromUtf8(iName, oSource.path)) return false;
    oSource.name = iName;
    return true;
}

vorn_status ExtractPath(vorn_extractor* ioExtractor, const char* iPath, VornPathForm iForm, int iConfiguration)
{
    Source source;
    if (!ioExtractor || !NameSource(iPath, source) || iConfiguration < -1) return VornRefuse(ioExtractor);
    return VornSettled(ioExtractor, VornGuarded([&] {
                       const VornInputClass inputClass = VornClassifyPath(source.name, iForm);
                       const Action action = iForm == VornPathForm::Scan ? Action::Scan
                                             : inputClass.isFolder || iForm == VornPathForm::Folder
                                                 ? Action::Folder
                                                 : Action::CompoundFile;
                       // The forms that existed before classification call
                       // the library whatever the path is.
                       const bool callAnyway = iForm != VornPathForm::FileOrFolder;
                       return Run(*ioExtractor, source, inputClass, action, iConfiguration, callAnyway);
                   }));
}

vorn_status ExtractHostBytes(vorn_extractor* ioExtractor, VornByteReader iReader, unsigned long long iSize,
                             const char* iName, Action iAction, int iConfiguration)
{
    Source source;
    if (!ioExtractor || !NameSource(iName, source) || iConfiguration < -1) return VornRefuse(ioExtractor);
    source.hostBytes = true;
    source.size = iSize;
    source.reader = std::move(iReader);
    return VornSettled(ioExtractor, VornGuarded([&] {
                       VornInputClass inputClass;
                       inputClass.kind = kVornScannedKind;
                       if (iAction != Action::Scan) inputClass = VornClassifyName(source.name);
                       return Run(*ioExtractor, source, inputClass, iAction, iConfiguration, false);
                   }));
}

}  // namespace

extern "C" {

vorn_status vorn_extractor_create(vorn_extractor** oExtractor)
{
    if (!oExtractor) return VORN_E_INVALID_ARGUMENT;
    *oExtractor = nullptr;
    return VornGuarded([&] {
        *oExtractor = new vorn_extractor;
        return VORN_OK;
    });
}

void vorn_extractor_destroy(vorn_extractor* iExtractor)
{
    VornGuarded([&] {
        if (!iExtractor) return VORN_OK;
        // The callback also sees the trace of the work directory's removal,
        // through a route that outlives the handle.
        const VornDiagnosticRoute route = iExtractor->diagnostics;
        const VornDiagnosticScope diagnostics(route);
        delete iExtractor;
        return VORN_OK;
    });
}

vorn_status vorn_extract_file(vorn_extractor* ioExtractor, const char* iPath, int iConfiguration)
{
    return ExtractPath(ioExtractor, iPath, VornPathForm::File, iConfiguration);
}

vorn_status vorn_extract_folder(vorn_extractor* ioExtractor, const char* iPath, int iConfiguration)
{
    return ExtractPath(ioExtractor, iPath, VornPathForm::Folder, iConfiguration);
}

vorn_status vorn_extract_path(vorn_extractor* ioExtractor, const char* iPath, int iConfiguration)
{
    return ExtractPath(ioExtractor, iPath, VornPathForm::FileOrFolder, iConfiguration);
}

vorn_status vorn_scan_file(vorn_extractor* ioExtractor, const char* iPath)
{
    return ExtractPath(ioExtractor, iPath, VornPathForm::Scan, -1);
}

vorn_status vorn_extract_memory(vorn_extractor* ioExtractor, const void* iData, size_t iSize, const char* iName,
                                int iConfiguration)
{
    if (!iData && iSize != 0) return VornRefuse(ioExtractor);
    return ExtractHostBytes(ioExtractor, MemoryReader(iData, iSize), iSize, iName, Action::CompoundFile,
                            iConfiguration);
}

vorn_status vorn_extract_reader(vorn_extractor* ioExtractor, vorn_read_fn iRead, void* iContext,
                                unsigned long long iSize, const char* iName, int iConfiguration)
{
    if (!iRead) return VornRefuse(ioExtractor);
    return ExtractHostBytes(ioExtractor, HostReader(iRead, iContext), iSize, iName, Action::CompoundFile,
                            iConfiguration);
}

vorn_status vorn_scan_memory(vorn_extractor* ioExtractor, const void* iData, size_t iSize, const char* iName)
{
    if (!iData && iSize != 0) return VornRefuse(ioExtractor);
    return ExtractHostBytes(ioExtractor, MemoryReader(iData, iSize), iSize, iName, Action::Scan, -1);
}

vorn_status vorn_scan_reader(vorn_extractor* ioExtractor, vorn_read_fn iRead, void* iContext,
                             unsigned long long iSize, const char* iName)
{
    if (!iRead) return VornRefuse(ioExtractor);
    return ExtractHostBytes(ioExtractor, HostReader(iRead, iContext), iSize, iName, Action::Scan, -1);
}

vorn_status vorn_set_results_in_memory(vorn_extractor* ioExtractor, int iEnabled)
{
    if (!ioExtractor) return VORN_E_INVALID_ARGUMENT;
    ioExtractor->resultsInMemory = iEnabled != 0;
    return VORN_OK;
}

vorn_status vorn_set_memory_budget(vorn_extractor* ioExtractor, unsigned long long iBytes)
{
    if (!ioExtractor) return VORN_E_INVALID_ARGUMENT;
    ioExtractor->memoryBudget = iBytes;
    return VORN_OK;
}

vorn_status vorn_set_scan_data(vorn_extractor* ioExtractor, int iKeep)
{
    if (!ioExtractor) return VORN_E_INVALID_ARGUMENT;
    ioExtractor->scanData = iKeep != 0;
    return VORN_OK;
}

vorn_status vorn_set_scan_budget(vorn_extractor* ioExtractor, unsigned long long iBytesPerByte)
{
    if (!ioExtractor) return VORN_E_INVALID_ARGUMENT;
    ioExtractor->scanBudget = iBytesPerByte;
    return VORN_OK;
}

vorn_status vorn_set_threads(vorn_extractor* ioExtractor, int iThreads)
{
    if (!ioExtractor || iThreads < 0) return VORN_E_INVALID_ARGUMENT;
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    ioExtractor->threads = iThreads > 0 ? iThreads : std::max(cores, 1);
    return VORN_OK;
}

vorn_status vorn_set_diagnostic_callback(vorn_extractor* ioExtractor, vorn_diagnostic_fn iFn, void* iContext,
                                         int iTraceLevel)
{
    if (!ioExtractor) return VORN_E_INVALID_ARGUMENT;
    ioExtractor->diagnostics = iFn ? VornDiagnosticRoute{iFn, iContext, iTraceLevel} : VornDiagnosticRoute{};
    return VORN_OK;
}

}  // extern "C"
