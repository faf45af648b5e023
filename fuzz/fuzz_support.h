// What the fuzz targets share: one service object whose work directory lives
// in a private temporary directory, and the seed inputs of each target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class VornExtractStreamsServices;

// The process's service object, prepared for an input named iInputName.
VornExtractStreamsServices& FuzzServices(const char* iInputName);
// A scratch directory that is removed when the process ends.
const std::string& FuzzScratchDirectory();

// Valid inputs of the target, for the standalone driver to damage.
std::vector<std::string> FuzzSeeds();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize);
