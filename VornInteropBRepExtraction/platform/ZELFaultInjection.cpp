#include "ZELFaultInjection.h"

#include <array>
#include <atomic>
#include <mutex>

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
