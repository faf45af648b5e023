// Throughput of ExtractStreams on part files whose partition stream holds the
// bytes of the carving benchmark (serialized objects with 20 sections of
// 1 MiB per 100 MiB), beside the brute-force extraction of those bytes as a
// plain file, in the same run: 100 MiB (512-byte sectors) and 1 GiB
// (4096-byte sectors). The ratios printed at the end are the container path's
// cost: opening the compound file, reading the stream whole, and the rest of
// the extraction around the same scan. The whole set runs three times, each
// pair one after the other, and the ratio of each round is printed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <string>
#include <vector>

#include "CompoundImageBuilder.h"
#include "VornExtractStreamsServices.h"
#include "VornTestEnvironment.h"
#include "BenchInputs.h"
#include "recording_reporter.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMiB = 1024 * 1024;

struct Input {
    std::string name;  // as the benchmarks show it
    size_t size;
    std::string plain;
    std::string part;
};

struct Files {
    std::string directory = MakeScratchDirectory("vorn-container-bench");
    std::vector<Input> inputs;

    Files()
    {
        setenv("ZELTemp", (directory + "/work").c_str(), 1);
        inputs.push_back(Make("100MB", 100 * kMiB, [](const std::string& iPath, const std::string& iBytes) {
            const CfbNode root = CfbStorage("", {CfbStorage("_MO_VERSION_13169"),
                                                 CfbStorage("Contents", {CfbStream("Config-0-Partition", iBytes)})});
            return WriteWholeFile(iPath, BuildCompoundImage(root));
        }));
        // Written stream by stream: the image is never held beside the bytes.
        inputs.push_back(Make("1GB", 1024 * kMiB, [](const std::string& iPath, const std::string& iBytes) {
            return WriteSparseCompoundFile(iPath, {"_MO_VERSION_13169", "Contents"},
                                           {{"Contents", "Config-0-Partition", iBytes.size(), {{0, iBytes}}}});
        }));
    }
    template <typename WritePart>
    Input Make(const std::string& iName, size_t iSize, WritePart iWritePart) const
    {
        const int sections = static_cast<int>(20 * iSize / (100 * kMiB));
        const BenchInput input = MakeBenchInput(BenchKind::SerializedObjects, iSize, sections);
        const std::string stem = directory + "/serialized-" + iName;
        Input made{iName, iSize, stem + ".bin", stem + ".qtxprt"};
        if (!WriteWholeFile(made.plain, input.bytes) || !iWritePart(made.part, input.bytes)) std::abort();
        return made;
    }
    ~Files()
    {
        std::error_code error;
        fs::remove_all(directory, error);
    }
};

// The per-file directory an extraction of iPath writes into.
fs::path PerFileDirectory(const std::string& iPath)
{
    const std::string pid = std::to_string(::getpid());
    return fs::path(std::getenv("ZELTemp")) / ("ExtractStreamsDirectory" + pid) /
           (fs::path(iPath).filename().string() + pid);
}

// Each iteration extracts into an empty per-file directory, as the first
// extraction of a file does, so that both paths write new section files.
template <typename Extract>
void Extraction(benchmark::State& ioState, const std::string& iPath, size_t iBytes, Extract iExtract)
{
    VornExtractStreamsServices services;
    const ZELUnicodeString path(iPath.c_str());
    const fs::path perFileDirectory = PerFileDirectory(iPath);
    for (auto _ : ioState) {
        ioState.PauseTiming();
        std::error_code error;
        fs::remove_all(perFileDirectory, error);
        ioState.ResumeTiming();
        if (!iExtract(services, path)) return ioState.SkipWithError("extraction failed");
    }
    // Both paths must have found the same sections, or the ratio means nothing.
    size_t sectionFiles = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(perFileDirectory, error), end; it != end; it.increment(error))
        if (it->is_regular_file()) ++sectionFiles;
    ioState.counters["section_files"] = static_cast<double>(sectionFiles);
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations()) * static_cast<int64_t>(iBytes));
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const Files files;

    for (const Input& input : files.inputs) {
        const Input* const in = &input;
        benchmark::RegisterBenchmark(("BruteForce/" + in->name + "/serialized").c_str(), [in](benchmark::State& s) {
            Extraction(s, in->plain, in->size, [](VornExtractStreamsServices& ioServices,
                                                   const ZELUnicodeString& iPath) {
                ioServices.BruteForceExtraction(iPath);
                return true;
            });
        })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
        benchmark::RegisterBenchmark(("ExtractStreams/" + in->name + "/serialized").c_str(), [in](benchmark::State& s) {
            Extraction(s, in->part, in->size, [](VornExtractStreamsServices& ioServices,
                                                  const ZELUnicodeString& iPath) {
                return ioServices.ExtractStreams(iPath, -1) == 0;
            });
        })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
    }

    RecordingReporter reporter;
    std::vector<std::vector<double>> ratios(files.inputs.size());
    for (int round = 0; round < 3; ++round) {
        benchmark::RunSpecifiedBenchmarks(&reporter);
        for (size_t i = 0; i < files.inputs.size(); ++i) {
            const double carving = reporter.seconds["BruteForce/" + files.inputs[i].name + "/serialized"];
            const double container = reporter.seconds["ExtractStreams/" + files.inputs[i].name + "/serialized"];
            if (carving > 0 && container > 0) ratios[i].push_back(carving / container);
        }
    }
    benchmark::Shutdown();

    std::printf("\nExtractStreams throughput x BruteForceExtraction(path) on the same bytes (target >= 0.8):\n");
    for (size_t i = 0; i < files.inputs.size(); ++i) {
        std::vector<double> sorted = ratios[i];
        std::sort(sorted.begin(), sorted.end());
        std::printf("  %-6s rounds", files.inputs[i].name.c_str());
        for (const double ratio : ratios[i]) std::printf(" %.3f", ratio);
        if (!sorted.empty()) std::printf(", median %.3f", sorted[sorted.size() / 2]);
        std::printf("\n");
    }
    return 0;
}
