// Throughput of ExtractStreams on a part file whose partition stream holds the
// bytes of the carving benchmark (100 MB of serialized objects, 20 sections of
// 1 MiB), beside the brute-force extraction of those bytes as a plain file, in
// the same run. The ratio printed at the end is the container path's cost:
// opening the compound file, reading the stream whole, and the rest of the
// extraction around the same scan.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CompoundImageBuilder.h"
#include "VornExtractStreamsServices.h"
#include "VornTestEnvironment.h"
#include "bench_inputs.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kStreamSize = 100 * kMiB;

struct Files {
    std::string directory = MakeScratchDirectory("vorn-container-bench");
    std::string plain;
    std::string part;

    Files()
    {
        setenv("ZELTemp", (directory + "/work").c_str(), 1);
        const BenchInput input = MakeBenchInput(BenchKind::SerializedObjects, kStreamSize, 20);
        plain = directory + "/serialized-100M-20.bin";
        WriteWholeFile(plain, input.bytes);
        const CfbNode root = CfbStorage("", {CfbStorage("_MO_VERSION_13169"),
                                             CfbStorage("Contents", {CfbStream("Config-0-Partition", input.bytes)})});
        part = directory + "/serialized-100M-20.qtxprt";
        WriteWholeFile(part, BuildCompoundImage(root));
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
void Extraction(benchmark::State& ioState, const std::string& iPath, Extract iExtract)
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
        sectionFiles += it->is_regular_file() ? 1 : 0;
    ioState.counters["section_files"] = static_cast<double>(sectionFiles);
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations()) * static_cast<int64_t>(kStreamSize));
}

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& iRuns) override
    {
        for (const Run& run : iRuns) {
            if (run.error_occurred) continue;
            const std::string name = run.benchmark_name();
            seconds[name.substr(0, name.find("/min_time"))] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(iRuns);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const Files files;

    benchmark::RegisterBenchmark("BruteForce/100MB/20sections/serialized", [&files](benchmark::State& s) {
        Extraction(s, files.plain, [](VornExtractStreamsServices& ioServices, const ZELUnicodeString& iPath) {
            ioServices.BruteForceExtraction(iPath);
            return true;
        });
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
    benchmark::RegisterBenchmark("ExtractStreams/100MB/20sections/serialized", [&files](benchmark::State& s) {
        Extraction(s, files.part, [](VornExtractStreamsServices& ioServices, const ZELUnicodeString& iPath) {
            return ioServices.ExtractStreams(iPath, -1) == 0;
        });
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double carving = reporter.seconds["BruteForce/100MB/20sections/serialized"];
    const double container = reporter.seconds["ExtractStreams/100MB/20sections/serialized"];
    if (carving > 0 && container > 0)
        std::printf("\nExtractStreams throughput %.3f x BruteForceExtraction(path) on the same bytes (target >= 0.8)\n",
                    carving / container);
    return 0;
}
