// A scan on several threads must be the scan on one: the same handler calls
// with the same bytes, the same events with every field, the same summary,
// in the same order, whatever the stream holds, wherever its pieces are cut,
// and whether the stream is in memory or read through a window.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "HostileStreamBuilder.h"
#include "SectionBuilder.h"
#include "core/VornByteSource.h"
#include "core/VornChunk.h"
#include "core/VornSectionScan.h"
#include "BenchInputs.h"

namespace {

namespace sb = section_builder;
namespace hs = hostile_stream;

// Writes down every call and event as a line of text.
class Transcript final : public VornSectionHandler, public VornEventSink {
public:
    Transcript(bool iTakesInflated, bool iEveryCandidate)
        : _takesInflated(iTakesInflated), _everyCandidate(iEveryCandidate)
    {
    }

    VornFirstChunk HandleFirstChunk(const char* iCompressed, unsigned int iLength, unsigned int iUncompressed,
                                    int& ioDataCounter) override
    {
        const bool inflated = VornDecompressChunk(iCompressed, iLength, iUncompressed, _buffer);
        return First(inflated ? _buffer.Data() : nullptr, iUncompressed, ioDataCounter);
    }
    bool TakesInflated() const override { return _takesInflated; }
    VornFirstChunk HandleInflatedFirstChunk(const char* iInflated, unsigned int iUncompressed,
                                            int& ioDataCounter) override
    {
        return First(iInflated, iUncompressed, ioDataCounter);
    }
    bool Append(const char* iBytes, unsigned int iSize) override
    {
        _lines << "append " << iSize << ' ' << Crc(iBytes, iSize) << '\n';
        return true;
    }
    void EndSection(VornListing iListing) override { _lines << "end " << static_cast<int>(iListing) << '\n'; }

    void Report(const VornEvent& iEvent) override
    {
        _lines << "event " << static_cast<int>(iEvent.step) << ' ' << iEvent.at << ' ' << iEvent.uncompressed << ' '
               << iEvent.compressed << ' ' << iEvent.number << ' ' << iEvent.count << " '" << iEvent.text << "'\n";
    }
    bool WantsEveryCandidate() const override { return _everyCandidate; }

    void Summary(const VornScanSummary& iSummary)
    {
        _lines << "summary " << iSummary.processed << ' ' << iSummary.consumed << ' ' << iSummary.anythingRecorded;
        for (const int number : iSummary.recorded) _lines << ' ' << number;
        _lines << '\n';
    }
    std::string Text() const { return _lines.str(); }

private:
    static uLong Crc(const char* iBytes, unsigned int iSize)
    {
        return crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(iBytes), iSize);
    }
    VornFirstChunk First(const char* iPayload, unsigned int iUncompressed, int& ioDataCounter)
    {
        if (!iPayload) {
            _lines << "first failed " << iUncompressed << '\n';
            return VornFirstChunk();
        }
        const VornPayloadClass payload = VornClassifyPayload(iPayload, iUncompressed);
        const int number = payload.kind != VornPayloadKind::Other && !payload.isDelta
                               ? VornTakeSectionNumber(payload.kind, ioDataCounter)
                               : -1;
        _lines << "first " << payload.tag << ' ' << payload.isDelta << ' ' << number << ' '
               << Crc(iPayload, iUncompressed) << '\n';
        VornFirstChunk first;
        first.handled = true;
        first.tag = payload.tag;
        first.isDelta = payload.isDelta;
        first.name = "section-" + std::to_string(number);
        return first;
    }

    const bool _takesInflated;
    const bool _everyCandidate;
    VornScratchBuffer _buffer;
    std::ostringstream _lines;
};

// A stream read through a window, as a file is; after iShortFrom bytes it
// comes short, as a file that shrank under the scan does.
class StreamFile final : public VornStreamReader {
public:
    StreamFile(const std::string& iBytes, bool iConcurrent, long long iShortFrom)
        : _bytes(iBytes), _concurrent(iConcurrent), _shortFrom(iShortFrom)
    {
    }
    size_t ReadAt(long long iOffset, char* oBuffer, size_t iLength) override
    {
        const long long end = std::min<long long>(static_cast<long long>(_bytes.size()), _shortFrom);
        if (iOffset >= end) return 0;
        const size_t count = std::min<size_t>(iLength, static_cast<size_t>(end - iOffset));
        std::memcpy(oBuffer, _bytes.data() + iOffset, count);
        return count;
    }
    bool ReadsConcurrently() const override { return _concurrent; }
    size_t ReadAtConcurrently(long long iOffset, char* oBuffer, size_t iLength) override
    {
        return ReadAt(iOffset, oBuffer, iLength);
    }

private:
    const std::string& _bytes;
    const bool _concurrent;
    const long long _shortFrom;
};

struct Way {
    int threads;
    long long piece;
    bool window;  // read through a window rather than held in memory
    bool takesInflated;
};

std::string ScanTranscript(const std::string& iBytes, VornScanRules iRules, const Way& iWay, bool iEveryCandidate,
                           long long iShortFrom = -1)
{
    iRules.threads = iWay.threads;
    iRules.threadPiece = iWay.piece;
    Transcript transcript(iWay.takesInflated, iEveryCandidate);
    const long long size = static_cast<long long>(iBytes.size());
    StreamFile file(iBytes, true, iShortFrom < 0 ? size : iShortFrom);
    VornByteSource memory(iBytes.data(), size);
    VornByteSource window(file, size, 4096);
    transcript.Summary(VornScanSections(iWay.window ? window : memory, iRules, transcript, transcript));
    return transcript.Text();
}

// The one-thread scan beside the threaded ones, with and without traces of
// every candidate.
void ExpectSameScans(const std::string& iBytes, const VornScanRules& iRules, const std::vector<Way>& iWays)
{
    for (const bool everyCandidate : {false, true}) {
        const std::string alone = ScanTranscript(iBytes, iRules, {1, 0, false, false}, everyCandidate);
        for (const Way& way : iWays) {
            SCOPED_TRACE("threads " + std::to_string(way.threads) + ", pieces of " + std::to_string(way.piece) +
                         (way.window ? ", window" : ", memory") + (way.takesInflated ? ", inflated" : "") +
                         (everyCandidate ? ", every candidate" : ""));
            EXPECT_EQ(ScanTranscript(iBytes, iRules, way, everyCandidate), alone);
        }
    }
}

const std::vector<Way> kWays = {
    {2, 1000, false, true}, {3, 4096, true, true}, {8, 65536, false, false}, {4, 3001, true, false},
};

// Sections of every kind the scan tells apart, with isConsumed bytes; a run
// with trailing chunks; a damaged section whose bytes the scan walks into.
std::string FixtureStream()
{
    sb::Section damaged = sb::MakeSection(sb::Payload("TRAN", 7000, 9));
    damaged.bytes[damaged.bytes.size() - 2] ^= 0x5A;
    sb::StreamBuilder stream;
    stream.Fill(3000)
        .AddSection(sb::MakeSection(sb::Payload("TRAN", 6000, 1)).bytes, 0)
        .AddSection(sb::MakeSection(sb::Payload("MESH", 6000, 2)).bytes, 2)
        .AddSection(sb::MakeSection(sb::Payload("TRAN", 6000, 3, true)).bytes, 1)
        .AddSection(sb::MakeSection(sb::Payload("XXXX", 6000, 4)).bytes)
        .AddSection(damaged.bytes)
        .AddSection(sb::MakeSection(sb::Payload("TRAN", 6000, 7)).bytes, 1)
        .AddSection(sb::MakeSection(sb::Payload("TRAN", 2 * sb::kRunChunkSize + 5000, 5),
                                    {sb::Payload("TRAN", 3000, 6), sb::Payload("MESH", 2000, 8)})
                        .bytes)
        .AddSection(sb::MakeSection(sb::Payload("MESH", sb::kRunChunkSize, 10)).bytes)
        .Fill(5000);
    return stream.Bytes();
}

// Random bytes with sections dropped in at random places, some of them cut
// short by the next one or by the stream's end.
std::string RandomStream(unsigned int iSeed, size_t iSize)
{
    std::mt19937 random(iSeed);
    std::string bytes(iSize, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    const char* const tags[] = {"TRAN", "MESH", "XXXX"};
    for (int i = 0; i < 24; ++i) {
        const std::string section =
            sb::MakeSection(sb::Payload(tags[random() % 3], 2000 + random() % 60000, iSeed * 100 + static_cast<unsigned int>(i), random() % 5 == 0))
                .bytes;
        const size_t at = random() % iSize;
        bytes.replace(at, std::min(section.size(), iSize - at), section, 0, std::min(section.size(), iSize - at));
    }
    return bytes;
}

TEST(ThreadedScan, FixtureStreamsScanAsOnOneThread)
{
    const std::string fixture = FixtureStream();
    for (const unsigned int version : {13169u, 13170u}) {
        for (const bool featureBodies : {false, true}) {
            VornScanRules rules;
            rules.fileVersion = version;
            rules.isConsumedApplies = featureBodies;
            ExpectSameScans(fixture, rules, kWays);
        }
    }
    VornScanRules ignoring;
    ignoring.ignoreIsConsumed = true;
    ExpectSameScans(fixture, ignoring, kWays);
}

TEST(ThreadedScan, RandomStreamsScanAsOnOneThread)
{
    for (const unsigned int seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ExpectSameScans(RandomStream(seed, 3u << 20), VornScanRules(), kWays);
    }
}

TEST(ThreadedScan, BenchmarkInputsScanAsOnOneThread)
{
    for (const BenchKind kind : {BenchKind::Random, BenchKind::SerializedObjects, BenchKind::MeshFloats}) {
        SCOPED_TRACE(BenchKindName(kind));
        ExpectSameScans(MakeBenchInput(kind, 6u << 20, 5).bytes, VornScanRules(), {{4, 256 << 10, false, true},
                                                                                   {3, 100000, true, true}});
    }
}

// The defences trip at the same places: the allowance is spent, the tag
// test takes over and the rest of the stream is given up at the same offset.
TEST(ThreadedScan, FloodsSpendTheAllowanceAsOnOneThread)
{
    for (const hs::Kind kind :
         {hs::Kind::ZeroBombs, hs::Kind::EarlyFailures, hs::Kind::ChecksumFailures, hs::Kind::Benign}) {
        SCOPED_TRACE(hs::KindName(kind));
        const std::string flood = hs::Make(kind, 4u << 20).bytes;
        for (const VornWastePolicy policy : {kVornWastePolicy, VornWastePolicy{1, 1u << 20, 3u << 20}}) {
            VornScanRules rules;
            rules.waste = policy;
            ExpectSameScans(flood, rules, {{4, 128 << 10, false, true}, {2, 50000, true, false}});
        }
    }
}

// A file that comes short while it is scanned: the workers find their piece
// cut and the scan goes on alone, reporting what the one-thread scan reports.
TEST(ThreadedScan, StreamThatComesShortScansAsOnOneThread)
{
    const std::string bytes = RandomStream(7, 2u << 20);
    for (const long long shortFrom : {300000ll, 1500001ll}) {
        const std::string alone = ScanTranscript(bytes, VornScanRules(), {1, 0, true, true}, false, shortFrom);
        EXPECT_EQ(ScanTranscript(bytes, VornScanRules(), {4, 4096, true, true}, false, shortFrom), alone);
    }
}

}  // namespace
