// The progress line of a batch: inputs done of all, throughput and time
// left, on standard error for a person watching a terminal.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

struct ProgressConditions {
    size_t inputs = 0;
    bool quiet = false;
    bool tracing = false;  // library traces share standard error
    bool stderrIsTerminal = false;
    const char* term = nullptr;  // the TERM variable, null when unset
};

// Only a terminal that can move the cursor, several inputs, and nobody asked
// for silence or for traces on the same stream.
bool ProgressWanted(const ProgressConditions& iConditions);

// "12/40 inputs  3.1 MB/s  about 9 s left"; the rate and the time left are
// left out until something is done.
std::string ProgressText(size_t iDone, size_t iTotal, unsigned long long iBytesDone,
                         unsigned long long iBytesTotal, double iSeconds);

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;

    // iOut null: nothing is ever written.
    ProgressLine(std::FILE* iOut, size_t iTotal, unsigned long long iTotalBytes);
    ~ProgressLine() { Clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void InputDone(unsigned long long iBytes);
    // Redraws the line, at most a few times a second.
    void Refresh();
    // Erases the line, so that other output starts at the left margin.
    void Clear();

private:
    std::FILE* _out;
    size_t _total;
    unsigned long long _totalBytes;
    size_t _done = 0;
    unsigned long long _bytesDone = 0;
    Clock::time_point _start = Clock::now();
    Clock::time_point _lastDrawn{};
    bool _shown = false;
    bool _drawnOnce = false;
};
