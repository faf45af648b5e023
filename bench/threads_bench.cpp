// A scan of one large file on one thread and on several, through the C
// interface with results in memory, alternated in the same run so that the
// ratio holds on any machine. Checks that both found the same sections.
//
//   vorn_threads_bench [size in MiB = 1024] [sections = 200] [threads = 8] [runs = 5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "BenchInputs.h"
#include "bench_median.h"
#include "vorn_extract.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    double seconds = 0;
    size_t sections = 0;
    size_t bytes = 0;
};

Outcome ScanOnce(const std::string& iPath, int iThreads)
{
    vorn_extractor* extractor = nullptr;
    if (vorn_extractor_create(&extractor) != VORN_OK) std::exit(1);
    vorn_set_results_in_memory(extractor, 1);
    vorn_set_threads(extractor, iThreads);
    const auto start = std::chrono::steady_clock::now();
    const vorn_status status = vorn_scan_file(extractor, iPath.c_str());
    Outcome outcome;
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != VORN_OK) {
        std::fprintf(stderr, "scan failed: %s\n", vorn_strerror(status));
        std::exit(1);
    }
    vorn_section_count(extractor, &outcome.sections);
    for (size_t i = 0; i < outcome.sections; ++i) {
        vorn_section_kind kind;
        int number = 0;
        unsigned char* data = nullptr;
        size_t size = 0;
        vorn_section(extractor, i, &kind, &number, &data, &size);
        outcome.bytes += size;
        vorn_free(data);
    }
    vorn_extractor_destroy(extractor);
    return outcome;
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    const int sections = argc > 2 ? std::atoi(argv[2]) : 200;
    const int threads = argc > 3 ? std::atoi(argv[3]) : 8;
    const int runs = argc > 4 ? std::atoi(argv[4]) : 5;

    const fs::path directory = fs::temp_directory_path() / ("vorn-threads-bench-" + std::to_string(::getpid()));
    fs::create_directories(directory);
    setenv("ZELTemp", (directory / "work").c_str(), 1);
    const std::string path = (directory / "stream.bin").string();
    {
        const BenchInput input = MakeBenchInput(BenchKind::SerializedObjects, mib << 20, sections);
        std::ofstream(path, std::ios::binary)
            .write(input.bytes.data(), static_cast<std::streamsize>(input.bytes.size()));
    }
    // Once each to bring the file into the page cache and the code into memory.
    const Outcome reference = ScanOnce(path, 1);
    ScanOnce(path, threads);

    std::vector<double> ratios;
    bool same = true;
    std::printf("scan of %zu MiB of serialized objects with %d sections, %d runs alternated\n", mib, sections, runs);
    for (int run = 0; run < runs; ++run) {
        const Outcome alone = ScanOnce(path, 1);
        const Outcome shared = ScanOnce(path, threads);
        same = same && alone.sections == reference.sections && shared.sections == reference.sections &&
               alone.bytes == reference.bytes && shared.bytes == reference.bytes;
        ratios.push_back(alone.seconds / shared.seconds);
        std::printf("  run %d: 1 thread %.3f s, %d threads %.3f s, ratio %.2f\n", run + 1, alone.seconds, threads,
                    shared.seconds, ratios.back());
    }
    std::printf("sections found: %zu (%zu bytes), the same on every run: %s\n", reference.sections, reference.bytes,
                same ? "yes" : "NO");
    std::printf("median ratio, 1 thread / %d threads: %.2f\n", threads, Median(ratios));
    std::error_code error;
    fs::remove_all(directory, error);
    return same ? 0 : 1;
}
