// Many failing extractions on one object, without Cleanup between them, as a
// batch that meets a run of bad inputs makes them:
//   vorn_failed_extractions file|folder CALLS
// "file" is a file that is not a compound file; "folder" an unpacked part
// whose attachment is written before its partition stream is found to be no
// file. Prints the time per call over the first and the last thousand calls
// and what the work root holds afterwards.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "PartFileBuilder.h"
#include "SectionBuilder.h"
#include "VornExtractStreamsServices.h"
#include "VornTestEnvironment.h"

namespace fs = std::filesystem;

namespace {

struct Leftovers {
    size_t entries = 0;
    size_t holdingSomething = 0;
};

Leftovers ListRoot(const fs::path& iWork)
{
    Leftovers left;
    std::error_code error;
    for (const auto& root : fs::directory_iterator(iWork, error)) {
        for (const auto& entry : fs::directory_iterator(root.path(), error)) {
            ++left.entries;
            if (!entry.is_directory() || !fs::is_empty(entry.path(), error)) ++left.holdingSomething;
        }
    }
    return left;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool folderMode = argc == 3 && std::strcmp(argv[1], "folder") == 0;
    if (argc != 3 || (!folderMode && std::strcmp(argv[1], "file") != 0) || std::atol(argv[2]) < 2000) {
        std::fprintf(stderr, "usage: %s file|folder CALLS (at least 2000)\n", argv[0]);
        return 2;
    }
    const long calls = std::atol(argv[2]);
    const std::string directory = MakeScratchDirectory("vorn-failures");
    setenv("ZELTemp", (directory + "/work").c_str(), 1);
    std::string input;
    if (folderMode) {
        input = directory + "/part";
        PartFileBuilder part(13169);
        part.Attachment("Body1", section_builder::Attachment(25, section_builder::MakeSection(
                                                                    section_builder::Payload("TRAN")).bytes));
        part.Partition(0, "x");
        if (!part.WriteFolder(input)) return 1;
        fs::remove(input + "/Contents/Config-0-Partition");
        fs::create_directory(input + "/Contents/Config-0-Partition");
    } else {
        input = directory + "/part.qtxprt";
        if (!WriteWholeFile(input, "not a compound file")) return 1;
    }

    using Clock = std::chrono::steady_clock;
    double firstMs = 0;
    double lastMs = 0;
    Leftovers left;
    long failures = 0;
    {
        VornExtractStreamsServices services;
        const ZELUnicodeString path(input.c_str());
        Clock::time_point start = Clock::now();
        for (long i = 0; i < calls; ++i) {
            if (i == calls - 1000) start = Clock::now();
            const long result =
                folderMode ? services.ExtractStreamsFromDirectory(path, -1) : services.ExtractStreams(path, -1);
            failures += result != 0 ? 1 : 0;
            if (i == 999) firstMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / 1000;
        }
        lastMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / 1000;
        left = ListRoot(directory + "/work");
    }
    std::printf("%s: %ld calls, %ld failed; %.3f ms per call over the first 1000, %.3f ms over the last 1000\n",
                argv[1], calls, failures, firstMs, lastMs);
    std::printf("work root afterwards: %zu entries, %zu of them holding anything\n", left.entries,
                left.holdingSomething);
    std::error_code error;
    fs::remove_all(directory, error);
    return 0;
}
