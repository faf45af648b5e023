// The consumers of the readers' events inside the service: the trace writer,
// which turns each step into the library's trace text at its level, and the
// diagnostics list of the service object.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/VornEvents.h"
#include "core/VornSectionScan.h"
#include "service/events/VornCatalogue.h"

class ZELUnicodeString;
class ZELWOmxBinaryStream;

// Writes the trace text of iEvent, if it has one, at its level.
void VornTraceEvent(const VornEvent& iEvent);

// What the readers' events leave of an extraction: its diagnostics, the
// sections its scans found, and the stream the readers work on now.
struct VornEventRecord {
    // At most this many diagnostics are kept; a damaged file could otherwise
    // make one per candidate.
    static constexpr size_t kMaxDiagnostics = 256;

    // Notable events (not per-candidate noise: chunk failed, section ended
    // early, stream skipped or damaged, write failed, malformed record).
    std::vector<VornDiagnostic> diagnostics;
    // Every section the scans found, in the order found.
    std::vector<VornFoundSection> sections;
    // The section of the candidate the scan works on now, once it was found.
    VornFoundSection openSection;
    bool sectionOpen = false;
    // The stream and configuration the reader running now works on.
    std::string stream;
    int configuration = -1;
    // A section file of this extraction could not be written whole; the
    // driver then fails even if the walk ran to its end. Kept apart from the
    // bounded diagnostics so that it is never lost.
    bool writeFailed = false;
};

// A sink that writes traces only.
class VornTraceSink final : public VornEventSink {
public:
    void Report(const VornEvent& iEvent) override { VornTraceEvent(iEvent); }
    bool WantsEveryCandidate() const override;
};

// The sink of an extraction's readers: trace texts (unless iTraced is false,
// for readers whose steps have no texts) and the diagnostics of ioRecord,
// which name the stream and configuration of the innermost VornStreamScope.
class VornServiceEvents final : public VornEventSink {
public:
    VornServiceEvents(VornEventRecord& ioRecord, bool iTraced);
    void Report(const VornEvent& iEvent) override;
    bool WantsEveryCandidate() const override;

private:
    VornEventRecord& _record;
    bool _traced;
};

// Names the stream (and configuration, -1 for none) that diagnostics of
// ioRecord refer to while this object lives.
class VornStreamScope {
public:
    VornStreamScope(VornEventRecord& ioRecord, const ZELUnicodeString& iStream, int iConfiguration);
    ~VornStreamScope();
    VornStreamScope(const VornStreamScope&) = delete;
    VornStreamScope& operator=(const VornStreamScope&) = delete;

private:
    VornEventRecord& _record;
    std::string _outerStream;
    int _outerConfiguration;
};

// Reports a driver's finding about a whole stream (StreamSkipped or
// StreamDamaged) to the diagnostics of ioRecord; drivers trace on their own.
void VornReportStream(VornEventRecord& ioRecord, VornStep iStep, const ZELUnicodeString& iStream, int iConfiguration,
                      const char* iWhy);

// The diagnostic text of an input that is not a compound file.
constexpr const char* kVornNotCompoundFileText = "not a readable compound file";

// Empties the diagnostics; each extraction starts a new list.
void VornClearDiagnostics(VornEventRecord& ioRecord);
// The per-file directory of an extraction could not be made, so nothing of
// it can be written: kept as a write failure, for the host and the tool.
void VornReportWorkDirectoryFailure(VornEventRecord& ioRecord, const ZELUnicodeString& iPath);
// iResult of a driver whose walk ran to its end, or E_FAIL when a section
// file of the extraction could not be written whole: the environment failed
// and the host must know, even though every other result stands.
long VornDriverResult(const VornEventRecord& iRecord, long iResult);

// The import-type key search with its findings written as traces.
long long SearchImportTypeKey(ZELWOmxBinaryStream& ioStream, long long iEnd);
