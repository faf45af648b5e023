// The exit status of a run, from the outcomes the library gave its inputs:
// an input that yielded nothing failed, one that lost data on the way is
// partial (the library judges both).
#pragma once

#include "Extraction.h"

// The exit status of a run, one row per line of the README's table.
constexpr int kExitAllExtracted = 0;
constexpr int kExitAllFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSomeFailed = 3;
constexpr int kExitSomePartial = 4;

struct RunTally {
    int inputs = 0;
    int failed = 0;
    int partial = 0;
    void Add(const InputResult& iResult)
    {
        ++inputs;
        if (iResult.outcome == VORN_OUTCOME_FAILED) ++failed;
        else if (iResult.outcome == VORN_OUTCOME_PARTIAL) ++partial;
    }
};

int ExitStatus(const RunTally& iTally);
