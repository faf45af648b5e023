// vorn-extract on many small inputs beside cp -r of the same inputs: 2,000
// copies of the samples (half parts, half assemblies), with results copied
// into an output folder (-o) and in the work directory alone, on one job and
// on several. Every measure is run in turn with the others, round after
// round, so that the ratios hold on any machine; the medians are printed.
// cp -r of the tool's own output folder shows what writing those results
// costs the file system alone: the floor under -o (each input gives a
// folder with several files and folders where cp writes one file).
//
//   vorn_tool_batch_bench [copies = 2000] [jobs = 8] [rounds = 5]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_median.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Runs iProgram with standard output and error sent to /dev/null; the
// seconds it took, or exits when it fails, since the figures would mean nothing.
double Run(const std::string& iProgram, const std::vector<std::string>& iArgs)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(iProgram.c_str())};
    for (const std::string& arg : iArgs) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    const auto start = std::chrono::steady_clock::now();
    if (posix_spawnp(&pid, iProgram.c_str(), &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", iProgram.c_str());
        std::exit(1);
    }
    return seconds;
}

// Reads every input, so that each measure starts with them in the page
// cache whatever ran on the machine in between.
void Warm(const fs::path& iInputs)
{
    std::vector<char> bytes(1 << 20);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(iInputs)) {
        if (!entry.is_regular_file()) continue;
        std::FILE* file = std::fopen(entry.path().c_str(), "rb");
        if (!file) continue;
        while (std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size()) {
        }
        std::fclose(file);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const int copies = argc > 1 ? std::atoi(argv[1]) : 2000;
    const std::string jobs = argc > 2 ? argv[2] : "8";
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;

    const fs::path directory = fs::temp_directory_path() / ("vorn-tool-batch-bench-" + std::to_string(::getpid()));
    const fs::path inputs = directory / "inputs";
    fs::create_directories(inputs);
    setenv("ZELTemp", (directory / "work").c_str(), 1);
    const fs::path samples = VORN_SAMPLES_DIR;
    for (int i = 0; i < copies; ++i) {
        const fs::path folder = inputs / ("set-" + std::to_string(i / 100));
        fs::create_directories(folder);
        const bool part = i % 2 == 0;
        fs::copy_file(samples / (part ? "bracket.qtxprt" : "gearbox.qtxasm"),
                      folder / ("copy-" + std::to_string(i) + (part ? ".qtxprt" : ".qtxasm")));
    }
    const std::string tool = VORN_EXTRACT_TOOL;
    const std::string out = (directory / "out").string();
    const std::string results = (directory / "results").string();
    Run(tool, {"-q", "-j", jobs, "-o", results, "-r", inputs.string()});
    const auto clear = [&] {
        std::error_code error;
        fs::remove_all(out, error);
    };

    std::map<std::string, std::vector<double>> seconds;
    for (int round = 0; round < rounds; ++round) {
        const auto measure = [&](const std::string& iName, const std::string& iProgram,
                                 const std::vector<std::string>& iArgs) {
            Warm(inputs);
            seconds[iName].push_back(Run(iProgram, iArgs));
            clear();
        };
        measure("cp -r", "cp", {"-r", inputs.string(), out});
        measure("cp -r -o", "cp", {"-r", results, out});
        measure("-j 1 -o", tool, {"-q", "-j", "1", "-o", out, "-r", inputs.string()});
        measure("-j N -o", tool, {"-q", "-j", jobs, "-o", out, "-r", inputs.string()});
        measure("-j 1", tool, {"-q", "-j", "1", "-r", inputs.string()});
        measure("-j N", tool, {"-q", "-j", jobs, "-r", inputs.string()});
    }
    std::printf("%d copies of the samples, N = %s, medians of %d rounds:\n", copies, jobs.c_str(), rounds);
    for (const auto& [name, times] : seconds)
        std::printf("  %-10s %.3f s  (%.0f inputs/s)\n", name.c_str(), Median(times), copies / Median(times));
    std::printf("vorn-extract -j 1 -o / cp -r:          %.2f\n", Median(seconds["-j 1 -o"]) / Median(seconds["cp -r"]));
    std::printf("cp -r of its results / cp -r:          %.2f\n", Median(seconds["cp -r -o"]) / Median(seconds["cp -r"]));
    std::printf("vorn-extract -j 1 -o / cp -r of them:  %.2f\n", Median(seconds["-j 1 -o"]) / Median(seconds["cp -r -o"]));
    std::printf("vorn-extract -j 1 -o / -j %s -o:        %.2f\n", jobs.c_str(),
                Median(seconds["-j 1 -o"]) / Median(seconds["-j N -o"]));
    std::printf("vorn-extract -j 1 / -j %s (work dir):   %.2f\n", jobs.c_str(),
                Median(seconds["-j 1"]) / Median(seconds["-j N"]));
    std::error_code error;
    fs::remove_all(directory, error);
    return 0;
}
