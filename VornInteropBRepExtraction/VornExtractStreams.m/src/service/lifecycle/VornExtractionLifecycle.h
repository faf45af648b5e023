// How an extraction begins, fails and ends on the state of its service
// object: the work of Init, the guard that discards a failed extraction, and
// the extractions of a host's bytes that the C interface starts.
#pragma once

#include "service/recovery/VornExtraction.h"
#include "service/results/VornFileAccess.h"

// Init: empties the lists, and makes the per-file directory of an extraction
// of iPath (or, with results in memory, only its name).
long VornBeginExtraction(const VornExtraction& iState, const ZELUnicodeString& iPath);

// Held by an extraction from the end of its Init: an extraction that ends, by
// any path, without having been listed for Cleanup failed, and is discarded.
class VornFailedExtractionGuard {
public:
    explicit VornFailedExtractionGuard(const VornExtraction& iState);
    ~VornFailedExtractionGuard();
    VornFailedExtractionGuard(const VornFailedExtractionGuard&) = delete;
    VornFailedExtractionGuard& operator=(const VornFailedExtractionGuard&) = delete;

private:
    const VornExtraction& _state;
    const int _listed;
};

// ExtractStreams of a compound file of iSize bytes that iReader reads; iName
// stands for its path (traces, the extension rule, the per-file directory's
// name).
long VornExtractCompoundBytes(const VornExtraction& iState, const ZELUnicodeString& iName, unsigned long long iSize,
                              const VornByteReader& iReader, int iRequestedConfig);
// BruteForceExtraction of a whole input of iSize bytes that iReader reads,
// through the scan's window.
void VornScanHostBytes(const VornExtraction& iState, const ZELUnicodeString& iName, unsigned long long iSize,
                       const VornByteReader& iReader);
