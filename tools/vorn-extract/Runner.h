// Runs the inputs of a batch on worker threads, one library handle per
// worker, and hands every result back on the calling thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>

#include "Extraction.h"

struct RunPlan {
    size_t count = 0;
    int workers = 1;
};

// Extracts input iIndex on the worker's own handle; runs on a worker thread.
using WorkFn = std::function<InputResult(vorn_extractor& ioExtractor, size_t iIndex)>;
// Receives each result on the calling thread, in completion order.
using DoneFn = std::function<void(size_t iIndex, InputResult&& ioResult)>;
// Called on the calling thread at least every iTickPeriod while work runs.
using TickFn = std::function<void()>;

// Every handle lives until all workers are done.
void RunInputs(const RunPlan& iPlan, const WorkFn& iWork, const DoneFn& iDone, const TickFn& iTick,
               std::chrono::milliseconds iTickPeriod);

// Holds results that finished early and releases them in input order.
class InOrder {
public:
    // Adds result iIndex; calls iEmit for it and every held one that is now next.
    void Add(size_t iIndex, InputResult&& ioResult, const std::function<void(InputResult&)>& iEmit);

private:
    size_t _next = 0;
    std::map<size_t, InputResult> _held;
};
