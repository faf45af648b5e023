#include "VornChunk.h"

#include <algorithm>

#include "VornFormat.h"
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
    return iHeader.uncompressed > iHeader.compressed && iHeader.uncompressed != 0 && iHeader.compressed != 0;
}

bool PassesRunTest(const VornChunkHeader& iHeader, const VornRunPolicy& iPolicy)
{
    return iPolicy.furtherChunkNeedsCompressedBytes ? PassesContinuationTest(iHeader)
                                                    : iHeader.uncompressed > iHeader.compressed;
}

VornEvent ChunkEvent(VornStep iStep, const VornChunkHeader& iHeader, long long iNumber = 0)
{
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
    return static_cast<unsigned long long>(iUncompressed) <=
           kVornMaxDeflateRatio * static_cast<unsigned long long>(iCompressed);
}

char* VornScratchBuffer::Reserve(size_t iSize)
{
    if (iSize > _capacity) {
        _bytes.reset(new char[iSize]);
        _capacity = iSize;
    }
    return _bytes.get();
}

const char* VornCompressedBytesAt(const char* iData, long long iSize, long long iOffset, unsigned int iCompressed,
                                  VornScratchBuffer& ioPadded, unsigned int& oLength)
{
    oLength = iCompressed;
    if (iOffset >= 0 && iOffset <= iSize && iCompressed <= iSize - iOffset) return iData + iOffset;
    const long long available = std::max(0LL, iSize - std::max(0LL, iOffset));
    oLength = static_cast<unsigned int>(std::min<long long>(iCompressed, available + kMaxZeroPadding));
    char* copy = ioPadded.Reserve(oLength);
    std::fill(copy, copy + oLength, '\0');
    if (available > 0 && iOffset >= 0)
        std::copy(iData + iOffset, iData + iOffset + std::min<long long>(available, oLength), copy);
    return copy;
}

bool VornDecompressChunk(const char* iCompressed, unsigned int iCompressedLength, unsigned int iUncompressed,
                         VornScratchBuffer& ioOutput)
{
    if (iCompressedLength < 2 || !VornChunkRatioPossible(iUncompressed, iCompressedLength)) return false;
    if (!ZELSysUncompressHeaderPlausible(static_cast<unsigned char>(iCompressed[0]),
                                         static_cast<unsigned char>(iCompressed[1])))
        return false;
    unsigned long long length = iUncompressed;
    return ZELSysUncompress(iCompressed, iCompressedLength, ioOutput.Reserve(iUncompressed), &length) == 0 &&
           length == iUncompressed;
}

bool VornChunkInflater::Inflate(const VornChunkHeader& iHeader, VornChunkTarget* ioTarget, VornEventSink& ioSink)
{
    bool inflated = VornChunkRatioPossible(iHeader.uncompressed, iHeader.compressed);
    if (inflated) {
        unsigned int length = 0;
        const char* compressed = VornCompressedBytesAt(_data, _size, iHeader.at + kVornChunkHeaderSize,
                                                       iHeader.compressed, _padded, length);
        inflated = VornDecompressChunk(compressed, length, iHeader.uncompressed, _output);
    }
    if (!inflated) {
        ioSink.Report(ChunkEvent(VornStep::ChunkFailed, iHeader));
        return false;
    }
    if (ioTarget && !ioTarget->Append(_output.Data(), iHeader.uncompressed)) {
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
        ioRun.lastRead = VornReadChunkHeader(Bytes(), _size, VornNextChunkAt(ioRun.lastRead));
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
        ioRun.lastRead = VornReadChunkHeader(Bytes(), _size, VornNextChunkAt(ioRun.lastRead));
        if (!PassesContinuationTest(ioRun.lastRead)) {
            ioSink.Report(ChunkEvent(VornStep::TrailingChunksEnded, ioRun.lastRead));
            return;
        }
        ioSink.Report(ChunkEvent(VornStep::ChunkFound, ioRun.lastRead, index));
        ioRun.lastGood = Inflate(ioRun.lastRead, ioTarget, ioSink);
        if (!ioRun.lastGood && iPolicy.failedTrailingChunkEnds) return;
    }
}

VornChunkInflater::Run VornChunkInflater::WalkFurtherChunks(const VornChunkHeader& iFirst, bool iFirstGood,
                                                            unsigned int iVersion, const VornRunPolicy& iPolicy,
                                                            VornChunkTarget* ioTarget, VornEventSink& ioSink)
{
    Run run{iFirstGood, iFirst};
    // The first chunk of a run is followed whether or not it inflated.
    if (iFirst.uncompressed == kVornRunChunkSize && TakeRun(run, iPolicy, ioTarget, ioSink) &&
        iVersion >= kVornFirstTrailingChunksVersion)
        TakeTrailing(run, iPolicy, ioTarget, ioSink);
    VornEvent ended{VornStep::SectionEnded};
    ended.number = run.lastGood ? 1 : 0;
    ioSink.Report(ended);
    return run;
}
