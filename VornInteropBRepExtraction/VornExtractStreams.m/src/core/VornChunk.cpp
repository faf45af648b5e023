#include "core/VornChunk.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/VornFormat.h"
#include "ZELBinaryStream.h"
#include "ZELLittleEndian.h"

namespace {

// Zero bytes past the end that a chunk's compressed data may still use; the
// bound only keeps a hostile size field from sizing the copy.
constexpr long long kMaxZeroPadding = 64 * 1024;

// Weaker than the scan's candidate test: no upper limit on u and no
// comparison with the remaining data.
bool PassesContinuationTest(const VornChunkHeader& iHeader)
{
    // A header of 100 uncompressed and 40 compressed bytes passes; 40 and 40 does not, nor does 0
    // and 0, so a stretch of zeros ends a walk.
    return iHeader.uncompressed > iHeader.compressed && iHeader.uncompressed != 0 && iHeader.compressed != 0;
}

bool PassesRunTest(const VornChunkHeader& iHeader, const VornRunPolicy& iPolicy)
{
    // The policy matters for a header such as 5 and 0. With the flag set it ends the run quietly
    // and the last result stands; without it the header passes, Inflate rejects its ratio, and the
    // run ends with a reported failure.
    return iPolicy.furtherChunkNeedsCompressedBytes ? PassesContinuationTest(iHeader)
                                                    : iHeader.uncompressed > iHeader.compressed;
}

VornEvent ChunkEvent(VornStep iStep, const VornChunkHeader& iHeader, long long iNumber = 0)
{
    // iNumber is only filled in for ChunkFound: 0 for a chunk of the run, 1 for the first trailing
    // chunk and 2 for those after it.
    VornEvent event{iStep};
    event.at = iHeader.at;
    event.uncompressed = iHeader.uncompressed;
    event.compressed = iHeader.compressed;
    event.number = iNumber;
    return event;
}

}  // namespace

VornChunkHeader VornReadChunkHeader(const unsigned char* iData, long long iSize, long long iAt)
{
    return {iAt, ZELLoadLittleEndian<uint32_t>(iData, iSize, iAt),
            ZELLoadLittleEndian<uint32_t>(iData, iSize, iAt + 4)};
}

bool VornChunkRatioPossible(unsigned int iUncompressed, unsigned int iCompressed)
{
    // Widened to 64 bits because the product can exceed 32. With 0 compressed bytes only an
    // uncompressed size of 0 passes.
    return static_cast<unsigned long long>(iUncompressed) <=
           kVornMaxDeflateRatio * static_cast<unsigned long long>(iCompressed);
}

// Grows but never shrinks. Growing drops the old content and invalidates pointers from earlier
// calls; the capacity is set last, so it stays right if the allocation throws.
char* VornScratchBuffer::Reserve(size_t iSize)
{
    if (iSize > _capacity) {
        _bytes.reset(new char[iSize]);
        _capacity = iSize;
    }
    return _bytes.get();
}

void VornScratchBuffer::Exchange(std::unique_ptr<char[]>& ioBytes, size_t& ioCapacity)
{
    std::swap(_bytes, ioBytes);
    std::swap(_capacity, ioCapacity);
}

VornChunkHeader VornReadChunkHeader(VornByteSource& ioBytes, long long iAt)
{
    const unsigned char* header = ioBytes.Span(iAt, kVornChunkHeaderSize);
    // Asked after Span, which may find the stream shorter than announced and lower its size. The
    // offsets below count from the header, while the stored position is the one in the stream.
    const auto held = static_cast<long long>(ioBytes.Held(iAt, kVornChunkHeaderSize));
    return {iAt, ZELLoadLittleEndian<uint32_t>(header, held, 0), ZELLoadLittleEndian<uint32_t>(header, held, 4)};
}

// Gives the compressed bytes in one piece: straight from the source when it holds them all,
// otherwise as a zero-padded copy in ioPadded. oLength is the usable length and can be less than
// iCompressed.
const char* VornCompressedBytesAt(VornByteSource& ioBytes, long long iOffset, unsigned int iCompressed,
                                  VornScratchBuffer& ioPadded, unsigned int& oLength)
{
    oLength = iCompressed;
    const char* bytes = reinterpret_cast<const char*>(ioBytes.Span(iOffset, iCompressed));
    const size_t available = ioBytes.Held(iOffset, iCompressed);
    if (available == iCompressed) return bytes;
    // With 10,000 bytes held, a size field of 12,000 gives 12,000 bytes, the last 2,000 zero; a
    // field of 1,000,000 gives 10,000 + 65,536 = 75,536.
    oLength = static_cast<unsigned int>(std::min<long long>(iCompressed, static_cast<long long>(available) + kMaxZeroPadding));
    char* copy = ioPadded.Reserve(oLength);
    std::fill(copy, copy + oLength, '\0');
    // With nothing held, bytes may be null and must not be touched.
    if (available > 0) std::copy(bytes, bytes + std::min<size_t>(available, oLength), copy);
    return copy;
}

// _bytes refers to the object _ownBytes holds, so _ownBytes must be initialised first; the order
// of declaration in the class decides that, not this list.
VornChunkInflater::VornChunkInflater(const char* iData, long long iSize)
    : _ownBytes(std::make_unique<VornByteSource>(iData, iSize)), _bytes(*_ownBytes)
{
}

namespace {

// The zlib header and first block header of a chunk of iLength compressed
// bytes that must inflate to iUncompressed, iHeld of them at iStart: the
// tests read no more than kPlausibleStart bytes.
constexpr size_t kPlausibleStart = 32;
bool StartPlausible(const char* iStart, size_t iHeld, size_t iLength, unsigned int iUncompressed)
{
    return iHeld >= 2 && iLength >= 2 &&
           ZELSysUncompressHeaderPlausible(static_cast<unsigned char>(iStart[0]), static_cast<unsigned char>(iStart[1])) &&
           ZELSysUncompressBlockHeaderPlausible(iStart + 2, std::min(iHeld, kPlausibleStart) - 2, iLength - 2,
                                                iUncompressed);
}

}  // namespace

bool VornChunkPlausible(const char* iCompressed, unsigned int iCompressedLength, unsigned int iUncompressed)
{
    return iCompressedLength >= 2 && VornChunkRatioPossible(iUncompressed, iCompressedLength) &&
           StartPlausible(iCompressed, iCompressedLength, iCompressedLength, iUncompressed);
}

// The compressed bytes of a chunk too large to inflate whole, handed to the
// inflater piece by piece as the stream holds them, then the zeros past its
// end that VornCompressedBytesAt would pad them with: a window never has to
// hold all of them.
class VornChunkInflater::CompressedPieces {
public:
    // The members are declared in the order in which these initialisers depend on each other.
    // _length stays fixed afterwards, while _held drops if the stream turns out shorter, so zeros
    // make up the difference.
    CompressedPieces(VornByteSource& ioBytes, long long iOffset, unsigned int iCompressed)
        : _bytes(ioBytes), _offset(iOffset), _held(ioBytes.Held(iOffset, iCompressed)),
          _length(_held == iCompressed ? iCompressed
                                       : std::min<size_t>(iCompressed, _held + static_cast<size_t>(kMaxZeroPadding)))
    {
    }
    size_t Length() const { return _length; }
    // The first bytes, as many as the plausibility test reads, in oStart.
    size_t Start(char (&oStart)[kPlausibleStart])
    {
        std::fill(std::begin(oStart), std::end(oStart), '\0');
        const size_t count = std::min(_length, kPlausibleStart);
        const size_t held = std::min(_held, count);
        if (held > 0) {
            // Copied at once, as the pointer does not outlast the next request; Held is asked
            // again because Span may have shortened the stream.
            const unsigned char* bytes = _bytes.Span(_offset, held);
            std::memcpy(oStart, bytes, _bytes.Held(_offset, held));
        }
        return count;
    }
    void Rewind() { _fed = 0; }
    bool Next(const char*& oPiece, unsigned int& oSize)
    {
        static const char kZeros[kMaxZeroPadding] = {};
        if (_fed >= _length) return false;
        size_t size = std::min(_length - _fed, kPiece);
        if (_fed < _held) {
            // A piece holds stream bytes or zeros, never both. With 300,000 bytes held of 310,000,
            // the pieces are 262,144 and 37,856 bytes, then 10,000 zeros.
            size = std::min(size, _held - _fed);
            oPiece = reinterpret_cast<const char*>(_bytes.Span(_offset + static_cast<long long>(_fed), size));
            // A stream that shrank meanwhile holds fewer; zeros follow them.
            size = _bytes.Held(_offset + static_cast<long long>(_fed), size);
            if (size == 0) {
                // Lowering _held to _fed sends the nested call into the zeros branch, so it goes
                // no deeper than once.
                _held = _fed;
                return Next(oPiece, oSize);
            }
        } else {
            size = std::min(size, sizeof kZeros);
            oPiece = kZeros;
        }
        _fed += size;
        oSize = static_cast<unsigned int>(size);
        return true;
    }

private:
    static constexpr size_t kPiece = 256 * 1024;
    VornByteSource& _bytes;
    const long long _offset;
    size_t _held;
    const size_t _length;
    size_t _fed = 0;
};

namespace {
bool InflatesExactlyInto(const char* iCompressed, unsigned int iCompressedLength, unsigned int iUncompressed,
                         char* oOutput)
{
    unsigned long long length = iUncompressed;
    return ZELSysUncompress(iCompressed, iCompressedLength, oOutput, &length) == 0 && length == iUncompressed;
}
}  // namespace

bool VornDecompressChunk(const char* iCompressed, unsigned int iCompressedLength, unsigned int iUncompressed,
                         VornScratchBuffer& ioOutput)
{
    // A bad zlib header fails before anything is allocated.
    return VornChunkPlausible(iCompressed, iCompressedLength, iUncompressed) &&
           InflatesExactlyInto(iCompressed, iCompressedLength, iUncompressed, ioOutput.Reserve(iUncompressed));
}

bool VornDecompressChunkInto(const char* iCompressed, unsigned int iCompressedLength, unsigned int iUncompressed,
                             char* oOutput)
{
    return VornChunkPlausible(iCompressed, iCompressedLength, iUncompressed) &&
           InflatesExactlyInto(iCompressed, iCompressedLength, iUncompressed, oOutput);
}

// Inflates at most kVornProbeBytes, so true means only that nothing spoke against the chunk so
// far; VornDecompressChunk gives the full answer.
bool VornChunkMayInflate(const char* iCompressed, unsigned int iCompressedLength, unsigned int iUncompressed,
                         VornScratchBuffer& ioScratch)
{
    if (!VornChunkPlausible(iCompressed, iCompressedLength, iUncompressed)) return false;
    const size_t capacity = std::min<size_t>(iUncompressed, kVornProbeBytes);
    size_t produced = 0;
    switch (ZELSysUncompressProbe(iCompressed, iCompressedLength, ioScratch.Reserve(capacity), capacity, &produced)) {
    case ZELInflateProbe::Failed: return false;
    case ZELInflateProbe::Ended: return produced == iUncompressed;
    // Output beyond the capacity is fine while the capacity is only part of the announced size.
    // When the two are equal, the stream runs past what the header says.
    case ZELInflateProbe::Exceeds: return capacity < iUncompressed;
    }
    return true;
}

std::string VornChunkPrefix(const char* iCompressed, unsigned int iCompressedLength, size_t iCount,
                            ZELStreamInflater& ioInflater)
{
    std::string prefix(iCount, '\0');
    ZELStreamInflater::State state;
    if (!ioInflater.Start(iCompressed, iCompressedLength)) return std::string();
    // Cut to what was produced: shorter than iCount when the stream ends or fails early.
    prefix.resize(ioInflater.Next(prefix.data(), iCount, state));
    return prefix;
}

VornChunkInflater::Outcome VornChunkInflater::InflateWhole(const char* iCompressed, unsigned int iLength,
                                                           unsigned int iUncompressed, VornChunkTarget* ioTarget)
{
    if (!VornDecompressChunk(iCompressed, iLength, iUncompressed, _output)) return Outcome::Failed;
    if (ioTarget && !ioTarget->AppendTaking(_output, iUncompressed)) return Outcome::WriteFailed;
    return Outcome::Kept;
}

VornChunkInflater::Outcome VornChunkInflater::InflateInPieces(CompressedPieces& ioCompressed,
                                                              unsigned int iUncompressed, VornChunkTarget* ioTarget)
{
    bool writeFailed = false;
    char start[kPlausibleStart];
    const size_t startLength = ioCompressed.Start(start);
    if (ioCompressed.Length() < 2 ||
        !VornChunkRatioPossible(iUncompressed, static_cast<unsigned int>(ioCompressed.Length())) ||
        !StartPlausible(start, startLength, ioCompressed.Length(), iUncompressed) || !InflatesExactly(ioCompressed, iUncompressed, nullptr, writeFailed))
        return Outcome::Failed;
    if (!ioTarget) return Outcome::Kept;
    if (InflatesExactly(ioCompressed, iUncompressed, ioTarget, writeFailed)) return Outcome::Kept;
    return writeFailed ? Outcome::WriteFailed : Outcome::Failed;
}

// One pass over a chunk in pieces, each handed to ioTarget when there is one.
// True when the stream ended after exactly iUncompressed bytes.
bool VornChunkInflater::InflatesExactly(CompressedPieces& ioCompressed, unsigned int iUncompressed,
                                        VornChunkTarget* ioTarget, bool& oWriteFailed)
{
    oWriteFailed = false;
    // Needed because the check and the writing pass share one object, and the first leaves it at
    // its end.
    ioCompressed.Rewind();
    const char* input = nullptr;
    unsigned int inputSize = 0;
    if (!ioCompressed.Next(input, inputSize) || !_pieces.Start(input, inputSize)) return false;
    char* piece = _output.Reserve(kVornInflatePiece);
    unsigned long long total = 0;
    for (;;) {
        // Asking for one byte more than is still due shows a stream that runs on.
        const size_t wanted = static_cast<size_t>(std::min<unsigned long long>(kVornInflatePiece, iUncompressed - total + 1));
        ZELStreamInflater::State state;
        const size_t produced = _pieces.Next(piece, wanted, state);
        total += produced;
        // A failure that needs input only means the current piece is used up. The next one is
        // fetched now but fed after the output so far has been appended; when none is left, the
        // failure is real.
        const bool fed = state == ZELStreamInflater::State::Failed && _pieces.NeedsInput() &&
                         ioCompressed.Next(input, inputSize);
        // Tested before the append, so the target never receives more than iUncompressed bytes.
        if (total > iUncompressed || (state == ZELStreamInflater::State::Failed && !fed)) return false;
        if (ioTarget && produced > 0 && !ioTarget->Append(piece, static_cast<unsigned int>(produced))) {
            oWriteFailed = true;
            return false;
        }
        if (fed) _pieces.Feed(input, inputSize);
        if (state == ZELStreamInflater::State::Ended) return total == iUncompressed;
    }
}

// A chunk the look-ahead has decided: false when it has to be inflated here.
bool VornChunkInflater::InflateKnown(const VornChunkHeader& iHeader, VornChunkTarget* ioTarget, Outcome& oOutcome)
{
    const VornChunkAhead* known = _ahead ? _ahead->Find(iHeader) : nullptr;
    if (!known || known->inflates == VornChunkAhead::Inflates::Unknown) return false;
    if (known->inflates == VornChunkAhead::Inflates::No) {
        oOutcome = Outcome::Failed;
        return true;
    }
    if (!known->output) return false;
    oOutcome = !ioTarget || ioTarget->Append(known->output, iHeader.uncompressed) ? Outcome::Kept : Outcome::WriteFailed;
    return true;
}

bool VornChunkInflater::Inflate(const VornChunkHeader& iHeader, VornChunkTarget* ioTarget, VornEventSink& ioSink)
{
    Outcome outcome = Outcome::Failed;
    if (!InflateKnown(iHeader, ioTarget, outcome) && VornChunkRatioPossible(iHeader.uncompressed, iHeader.compressed)) {
        const long long at = iHeader.at + kVornChunkHeaderSize;
        if (iHeader.uncompressed <= kVornLargestWholeChunk) {
            unsigned int length = 0;
            const char* compressed = VornCompressedBytesAt(_bytes, at, iHeader.compressed, _padded, length);
            outcome = InflateWhole(compressed, length, iHeader.uncompressed, ioTarget);
        } else {
            CompressedPieces compressed(_bytes, at, iHeader.compressed);
            outcome = InflateInPieces(compressed, iHeader.uncompressed, ioTarget);
        }
    }
    if (outcome == Outcome::Failed) {
        ioSink.Report(ChunkEvent(VornStep::ChunkFailed, iHeader));
        return false;
    }
    if (outcome == Outcome::WriteFailed) {
        ioSink.Report(ChunkEvent(VornStep::ChunkWriteFailed, iHeader));
        return false;
    }
    ioSink.Report(ChunkEvent(VornStep::ChunkAppended, iHeader));
    return true;
}

// The 1 MiB chunks of a run, while they inflate. True when the run ended on
// a good shorter chunk, behind which later versions may carry more.
bool VornChunkInflater::TakeRun(Run& ioRun, const VornRunPolicy& iPolicy, VornChunkTarget* ioTarget,
                                VornEventSink& ioSink)
{
    for (long long part = 0;; ++part) {
        VornEvent partEvent{VornStep::RunPart};
        partEvent.number = part;
        ioSink.Report(partEvent);
        // The next position follows from the last header alone, not from what was inflated.
        // lastRead therefore also ends up holding the header that stops the run.
        ioRun.lastRead = VornReadChunkHeader(_bytes, VornNextChunkAt(ioRun.lastRead));
        // lastGood is left as it was: a header that fails the test ends the run without making the
        // chunk before it bad.
        if (!PassesRunTest(ioRun.lastRead, iPolicy)) return false;
        ioSink.Report(ChunkEvent(VornStep::ChunkFound, ioRun.lastRead, 0));
        ioRun.lastGood = Inflate(ioRun.lastRead, ioTarget, ioSink);
        if (!ioRun.lastGood) return false;
        if (ioRun.lastRead.uncompressed != kVornRunChunkSize) return true;
    }
}

void VornChunkInflater::TakeTrailing(Run& ioRun, const VornRunPolicy& iPolicy, VornChunkTarget* ioTarget,
                                     VornEventSink& ioSink)
{
    ioSink.Report(VornEvent{VornStep::TrailingChunksStarted});
    for (long long index = 1;; index = 2) {
        ioRun.lastRead = VornReadChunkHeader(_bytes, VornNextChunkAt(ioRun.lastRead));
        // This stricter test applies whatever the policy says about compressed bytes in the run.
        if (!PassesContinuationTest(ioRun.lastRead)) {
            ioSink.Report(ChunkEvent(VornStep::TrailingChunksEnded, ioRun.lastRead));
            return;
        }
        ioSink.Report(ChunkEvent(VornStep::ChunkFound, ioRun.lastRead, index));
        ioRun.lastGood = Inflate(ioRun.lastRead, ioTarget, ioSink);
        // When the policy lets the walk go on, the failed chunk is skipped by its header's sizes,
        // and a later good chunk sets lastGood back to true.
        if (!ioRun.lastGood && iPolicy.failedTrailingChunkEnds) return;
    }
}

// Returns the last header read and whether the last chunk tried was good. If the first chunk is
// not of the run's size, nothing further is read and the result is just iFirst and iFirstGood.
VornChunkInflater::Run VornChunkInflater::WalkFurtherChunks(const VornChunkHeader& iFirst, bool iFirstGood,
                                                            unsigned int iVersion, const VornRunPolicy& iPolicy,
                                                            VornChunkTarget* ioTarget, VornEventSink& ioSink)
{
    Run run{iFirstGood, iFirst};
    // The first chunk of a run is followed whether or not it inflated.
    if (iFirst.uncompressed == kVornRunChunkSize && TakeRun(run, iPolicy, ioTarget, ioSink) &&
        iVersion >= kVornFirstTrailingChunksVersion)
        TakeTrailing(run, iPolicy, ioTarget, ioSink);
    // Reported on every path, also when no further chunk was looked for; number is 1 when the last
    // chunk tried was good, otherwise 0.
    VornEvent ended{VornStep::SectionEnded};
    ended.number = run.lastGood ? 1 : 0;
    ioSink.Report(ended);
    return run;
}
