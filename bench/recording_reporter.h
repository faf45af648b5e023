// A console reporter that also keeps each run's time per iteration, so that
// a benchmark program can print ratios of runs measured in the same process.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// Keeps every run's time per iteration in seconds (runs are registered in
// milliseconds), for the ratios printed at the end.
class RecordingReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& iRuns) override
    {
        for (const Run& run : iRuns) {
            if (run.error_occurred) continue;
            // The name carries the run's options ("/min_time:…"); the ratios
            // look runs up by the name they were registered with.
            const std::string name = run.benchmark_name();
            seconds[name.substr(0, name.find("/min_time"))] = run.GetAdjustedRealTime() / 1e3;
            cpuSeconds[name.substr(0, name.find("/min_time"))] = run.GetAdjustedCPUTime() / 1e3;
        }
        ConsoleReporter::ReportRuns(iRuns);
    }
    std::map<std::string, double> seconds;
    // The process's CPU time per iteration: for work on one thread, what it
    // cost that core, whatever else the machine was running.
    std::map<std::string, double> cpuSeconds;
};

