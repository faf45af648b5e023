// What one scan costs on one core beside the inflate of the sections it
// finds, on 100 MiB of serialized objects with 20 sections of 1 MiB, in the
// same run: the scan of the file through the C interface with results in
// memory (reads, candidate checks, inflate, results), the scan of the bytes
// in memory (candidate checks and inflate alone), and libdeflate's inflate of
// just the 20 sections. The ratios scan / inflate are printed at the end,
// one per round and their median, of the CPU time (what the scan costs its
// core, whatever else the machine runs) and of the elapsed time.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/VornChunk.h"
#include "core/VornFormat.h"
#include "core/VornSectionScan.h"
#include "VornTestEnvironment.h"
#include "BenchInputs.h"
#include "recording_reporter.h"
#include "bench_median.h"
#include "vorn_extract.h"

namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr int kSections = 20;

// Inflates each first chunk as the service does and counts the sections.
class CountingHandler final : public VornSectionHandler {
public:
    VornFirstChunk HandleFirstChunk(const char* iCompressed, unsigned int iLength, unsigned int iUncompressed,
                                    int& ioDataCounter) override
    {
        if (!VornDecompressChunk(iCompressed, iLength, iUncompressed, _buffer)) return VornFirstChunk();
        const VornPayloadClass payload = VornClassifyPayload(_buffer.Data(), iUncompressed);
        if (payload.kind != VornPayloadKind::Other) VornTakeSectionNumber(payload.kind, ioDataCounter);
        ++sections;
        return {true, payload.tag, payload.isDelta, ""};
    }
    bool Append(const char*, unsigned int) override { return true; }
    void EndSection(VornListing) override {}
    int sections = 0;

private:
    VornScratchBuffer _buffer;
};

class QuietSink final : public VornEventSink {
public:
    void Report(const VornEvent&) override {}
    bool WantsEveryCandidate() const override { return false; }
};

void ScanInMemory(benchmark::State& ioState, const BenchInput& iInput)
{
    VornScanRules rules;
    rules.fileVersion = kVornFirstTrailingChunksVersion;
    for (auto _ : ioState) {
        CountingHandler handler;
        QuietSink sink;
        VornScanSections(iInput.bytes.data(), static_cast<long long>(iInput.bytes.size()), rules, handler, sink);
        if (handler.sections != kSections) return ioState.SkipWithError("the scan missed a section");
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations()) * static_cast<int64_t>(iInput.bytes.size()));
}

void ScanFile(benchmark::State& ioState, const std::string& iPath, size_t iSize)
{
    vorn_extractor* extractor = nullptr;
    if (vorn_extractor_create(&extractor) != VORN_OK) return ioState.SkipWithError("no extractor");
    const std::unique_ptr<vorn_extractor, void (*)(vorn_extractor*)> owned(extractor, vorn_extractor_destroy);
    vorn_set_results_in_memory(extractor, 1);
    for (auto _ : ioState) {
        size_t count = 0;
        if (vorn_scan_file(extractor, iPath.c_str()) != VORN_OK || vorn_section_count(extractor, &count) != VORN_OK ||
            count != kSections)
            return ioState.SkipWithError("the scan missed a section");
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations()) * static_cast<int64_t>(iSize));
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* iDecompressor) const { libdeflate_free_decompressor(iDecompressor); }
};

void InflateSections(benchmark::State& ioState, const BenchInput& iInput)
{
    const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
    std::vector<char> output(kMiB);
    for (auto _ : ioState) {
        for (const BenchSection& section : iInput.sections) {
            size_t produced = 0;
            if (libdeflate_zlib_decompress(decompressor.get(), iInput.bytes.data() + section.offset + 8,
                                           section.compressed, output.data(), section.uncompressed,
                                           &produced) != LIBDEFLATE_SUCCESS)
                return ioState.SkipWithError("a section does not inflate");
        }
        benchmark::ClobberMemory();
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations()) * static_cast<int64_t>(iInput.bytes.size()));
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const std::string directory = MakeScratchDirectory("vorn-scan-cost-bench");
    setenv("ZELTemp", (directory + "/work").c_str(), 1);
    const auto input = std::make_shared<BenchInput>(MakeBenchInput(BenchKind::SerializedObjects, 100 * kMiB, kSections));
    const std::string path = directory + "/serialized-100M-20.bin";
    if (!WriteWholeFile(path, input->bytes)) {
        std::fprintf(stderr, "could not write %s\n", path.c_str());
        return 1;
    }

    benchmark::RegisterBenchmark("Inflate/libdeflate/20sections", [input](benchmark::State& s) { InflateSections(s, *input); })
        ->Unit(benchmark::kMillisecond)->MinTime(0.5);
    benchmark::RegisterBenchmark("Scan/memory/100MB/20sections", [input](benchmark::State& s) { ScanInMemory(s, *input); })
        ->Unit(benchmark::kMillisecond)->MinTime(0.5);
    benchmark::RegisterBenchmark("Scan/file/100MB/20sections",
                                 [path](benchmark::State& s) { ScanFile(s, path, 100 * kMiB); })
        ->Unit(benchmark::kMillisecond)->MinTime(0.5);

    // Rounds alternate the three, so that a busy moment of the machine
    // weighs on one round's ratios, not on one side of all of them.
    constexpr int kRounds = 5;
    RecordingReporter reporter;
    std::vector<std::pair<std::string, std::vector<double>>> ratios = {
        {"file, C interface, CPU", {}}, {"bytes in memory, CPU", {}},
        {"file, C interface, elapsed", {}}, {"bytes in memory, elapsed", {}}};
    for (int round = 0; round < kRounds; ++round) {
        benchmark::RunSpecifiedBenchmarks(&reporter);
        size_t at = 0;
        for (auto* times : {&reporter.cpuSeconds, &reporter.seconds}) {
            const double inflate = (*times)["Inflate/libdeflate/20sections"];
            if (inflate > 0) {
                ratios[at].second.push_back((*times)["Scan/file/100MB/20sections"] / inflate);
                ratios[at + 1].second.push_back((*times)["Scan/memory/100MB/20sections"] / inflate);
            }
            at += 2;
        }
    }
    benchmark::Shutdown();
    std::error_code error;
    std::filesystem::remove_all(directory, error);

    std::printf("\nScan time x libdeflate's inflate of the 20 sections (same run, target <= 1.5):\n");
    for (const auto& [name, values] : ratios) {
        std::printf("  %-27s rounds", name.c_str());
        for (const double ratio : values) std::printf(" %.2f", ratio);
        std::printf(", median %.2f\n", Median(values));
    }
    return 0;
}
