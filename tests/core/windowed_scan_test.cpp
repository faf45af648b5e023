// A scan over a window that slides along the stream must find, inflate,
// list and report exactly what the scan of the whole stream in memory does,
// wherever the window's edges fall: across candidate headers, first chunks,
// runs of chunks, isConsumed bytes and the zeros past the end of the data.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ForeignFiles.h"
#include "HostileStreamBuilder.h"
#include "PartFileBuilder.h"
#include "SectionBuilder.h"
#include "core/VornByteSource.h"
#include "core/VornChunk.h"
#include "core/VornFormat.h"
#include "core/VornSectionScan.h"
#include "VornTestEnvironment.h"
#include "BenchInputs.h"

namespace {

namespace sb = section_builder;
namespace hs = hostile_stream;

// Everything the handler is given, as text: first chunks (with a checksum of
// their compressed bytes as the handler sees them), appended bytes, listings.
class RecordingHandler final : public VornSectionHandler {
public:
    VornFirstChunk HandleFirstChunk(const char* iCompressed, unsigned int iLength, unsigned int iUncompressed,
                                    int& ioDataCounter) override
    {
        log << "first " << iLength << ' ' << iUncompressed << ' ' << Crc(iCompressed, iLength) << '\n';
        if (!VornDecompressChunk(iCompressed, iLength, iUncompressed, _buffer)) return VornFirstChunk();
        const VornPayloadClass payload = VornClassifyPayload(_buffer.Data(), iUncompressed);
        if (payload.kind == VornPayloadKind::Other) return {true, payload.tag, false, ""};
        if (!payload.isDelta) VornTakeSectionNumber(payload.kind, ioDataCounter);
        Append(_buffer.Data(), iUncompressed);
        return {true, payload.tag, payload.isDelta, "section-" + std::to_string(ioDataCounter)};
    }
    bool Append(const char* iBytes, unsigned int iSize) override
    {
        log << "append " << iSize << ' ' << Crc(iBytes, iSize) << '\n';
        kept.append(iBytes, iSize);
        return true;
    }
    void EndSection(VornListing iListing) override { log << "end " << static_cast<int>(iListing) << '\n'; }

    std::ostringstream log;
    std::string kept;  // every byte of every section

private:
    static uLong Crc(const char* iBytes, unsigned int iSize)
    {
        return crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(iBytes), iSize);
    }
    VornScratchBuffer _buffer;
};

class RecordingSink final : public VornEventSink {
public:
    explicit RecordingSink(bool iEveryCandidate) : _everyCandidate(iEveryCandidate) {}
    void Report(const VornEvent& iEvent) override
    {
        log << static_cast<int>(iEvent.step) << ' ' << iEvent.at << ' ' << iEvent.uncompressed << ' '
            << iEvent.compressed << ' ' << iEvent.number << ' ' << iEvent.count << ' ' << iEvent.text << '\n';
    }
    bool WantsEveryCandidate() const override { return _everyCandidate; }
    std::ostringstream log;

private:
    bool _everyCandidate;
};

// A stream held in memory, handed out as a file would be; it can be made to
// end at iCutAt from the read that reaches past iCutAfter on, as a file that
// shrinks while it is read.
class MemoryReader final : public VornStreamReader {
public:
    explicit MemoryReader(const std::string& iBytes, size_t iCutAfter = SIZE_MAX, size_t iCutAt = SIZE_MAX)
        : _bytes(iBytes), _cutAfter(iCutAfter), _cutAt(iCutAt)
    {
    }
    size_t ReadAt(long long iOffset, char* oBuffer, size_t iLength) override
    {
        if (static_cast<size_t>(iOffset) + iLength > _cutAfter) _end = std::min(_end, _cutAt);
        const size_t at = std::min(static_cast<size_t>(iOffset), _end);
        const size_t count = std::min(iLength, _end - at);
        std::memcpy(oBuffer, _bytes.data() + at, count);
        bytesRead += count;
        return count;
    }
    size_t bytesRead = 0;

private:
    const std::string& _bytes;
    size_t _cutAfter;
    size_t _cutAt;
    size_t _end = SIZE_MAX;
};

struct ScanLog {
    std::string handler;
    std::string events;
};

ScanLog Scan(VornByteSource& ioBytes, const VornScanRules& iRules, bool iEveryCandidate)
{
    RecordingHandler handler;
    RecordingSink sink(iEveryCandidate);
    VornScanSections(ioBytes, iRules, handler, sink);
    return {handler.log.str(), sink.log.str()};
}

// Sections of each kind, isConsumed bytes, a damaged section whose bytes the
// scan walks through, runs with trailing chunks (one of them stored, larger
// than most windows and inflated in pieces), and a section that the end of
// the data cuts off inside such a chunk, so that it reads zeros past the end.
std::string FixtureStream()
{
    sb::Section damaged = sb::MakeSection(sb::Payload("TRAN", 7000, 9));
    damaged.bytes[damaged.bytes.size() - 2] ^= 0x5A;
    const std::string large = sb::Payload("MESH", (4u << 20) + 1, 12);
    const std::string cut = sb::MakeSection(sb::Payload("TRAN", sb::kRunChunkSize, 8), {large}).bytes;
    sb::StreamBuilder stream;
    stream.AddSection(sb::MakeSection(sb::Payload("TRAN", 6000, 1)).bytes, 0)
        .AddSection(sb::MakeSection(sb::Payload("MESH", 6000, 2)).bytes, 1)
        .AddSection(sb::MakeSection(sb::Payload("TRAN", 6000, 3, true)).bytes)
        .AddSection(sb::MakeSection(sb::Payload("XXXX", 6000, 4)).bytes, 1)
        .AddSection(damaged.bytes)
        .AddSection(sb::MakeSection(sb::Payload("TRAN", 2 * sb::kRunChunkSize + 5000, 5),
                                    {sb::Payload("TRAN", 3000, 6), sb::Payload("MESH", 200, 7)})
                        .bytes,
                    2)
        .AddSection(sb::MakeSection(sb::Payload("MESH", 6000, 10)).bytes)
        .AddSection(sb::MakeSection(sb::Payload("TRAN", sb::kRunChunkSize, 11), {large}).bytes)
        .Append(cut.substr(0, cut.size() - 40));
    return stream.Bytes();
}

// Random bytes with real sections and hostile headers dropped in at random.
std::string RandomStream(unsigned int iSeed)
{
    std::mt19937 random(iSeed);
    std::string bytes(600000 + random() % 300000, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() % 4 == 0 ? 0 : random());
    for (unsigned int i = 0; i < 12; ++i) {
        const std::string section =
            sb::MakeSection(sb::Payload(i % 3 ? "TRAN" : "MESH", 1000 + random() % 40000, iSeed + i)).bytes;
        const size_t at = random() % (bytes.size() - section.size());
        bytes.replace(at, section.size(), section);
        const std::string bogus =
            sb::ChunkHeader(static_cast<uint32_t>(1 + random() % (1u << 20)), static_cast<uint32_t>(random() % 70000)) +
            "\x78\x9c";
        bytes.replace(random() % (bytes.size() - bogus.size()), bogus.size(), bogus);
    }
    return bytes;
}

struct Input {
    std::string name;
    std::string bytes;
    // Also scanned with the isConsumed rule and with every candidate handed
    // to the handler (as at trace level 3); too slow for the dense streams.
    bool everyMode;
};

std::vector<Input> Inputs()
{
    std::vector<Input> inputs = {{"fixture", FixtureStream(), true},
                                 {"random 1", RandomStream(1), true},
                                 {"random 2", RandomStream(2), true},
                                 {"tagged bombs", hs::TaggedZeroBombs(48) + FixtureStream(), true}};
    for (const BenchKind kind : {BenchKind::Random, BenchKind::SerializedObjects, BenchKind::MeshFloats})
        inputs.push_back({BenchKindName(kind), MakeBenchInput(kind, 6u << 20, 4).bytes, false});
    for (const hs::Kind kind : {hs::Kind::Benign, hs::Kind::ZeroBombs, hs::Kind::EarlyFailures})
        inputs.push_back({hs::KindName(kind), hs::Make(kind, 4u << 20).bytes, false});
    // Compound files as raw bytes: their sectors cut sections apart, and the
    // small ones sit in the mini stream.
    PartFileBuilder part(kVornFirstTrailingChunksVersion);
    part.Partition(0, FixtureStream()).Attachment("Body", sb::Attachment(20, sb::Chunk(sb::Payload("TRAN", 5000, 3))));
    inputs.push_back({"part file", part.CompoundImage(), true});
    inputs.push_back({"scattered part file", part.CompoundImage({12, SiblingShape::Balanced, StreamLayout::Scattered}),
                      true});
    return inputs;
}

void ExpectWindowedScansEqualTheWholeScan(const std::vector<Input>& iInputs)
{
    // The smallest window, one that cuts every section, one that cuts 1 MiB
    // runs, and the production size.
    const size_t windows[] = {VornByteSource::kSmallestWindow, 4099, (1u << 20) + 4097, 8u << 20};
    for (const Input& input : iInputs) {
        SCOPED_TRACE(input.name);
        const long long size = static_cast<long long>(input.bytes.size());
        for (int mode = 0; mode < (input.everyMode ? 4 : 1); ++mode) {
            const bool everyCandidate = (mode & 1) != 0;
            VornScanRules rules;
            rules.fileVersion = kVornFirstTrailingChunksVersion;
            rules.isConsumedApplies = (mode & 2) != 0;
            VornByteSource whole(input.bytes.data(), size);
            const ScanLog expected = Scan(whole, rules, everyCandidate);
            for (const size_t window : windows) {
                SCOPED_TRACE(testing::Message() << "window " << window << ", mode " << mode);
                MemoryReader reader(input.bytes);
                VornByteSource windowed(reader, size, window);
                const ScanLog found = Scan(windowed, rules, everyCandidate);
                EXPECT_EQ(found.handler, expected.handler);
                EXPECT_EQ(found.events, expected.events);
            }
        }
    }
}

TEST(WindowedScan, FindsAndReportsWhatTheScanInMemoryDoes)
{
    ExpectWindowedScansEqualTheWholeScan(Inputs());
}

TEST(WindowedScan, FindsAndReportsWhatTheScanInMemoryDoesOnFilesOfOtherSoftware)
{
    std::vector<std::filesystem::path> files;
    VORN_FOREIGN_FILES_OR_SKIP(files);
    std::vector<Input> inputs;
    for (const auto& file : files) inputs.push_back({file.filename().string(), ReadWholeFile(file.u8string()), true});
    ExpectWindowedScansEqualTheWholeScan(inputs);
}

TEST(WindowedScan, StreamThatShrinksIsScannedAsFarAsItWasRead)
{
    sb::StreamBuilder stream;
    stream.AddSection(sb::MakeSection(sb::Payload("TRAN", 6000, 1)).bytes)
        .Fill(300000)
        .AddSection(sb::MakeSection(sb::Payload("TRAN", 6000, 2)).bytes)
        .Fill(sb::kDefaultGap);
    const std::string bytes = stream.Bytes();
    // Cut in the filler once the window reads past 100000 bytes.
    MemoryReader reader(bytes, 100000, 200000);
    VornByteSource windowed(reader, static_cast<long long>(bytes.size()), 4096);
    const ScanLog found = Scan(windowed, VornScanRules(), false);
    EXPECT_EQ(windowed.Size(), 200000);

    const std::string read = bytes.substr(0, 200000);
    VornByteSource whole(read.data(), static_cast<long long>(read.size()));
    EXPECT_EQ(found.handler, Scan(whole, VornScanRules(), false).handler);
}

// A chunk too large to inflate whole is fed to the inflater in pieces, here
// of a window much smaller than its compressed bytes.
TEST(WindowedScan, LargeChunkIsInflatedFromPiecesOfTheWindow)
{
    const std::string first = sb::Payload("TRAN", sb::kRunChunkSize, 1);
    const std::string large = sb::Payload("TRAN", (4u << 20) + 3, 2);
    sb::StreamBuilder stream;
    const sb::Section section = sb::MakeSection(first, {large});
    stream.AddSection(section.bytes).Fill(sb::kDefaultGap);
    const std::string bytes = stream.Bytes();
    ASSERT_GT(section.bytes.size() - sb::Compress(first).size(), 1u << 20);
    MemoryReader reader(bytes);
    VornByteSource windowed(reader, static_cast<long long>(bytes.size()), 64u << 10);
    VornScanRules rules;
    rules.fileVersion = kVornFirstTrailingChunksVersion;
    RecordingHandler handler;
    RecordingSink sink(false);
    VornScanSections(windowed, rules, handler, sink);
    EXPECT_TRUE(handler.kept == first + large);
}

// Sliding keeps the bytes it holds: a window that read them again at each
// step, or for each section, would cost the scan its speed.
TEST(WindowedScan, ReadsEachByteAboutOnce)
{
    const std::string bytes = MakeBenchInput(BenchKind::SerializedObjects, 6u << 20, 4).bytes;
    for (const size_t window : {size_t{64} << 10, size_t{1} << 20}) {
        SCOPED_TRACE(window);
        MemoryReader reader(bytes);
        VornByteSource windowed(reader, static_cast<long long>(bytes.size()), window);
        Scan(windowed, VornScanRules(), false);
        EXPECT_LE(reader.bytesRead, bytes.size() + bytes.size() / 100);
    }
}

}  // namespace
