// The object behind a vorn_extractor handle.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VornExtractStreamsServices.h"
#include "core/VornSectionScan.h"
#include "service/lifecycle/VornServiceState.h"
#include "vorn_extract.h"

class VornScopedTraceTap;

// A section the last scan found. Its bytes stay where the scan's results
// are kept (in memory up to the budget, beyond it in the work directory) and
// are read from there when asked for, until the next call on the handle.
struct VornScannedSection {
    vorn_section_kind kind = VORN_SECTION_TRANSMIT;
    int number = 0;
    ZELUnicodeString path;  // of the section in the scan's results
    size_t size = 0;
    long long position = 0;  // of its first chunk header in the file
    long long chunks = 0;
    bool complete = true;
};

// One storage or stream of the last listing.
struct VornListedEntry {
    bool isStorage = false;
    unsigned long long size = 0;  // 0 for a storage
    std::string path;             // from the root, "/" between components, a storage's ending in "/"
};

// What a call that took an input did with it, for its outcome and record.
struct VornLastInput {
    enum class Mode { None, Extract, Scan, List };
    Mode mode = Mode::None;
    std::string name;           // the input as the caller named it
    std::string kind;           // the record's "kind": "part file", "folder", "file", ...
    bool isFolder = false;      // extracted as the unpacked form
    int requestedConfig = -1;
    bool libraryCalled = false;
    long hresult = 0;
    // Failed before or inside the call (classification, library, memory);
    // the reason and text are then set.
    bool failed = false;
    vorn_reason reason = VORN_REASON_NONE;
    long long offset = -1;
    std::string error;
    // Judged from what the input yielded, once, on the first question.
    bool judged = false;
    vorn_outcome outcome = VORN_OUTCOME_FAILED;
    std::vector<std::string> notes;
    std::vector<VornListedEntry> entries;
    // Set by vorn_write_results: the folder, and each buffer's file in it by key.
    std::string outputFolder;
    std::vector<std::pair<std::string, std::string>> files;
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
    // The state of the object's last extraction, through the object's door.
    VornExtraction State() { return VornServiceState::Of(Services()); }

    std::optional<VornExtractStreamsServices> services;
    VornDiagnosticRoute diagnostics;
    // Results of the next extraction go to memory instead of the work directory.
    bool resultsInMemory = false;
    // What a scan may inflate for nothing, per byte it passed (0: no bound).
    unsigned long long scanBudget = kVornWastePolicy.perScannedByte;
    // The next scan keeps the bytes of its sections, not only their sizes.
    bool scanData = true;
    // What results in memory may hold before sections go to files.
    unsigned long long memoryBudget = kVornDefaultMemoryBudget;
    // Threads one extraction may use within a stream.
    int threads = 1;
    std::vector<VornScannedSection> sections;
    VornLastInput last;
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

    // The notable events of the last extraction.
    void DeliverEvents(const std::vector<VornDiagnostic>& iDiagnostics) const;

private:
    const VornDiagnosticRoute& _route;
    std::unique_ptr<VornScopedTraceTap> _tap;
};

struct VornDiagnostic;
// What an event that loses data makes of the outcome; VORN_REASON_NONE for
// an event that loses none.
vorn_reason VornEventReason(const VornDiagnostic& iDiagnostic);

// Lists the sections the last scan kept, ordered by number, transmit before mesh.
void VornCollectScannedSections(vorn_extractor& ioExtractor);
// The bytes of one of them as a new[] buffer the caller owns (null when
// they can no longer be read); oSize gets their size.
char* VornScannedBytes(vorn_extractor& ioExtractor, const VornScannedSection& iSection, size_t& oSize);

struct VornInputClass;
// Empties what the handle holds of the call before (results, sections,
// outcome) and starts the record of this one.
VornExtractStreamsServices& VornBeginInput(vorn_extractor& ioExtractor, VornLastInput::Mode iMode,
                                           const std::string& iName, const VornInputClass& iClass, int iConfiguration);
// A call that ended in an exception (iStatus out of memory or internal)
// still has an outcome; other statuses pass unchanged.
vorn_status VornSettled(vorn_extractor* ioExtractor, vorn_status iStatus);
// A refused argument leaves no input behind, and the outcome says so.
vorn_status VornRefuse(vorn_extractor* ioExtractor);

// Decides the outcome of the last input when it has not been decided yet.
void VornJudgeLastInput(vorn_extractor& ioExtractor);
