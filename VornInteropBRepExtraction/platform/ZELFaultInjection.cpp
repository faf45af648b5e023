#include "ZELFaultInjection.h"

#include <atomic>
#include <mutex>
#include <utility>

// --- reads -------------------------------------------------------------------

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

ZELScopedReadHook::~ZELScopedReadHook() { Exchange(std::move(_previous)); }

void ZELBeforeRead(long long iOffset, size_t iLength)
{
    ReadHookSlot& slot = ReadHook();
    if (!slot.installed) return;
    ZELReadHook hook;
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        hook = slot.hook;
    }
    // Run outside the lock so that a hook may read files itself.
    if (hook) hook(iOffset, iLength);
}
