#include "core/VornSectionScan.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "core/VornFormat.h"
#include "core/VornKeySearch.h"
#include "core/VornScan.h"
#include "core/VornScanAhead.h"
#include "ZELBinaryStream.h"

namespace {

std::string BytesAt(const char* iData, unsigned int iSize, unsigned int iAt, unsigned int iCount)
{
    std::string text(iCount, '\0');
    for (unsigned int i = 0; i < iCount; ++i) {
        const unsigned long long at = static_cast<unsigned long long>(iAt) + i;
        if (at < iSize) text[i] = iData[at];
    }
    return text;
}

// Where the scan starts and how many sections it takes (0: no limit); false
// when the key or the table is missing and nothing is scanned.
bool FindScanStart(const char* iData, long long iSize, const VornScanRules& iRules, VornEventSink& ioSink,
                   long long& oStart, int& oBodies)
{
    oStart = 0;
    oBodies = 0;
    if (!iRules.key) return true;
    const std::unique_ptr<ZELIOmxBinaryStream, ZELBinaryStreamReleaser> stream(
        ZELWOmxBinaryStream::CreateMemoryStream(iData, iSize));
    ZELWOmxBinaryStream reader(stream.get());
    VornReportStep(ioSink, VornStep::KeySearchStarted);
    const long long keyEnd = SearchSpecificKey(reader, static_cast<unsigned int>(iSize), iRules.key, iRules.keyLength);
    if (keyEnd == 0) {
        VornReportStep(ioSink, VornStep::KeyNotFound);
        return false;
    }
    VornReportStep(ioSink, VornStep::KeyFound, keyEnd);
    const long long countAt = VornSearchImportTypeKey(reader, iSize, ioSink);
    if (countAt == 0) {
        VornReportStep(ioSink, VornStep::ImportKeyNotFound);
        return false;
    }
    VornReportStep(ioSink, VornStep::BodyCountAt, countAt);
    reader.ReadInt(oBodies);
    VornReportStep(ioSink, VornStep::BodyCount, 0, oBodies);
    oStart = reader.GetCurrentPosition();
    return true;
}

// A policy may name "no bound" with the largest value; the bounds must not wrap.
unsigned long long SaturatingSum(unsigned long long iA, unsigned long long iB)
{
    return iA > ULLONG_MAX - iB ? ULLONG_MAX : iA + iB;
}

unsigned long long SaturatingProduct(unsigned long long iA, unsigned long long iB)
{
    return iB != 0 && iA > ULLONG_MAX / iB ? ULLONG_MAX : iA * iB;
}

// The scan of one stream: the loop state and the rules applied to each section.
class SectionScan {
public:
    SectionScan(VornByteSource& ioBytes, const VornScanRules& iRules, VornSectionHandler& ioHandler,
                VornEventSink& ioSink)
        : _rules(iRules), _handler(ioHandler), _sink(ioSink), _bytes(ioBytes), _chunks(ioBytes)
    {
    }

    VornScanSummary Run(long long iStart, int iBodies);

private:
    // A candidate's first chunk: its compressed bytes and what the probe said.
    // Read only when needed: the look-ahead often knows the answers.
    struct FirstChunkBytes {
        const char* bytes = nullptr;
        unsigned int length = 0;
        bool fetched = false;
        bool mayInflate = false;
    };
    void LookAhead(long long iStart, bool iPassOverHopeless, VornScanPath iPath);
    void StopLookingAhead();
    long long NextCandidate(long long iFrom, bool iPassOverHopeless, VornScanPath iPath, VornCandidate& oCandidate);
    unsigned long long Allowance(long long iAt) const;
    bool MustShowItsTag(const VornCandidate& iCandidate) const;
    void Fetch(long long iAt, const VornCandidate& iCandidate, FirstChunkBytes& ioBytes);
    FirstChunkBytes Probe(long long iAt, const VornCandidate& iCandidate);
    long long TakeCandidate(long long iAt, const VornCandidate& iCandidate, FirstChunkBytes& ioBytes);
    bool Admits(long long iAt, const VornCandidate& iCandidate, FirstChunkBytes& ioBytes);
    VornFirstChunk HandleFirstChunk(long long iAt, const VornCandidate& iCandidate, FirstChunkBytes& ioBytes);
    void ReportWaste(VornStep iStep, long long iAt, unsigned long long iBound);
    unsigned char ReadIsConsumed(long long iAt);
    VornListing Listing(const VornFirstChunk& iFirst, unsigned char iIsConsumed);

    const VornScanRules& _rules;
    VornSectionHandler& _handler;
    VornEventSink& _sink;
    VornByteSource& _bytes;
    VornChunkInflater _chunks;
    VornScratchBuffer _paddedFirstChunk;
    VornScratchBuffer _probe;
    ZELStreamInflater _prefix;
    VornScanSummary _summary;
    int _dataCounter = 1;
    long long _start = 0;
    // Output of first chunks that inflated but were no sections, against the policy's allowance.
    unsigned long long _wasted = 0;
    bool _budgetSpent = false;
    std::unique_ptr<VornScanAhead> _ahead;
    // What the look-ahead knows of the candidate at hand; null when nothing.
    const VornChunkAhead* _known = nullptr;
};

unsigned long long SectionScan::Allowance(long long iAt) const
{
    if (_rules.waste.perScannedByte == 0) return ULLONG_MAX;
    const auto scanned = static_cast<unsigned long long>(std::max<long long>(iAt - _start, 0));
    return SaturatingSum(SaturatingProduct(_rules.waste.perScannedByte, scanned), _rules.waste.floor);
}

// Once the allowance is spent, a chunk that claims a flood's ratio is only
// inflated when it starts like a transmit or mesh section.
bool SectionScan::MustShowItsTag(const VornCandidate& iCandidate) const
{
    return _budgetSpent && static_cast<unsigned long long>(iCandidate.uncompressed) >
                               kVornFloodRatio * static_cast<unsigned long long>(iCandidate.compressed);
}

VornScanSummary SectionScan::Run(long long iStart, int iBodies)
{
    // Candidates whose data cannot start a zlib stream, or that the probe
    // shows cannot inflate, are passed over without a visit unless the sink
    // hears of every candidate: they could only fail.
    const bool passOverHopeless = !_sink.WantsEveryCandidate();
    const VornScanPath scanPath = VornBestScanPath();
    _start = iStart;
    LookAhead(iStart, passOverHopeless, scanPath);
    long long position = iStart;
    for (;;) {
        if (iBodies > 0 && _summary.processed == iBodies) break;
        VornCandidate candidate{};
        const long long h = NextCandidate(position, passOverHopeless, scanPath, candidate);
        if (h < 0) break;
        const unsigned long long allowance = Allowance(h);
        if (!_budgetSpent && _wasted >= allowance) {
            _budgetSpent = true;
            ReportWaste(VornStep::WasteBudgetSpent, h, allowance);
        }
        const unsigned long long limit = SaturatingSum(allowance, _rules.waste.overrun);
        if (_wasted >= limit) {
            ReportWaste(VornStep::WasteLimitReached, h, limit);
            break;
        }
        FirstChunkBytes bytes = Probe(h, candidate);
        position = bytes.mayInflate || !passOverHopeless ? TakeCandidate(h, candidate, bytes) : h + 1;
    }
    StopLookingAhead();
    if (_summary.consumed > 0) {
        VornEvent totals{VornStep::ConsumedTotals};
        totals.number = _summary.processed;
        totals.count = _summary.consumed;
        _sink.Report(totals);
    }
    return _summary;
}

// The first candidate at or behind iFrom, or -1 when there is none before
// the stream's last 4 bytes. Over a window the candidates are sought in what
// it holds, and the last positions whose test reads bytes beyond it are left
// to the next window; the size test still compares with the stream's end.
long long SectionScan::NextCandidate(long long iFrom, bool iPassOverHopeless, VornScanPath iPath,
                                     VornCandidate& oCandidate)
{
    _known = nullptr;
    if (_ahead) {
        long long at = -1;
        switch (_ahead->NextCandidate(iFrom, at, oCandidate, _known)) {
        case VornScanAhead::Answer::Found: return at;
        case VornScanAhead::Answer::None: return -1;
        case VornScanAhead::Answer::GaveUp: StopLookingAhead(); break;
        }
        _known = nullptr;
    }
    constexpr long long kTestedBytes = kVornChunkHeaderSize + 2;
    for (long long from = iFrom;;) {
        if (from >= _bytes.Size() - 4) return -1;
        long long held = 0;
        const unsigned char* ahead = _bytes.Ahead(from, VornByteSource::kKeptBehind, held);
        const long long left = _bytes.Size() - from;
        if (left <= 4) return -1;
        const bool last = held == left;
        const long long end = last ? left - 4 : held - kTestedBytes;
        const long long found = VornNextCandidateHeld(ahead, held, left, 0, end, iPassOverHopeless, iPath, oCandidate);
        if (found < end) return from + found;
        if (last) return -1;
        from += end;
    }
}

// Workers look ahead where there are several threads and the stream is long
// enough for them to share.
void SectionScan::LookAhead(long long iStart, bool iPassOverHopeless, VornScanPath iPath)
{
    if (!VornScanAhead::Applies(_bytes, iStart, _rules.threads, _rules.threadPiece)) return;
    _ahead = std::make_unique<VornScanAhead>(_bytes, iStart, _rules.threads, _rules.threadPiece, iPassOverHopeless,
                                             iPath, _rules.waste.perScannedByte);
    _chunks.LookAhead(_ahead.get());
    _bytes.ReadSparsely(true);
}

void SectionScan::StopLookingAhead()
{
    _chunks.LookAhead(nullptr);
    _bytes.ReadSparsely(false);
    _known = nullptr;
    _ahead.reset();
}

void SectionScan::Fetch(long long iAt, const VornCandidate& iCandidate, FirstChunkBytes& ioBytes)
{
    if (ioBytes.fetched) return;
    ioBytes.bytes = VornCompressedBytesAt(_bytes, iAt + kVornChunkHeaderSize, iCandidate.compressed,
                                          _paddedFirstChunk, ioBytes.length);
    ioBytes.fetched = true;
}

SectionScan::FirstChunkBytes SectionScan::Probe(long long iAt, const VornCandidate& iCandidate)
{
    FirstChunkBytes chunk;
    // Where the tag decides, its test takes the probe's place: a stream of
    // chunks that inflate would pay for both.
    const bool tagDecides = MustShowItsTag(iCandidate);
    if (_known) {
        chunk.mayInflate = tagDecides ? _known->plausible : _known->mayInflate;
        return chunk;
    }
    Fetch(iAt, iCandidate, chunk);
    chunk.mayInflate = tagDecides ? VornChunkPlausible(chunk.bytes, chunk.length, iCandidate.uncompressed)
                                  : VornChunkMayInflate(chunk.bytes, chunk.length, iCandidate.uncompressed, _probe);
    return chunk;
}

// One candidate at iAt; returns where the scan resumes.
long long SectionScan::TakeCandidate(long long iAt, const VornCandidate& iCandidate, FirstChunkBytes& ioBytes)
{
    const VornChunkHeader first{iAt, iCandidate.uncompressed, iCandidate.compressed};
    VornEvent found{VornStep::CandidateFound};
    found.at = iAt;
    found.uncompressed = first.uncompressed;
    found.compressed = first.compressed;
    _sink.Report(found);

    const bool admitted = Admits(iAt, iCandidate, ioBytes);
    const VornFirstChunk handled = admitted ? HandleFirstChunk(iAt, iCandidate, ioBytes) : VornFirstChunk();
    if (!handled.handled) {
        // Past the probe, the handler inflated it whole for nothing.
        if (admitted && ioBytes.mayInflate) _wasted += first.uncompressed;
        VornReportStep(_sink, VornStep::CandidateRejected, iAt);
        return iAt + 1;
    }
    ++_summary.processed;
    VornReportStep(_sink, VornStep::CandidateAccepted, iAt);
    const unsigned char isConsumed = ReadIsConsumed(iAt);

    const VornChunkInflater::Run run =
        _chunks.WalkFurtherChunks(first, true, _rules.fileVersion, kVornScanRunPolicy, &_handler, _sink);
    _handler.EndSection(Listing(handled, isConsumed));
    // Stored files rely on the scan resuming at the last chunk header read
    // plus its compressed size plus one: for a one-chunk section that is
    // 7 bytes before the end of its compressed bytes, not behind them.
    return run.lastRead.at + static_cast<long long>(run.lastRead.compressed) + 1;
}

// Whether a candidate goes to the handler. One that the probe failed only
// comes here for a sink that hears of every candidate, and fails in the
// handler, traced as always. Past the allowance a chunk that claims a flood's
// ratio must also start like a transmit or mesh section.
bool SectionScan::Admits(long long iAt, const VornCandidate& iCandidate, FirstChunkBytes& ioBytes)
{
    if (!ioBytes.mayInflate || !MustShowItsTag(iCandidate)) return true;
    Fetch(iAt, iCandidate, ioBytes);
    const std::string start = VornChunkPrefix(
        ioBytes.bytes, ioBytes.length, std::min<size_t>(iCandidate.uncompressed, kVornPayloadPrefixSize), _prefix);
    return VornClassifyPayload(start.data(), static_cast<unsigned int>(start.size())).kind != VornPayloadKind::Other;
}

// The handler's part, given what the look-ahead inflated where it can take it.
VornFirstChunk SectionScan::HandleFirstChunk(long long iAt, const VornCandidate& iCandidate,
                                             FirstChunkBytes& ioBytes)
{
    using Inflates = VornChunkAhead::Inflates;
    const bool decided =
        _known && (_known->inflates == Inflates::No || (_known->inflates == Inflates::Yes && _known->output));
    if (decided && _handler.TakesInflated()) {
        const char* inflated = _known->inflates == Inflates::Yes ? _known->output : nullptr;
        return _handler.HandleInflatedFirstChunk(inflated, iCandidate.uncompressed, _dataCounter);
    }
    Fetch(iAt, iCandidate, ioBytes);
    return _handler.HandleFirstChunk(ioBytes.bytes, ioBytes.length, iCandidate.uncompressed, _dataCounter);
}

void SectionScan::ReportWaste(VornStep iStep, long long iAt, unsigned long long iBound)
{
    VornEvent event{iStep};
    event.at = iAt;
    event.number = static_cast<long long>(_wasted);
    event.count = static_cast<long long>(iBound);
    _sink.Report(event);
}

// The isConsumed byte of the section whose header is at iAt, where the rule
// applies; 0 elsewhere. Before the start of the data the byte reads as 0.
unsigned char SectionScan::ReadIsConsumed(long long iAt)
{
    if (_rules.ignoreIsConsumed) {
        VornReportStep(_sink, VornStep::IsConsumedIgnored);
        return 0;
    }
    if (!_rules.isConsumedApplies) return 0;
    const long long at = iAt - kVornIsConsumedDistance;
    const unsigned char* byte = at >= 0 ? _bytes.Span(at, 1) : nullptr;
    const unsigned char isConsumed = at >= 0 && _bytes.Held(at, 1) == 1 ? *byte : 0;
    if (isConsumed == 0) {
        VornReportStep(_sink, VornStep::IsConsumedFalse);
    } else if (isConsumed == 1) {
        ++_summary.consumed;
        VornReportStep(_sink, VornStep::IsConsumedTrue);
    } else {
        VornReportStep(_sink, VornStep::IsConsumedOther, 0, isConsumed);
    }
    return isConsumed;
}

// Transmit sections are listed unless consumed or deltas, and recorded as
// imported bodies where the isConsumed rule applies; meshes are listed
// unless deltas; other tags take a section number of their own.
VornListing SectionScan::Listing(const VornFirstChunk& iFirst, unsigned char iIsConsumed)
{
    const bool recordingApplies = _rules.ignoreIsConsumed || _rules.isConsumedApplies;
    if (iFirst.tag == kVornTransmitTag) {
        VornReportStep(_sink, VornStep::TransmitClassified);
        if (iFirst.isDelta) {
            if (iIsConsumed > 1) VornReportStep(_sink, VornStep::DeltaConsumedOverOne);
            VornReportStep(_sink, VornStep::DeltaIgnored);
            return VornListing::None;
        }
        if (iIsConsumed == 1) return VornListing::None;
        if (recordingApplies) {
            _summary.recorded.push_back(_dataCounter - 1);
            _summary.anythingRecorded = true;
        }
        return VornListing::Partition;
    }
    if (iFirst.tag == kVornMeshTag) {
        if (iIsConsumed > 1) VornReportStep(_sink, VornStep::MeshConsumedOverOne);
        // A mesh delta made no file, so there is nothing to list.
        if (iFirst.isDelta) return VornListing::None;
        VornEvent listed{VornStep::MeshListed};
        listed.text = iFirst.name;
        _sink.Report(listed);
        return VornListing::Mesh;
    }
    ++_dataCounter;
    VornReportStep(_sink, VornStep::UnknownClassified);
    return VornListing::None;
}

}  // namespace

VornPayloadClass VornClassifyPayload(const char* iPayload, unsigned int iSize)
{
    VornPayloadClass result{VornPayloadKind::Other, false,
                            BytesAt(iPayload, iSize, kVornPayloadTagOffset, kVornPayloadTagSize)};
    if (result.tag == kVornTransmitTag) result.kind = VornPayloadKind::Transmit;
    if (result.tag == kVornMeshTag) result.kind = VornPayloadKind::Mesh;
    if (result.kind != VornPayloadKind::Other)
        result.isDelta = BytesAt(iPayload, iSize, kVornPayloadDeltaOffset, kVornPayloadDeltaSize) == kVornDeltaMark;
    return result;
}

int VornTakeSectionNumber(VornPayloadKind iKind, int& ioDataCounter)
{
    return iKind == VornPayloadKind::Transmit ? ioDataCounter++ : ioDataCounter - 1;
}

VornScanSummary VornScanSections(const char* iData, long long iSize, const VornScanRules& iRules,
                                 VornSectionHandler& ioHandler, VornEventSink& ioSink)
{
    VornByteSource bytes(iData, iSize);
    return VornScanSections(bytes, iRules, ioHandler, ioSink);
}

VornScanSummary VornScanSections(VornByteSource& ioBytes, const VornScanRules& iRules, VornSectionHandler& ioHandler,
                                 VornEventSink& ioSink)
{
    long long start = 0;
    int bodies = 0;
    if (iRules.key && ioBytes.InMemory()) {
        const char* data = reinterpret_cast<const char*>(ioBytes.Span(0, static_cast<size_t>(ioBytes.Size())));
        if (!FindScanStart(data, ioBytes.Size(), iRules, ioSink, start, bodies)) return VornScanSummary();
    }
    return SectionScan(ioBytes, iRules, ioHandler, ioSink).Run(start, bodies);
}
