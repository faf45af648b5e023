// The scan's defences against inflate work spent on candidates that are no
// sections: the probe that passes over chunks which cannot inflate, and the
// waste budget. They must change nothing on benign inputs and keep hostile
// streams from costing a full inflate per kilobyte.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ForeignFiles.h"
#include "HostileStreamBuilder.h"
#include "PartFileBuilder.h"
#include "SectionBuilder.h"
#include "VornChunk.h"
#include "VornFormat.h"
#include "VornSectionScan.h"
#include "VornTestEnvironment.h"
#include "bench_inputs.h"

namespace {

namespace sb = section_builder;
namespace hs = hostile_stream;

constexpr VornWastePolicy kNoWastePolicy{0, ULLONG_MAX, 1};

struct FoundSection {
    long long number;  // order of the handler's calls that kept a first chunk
    std::string tag;
    bool isDelta;
    uLong crc;  // of every byte kept for the section
    size_t size;
    VornListing listing;
    bool operator==(const FoundSection& iOther) const
    {
        return tag == iOther.tag && isDelta == iOther.isDelta && crc == iOther.crc && size == iOther.size &&
               listing == iOther.listing;
    }
};

// Keeps what a service handler would write, as checksums.
class RecordingHandler final : public VornSectionHandler {
public:
    VornFirstChunk HandleFirstChunk(const char* iCompressed, unsigned int iLength, unsigned int iUncompressed,
                                    int& ioDataCounter) override
    {
        ++firstChunks;
        if (!VornDecompressChunk(iCompressed, iLength, iUncompressed, _buffer)) return VornFirstChunk();
        const VornPayloadClass payload = VornClassifyPayload(_buffer.Data(), iUncompressed);
        if (payload.kind != VornPayloadKind::Other && !payload.isDelta) VornTakeSectionNumber(payload.kind, ioDataCounter);
        _current = FoundSection{static_cast<long long>(sections.size()), payload.tag, payload.isDelta, crc32(0L, Z_NULL, 0), 0,
                                VornListing::None};
        Append(_buffer.Data(), iUncompressed);
        VornFirstChunk first;
        first.handled = true;
        first.tag = payload.tag;
        first.isDelta = payload.isDelta;
        return first;
    }
    bool Append(const char* iBytes, unsigned int iSize) override
    {
        _current.crc = crc32(_current.crc, reinterpret_cast<const Bytef*>(iBytes), iSize);
        _current.size += iSize;
        return true;
    }
    void EndSection(VornListing iListing) override
    {
        _current.listing = iListing;
        sections.push_back(_current);
    }

    std::vector<FoundSection> sections;
    int firstChunks = 0;

private:
    VornScratchBuffer _buffer;
    FoundSection _current{};
};

class StepSink final : public VornEventSink {
public:
    explicit StepSink(bool iEveryCandidate) : _everyCandidate(iEveryCandidate) {}
    void Report(const VornEvent& iEvent) override { steps.push_back(iEvent.step); }
    bool WantsEveryCandidate() const override { return _everyCandidate; }
    int Count(VornStep iStep) const { return static_cast<int>(std::count(steps.begin(), steps.end(), iStep)); }
    std::vector<VornStep> steps;

private:
    bool _everyCandidate;
};

struct ScanResult {
    std::vector<FoundSection> sections;
    int firstChunks;
    StepSink sink;
};

ScanResult Scan(const std::string& iBytes, const VornWastePolicy& iPolicy, bool iEveryCandidate,
                unsigned int iVersion = 13169)
{
    VornScanRules rules;
    rules.fileVersion = iVersion;
    rules.waste = iPolicy;
    RecordingHandler handler;
    ScanResult result{{}, 0, StepSink(iEveryCandidate)};
    VornScanSections(iBytes.data(), static_cast<long long>(iBytes.size()), rules, handler, result.sink);
    result.sections = handler.sections;
    result.firstChunks = handler.firstChunks;
    return result;
}

// Sections of every kind the scan tells apart, a run with trailing chunks,
// and a damaged one whose compressed bytes the scan then walks through.
std::string FixtureStream()
{
    sb::Section damaged = sb::MakeSection(sb::Payload("TRAN", 7000, 9));
    damaged.bytes[damaged.bytes.size() - 2] ^= 0x5A;
    sb::StreamBuilder stream;
    stream.AddSection(sb::MakeSection(sb::Payload("TRAN", 6000, 1)).bytes)
        .AddSection(sb::MakeSection(sb::Payload("MESH", 6000, 2)).bytes)
        .AddSection(sb::MakeSection(sb::Payload("TRAN", 6000, 3, true)).bytes)
        .AddSection(sb::MakeSection(sb::Payload("XXXX", 6000, 4)).bytes)
        .AddSection(damaged.bytes)
        .AddSection(sb::MakeSection(sb::Payload("TRAN", sb::kRunChunkSize + 5000, 5), {sb::Payload("TRAN", 3000, 6)}).bytes)
        .Fill(sb::kDefaultGap);
    return stream.Bytes();
}

void ExpectDefencesChangeNoSection(const std::vector<std::pair<std::string, std::string>>& iInputs)
{
    for (const auto& [name, bytes] : iInputs) {
        SCOPED_TRACE(name);
        // Every candidate handled as the scan always did, against the defences.
        const ScanResult plain = Scan(bytes, kNoWastePolicy, true, kVornFirstTrailingChunksVersion);
        const ScanResult defended = Scan(bytes, kVornWastePolicy, false, kVornFirstTrailingChunksVersion);
        EXPECT_EQ(defended.sections, plain.sections);
        EXPECT_EQ(defended.sink.Count(VornStep::WasteBudgetSpent), 0);
        EXPECT_LE(defended.firstChunks, plain.firstChunks);
    }
}

TEST(ScanWaste, DefencesChangeNoSectionOfBenignInputs)
{
    std::vector<std::pair<std::string, std::string>> inputs = {
        {"fixture", FixtureStream()},
        {"benign twin", hs::Make(hs::Kind::Benign, 8u << 20).bytes},
    };
    for (const BenchKind kind : {BenchKind::Random, BenchKind::SerializedObjects, BenchKind::MeshFloats})
        inputs.emplace_back(BenchKindName(kind), MakeBenchInput(kind, 8u << 20, 4).bytes);
    // A compound file as raw bytes, its sections cut apart by sectors.
    PartFileBuilder part(kVornFirstTrailingChunksVersion);
    part.Partition(0, FixtureStream());
    inputs.emplace_back("scattered part file", part.CompoundImage({12, SiblingShape::Balanced, StreamLayout::Scattered}));
    ExpectDefencesChangeNoSection(inputs);
}

TEST(ScanWaste, DefencesChangeNoSectionOfFilesOfOtherSoftware)
{
    std::vector<std::filesystem::path> files;
    VORN_FOREIGN_FILES_OR_SKIP(files);
    std::vector<std::pair<std::string, std::string>> inputs;
    for (const auto& file : files) inputs.emplace_back(file.filename().string(), ReadWholeFile(file.u8string()));
    ExpectDefencesChangeNoSection(inputs);
}

TEST(ScanWaste, HostileStreamsKeepTheirRealSections)
{
    struct Case {
        hs::Kind kind;
        int budgetSpent;
    };
    const Case cases[] = {{hs::Kind::ZeroBombs, 1}, {hs::Kind::EarlyFailures, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(hs::KindName(c.kind));
        const hs::Stream stream = hs::Make(c.kind, 4u << 20);
        const ScanResult result = Scan(stream.bytes, kVornWastePolicy, false);
        ASSERT_EQ(result.sections.size(), hs::RealPayloads().size());
        for (size_t i = 0; i < result.sections.size(); ++i) {
            const std::string& payload = hs::RealPayloads()[i];
            EXPECT_EQ(result.sections[i].crc,
                      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(payload.data()),
                            static_cast<uInt>(payload.size())));
        }
        EXPECT_EQ(result.sink.Count(VornStep::WasteBudgetSpent), c.budgetSpent);
        EXPECT_EQ(result.sink.Count(VornStep::WasteLimitReached), 0);
        // Past the budget the bombs no longer reach the handler.
        EXPECT_LT(result.firstChunks, 100);
    }
}

TEST(ScanWaste, BombsThatCarryATagEndTheScanAtTheLimit)
{
    sb::StreamBuilder stream;
    stream.Append(hs::TaggedZeroBombs(64))
        .AddSection(sb::MakeSection(sb::Payload("TRAN", 6000, 1)).bytes)
        .Fill(sb::kDefaultGap);

    const VornWastePolicy small{0, 4u << 20, 2};
    const ScanResult result = Scan(stream.Bytes(), small, false);
    EXPECT_EQ(result.sink.Count(VornStep::WasteBudgetSpent), 1);
    EXPECT_EQ(result.sink.Count(VornStep::WasteLimitReached), 1);
    // Eight bombs make the limit; the section behind them is not reached.
    EXPECT_EQ(result.firstChunks, 8);
    EXPECT_TRUE(result.sections.empty());
}

// Real zlib streams, cut and with bytes changed at random: the probe may only
// turn away what the whole inflate fails on.
TEST(ChunkProbe, TurnsAwayOnlyChunksThatCannotInflate)
{
    std::mt19937 random(2026);
    std::vector<std::pair<std::string, std::string>> chunks;  // payload, zlib stream
    for (const size_t size : {40u, 300u, 5000u, 70000u})
        for (const int level : {0, 1, 6, 9}) {
            const std::string payload = sb::Payload("TRAN", size, static_cast<unsigned int>(size + level));
            chunks.emplace_back(payload, sb::Compress(payload, level));
        }
    VornScratchBuffer probe;
    VornScratchBuffer output;
    int turnedAway = 0;
    for (const auto& [payload, zlib] : chunks) {
        const unsigned int u = static_cast<unsigned int>(payload.size());
        EXPECT_TRUE(VornChunkMayInflate(zlib.data(), static_cast<unsigned int>(zlib.size()), u, probe));
        for (int round = 0; round < 400; ++round) {
            std::string changed = zlib.substr(0, zlib.size() - random() % std::min<size_t>(zlib.size() - 2, 12));
            for (int flips = random() % 4; flips >= 0; --flips)
                changed[2 + random() % std::min<size_t>(changed.size() - 2, 24)] ^= static_cast<char>(1 + random() % 255);
            const unsigned int claimed = u + (round % 3) - 1;
            const auto length = static_cast<unsigned int>(changed.size());
            if (VornChunkMayInflate(changed.data(), length, claimed, probe)) continue;
            ++turnedAway;
            EXPECT_FALSE(VornDecompressChunk(changed.data(), length, claimed, output)) << "round " << round;
        }
    }
    EXPECT_GT(turnedAway, 1000);
}

}  // namespace
