// What the byte readers tell their caller, as events rather than text.
//
// A reader reports each step it takes to one VornEventSink, in order, while it
// runs; the sink decides what becomes of it (trace text, a diagnostic kept for
// the host, a record in a test). Most steps belong to one of a few kinds that
// a caller acts on; the rest only narrate progress and have no kind.
#pragma once

#include <string_view>

enum class VornEventKind {
    CandidateRejected, CandidateAccepted, SectionStarted, ChunkAppended, ChunkFailed,
    SectionEnded, StreamSkipped, StreamDamaged, WriteFailed, MalformedRecord, SectionTooLarge
};
// "candidate-rejected", "stream-damaged", ...
const char* VornEventKindName(VornEventKind iKind);

// Every step a reader reports. The comment names the fields that are set.
enum class VornStep {
    // Key searches in front of a scan.
    KeySearchStarted,
    KeyNotFound,            // StreamSkipped
    KeyFound,               // at: position behind the key
    ImportKeyFirstFound,    // text: key name, at
    ImportKeySecondFound,   // at
    ImportKeyNotFound,      // StreamSkipped
    BodyCountAt,            // at
    BodyCount,              // number
    // Scan of a stream for sections.
    CandidateFound,         // at: header position, uncompressed, compressed
    CandidateRejected,      // at
    CandidateAccepted,      // at
    IsConsumedIgnored,
    IsConsumedFalse,
    IsConsumedTrue,
    IsConsumedOther,        // number: the byte
    TransmitClassified,
    DeltaConsumedOverOne,
    DeltaIgnored,
    MeshConsumedOverOne,
    MeshListed,             // text: section name
    UnknownClassified,
    ConsumedTotals,         // number: sections processed, count: of them consumed
    WasteBudgetSpent,       // StreamDamaged; at: position, number: bytes wasted, count: the budget
    WasteLimitReached,      // StreamDamaged; at: position, number: bytes wasted, count: the limit
    // First chunk of a section.
    PayloadTagUnknown,      // text: the four tag bytes
    PayloadDelta,
    SectionStarted,         // number: section number, count: 0 transmit / 1 mesh, text: section name
    WriteFailed,            // text: what was being written
    // Further chunks of a section.
    RunPart,                // number: index of the chunk read next
    ChunkFound,             // at, uncompressed, compressed, number: 0 in a run, 1 first trailing, 2 later ones
    ChunkAppended,          // at, uncompressed
    ChunkFailed,            // at, uncompressed, compressed: it did not inflate
    ChunkWriteFailed,       // at, uncompressed, compressed: its bytes could not be kept
    TrailingChunksStarted,
    TrailingChunksEnded,    // at, uncompressed, compressed: the header that ended them
    SectionEnded,           // number: 1 complete, 0 ended early
    SectionTooLarge,        // SectionTooLarge; number: its size, text: section name
    // Feature list.
    AtomNotFound,           // StreamSkipped
    AtomFound,              // at
    MarkerUnexpected,       // number: the marker
    CountIsShort,
    CountIsInt,
    NoFeature,              // StreamSkipped
    FeatureCount,           // number
    CurrentFeature,         // number
    MalformedUseless,       // MalformedRecord
    MalformedZeroId,        // MalformedRecord
    MalformedBodyFlag,      // MalformedRecord
    MalformedHiddenFlag,    // MalformedRecord
    FeatureIsBody,
    HiddenSolidFound,
    HiddenSurfaceFound,
    // Streams as a whole (reported by the drivers).
    StreamDamaged,          // text: why
    StreamSkipped,          // text: why
};

struct VornEvent {
    explicit VornEvent(VornStep iStep) : step(iStep) {}
    VornStep step;
    long long at = 0;
    unsigned int uncompressed = 0;
    unsigned int compressed = 0;
    long long number = 0;
    long long count = 0;
    std::string_view text;
};

// The kind of a step; false for steps that only narrate.
bool VornKindOf(VornStep iStep, VornEventKind& oKind);

// Receives the events of a reader while it runs. The reader never keeps the
// sink beyond the call it was given to, and texts in an event live only
// during Report.
class VornEventSink {
public:
    virtual void Report(const VornEvent& iEvent) = 0;
    // A scan passes over candidates that can only fail (their data cannot
    // start a zlib stream) unless its sink wants to hear of every one.
    virtual bool WantsEveryCandidate() const { return false; }

protected:
    ~VornEventSink() = default;
};

// Reports a step with a position and a number, the fields most steps use.
inline void VornReportStep(VornEventSink& ioSink, VornStep iStep, long long iAt = 0, long long iNumber = 0)
{
    VornEvent event(iStep);
    event.at = iAt;
    event.number = iNumber;
    ioSink.Report(event);
}

// A sink that drops everything, for callers that want only the result.
class VornNullSink final : public VornEventSink {
public:
    void Report(const VornEvent&) override {}
};

// Passes every event to two sinks, first to iFirst.
class VornTeeSink final : public VornEventSink {
public:
    VornTeeSink(VornEventSink& iFirst, VornEventSink& iSecond) : _first(iFirst), _second(iSecond) {}
    void Report(const VornEvent& iEvent) override
    {
        _first.Report(iEvent);
        _second.Report(iEvent);
    }
    bool WantsEveryCandidate() const override { return _first.WantsEveryCandidate() || _second.WantsEveryCandidate(); }

private:
    VornEventSink& _first;
    VornEventSink& _second;
};
