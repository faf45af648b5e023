// Small part files, 1,000 generated ones. In the process: the fixed cost of
// one file through the C++ interface (extraction, the accessors, Cleanup)
// and through the C interface with results in files or in memory, each with
// 1, 4 and 12 threads of one object each. Through the tool: files per second
// for -j 1 up to the number of cores, and beside them one call of the tool
// per file (what a script without batches does). All in the same run so that
// the ratios hold on any machine:
//     taskset -c 0-11 build/release/bench/vorn_batch_bench --benchmark_filter=SmallPart
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "FeatureListBuilder.h"
#include "VornExtractStreamsServices.h"
#include "vorn_extract.h"
#include "PartFileBuilder.h"
#include "SectionBuilder.h"

extern char** environ;

namespace fs = std::filesystem;
namespace sb = section_builder;

namespace {

constexpr int kFiles = 1000;
constexpr unsigned int kVersion = 13169;

// The inputs, written once per process under a private temporary folder.
struct Batch {
    fs::path directory;
    std::vector<std::string> files;

    Batch()
    {
        directory = fs::temp_directory_path() / ("vorn-batch-bench-" + std::to_string(::getpid()));
        fs::create_directories(directory / "work");
        setenv("ZELTemp", (directory / "work").c_str(), 1);
        for (int i = 0; i < kFiles; ++i) {
            sb::StreamBuilder stream;
            stream.AddSection(sb::MakeSection(sb::Payload("TRAN", 5000, static_cast<unsigned int>(i))).bytes);
            stream.AddSection(sb::MakeSection(sb::Payload("MESH", 3000, static_cast<unsigned int>(i) + 1)).bytes);
            stream.Fill(sb::kDefaultGap);
            PartFileBuilder part(kVersion);
            part.Partition(0, stream.Bytes())
                .FeatureList(0, FeatureListBuilder(kVersion).Add(FeatureRecordSpec::HiddenSolid(2)).Build());
            const std::string path = (directory / ("part-" + std::to_string(i) + ".qtxprt")).string();
            if (!part.WriteCompound(path)) std::abort();
            files.push_back(path);
        }
    }
    ~Batch()
    {
        std::error_code error;
        fs::remove_all(directory, error);
    }
};

const Batch& Inputs()
{
    static const Batch batch;
    return batch;
}

// Runs the tool with standard output and error sent to /dev/null; aborts the
// benchmark when it fails, since the figures would mean nothing.
void RunTool(const std::vector<std::string>& iArgs, benchmark::State& ioState)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(VORN_EXTRACT_TOOL)};
    for (const std::string& arg : iArgs) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, VORN_EXTRACT_TOOL, &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ioState.SkipWithError("vorn-extract failed");
}

// The file a thread takes in its iIteration-th round: threads take turns, so
// that no two of them extract the same input at once.
const std::string& FileFor(const benchmark::State& iState, size_t iIteration)
{
    const std::vector<std::string>& files = Inputs().files;
    return files[(iIteration * static_cast<size_t>(iState.threads()) + static_cast<size_t>(iState.thread_index())) %
                 files.size()];
}

// One small part file as a host takes it through the C++ interface: extract,
// read the part and its mesh and the hidden bodies, release, Cleanup.
void BM_SmallPartCpp(benchmark::State& ioState)
{
    Inputs();  // sets the temporary directory before the first object reads it
    VornExtractStreamsServices services;
    size_t iteration = 0;
    for (auto _ : ioState) {
        const ZELUnicodeString path(FileFor(ioState, iteration++).c_str());
        char* part = nullptr;
        char* mesh = nullptr;
        int partSize = 0;
        int meshSize = 0;
        if (services.ExtractStreams(path, -1) != 0 ||
            services.GetPartAndMeshData(0, part, partSize, mesh, meshSize) != 0 || !mesh)
            ioState.SkipWithError("extraction failed");
        benchmark::DoNotOptimize(services.GetHiddenBodies(0).Size());
        delete[] part;
        delete[] mesh;
        services.Cleanup();
    }
    ioState.SetItemsProcessed(static_cast<int64_t>(ioState.iterations()));
}

// The same through the C interface, with the work directory (range 0) or
// with results kept in memory (range 1).
void BM_SmallPartCapi(benchmark::State& ioState)
{
    Inputs();
    vorn_extractor* extractor = nullptr;
    if (vorn_extractor_create(&extractor) != VORN_OK ||
        (ioState.range(0) == 1 && vorn_set_results_in_memory(extractor, 1) != VORN_OK))
        return ioState.SkipWithError("no handle");
    size_t iteration = 0;
    for (auto _ : ioState) {
        unsigned char* part = nullptr;
        unsigned char* mesh = nullptr;
        int* ids = nullptr;
        size_t partSize = 0;
        size_t meshSize = 0;
        size_t count = 0;
        if (vorn_extract_file(extractor, FileFor(ioState, iteration++).c_str(), -1) != VORN_OK ||
            vorn_part_data(extractor, 0, &part, &partSize) != VORN_OK ||
            vorn_mesh_data(extractor, 0, &mesh, &meshSize) != VORN_OK ||
            vorn_hidden_solid_bodies(extractor, 0, &ids, &count) != VORN_OK)
            ioState.SkipWithError("extraction failed");
        vorn_free(part);
        vorn_free(mesh);
        vorn_free(ids);
    }
    vorn_extractor_destroy(extractor);
    ioState.SetItemsProcessed(static_cast<int64_t>(ioState.iterations()));
}

void BM_Batch(benchmark::State& ioState)
{
    std::vector<std::string> args{"-q", "-j", std::to_string(ioState.range(0))};
    args.insert(args.end(), Inputs().files.begin(), Inputs().files.end());
    for (auto _ : ioState) RunTool(args, ioState);
    ioState.SetItemsProcessed(ioState.iterations() * kFiles);
}

void BM_OneCallPerFile(benchmark::State& ioState)
{
    for (auto _ : ioState)
        for (const std::string& file : Inputs().files) RunTool({"-q", file}, ioState);
    ioState.SetItemsProcessed(ioState.iterations() * kFiles);
}

void WorkerCounts(benchmark::internal::Benchmark* ioBenchmark)
{
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int jobs = 1; jobs < cores; jobs *= 2) ioBenchmark->Arg(jobs);
    ioBenchmark->Arg(cores);
}

}  // namespace

BENCHMARK(BM_SmallPartCpp)->Threads(1)->Threads(4)->Threads(12)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SmallPartCapi)
    ->ArgName("in_memory")
    ->Arg(0)
    ->Arg(1)
    ->Threads(1)
    ->Threads(4)
    ->Threads(12)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_Batch)->Apply(WorkerCounts)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneCallPerFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
