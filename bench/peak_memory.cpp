// Peak memory of one extraction, run in a process of its own so that nothing
// else counts:
//   vorn_peak_memory bruteforce SIZE_MB   BruteForceExtraction(path) on a raw file
//   vorn_peak_memory extract SIZE_MB      ExtractStreams on a part file whose
//                                         partition stream is SIZE_MB
//   vorn_peak_memory attachment SIZE_MB   ExtractStreams on an assembly file whose
//                                         one attachment chunk inflates to SIZE_MB
//   vorn_peak_memory sparse SIZE_MB       ExtractStreams on a part file of SIZE_MB
//                                         (4096-byte sectors, written sparse) whose
//                                         partition streams of at most 1 GiB each
//                                         start with 32 MiB of sections and filler
// The input is written by a child process first; the parent then reports its
// maximum resident size before and after the call.
#include <sys/resource.h>
#include <zlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CompoundFileWriter.h"
#include "CompoundImageBuilder.h"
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

// A 20-byte header and one chunk of iSize zero bytes, compressed piece by
// piece so that the writer does not hold the body either.
std::string ZeroAttachment(size_t iSize)
{
    z_stream zlib{};
    deflateInit(&zlib, 9);
    const std::string zeros(1 << 20, '\0');
    std::string compressed;
    char out[1 << 16];
    for (size_t done = 0; done < iSize;) {
        const size_t piece = std::min(zeros.size(), iSize - done);
        done += piece;
        zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        zlib.avail_in = static_cast<uInt>(piece);
        do {
            zlib.next_out = reinterpret_cast<Bytef*>(out);
            zlib.avail_out = sizeof out;
            deflate(&zlib, done == iSize ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(out, sizeof out - zlib.avail_out);
        } while (zlib.avail_out == 0);
    }
    deflateEnd(&zlib);
    std::string attachment(20, '\xFF');
    for (const uint32_t field : {static_cast<uint32_t>(iSize), static_cast<uint32_t>(compressed.size())})
        for (int i = 0; i < 4; ++i) attachment += static_cast<char>(field >> (8 * i));
    return attachment + compressed;
}

bool WriteInput(const std::string& iMode, size_t iSize, const std::string& iPath)
{
    if (iMode == "attachment") {
        const CfbNode root = CfbStorage("", {CfbStorage("_MO_VERSION_13169"),
                                             CfbStorage("Attachments", {CfbStream("Body1", ZeroAttachment(iSize))})});
        return WriteCompoundFile(iPath, root);
    }
    if (iMode == "sparse") {
        const BenchInput start = MakeBenchInput(BenchKind::SerializedObjects, 32 << 20, 6);
        std::vector<SparseStream> streams;
        for (uint64_t left = iSize; left > 0; left -= streams.back().size)
            streams.push_back({"Contents", "Config-" + std::to_string(streams.size()) + "-Partition",
                               std::min<uint64_t>(left, uint64_t(1) << 30), {{0, start.bytes}}});
        return WriteSparseCompoundFile(iPath, {"_MO_VERSION_13169", "Contents"}, streams);
    }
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
    if (argc != 3 || (std::strcmp(argv[1], "bruteforce") != 0 && std::strcmp(argv[1], "extract") != 0 &&
                      std::strcmp(argv[1], "attachment") != 0 && std::strcmp(argv[1], "sparse") != 0)) {
        std::fprintf(stderr, "usage: %s bruteforce|extract|attachment|sparse SIZE_MB\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const size_t size = static_cast<size_t>(std::atol(argv[2])) * 1024 * 1024;
    const fs::path directory = fs::temp_directory_path() / ("vorn-peak-" + std::to_string(getpid()));
    fs::create_directories(directory);
    const char* const name = mode == "extract" || mode == "sparse" ? "big.qtxprt"
                             : mode == "attachment"                 ? "big.qtxasm"
                                                                    : "big.bin";
    const std::string path = (directory / name).string();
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
    std::error_code sizeError;
    const double inputMiB = static_cast<double>(fs::file_size(path, sizeError)) / (1024.0 * 1024.0);
    std::printf("%s on %zu MiB (input file %.2f MiB): peak resident %.1f MiB (before the call %.1f MiB, "
                "growth %.1f MiB)\n",
                mode.c_str(), size >> 20, inputMiB, after / mib, before / mib, (after - before) / mib);
    std::error_code error;
    fs::remove_all(directory, error);
    return 0;
}
