// The state an extraction works on, passed down by reference: the record of
// the extraction and the parts of its service object it fills in.
#pragma once

#include <string>
#include <vector>

#include "core/VornSectionScan.h"
#include "service/events/VornServiceEvents.h"
#include "service/results/VornResultStore.h"
#include "service/results/VornWorkDirectory.h"
#include "ZELOmxArray.h"
#include "ZELSystem.h"
#include "ZELUnicodeString.h"

// The per-extraction state a service object keeps beyond its public lists:
// the diagnostics and sections its event sink keeps, and the settings and
// results of its scans.
struct VornExtractionRecord : VornEventRecord {
    // A section file opened deep inside a reader needed the long-path prefix;
    // the work directory takes it when the reader has finished.
    bool longPathUsed = false;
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
    // The file name of each entry of the attachment list, in the same order
    // (VornAttachmentNames.h).
    std::vector<ZELUnicodeString> attachmentFiles;
};

// The lists of a service object that its extractions fill in and its
// accessors read.
struct VornBodyLists {
    unsigned int& fileVersion;
    ZELOmxArray<int>& configurations;
    ZELOmxArray<ZELUnicodeString>& importedBodies;
    ZELOmxArray<ZELUnicodeString>& assemblyBodies;
    // The per-file directories Cleanup removes; an extraction lists its own
    // once it has run to its end.
    ZELOmxArray<ZELUnicodeString>& cleanupPaths;
    BodyIdMap& hiddenSolidBodies;
    BodyIdMap& hiddenSurfaceBodies;
    BodyIdMap& importedBodyIds;
};

// What the drivers, the section readers and the accessors work on: references
// into one service object, built by the object for each call. It is passed
// const: the bundle names one object for the whole call, while what it
// refers to is the object's state, which the callee may change.
struct VornExtraction {
    VornExtractionRecord& record;
    VornWorkPaths paths;
    VornBodyLists lists;

    // Lists the attachment iName, whose section file is iFile in the
    // per-file directory.
    void ListAttachment(const ZELUnicodeString& iName, const ZELUnicodeString& iFile) const
    {
        lists.assemblyBodies.Append(iName);
        record.attachmentFiles.push_back(iFile);
    }
    // Applies a long path that a reader used, once it has finished.
    void ApplyLongPathUse() const
    {
        if (record.longPathUsed) paths.AddLongPathPrefix();
        record.longPathUsed = false;
    }
};
