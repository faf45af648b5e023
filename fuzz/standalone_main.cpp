// Runs a fuzz target without libFuzzer: each seed as it is, then damaged
// copies (about 1% of the bytes changed, sometimes cut short or extended),
// from a fixed random seed so that a failure can be replayed.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "fuzz_support.h"

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
    std::mt19937 random(1234567);
    const std::vector<std::string> seeds = FuzzSeeds();
    size_t runs = 0;
    for (const std::string& seed : seeds) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
        for (int round = 0; round < rounds; ++round, ++runs) {
            std::string damaged = seed;
            const size_t changes = 1 + damaged.size() / 100;
            for (size_t i = 0; i < changes && !damaged.empty(); ++i)
                damaged[random() % damaged.size()] = static_cast<char>(random());
            if (round % 10 == 3 && !damaged.empty()) damaged.resize(random() % damaged.size());
            if (round % 10 == 7) damaged.append(random() % 64, static_cast<char>(random()));
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size());
        }
    }
    std::printf("%zu seeds, %zu damaged inputs: no crash\n", seeds.size(), runs);
    return 0;
}
