// What the fuzz targets share: one service object whose work directory lives
// in a private temporary directory, exact-size copies of the input, and the
// seed inputs of each target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class PartFileBuilder;
class VornExtractStreamsServices;

// The process's service object, prepared for an input named iInputName.
VornExtractStreamsServices& FuzzServices(const char* iInputName);
// A new service object whose work directory lives in the scratch directory,
// under a root that stays for the whole process.
VornExtractStreamsServices FuzzFreshServices();
// A scratch directory that is removed when the process ends.
const std::string& FuzzScratchDirectory();

// Calls every accessor for the configurations a fuzzed file can name cheaply
// and every body it lists, releasing what they return.
void ReadEveryResult(VornExtractStreamsServices& ioServices);

// A heap copy of exactly iSize bytes (one byte when iSize is 0), so that the
// sanitizers see any read past the end of the data handed to a parser.
std::unique_ptr<char[]> FuzzExactCopy(const uint8_t* iData, size_t iSize);

// A payload of iSize bytes that deflate packs about 1000 : 1, tagged like the
// section builder's payloads: seeds with a run of 1 MiB chunks stay small.
std::string FuzzRunPayload(const std::string& iTag, size_t iSize);

// A whole part of that version: two attachments (both header forms), a
// partition, a feature list and feature bodies for configuration 0, resolved
// features for configuration 1.
PartFileBuilder FuzzWholePart(unsigned int iVersion);
// A part of version 12000 whose imported bodies are in the resolved features
// of configuration 0 (no feature bodies), as files of versions 10000 to 12999
// keep them.
PartFileBuilder FuzzOlderPart();

// Valid inputs of the target: what the corpus generator writes to
// fuzz/corpus/<target>, for libFuzzer and the standalone driver to start from.
std::vector<std::string> FuzzSeeds();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize);
