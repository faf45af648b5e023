// Time of a whole extraction of hostile partition streams beside their
// benign twins (same size, same two real sections), in folder form and as a
// compound file, measured in one run; the ratios hostile / benign are
// printed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "FeatureListBuilder.h"
#include "HostileStreamBuilder.h"
#include "PartFileBuilder.h"
#include "VornExtractStreamsServices.h"
#include "recording_reporter.h"

namespace fs = std::filesystem;
namespace hs = hostile_stream;

namespace {

constexpr size_t kStreamSize = 16 * 1024 * 1024;
constexpr hs::Kind kKinds[] = {hs::Kind::Benign, hs::Kind::ZeroBombs, hs::Kind::EarlyFailures,
                               hs::Kind::ChecksumFailures};

// Has to exist before the inputs are written and outlive the benchmark runs that read them. The
// process id keeps simultaneous runs apart.
struct Workspace {
    fs::path directory = fs::temp_directory_path() / ("vorn-hostile-bench-" + std::to_string(::getpid()));
    Workspace()
    {
        fs::create_directories(directory);
        setenv("ZELTemp", (directory / "work").c_str(), 1);
    }
    ~Workspace()
    {
        // The overload with an error code reports a failed removal without throwing, which a
        // destructor must not do.
        std::error_code error;
        fs::remove_all(directory, error);
    }
};

// Each iteration starts without the section files of the one before.
void Extract(benchmark::State& ioState, const std::string& iPath, bool iFolder)
{
    VornExtractStreamsServices services;
    const ZELUnicodeString path(iPath.c_str());
    for (auto _ : ioState) {
        // Cleanup runs with the clock stopped, so the time covers the extraction alone.
        ioState.PauseTiming();
        services.Cleanup();
        ioState.ResumeTiming();
        const long result = iFolder ? services.ExtractStreamsFromDirectory(path, -1) : services.ExtractStreams(path, -1);
        if (result != 0) ioState.SkipWithError("the extraction failed");
    }
    // Counts the bytes of the partition stream, not of the file on disk, so both forms are rated
    // on the same amount.
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations()) * static_cast<int64_t>(kStreamSize));
}

// Serves both to register a benchmark and to look up its time afterwards, so the two names cannot
// drift apart.
std::string BenchName(const char* iForm, hs::Kind iKind) { return std::string("Extract/") + iForm + "/" + hs::KindName(iKind); }

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const Workspace workspace;
    for (const hs::Kind kind : kKinds) {
        PartFileBuilder part(13169);
        part.Partition(0, hs::Make(kind, kStreamSize).bytes).FeatureList(0, FeatureListBuilder(13169).Build());
        const std::string folder = (workspace.directory / (std::string(hs::KindName(kind)) + "-folder")).string();
        const std::string compound = (workspace.directory / (std::string(hs::KindName(kind)) + ".qtxprt")).string();
        if (!part.WriteFolder(folder) || !part.WriteCompound(compound)) {
            std::fprintf(stderr, "could not write the inputs\n");
            return 1;
        }
        benchmark::RegisterBenchmark(BenchName("folder", kind).c_str(),
                                     [folder](benchmark::State& s) { Extract(s, folder, true); })
            ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
        benchmark::RegisterBenchmark(BenchName("compound", kind).c_str(),
                                     [compound](benchmark::State& s) { Extract(s, compound, false); })
            ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
    }
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // The checksum-failure flood stands just under the waste allowance that
    // damaged media need; there the damaged stream wins, up to 30 times.
    std::printf("\nRatios hostile / benign twin (same run, target <= 10; checksum-failures <= 30):\n");
    for (const char* form : {"folder", "compound"}) {
        const double benign = reporter.seconds[BenchName(form, hs::Kind::Benign)];
        for (const hs::Kind kind : {hs::Kind::ZeroBombs, hs::Kind::EarlyFailures, hs::Kind::ChecksumFailures}) {
            const double hostile = reporter.seconds[BenchName(form, kind)];
            if (benign > 0 && hostile > 0)
                std::printf("  %-8s %-15s %6.1f x\n", form, hs::KindName(kind), hostile / benign);
        }
    }
    return 0;
}
