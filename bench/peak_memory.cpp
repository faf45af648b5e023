// Peak memory of one extraction, run in a process of its own so that nothing
// else counts:
//   vorn_peak_memory bruteforce SIZE_MB   BruteForceExtraction(path) on a raw file
//   vorn_peak_memory extract SIZE_MB      ExtractStreams on a part file whose
//                                         partition stream is SIZE_MB
// The input is written by a child process first; the parent then reports its
// maximum resident size before and after the call.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "CompoundFileWriter.h"
#include "VornExtractStreamsServices.h"
#include "bench_inputs.h"

namespace fs = std::filesystem;

namespace {

long MaxResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool WriteInput(const std::string& iMode, size_t iSize, const std::string& iPath)
{
    const BenchInput input = MakeBenchInput(BenchKind::SerializedObjects, iSize, 20);
    if (iMode == "bruteforce") {
        std::ofstream(iPath, std::ios::binary).write(input.bytes.data(), static_cast<std::streamsize>(input.bytes.size()));
        return true;
    }
    const CfbNode root = CfbStorage("", {CfbStorage("_MO_VERSION_13169"),
                                         CfbStorage("Contents", {CfbStream("Config-0-Partition", input.bytes)})});
    return WriteCompoundFile(iPath, root);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "bruteforce") != 0 && std::strcmp(argv[1], "extract") != 0)) {
        std::fprintf(stderr, "usage: %s bruteforce|extract SIZE_MB\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const size_t size = static_cast<size_t>(std::atol(argv[2])) * 1024 * 1024;
    const fs::path directory = fs::temp_directory_path() / ("vorn-peak-" + std::to_string(getpid()));
    fs::create_directories(directory);
    const std::string path = (directory / (mode == "extract" ? "big.qtxprt" : "big.bin")).string();
    setenv("ZELTemp", (directory / "work").c_str(), 1);

    const pid_t child = fork();
    if (child == 0) _exit(WriteInput(mode, size, path) ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "could not write the input\n");
        return 1;
    }

    const long before = MaxResidentKiB();
    {
        VornExtractStreamsServices services;
        const ZELUnicodeString input(path.c_str());
        if (mode == "bruteforce")
            services.BruteForceExtraction(input);
        else
            services.ExtractStreams(input, -1);
    }
    const long after = MaxResidentKiB();
    const double mib = 1024.0;
    std::printf("%s on %zu MiB: peak resident %.1f MiB (before the call %.1f MiB, growth %.1f MiB)\n", mode.c_str(),
                size >> 20, after / mib, before / mib, (after - before) / mib);
    std::error_code error;
    fs::remove_all(directory, error);
    return 0;
}
