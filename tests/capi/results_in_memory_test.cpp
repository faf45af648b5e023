// Results kept in memory: every answer of the C interface equals the one the
// same extraction gives through the work directory, and no file is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "AllocationCeiling.h"
#include "FeatureListBuilder.h"
#include "ForeignFiles.h"
#include "PartFileBuilder.h"
#include "SectionBuilder.h"
#include "VornTestEnvironment.h"
#include "vorn_extract.h"

namespace {

namespace fs = std::filesystem;
namespace sb = section_builder;

const std::string kExamples = VORN_CAPI_SAMPLES_DIR;
const std::string kCompoundSeeds = kExamples + "/../fuzz/corpus/compound_file";

// Extract() turns this into one of three calls: vorn_extract_file, vorn_extract_folder or
// vorn_scan_file.
enum class Input { File, Folder, Scan };

struct Case {
    std::string path;
    Input input;
};

// Everything a host can ask of a handle after one extraction, by a key that
// names the question.
using Answers = std::map<std::string, std::string>;

// Bytes by their size and hash, so that a difference reads in a line.
std::string Described(const std::string& iBytes)
{
    return std::to_string(iBytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(iBytes));
}

std::string Bytes(unsigned char* iData, size_t iSize)
{
    const std::string bytes(reinterpret_cast<const char*>(iData), iSize);
    vorn_free(iData);
    return iData ? Described(bytes) : "none";
}

// Takes over the array and frees it, so the caller must be done with iValues. The values 2 and 5
// give "2 5 ", and a count of 0 gives an empty text.
std::string Ints(int* iValues, size_t iCount)
{
    std::string text;
    for (size_t i = 0; i < iCount; ++i) text += std::to_string(iValues[i]) + " ";
    vorn_free(iValues);
    return text;
}

// Stores the answers for one configuration under keys such as "config 0 part". data and size serve
// several calls in turn, and Bytes frees data without resetting it here. Each call must therefore
// set both outputs even when it fails, or the same buffer would be freed twice.
void AskConfiguration(vorn_extractor* ioHandle, int iConfig, Answers& ioAnswers)
{
    const std::string key = "config " + std::to_string(iConfig) + " ";
    unsigned char* data = nullptr;
    unsigned char* mesh = nullptr;
    int* ids = nullptr;
    size_t size = 0;
    size_t meshSize = 0;
    size_t count = 0;
    // The status is kept beside the data, so a failure must give the same code in both modes. The
    // call stands in a statement of its own so that data and size are set before Bytes reads them.
    ioAnswers[key + "part status"] = std::to_string(vorn_part_data(ioHandle, iConfig, &data, &size));
    ioAnswers[key + "part"] = Bytes(data, size);
    ioAnswers[key + "mesh status"] = std::to_string(vorn_mesh_data(ioHandle, iConfig, &data, &size));
    ioAnswers[key + "mesh"] = Bytes(data, size);
    vorn_hidden_solid_bodies(ioHandle, iConfig, &ids, &count);
    ioAnswers[key + "hidden solid"] = Ints(ids, count);
    vorn_hidden_surface_bodies(ioHandle, iConfig, &ids, &count);
    ioAnswers[key + "hidden surface"] = Ints(ids, count);
    vorn_imported_body_count(ioHandle, iConfig, &count);
    ioAnswers[key + "imported bodies"] = std::to_string(count);
    for (size_t i = 0; i < count; ++i) {
        const std::string body = key + "imported " + std::to_string(i) + " ";
        // One call hands over two buffers, the body's part and its mesh. Both belong to the
        // caller, and the two Bytes calls below free them.
        ioAnswers[body + "status"] =
            std::to_string(vorn_imported_body(ioHandle, iConfig, i, &data, &size, &mesh, &meshSize));
        ioAnswers[body + "part"] = Bytes(data, size);
        ioAnswers[body + "mesh"] = Bytes(mesh, meshSize);
    }
}

// Asks the questions that belong to the whole handle rather than to one configuration. The counts
// are answers themselves, so an extra or missing item shows even before its own keys are compared.
void AskAttachmentsAndSections(vorn_extractor* ioHandle, Answers& ioAnswers)
{
    unsigned char* data = nullptr;
    size_t size = 0;
    size_t count = 0;
    vorn_attachment_count(ioHandle, &count);
    ioAnswers["attachments"] = std::to_string(count);
    for (size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        vorn_attachment_name(ioHandle, i, &name);
        // A string must not be built from a null pointer, so a missing name becomes an empty one.
        // The map holds a copy, which lets the name be freed on the next line.
        ioAnswers["attachment " + std::to_string(i) + " name"] = name ? name : "";
        vorn_free(name);
        ioAnswers["attachment " + std::to_string(i) + " status"] =
            std::to_string(vorn_attachment_data(ioHandle, i, &data, &size));
        ioAnswers["attachment " + std::to_string(i)] = Bytes(data, size);
    }
    vorn_section_count(ioHandle, &count);
    ioAnswers["sections"] = std::to_string(count);
    for (size_t i = 0; i < count; ++i) {
        // Fixed starting values keep the answer defined should the call leave these two outputs
        // alone.
        vorn_section_kind kind = VORN_SECTION_TRANSMIT;
        int number = 0;
        vorn_section(ioHandle, i, &kind, &number, &data, &size);
        ioAnswers["section " + std::to_string(i)] =
            std::to_string(kind) + " " + std::to_string(number) + " " + Bytes(data, size);
    }
}

vorn_status RunOn(vorn_extractor* ioHandle, const Case& iCase)
{
    switch (iCase.input) {
    case Input::File: return vorn_extract_file(ioHandle, iCase.path.c_str(), -1);
    case Input::Folder: return vorn_extract_folder(ioHandle, iCase.path.c_str(), -1);
    case Input::Scan: return vorn_scan_file(ioHandle, iCase.path.c_str());
    }
    return VORN_E_INVALID_ARGUMENT;
}

// Everything the last extraction, which returned iStatus, gives the host.
Answers Ask(vorn_extractor* ioHandle, vorn_status iStatus)
{
    Answers answers;
    answers["status"] = std::to_string(iStatus);
    int* numbers = nullptr;
    size_t count = 0;
    vorn_configurations(ioHandle, &numbers, &count);
    std::vector<int> configurations(numbers, numbers + count);
    answers["configurations"] = Ints(numbers, count);
    // Configurations the file may not list have no data either way.
    configurations.push_back(0);
    configurations.push_back(7);
    for (const int config : configurations) AskConfiguration(ioHandle, config, answers);
    AskAttachmentsAndSections(ioHandle, answers);
    return answers;
}

Answers Extract(vorn_extractor* ioHandle, const Case& iCase) { return Ask(ioHandle, RunOn(ioHandle, iCase)); }

size_t FilesBelow(const std::string& iDirectory)
{
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(iDirectory))
        if (entry.is_regular_file()) ++files;
    return files;
}

// A part file with what the naming and numbering rules turn on: two
// configurations, a mesh before any transmit section, a delta and a section
// of another tag, imported bodies (one consumed), hidden bodies, and
// attachments, one damaged and one named like a section file.
PartFileBuilder MixedPart()
{
    constexpr unsigned int kVersion = 13170;
    // The sized payloads of this part differ in both of their numbers, from 3000 and 1 here to
    // 4100 and 11 in the first attachment, so that a section returned in place of another shows up
    // in the comparison.
    sb::StreamBuilder first;
    first.AddSection(sb::MakeSection(sb::Payload("MESH", 3000, 1)).bytes)
        .AddSection(sb::MakeSection(sb::Payload("TRAN", 5000, 2)).bytes)
        .AddSection(sb::MakeSection(sb::Payload("TRAN", 4000, 3, true)).bytes)
        .AddSection(sb::MakeSection(sb::Payload("XXXX", 2000, 4)).bytes)
        .AddSection(sb::MakeSection(sb::Payload("TRAN", 6000, 5)).bytes)
        .AddSection(sb::MakeSection(sb::Payload("MESH", 3500, 6)).bytes)
        .Fill(sb::kDefaultGap);
    sb::StreamBuilder second;
    second.AddSection(sb::MakeSection(sb::Payload("TRAN", 2500, 7)).bytes).Fill(sb::kDefaultGap);
    sb::StreamBuilder localBodies;
    localBodies.AddSection(sb::MakeSection(sb::Payload("TRAN", 4300, 8)).bytes, 0)
        .AddSection(sb::MakeSection(sb::Payload("MESH", 1200, 9)).bytes)
        .AddSection(sb::MakeSection(sb::Payload("TRAN", 4400, 10)).bytes, 1)
        .Fill(sb::kDefaultGap);
    PartFileBuilder part(kVersion);
    // Body-2 is the damaged attachment: it has 64 bytes of value 1 where the other two carry a
    // built section. The third is whole, and its name has the form of a section file's.
    part.Attachment("Body-1", sb::Attachment(20, sb::MakeSection(sb::Payload("TRAN", 4100, 11)).bytes))
        .Attachment("Body-2", sb::Attachment(20, std::string(64, '\x01')))
        .Attachment("Config-0-Partition-Data-1", sb::Attachment(20, sb::MakeSection(sb::Payload("TRAN")).bytes))
        .Partition(0, first.Bytes())
        .FeatureList(0, FeatureListBuilder(kVersion)
                            .Add(FeatureRecordSpec::HiddenSolid(2))
                            .Add(FeatureRecordSpec::HiddenSurface(5))
                            .Build())
        .FeatureBodies(0, localBodies.Bytes())
        .Partition(1, second.Bytes());
    return part;
}

class ResultsInMemoryTest : public ::testing::Test {
protected:
    // The inputs the builders make: the samples, a generated part in both
    // forms and the compound seeds of the fuzz corpus, extracted and scanned.
    std::vector<Case> BuiltCases()
    {
        const std::string inputs = InputsDirectory();
        std::vector<Case> cases = {{kExamples + "/bracket.qtxprt", Input::File},
                                   {kExamples + "/gearbox.qtxasm", Input::File},
                                   {kExamples + "/gearbox.qtxasm", Input::Scan}};
        const PartFileBuilder part = MixedPart();
        EXPECT_TRUE(part.WriteCompound(JoinPath(inputs, "mixed.qtxasm")));
        EXPECT_TRUE(part.WriteFolder(JoinPath(inputs, "mixed")));
        cases.push_back({JoinPath(inputs, "mixed.qtxasm"), Input::File});
        cases.push_back({JoinPath(inputs, "mixed"), Input::Folder});
        cases.push_back({JoinPath(inputs, "mixed.qtxasm"), Input::Scan});
        for (const auto& seed : fs::directory_iterator(kCompoundSeeds)) {
            const std::string named = JoinPath(inputs, seed.path().filename().string() + ".qtxasm");
            fs::copy_file(seed.path(), named);
            cases.push_back({named, Input::File});
        }
        return cases;
    }

    // Files written by other software, each extracted under a part file's
    // name and scanned where it lies.
    std::vector<Case> ForeignCases(const std::vector<fs::path>& iFiles)
    {
        const std::string inputs = InputsDirectory();
        std::vector<Case> cases;
        for (const fs::path& file : iFiles) {
            // A link gives the extension the extraction asks for (a copy
            // where links cannot be made, as under Wine).
            const std::string linked = JoinPath(inputs, file.filename().string() + ".qtxprt");
            if (!MakeSymbolicLink(file.string(), linked).empty() && kOnWindows) {
                fs::copy_file(file, linked);
                fs::permissions(linked, fs::perms::owner_write, fs::perm_options::add);  // removable again
            }
            cases.push_back({linked, Input::File});
            cases.push_back({file.string(), Input::Scan});
        }
        return cases;
    }

    // Every case through a handle in memory mode (writing no file unless its
    // budget is 0) and then through one in file mode: the answers must be
    // equal, and at least iMinimumWithData of them must have found something.
    void ExpectMemoryAnswersEqualFileAnswers(const std::vector<Case>& iCases, size_t iMinimumWithData,
                                             bool iBudgetOfZero = false)
    {
        std::vector<Answers> fromMemory;
        {
            vorn_extractor* memory = nullptr;
            ASSERT_EQ(vorn_extractor_create(&memory), VORN_OK);
            ASSERT_EQ(vorn_set_results_in_memory(memory, 1), VORN_OK);
            if (iBudgetOfZero) {
                ASSERT_EQ(vorn_set_memory_budget(memory, 0), VORN_OK);
            }
            for (const Case& c : iCases) {
                fromMemory.push_back(Extract(memory, c));
                if (!iBudgetOfZero) {
                    ASSERT_EQ(FilesBelow(_environment.TempDir()), 0u) << c.path;
                }
            }
            vorn_extractor_destroy(memory);
            EXPECT_EQ(FilesBelow(_environment.TempDir()), 0u);
        }
        vorn_extractor* files = nullptr;
        ASSERT_EQ(vorn_extractor_create(&files), VORN_OK);
        size_t withData = 0;
        for (size_t i = 0; i < iCases.size(); ++i) {
            SCOPED_TRACE(iCases[i].path);
            const Answers fromFiles = Extract(files, iCases[i]);
            EXPECT_EQ(fromMemory[i], fromFiles);
            const bool empty = fromFiles.at("config 0 part") == "none" && fromFiles.at("attachments") == "0" &&
                               fromFiles.at("sections") == "0";
            if (!empty) ++withData;
        }
        vorn_extractor_destroy(files);
        // The comparison means something only where there was something to find.
        EXPECT_GE(withData, iMinimumWithData);
    }

    ScopedTestEnvironment _environment;
    const std::string _scratch = MakeScratchDirectory("vorn-results-in-memory");
    // The body runs before the members are destroyed, so _scratch can still be read here.
    ~ResultsInMemoryTest() override { fs::remove_all(_scratch); }

private:
    std::string InputsDirectory() const
    {
        const std::string inputs = JoinPath(_scratch, "inputs");
        fs::create_directories(inputs);
        return inputs;
    }
};

TEST_F(ResultsInMemoryTest, AnswersEqualThoseFromTheWorkDirectoryAndNoFileIsWritten)
{
    const std::vector<Case> cases = BuiltCases();
    ASSERT_GT(cases.size(), 8u);
    ExpectMemoryAnswersEqualFileAnswers(cases, 6);
}

// With no memory to spend every section goes to a file of its own, named as
// file mode names it: the answers are still those of file mode.
TEST_F(ResultsInMemoryTest, WithABudgetOfZeroEverySectionGoesToAFileAndTheAnswersStayTheSame)
{
    ExpectMemoryAnswersEqualFileAnswers(BuiltCases(), 6, true);
}

// Attachments that inflate to more than the budget go to files, and the
// extraction stays within a ceiling below their size; the small sections
// stay in memory. Every answer is file mode's, and the files go with the
// next extraction, a failed one, or the handle.
TEST_F(ResultsInMemoryTest, SectionsPastTheMemoryBudgetGoToFilesAndComeBackWhole)
{
    std::string large;
    const std::string block = sb::Payload("TRAN", 8192, 3);
    while (large.size() < (20u << 20)) large += block;
    const std::string half = large.substr(0, 10u << 20);
    sb::StreamBuilder partition;
    partition.AddSection(sb::MakeSection(sb::Payload("TRAN", 5000, 2)).bytes)
        .AddSection(sb::MakeSection(sb::Payload("MESH", 3000, 4)).bytes)
        .Fill(sb::kDefaultGap);
    PartFileBuilder part(13170);
    part.Attachment("Body1", sb::Attachment(20, sb::Chunk(large)))
        .Attachment("Body2", sb::Attachment(20, sb::Chunk(half.substr(0, 6u << 20)) + sb::Chunk(half.substr(6u << 20))))
        .Attachment("Body3", sb::Attachment(20, sb::MakeSection(sb::Payload("TRAN", 4100, 11)).bytes))
        .Partition(0, partition.Bytes());
    const std::string inputs = JoinPath(_scratch, "inputs");
    fs::create_directories(inputs);
    const Case assembly{JoinPath(inputs, "large.qtxasm"), Input::File};
    ASSERT_TRUE(part.WriteCompound(assembly.path));

    vorn_extractor* memory = nullptr;
    ASSERT_EQ(vorn_extractor_create(&memory), VORN_OK);
    ASSERT_EQ(vorn_set_results_in_memory(memory, 1), VORN_OK);
    ASSERT_EQ(vorn_set_memory_budget(memory, 4u << 20), VORN_OK);
    vorn_status status = VORN_E_INVALID_ARGUMENT;
    {
        // Results of 30 MiB held in memory would not fit. First of all, so
        // that no memory freed before is there to be taken again.
        const ScopedAllocationCeiling ceiling(16u << 20);
        status = RunOn(memory, assembly);
    }
    EXPECT_EQ(FilesBelow(_environment.TempDir()), 2u);
    vorn_extractor* files = nullptr;
    ASSERT_EQ(vorn_extractor_create(&files), VORN_OK);
    const Answers expected = Extract(files, assembly);
    vorn_extractor_destroy(files);
    ASSERT_EQ(expected.at("attachment 0"), Described(large));
    EXPECT_EQ(Ask(memory, status), expected);

    EXPECT_EQ(Extract(memory, {kExamples + "/bracket.qtxprt", Input::File})["status"], "0");
    EXPECT_EQ(FilesBelow(_environment.TempDir()), 0u);

    // A folder whose partition stream cannot be read fails after its
    // attachment went to a file.
    const std::string folder = JoinPath(inputs, "folder");
    ASSERT_TRUE(part.WriteFolder(folder));
    ASSERT_TRUE(fs::remove(JoinPath(folder, "Contents/Config-0-Partition")));
    fs::create_directories(JoinPath(folder, "Contents/Config-0-Partition"));
    EXPECT_NE(RunOn(memory, {folder, Input::Folder}), VORN_OK);
    EXPECT_EQ(FilesBelow(_environment.TempDir()), 0u);

    EXPECT_EQ(RunOn(memory, assembly), VORN_OK);
    EXPECT_EQ(FilesBelow(_environment.TempDir()), 2u);
    vorn_extractor_destroy(memory);
    EXPECT_EQ(FilesBelow(_environment.TempDir()), 0u);
    EXPECT_EQ(vorn_set_memory_budget(nullptr, 0), VORN_E_INVALID_ARGUMENT);
}

// A scan's sections are held as an extraction's are: past the budget they
// go to files, so a scan whose sections are larger than the ceiling stays
// below it, and every section comes back whole, as with no bound. The files
// go with the next call and with the handle.
// A file of three sections, two of them far larger than a budget of 4 MiB
// (32 MiB together), and the bytes of the largest.
Case ScannedInput(const std::string& iFolder, std::string& oLarge, unsigned int iSeed = 5)
{
    std::string& large = oLarge;
    const std::string block = sb::Payload("TRAN", 8192, iSeed);
    // Not whole mebibytes: a full last chunk would say that more follow.
    while (large.size() < (20u << 20)) large += block;
    large += block.substr(0, 1000);
    std::string mesh = sb::Payload("MESH", 8192, iSeed + 1);
    while (mesh.size() < (12u << 20)) mesh += mesh.substr(0, 8192);
    mesh += block.substr(0, 3000);
    sb::StreamBuilder stream;
    stream.AddSection(sb::MakeSection(large).bytes)
        .AddSection(sb::MakeSection(mesh).bytes)
        .AddSection(sb::MakeSection(sb::Payload("TRAN", 5000, 2)).bytes)
        .Fill(sb::kDefaultGap);
    fs::create_directories(iFolder);
    const Case scanned{JoinPath(iFolder, "sections.bin"), Input::Scan};
    std::ofstream out(scanned.path, std::ios::binary);
    out.write(stream.Bytes().data(), static_cast<std::streamsize>(stream.Bytes().size()));
    return out.good() ? scanned : Case{"", Input::Scan};
}

std::string Record(vorn_extractor* ioHandle)
{
    char* text = nullptr;
    vorn_record_json(ioHandle, 0, "input", nullptr, nullptr, &text);
    const std::string record = text ? text : "";
    vorn_free(text);
    return record;
}

TEST_F(ResultsInMemoryTest, ScannedSectionsPastTheMemoryBudgetGoToFilesAndComeBackWhole)
{
    std::string large;
    const std::string inputs = JoinPath(_scratch, "inputs");
    const Case scanned = ScannedInput(inputs, large);
    ASSERT_FALSE(scanned.path.empty());
    const Case empty{JoinPath(inputs, "empty.bin"), Input::Scan};
    std::ofstream(empty.path, std::ios::binary) << "no sections";
    vorn_extractor* unbounded = nullptr;
    ASSERT_EQ(vorn_extractor_create(&unbounded), VORN_OK);
    ASSERT_EQ(vorn_set_results_in_memory(unbounded, 1), VORN_OK);
    ASSERT_EQ(vorn_set_memory_budget(unbounded, ~0ull), VORN_OK);
    const Answers expected = Extract(unbounded, scanned);
    vorn_extractor_destroy(unbounded);
    ASSERT_EQ(expected.at("sections"), "3");
    ASSERT_EQ(expected.at("section 0"), "0 1 " + Described(large));

    for (const bool inMemory : {true, false}) {
        SCOPED_TRACE(inMemory ? "results in memory" : "results in files");
        vorn_extractor* handle = nullptr;
        ASSERT_EQ(vorn_extractor_create(&handle), VORN_OK);
        ASSERT_EQ(vorn_set_results_in_memory(handle, inMemory ? 1 : 0), VORN_OK);
        ASSERT_EQ(vorn_set_memory_budget(handle, 4u << 20), VORN_OK);
        vorn_status status = VORN_E_INVALID_ARGUMENT;
        {
            // 32 MiB of sections held in memory would not fit.
            const ScopedAllocationCeiling ceiling(16u << 20);
            status = RunOn(handle, scanned);
        }
        EXPECT_EQ(FilesBelow(_environment.TempDir()), inMemory ? 2u : 3u);
        EXPECT_EQ(Ask(handle, status), expected);

        // The next call, even one that finds nothing, removes them.
        EXPECT_EQ(Extract(handle, empty)["sections"], "0");
        EXPECT_EQ(FilesBelow(_environment.TempDir()), 0u);
        EXPECT_EQ(RunOn(handle, scanned), VORN_OK);
        EXPECT_GT(FilesBelow(_environment.TempDir()), 0u);
        vorn_extractor_destroy(handle);
        EXPECT_EQ(FilesBelow(_environment.TempDir()), 0u);
    }
}

// A handle that scans input after input keeps each one's sections in the
// memory the results before them held: every scan still gives its own bytes,
// as a fresh handle does.
TEST_F(ResultsInMemoryTest, AHandleScanningInputAfterInputGivesEachScanItsOwnBytes)
{
    std::string firstLarge;
    std::string secondLarge;
    const Case first = ScannedInput(JoinPath(_scratch, "first"), firstLarge, 5);
    const Case second = ScannedInput(JoinPath(_scratch, "second"), secondLarge, 7);
    ASSERT_FALSE(first.path.empty() || second.path.empty());
    ASSERT_NE(firstLarge, secondLarge);
    const auto fresh = [](const Case& iCase) {
        vorn_extractor* handle = nullptr;
        EXPECT_EQ(vorn_extractor_create(&handle), VORN_OK);
        EXPECT_EQ(vorn_set_results_in_memory(handle, 1), VORN_OK);
        const Answers answers = Extract(handle, iCase);
        vorn_extractor_destroy(handle);
        return answers;
    };
    const Answers expectedFirst = fresh(first);
    const Answers expectedSecond = fresh(second);
    ASSERT_EQ(expectedFirst.at("section 0"), "0 1 " + Described(firstLarge));
    ASSERT_EQ(expectedSecond.at("section 0"), "0 1 " + Described(secondLarge));

    vorn_extractor* handle = nullptr;
    ASSERT_EQ(vorn_extractor_create(&handle), VORN_OK);
    ASSERT_EQ(vorn_set_results_in_memory(handle, 1), VORN_OK);
    EXPECT_EQ(Extract(handle, first), expectedFirst);
    EXPECT_EQ(Extract(handle, second), expectedSecond);
    EXPECT_EQ(Extract(handle, first), expectedFirst);
    vorn_extractor_destroy(handle);
    EXPECT_EQ(FilesBelow(_environment.TempDir()), 0u);
}

// A scan told to keep no section data measures its sections and keeps none
// of their bytes, in memory or in files: what it found, their sizes and the
// record are those of a scan that keeps them.
TEST_F(ResultsInMemoryTest, AScanWithoutSectionDataFindsTheSameSectionsAndKeepsNoneOfTheirBytes)
{
    std::string large;
    const Case scanned = ScannedInput(JoinPath(_scratch, "inputs"), large);
    ASSERT_FALSE(scanned.path.empty());
    vorn_extractor* keeping = nullptr;
    ASSERT_EQ(vorn_extractor_create(&keeping), VORN_OK);
    ASSERT_EQ(RunOn(keeping, scanned), VORN_OK);
    const std::string record = Record(keeping);
    size_t count = 0;
    ASSERT_EQ(vorn_section_count(keeping, &count), VORN_OK);
    ASSERT_EQ(count, 3u);
    std::vector<std::string> sections;
    for (size_t i = 0; i < count; ++i) {
        vorn_section_kind kind = VORN_SECTION_TRANSMIT;
        int number = 0;
        unsigned char* data = nullptr;
        size_t size = 0;
        ASSERT_EQ(vorn_section(keeping, i, &kind, &number, &data, &size), VORN_OK);
        vorn_free(data);
        sections.push_back(std::to_string(kind) + " " + std::to_string(number) + " " + std::to_string(size));
    }
    vorn_extractor_destroy(keeping);

    for (const bool inMemory : {true, false}) {
        SCOPED_TRACE(inMemory ? "results in memory" : "results in files");
        vorn_extractor* measuring = nullptr;
        ASSERT_EQ(vorn_extractor_create(&measuring), VORN_OK);
        ASSERT_EQ(vorn_set_results_in_memory(measuring, inMemory ? 1 : 0), VORN_OK);
        ASSERT_EQ(vorn_set_scan_data(measuring, 0), VORN_OK);
        vorn_status status = VORN_E_INVALID_ARGUMENT;
        {
            // Less than the largest section, which is never held.
            const ScopedAllocationCeiling ceiling(12u << 20);
            status = RunOn(measuring, scanned);
        }
        EXPECT_EQ(status, VORN_OK);
        EXPECT_EQ(FilesBelow(_environment.TempDir()), 0u);
        EXPECT_EQ(Record(measuring), record);
        ASSERT_EQ(vorn_section_count(measuring, &count), VORN_OK);
        ASSERT_EQ(count, sections.size());
        for (size_t i = 0; i < count; ++i) {
            vorn_section_kind kind = VORN_SECTION_TRANSMIT;
            int number = 0;
            unsigned char* data = nullptr;
            size_t size = 0;
            EXPECT_EQ(vorn_section(measuring, i, &kind, &number, &data, &size), VORN_E_NO_DATA);
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(sections[i].rfind(std::to_string(kind) + " " + std::to_string(number) + " ", 0), 0u);
        }
        // Only scans: an extraction on the same handle keeps its results.
        EXPECT_EQ(Extract(measuring, {kExamples + "/bracket.qtxprt", Input::File})["config 0 part status"], "0");
        vorn_extractor_destroy(measuring);
    }
    EXPECT_EQ(vorn_set_scan_data(nullptr, 0), VORN_E_INVALID_ARGUMENT);
}

TEST_F(ResultsInMemoryTest, AnswersEqualThoseFromTheWorkDirectoryOnFilesOfOtherSoftware)
{
    std::vector<fs::path> files;
    VORN_FOREIGN_FILES_OR_SKIP(files);
    // None of them is a part file: what must agree is how each one fails.
    ExpectMemoryAnswersEqualFileAnswers(ForeignCases(files), 0);
}

TEST_F(ResultsInMemoryTest, TakesEffectAtTheNextExtractionAndLeavesOtherHandlesFilesAlone)
{
    const std::string bracket = kExamples + "/bracket.qtxprt";
    vorn_extractor* handle = nullptr;
    vorn_extractor* other = nullptr;
    ASSERT_EQ(vorn_extractor_create(&handle), VORN_OK);
    ASSERT_EQ(vorn_extractor_create(&other), VORN_OK);
    const Answers expected = Extract(other, {bracket, Input::File});
    const size_t otherFiles = FilesBelow(_environment.TempDir());
    // With 0 files here, the later counts would hold whatever happened to the files.
    ASSERT_GT(otherFiles, 0u);

    // Extracted to files, then switched: the files stay readable until the
    // next extraction, which keeps its results in memory and removes them.
    EXPECT_EQ(Extract(handle, {bracket, Input::File}), expected);
    // Both handles now hold the same results on disk, so the count doubles: 3 files for one would
    // make 6 for both.
    EXPECT_EQ(FilesBelow(_environment.TempDir()), 2 * otherFiles);
    // The switch by itself must remove nothing; the read below still goes to the files of the
    // earlier extraction.
    EXPECT_EQ(vorn_set_results_in_memory(handle, 1), VORN_OK);
    unsigned char* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(vorn_part_data(handle, 0, &data, &size), VORN_OK);
    EXPECT_EQ(Bytes(data, size), expected.at("config 0 part"));
    EXPECT_EQ(Extract(handle, {kExamples + "/gearbox.qtxasm", Input::Scan})["status"], "0");
    // The scan has dropped this handle's files, which leaves the other handle's share.
    EXPECT_EQ(FilesBelow(_environment.TempDir()), otherFiles);
    // The same input again, in memory under the name the other handle's
    // directory has: its next extraction and its end leave that directory be.
    EXPECT_EQ(Extract(handle, {bracket, Input::File}), expected);
    EXPECT_EQ(FilesBelow(_environment.TempDir()), otherFiles);
    EXPECT_EQ(Extract(handle, {bracket, Input::File}), expected);
    vorn_extractor_destroy(handle);
    EXPECT_EQ(FilesBelow(_environment.TempDir()), otherFiles);
    // The other handle never changed its mode, so it must still extract to files with the same
    // answers after the first handle is gone.
    EXPECT_EQ(Extract(other, {bracket, Input::File}), expected);
    vorn_extractor_destroy(other);
    EXPECT_EQ(vorn_set_results_in_memory(nullptr, 1), VORN_E_INVALID_ARGUMENT);
}

}  // namespace
