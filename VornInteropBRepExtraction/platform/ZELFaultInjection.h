// A seam of the platform layer that makes chosen file operations fail as a
// full or failing disk would, so that tests can show every caller reports
// such failures. Nothing is armed unless a test arms it; unarmed, each check
// costs one atomic load.
#pragma once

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
