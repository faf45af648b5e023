// What the C interface tells of an input beyond its results: the same
// extraction of a path, of bytes in memory and of a host's reader; the
// outcome of each kind of input; every section a scan found; listings; and
// the record that the tool and the Python batch show.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "FeatureListBuilder.h"
#include "HostileStreamBuilder.h"
#include "PartFileBuilder.h"
#include "SectionBuilder.h"
#include "VornTestEnvironment.h"
#include "vorn_extract.h"

namespace {

namespace sb = section_builder;
namespace hs = hostile_stream;
using Json = nlohmann::ordered_json;

const std::string kExamples = VORN_CAPI_SAMPLES_DIR;

std::string Taken(char* iText)
{
    const std::string text = iText ? iText : "(null)";
    vorn_free(iText);
    return text;
}

// A host's reader over bytes it holds, which notes the largest read asked for.
struct CountingReader {
    const std::string* bytes;
    size_t largestRead = 0;

    static size_t Read(void* iContext, unsigned long long iOffset, void* oBuffer, size_t iSize)
    {
        CountingReader& self = *static_cast<CountingReader*>(iContext);
        self.largestRead = std::max(self.largestRead, iSize);
        if (iOffset >= self.bytes->size()) return 0;
        const size_t count = std::min<size_t>(iSize, self.bytes->size() - iOffset);
        std::memcpy(oBuffer, self.bytes->data() + iOffset, count);
        return count;
    }
};

// Stands in for the host's SHA-256: a digest of every byte and the size, so
// that equal records mean equal buffers.
int TestDigest(void*, const void* iData, size_t iSize, char* oHex)
{
    unsigned long long hash = 14695981039346656037ull;
    for (size_t i = 0; i < iSize; ++i) hash = (hash ^ static_cast<const unsigned char*>(iData)[i]) * 1099511628211ull;
    std::snprintf(oHex, 65, "%016llx%016llx%032zx", hash, hash ^ iSize, iSize);
    return 0;
}

int FailingDigest(void*, const void*, size_t, char*) { return 1; }

class HostInputsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vorn_extractor_create(&_handle), VORN_OK); }
    void TearDown() override { vorn_extractor_destroy(_handle); }

    std::string Record(const char* iShown = nullptr)
    {
        char* json = nullptr;
        EXPECT_EQ(vorn_record_json(_handle, 0, iShown, &TestDigest, nullptr, &json), VORN_OK);
        return Taken(json);
    }

    // Outcome, reason and text of the last call as one line.
    std::string Outcome()
    {
        vorn_outcome outcome = VORN_OUTCOME_EXTRACTED;
        vorn_reason reason = VORN_REASON_NONE;
        long long offset = 0;
        EXPECT_EQ(vorn_last_outcome(_handle, &outcome, &reason, &offset), VORN_OK);
        char* text = nullptr;
        EXPECT_EQ(vorn_last_error(_handle, &text), VORN_OK);
        return std::to_string(outcome) + " " + std::to_string(reason) + " " + std::to_string(offset) + " " +
               Taken(text);
    }

    std::vector<vorn_found_section> FoundSections()
    {
        size_t count = 0;
        EXPECT_EQ(vorn_found_section_count(_handle, &count), VORN_OK);
        std::vector<vorn_found_section> sections(count);
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(vorn_found_section_at(_handle, i, &sections[i], sizeof sections[i], nullptr), VORN_OK);
        return sections;
    }

    ScopedTestEnvironment _environment;
    vorn_extractor* _handle = nullptr;
};

// A part whose partition stream is larger than the scan's window, so that a
// reader is asked for pieces of it rather than for all of it at once.
std::string WriteLargePart(const std::string& iDirectory)
{
    sb::StreamBuilder partition;
    partition.AddSection(sb::MakeSection(sb::Payload("TRAN", 6000, 1)).bytes)
        .Fill(3u << 20)
        .AddSection(sb::MakeSection(sb::Payload("MESH", 7000, 2)).bytes)
        .Fill(3u << 20);
    PartFileBuilder part(13169);
    part.Partition(0, partition.Bytes()).FeatureList(0, FeatureListBuilder(13169).Build());
    const std::string path = JoinPath(iDirectory, "large.qtxprt");
    EXPECT_TRUE(part.WriteCompound(path));
    return path;
}

TEST_F(HostInputsTest, PathMemoryAndReaderGiveTheSameRecord)
{
    const std::string scratch = MakeScratchDirectory("host-inputs");
    const std::string paths[] = {JoinPath(kExamples, "bracket.qtxprt"), JoinPath(kExamples, "gearbox.qtxasm"),
                                 WriteLargePart(scratch)};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const std::string bytes = ReadWholeFile(path);
        ASSERT_EQ(vorn_extract_path(_handle, path.c_str(), -1), VORN_OK);
        const std::string fromPath = Record();
        EXPECT_EQ(Json::parse(fromPath)["result"], "extracted") << fromPath;

        ASSERT_EQ(vorn_extract_memory(_handle, bytes.data(), bytes.size(), path.c_str(), -1), VORN_OK);
        EXPECT_EQ(Record(), fromPath);

        CountingReader reader{&bytes};
        ASSERT_EQ(vorn_extract_reader(_handle, &CountingReader::Read, &reader, bytes.size(), path.c_str(), -1),
                  VORN_OK);
        EXPECT_EQ(Record(), fromPath);
        if (bytes.size() > (4u << 20)) {
            EXPECT_LT(reader.largestRead, bytes.size() / 2) << "read piece by piece";
        }

        // The scan, too, sees the same sections through every form.
        ASSERT_EQ(vorn_scan_file(_handle, path.c_str()), VORN_OK);
        const std::string scanned = Record();
        ASSERT_EQ(vorn_scan_memory(_handle, bytes.data(), bytes.size(), path.c_str()), VORN_OK);
        EXPECT_EQ(Record(), scanned);
        ASSERT_EQ(vorn_scan_reader(_handle, &CountingReader::Read, &reader, bytes.size(), path.c_str()), VORN_OK);
        EXPECT_EQ(Record(), scanned);
    }
}

// A part with one partition stream, whatever it holds.
std::string PartWith(const std::string& iPartition)
{
    PartFileBuilder part(13169);
    part.Partition(0, iPartition).FeatureList(0, FeatureListBuilder(13169).Build());
    const std::string path = JoinPath(MakeScratchDirectory("outcome"), "part.qtxprt");
    EXPECT_TRUE(part.WriteCompound(path));
    return ReadWholeFile(path);
}

// A transmit section whose second chunk does not inflate, beside a good one.
std::string DamagedPartition()
{
    sb::Section broken = sb::MakeSection(sb::Payload("TRAN", sb::kRunChunkSize + 5000, 3));
    broken.bytes[broken.chunks[1].offset + 12] ^= 0x55;
    sb::StreamBuilder stream;
    stream.AddSection(sb::MakeSection(sb::Payload("TRAN", 6000, 1)).bytes).AddSection(broken.bytes).Fill(sb::kDefaultGap);
    return stream.Bytes();
}

// A good section, then zero bombs that carry a transmit tag, as many as
// make the cost defences stop the scan before the section behind them.
std::string BombedPartition(size_t& oStoppedAfter)
{
    sb::StreamBuilder stream;
    stream.AddSection(sb::MakeSection(sb::Payload("TRAN", 6000, 1)).bytes).Fill(sb::kDefaultGap);
    oStoppedAfter = stream.Size();
    stream.Append(hs::TaggedZeroBombs(200)).AddSection(sb::MakeSection(sb::Payload("MESH", 6000, 2)).bytes);
    return stream.Bytes();
}

TEST_F(HostInputsTest, EachReasonHasItsOutcome)
{
    const std::string scratch = MakeScratchDirectory("reasons");
    const std::string good = ReadWholeFile(JoinPath(kExamples, "bracket.qtxprt"));
    const std::string nothing = PartWith(std::string(20000, sb::kFiller));
    const std::string damaged = PartWith(DamagedPartition());
    size_t stoppedAfter = 0;
    const std::string bombed = PartWith(BombedPartition(stoppedAfter));
    const std::string missing = JoinPath(scratch, "missing.qtxprt");
    const struct {
        const char* what;
        std::function<vorn_status(vorn_extractor*)> call;
        vorn_outcome outcome;
        vorn_reason reason;
        const char* text;  // the start of the reason's text
    } cases[] = {
        {"extracted", [&](vorn_extractor* h) { return vorn_extract_memory(h, good.data(), good.size(), "b.qtxprt", -1); },
         VORN_OUTCOME_EXTRACTED, VORN_REASON_NONE, "(null)"},
        {"missing", [&](vorn_extractor* h) { return vorn_extract_path(h, missing.c_str(), -1); }, VORN_OUTCOME_FAILED,
         VORN_REASON_NOT_FOUND, "no such file or folder"},
        {"folder given as a file", [&](vorn_extractor* h) { return vorn_extract_file(h, scratch.c_str(), -1); },
         VORN_OUTCOME_FAILED, VORN_REASON_NOT_REGULAR_FILE, "a folder, not a compound file"},
        {"wrong extension", [&](vorn_extractor* h) { return vorn_extract_memory(h, good.data(), good.size(), "b.bin", -1); },
         VORN_OUTCOME_FAILED, VORN_REASON_WRONG_EXTENSION, "not a .qtxprt or .qtxasm file"},
        {"not a compound file", [&](vorn_extractor* h) { return vorn_extract_memory(h, "plain text", 10, "t.qtxprt", -1); },
         VORN_OUTCOME_FAILED, VORN_REASON_NOT_COMPOUND_FILE, "not a readable compound file"},
        {"nothing in it", [&](vorn_extractor* h) { return vorn_extract_memory(h, nothing.data(), nothing.size(), "n.qtxprt", -1); },
         VORN_OUTCOME_FAILED, VORN_REASON_NOTHING_FOUND, "nothing found"},
        {"no such configuration", [&](vorn_extractor* h) { return vorn_extract_memory(h, good.data(), good.size(), "b.qtxprt", 7); },
         VORN_OUTCOME_FAILED, VORN_REASON_NOTHING_FOUND, "no configuration 7"},
        {"damaged stream", [&](vorn_extractor* h) { return vorn_extract_memory(h, damaged.data(), damaged.size(), "d.qtxprt", -1); },
         VORN_OUTCOME_PARTIAL, VORN_REASON_DAMAGED_STREAM, "Config-0-Partition: chunk at"},
        {"scan stopped", [&](vorn_extractor* h) { return vorn_extract_memory(h, bombed.data(), bombed.size(), "s.qtxprt", -1); },
         VORN_OUTCOME_PARTIAL, VORN_REASON_SCAN_STOPPED, "Config-0-Partition: candidates that were no sections"},
        {"scan of nothing", [&](vorn_extractor* h) { return vorn_scan_memory(h, "plain text", 10, "t.bin"); },
         VORN_OUTCOME_FAILED, VORN_REASON_NOTHING_FOUND, "nothing found"},
        {"refused argument", [&](vorn_extractor* h) { return vorn_extract_memory(h, nullptr, 10, "t.qtxprt", -1); },
         VORN_OUTCOME_FAILED, VORN_REASON_INTERNAL, "invalid argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.call(_handle);
        vorn_outcome outcome = VORN_OUTCOME_EXTRACTED;
        vorn_reason reason = VORN_REASON_NONE;
        long long offset = 0;
        ASSERT_EQ(vorn_last_outcome(_handle, &outcome, &reason, &offset), VORN_OK);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(reason, c.reason);
        char* text = nullptr;
        ASSERT_EQ(vorn_last_error(_handle, &text), VORN_OK);
        EXPECT_EQ(Taken(text).rfind(c.text, 0), 0u) << Outcome();
        if (reason == VORN_REASON_SCAN_STOPPED) {
            EXPECT_GT(offset, static_cast<long long>(stoppedAfter));
            EXPECT_LT(offset, static_cast<long long>(bombed.size()));
        } else {
            EXPECT_EQ(offset, -1);
        }
    }
}

// The events handed to the host say where in their stream they happened and
// what they make of the outcome, so that a host marks a failed chunk or the
// stop of the cost defences without reading their text.
TEST_F(HostInputsTest, EventsNameTheirPlaceAndWhatTheyMakeOfTheOutcome)
{
    struct Heard {
        std::string kind;
        long long offset;
        vorn_reason reason;
    };
    std::vector<Heard> heard;
    const auto listen = [](void* iContext, const vorn_diagnostic* iDiagnostic) {
        static_cast<std::vector<Heard>*>(iContext)->push_back(
            {iDiagnostic->kind_name, iDiagnostic->offset, iDiagnostic->reason});
    };
    ASSERT_EQ(vorn_set_diagnostic_callback(_handle, listen, &heard, 0), VORN_OK);
    const auto first = [&](const std::string& iKind) {
        const auto found = std::find_if(heard.begin(), heard.end(), [&](const Heard& h) { return h.kind == iKind; });
        return found == heard.end() ? Heard{"none", -2, VORN_REASON_NONE} : *found;
    };

    size_t stoppedAfter = 0;
    const std::string bombed = PartWith(BombedPartition(stoppedAfter));
    ASSERT_EQ(vorn_extract_memory(_handle, bombed.data(), bombed.size(), "s.qtxprt", -1), VORN_OK);
    long long stoppedAt = 0;
    ASSERT_EQ(vorn_last_outcome(_handle, nullptr, nullptr, &stoppedAt), VORN_OK);
    const auto stop = std::find_if(heard.begin(), heard.end(),
                                   [](const Heard& h) { return h.reason == VORN_REASON_SCAN_STOPPED; });
    ASSERT_NE(stop, heard.end());
    EXPECT_EQ(stop->kind, "stream-damaged");
    EXPECT_EQ(stop->offset, stoppedAt);
    EXPECT_EQ(first("trace").offset, -1);
    EXPECT_EQ(first("trace").reason, VORN_REASON_NONE);

    heard.clear();
    sb::Section broken = sb::MakeSection(sb::Payload("TRAN", sb::kRunChunkSize + 5000, 3));
    broken.bytes[broken.chunks[1].offset + 12] ^= 0x55;
    sb::StreamBuilder stream;
    stream.AddSection(sb::MakeSection(sb::Payload("TRAN", 6000, 1)).bytes).AddSection(broken.bytes).Fill(sb::kDefaultGap);
    const long long failedAt = static_cast<long long>(stream.SectionOffsets()[1] + broken.chunks[1].offset);
    const std::string damaged = PartWith(stream.Bytes());
    ASSERT_EQ(vorn_extract_memory(_handle, damaged.data(), damaged.size(), "d.qtxprt", -1), VORN_OK);
    EXPECT_EQ(first("chunk-failed").offset, failedAt);
    EXPECT_EQ(first("chunk-failed").reason, VORN_REASON_DAMAGED_STREAM);
    const std::vector<vorn_found_section> found = FoundSections();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].end, failedAt) << "the cut section ends where its chunk failed";
}

TEST_F(HostInputsTest, UnusableWorkDirectoryIsAFailedWrite)
{
    const std::string plain = JoinPath(_environment.TempDir(), "plain");
    ASSERT_TRUE(WriteWholeFile(plain, "x"));
    SetTestEnvironmentVariable("ZELTemp", plain.c_str());
    vorn_extractor* handle = nullptr;
    ASSERT_EQ(vorn_extractor_create(&handle), VORN_OK);
    const std::string path = JoinPath(kExamples, "bracket.qtxprt");
    EXPECT_EQ(vorn_extract_path(handle, path.c_str(), -1), VORN_E_EXTRACTION_FAILED);
    vorn_reason reason = VORN_REASON_NONE;
    ASSERT_EQ(vorn_last_outcome(handle, nullptr, &reason, nullptr), VORN_OK);
    EXPECT_EQ(reason, VORN_REASON_WRITE_FAILED);
    vorn_extractor_destroy(handle);
}

#ifndef _WIN32
TEST_F(HostInputsTest, UnreadableFileIsPermissionDenied)
{
    const std::string path = JoinPath(MakeScratchDirectory("denied"), "part.qtxprt");
    ASSERT_TRUE(WriteWholeFile(path, ReadWholeFile(JoinPath(kExamples, "bracket.qtxprt"))));
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        std::fclose(file);
        GTEST_SKIP() << "this user reads files of any mode (root)";
    }
    EXPECT_EQ(vorn_extract_path(_handle, path.c_str(), -1), VORN_E_EXTRACTION_FAILED);
    EXPECT_EQ(Outcome(), "2 2 -1 permission denied");
}
#endif

// Every section of a stream with its place, class and chunks as the scan
// counts them: a chunk is one chunk however many pieces it inflates in.
TEST_F(HostInputsTest, ScanFindsEverySectionWithItsPlace)
{
    const std::string first = sb::Payload("TRAN", sb::kRunChunkSize, 1);
    const std::string large = sb::Payload("TRAN", 6u << 20, 2);
    const std::string runOfTwo = sb::Chunk(first) + sb::Chunk(large);
    sb::Section cut = sb::MakeSection(sb::Payload("MESH", sb::kRunChunkSize + 3000, 3));
    cut.bytes[cut.chunks[1].offset + 12] ^= 0x55;
    sb::StreamBuilder stream;
    stream.AddSection(runOfTwo)
        .AddSection(sb::MakeSection(sb::Payload("TRAN", 6000, 4, true)).bytes)
        .AddSection(sb::MakeSection(sb::Payload("ATTR", 6000, 5)).bytes)
        .AddSection(cut.bytes)
        .Fill(sb::kDefaultGap);
    const std::string& bytes = stream.Bytes();
    ASSERT_EQ(vorn_scan_memory(_handle, bytes.data(), bytes.size(), "stream.bin"), VORN_OK);

    const std::vector<size_t>& at = stream.SectionOffsets();
    const struct {
        vorn_section_class sectionClass;
        int number;
        int complete;
        long long chunks;
        long long end;
    } expected[] = {
        {VORN_CLASS_TRANSMIT, 1, 1, 2, static_cast<long long>(at[0] + runOfTwo.size())},
        {VORN_CLASS_SKIPPED_DELTA, -1, 1, 1, -1},
        {VORN_CLASS_OTHER, -1, 1, 1, -1},
        {VORN_CLASS_MESH, 2, 0, 1, static_cast<long long>(at[3] + cut.chunks[1].offset)},
    };
    const std::vector<vorn_found_section> found = FoundSections();
    ASSERT_EQ(found.size(), 4u);
    for (size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i].section_class, expected[i].sectionClass);
        EXPECT_EQ(found[i].number, expected[i].number);
        EXPECT_EQ(found[i].complete, expected[i].complete);
        EXPECT_EQ(found[i].chunks, expected[i].chunks);
        EXPECT_EQ(found[i].offset, static_cast<long long>(at[i]));
        EXPECT_EQ(found[i].configuration, -1);
        if (expected[i].end >= 0) {
            EXPECT_EQ(found[i].end, expected[i].end);
        }
        EXPECT_EQ(found[i].compressed_length, found[i].end - found[i].offset - 8 * found[i].chunks);
    }
    // A host built with a shorter struct gets only the fields it knows.
    vorn_found_section shorter{};
    shorter.section_class = VORN_CLASS_OTHER;
    shorter.offset = 99;
    char* name = nullptr;
    ASSERT_EQ(vorn_found_section_at(_handle, 0, &shorter, sizeof(int), &name), VORN_OK);
    EXPECT_EQ(shorter.section_class, VORN_CLASS_TRANSMIT);
    EXPECT_EQ(shorter.offset, 99);
    EXPECT_EQ(Taken(name), "stream.bin");

    const Json record = Json::parse(Record("shown"));
    EXPECT_EQ(record["path"], "shown");
    EXPECT_EQ(record["kind"], "file");
    EXPECT_EQ(record["result"], "partial");
    ASSERT_EQ(record["sections"].size(), 2u);
    EXPECT_EQ(record["sections"][0]["chunks"], 2);
    EXPECT_EQ(record["sections"][0]["data"]["size"], first.size() + large.size());
    EXPECT_EQ(record["sections"][1]["complete"], false);
    EXPECT_FALSE(record["diagnostics"].empty()) << "the scan's events come with it";
}

TEST_F(HostInputsTest, ListingAndWrittenResultsAreInTheRecord)
{
    const std::string path = JoinPath(kExamples, "gearbox.qtxasm");
    ASSERT_EQ(vorn_list_path(_handle, path.c_str()), VORN_OK);
    size_t count = 0;
    ASSERT_EQ(vorn_entry_count(_handle, &count), VORN_OK);
    ASSERT_GT(count, 0u);
    std::vector<std::string> listed;
    for (size_t i = 0; i < count; ++i) {
        vorn_entry_kind kind = VORN_ENTRY_STREAM;
        char* name = nullptr;
        unsigned long long size = 0;
        ASSERT_EQ(vorn_entry(_handle, i, &kind, &name, &size), VORN_OK);
        listed.push_back(std::string(kind == VORN_ENTRY_STORAGE ? "storage " : "stream ") + Taken(name));
    }
    EXPECT_NE(std::find(listed.begin(), listed.end(), "storage Attachments/"), listed.end());
    const Json listing = Json::parse(Record());
    EXPECT_EQ(listing["result"], "listed");
    EXPECT_EQ(listing["entries"].size(), count);

    const std::string bytes = ReadWholeFile(path);
    ASSERT_EQ(vorn_list_memory(_handle, bytes.data(), bytes.size(), "-"), VORN_OK);
    EXPECT_EQ(Json::parse(Record())["entries"], listing["entries"]);

    const std::string out = MakeScratchDirectory("written");
    ASSERT_EQ(vorn_extract_path(_handle, path.c_str(), -1), VORN_OK);
    ASSERT_EQ(vorn_write_results(_handle, out.c_str()), VORN_OK);
    const Json record = Json::parse(Record());
    EXPECT_EQ(record["output"], out);
    EXPECT_EQ(record["assembly_bodies"][0]["data"]["sha256"].get<std::string>().size(), 64u);
    char* json = nullptr;
    ASSERT_EQ(vorn_record_json(_handle, 0, nullptr, nullptr, nullptr, &json), VORN_OK);
    EXPECT_TRUE(Json::parse(Taken(json))["assembly_bodies"][0]["data"]["sha256"].is_null()) << "no digest, no value";
    EXPECT_EQ(vorn_record_json(_handle, 0, nullptr, &FailingDigest, nullptr, &json), VORN_E_INTERNAL);
    EXPECT_EQ(json, nullptr) << "a digest that failed leaves no record with a value missing";
    const Json& body = record["assembly_bodies"][0];
    EXPECT_EQ(body["data"]["file"], "assembly/" + body["name"].get<std::string>());
    EXPECT_EQ(ReadWholeFile(JoinPath(out, NativePath(body["data"]["file"].get<std::string>()))).size(),
              body["data"]["size"].get<size_t>());
    EXPECT_EQ(record["configurations"][0]["transmit"]["file"], "config-0/transmit.bin");
}

// Every file below iFolder, relative, with "/".
std::set<std::string> FilesBelow(const std::string& iFolder)
{
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::u8path(iFolder)))
        if (entry.is_regular_file())
            files.insert(entry.path().lexically_relative(std::filesystem::u8path(iFolder)).generic_u8string());
    return files;
}

std::set<std::string> FilesNamedBy(const Json& iRecord)
{
    std::set<std::string> files;
    const auto add = [&](const Json& iBlob) {
        if (iBlob.is_object()) files.insert(iBlob["file"].get<std::string>());
    };
    for (const Json& configuration : iRecord["configurations"]) {
        add(configuration["transmit"]);
        add(configuration["mesh"]);
        for (const Json& body : configuration["imported_bodies"]) {
            add(body["partition"]);
            add(body["mesh"]);
        }
    }
    for (const Json& body : iRecord["assembly_bodies"]) add(body["data"]);
    return files;
}

// Many inputs in one call give, folder by folder, what one call of each
// kind per input gives: the same results in the same layout, and the same
// record, written last, naming the folder as the host shows it, with the
// host's members at its end. A failed input gets its record alone.
TEST_F(HostInputsTest, ManyInputsIntoFoldersGiveWhatOneCallEachGives)
{
    const std::string part = JoinPath(kExamples, "bracket.qtxprt");
    const std::string assembly = JoinPath(kExamples, "gearbox.qtxasm");
    const std::string bytes = ReadWholeFile(part);
    const std::string junk = "not a compound file";
    const std::string root = MakeScratchDirectory("folders");
    std::vector<std::string> folders;
    for (const char* name : {"part", "bytes", "assembly", "junk"}) {
        folders.push_back(JoinPath(root, name));
        ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(folders.back())));
    }
    const std::vector<vorn_folder_input> inputs = {
        {nullptr, 0, part.c_str(), 0, "shown/part", folders[0].c_str(), "out/part", nullptr},
        {bytes.data(), bytes.size(), "/elsewhere/bracket.qtxprt", 1, nullptr, folders[1].c_str(), nullptr,
         "\"input\":{\"sha256\":\"ab\"},\"n\":2"},
        {nullptr, 0, assembly.c_str(), 2, nullptr, folders[2].c_str(), nullptr, nullptr},
        {junk.data(), junk.size(), "junk.qtxprt", 3, nullptr, folders[3].c_str(), nullptr, nullptr},
    };
    std::vector<vorn_status> statuses(inputs.size(), VORN_E_INTERNAL);
    std::vector<char*> records(inputs.size(), nullptr);
    ASSERT_EQ(vorn_extract_to_folders(_handle, inputs.data(), inputs.size(), -1, "summary.json", &TestDigest, nullptr,
                                      statuses.data(), records.data()),
              VORN_OK);

    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(folders[i]);
        EXPECT_EQ(statuses[i], VORN_OK);
        const std::string line = Taken(records[i]);
        EXPECT_EQ(ReadWholeFile(JoinPath(folders[i], "summary.json")), line + "\n") << "the record as handed over";
        Json record = Json::parse(line);
        std::set<std::string> expected = FilesNamedBy(record);
        expected.insert("summary.json");
        EXPECT_EQ(FilesBelow(folders[i]), expected);

        // The same input through one call of each kind.
        const std::string alone = MakeScratchDirectory("alone");
        const vorn_folder_input& input = inputs[i];
        if (input.data)
            vorn_extract_memory(_handle, input.data, input.size, input.path, -1);
        else
            vorn_extract_path(_handle, input.path, -1);
        vorn_write_results(_handle, alone.c_str());
        char* json = nullptr;
        ASSERT_EQ(vorn_record_json(_handle, input.index, input.shown, &TestDigest, nullptr, &json), VORN_OK);
        Json expectedRecord = Json::parse(Taken(json));
        expectedRecord["output"] = input.shown_folder ? input.shown_folder : input.folder;
        if (input.extra_members) {
            expectedRecord["input"] = {{"sha256", "ab"}};
            expectedRecord["n"] = 2;
        }
        EXPECT_EQ(record, expectedRecord);
        for (const std::string& file : FilesNamedBy(record))
            EXPECT_EQ(ReadWholeFile(JoinPath(folders[i], NativePath(file))), ReadWholeFile(JoinPath(alone, NativePath(file))))
                << file;
    }
    EXPECT_EQ(Json::parse(ReadWholeFile(JoinPath(folders[3], "summary.json")))["result"], "failed");
}

// What is refused: the whole call for a record name that would leave the
// folder, an input for members that are not an object's or repeat a key of
// the record (no record is written, so the folder stays unfinished); and an
// input whose folder cannot be written gets a record that names no folder.
TEST_F(HostInputsTest, ManyInputsIntoFoldersRefuseWhatTheyCannotWrite)
{
    const std::string part = JoinPath(kExamples, "bracket.qtxprt");
    const std::string root = MakeScratchDirectory("refused");
    std::vector<vorn_status> statuses(1, VORN_OK);
    std::vector<char*> records(1, nullptr);
    const vorn_folder_input good = {nullptr, 0, part.c_str(), 0, nullptr, root.c_str(), nullptr, nullptr};
    for (const char* name : {"", ".", "..", "a/b", "a\\b"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(vorn_extract_to_folders(_handle, &good, 1, -1, name, nullptr, nullptr, statuses.data(), records.data()),
                  VORN_E_INVALID_ARGUMENT);
        EXPECT_EQ(statuses[0], VORN_E_INVALID_ARGUMENT);
        EXPECT_FALSE(FileExists(JoinPath(root, "config-0")));
    }

    const struct {
        const char* members;
        const char* folder;
        vorn_status status;
        bool record;
    } cases[] = {
        {"\"a\":1},{\"b\":2", "closed", VORN_E_INVALID_ARGUMENT, false},
        {"not json", "garbled", VORN_E_INVALID_ARGUMENT, false},
        {"\"output\":1", "repeated", VORN_E_INVALID_ARGUMENT, false},
        {nullptr, "missing/below", VORN_E_EXTRACTION_FAILED, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string folder = JoinPath(root, c.folder);
        std::error_code ignored;  // "missing/below" cannot be made: its parent is missing
        std::filesystem::create_directory(std::filesystem::u8path(folder), ignored);
        const vorn_folder_input input = {nullptr, 0, part.c_str(), 0, nullptr, folder.c_str(), nullptr, c.members};
        ASSERT_EQ(vorn_extract_to_folders(_handle, &input, 1, -1, "summary.json", &TestDigest, nullptr, statuses.data(),
                                          records.data()),
                  VORN_OK);
        EXPECT_EQ(statuses[0], c.status);
        EXPECT_FALSE(FileExists(JoinPath(folder, "summary.json")));
        ASSERT_EQ(records[0] != nullptr, c.record);
        if (c.record) {
            const Json record = Json::parse(Taken(records[0]));
            EXPECT_TRUE(record["output"].is_null());
            EXPECT_EQ(record["result"], "failed");
        }
    }
}

}  // namespace
