// vorn_set_threads through the whole library: a scan of a large file on
// several threads gives what it gives on one, sections (read back from the
// work directory's files or from memory), numbers, traces and events alike.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "CompoundImageBuilder.h"
#include "PartFileBuilder.h"
#include "VornTestEnvironment.h"
#include "BenchInputs.h"
#include "vorn_extract.h"

namespace {

struct Scanned {
    std::vector<std::tuple<int, int, std::string>> sections;  // kind, number, bytes
    std::vector<std::string> diagnostics;                   // kind name, stream and text
    vorn_status status = VORN_E_INTERNAL;
};

void Collect(void* ioContext, const vorn_diagnostic* iDiagnostic)
{
    static_cast<Scanned*>(ioContext)->diagnostics.push_back(std::string(iDiagnostic->kind_name) + "|" +
                                                            iDiagnostic->stream + "|" + iDiagnostic->text);
}

Scanned Scan(const std::string& iPath, int iThreads, bool iInMemory)
{
    Scanned scanned;
    vorn_extractor* extractor = nullptr;
    EXPECT_EQ(vorn_extractor_create(&extractor), VORN_OK);
    EXPECT_EQ(vorn_set_threads(extractor, iThreads), VORN_OK);
    EXPECT_EQ(vorn_set_results_in_memory(extractor, iInMemory ? 1 : 0), VORN_OK);
    EXPECT_EQ(vorn_set_diagnostic_callback(extractor, Collect, &scanned, 3), VORN_OK);
    scanned.status = vorn_scan_file(extractor, iPath.c_str());
    size_t count = 0;
    EXPECT_EQ(vorn_section_count(extractor, &count), VORN_OK);
    for (size_t i = 0; i < count; ++i) {
        vorn_section_kind kind = VORN_SECTION_TRANSMIT;
        int number = 0;
        unsigned char* data = nullptr;
        size_t size = 0;
        EXPECT_EQ(vorn_section(extractor, i, &kind, &number, &data, &size), VORN_OK);
        scanned.sections.emplace_back(kind, number, std::string(reinterpret_cast<char*>(data), size));
        vorn_free(data);
    }
    vorn_extractor_destroy(extractor);
    return scanned;
}

TEST(CInterfaceThreads, ScanOnEveryCoreGivesWhatOneThreadGives)
{
    const ScopedTestEnvironment environment;
    const std::string path = JoinPath(environment.TempDir(), "large.bin");
    // Long enough to be shared among threads, with sections across the edges of their pieces.
    const BenchInput input = MakeBenchInput(BenchKind::SerializedObjects, 10u << 20, 20, 3);
    std::ofstream(path, std::ios::binary).write(input.bytes.data(), static_cast<std::streamsize>(input.bytes.size()));

    for (const bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "results in memory" : "results in files");
        const Scanned alone = Scan(path, 1, inMemory);
        ASSERT_EQ(alone.status, VORN_OK);
        ASSERT_EQ(alone.sections.size(), input.sections.size());
        // 0: one per core.
        for (const int threads : {inMemory ? 0 : 8}) {
            const Scanned threaded = Scan(path, threads, inMemory);
            EXPECT_EQ(threaded.status, alone.status);
            EXPECT_TRUE(threaded.sections == alone.sections) << threads << " threads";
            EXPECT_EQ(threaded.diagnostics, alone.diagnostics) << threads << " threads";
        }
    }
}

struct Extracted {
    std::vector<std::string> results;  // part data, mesh data, imported bodies
    std::vector<std::string> diagnostics;
    vorn_status status = VORN_E_INTERNAL;
};

std::string Taken(unsigned char* iData, size_t iSize)
{
    std::string bytes(reinterpret_cast<char*>(iData), iSize);
    vorn_free(iData);
    return bytes;
}

Extracted ExtractPart(const std::string& iPath, int iThreads)
{
    Extracted extracted;
    Scanned heard;
    vorn_extractor* extractor = nullptr;
    EXPECT_EQ(vorn_extractor_create(&extractor), VORN_OK);
    EXPECT_EQ(vorn_set_threads(extractor, iThreads), VORN_OK);
    EXPECT_EQ(vorn_set_diagnostic_callback(extractor, Collect, &heard, 2), VORN_OK);
    extracted.status = vorn_extract_file(extractor, iPath.c_str(), -1);
    unsigned char* data = nullptr;
    size_t size = 0;
    vorn_part_data(extractor, 0, &data, &size);
    extracted.results.push_back(Taken(data, size));
    vorn_mesh_data(extractor, 0, &data, &size);
    extracted.results.push_back(Taken(data, size));
    size_t bodies = 0;
    vorn_imported_body_count(extractor, 0, &bodies);
    for (size_t i = 0; i < bodies; ++i) {
        unsigned char* mesh = nullptr;
        size_t meshSize = 0;
        vorn_imported_body(extractor, 0, i, &data, &size, &mesh, &meshSize);
        extracted.results.push_back(Taken(data, size));
        extracted.results.push_back(Taken(mesh, meshSize));
    }
    vorn_extractor_destroy(extractor);
    extracted.diagnostics = heard.diagnostics;
    return extracted;
}

// Large streams of a compound file are read piece by piece; threads read
// them too, wherever the file's sectors lie.
TEST(CInterfaceThreads, ExtractionOfALargePartGivesWhatOneThreadGives)
{
    const ScopedTestEnvironment environment;
    PartFileBuilder part(13170);
    part.Partition(0, MakeBenchInput(BenchKind::SerializedObjects, 9u << 20, 12, 5).bytes)
        .FeatureBodies(0, MakeBenchInput(BenchKind::MeshFloats, 9u << 20, 10, 6).bytes);
    for (const StreamLayout layout : {StreamLayout::Contiguous, StreamLayout::Scattered}) {
        const std::string path = JoinPath(environment.TempDir(), "large.qtxprt");
        CompoundImageOptions options;
        options.sectorShift = 12;
        options.layout = layout;
        const std::string image = part.CompoundImage(options);
        std::ofstream(path, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
        const Extracted alone = ExtractPart(path, 1);
        ASSERT_EQ(alone.status, VORN_OK);
        ASSERT_FALSE(alone.results[0].empty());
        const Extracted threaded = ExtractPart(path, 8);
        EXPECT_EQ(threaded.status, alone.status);
        EXPECT_TRUE(threaded.results == alone.results);
        EXPECT_EQ(threaded.diagnostics, alone.diagnostics);
    }
}

TEST(CInterfaceThreads, RefusesANegativeCountAndANullHandle)
{
    vorn_extractor* extractor = nullptr;
    ASSERT_EQ(vorn_extractor_create(&extractor), VORN_OK);
    EXPECT_EQ(vorn_set_threads(extractor, -1), VORN_E_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_set_threads(nullptr, 4), VORN_E_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_set_threads(extractor, 1), VORN_OK);
    vorn_extractor_destroy(extractor);
}

}  // namespace
