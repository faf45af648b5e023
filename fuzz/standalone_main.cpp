// Runs a fuzz target without libFuzzer.
//
//   vorn_fuzz_<target> --rounds N DIR...   every file of the folders as it is,
//                                          then N damaged copies of it
//   vorn_fuzz_<target> --write-seeds DIR   replaces DIR's files by the
//                                          target's seeds
//
// Damaged copies have about 1% of their bytes changed and are sometimes cut
// short or extended, from a fixed random seed so that a failure can be
// replayed. Finding no input at all is a failure: a missing corpus must not
// pass as "no crash".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

void Run(const std::string& iInput)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(iInput.data()), iInput.size());
}

std::string Damaged(const std::string& iInput, int iRound, std::mt19937& ioRandom)
{
    std::string damaged = iInput;
    const size_t changes = 1 + damaged.size() / 100;
    for (size_t i = 0; i < changes && !damaged.empty(); ++i)
        damaged[ioRandom() % damaged.size()] = static_cast<char>(ioRandom());
    if (iRound % 10 == 3 && !damaged.empty()) damaged.resize(ioRandom() % damaged.size());
    if (iRound % 10 == 7) damaged.append(ioRandom() % 64, static_cast<char>(ioRandom()));
    return damaged;
}

// The files of iDirectory in name order, so that runs are reproducible.
std::vector<fs::path> FilesIn(const fs::path& iDirectory)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(iDirectory, error))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

bool ReadInput(const fs::path& iPath, std::string& oBytes)
{
    std::ifstream file(iPath, std::ios::binary);
    oBytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

int RunFolders(int iRounds, char** iFolders, int iCount)
{
    std::mt19937 random(1234567);
    size_t inputs = 0;
    size_t runs = 0;
    for (int f = 0; f < iCount; ++f) {
        for (const fs::path& path : FilesIn(iFolders[f])) {
            std::string input;
            if (!ReadInput(path, input)) {
                std::fprintf(stderr, "cannot read %s\n", path.c_str());
                return 1;
            }
            ++inputs;
            Run(input);
            for (int round = 0; round < iRounds; ++round, ++runs) Run(Damaged(input, round, random));
        }
    }
    if (inputs == 0) {
        std::fprintf(stderr, "no inputs found; write the seeds with the vorn_fuzz_corpus target\n");
        return 1;
    }
    std::printf("%zu inputs, %zu damaged copies: no crash\n", inputs, runs);
    return 0;
}

int WriteSeeds(const fs::path& iDirectory)
{
    const std::vector<std::string> seeds = FuzzSeeds();
    std::error_code error;
    fs::create_directories(iDirectory, error);
    for (const fs::path& old : FilesIn(iDirectory)) fs::remove(old, error);
    for (size_t i = 0; i < seeds.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "seed-%02zu", i + 1);
        std::ofstream file(iDirectory / name, std::ios::binary | std::ios::trunc);
        file.write(seeds[i].data(), static_cast<std::streamsize>(seeds[i].size()));
        file.close();
        if (!file) {
            std::fprintf(stderr, "cannot write %s\n", (iDirectory / name).c_str());
            return 1;
        }
    }
    std::printf("%zu seeds written to %s\n", seeds.size(), iDirectory.c_str());
    return seeds.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "--write-seeds" && argc == 3) return WriteSeeds(argv[2]);
    if (mode == "--rounds" && argc >= 3) return RunFolders(std::atoi(argv[2]), argv + 3, argc - 3);
    std::fprintf(stderr, "usage: %s --rounds N DIR... | --write-seeds DIR\n", argv[0]);
    return 2;
}
