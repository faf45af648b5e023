// How an input ended, told honestly: an input that yielded nothing failed,
// one that lost data on the way is partial, and a failure names the reason
// the library gave rather than a bare result code.
#pragma once

#include <string>
#include <vector>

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
        if (!iResult.ok) ++failed;
        else if (iResult.partial) ++partial;
    }
};

int ExitStatus(const RunTally& iTally);

// True when the result holds at least one buffer of data.
bool FoundAnything(const InputResult& iResult);

// Decides ok, partial and the failure reason of an extracted input from what
// it yielded and from its diagnostics. iRequestedConfig is -1 for all.
void JudgeExtraction(InputResult& ioResult, int iRequestedConfig);
// The same for the whole-file scan.
void JudgeScan(InputResult& ioResult);
