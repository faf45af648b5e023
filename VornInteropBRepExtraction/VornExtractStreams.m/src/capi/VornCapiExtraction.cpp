// Handles and extractions of the C interface.
#include "VornCapiBoundary.h"
#include "VornCapiHandle.h"
#include "VornResultStore.h"
#include "VornServiceAccess.h"
#include "ZELResult.h"
#include "ZELSystem.h"
#include "ZELUnicodeString.h"

namespace {

enum class Input { CompoundFile, Folder, Scan };

// The class's scan gives no result; an input it cannot open must not pass
// for a file without sections.
bool Readable(const ZELUnicodeString& iPath)
{
    ZELFileHandle file;
    return ZELSucceeded(ZELFOpen(iPath, "rb", file.Out()));
}

vorn_status Run(vorn_extractor& ioExtractor, const ZELUnicodeString& iPath, Input iInput, int iConfiguration)
{
    const VornDiagnosticScope diagnostics(ioExtractor.diagnostics);
    ioExtractor.sections.clear();
    VornExtractStreamsServices& services = ioExtractor.Services();
    // The results of the extraction before are replaced and no longer
    // reachable through the handle: its files go now rather than piling up
    // until the handle is destroyed.
    services.Cleanup();
    VornResults(services).requestMemory = ioExtractor.resultsInMemory;
    VornServiceAccess::Record(services).scanBudget = ioExtractor.scanBudget;
    long result = ZEL_S_OK;
    switch (iInput) {
    case Input::CompoundFile: result = services.ExtractStreams(iPath, iConfiguration); break;
    case Input::Folder: result = services.ExtractStreamsFromDirectory(iPath, iConfiguration); break;
    case Input::Scan:
        if (!Readable(iPath)) result = ZEL_E_FAIL;
        // Run even then: it clears the results of the extraction before.
        services.BruteForceExtraction(iPath);
        VornCollectScannedSections(ioExtractor, iPath);
        break;
    }
    diagnostics.DeliverEvents(services);
    return ZELFailed(result) ? VORN_E_EXTRACTION_FAILED : VORN_OK;
}

vorn_status Extract(vorn_extractor* ioExtractor, const char* iPath, Input iInput, int iConfiguration)
{
    return VornGuarded([&] {
        ZELUnicodeString path;
        if (!ioExtractor || !VornPathFromUtf8(iPath, path) || iConfiguration < -1) return VORN_E_INVALID_ARGUMENT;
        return Run(*ioExtractor, path, iInput, iConfiguration);
    });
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
    return Extract(ioExtractor, iPath, Input::CompoundFile, iConfiguration);
}

vorn_status vorn_extract_folder(vorn_extractor* ioExtractor, const char* iPath, int iConfiguration)
{
    return Extract(ioExtractor, iPath, Input::Folder, iConfiguration);
}

vorn_status vorn_scan_file(vorn_extractor* ioExtractor, const char* iPath)
{
    return Extract(ioExtractor, iPath, Input::Scan, -1);
}

vorn_status vorn_set_results_in_memory(vorn_extractor* ioExtractor, int iEnabled)
{
    if (!ioExtractor) return VORN_E_INVALID_ARGUMENT;
    ioExtractor->resultsInMemory = iEnabled != 0;
    return VORN_OK;
}

vorn_status vorn_set_scan_budget(vorn_extractor* ioExtractor, unsigned long long iBytesPerByte)
{
    if (!ioExtractor) return VORN_E_INVALID_ARGUMENT;
    ioExtractor->scanBudget = iBytesPerByte;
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
