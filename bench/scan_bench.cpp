// Throughput of the public brute-force extraction on generated files, beside
// memcpy of the same bytes and the inflate-only time of the embedded sections,
// measured in the same run so that the ratios hold on any machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VornExtractStreamsServices.h"
#include "ZELBinaryStream.h"
#include "BenchInputs.h"
#include "recording_reporter.h"

namespace fs = std::filesystem;

namespace {

// Every size in this file is a multiple of this, and it is a size_t, so 100 * kMiB = 104857600 is
// computed in size_t rather than int.
constexpr size_t kMiB = 1024 * 1024;

// Owns the scratch directory for the whole program. It must be constructed before a benchmark body
// runs, because it sets the variable that BruteForceFile reads, and must outlive the last run,
// because the registered lambdas hold paths into it and not the bytes. The process id in the name
// keeps two concurrent runs apart.
struct Workspace {
    fs::path directory;
    Workspace()
    {
        directory = fs::temp_directory_path() / ("vorn-bench-" + std::to_string(::getpid()));
        fs::create_directories(directory);
        // Extraction output goes to "work", beside the input files but still below the directory
        // that the destructor removes. The last argument, 1, replaces a value inherited from the
        // caller's environment.
        setenv("ZELTemp", (directory / "work").c_str(), 1);
    }
    ~Workspace()
    {
        std::error_code error;
        // The error_code overload reports a file system failure instead of throwing it; an
        // exception leaving a destructor would end the program.
        fs::remove_all(directory, error);
    }
    std::string Write(const std::string& iName, const std::string& iBytes) const
    {
        const fs::path path = directory / iName;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed to a reader.
        std::ofstream(path, std::ios::binary).write(iBytes.data(), static_cast<std::streamsize>(iBytes.size()));
        return path.string();
    }
};

// Each iteration extracts into an empty per-file directory, as the first
// extraction of a file does: emptying section files that exist already costs
// the file system more than writing new ones, and would be measured instead.
void BruteForceFile(benchmark::State& ioState, const std::string& iPath, size_t iSize)
{
    // Constructed once, outside the loop, so its cost stays out of the measured time.
    VornExtractStreamsServices services;
    const ZELUnicodeString path(iPath.c_str());
    const std::string pid = std::to_string(::getpid());
    // This has to name the directory the extraction writes to, or the removal below empties
    // nothing. With process id 42, serialized-100M-0.bin gives
    // ExtractStreamsDirectory42/serialized-100M-0.bin42 under ZELTemp. The variable must be set by
    // now, since a path cannot be built from a null pointer.
    const fs::path perFileDirectory = fs::path(std::getenv("ZELTemp")) / ("ExtractStreamsDirectory" + pid) /
                                      (fs::path(iPath).filename().string() + pid);
    for (auto _ : ioState) {
        // The removal sits between pause and resume, so only the extraction is timed. On the first
        // iteration there may be nothing to remove, which is not an error.
        ioState.PauseTiming();
        std::error_code error;
        fs::remove_all(perFileDirectory, error);
        ioState.ResumeTiming();
        services.BruteForceExtraction(path);
    }
    // Counts the bytes of the input file, not of what is extracted, so bytes_per_second is the
    // rate at which input is worked through.
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations()) * static_cast<int64_t>(iSize));
}

// The baseline for the throughput ratios. The target is allocated and zero-filled before the loop,
// so neither the allocation nor the first touch of its pages is timed.
void Memcpy(benchmark::State& ioState, const std::string& iBytes)
{
    std::vector<char> target(iBytes.size());
    for (auto _ : ioState) {
        std::memcpy(target.data(), iBytes.data(), iBytes.size());
        benchmark::ClobberMemory();
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations()) * static_cast<int64_t>(iBytes.size()));
}

// Inflates the embedded sections straight from memory, at offsets known beforehand, so neither
// searching for them nor file access is part of the time.
void InflateOnly(benchmark::State& ioState, const BenchInput& iInput)
{
    // One buffer takes each section in turn, the next overwriting the last, so no section may
    // inflate to more than 1048576 bytes.
    std::unique_ptr<char[]> output(new char[1048576]);
    for (auto _ : ioState) {
        for (const BenchSection& section : iInput.sections) {
            // Passed by address below, so it is set again for each section instead of carrying
            // over from the previous call.
            unsigned long long length = section.uncompressed;
            const int result = ZELSysUncompress(iInput.bytes.data() + section.offset + 8, section.compressed,
                                                output.get(), &length);
            // A failed run is left out by RecordingReporter, so main finds no time for it and
            // prints no ratios.
            if (result != 0) ioState.SkipWithError("a section does not inflate");
        }
    }
    // Uses the size of the whole input, not of the sections, so that the rate stands beside that
    // of the brute-force run on the same bytes.
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations()) * static_cast<int64_t>(iInput.bytes.size()));
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const Workspace workspace;

    // Three kinds of 64 MB with 16 sections of 1 MiB each.
    std::vector<std::string> kindFiles;
    // Each input is freed at the end of its pass; the lambda captures only the path by value, so
    // the runs read the bytes back from disk.
    for (const BenchKind kind : {BenchKind::Random, BenchKind::SerializedObjects, BenchKind::MeshFloats}) {
        const BenchInput input = MakeBenchInput(kind, 64 * kMiB, 16);
        const std::string path = workspace.Write(std::string(BenchKindName(kind)) + "-64M.bin", input.bytes);
        benchmark::RegisterBenchmark((std::string("BruteForce/64MB/16sections/") + BenchKindName(kind)).c_str(),
                                     [path](benchmark::State& s) { BruteForceFile(s, path, 64 * kMiB); })
            ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
    }

    // 100 MB of serialized objects, with and without 20 sections, beside
    // memcpy and the inflate-only time of the same sections.
    const auto withSections = std::make_shared<BenchInput>(MakeBenchInput(BenchKind::SerializedObjects, 100 * kMiB, 20));
    const BenchInput plain = MakeBenchInput(BenchKind::SerializedObjects, 100 * kMiB, 0, 2);
    const std::string withPath = workspace.Write("serialized-100M-20.bin", withSections->bytes);
    const std::string plainPath = workspace.Write("serialized-100M-0.bin", plain.bytes);
    std::vector<std::string> mixedPaths;
    for (const BenchKind kind : {BenchKind::Random, BenchKind::MeshFloats}) {
        const BenchInput input = MakeBenchInput(kind, 100 * kMiB, 20, 3);
        const std::string path = workspace.Write(std::string(BenchKindName(kind)) + "-100M-20.bin", input.bytes);
        // The name ends in BenchKindName(kind), and the lookup after the runs uses the literals
        // "random" and "mesh". If the two differ, that ratio line is silently left out.
        benchmark::RegisterBenchmark((std::string("BruteForce/100MB/20sections/") + BenchKindName(kind)).c_str(),
                                     [path](benchmark::State& s) { BruteForceFile(s, path, 100 * kMiB); })
            ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
    }
    benchmark::RegisterBenchmark("BruteForce/100MB/20sections/serialized",
                                 [withPath](benchmark::State& s) { BruteForceFile(s, withPath, 100 * kMiB); })
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
    benchmark::RegisterBenchmark("BruteForce/100MB/0sections/serialized",
                                 [plainPath](benchmark::State& s) { BruteForceFile(s, plainPath, 100 * kMiB); })
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
    // This lambda and the next share ownership of one input. Capturing the BenchInput itself by
    // value would give each its own copy of the 100 MB.
    benchmark::RegisterBenchmark("Memcpy/100MB", [withSections](benchmark::State& s) { Memcpy(s, withSections->bytes); })
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
    benchmark::RegisterBenchmark("InflateOnly/100MB/20sections",
                                 [withSections](benchmark::State& s) { InflateOnly(s, *withSections); })
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

    RecordingReporter reporter;
    // The reporter's map is filled during this call, so the lookups must come after it.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Gives 0.0 for a run that was filtered out on the command line or failed, which the callers
    // test before dividing. The name must match the registered one exactly, without the options
    // that the library appends.
    const auto seconds = [&reporter](const char* iName) {
        const auto found = reporter.seconds.find(iName);
        return found == reporter.seconds.end() ? 0.0 : found->second;
    };
    const double memcpyTime = seconds("Memcpy/100MB");
    const double inflateTime = seconds("InflateOnly/100MB/20sections");
    const double withTime = seconds("BruteForce/100MB/20sections/serialized");
    const double plainTime = seconds("BruteForce/100MB/0sections/serialized");
    // Each ratio needs two of these times, and one missing run suppresses the whole block.
    if (memcpyTime > 0 && inflateTime > 0 && withTime > 0 && plainTime > 0) {
        std::printf("\nRatios (same run):\n");
        // Both runs process 100 MB, so the throughput ratio is the inverse ratio of the times.
        // With memcpy at 0.01 s, inflate at 0.04 s and extraction at 0.08 s, this prints 0.125 x
        // memcpy and 2.00 x inflate-only.
        std::printf("  serialized, 20 sections: throughput %.3f x memcpy (target >= 0.10), time %.2f x inflate-only "
                    "(target <= 2.5)\n",
                    memcpyTime / withTime, withTime / inflateTime);
        std::printf("  serialized, no sections: throughput %.3f x memcpy (target >= 0.25)\n", memcpyTime / plainTime);
        for (const char* kind : {"random", "mesh"}) {
            const double time = seconds((std::string("BruteForce/100MB/20sections/") + kind).c_str());
            if (time > 0) std::printf("  %s, 20 sections: %.2f x the serialized time (target <= 1.0)\n", kind, time / withTime);
        }
    }
    return 0;
}
