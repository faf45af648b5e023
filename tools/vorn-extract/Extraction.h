// One input's run through the library's C interface: the call that fits the
// input (its path, or the bytes of standard input), the outcome the library
// judged and the record it wrote. The tool decides nothing about an input
// itself: kinds, outcomes, error texts, the output layout and the record's
// keys are the library's.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

#include "Inputs.h"
#include "vorn_extract.h"

using Json = nlohmann::ordered_json;

struct ExtractorDeleter {
    void operator()(vorn_extractor* iExtractor) const { vorn_extractor_destroy(iExtractor); }
};
using Extractor = std::unique_ptr<vorn_extractor, ExtractorDeleter>;

// A handle for one worker. Throws std::bad_alloc when none can be made.
Extractor MakeExtractor();

enum class RunMode { Extract, Scan, List };

struct RunRequest {
    RunMode mode = RunMode::Extract;
    int config = -1;      // -1: every configuration
    bool hashes = false;  // the record carries the SHA-256 of every buffer
    // Results are kept in memory until they are copied out (-o, the scan's
    // sections) instead of going through the work directory.
    bool resultsInMemory = false;
    // A scan keeps its sections' bytes (for their hashes or -o), not only their sizes.
    bool sectionData = true;
    std::optional<unsigned long long> scanBudget;  // none: the library's default
};

struct InputResult {
    size_t index = 0;
    std::string name;  // the input as the user named it
    vorn_outcome outcome = VORN_OUTCOME_FAILED;
    std::string error;  // why it failed, for a person; empty otherwise
    Json record;        // the library's record of the input, without "schema"
    std::string outputFolder;  // the input's folder below -o DIR, once made
};

// Runs the library on one input and takes its outcome; the record follows
// with TakeRecord, after the results are written out (its files are named
// in it).
InputResult RunInput(vorn_extractor& ioExtractor, const Input& iInput, size_t iIndex, const RunRequest& iRequest);
void TakeRecord(vorn_extractor& ioExtractor, const RunRequest& iRequest, InputResult& ioResult);
// The library's own text of why the last call failed.
std::string LastError(vorn_extractor& ioExtractor);
// An input the tool itself failed (an output it could not write).
void MarkFailed(InputResult& ioResult, const std::string& iError);

// The record's SHA-256 for the library: libgcrypt, as vorn_digest_fn.
int Sha256Digest(void* iContext, const void* iData, size_t iSize, char* oHex);
// The same as lower-case hex, for the tool's own use.
std::string Sha256Hex(const char* iBytes, size_t iSize);
