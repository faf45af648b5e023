#include "Outcome.h"

int ExitStatus(const RunTally& iTally)
{
    // Failure outranks partial: of 3 inputs, 1 failed and 1 partial give status 3, while 3 failed
    // give 1. A run of no inputs gives 0.
    if (iTally.failed == 0) return iTally.partial == 0 ? kExitAllExtracted : kExitSomePartial;
    return iTally.failed == iTally.inputs ? kExitAllFailed : kExitSomeFailed;
}
