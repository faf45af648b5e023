// Faults and interleavings that tests impose on the platform's file access.
// Nothing here does anything unless a test installs it; the library itself
// never does.
#pragma once

#include <cstddef>
#include <functional>

// --- reads -------------------------------------------------------------------

// Runs before every read the platform makes from a file opened for reading,
// with the offset about to be read and the number of bytes asked for. A test
// uses it to change the file between two reads (truncate it, say) at an exact
// point instead of racing the reader.
using ZELReadHook = std::function<void(long long iOffset, size_t iLength)>;

// Installs a read hook for its lifetime, for every thread of the process; the
// one installed before comes back when it goes.
class ZELScopedReadHook {
public:
    explicit ZELScopedReadHook(ZELReadHook iHook);
    ~ZELScopedReadHook();
    ZELScopedReadHook(const ZELScopedReadHook&) = delete;
    ZELScopedReadHook& operator=(const ZELScopedReadHook&) = delete;

private:
    ZELReadHook _previous;
};

// Called by the platform before each read; runs the installed hook, if any.
void ZELBeforeRead(long long iOffset, size_t iLength);
