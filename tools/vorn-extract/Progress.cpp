#include "Progress.h"

#include <cstring>

namespace {

// A person reads a line that changes four times a second; faster only flickers.
constexpr std::chrono::milliseconds kMinRedrawInterval(250);

std::string Seconds(double iSeconds)
{
    const long long whole = static_cast<long long>(iSeconds + 0.5);
    if (whole < 60) return std::to_string(whole) + " s";
    return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
}

}  // namespace

bool ProgressWanted(const ProgressConditions& iConditions)
{
    if (iConditions.inputs < 2 || iConditions.quiet || iConditions.tracing || !iConditions.stderrIsTerminal)
        return false;
    return iConditions.term == nullptr || std::strcmp(iConditions.term, "dumb") != 0;
}

std::string ProgressText(size_t iDone, size_t iTotal, unsigned long long iBytesDone,
                         unsigned long long iBytesTotal, double iSeconds)
{
    std::string text = std::to_string(iDone) + "/" + std::to_string(iTotal) + " inputs";
    if (iDone == 0 || iSeconds <= 0) return text;
    char rate[32];
    std::snprintf(rate, sizeof rate, "  %.1f MB/s", static_cast<double>(iBytesDone) / 1e6 / iSeconds);
    text += rate;
    if (iDone >= iTotal) return text;
    // Sizes predict the time left better than counts when inputs differ in
    // size; inputs of no size (folders) leave only the count.
    const double doneShare = iBytesTotal > 0 && iBytesDone > 0
                                 ? static_cast<double>(iBytesDone) / static_cast<double>(iBytesTotal)
                                 : static_cast<double>(iDone) / static_cast<double>(iTotal);
    text += "  about " + Seconds(iSeconds * (1.0 - doneShare) / doneShare) + " left";
    return text;
}

ProgressLine::ProgressLine(std::FILE* iOut, size_t iTotal, unsigned long long iTotalBytes)
    : _out(iOut), _total(iTotal), _totalBytes(iTotalBytes)
{
}

void ProgressLine::InputDone(unsigned long long iBytes)
{
    ++_done;
    _bytesDone += iBytes;
}

void ProgressLine::Refresh()
{
    if (!_out) return;
    const Clock::time_point now = Clock::now();
    // Also after Clear: output between two redraws must not make them faster.
    if (_drawnOnce && now - _lastDrawn < kMinRedrawInterval) return;
    const double seconds = std::chrono::duration<double>(now - _start).count();
    const std::string text = ProgressText(_done, _total, _bytesDone, _totalBytes, seconds);
    std::fprintf(_out, "\r\033[K%s", text.c_str());
    std::fflush(_out);
    _lastDrawn = now;
    _shown = true;
    _drawnOnce = true;
}

void ProgressLine::Clear()
{
    if (!_out || !_shown) return;
    std::fprintf(_out, "\r\033[K");
    std::fflush(_out);
    _shown = false;
}
