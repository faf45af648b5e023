// Byte layout of compressed sections and the rules every reader of a chunk
// shares. All integers are little-endian.
//
//   chunk header   u32 uncompressed size u, u32 compressed size c, then c bytes
//                  of zlib data. It announces compressed data only when u > c.
//   continued run  every chunk but the last inflates to exactly 1 MiB; from
//                  file version 13170 on, further chunks may follow the run.
//   payload        bytes 8..11 hold the tag "TRAN" or "MESH"; "deltas" at
//                  byte 23 marks a delta section, which is not kept.
//   attachment     a 20- or 25-byte header, then the chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

constexpr unsigned int kVornChunkHeaderSize = 8;
constexpr unsigned int kVornRunChunkSize = 1048576;  // 2^20
constexpr unsigned int kVornPayloadTagOffset = 8;
constexpr unsigned int kVornPayloadTagSize = 4;
constexpr unsigned int kVornPayloadDeltaOffset = 23;
constexpr unsigned int kVornPayloadDeltaSize = 6;
constexpr unsigned int kVornIsConsumedDistance = 30;  // isConsumed byte lies this far before a section

// Deflate cannot expand data by more than about 1032 : 1, so a chunk that
// claims more could never inflate; it is refused before anything is allocated.
constexpr unsigned long long kVornMaxDeflateRatio = 1032;
inline bool VornChunkRatioPossible(unsigned int iUncompressed, unsigned int iCompressed)
{
    return static_cast<unsigned long long>(iUncompressed) <=
           kVornMaxDeflateRatio * static_cast<unsigned long long>(iCompressed);
}

// Little-endian 32-bit read with zeros for bytes outside [0, iSize).
inline uint32_t VornLoadU32(const unsigned char* iData, long long iSize, long long iAt)
{
    uint32_t value = 0;
    if (iAt >= 0 && iAt + 4 <= iSize) {
        value = static_cast<uint32_t>(iData[iAt]) | static_cast<uint32_t>(iData[iAt + 1]) << 8 |
                static_cast<uint32_t>(iData[iAt + 2]) << 16 | static_cast<uint32_t>(iData[iAt + 3]) << 24;
        return value;
    }
    for (int i = 3; i >= 0; --i) {
        const long long at = iAt + i;
        value = (value << 8) | ((at >= 0 && at < iSize) ? iData[at] : 0u);
    }
    return value;
}

// A growable byte buffer that is reused across chunks. Its bytes are not
// cleared: a chunk is only kept when the decompressor filled all of it.
class VornScratchBuffer {
public:
    char* Reserve(size_t iSize)
    {
        if (iSize > _capacity) {
            _bytes.reset(new char[iSize]);
            _capacity = iSize;
        }
        return _bytes.get();
    }
    char* Data() const { return _bytes.get(); }

private:
    std::unique_ptr<char[]> _bytes;
    size_t _capacity = 0;
};
