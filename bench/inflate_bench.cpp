// Inflate speed of the build's whole-chunk decoder (libdeflate where the
// build has it) beside zlib's, and the scan of a 100 MiB file through the C
// interface, on the serialized-objects input with 20 sections of 1 MiB. A
// plain program without a benchmark library, so that the Windows build runs
// it too (under Wine): its times beside the Linux build's tell how far the
// Windows build is behind. Each measure is the median of 5 rounds taken in
// turns; the ratio zlib / build's decoder holds within the run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/VornScan.h"
#include "VornTestEnvironment.h"
#include "ZELBinaryStream.h"
#include "ZELInflateBackends.h"
#include "BenchInputs.h"
#include "bench_median.h"
#include "vorn_extract.h"

namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr int kSections = 20;
constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

double Milliseconds(const std::function<bool()>& iWork, int iRepeats)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < iRepeats; ++i)
        if (!iWork()) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / iRepeats;
}

}  // namespace

int main()
{
    const std::string directory = MakeScratchDirectory("vorn-inflate-bench");
    const BenchInput input = MakeBenchInput(BenchKind::SerializedObjects, 100 * kMiB, kSections);
    const std::string path = directory + "/serialized-100M-20.bin";
    if (!WriteWholeFile(path, input.bytes)) {
        std::fprintf(stderr, "could not write %s\n", path.c_str());
        return 1;
    }
    std::vector<char> output(kMiB);
    const auto inflateAll = [&](bool iZlib) {
        for (const BenchSection& section : input.sections) {
            const char* compressed = input.bytes.data() + section.offset + 8;
            size_t produced = 0;
            unsigned long long length = section.uncompressed;
            const bool inflated =
                iZlib ? ZELInflateWithZlib(compressed, section.compressed, output.data(), section.uncompressed,
                                           &produced) == ZELInflateProbe::Ended &&
                            produced == section.uncompressed
                      : ZELSysUncompress(compressed, section.compressed, output.data(), &length) == 0;
            if (!inflated) return false;
        }
        return true;
    };
    vorn_extractor* extractor = nullptr;
    if (vorn_extractor_create(&extractor) != VORN_OK) return 1;
    const std::unique_ptr<vorn_extractor, void (*)(vorn_extractor*)> owned(extractor, vorn_extractor_destroy);
    vorn_set_results_in_memory(extractor, 1);
    const auto scan = [&] {
        size_t count = 0;
        return vorn_scan_file(extractor, path.c_str()) == VORN_OK &&
               vorn_section_count(extractor, &count) == VORN_OK && count == kSections;
    };

    std::vector<double> library;
    std::vector<double> zlib;
    std::vector<double> scans;
    for (int round = 0; round < kRounds; ++round) {
        library.push_back(Milliseconds([&] { return inflateAll(false); }, 10));
        zlib.push_back(Milliseconds([&] { return inflateAll(true); }, 10));
        scans.push_back(Milliseconds(scan, 3));
    }
    std::error_code error;
    std::filesystem::remove_all(directory, error);
    if (Median(library) < 0 || Median(zlib) < 0 || Median(scans) < 0) {
        std::fprintf(stderr, "a section did not inflate or the scan missed one\n");
        return 1;
    }
#if defined(ZEL_HAVE_LIBDEFLATE)
    const char* decoder = "libdeflate";
#else
    const char* decoder = "zlib";
#endif
    const VornScanPath scanPath = VornBestScanPath();
    const char* prefilter = scanPath == VornScanPath::Avx2 ? "AVX2" : scanPath == VornScanPath::Sse2 ? "SSE2" : "scalar";
    std::printf("Medians of %d rounds, 100 MiB of serialized objects with %d sections of 1 MiB (%s prefilter):\n",
                kRounds, kSections, prefilter);
    const std::string own = std::string("inflate of the sections, ") + decoder + " (the build's)";
    std::printf("  %-44s %8.2f ms\n", own.c_str(), Median(library));
    std::printf("  %-44s %8.2f ms (%.2f x the build's inflate)\n", "inflate of the sections, zlib", Median(zlib),
                Median(zlib) / Median(library));
    std::printf("  %-44s %8.2f ms (%.2f x the build's inflate)\n", "scan of the file, C interface, in memory",
                Median(scans), Median(scans) / Median(library));
    return 0;
}
