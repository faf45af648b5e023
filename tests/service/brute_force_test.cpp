// The brute-force scan of serialized stream bytes: which groups are
// candidates, where the scan resumes, how sections are numbered, listed and
// recorded, continued sections, the imported-body table, hostile data near
// the end, and the public wrapper.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "AllocationCeiling.h"
#include "FeatureListBuilder.h"
#include "SectionBuilder.h"
#include "VornTestAccess.h"
#include "VornTestEnvironment.h"
#include "ZELResult.h"
#include "ZELSystem.h"

namespace {

namespace sb = section_builder;
namespace fs = std::filesystem;

using Names = std::vector<std::string>;

std::string Text(const ZELUnicodeString& iText) { return iText.CastToCharPtr(); }

// A short payload of zeros with a tag: it compresses to a few bytes, which
// leaves room for chosen bytes inside a small compressed size.
std::string ZeroPayload(const std::string& iTag, size_t iSize)
{
    std::string payload(iSize, '\0');
    payload.replace(sb::kTagOffset, iTag.size(), iTag);
    return payload;
}

class BruteForceTest : public testing::Test {
protected:
    explicit BruteForceTest(const char* iTraceLevel = nullptr) : _environment(iTraceLevel)
    {
        VornExtractStreamsTestAccess::Init(_services, "part.qtxprt");
        _directory = Text(VornExtractStreamsTestAccess::ExtractPath(_services));
    }

    struct Lists {
        Names partitions;
        Names meshes;
    };

    // Buffer mode over an exactly sized heap copy, so that any read outside
    // the data shows under the address sanitizer.
    Lists Extract(const std::string& iStreamName, const std::string& iBytes, int iConfig = 0,
                  bool iIgnoreIsConsumed = false, const char* iKey = nullptr)
    {
        std::vector<char> bytes(iBytes.begin(), iBytes.end());
        char dummy = 0;
        return Convert(VornExtractStreamsTestAccess::BruteForceExtraction(
            _services, iStreamName.c_str(), bytes.empty() ? &dummy : bytes.data(),
            static_cast<unsigned int>(bytes.size()), 0, iConfig, iIgnoreIsConsumed, iKey,
            iKey ? static_cast<unsigned int>(std::string(iKey).size()) : 0));
    }

    Lists ExtractFromFile(const std::string& iStreamName, const std::string& iBytes)
    {
        const std::string input = _environment.TempDir() + NativePath("/stream.bin");
        EXPECT_TRUE(WriteWholeFile(input, iBytes));
        unsigned int file = 0;
        EXPECT_EQ(ZELFOpen(input.c_str(), "rb", &file), ZEL_S_OK);
        const Lists lists = Convert(VornExtractStreamsTestAccess::BruteForceExtraction(
            _services, iStreamName.c_str(), nullptr, 0, file, 0, false, nullptr, 0));
        ZELFClose(file);
        return lists;
    }

    std::set<std::string> Files() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(_directory)) names.insert(entry.path().filename().string());
        return names;
    }

    void RemoveFiles() const
    {
        for (const auto& entry : fs::directory_iterator(_directory)) fs::remove_all(entry.path());
    }

    std::string Path(const std::string& iName) const { return JoinPath(_directory, iName); }

    unsigned int& FileVersion() { return VornExtractStreamsTestAccess::FileVersion(_services); }

    // The list recorded for iConfig, or null.
    const ZELOmxArray<int>* Recorded(int iConfig)
    {
        return VornExtractStreamsTestAccess::ImportedBodyIds(_services).LocateItem(iConfig);
    }

    ScopedTestEnvironment _environment;
    VornExtractStreamsServices _services;
    std::string _directory;

private:
    // Names relative to the per-file directory; anything elsewhere keeps its
    // full path, so that a file outside it shows in a failure.
    Lists Convert(const ZELOmxArray<ZELOmxArray<ZELUnicodeString>>& iLists) const
    {
        const auto names = [this](const ZELOmxArray<ZELUnicodeString>& iPaths) {
            Names result;
            for (const ZELUnicodeString& path : iPaths) {
                std::string text = Text(path);
                if (text.rfind(_directory + NativePath("/"), 0) == 0) text.erase(0, _directory.size() + 1);
                result.push_back(text);
            }
            return result;
        };
        EXPECT_EQ(iLists.Size(), 2);
        if (iLists.Size() != 2) return {};
        return {names(iLists.GetR(1)), names(iLists.GetR(2))};
    }
};

class BruteForceTracedTest : public BruteForceTest {
protected:
    BruteForceTracedTest() : BruteForceTest("1") {}
};

class BruteForceChunkTracedTest : public BruteForceTest {
protected:
    BruteForceChunkTracedTest() : BruteForceTest("3") {}
};

// With the trace off the scan passes over candidates whose data cannot start
// a zlib stream; with it on it visits every candidate. Both must hold.
class BruteForceEachTraceLevelTest : public BruteForceTest, public testing::WithParamInterface<const char*> {
protected:
    BruteForceEachTraceLevelTest() : BruteForceTest(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(TraceOffAndFull, BruteForceEachTraceLevelTest, testing::Values("0", "3"));

std::vector<int> Ints(const ZELOmxArray<int>* iList)
{
    std::vector<int> values;
    if (iList)
        for (int value : *iList) values.push_back(value);
    return values;
}

TEST_F(BruteForceTest, NumbersAndListsSectionsByTagInBothModes)
{
    struct Placed {
        const char* tag;
        bool delta;
        const char* file;  // written, or null
    };
    // Another tag takes a number without a file; a delta, mesh or not, makes
    // no file and is listed nowhere.
    const Placed placed[] = {
        {"MESH", false, "Config-0-Partition-Mesh-0"}, {"TRAN", false, "Config-0-Partition-Data-1"},
        {"OTHR", false, nullptr},                     {"TRAN", true, nullptr},
        {"MESH", true, nullptr},                      {"TRAN", false, "Config-0-Partition-Data-3"},
        {"MESH", false, "Config-0-Partition-Mesh-3"},
    };
    sb::StreamBuilder stream;
    std::vector<std::string> payloads;
    for (const Placed& p : placed) {
        payloads.push_back(sb::Payload(p.tag, sb::kDefaultPayloadSize, static_cast<unsigned int>(payloads.size() + 1),
                                       p.delta));
        stream.AddSection(sb::MakeSection(payloads.back()).bytes);
    }
    stream.Fill(16);

    for (const bool fileMode : {false, true}) {
        SCOPED_TRACE(fileMode ? "file mode" : "buffer mode");
        RemoveFiles();
        const Lists lists = fileMode ? ExtractFromFile("Config-0-Partition", stream.Bytes())
                                     : Extract("Config-0-Partition", stream.Bytes());
        EXPECT_EQ(lists.partitions, (Names{"Config-0-Partition-Data-1", "Config-0-Partition-Data-3"}));
        EXPECT_EQ(lists.meshes, (Names{"Config-0-Partition-Mesh-0", "Config-0-Partition-Mesh-3"}));
        std::set<std::string> expectedFiles;
        for (size_t i = 0; i < std::size(placed); ++i) {
            if (!placed[i].file) continue;
            expectedFiles.insert(placed[i].file);
            EXPECT_TRUE(ReadWholeFile(Path(placed[i].file)) == payloads[i]) << placed[i].file;
        }
        EXPECT_EQ(Files(), expectedFiles);
    }
}

TEST_F(BruteForceTest, SectionFilesThatCannotBeCreatedAreNotListed)
{
    sb::StreamBuilder stream;
    stream.AddSection(sb::MakeSection(sb::Payload("TRAN", 5000, 1)).bytes)
        .AddSection(sb::MakeSection(sb::Payload("MESH", 5000, 2)).bytes)
        .Fill(16);
    const std::string plain = Path("plain");
    ASSERT_TRUE(WriteWholeFile(plain, "x"));
    for (const std::string& directory : {Path("missing"), plain}) {
        SCOPED_TRACE(directory);
        VornExtractStreamsTestAccess::ExtractPath(_services) = directory.c_str();
        const Lists lists = Extract("Config-0-Partition", stream.Bytes());
        EXPECT_TRUE(lists.partitions.empty());
        EXPECT_TRUE(lists.meshes.empty());
    }
    EXPECT_EQ(Files(), std::set<std::string>{"plain"});
    EXPECT_EQ(ReadWholeFile(plain), "x");
}

TEST_F(BruteForceTracedTest, CandidateTest)
{
    struct Case {
        unsigned int u;
        unsigned int c;
        size_t dataSize;  // from the header at 0
        bool candidate;
    };
    const Case cases[] = {
        {1, 0, 64, false},      {2, 1, 64, false},           {3, 2, 64, true},
        {5, 5, 64, false},      {4, 9, 64, false},           {1048577, 100, 400, false},
        {1048576, 100, 400, true},  // a continued section's first chunk
        {1000, 200, 200, false},    // c must stay below the data behind the header
        {1000, 200, 201, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "u " << c.u << " c " << c.c << " data " << c.dataSize);
        std::string bytes = sb::ChunkHeader(c.u, c.c);
        bytes.resize(c.dataSize, sb::kFiller);
        testing::internal::CaptureStderr();
        const Lists lists = Extract("Config-0-Partition", bytes);
        const std::string trace = testing::internal::GetCapturedStderr();
        const std::string line = "\nZipped file BF possible at position 8 size Uncompressed : " + std::to_string(c.u) +
                                 " size Compressed : " + std::to_string(c.c) + "!\n";
        EXPECT_EQ(trace.find(line) != std::string::npos, c.candidate) << trace;
        EXPECT_TRUE(lists.partitions.empty());
    }
}

TEST_F(BruteForceTest, ResumesSevenBytesBeforeTheEndOfAOneChunkSection)
{
    // A section at 0 whose c of 50 counts bytes behind its zlib stream (the
    // decompressor ignores them). The scan goes on at 51, so a section that
    // starts there is found, and one that starts at 50 is passed over.
    const std::string zlib = sb::Compress(ZeroPayload("TRAN", 200));
    ASSERT_LT(zlib.size(), 43u);
    const std::string first = sb::ChunkHeader(200, 50) + zlib + std::string(50 - zlib.size(), sb::kFiller);
    const std::string second = sb::MakeSection(sb::Payload("TRAN")).bytes;

    struct Case {
        size_t secondAt;
        std::set<std::string> files;
    };
    const Case cases[] = {
        {51, {"Config-0-Partition-Data-1", "Config-0-Partition-Data-2"}},
        {50, {"Config-0-Partition-Data-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "second section at " << c.secondAt);
        RemoveFiles();
        sb::StreamBuilder stream;
        stream.Append(first).Put(c.secondAt, second).Fill(16);
        Extract("Config-0-Partition", stream.Bytes());
        EXPECT_EQ(Files(), c.files);
        EXPECT_TRUE(ReadWholeFile(Path("Config-0-Partition-Data-1")) == ZeroPayload("TRAN", 200));
    }
}

TEST_F(BruteForceTest, ContinuedSectionTakesLaterChunksFromVersion13170)
{
    const std::string payload = sb::Payload("TRAN", sb::kRunChunkSize + 600, 3);
    const std::string later = sb::Pattern(300, 4);
    const std::string other = sb::Payload("TRAN", sb::kDefaultPayloadSize, 5);
    sb::StreamBuilder stream;
    stream.AddSection(sb::MakeSection(payload, {later}).bytes).Append(sb::ChunkHeader(0, 0));
    stream.AddSection(sb::MakeSection(other).bytes).Fill(16);

    struct Case {
        unsigned int version;
        std::string firstFile;
        // Up to 13169 the scan goes on 7 bytes before the end of the run's
        // last chunk and meets the later chunk as a section of its own, whose
        // payload has no tag: it takes a number without a file.
        const char* otherFile;
    };
    const Case cases[] = {
        {13169, payload, "Config-0-Partition-Data-3"},
        {13170, payload + later, "Config-0-Partition-Data-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version);
        RemoveFiles();
        FileVersion() = c.version;
        const Lists lists = Extract("Config-0-Partition", stream.Bytes());
        EXPECT_EQ(lists.partitions, (Names{"Config-0-Partition-Data-1", c.otherFile}));
        EXPECT_EQ(Files(), (std::set<std::string>{"Config-0-Partition-Data-1", c.otherFile}));
        const std::string written = ReadWholeFile(Path("Config-0-Partition-Data-1"));
        EXPECT_EQ(written.size(), c.firstFile.size());
        EXPECT_TRUE(written == c.firstFile);
        EXPECT_TRUE(ReadWholeFile(Path(c.otherFile)) == other);
    }
}

TEST_F(BruteForceTest, ImportedBodyTableBoundsTheScan)
{
    // A section in front of the table is never scanned.
    const std::string inFront = sb::MakeSection(sb::Payload("TRAN", sb::kDefaultPayloadSize, 9)).bytes;
    const auto streamWith = [&](const std::u16string& iTypeKey, int iNumberOfBodies) {
        ImportedBodyTable table;
        table.leading = std::string(16, sb::kFiller) + inFront + std::string(16, sb::kFiller);
        table.typeKey = iTypeKey;
        table.numberOfBodies = iNumberOfBodies;
        sb::StreamBuilder stream;
        stream.Append(table.Build());
        for (unsigned int seed = 1; seed <= 3; ++seed)
            stream.AddSection(sb::MakeSection(sb::Payload("TRAN", sb::kDefaultPayloadSize, seed)).bytes);
        return stream.Fill(16).Bytes();
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* key;
        std::vector<int> recorded;  // also the numbers of the files written
    };
    const Case cases[] = {
        {"two bodies", streamWith(u"ipt", 2), "moMBimport_c", {1, 2}},
        {"more bodies than sections", streamWith(u"prt.1", 5), "moMBimport_c", {1, 2, 3}},
        {"no limit at 0", streamWith(u"stp", 0), "moMBimport_c", {1, 2, 3}},
        {"no limit below 0", streamWith(u"igs", -1), "moMBimport_c", {1, 2, 3}},
        {"table key missing", streamWith(u"ipt", 2), "moMBexport_c", {}},
        {"import-type key missing", streamWith(u"xyz", 2), "moMBimport_c", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveFiles();
        VornExtractStreamsTestAccess::ImportedBodyIds(_services).RemoveAll();
        const Lists lists = Extract("Config-2-FeatureBodies", c.bytes, 2, true, c.key);
        Names expected;
        for (int number : c.recorded) expected.push_back("Config-2-FeatureBodies-Data-" + std::to_string(number));
        EXPECT_EQ(lists.partitions, expected);
        EXPECT_EQ(Files(), std::set<std::string>(expected.begin(), expected.end()));
        EXPECT_EQ(Ints(Recorded(2)), c.recorded);
        EXPECT_EQ(Recorded(2) != nullptr, !c.recorded.empty());
    }
}

TEST_F(BruteForceTracedTest, IsConsumedDecidesWhatIsListedAndRecorded)
{
    const auto streamOf = [](std::vector<std::pair<const char*, int>> iSections, size_t iFirstGap) {
        sb::StreamBuilder stream;
        unsigned int seed = 1;
        for (const auto& [tag, isConsumed] : iSections) {
            const bool delta = std::string(tag) == "DELTA";
            const std::string payload = sb::Payload(delta ? "TRAN" : tag, 5000, seed, delta);
            stream.AddSection(sb::MakeSection(payload).bytes, isConsumed, seed == 1 ? iFirstGap : sb::kDefaultGap);
            ++seed;
        }
        return stream.Fill(16).Bytes();
    };
    // isConsumed 0, 1 and 2 on transmit sections; a consumed mesh is listed.
    const std::string mixed =
        streamOf({{"TRAN", 0}, {"TRAN", 1}, {"TRAN", 2}, {"MESH", 1}, {"TRAN", 0}}, sb::kDefaultGap);
    const Names allFour = {"-Data-1", "-Data-2", "-Data-3", "-Data-4"};

    struct Case {
        const char* name;
        std::string stream;
        const char* streamName;
        bool ignoreIsConsumed;
        Names partitions;          // suffixes behind the stream name
        bool entry;                // an _importedBodyIds entry is expected
        std::vector<int> recorded;
        const char* closingTrace;  // or null
    };
    const Case cases[] = {
        {"feature bodies", mixed, "Config-3-FeatureBodies", false, {"-Data-1", "-Data-3", "-Data-4"}, true,
         {1, 3, 4}, "Found some consumed imported bodies, total: 5 and consumed: 2\n"},
        {"isConsumed ignored", mixed, "Config-3-FeatureBodies", true, allFour, true, {1, 2, 3, 4}, nullptr},
        {"not feature bodies", mixed, "Config-3-Partition", false, allFour, false, {}, nullptr},
        {"only deltas", streamOf({{"DELTA", 0}, {"MESH", 0}, {"DELTA", 2}}, sb::kDefaultGap),
         "Config-3-FeatureBodies", false, {}, false, {}, nullptr},
        // The byte would lie one before the data: it reads as 0.
        {"isConsumed before the data", streamOf({{"TRAN", -1}}, 29), "Config-3-FeatureBodies", false, {"-Data-1"},
         true, {1}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveFiles();
        auto& ids = VornExtractStreamsTestAccess::ImportedBodyIds(_services);
        ids.RemoveAll();
        ZELOmxArray<int> earlier;
        earlier.Append(99);
        ids.InsertItem(3, earlier);

        testing::internal::CaptureStderr();
        const Lists lists = Extract(c.streamName, c.stream, 3, c.ignoreIsConsumed);
        const std::string trace = testing::internal::GetCapturedStderr();

        Names expected;
        for (const std::string& suffix : c.partitions) expected.push_back(c.streamName + suffix);
        EXPECT_EQ(lists.partitions, expected);
        EXPECT_EQ(Ints(Recorded(3)), c.entry ? c.recorded : std::vector<int>{99});
        EXPECT_EQ(trace.find("Found some consumed") != std::string::npos, c.closingTrace != nullptr) << trace;
        if (c.closingTrace) {
            EXPECT_NE(trace.find(c.closingTrace), std::string::npos) << trace;
        }
    }
    // A consumed transmit section stays on disk without being listed.
    RemoveFiles();
    Extract("Config-3-FeatureBodies", mixed, 3);
    EXPECT_TRUE(FileExists(Path("Config-3-FeatureBodies-Data-2")));
    EXPECT_TRUE(FileExists(Path("Config-3-FeatureBodies-Mesh-3")));
}

TEST_P(BruteForceEachTraceLevelTest, ZerosPastTheEndOfTheData)
{
    // A section at the very end whose last bytes are zeros: cut them off the
    // data (up to the 7 bytes the candidate test allows) and they read as
    // zeros again, so the section is still found. Cutting more damages it.
    // The first payload's bytes sum to 65520, so the adler-32 of its zlib
    // stream, the stream's last four bytes, ends in two zero bytes.
    std::string adlerEndsInZeros = ZeroPayload("TRAN", 5000);
    adlerEndsInZeros.replace(100, 255, std::string(255, '\xFF'));
    adlerEndsInZeros[355] = static_cast<char>(186);
    const std::string pattern = sb::Payload("TRAN", 5000, 11);
    struct Case {
        const char* name;
        std::string payload;
        std::string chunk;
    };
    const Case cases[] = {
        {"zlib stream ending in zero bytes", adlerEndsInZeros, sb::Chunk(adlerEndsInZeros)},
        {"c counting zero bytes behind the stream", pattern, sb::Chunk(pattern, std::string(7, '\0'))},
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        const size_t zeros = c.chunk.size() - 1 - c.chunk.find_last_not_of('\0');
        ASSERT_GE(zeros, 2u) << c.name;
        const std::string full = std::string(16, sb::kFiller) + c.chunk;
        for (size_t cut = 0; cut <= full.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << cut << " bytes cut off");
            const bool found = cut <= std::min<size_t>(zeros, 7);
            const Lists lists = Extract("Config-0-Partition", full.substr(0, full.size() - cut));
            ASSERT_EQ(lists.partitions.size(), found ? 1u : 0u);
            if (found) {
                ASSERT_TRUE(ReadWholeFile(Path("Config-0-Partition-Data-1")) == c.payload);
            }
        }
    }
    testing::internal::GetCapturedStderr();
}

TEST_P(BruteForceEachTraceLevelTest, CandidatesCutOffByTheEndOfTheData)
{
    // Chunk headers whose compressed bytes run past the end, at every place
    // near the end of small data: nothing is found, nothing is read outside
    // the data.
    const std::string tails[] = {
        sb::ChunkHeader(3000, 2) + "\x78\x9C",
        sb::ChunkHeader(3000, 7) + "\x78\x9C\x01\x02",
        sb::ChunkHeader(1048576, 40) + "\x78\xDA",
        sb::ChunkHeader(40, 39),
    };
    testing::internal::CaptureStderr();
    for (size_t size = 0; size <= 24; ++size) {
        for (const std::string& tail : tails) {
            for (size_t at = 0; at <= size; ++at) {
                std::string bytes(size, sb::kFiller);
                bytes.replace(at, std::min(tail.size(), size - at), tail, 0, std::min(tail.size(), size - at));
                const Lists lists = Extract("Config-0-Partition", bytes);
                ASSERT_TRUE(lists.partitions.empty() && lists.meshes.empty()) << "size " << size << " at " << at;
            }
        }
    }
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Files().empty());
}

TEST_P(BruteForceEachTraceLevelTest, HostileChunkBehindAContinuedSection)
{
    // What follows a section's first 1 MiB chunk at the very end of the
    // data. Sizes no deflate data can have, or that reach past the end, must
    // neither size a buffer nor be read outside the data; the section keeps
    // its first chunk.
    const std::string payload = sb::Payload("TRAN", sb::kRunChunkSize, 12);
    const std::string head = std::string(16, sb::kFiller) + sb::Chunk(payload);
    const std::string more = sb::Pattern(600, 13);
    const std::string zlib = sb::Compress(more);
    struct Case {
        const char* name;
        std::string tail;
        std::string written;
    };
    const Case cases[] = {
        {"nothing", "", payload},
        {"part of a header", sb::ChunkHeader(600, 300).substr(0, 3), payload},
        {"u above 1032 times c", sb::ChunkHeader(0xFFFFFFFFu, 100) + zlib, payload},
        {"c beyond the data", sb::ChunkHeader(0xFFFFFFFFu, 0xFFFFFFFEu) + zlib, payload},
        {"a 1 MiB chunk cut short", sb::ChunkHeader(1048576, 50000) + zlib, payload},
        {"a good chunk, then a header past the end", sb::Chunk(more) + sb::ChunkHeader(0xFFFFFFFFu, 16),
         payload + more},
    };
    FileVersion() = 13170;
    const ScopedAllocationCeiling ceiling(64u << 20);
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveFiles();
        const Lists lists = Extract("Config-0-Partition", head + c.tail);
        EXPECT_EQ(lists.partitions, Names{"Config-0-Partition-Data-1"});
        const std::string written = ReadWholeFile(Path("Config-0-Partition-Data-1"));
        EXPECT_EQ(written.size(), c.written.size());
        EXPECT_TRUE(written == c.written);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ceiling.LargestAboveLimit(), 0u);
}

TEST_F(BruteForceChunkTracedTest, TracesEveryCandidateInOrder)
{
    // A one-chunk section, a candidate whose bytes are no zlib stream, and a
    // continued section with two later chunks; the data ends right behind
    // them, so the next header reads as zeros.
    const sb::Section one = sb::MakeSection(sb::Payload("TRAN", 5000, 21));
    const std::string decoy = sb::ChunkHeader(5000, 40) + std::string(40, '\x11');
    const sb::Section continued = sb::MakeSection(sb::Payload("TRAN", sb::kRunChunkSize + 700, 22),
                                                  {sb::Pattern(300, 23), sb::Pattern(250, 24)});
    sb::StreamBuilder stream;
    stream.AddSection(one.bytes, -1, 16).AddSection(decoy, -1, 16).AddSection(continued.bytes, -1, 16);
    const std::vector<size_t>& at = stream.SectionOffsets();
    FileVersion() = 13170;

    testing::internal::CaptureStderr();
    Extract("Config-0-Partition", stream.Bytes());
    const std::string trace = testing::internal::GetCapturedStderr();

    const auto n = [](auto iValue) { return std::to_string(iValue); };
    const auto candidate = [&](size_t iAt, unsigned int iU, unsigned int iC) {
        return "\nZipped file BF possible at position " + n(iAt + 8) + " size Uncompressed : " + n(iU) +
               " size Compressed : " + n(iC) + "!\n";
    };
    const auto chunk = [&](const char* iLabel, size_t iChunk) {
        const sb::ChunkLayout& layout = continued.chunks[iChunk];
        return iLabel + n(at[2] + layout.offset) + " size Uncompressed : " + n(layout.uncompressed) +
               " size Compressed : " + n(layout.compressed) + "!\n";
    };
    const std::string data = _directory + NativePath("/Config-0-Partition-Data-");
    const std::string expected =
        "    Entering VornExtractStreamsServices::BruteForceExtraction  for Config-0-Partition\n"
        "Size of stream " + n(stream.Size()) + "\n" +
        candidate(at[0], one.chunks[0].uncompressed, one.chunks[0].compressed) +
        "Entering UncompressCallAndCreateFile\n"
        " Data stream\n"
        "    ZELFOpen: " + data + "1\n"
        "    Transmit file found (partition or delta)\n" +
        candidate(at[1], 5000, 40) +
        "Entering UncompressCallAndCreateFile\n"
        "   UncompressCall failed, not a valid stream !\n" +
        candidate(at[2], sb::kRunChunkSize, continued.chunks[0].compressed) +
        "Entering UncompressCallAndCreateFile\n"
        " Data stream\n"
        "    ZELFOpen: " + data + "2\n"
        "Big file part 0\n" +
        chunk("Position: ", 1) +
        "_fileVer > 13169 special handling!\n" +
        chunk("Position: ", 2) + chunk("More!! Position: ", 3) +
        "End of uncompress Position: " + n(stream.Size()) + " size Uncompressed : 0 size Compressed : 0\n"
        "    Transmit file found (partition or delta)\n";
    EXPECT_EQ(trace, expected);
}

TEST_F(BruteForceTracedTest, PublicWrapperReportsAPathThatCannotBeOpened)
{
    const std::string missing = _environment.TempDir() + NativePath("/missing.bin");
    testing::internal::CaptureStderr();
    _services.BruteForceExtraction(missing.c_str());
    const std::string trace = testing::internal::GetCapturedStderr();
    const std::string entry = "    Entering VornExtractStreamsServices::BruteForceExtraction  for " + missing + "\n";
    EXPECT_EQ(trace.rfind(entry, 0), 0u) << trace;
    // The directory Init made goes again: a failed extraction leaves nothing.
    const std::string path = Text(VornExtractStreamsTestAccess::ExtractPath(_services));
    const std::string failed = "Failed to open!\nRemove directory " + path + "\n";
    ASSERT_GE(trace.size(), failed.size());
    EXPECT_EQ(trace.substr(trace.size() - failed.size()), failed) << trace;
    EXPECT_EQ(trace.find("Size of"), std::string::npos) << trace;
    EXPECT_FALSE(FileExists(path));
}

TEST_F(BruteForceTracedTest, PublicWrapperWritesInsideThePerFileDirectory)
{
    const std::string transmit = sb::Payload("TRAN", 5000, 31);
    const std::string mesh = sb::Payload("MESH", 5000, 32);
    sb::StreamBuilder stream;
    stream.AddSection(sb::MakeSection(transmit).bytes).AddSection(sb::MakeSection(mesh).bytes).Fill(16);
    const std::string base = _environment.TempDir();
    fs::create_directories(base + NativePath("/in/sub"));
    ASSERT_TRUE(WriteWholeFile(base + NativePath("/in/blob.bin"), stream.Bytes()));

    const fs::path workingDirectory = fs::current_path();
    fs::current_path(base);
    const std::string forms[] = {base + NativePath("/in/blob.bin"), base + NativePath("/in/sub/../blob.bin"), "in/blob.bin", "./in/blob.bin"};
    for (const std::string& path : forms) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStderr();
        _services.BruteForceExtraction(path.c_str());
        const std::string trace = testing::internal::GetCapturedStderr();
        const std::string directory = Text(VornExtractStreamsTestAccess::ExtractPath(_services));
        EXPECT_EQ(trace.rfind("    Entering VornExtractStreamsServices::BruteForceExtraction  for " + path + "\n", 0),
                  0u)
            << trace;
        EXPECT_TRUE(ReadWholeFile(directory + NativePath("/blob.bin-Data-1")) == transmit);
        EXPECT_TRUE(ReadWholeFile(directory + NativePath("/blob.bin-Mesh-1")) == mesh);
        EXPECT_FALSE(FileExists(base + NativePath("/in/blob.bin-Data-1")));
        EXPECT_FALSE(FileExists(base + NativePath("/in/sub/blob.bin-Data-1")));
        fs::remove_all(directory);
    }
    fs::current_path(workingDirectory);
}

}  // namespace
