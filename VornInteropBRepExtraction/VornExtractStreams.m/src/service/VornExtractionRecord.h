// The per-extraction state a service object keeps beyond its public lists.
#pragma once

#include <string>
#include <vector>

#include "VornCatalogue.h"
#include "VornResultStore.h"

struct VornExtractionRecord {
    // At most this many diagnostics are kept; a damaged file could otherwise
    // make one per candidate.
    static constexpr size_t kMaxDiagnostics = 256;

    std::vector<VornDiagnostic> diagnostics;
    // The stream and configuration the reader running now works on.
    std::string stream;
    int configuration = -1;
    // A section file opened deep inside a reader needed the long-path prefix;
    // the work directory takes it when the reader has finished.
    bool longPathUsed = false;
    // A section file of this extraction could not be written whole; the
    // driver then fails even if the walk ran to its end. Kept apart from the
    // bounded diagnostics so that it is never lost.
    bool writeFailed = false;
    // Where the section files of this object's extractions go.
    VornResultMode results;
};
