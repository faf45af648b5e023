// A seam of the platform layer for tests: it makes chosen file operations
// fail as a full or failing disk would, so that tests can show every caller
// reports such failures, and it lets a test change a file between two reads.
// Nothing is armed unless a test arms it; unarmed, each check costs one
// atomic load.
#pragma once

#include <cstddef>
#include <functional>

// --- Writes ------------------------------------------------------------------

enum class ZELWriteOperation { Write, Flush, Close };

// The iNth call (counted from 1, from now on) of iOperation fails with the
// errno value iError (ENOSPC or EIO, for instance) without touching the file;
// a close still releases the handle. Arming an operation again replaces its
// earlier fault.
void ZELFailNthWriteOperation(ZELWriteOperation iOperation, int iNth, int iError);
// Disarms every write fault.
void ZELClearWriteFaults();
// Asked by the platform before each write, flush and close: 0 to go on, or
// the errno value to fail with.
int ZELInjectedWriteFault(ZELWriteOperation iOperation);

// --- Reads -------------------------------------------------------------------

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
