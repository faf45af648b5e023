// The per-extraction state a service object keeps beyond its public lists.
#pragma once

#include <string>
#include <vector>

#include "service/events/VornCatalogue.h"
#include "service/results/VornResultStore.h"
#include "core/VornSectionScan.h"
#include "ZELSystem.h"

struct VornExtractionRecord {
    // At most this many diagnostics are kept; a damaged file could otherwise
    // make one per candidate.
    static constexpr size_t kMaxDiagnostics = 256;

    std::vector<VornDiagnostic> diagnostics;
    std::vector<VornFoundSection> sections;
    // The section of the candidate the scan works on now, once it was found.
    VornFoundSection openSection;
    bool sectionOpen = false;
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
    // The window a scan of a file slides over it: memory does not follow the
    // file's size. Half a MiB stays in a core's cache between the read that
    // fills it and the scan, which measured faster than larger windows. Tests
    // make it small to put sections across its edges.
    size_t scanWindow = 512u << 10;
    // Inflate output a scan may spend on candidates that are no sections, per
    // byte it has passed (0: no bound); a host lifts it for a flood it wants
    // read whole.
    unsigned long long scanBudget = kVornWastePolicy.perScannedByte;
    // Threads a scan of one stream may use; the class's own extractions stay
    // on the caller's thread.
    int scanThreads = 1;
    // The stream positions each of those threads takes at a time; tests make
    // it small to use threads on small streams.
    long long scanThreadPiece = kVornThreadPiece;
    // The largest stream read whole for its sectors being scattered over the
    // file: piece by piece it would cost a read per sector.
    static constexpr size_t kLargestScatteredWhole = 128u << 20;
    // The buffer the streams read whole go into, kept from one extraction to
    // the next up to the largest of those streams (see ZELReusedBuffer): a
    // batch of such files does not pay a fresh buffer's page faults for each.
    ZELReusedBuffer streamBuffer{kLargestScatteredWhole};
    // Where the section files of this object's extractions go.
    VornResultMode results;
    // The file name of each entry of _assemblyBodies, in the same order
    // (VornAttachmentNames.h).
    std::vector<ZELUnicodeString> attachmentFiles;
};
