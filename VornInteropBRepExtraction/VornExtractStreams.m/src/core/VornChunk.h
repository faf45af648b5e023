// Reading the chunks of a compressed section out of stream bytes: one chunk's
// header and data, and the walk over the chunks that follow a section's
// first one. Pure over bytes: what the chunks inflate to goes to a target the
// caller gives, and every step is reported to a sink.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "core/VornByteSource.h"
#include "core/VornEvents.h"
#include "ZELBinaryStream.h"

struct VornChunkHeader {
    long long at;  // position of the header
    unsigned int uncompressed;
    unsigned int compressed;
};

// The header at iAt; bytes past the end of the data read as zero.
VornChunkHeader VornReadChunkHeader(const unsigned char* iData, long long iSize, long long iAt);
VornChunkHeader VornReadChunkHeader(VornByteSource& ioBytes, long long iAt);
// Where the chunk behind iHeader starts.
inline long long VornNextChunkAt(const VornChunkHeader& iHeader)
{
    return iHeader.at + 8 + static_cast<long long>(iHeader.compressed);
}

// A chunk that claims more than deflate can expand to could never inflate; it
// is refused before anything is allocated.
bool VornChunkRatioPossible(unsigned int iUncompressed, unsigned int iCompressed);

// A growable byte buffer that is reused across chunks. Its bytes are not
// cleared: a chunk is only kept when the decompressor filled all of it.
class VornScratchBuffer {
public:
    char* Reserve(size_t iSize);
    char* Data() const { return _bytes.get(); }
    size_t Capacity() const { return _capacity; }
    // Hands the buffer over for ioBytes, of ioCapacity bytes, which it keeps
    // in its place.
    void Exchange(std::unique_ptr<char[]>& ioBytes, size_t& ioCapacity);

private:
    std::unique_ptr<char[]> _bytes;
    size_t _capacity = 0;
};

// The c compressed bytes at iOffset: in place when they lie inside the data,
// otherwise a copy in ioPadded whose bytes past the end are zero (at most
// 64 KiB of them: a real stream never ends deeper inside a chunk's data).
// The pointer holds until the next call on ioBytes.
const char* VornCompressedBytesAt(VornByteSource& ioBytes, long long iOffset, unsigned int iCompressed,
                                  VornScratchBuffer& ioPadded, unsigned int& oLength);

// The checks that cost next to nothing: at least a zlib header, a ratio
// deflate can reach, a plausible zlib header and first block header. False
// means the chunk cannot inflate.
bool VornChunkPlausible(const char* iCompressed, unsigned int iCompressedLength, unsigned int iUncompressed);

// Decompresses one chunk into ioOutput. True only when it gave exactly
// iUncompressed bytes; a bad zlib header fails before anything is allocated.
bool VornDecompressChunk(const char* iCompressed, unsigned int iCompressedLength, unsigned int iUncompressed,
                         VornScratchBuffer& ioOutput);
// The same into oOutput, which has room for iUncompressed bytes.
bool VornDecompressChunkInto(const char* iCompressed, unsigned int iCompressedLength, unsigned int iUncompressed,
                             char* oOutput);

// Output a chunk is inflated to, at most, to learn whether it can inflate at all.
constexpr size_t kVornProbeBytes = 256;
// False only when the chunk cannot inflate to exactly iUncompressed bytes,
// learnt from at most kVornProbeBytes of output with the same decoder that
// VornDecompressChunk uses: a chunk that would be kept is never turned away.
bool VornChunkMayInflate(const char* iCompressed, unsigned int iCompressedLength, unsigned int iUncompressed,
                         VornScratchBuffer& ioScratch);
// The first iCount bytes a chunk inflates to, fewer when it ends or fails sooner.
std::string VornChunkPrefix(const char* iCompressed, unsigned int iCompressedLength, size_t iCount,
                            ZELStreamInflater& ioInflater);

// Chunks that inflate to more than this are inflated in pieces of
// kVornInflatePiece bytes, so that memory does not follow a size field: a
// first pass checks that the stream gives exactly u bytes, a second hands the
// pieces on. Chunks up to this size are inflated whole, at libdeflate's speed.
constexpr unsigned int kVornLargestWholeChunk = 4u << 20;
constexpr size_t kVornInflatePiece = 1u << 20;

// Where inflated chunks go. False when the bytes could not be kept.
class VornChunkTarget {
public:
    virtual bool Append(const char* iBytes, unsigned int iSize) = 0;
    // The same for the first iSize bytes of ioBuffer, which the target may
    // take over instead of copying them, giving ioBuffer another in return.
    virtual bool AppendTaking(VornScratchBuffer& ioBuffer, unsigned int iSize) { return Append(ioBuffer.Data(), iSize); }

protected:
    ~VornChunkTarget() = default;
};

// What a scan on several threads learnt of a chunk ahead of time, from its
// bytes alone: the same answers the one-thread scan gets when it reaches it.
struct VornChunkAhead {
    enum class Inflates : unsigned char { Unknown, No, Yes };
    bool plausible = false;   // VornChunkPlausible
    bool mayInflate = false;  // VornChunkMayInflate
    // VornDecompressChunk; Unknown where the look-ahead did not try.
    Inflates inflates = Inflates::Unknown;
    // The iUncompressed bytes it inflated to, when Yes and they were kept.
    const char* output = nullptr;
};

// Chunks looked at ahead of time, found by their header.
class VornChunksAhead {
public:
    // Null when nothing is known of a chunk with this header.
    virtual const VornChunkAhead* Find(const VornChunkHeader& iHeader) = 0;

protected:
    ~VornChunksAhead() = default;
};

// The deliberate differences between the two readers of chunk runs; stored
// files were written against both and rely on each.
struct VornRunPolicy {
    // The scan takes a further chunk only when c is not 0 either; the
    // attachment inflater only asks u > c (and then fails on c = 0).
    bool furtherChunkNeedsCompressedBytes;
    // The scan ends the chunks behind a run at the first that fails; the
    // attachment inflater goes on to the next header.
    bool failedTrailingChunkEnds;
};
constexpr VornRunPolicy kVornScanRunPolicy{true, true};
constexpr VornRunPolicy kVornAttachmentRunPolicy{false, false};

// Inflates the chunks of one stream's bytes, reusing its buffers.
class VornChunkInflater {
public:
    // The iSize bytes at iData, which the caller keeps.
    VornChunkInflater(const char* iData, long long iSize);
    // The bytes of ioBytes, which the caller keeps.
    explicit VornChunkInflater(VornByteSource& ioBytes) : _bytes(ioBytes) {}

    VornByteSource& Bytes() const { return _bytes; }
    // Chunks whose inflation is known already are taken from ioAhead (null:
    // none), with the same outcome and events.
    void LookAhead(VornChunksAhead* ioAhead) { _ahead = ioAhead; }

    // Inflates the chunk of iHeader and appends it to ioTarget (dropped when
    // null). Reports ChunkAppended, ChunkFailed or ChunkWriteFailed.
    bool Inflate(const VornChunkHeader& iHeader, VornChunkTarget* ioTarget, VornEventSink& ioSink);

    struct Run {
        bool lastGood;             // whether the last chunk taken inflated and was kept
        VornChunkHeader lastRead;  // the last header read, taken or not
    };
    // Walks the chunks behind a section's first chunk iFirst, which the
    // caller has handled with the result iFirstGood: a run of 1 MiB chunks
    // while they inflate, then from iVersion 13170 on the chunks behind a run
    // that ended on a good shorter chunk. Reports SectionEnded at the end.
    Run WalkFurtherChunks(const VornChunkHeader& iFirst, bool iFirstGood, unsigned int iVersion,
                          const VornRunPolicy& iPolicy, VornChunkTarget* ioTarget, VornEventSink& ioSink);

private:
    enum class Outcome { Kept, Failed, WriteFailed };
    class CompressedPieces;
    Outcome InflateWhole(const char* iCompressed, unsigned int iLength, unsigned int iUncompressed,
                         VornChunkTarget* ioTarget);
    Outcome InflateInPieces(CompressedPieces& ioCompressed, unsigned int iUncompressed, VornChunkTarget* ioTarget);
    bool InflatesExactly(CompressedPieces& ioCompressed, unsigned int iUncompressed, VornChunkTarget* ioTarget,
                         bool& oWriteFailed);
    bool TakeRun(Run& ioRun, const VornRunPolicy& iPolicy, VornChunkTarget* ioTarget, VornEventSink& ioSink);
    void TakeTrailing(Run& ioRun, const VornRunPolicy& iPolicy, VornChunkTarget* ioTarget, VornEventSink& ioSink);

    bool InflateKnown(const VornChunkHeader& iHeader, VornChunkTarget* ioTarget, Outcome& oOutcome);

    std::unique_ptr<VornByteSource> _ownBytes;
    VornByteSource& _bytes;
    VornChunksAhead* _ahead = nullptr;
    VornScratchBuffer _output;
    VornScratchBuffer _padded;
    ZELStreamInflater _pieces;
};
