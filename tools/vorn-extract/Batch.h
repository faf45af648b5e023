// One run of vorn-extract over its inputs: extraction or the whole-file scan
// on worker threads, reports in input order, JSON lines as inputs finish, the
// progress line, the output folders and the exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Inputs.h"

#include "Extraction.h"

struct BatchSettings {
    RunMode mode = RunMode::Extract;
    int config = -1;
    int jobs = 1;
    bool json = false;
    bool jsonl = false;
    bool quiet = false;
    bool tracing = false;
    std::string outputDir;  // empty: no -o
    bool force = false;
    std::string htmlReport;  // empty: no --html
    std::optional<unsigned long long> scanBudget;  // none: the library's default
};

// Returns the exit status.
int RunBatch(const std::vector<Input>& iInputs, const BatchSettings& iSettings);

// "vorn-extract: INPUT: reason" on standard error.
void ReportFailure(const std::string& iInput, const std::string& iReason);
