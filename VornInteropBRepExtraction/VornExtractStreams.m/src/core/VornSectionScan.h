// Finding compressed sections in serialized stream bytes and deciding what
// each one is: the candidate loop, the isConsumed rule, the listing rules and
// the position where the scan resumes. Files and names are the caller's: a
// handler opens and names what the scan finds.
#pragma once

#include <string>
#include <vector>

#include "core/VornChunk.h"
#include "core/VornEvents.h"

// What a decompressed first chunk says about its section.
enum class VornPayloadKind { Transmit, Mesh, Other };
struct VornPayloadClass {
    VornPayloadKind kind;
    bool isDelta;       // only for Transmit and Mesh
    std::string tag;    // the four bytes at the tag offset (zeros past the end)
};
VornPayloadClass VornClassifyPayload(const char* iPayload, unsigned int iSize);

// The section number a kept section takes: transmit sections count up from
// ioDataCounter, a mesh takes the number of the transmit section before it.
int VornTakeSectionNumber(VornPayloadKind iKind, int& ioDataCounter);

// What the handler made of a candidate's first chunk.
struct VornFirstChunk {
    bool handled = false;  // false: not a section, the candidate is rejected
    std::string tag;       // as the payload classification gave it
    bool isDelta = false;
    std::string name;      // the section's file name, for the mesh trace
};

// What becomes of a section once its chunks are read.
enum class VornListing { None, Partition, Mesh };

class VornSectionHandler : public VornChunkTarget {
public:
    // The first chunk of a candidate: its compressed bytes (zeros past the
    // end of the data) and its uncompressed size.
    virtual VornFirstChunk HandleFirstChunk(const char* iCompressed, unsigned int iLength, unsigned int iUncompressed,
                                            int& ioDataCounter) = 0;
    // A handler that takes first chunks inflated ahead by a scan on several
    // threads says so; the scan then hands it the iUncompressed bytes the
    // chunk inflated to, or null for one that does not inflate exactly, and
    // expects what HandleFirstChunk would have made of the compressed bytes.
    virtual bool TakesInflated() const { return false; }
    virtual VornFirstChunk HandleInflatedFirstChunk(const char* /*iInflated*/, unsigned int /*iUncompressed*/,
                                                    int& /*ioDataCounter*/)
    {
        return VornFirstChunk();
    }
    // Every chunk has been read; the section is listed as iListing.
    virtual void EndSection(VornListing iListing) = 0;

protected:
    ~VornSectionHandler() = default;
};

// How much inflate output a scan may spend on candidates that pass every cheap
// check and still are no sections (their chunk inflates, but not to exactly u
// bytes), before it defends itself. The allowance grows with the bytes the
// scan has passed: a damaged stream whose sections no longer inflate (bit rot
// in their checksums) wastes at most what those sections inflate to, so it
// stays within the allowance as long as they inflate to no more than
// perScannedByte bytes per byte they take; it is never cut short. A flood
// that wastes more per byte (candidates packed inside one another's data, or
// inflating near deflate's largest ratio) spends the allowance, and the scan
// then only tries a candidate whose chunk claims more than
// kVornFloodRatio bytes per compressed byte when its first bytes carry
// the tag of a transmit or mesh section; once the waste exceeds the allowance
// by overrun bytes, the rest of the stream is not scanned. A flood thus costs
// at most the allowance at the stream's end plus the overrun. A
// perScannedByte of 0 lifts the bound.
struct VornWastePolicy {
    unsigned long long perScannedByte;  // bytes per byte between the scan's start and the candidate,
    unsigned long long floor;           // plus this many
    unsigned long long overrun;
};
constexpr VornWastePolicy kVornWastePolicy{192, 32ull << 20, 96ull << 20};
// Chunks that claim more than this many bytes per compressed byte come near
// deflate's largest ratio (1032); sections of real parts stay far below.
constexpr unsigned long long kVornFloodRatio = 256;

// A piece of stream that a thread takes at a time: large enough that handing
// pieces out costs nothing, small enough that a few per thread in flight
// keep memory low.
constexpr long long kVornThreadPiece = 4ll << 20;

struct VornScanRules {
    unsigned int fileVersion = 0;
    // Sections of a feature-bodies stream carry an isConsumed byte.
    bool isConsumedApplies = false;
    bool ignoreIsConsumed = false;
    // With a key, only the bytes behind the key and the imported-body table
    // are scanned, and only as many sections as the table counts.
    const char* key = nullptr;
    unsigned int keyLength = 0;
    VornWastePolicy waste = kVornWastePolicy;
    // Threads that find and inflate candidates ahead of the scan (1: the
    // scan alone). The results, events and files are the same with any number.
    int threads = 1;
    // Stream positions each of them takes at a time; tests make it small.
    long long threadPiece = kVornThreadPiece;
};

struct VornScanSummary {
    int processed = 0;
    int consumed = 0;
    bool anythingRecorded = false;
    std::vector<int> recorded;  // section numbers of transmit sections, for imported bodies
};

// Scans iData for sections. Every candidate goes to ioHandler; the whole
// walk is reported to ioSink.
VornScanSummary VornScanSections(const char* iData, long long iSize, const VornScanRules& iRules,
                                 VornSectionHandler& ioHandler, VornEventSink& ioSink);
// The same over bytes that may be a window over a longer stream. The key
// search needs all the bytes in memory: a window is scanned from its start
// without one, so a caller with a key gives bytes in memory.
VornScanSummary VornScanSections(VornByteSource& ioBytes, const VornScanRules& iRules, VornSectionHandler& ioHandler,
                                 VornEventSink& ioSink);
