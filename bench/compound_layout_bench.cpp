// The extraction of a part file whose 100 MiB partition stream (serialized
// objects with 20 sections of 1 MiB, 4096-byte sectors) lies in one run of
// sectors, in turns with a second stream of the same size (sector by sector,
// as when two streams grow at once), or shuffled over the whole file, in the
// same run, through the C interface with results in memory. The ratios of
// each layout to the contiguous one are printed at the end, per round and
// their median, of the CPU time (what reading costs the core, system calls
// included, whatever else the machine runs) and of the elapsed time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CompoundImageBuilder.h"
#include "VornTestEnvironment.h"
#include "BenchInputs.h"
#include "recording_reporter.h"
#include "bench_median.h"
#include "vorn_extract.h"

namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kStreamSize = 100 * kMiB;

struct Layout {
    const char* name;
    StreamLayout layout;
};
constexpr Layout kLayouts[] = {
    {"contiguous", StreamLayout::Contiguous}, {"interleaved", StreamLayout::Interleaved},
    {"scattered", StreamLayout::Scattered}};

std::string BenchName(const char* iLayout) { return std::string("ExtractFile/100MB/4096/") + iLayout; }

void Extract(benchmark::State& ioState, const std::string& iPath)
{
    vorn_extractor* extractor = nullptr;
    if (vorn_extractor_create(&extractor) != VORN_OK) return ioState.SkipWithError("no extractor");
    const std::unique_ptr<vorn_extractor, void (*)(vorn_extractor*)> owned(extractor, vorn_extractor_destroy);
    vorn_set_results_in_memory(extractor, 1);
    for (auto _ : ioState) {
        unsigned char* data = nullptr;
        size_t size = 0;
        if (vorn_extract_file(extractor, iPath.c_str(), -1) != VORN_OK ||
            vorn_part_data(extractor, 0, &data, &size) != VORN_OK || size == 0)
            return ioState.SkipWithError("the extraction found no part data");
        vorn_free(data);
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations()) * static_cast<int64_t>(kStreamSize));
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const std::string directory = MakeScratchDirectory("vorn-compound-layout-bench");
    setenv("ZELTemp", (directory + "/work").c_str(), 1);
    {
        const std::string bytes = MakeBenchInput(BenchKind::SerializedObjects, kStreamSize, 20).bytes;
        // The second stream only gives the interleaved layout its turns; it
        // is no configuration's and is not scanned.
        const CfbNode root = CfbStorage("", {CfbStorage("_MO_VERSION_13169"),
                                             CfbStorage("Contents", {CfbStream("Config-0-Partition", bytes),
                                                                     CfbStream("Other", std::string(kStreamSize, 'x'))})});
        for (const Layout& layout : kLayouts) {
            const std::string path = directory + "/" + layout.name + ".qtxprt";
            if (!WriteWholeFile(path, BuildCompoundImage(root, {12, SiblingShape::Balanced, layout.layout}))) {
                std::fprintf(stderr, "could not write %s\n", path.c_str());
                return 1;
            }
            benchmark::RegisterBenchmark(BenchName(layout.name).c_str(),
                                         [path](benchmark::State& s) { Extract(s, path); })
                ->Unit(benchmark::kMillisecond)->MinTime(0.5);
        }
    }

    constexpr int kRounds = 5;
    RecordingReporter reporter;
    std::vector<std::pair<std::string, std::vector<double>>> ratios;
    for (const Layout& layout : kLayouts)
        if (layout.layout != StreamLayout::Contiguous) {
            ratios.push_back({std::string(layout.name) + ", CPU", {}});
            ratios.push_back({std::string(layout.name) + ", elapsed", {}});
        }
    for (int round = 0; round < kRounds; ++round) {
        benchmark::RunSpecifiedBenchmarks(&reporter);
        size_t at = 0;
        for (const Layout& layout : kLayouts) {
            if (layout.layout == StreamLayout::Contiguous) continue;
            for (auto* times : {&reporter.cpuSeconds, &reporter.seconds}) {
                const double contiguous = (*times)[BenchName("contiguous")];
                if (contiguous > 0) ratios[at].second.push_back((*times)[BenchName(layout.name)] / contiguous);
                ++at;
            }
        }
    }
    benchmark::Shutdown();
    std::error_code error;
    std::filesystem::remove_all(directory, error);

    std::printf("\nExtraction time x the contiguous file's (same run, target <= 1.1):\n");
    for (const auto& [name, values] : ratios) {
        std::printf("  %-20s rounds", name.c_str());
        for (const double ratio : values) std::printf(" %.2f", ratio);
        std::printf(", median %.2f\n", Median(values));
    }
    return 0;
}
