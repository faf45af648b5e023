// The trace channel: level filter, standard error and the per-thread tap.
#include "service/events/VornTrace.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "ZELSystem.h"
#include "ZELUnicodeString.h"

namespace {

// An environment variable read once per process, on first use, by whichever
// thread gets there first.
class OnceReadVariable {
public:
    explicit OnceReadVariable(const char* iName) : _name(iName) {}

    bool Get(ZELUnicodeString& oValue)
    {
        EnsureRead();
        if (_present) oValue = _value;
        return _present;
    }
    bool Present()
    {
        EnsureRead();
        return _present;
    }
    int Number()
    {
        EnsureRead();
        return _number;
    }
    void Reset()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _read.store(false, std::memory_order_release);
    }

private:
    void EnsureRead()
    {
        if (_read.load(std::memory_order_acquire)) return;
        std::lock_guard<std::mutex> lock(_mutex);
        if (_read.load(std::memory_order_relaxed)) return;
        _value = ZELUnicodeString();
        _present = ZELGetEnv(_name, _value);
        // A text that does not convert leaves the threshold at 0.
        _number = 0;
        _value.ConvertToNum(&_number, "%d");
        _read.store(true, std::memory_order_release);
    }

    const char* const _name;
    std::mutex _mutex;
    std::atomic<bool> _read{false};
    bool _present = false;
    int _number = 0;
    ZELUnicodeString _value;
};

OnceReadVariable& TraceSetting()
{
    static OnceReadVariable setting("VornBRepExtractTraces");
    return setting;
}

OnceReadVariable& TemporaryDirectorySetting()
{
    static OnceReadVariable setting("ZELTemp");
    return setting;
}

// The innermost tap of this thread; null when none lives.
thread_local VornScopedTraceTap* tInnermostTap = nullptr;

bool EnvironmentTakes(int iLevel)
{
    OnceReadVariable& setting = TraceSetting();
    return setting.Present() && iLevel <= setting.Number();
}

}  // namespace

bool VornTapTakes(int iLevel) { return tInnermostTap && iLevel <= tInnermostTap->_maxLevel; }

VornScopedTraceTap::VornScopedTraceTap(VornTraceTapFn iTap, void* iContext, int iMaxLevel)
    : _tap(iTap), _context(iContext), _maxLevel(iMaxLevel), _outer(tInnermostTap)
{
    tInnermostTap = this;
}

VornScopedTraceTap::~VornScopedTraceTap() { tInnermostTap = _outer; }

bool TraceEnabled(int iLevel) { return VornTapTakes(iLevel) || EnvironmentTakes(iLevel); }

void Trace(const char* iMessage, int iLevel)
{
    if (!iMessage) return;
    if (VornTapTakes(iLevel)) {
        if (tInnermostTap->_tap) tInnermostTap->_tap(tInnermostTap->_context, iMessage, iLevel);
        return;
    }
    // A trace is written unchanged on every platform, line ends included.
    if (EnvironmentTakes(iLevel)) ZELWriteStandardError(iMessage);
}

bool VornTemporaryDirectory(ZELUnicodeString& oValue) { return TemporaryDirectorySetting().Get(oValue); }

void VornResetProcessSettingsForTesting()
{
    TraceSetting().Reset();
    TemporaryDirectorySetting().Reset();
}
