// Chunks whose u is far above what is inflated whole go through in pieces:
// memory stays bounded whatever u says, the bytes and the exact-size rule
// stay those of the whole inflate, and a refused piece is a failed write.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <string>

#include "AllocationCeiling.h"
#include "SectionBuilder.h"
#include "core/VornChunk.h"

namespace {

namespace sb = section_builder;

constexpr size_t kCeiling = 16u << 20;

// 40 MiB that zlib compresses well: a 4 KiB pattern over and over, marked
// at both ends so that a shifted or cut body shows.
const std::string& LargePayload()
{
    static const std::string payload = [] {
        std::string bytes;
        const std::string block = sb::Pattern(4096, 7);
        while (bytes.size() < (40u << 20)) bytes += block;
        bytes.replace(0, 5, "START");
        bytes.replace(bytes.size() - 3, 3, "END");
        return bytes;
    }();
    return payload;
}

uLong Crc(const char* iBytes, size_t iSize, uLong iCrc = crc32(0L, Z_NULL, 0))
{
    return crc32_z(iCrc, reinterpret_cast<const Bytef*>(iBytes), iSize);
}

class CountingTarget final : public VornChunkTarget {
public:
    explicit CountingTarget(int iRefusedPiece) : _refusedPiece(iRefusedPiece) {}
    bool Append(const char* iBytes, unsigned int iSize) override
    {
        if (++pieces == _refusedPiece) return false;
        crc = Crc(iBytes, iSize, crc);
        size += iSize;
        largestPiece = std::max<size_t>(largestPiece, iSize);
        return true;
    }
    int pieces = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    size_t size = 0;
    size_t largestPiece = 0;

private:
    int _refusedPiece;
};

class StepCounter final : public VornEventSink {
public:
    void Report(const VornEvent& iEvent) override { last = iEvent.step; }
    VornStep last = VornStep::KeySearchStarted;
};

TEST(LargeChunks, InflateInPiecesUnderAnAllocationCeiling)
{
    const std::string& payload = LargePayload();
    const std::string zlib = sb::Compress(payload, 6);
    const unsigned int u = static_cast<unsigned int>(payload.size());
    std::string damaged = zlib;
    damaged[damaged.size() / 2] ^= 0x10;
    struct Case {
        const char* name;
        const std::string& zlib;
        unsigned int claimed;
        int refusedPiece;  // 0: none
        VornStep step;
        size_t kept;       // bytes that reached the target
    };
    const Case cases[] = {
        {"exact", zlib, u, 0, VornStep::ChunkAppended, u},
        {"claims a byte more", zlib, u + 1, 0, VornStep::ChunkFailed, 0},
        {"claims a byte less", zlib, u - 1, 0, VornStep::ChunkFailed, 0},
        {"damaged in the middle", damaged, u, 0, VornStep::ChunkFailed, 0},
        {"third piece refused", zlib, u, 3, VornStep::ChunkWriteFailed, 2 * kVornInflatePiece},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = sb::ChunkHeader(c.claimed, static_cast<uint32_t>(c.zlib.size())) + c.zlib;
        CountingTarget target(c.refusedPiece);
        StepCounter sink;
        bool kept = false;
        {
            const ScopedAllocationCeiling ceiling(kCeiling);
            VornChunkInflater inflater(bytes.data(), static_cast<long long>(bytes.size()));
            kept = inflater.Inflate(VornReadChunkHeader(inflater.Bytes(), 0), &target, sink);
            EXPECT_EQ(ceiling.LargestAboveLimit(), 0u);
        }
        EXPECT_EQ(kept, c.step == VornStep::ChunkAppended);
        EXPECT_EQ(sink.last, c.step);
        EXPECT_EQ(target.size, c.kept);
        EXPECT_LE(target.largestPiece, kVornInflatePiece);
        if (c.kept == u) {
            EXPECT_EQ(target.crc, Crc(payload.data(), payload.size()));
        }
    }
}

}  // namespace
