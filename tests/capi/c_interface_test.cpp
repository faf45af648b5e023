// The C interface's own contract: refused arguments, missing data, status
// texts, versions, results replaced by the next extraction, and the
// callback's removal. What it extracts is compared with the class by the
// Python module's tests, which go through this interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FeatureListBuilder.h"
#include "HostileStreamBuilder.h"
#include "PartFileBuilder.h"
#include "SectionBuilder.h"
#include "VornTestEnvironment.h"
#include "vorn_extract.h"

namespace {

namespace sb = section_builder;

// The folder of sample files, set by the build. The counts, sizes and body numbers expected below
// are those of bracket.qtxprt and gearbox.qtxasm in it.
const std::string kExamples = VORN_CAPI_SAMPLES_DIR;

// Gives each test a new handle. If creating it fails, the test body is skipped but TearDown still
// runs, which works because destroying a null handle is allowed.
class CInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vorn_extractor_create(&_extractor), VORN_OK); }
    void TearDown() override { vorn_extractor_destroy(_extractor); }

    vorn_status Extract(const std::string& iName) { return vorn_extract_file(_extractor, (JoinPath(kExamples, iName)).c_str(), -1); }

    // The returned array belongs to the caller, so it is copied and then released with vorn_free.
    // With a count of 0 the result is an empty vector.
    std::vector<int> Configurations()
    {
        int* numbers = nullptr;
        size_t count = 0;
        EXPECT_EQ(vorn_configurations(_extractor, &numbers, &count), VORN_OK);
        std::vector<int> result(numbers, numbers + count);
        vorn_free(numbers);
        return result;
    }

    size_t AttachmentCount()
    {
        // Starts at 99 so that a call that returns VORN_OK without writing the count is not
        // mistaken for one that found no attachments.
        size_t count = 99;
        EXPECT_EQ(vorn_attachment_count(_extractor, &count), VORN_OK);
        return count;
    }

    // As a member it is constructed before SetUp and destroyed after TearDown, so the handle lives
    // entirely within the test environment.
    ScopedTestEnvironment _environment;
    vorn_extractor* _extractor = nullptr;
};

// Outputs start as garbage, so a call that leaves them alone shows.
struct Outputs {
    // Address 1 is never dereferenced. It only has to differ from null, so that an untouched
    // pointer can be told from a cleared one.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(1);
    size_t size = 7;
    unsigned char* mesh = reinterpret_cast<unsigned char*>(1);
    size_t meshSize = 7;
    int* ints = reinterpret_cast<int*>(1);
    char* name = reinterpret_cast<char*>(1);
    vorn_section_kind kind = VORN_SECTION_MESH;
    int number = 0;
};

TEST_F(CInterfaceTest, RefusesBadArgumentsAndClearsTheOutputs)
{
    ASSERT_EQ(Extract("bracket.qtxprt"), VORN_OK);
    vorn_extractor* const h = _extractor;
    const struct {
        const char* what;
        std::function<vorn_status(Outputs&)> call;
    } cases[] = {
        {"null handle, file", [](Outputs&) { return vorn_extract_file(nullptr, "a.qtxprt", -1); }},
        {"null path", [h](Outputs&) { return vorn_extract_folder(h, nullptr, -1); }},
        {"configuration -2", [h](Outputs&) { return vorn_extract_file(h, (kExamples + NativePath("/bracket.qtxprt")).c_str(), -2); }},
        {"null handle, scan", [](Outputs&) { return vorn_scan_file(nullptr, "a.bin"); }},
        {"null handle, scan budget", [](Outputs&) { return vorn_set_scan_budget(nullptr, 0); }},
        {"null handle, part", [](Outputs& o) { return vorn_part_data(nullptr, 0, &o.bytes, &o.size); }},
        {"null size", [h](Outputs& o) { return vorn_part_data(h, 0, &o.bytes, nullptr); }},
        {"null list", [h](Outputs& o) { return vorn_configurations(h, nullptr, &o.size); }},
        {"null count", [h](Outputs& o) { return vorn_hidden_solid_bodies(h, 0, &o.ints, nullptr); }},
        {"imported body past the end",
         [h](Outputs& o) { return vorn_imported_body(h, 0, 2, &o.bytes, &o.size, &o.mesh, &o.meshSize); }},
        {"imported body of a configuration without any",
         [h](Outputs& o) { return vorn_imported_body(h, 1, 0, &o.bytes, &o.size, &o.mesh, &o.meshSize); }},
        {"attachment of a part", [h](Outputs& o) { return vorn_attachment_data(h, 0, &o.bytes, &o.size); }},
        {"attachment name of a part", [h](Outputs& o) { return vorn_attachment_name(h, 0, &o.name); }},
        {"attachment file name of a part", [h](Outputs& o) { return vorn_attachment_file_name(h, 0, &o.name); }},
        {"section without a scan",
         [h](Outputs& o) { return vorn_section(h, 0, &o.kind, &o.number, &o.bytes, &o.size); }},
        {"null callback handle", [](Outputs&) { return vorn_set_diagnostic_callback(nullptr, nullptr, nullptr, -1); }},
    };
    for (const auto& c : cases) {
        Outputs outputs;
        EXPECT_EQ(c.call(outputs), VORN_E_INVALID_ARGUMENT) << c.what;
        // Untouched (an argument the call refused before looking) or cleared.
        EXPECT_TRUE(outputs.bytes == reinterpret_cast<unsigned char*>(1) || outputs.bytes == nullptr) << c.what;
        EXPECT_TRUE(outputs.size == 7 || outputs.size == 0) << c.what;
        EXPECT_TRUE(outputs.mesh == reinterpret_cast<unsigned char*>(1) || outputs.mesh == nullptr) << c.what;
        EXPECT_TRUE(outputs.name == reinterpret_cast<char*>(1) || outputs.name == nullptr) << c.what;
    }
    // The handle still holds the extraction.
    EXPECT_EQ(Configurations(), (std::vector<int>{0, 1}));
    EXPECT_EQ(vorn_extractor_create(nullptr), VORN_E_INVALID_ARGUMENT);
    vorn_extractor_destroy(nullptr);
    vorn_free(nullptr);
}

TEST_F(CInterfaceTest, MissingDataIsNoDataAndAMissingMeshIsNoFailure)
{
    ASSERT_EQ(Extract("gearbox.qtxasm"), VORN_OK);
    Outputs o;
    EXPECT_EQ(vorn_part_data(_extractor, 7, &o.bytes, &o.size), VORN_E_NO_DATA);
    EXPECT_TRUE(o.bytes == nullptr && o.size == 0);
    std::set<std::string> withoutSection;
    for (size_t i = 0; i < AttachmentCount(); ++i) {
        char* name = nullptr;
        ASSERT_EQ(vorn_attachment_name(_extractor, i, &name), VORN_OK);
        if (vorn_attachment_data(_extractor, i, &o.bytes, &o.size) == VORN_E_NO_DATA) withoutSection.insert(name);
        // A name every file system holds, and no other's but for case, is its own file name.
        char* file = nullptr;
        ASSERT_EQ(vorn_attachment_file_name(_extractor, i, &file), VORN_OK);
        EXPECT_STREQ(file, name);
        vorn_free(file);
        vorn_free(name);
        vorn_free(o.bytes);
    }
    EXPECT_EQ(withoutSection, std::set<std::string>{"Cover-Body"});

    ASSERT_EQ(Extract("bracket.qtxprt"), VORN_OK);
    size_t count = 0;
    ASSERT_EQ(vorn_imported_body_count(_extractor, 0, &count), VORN_OK);
    ASSERT_EQ(count, 2u);
    ASSERT_EQ(vorn_imported_body(_extractor, 0, 1, &o.bytes, &o.size, &o.mesh, &o.meshSize), VORN_OK);
    EXPECT_EQ(o.size, 5100u);
    EXPECT_TRUE(o.mesh == nullptr && o.meshSize == 0);
    vorn_free(o.bytes);
    ASSERT_EQ(vorn_hidden_surface_bodies(_extractor, 1, &o.ints, &o.size), VORN_OK);
    ASSERT_EQ(o.size, 1u);
    EXPECT_EQ(o.ints[0], 3);
    vorn_free(o.ints);
    ASSERT_EQ(vorn_hidden_solid_bodies(_extractor, 1, &o.ints, &o.size), VORN_OK);
    EXPECT_TRUE(o.ints == nullptr && o.size == 0);
}

// File names are bytes: a Latin-1 name must reach the same file, not a
// look-alike with U+FFFD in it.
TEST_F(CInterfaceTest, APathThatIsNotUtf8NamesTheSameFile)
{
    VORN_POSIX_ONLY("names are byte strings there; Windows names are UTF-16 and cannot hold these bytes");
    // The byte E9 is an e with acute accent in Latin-1 but opens a three-byte sequence in UTF-8,
    // which the hyphen cannot continue. The hyphen also ends the hex escape; a letter from a to f
    // there would be read as part of it.
    const std::string copy = std::string(VORN_TEST_BINARY_DIR) + NativePath("/caf\xe9-capi.qtxprt");
    std::filesystem::copy_file(kExamples + NativePath("/bracket.qtxprt"), copy, std::filesystem::copy_options::overwrite_existing);
    // EXPECT rather than ASSERT, so that a failure still reaches the removal of the copy below.
    EXPECT_EQ(vorn_extract_file(_extractor, copy.c_str(), -1), VORN_OK);
    EXPECT_EQ(Configurations(), (std::vector<int>{0, 1}));
    std::filesystem::remove(copy);
}

// The rule that tells inputs from other paths, as a folder walk asks it: by
// the extension of a name, and for a folder by what its top level holds
// (never by the folder's own name).
TEST_F(CInterfaceTest, ClassifiesNamesAndFoldersAsTheExtractionTakesThem)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::u8path(_environment.TempDir());
    const auto folder = [&root](const std::string& iName, const std::string& iEntry, bool iEntryIsFolder) {
        fs::create_directories(root / iName);
        if (iEntry.empty()) return;
        if (iEntryIsFolder) fs::create_directory(root / iName / iEntry);
        else WriteWholeFile((root / iName / iEntry).u8string(), "x");
    };
    folder("contents", "Contents", true);
    folder("version", "_MO_VERSION_1234", false);
    folder("version-inside", "copy_MO_VERSION_7", true);
    folder("contents-file", "Contents", false);
    folder("plain", "notes.txt", false);
    folder("deeper", "a", true);
    fs::create_directory(root / "deeper" / "a" / "Contents");
    folder("empty.qtxprt", "", false);
    WriteWholeFile((root / "real.QTXPRT").u8string(), "not even a compound file");

    const struct {
        std::string path;
        vorn_input_kind kind;
    } cases[] = {
        {"bracket.qtxprt", VORN_INPUT_PART_FILE},
        {"GEARBOX.QtxAsm", VORN_INPUT_ASSEMBLY_FILE},
        {NativePath("some/where/x.qtxasm"), VORN_INPUT_ASSEMBLY_FILE},
        {".qtxprt", VORN_INPUT_PART_FILE},
        {"a.qtxprt.bak", VORN_INPUT_NONE},
        {"a.qtx", VORN_INPUT_NONE},
        {"qtxprt", VORN_INPUT_NONE},
        {NativePath("x.qtxprt/notes.txt"), VORN_INPUT_NONE},
        {"", VORN_INPUT_NONE},
        {(root / "real.QTXPRT").u8string(), VORN_INPUT_PART_FILE},
        {(root / "contents").u8string(), VORN_INPUT_UNPACKED_FOLDER},
        {(root / "version").u8string(), VORN_INPUT_UNPACKED_FOLDER},
        {(root / "version-inside").u8string(), VORN_INPUT_UNPACKED_FOLDER},
        {(root / "contents-file").u8string(), VORN_INPUT_NONE},
        {(root / "plain").u8string(), VORN_INPUT_NONE},
        {(root / "deeper").u8string(), VORN_INPUT_NONE},
        {(root / "empty.qtxprt").u8string(), VORN_INPUT_NONE},
    };
    for (const auto& c : cases) {
        vorn_input_kind kind = VORN_INPUT_UNPACKED_FOLDER;
        EXPECT_EQ(vorn_classify_input(c.path.c_str(), &kind), VORN_OK) << c.path;
        EXPECT_EQ(kind, c.kind) << c.path;
    }
#if !defined(_WIN32)
    // A link to an unpacked folder is one, and so is a folder whose
    // "Contents" leads out of it: the extraction tells why it reads nothing
    // there, where a walk passing it over would say nothing.
    fs::create_directory_symlink(root / "contents", root / "link");
    folder("contents-outside", "", false);
    fs::create_directory_symlink(root / "plain", root / "contents-outside" / "Contents");
    for (const auto& [name, expected] : {std::pair{"link", VORN_INPUT_UNPACKED_FOLDER},
                                         std::pair{"contents-outside", VORN_INPUT_UNPACKED_FOLDER}}) {
        vorn_input_kind kind = VORN_INPUT_PART_FILE;
        EXPECT_EQ(vorn_classify_input((root / name).c_str(), &kind), VORN_OK) << name;
        EXPECT_EQ(kind, expected) << name;
    }
#endif
    vorn_input_kind kind = VORN_INPUT_PART_FILE;
    EXPECT_EQ(vorn_classify_input(nullptr, &kind), VORN_E_INVALID_ARGUMENT);
    EXPECT_EQ(kind, VORN_INPUT_NONE);
    EXPECT_EQ(vorn_classify_input("a.qtxprt", nullptr), VORN_E_INVALID_ARGUMENT);
}

TEST_F(CInterfaceTest, EachExtractionReplacesTheResultsOfTheOneBefore)
{
    ASSERT_EQ(Extract("gearbox.qtxasm"), VORN_OK);
    EXPECT_EQ(AttachmentCount(), 3u);
    // A scan fills the sections only, so the attachments and configurations of the extraction
    // before it must be gone afterwards.
    ASSERT_EQ(vorn_scan_file(_extractor, (kExamples + NativePath("/bracket.qtxprt")).c_str()), VORN_OK);
    size_t sections = 0;
    ASSERT_EQ(vorn_section_count(_extractor, &sections), VORN_OK);
    EXPECT_GT(sections, 0u);
    EXPECT_EQ(AttachmentCount(), 0u);
    EXPECT_EQ(Configurations(), std::vector<int>{});

    // A failed extraction clears too: the sections of the scan must not remain as if they belonged
    // to this file.
    EXPECT_EQ(vorn_extract_file(_extractor, "/nonexistent/part.qtxprt", -1), VORN_E_EXTRACTION_FAILED);
    ASSERT_EQ(vorn_section_count(_extractor, &sections), VORN_OK);
    EXPECT_EQ(sections, 0u);
    EXPECT_EQ(Configurations(), std::vector<int>{});

    // A scan of a file that cannot be read fails, and clears as well.
    ASSERT_EQ(Extract("bracket.qtxprt"), VORN_OK);
    EXPECT_EQ(vorn_scan_file(_extractor, "/nonexistent/blob.bin"), VORN_E_EXTRACTION_FAILED);
    EXPECT_EQ(Configurations(), std::vector<int>{});
}

TEST_F(CInterfaceTest, ARemovedCallbackHearsNothingMore)
{
    // A partition whose section is cut inside its second chunk.
    const sb::Section run = sb::MakeSection(sb::Payload("TRAN", sb::kRunChunkSize + 9000, 13));
    sb::StreamBuilder partition;
    // The payload is longer than one chunk, so chunks[1] exists. If it began at offset 600 with
    // 200 compressed bytes, the cut would keep 600 + 8 + 100 = 708 bytes: the first chunk whole,
    // the second broken off.
    partition.Fill(64).AddSection(run.bytes.substr(0, run.chunks[1].offset + 8 + run.chunks[1].compressed / 2));
    const std::string path = _environment.TempDir() + NativePath("/damaged.qtxprt");
    ASSERT_TRUE(PartFileBuilder(13169).Partition(0, partition.Bytes()).WriteCompound(path));

    std::vector<std::string> heard;
    // The lambda captures nothing, so that it converts to the plain function pointer the C
    // interface takes; the list reaches it through the context pointer instead.
    const auto listen = [](void* iContext, const vorn_diagnostic* iDiagnostic) {
        static_cast<std::vector<std::string>*>(iContext)->push_back(iDiagnostic->kind_name);
    };
    ASSERT_EQ(vorn_set_diagnostic_callback(_extractor, listen, &heard, 1), VORN_OK);
    // The damaged chunk does not make the extraction fail. It is reported through the callback
    // alone, which is why the test looks for its kind there.
    ASSERT_EQ(vorn_extract_file(_extractor, path.c_str(), -1), VORN_OK);
    EXPECT_NE(std::find(heard.begin(), heard.end(), "chunk-failed"), heard.end());
    EXPECT_NE(std::find(heard.begin(), heard.end(), "trace"), heard.end());

    heard.clear();
    // A null function removes the callback even though a context is still passed. The same damaged
    // file is extracted again, so a callback left in place would be heard.
    ASSERT_EQ(vorn_set_diagnostic_callback(_extractor, nullptr, &heard, 3), VORN_OK);
    ASSERT_EQ(vorn_extract_file(_extractor, path.c_str(), -1), VORN_OK);
    EXPECT_TRUE(heard.empty());
}

TEST_F(CInterfaceTest, AHostLiftsTheScanBudget)
{
    // Bombs that carry a transmit tag, then a section: by default the scan
    // gives up inside the bombs and says where.
    sb::StreamBuilder stream;
    stream.Append(hostile_stream::TaggedZeroBombs(400)).AddSection(sb::MakeSection(sb::Payload("TRAN", 6000, 1)).bytes);
    const std::string path = _environment.TempDir() + NativePath("/bombs.bin");
    ASSERT_TRUE(WriteWholeFile(path, stream.Fill(sb::kDefaultGap).Bytes()));
    std::vector<std::string> heard;
    const auto listen = [](void* iContext, const vorn_diagnostic* iDiagnostic) {
        static_cast<std::vector<std::string>*>(iContext)->push_back(iDiagnostic->text);
    };
    ASSERT_EQ(vorn_set_diagnostic_callback(_extractor, listen, &heard, -1), VORN_OK);
    const auto sections = [this] {
        size_t count = 0;
        EXPECT_EQ(vorn_section_count(_extractor, &count), VORN_OK);
        return count;
    };
    ASSERT_EQ(vorn_scan_file(_extractor, path.c_str()), VORN_OK);
    EXPECT_EQ(sections(), 0u);
    EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [](const std::string& iText) {
        return iText.find("not scanned beyond position") != std::string::npos;
    }));

    heard.clear();
    ASSERT_EQ(vorn_set_scan_budget(_extractor, 0), VORN_OK);
    ASSERT_EQ(vorn_scan_file(_extractor, path.c_str()), VORN_OK);
    EXPECT_EQ(sections(), 1u);
    EXPECT_TRUE(heard.empty());
}

TEST(CInterfaceHandles, ManyHandlesAtOnceEachOnItsOwnThread)
{
    const ScopedTestEnvironment environment;
    // Inputs of the same name on two handles as well.
    const std::vector<std::pair<std::string, size_t>> inputs = {
        {"bracket.qtxprt", 9000}, {"gearbox.qtxasm", 6800}, {"bracket.qtxprt", 9000}, {"gearbox.qtxasm", 6800}};
    // Sized before the threads start and not resized later, so each thread can use its own element
    // without a lock.
    std::vector<vorn_extractor*> handles(inputs.size(), nullptr);
    for (vorn_extractor*& handle : handles) ASSERT_EQ(vorn_extractor_create(&handle), VORN_OK);
    // Starts as an error, so that a thread that never stored its status cannot pass for a success.
    std::vector<vorn_status> statuses(inputs.size(), VORN_E_INTERNAL);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < inputs.size(); ++i) {
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference and must stay alive until the threads are joined.
        threads.emplace_back([&, i] {
            statuses[i] = vorn_extract_file(handles[i], (JoinPath(kExamples, inputs[i].first)).c_str(), -1);
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Destroying one handle leaves the results of the others.
    vorn_extractor_destroy(handles[0]);
    // Starts at 1 because handle 0 is gone. Handle 2 extracted the same file as handle 0, so it
    // would be the first to suffer if the two shared results or working files.
    for (size_t i = 1; i < inputs.size(); ++i) {
        EXPECT_EQ(statuses[i], VORN_OK) << i;
        unsigned char* part = nullptr;
        size_t size = 0;
        EXPECT_EQ(vorn_part_data(handles[i], 0, &part, &size), VORN_OK) << i;
        EXPECT_EQ(size, inputs[i].second) << i;
        vorn_free(part);
        vorn_extractor_destroy(handles[i]);
    }
}

TEST(CInterfaceInfo, StatusTextsAndVersion)
{
    std::set<std::string> texts;
    for (const vorn_status status : {VORN_OK, VORN_E_INVALID_ARGUMENT, VORN_E_EXTRACTION_FAILED, VORN_E_NO_DATA,
                                     VORN_E_OUT_OF_MEMORY, VORN_E_INTERNAL}) {
        texts.insert(vorn_strerror(status));
    }
    EXPECT_EQ(texts.size(), 6u);
    // The largest value the enumeration can hold, and no status of it (a
    // value past its range would be undefined in C++).
    EXPECT_STREQ(vorn_strerror(static_cast<vorn_status>(7)), "unknown status");

    EXPECT_STREQ(vorn_version(), VORN_EXTRACT_STREAMS_VERSION_STRING);
    EXPECT_EQ(vorn_version_number(), VORN_EXTRACT_STREAMS_VERSION_MAJOR * 10000 +
                                         VORN_EXTRACT_STREAMS_VERSION_MINOR * 100 + VORN_EXTRACT_STREAMS_VERSION_PATCH);
    EXPECT_EQ(std::to_string(VORN_EXTRACT_STREAMS_VERSION_MAJOR) + "." +
                  std::to_string(VORN_EXTRACT_STREAMS_VERSION_MINOR) + "." +
                  std::to_string(VORN_EXTRACT_STREAMS_VERSION_PATCH),
              vorn_version());
}

}  // namespace
