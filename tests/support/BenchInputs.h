// Generated inputs for the scan benchmarks: stream bytes of three kinds with
// real compressed sections embedded at known places.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class BenchKind { Random, SerializedObjects, MeshFloats };

const char* BenchKindName(BenchKind iKind);

struct BenchSection {
    size_t offset;           // of the chunk header in the stream
    unsigned int uncompressed;
    unsigned int compressed;
};

struct BenchInput {
    std::string bytes;
    std::vector<BenchSection> sections;
};

// iSize bytes of filler of the given kind with iSections one-chunk transmit
// sections of 1 MiB each, spread evenly.
BenchInput MakeBenchInput(BenchKind iKind, size_t iSize, int iSections, uint64_t iSeed = 1);
