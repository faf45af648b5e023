// The C interface's own contract: refused arguments, missing data, status
// texts, versions, results replaced by the next extraction, and the
// callback's removal. What it extracts is compared with the class by the
// Python module's tests, which go through this interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "FeatureListBuilder.h"
#include "PartFileBuilder.h"
#include "SectionBuilder.h"
#include "VornTestEnvironment.h"
#include "vorn_extract.h"

namespace {

namespace sb = section_builder;

const std::string kExamples = VORN_CAPI_SAMPLES_DIR;

class CInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vorn_extractor_create(&_extractor), VORN_OK); }
    void TearDown() override { vorn_extractor_destroy(_extractor); }

    vorn_status Extract(const std::string& iName) { return vorn_extract_file(_extractor, (kExamples + "/" + iName).c_str(), -1); }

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
        size_t count = 99;
        EXPECT_EQ(vorn_attachment_count(_extractor, &count), VORN_OK);
        return count;
    }

    ScopedTestEnvironment _environment;
    vorn_extractor* _extractor = nullptr;
};

// Outputs start as garbage, so a call that leaves them alone shows.
struct Outputs {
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
        {"path not UTF-8", [h](Outputs&) { return vorn_extract_file(h, "/tmp/\xff\xfe.qtxprt", -1); }},
        {"configuration -2", [h](Outputs&) { return vorn_extract_file(h, (kExamples + "/bracket.qtxprt").c_str(), -2); }},
        {"null handle, scan", [](Outputs&) { return vorn_scan_file(nullptr, "a.bin"); }},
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

TEST_F(CInterfaceTest, EachExtractionReplacesTheResultsOfTheOneBefore)
{
    ASSERT_EQ(Extract("gearbox.qtxasm"), VORN_OK);
    EXPECT_EQ(AttachmentCount(), 3u);
    ASSERT_EQ(vorn_scan_file(_extractor, (kExamples + "/bracket.qtxprt").c_str()), VORN_OK);
    size_t sections = 0;
    ASSERT_EQ(vorn_section_count(_extractor, &sections), VORN_OK);
    EXPECT_GT(sections, 0u);
    EXPECT_EQ(AttachmentCount(), 0u);
    EXPECT_EQ(Configurations(), std::vector<int>{});

    EXPECT_EQ(vorn_extract_file(_extractor, "/nonexistent/part.qtxprt", -1), VORN_E_EXTRACTION_FAILED);
    ASSERT_EQ(vorn_section_count(_extractor, &sections), VORN_OK);
    EXPECT_EQ(sections, 0u);
    EXPECT_EQ(Configurations(), std::vector<int>{});
}

TEST_F(CInterfaceTest, ARemovedCallbackHearsNothingMore)
{
    // A partition whose section is cut inside its second chunk.
    const sb::Section run = sb::MakeSection(sb::Payload("TRAN", sb::kRunChunkSize + 9000, 13));
    sb::StreamBuilder partition;
    partition.Fill(64).AddSection(run.bytes.substr(0, run.chunks[1].offset + 8 + run.chunks[1].compressed / 2));
    const std::string path = _environment.TempDir() + "/damaged.qtxprt";
    ASSERT_TRUE(PartFileBuilder(13169).Partition(0, partition.Bytes()).WriteCompound(path));

    std::vector<std::string> heard;
    const auto listen = [](void* iContext, const vorn_diagnostic* iDiagnostic) {
        static_cast<std::vector<std::string>*>(iContext)->push_back(iDiagnostic->kind_name);
    };
    ASSERT_EQ(vorn_set_diagnostic_callback(_extractor, listen, &heard, 1), VORN_OK);
    ASSERT_EQ(vorn_extract_file(_extractor, path.c_str(), -1), VORN_OK);
    EXPECT_NE(std::find(heard.begin(), heard.end(), "chunk-failed"), heard.end());
    EXPECT_NE(std::find(heard.begin(), heard.end(), "trace"), heard.end());

    heard.clear();
    ASSERT_EQ(vorn_set_diagnostic_callback(_extractor, nullptr, &heard, 3), VORN_OK);
    ASSERT_EQ(vorn_extract_file(_extractor, path.c_str(), -1), VORN_OK);
    EXPECT_TRUE(heard.empty());
}

TEST(CInterfaceInfo, StatusTextsAndVersion)
{
    std::set<std::string> texts;
    for (const vorn_status status : {VORN_OK, VORN_E_INVALID_ARGUMENT, VORN_E_EXTRACTION_FAILED, VORN_E_NO_DATA,
                                     VORN_E_OUT_OF_MEMORY, VORN_E_INTERNAL}) {
        texts.insert(vorn_strerror(status));
    }
    EXPECT_EQ(texts.size(), 6u);
    EXPECT_STREQ(vorn_strerror(static_cast<vorn_status>(42)), "unknown status");

    EXPECT_STREQ(vorn_version(), VORN_EXTRACT_STREAMS_VERSION_STRING);
    EXPECT_EQ(vorn_version_number(), VORN_EXTRACT_STREAMS_VERSION_MAJOR * 10000 +
                                         VORN_EXTRACT_STREAMS_VERSION_MINOR * 100 + VORN_EXTRACT_STREAMS_VERSION_PATCH);
    EXPECT_EQ(std::to_string(VORN_EXTRACT_STREAMS_VERSION_MAJOR) + "." +
                  std::to_string(VORN_EXTRACT_STREAMS_VERSION_MINOR) + "." +
                  std::to_string(VORN_EXTRACT_STREAMS_VERSION_PATCH),
              vorn_version());
}

}  // namespace
