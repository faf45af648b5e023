// The trace channel: level-filtered text on standard error for people, and a
// per-thread tap through which a host can take the same texts instead.
#pragma once

// Writes iMessage unchanged to standard error when "VornBRepExtractTraces" is
// set and iLevel is at or below its number (0 when it is not a number), or to
// the innermost tap of the calling thread when iLevel is at or below its level.
void Trace(const char* iMessage, int iLevel);
// The same decision without writing, so that callers on hot paths build a
// message only when it will be written.
bool TraceEnabled(int iLevel);

// The one-time readings of the environment ("ZELTemp", the trace setting).
// Tests start each case from a fresh reading with the reset.
class ZELUnicodeString;
bool VornTemporaryDirectory(ZELUnicodeString& oValue);
void VornResetProcessSettingsForTesting();

// While an object of this class lives on a thread, trace messages of that thread at
// level <= iMaxLevel go to iTap instead of standard error (the environment setting
// is ignored for them). Nested taps: the innermost wins.
using VornTraceTapFn = void (*)(void* iContext, const char* iMessage, int iLevel);
// Whether the innermost tap of the calling thread takes messages of iLevel.
bool VornTapTakes(int iLevel);
class VornScopedTraceTap {
public:
    VornScopedTraceTap(VornTraceTapFn iTap, void* iContext, int iMaxLevel);
    ~VornScopedTraceTap();
    VornScopedTraceTap(const VornScopedTraceTap&) = delete;
    VornScopedTraceTap& operator=(const VornScopedTraceTap&) = delete;

private:
    friend bool VornTapTakes(int iLevel);
    friend void Trace(const char* iMessage, int iLevel);
    VornTraceTapFn _tap;
    void* _context;
    int _maxLevel;
    VornScopedTraceTap* _outer;
};
