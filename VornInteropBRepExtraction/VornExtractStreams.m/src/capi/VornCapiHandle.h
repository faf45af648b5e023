// The object behind a vorn_extractor handle.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VornExtractStreamsServices.h"
#include "VornSectionScan.h"
#include "vorn_extract.h"

class VornScopedTraceTap;

// A section the last scan found; its file in the work directory is gone,
// the bytes live here until the next extraction on the handle.
struct VornScannedSection {
    vorn_section_kind kind;
    int number;
    std::string bytes;
};

struct VornDiagnosticRoute {
    vorn_diagnostic_fn fn = nullptr;
    void* context = nullptr;
    int traceLevel = -1;
};

struct vorn_extractor {
    // Made on first use, normally inside an extraction's diagnostics scope,
    // so that the constructor's trace reaches the callback as well.
    VornExtractStreamsServices& Services()
    {
        if (!services) services.emplace();
        return *services;
    }

    std::optional<VornExtractStreamsServices> services;
    VornDiagnosticRoute diagnostics;
    // Results of the next extraction go to memory instead of the work directory.
    bool resultsInMemory = false;
    // What a scan may inflate for nothing, per byte it passed (0: no bound).
    unsigned long long scanBudget = kVornWastePolicy.perScannedByte;
    std::vector<VornScannedSection> sections;
};

// Sends the trace text of the calling thread to a handle's callback while it
// lives, and hands the callback the events of an extraction that ended.
class VornDiagnosticScope {
public:
    // iRoute must outlive the scope.
    explicit VornDiagnosticScope(const VornDiagnosticRoute& iRoute);
    ~VornDiagnosticScope();
    VornDiagnosticScope(const VornDiagnosticScope&) = delete;
    VornDiagnosticScope& operator=(const VornDiagnosticScope&) = delete;

    // The notable events of the last extraction of iServices.
    void DeliverEvents(const VornExtractStreamsServices& iServices) const;

private:
    const VornDiagnosticRoute& _route;
    std::unique_ptr<VornScopedTraceTap> _tap;
};

// Reads the sections the last scan wrote into the handle (removing them
// from the work directory or memory), ordered by number, transmit before mesh.
void VornCollectScannedSections(vorn_extractor& ioExtractor, const ZELUnicodeString& iInput);
