/*
 * Write faults are one-shot countdowns, one per operation, while the read hook is a single
 * replaceable callback. Both sit in function-local statics shared by all threads, each guarded by
 * a mutex with an atomic flag beside it that lets the idle path return before locking. Code that
 * changes the guarded state must refresh the flag before unlocking, or later checks would miss a
 * fault or hook that is in place.
 */
#include "ZELFaultInjection.h"

#include <array>
#include <atomic>
#include <mutex>
#include <utility>

namespace {

struct ArmedFault {
    int remaining = 0;  // calls until the failing one; 0: not armed
    int error = 0;
};

// --- Writes ------------------------------------------------------------------

class WriteFaults {
public:
    void Arm(ZELWriteOperation iOperation, int iNth, int iError)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // A zero or negative iNth disarms the operation.
        _faults[Index(iOperation)] = ArmedFault{iNth > 0 ? iNth : 0, iError};
        UpdateArmed();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _faults = {};
        UpdateArmed();
    }
    int Take(ZELWriteOperation iOperation)
    {
        if (!_armed.load(std::memory_order_acquire)) return 0;
        std::lock_guard<std::mutex> lock(_mutex);
        ArmedFault& fault = _faults[Index(iOperation)];
        // Armed with 3, two calls return 0 and the third brings the count to 0 and reports the
        // error. Zero is tested first because another operation's fault may have set the shared
        // flag.
        if (fault.remaining == 0 || --fault.remaining != 0) return 0;
        const int error = fault.error;
        fault = ArmedFault{};
        UpdateArmed();
        return error;
    }

private:
    static size_t Index(ZELWriteOperation iOperation) { return static_cast<size_t>(iOperation); }
    void UpdateArmed()
    {
        bool any = false;
        for (const ArmedFault& fault : _faults) any = any || fault.remaining != 0;
        _armed.store(any, std::memory_order_release);
    }

    std::mutex _mutex;
    // Indexed by enumerator value, so a further operation needs a larger array.
    std::array<ArmedFault, 3> _faults{};
    std::atomic<bool> _armed{false};
};

WriteFaults& TheWriteFaults()
{
    static WriteFaults faults;
    return faults;
}

}  // namespace

void ZELFailNthWriteOperation(ZELWriteOperation iOperation, int iNth, int iError)
{
    TheWriteFaults().Arm(iOperation, iNth, iError);
}

void ZELClearWriteFaults() { TheWriteFaults().Clear(); }

int ZELInjectedWriteFault(ZELWriteOperation iOperation) { return TheWriteFaults().Take(iOperation); }

// --- Reads -------------------------------------------------------------------

namespace {

struct ReadHookSlot {
    std::mutex mutex;
    ZELReadHook hook;
    // Lets reads pass without taking the lock while no test hook is in place.
    std::atomic<bool> installed{false};
};

ReadHookSlot& ReadHook()
{
    static ReadHookSlot slot;
    return slot;
}

ZELReadHook Exchange(ZELReadHook iHook)
{
    ReadHookSlot& slot = ReadHook();
    std::lock_guard<std::mutex> lock(slot.mutex);
    ZELReadHook previous = std::exchange(slot.hook, std::move(iHook));
    slot.installed = static_cast<bool>(slot.hook);
    return previous;
}

}  // namespace

ZELScopedReadHook::ZELScopedReadHook(ZELReadHook iHook) : _previous(Exchange(std::move(iHook))) {}

// Nested scopes must end in reverse order, or an outdated hook comes back.
ZELScopedReadHook::~ZELScopedReadHook() { Exchange(std::move(_previous)); }

void ZELBeforeRead(long long iOffset, size_t iLength)
{
    ReadHookSlot& slot = ReadHook();
    if (!slot.installed) return;
    ZELReadHook hook;
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        // Copied because another thread may replace the slot's hook during the call.
        hook = slot.hook;
    }
    // Run outside the lock so that a hook may read files itself.
    if (hook) hook(iOffset, iLength);
}
