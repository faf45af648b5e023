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
#include "core/VornChunk.h"
#include "core/VornFormat.h"
#include "core/VornSectionScan.h"
#include "VornTestEnvironment.h"
#include "BenchInputs.h"

namespace {

namespace sb = section_builder;
namespace hs = hostile_stream;

constexpr VornWastePolicy kNoWastePolicy{0, 0, 0};

struct FoundSection {
    long long number;  // order of the handler's calls that kept a first chunk
    int sectionNumber;  // the number in its file name; 0 for other tags and deltas
    std::string tag;
    bool isDelta;
    uLong crc;  // of every byte kept for the section
    size_t size;
    VornListing listing;
    bool operator==(const FoundSection& iOther) const
    {
        return sectionNumber == iOther.sectionNumber && tag == iOther.tag && isDelta == iOther.isDelta && crc == iOther.crc && size == iOther.size &&
               listing == iOther.listing;
    }
};

// Keeps what a service handler would write, as checksums.
// Without defences, a first chunk goes straight to the decompressor, as if no
// cheap check stood in front of it.
class RecordingHandler final : public VornSectionHandler {
public:
    explicit RecordingHandler(bool iStraightToDecompressor) : _straight(iStraightToDecompressor) {}
    VornFirstChunk HandleFirstChunk(const char* iCompressed, unsigned int iLength, unsigned int iUncompressed,
                                    int& ioDataCounter) override
    {
        ++firstChunks;
        if (!Decompress(iCompressed, iLength, iUncompressed)) return VornFirstChunk();
        const VornPayloadClass payload = VornClassifyPayload(_buffer.Data(), iUncompressed);
        const int number = payload.kind != VornPayloadKind::Other && !payload.isDelta
                               ? VornTakeSectionNumber(payload.kind, ioDataCounter)
                               : 0;
        _current = FoundSection{static_cast<long long>(sections.size()), number, payload.tag, payload.isDelta, crc32(0L, Z_NULL, 0), 0,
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
    bool Decompress(const char* iCompressed, unsigned int iLength, unsigned int iUncompressed)
    {
        if (!_straight) return VornDecompressChunk(iCompressed, iLength, iUncompressed, _buffer);
        unsigned long long length = iUncompressed;
        return ZELSysUncompress(iCompressed, iLength, _buffer.Reserve(iUncompressed), &length) == 0 &&
               length == iUncompressed;
    }

    const bool _straight;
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
    RecordingHandler handler(iPolicy.perScannedByte == 0 && iEveryCandidate);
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

// A payload that deflate shrinks about 70 times, as serialized geometry with
// much repetition does: a pattern of 4000 bytes over and over.
std::string RepetitivePayload(const std::string& iTag, size_t iSize, unsigned int iSeed)
{
    std::string bytes = sb::Payload(iTag, 4000, iSeed);
    const std::string motif = sb::Pattern(4000, iSeed + 100);
    while (bytes.size() < iSize) bytes += motif;
    bytes.resize(iSize);
    return bytes;
}

// Bit rot: iCount sections of 0.5 to 1 MB, nine in ten with one bit of their
// checksum flipped, so that they inflate whole and then fail. Transmit,
// mesh and other tags alternate, which puts the numbering to the test.
std::string BitRotStream(int iCount)
{
    const char* const tags[] = {"TRAN", "TRAN", "MESH", "XXXX", "TRAN", "MESH"};
    std::vector<std::string> sections;
    for (unsigned int i = 0; i < 6; ++i)
        sections.push_back(sb::MakeSection(RepetitivePayload(tags[i], 500000 + i * 100000, i + 1)).bytes);
    sb::StreamBuilder stream;
    for (int i = 0; i < iCount; ++i) {
        std::string section = sections[static_cast<size_t>(i) % sections.size()];
        if (i % 10 != 0) section[section.size() - 1 - static_cast<size_t>(i % 4)] ^= static_cast<char>(1 << (i % 8));
        stream.AddSection(section);
    }
    return stream.Fill(sb::kDefaultGap).Bytes();
}

// Stored blocks packed inside one another: each candidate's first stored
// block holds all the candidates after it, and an empty final block ends it
// 20 bytes short of the size its header claims, so that each inflates whole
// and fails. About 44 KB that waste some 50 MB.
std::string NestedStoredFlood(int iDepth)
{
    std::string inner(64, sb::kFiller);
    for (int level = 0; level < iDepth; ++level) {
        const auto length = static_cast<uint32_t>(inner.size());
        std::string first("\x78\x01\x00", 3);
        for (const uint32_t field : {length, length ^ 0xFFFFu})
            first += std::string{static_cast<char>(field & 0xFF), static_cast<char>((field >> 8) & 0xFF)};
        const std::string last("\x01\x00\x00\xff\xff\x01\x02\x03\x04", 9);
        inner = sb::ChunkHeader(length + 20, length + 16) + first + inner + last;
    }
    return inner;
}

// Random bytes with chunks of every block type in them, some whole, some
// with bytes of their data changed or cut short.
std::string RandomStreamWithChunks(size_t iSize)
{
    std::mt19937 random(25);
    std::string bytes;
    int chunk = 0;
    while (bytes.size() < iSize) {
        for (int i = static_cast<int>(random() % 3000); i > 0; --i) bytes += static_cast<char>(random());
        const int level = chunk % 3 == 0 ? 0 : chunk % 3 == 1 ? 1 : 9;
        std::string section = sb::Chunk(sb::Payload(chunk % 2 ? "TRAN" : "MESH", 300 + random() % 20000, static_cast<unsigned int>(chunk)), "", level);
        if (chunk % 4 == 1) section[8 + 2 + random() % 8] ^= static_cast<char>(1u << (random() % 8));
        if (chunk % 4 == 2) section.resize(section.size() - 1 - random() % 10);
        bytes += section;
        ++chunk;
    }
    return bytes;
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
    inputs.emplace_back("random bytes around damaged and whole chunks", RandomStreamWithChunks(2u << 20));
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
        // Asserted because the loop indexes the real payloads by section position, and an extra
        // section would run past their end.
        ASSERT_EQ(result.sections.size(), hs::RealPayloads().size());
        for (size_t i = 0; i < result.sections.size(); ++i) {
            const std::string& payload = hs::RealPayloads()[i];
            EXPECT_EQ(result.sections[i].crc,
                      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(payload.data()),
                            static_cast<uInt>(payload.size())));
        }
        EXPECT_EQ(result.sink.Count(VornStep::WasteBudgetSpent), c.budgetSpent);
        // The limit ends a scan, so reaching it here could lose real sections that lie further on.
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

    const VornWastePolicy small{1, 4u << 20, 4u << 20};
    const ScanResult result = Scan(stream.Bytes(), small, false);
    EXPECT_EQ(result.sink.Count(VornStep::WasteBudgetSpent), 1);
    EXPECT_EQ(result.sink.Count(VornStep::WasteLimitReached), 1);
    // Nine bombs (1 MiB each, a kilobyte apart) pass the allowance of 4 MiB
    // and a byte per byte by 4 MiB; the section behind them is not reached.
    EXPECT_EQ(result.firstChunks, 9);
    EXPECT_TRUE(result.sections.empty());

    // A host that lifts the bound has every bomb tried and the section found.
    const ScanResult lifted = Scan(stream.Bytes(), VornWastePolicy{0, 4u << 20, 4u << 20}, false);
    EXPECT_EQ(lifted.firstChunks, 65);
    EXPECT_EQ(lifted.sections.size(), 1u);
    EXPECT_EQ(lifted.sink.Count(VornStep::WasteBudgetSpent), 0);
}

TEST(ScanWaste, BitRotLosesNoSectionAndNoNumber)
{
    // 320 sections in 2.7 MB; 288 of them inflate to 215 MB and fail.
    const std::string bytes = BitRotStream(320);
    const ScanResult plain = Scan(bytes, kNoWastePolicy, true);
    const ScanResult defended = Scan(bytes, kVornWastePolicy, false);
    ASSERT_EQ(plain.sections.size(), 32u);
    EXPECT_EQ(defended.sections, plain.sections);
    EXPECT_EQ(defended.sink.Count(VornStep::WasteBudgetSpent), 0);
    EXPECT_EQ(defended.sink.Count(VornStep::WasteLimitReached), 0);
}

TEST(ScanWaste, StoredBlockFloodKeepsTheNumbering)
{
    sb::StreamBuilder stream;
    stream.AddSection(sb::MakeSection(sb::Payload("TRAN", 6000, 1)).bytes)
        .AddSection(sb::MakeSection(sb::Payload("TRAN", 6000, 2)).bytes)
        .Fill(sb::kDefaultGap)
        .Append(NestedStoredFlood(2300))
        .AddSection(sb::MakeSection(sb::Payload("XXXX", 6000, 3)).bytes)
        .AddSection(sb::MakeSection(sb::Payload("TRAN", 6000, 4)).bytes)
        .AddSection(sb::MakeSection(sb::Payload("MESH", 6000, 5)).bytes)
        .Fill(sb::kDefaultGap);
    const ScanResult defended = Scan(stream.Bytes(), kVornWastePolicy, false);
    std::vector<int> numbers;
    for (const FoundSection& section : defended.sections) numbers.push_back(section.sectionNumber);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 0, 4, 4}));
    EXPECT_EQ(defended.sections, Scan(stream.Bytes(), kNoWastePolicy, true).sections);
    // The flood wastes far more per byte than any section inflates to: the
    // defence engages, but stored blocks are tried whatever their tag.
    EXPECT_EQ(defended.sink.Count(VornStep::WasteBudgetSpent), 1);
    EXPECT_EQ(defended.sink.Count(VornStep::WasteLimitReached), 0);
}

// Real zlib streams, cut and with bytes changed at random: the probe may only
// turn away what the whole inflate fails on.
TEST(ChunkProbe, TurnsAwayOnlyChunksThatCannotInflate)
{
    std::mt19937 random(2026);
    std::vector<std::pair<std::string, std::string>> chunks;  // payload, zlib stream
    for (const size_t size : {40u, 300u, 5000u, 70000u})
        for (const int level : {0, 1, 6, 9}) {
            const std::string payload = sb::Payload("TRAN", size, static_cast<unsigned int>(size) + static_cast<unsigned int>(level));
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
            const unsigned int claimed = u + static_cast<unsigned int>(round % 3) - 1;
            const auto length = static_cast<unsigned int>(changed.size());
            if (VornChunkMayInflate(changed.data(), length, claimed, probe)) continue;
            ++turnedAway;
            EXPECT_FALSE(VornDecompressChunk(changed.data(), length, claimed, output)) << "round " << round;
        }
    }
    EXPECT_GT(turnedAway, 1000);
}

}  // namespace
