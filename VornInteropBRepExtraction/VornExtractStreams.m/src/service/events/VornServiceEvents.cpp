// The trace writer and diagnostics sink of the readers' events, and the extraction record's lifetime.
#include "service/events/VornServiceEvents.h"

#include "core/VornFormat.h"
#include "service/events/VornTrace.h"
#include "ZELResult.h"

namespace {

std::string ChunkWhere(const VornEvent& iEvent)
{
    return "chunk at " + std::to_string(iEvent.at) + " (" + std::to_string(iEvent.uncompressed) + " bytes from " +
           std::to_string(iEvent.compressed) + ")";
}

// The line a person reads for a notable step; empty for the others, which
// are not kept.
std::string DiagnosticText(const VornEvent& iEvent)
{
    switch (iEvent.step) {
    case VornStep::ChunkFailed: return ChunkWhere(iEvent) + " did not inflate";
    case VornStep::ChunkWriteFailed: return ChunkWhere(iEvent) + " could not be written";
    case VornStep::WriteFailed: return "section file could not be written: " + std::string(iEvent.text);
    case VornStep::SectionEnded: return iEvent.number == 0 ? "section ended early on a chunk that failed" : "";
    case VornStep::SectionTooLarge:
        return std::string(iEvent.text) + " holds " + std::to_string(iEvent.number) +
               " bytes, more than the C++ class's int sizes can hand out (2147483647); the C interface hands it "
               "out whole";
    case VornStep::KeyNotFound: return "key not found; the stream is not scanned";
    case VornStep::ImportKeyNotFound: return "import type key not found; the stream is not scanned";
    case VornStep::AtomNotFound: return "no atom definition; the feature list is not read";
    case VornStep::NoFeature: return "the feature list counts no feature";
    case VornStep::MalformedUseless: return "feature record without its -1 marker; no hidden bodies kept";
    case VornStep::MalformedZeroId: return "feature record with id 0; no hidden bodies kept";
    case VornStep::MalformedBodyFlag:
        return "feature record with body flag " + std::to_string(iEvent.number) + "; no hidden bodies kept";
    case VornStep::MalformedHiddenFlag:
        return "feature record with hidden flag " + std::to_string(iEvent.number) + "; no hidden bodies kept";
    case VornStep::WasteBudgetSpent:
        return "candidates that were no sections inflated to " + std::to_string(iEvent.number) +
               " bytes; from position " + std::to_string(iEvent.at) +
               " on, of the candidates that claim a flood's ratio only those that start like a transmit or mesh "
               "section were tried";
    case VornStep::WasteLimitReached:
        return "candidates that were no sections inflated to " + std::to_string(iEvent.number) +
               " bytes; the stream was not scanned beyond position " + std::to_string(iEvent.at);
    case VornStep::StreamDamaged:
    case VornStep::StreamSkipped: return std::string(iEvent.text);
    default: return "";
    }
}

void KeepDiagnostic(VornEventRecord& ioRecord, VornEventKind iKind, std::string iText,
                    VornStep iStep = VornStep::StreamDamaged, long long iAt = -1)
{
    if (ioRecord.diagnostics.size() >= VornEventRecord::kMaxDiagnostics || iText.empty()) return;
    ioRecord.diagnostics.push_back({iKind, ioRecord.stream, ioRecord.configuration, std::move(iText), iStep, iAt});
}

void RecordDiagnostic(VornEventRecord& ioRecord, const VornEvent& iEvent)
{
    VornEventKind kind;
    if (!VornKindOf(iEvent.step, kind)) return;
    // Steps whose position is a place in the stream that hosts mark.
    const bool positioned = iEvent.step == VornStep::WasteBudgetSpent || iEvent.step == VornStep::WasteLimitReached ||
                            iEvent.step == VornStep::ChunkFailed || iEvent.step == VornStep::ChunkWriteFailed;
    KeepDiagnostic(ioRecord, kind, DiagnosticText(iEvent), iEvent.step, positioned ? iEvent.at : -1);
}

long long ChunkEnd(const VornEvent& iEvent)
{
    return iEvent.at + static_cast<long long>(kVornChunkHeaderSize) + static_cast<long long>(iEvent.compressed);
}

// Follows each candidate of a scan from the moment it is found until its
// section ends, so that every section is known with its place and class;
// attachments, which are no candidates of a scan, are not followed.
void RecordSection(VornEventRecord& ioRecord, const VornEvent& iEvent)
{
    VornFoundSection& open = ioRecord.openSection;
    switch (iEvent.step) {
    case VornStep::CandidateFound:
        open = VornFoundSection();
        open.stream = ioRecord.stream;
        open.configuration = ioRecord.configuration;
        open.offset = iEvent.at;
        open.compressedLength = iEvent.compressed;
        open.end = ChunkEnd(iEvent);
        open.chunks = 1;
        ioRecord.sectionOpen = true;
        return;
    case VornStep::CandidateRejected: ioRecord.sectionOpen = false; return;
    default: break;
    }
    if (!ioRecord.sectionOpen) return;
    switch (iEvent.step) {
    case VornStep::PayloadTagUnknown: open.sectionClass = VornSectionClass::Other; break;
    case VornStep::PayloadDelta: open.sectionClass = VornSectionClass::SkippedDelta; break;
    case VornStep::SectionStarted:
        open.sectionClass = iEvent.count == 1 ? VornSectionClass::Mesh : VornSectionClass::Transmit;
        open.number = static_cast<int>(iEvent.number);
        open.file = std::string(iEvent.text);
        break;
    case VornStep::ChunkAppended:
        ++open.chunks;
        open.compressedLength += iEvent.compressed;
        open.end = ChunkEnd(iEvent);
        break;
    case VornStep::SectionEnded:
        open.complete = iEvent.number == 1;
        ioRecord.sections.push_back(std::move(open));
        ioRecord.sectionOpen = false;
        break;
    default: break;
    }
}

}  // namespace

VornServiceEvents::VornServiceEvents(VornEventRecord& ioRecord, bool iTraced) : _record(ioRecord), _traced(iTraced)
{
}

void VornServiceEvents::Report(const VornEvent& iEvent)
{
    if (_traced) VornTraceEvent(iEvent);
    VornEventRecord& record = _record;
    if (iEvent.step == VornStep::WriteFailed) record.writeFailed = true;
    RecordDiagnostic(record, iEvent);
    RecordSection(record, iEvent);
}

bool VornServiceEvents::WantsEveryCandidate() const { return _traced && TraceEnabled(1); }

VornStreamScope::VornStreamScope(VornEventRecord& ioRecord, const ZELUnicodeString& iStream, int iConfiguration)
    : _record(ioRecord)
{
    VornEventRecord& record = _record;
    _outerStream = record.stream;
    _outerConfiguration = record.configuration;
    record.stream = iStream.CastToCharPtr();
    record.configuration = iConfiguration;
}

VornStreamScope::~VornStreamScope()
{
    VornEventRecord& record = _record;
    record.stream = _outerStream;
    record.configuration = _outerConfiguration;
}

void VornReportStream(VornEventRecord& ioRecord, VornStep iStep, const ZELUnicodeString& iStream, int iConfiguration,
                      const char* iWhy)
{
    const VornStreamScope scope(ioRecord, iStream, iConfiguration);
    VornEvent event{iStep};
    event.text = iWhy;
    RecordDiagnostic(ioRecord, event);
}

void VornClearDiagnostics(VornEventRecord& ioRecord)
{
    VornEventRecord& record = ioRecord;
    record.diagnostics.clear();
    record.sections.clear();
    record.sectionOpen = false;
    record.writeFailed = false;
}

void VornReportWorkDirectoryFailure(VornEventRecord& ioRecord, const ZELUnicodeString& iPath)
{
    const VornStreamScope scope(ioRecord, "", -1);
    VornEventRecord& record = ioRecord;
    record.writeFailed = true;
    KeepDiagnostic(record, VornEventKind::WriteFailed,
                   std::string("work directory could not be created: ") + iPath.CastToCharPtr());
}

long VornDriverResult(const VornEventRecord& iRecord, long iResult) { return iRecord.writeFailed ? ZEL_E_FAIL : iResult; }
