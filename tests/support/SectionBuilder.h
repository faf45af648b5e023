// Builders of compressed-section test inputs, made at test time with zlib's
// compress2 (an independent compressor):
//
//   payload      the bytes a section inflates to: a four-character tag at
//                offset 8 ("TRAN", "MESH" or anything else) and, for a delta,
//                "deltas" at offset 23. All other bytes are a compressible
//                pseudo-random pattern drawn from 0x20..0x2F, so they never
//                spell a tag, a delta mark or a letter of either.
//   chunk        u32 LE u, u32 LE c, then c bytes: the zlib stream and,
//                optionally, extra bytes that c counts behind the stream (the
//                decompressor ignores what follows the end of a zlib stream).
//   section      one chunk, or a run of 1048576-byte chunks and a last chunk
//                of at most 1048576 bytes, then optional trailing chunks (what
//                files of version 13170 on may carry behind a run).
//   attachment   a 20- or 25-byte header (0xFF bytes), then the chunks.
//   stream       serialized bytes: filler with sections placed in it and an
//                optional isConsumed byte 30 bytes before a section.
//
// Filler is 0xFF. A filler byte as the top byte of a group's u or c makes
// that size at least 0xFF000000, so a group of filler has u = c, and any group
// whose last byte is filler has c > u or u > 1 MiB: none of them is a chunk
// candidate. The same holds for a group ending on an isConsumed byte when
// the four bytes in front of it are filler, as the default gap ensures.
//
// What filler cannot rule out: the groups that start 1 or 2 bytes before a
// chunk header read most of u as their u. They are not candidates when
// (u & 0xFFFFFF) >= 4096 and (u & 0xFFFF) > 15, which the default payload size
// keeps to; a 1 MiB chunk (u & 0xFFFF = 0) only makes one when c is a multiple
// of 65536. Groups that start inside a header take the zlib header or the
// first deflate bytes as the top byte of their c, which is not zero for
// compress2's output of these patterns. Compressed bytes themselves may,
// rarely, hold a group that passes the candidate test; it then fails to
// decompress and shows only in candidate traces. Tests that compare such
// traces byte for byte should use payloads of the default size or larger.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace section_builder {

constexpr uint32_t kRunChunkSize = 1048576;  // every chunk of a run but the last
constexpr char kFiller = '\xFF';
constexpr size_t kTagOffset = 8;
constexpr size_t kDeltaOffset = 23;
constexpr size_t kIsConsumedDistance = 30;  // isConsumed byte lies this far before a section
constexpr size_t kDefaultPayloadSize = 5000;
// Filler in front of a section added to a stream: room for its isConsumed
// byte with filler on both sides.
constexpr size_t kDefaultGap = 40;

// iSize pattern bytes; the same seed gives the same bytes.
std::string Pattern(size_t iSize, unsigned int iSeed);
// A pattern with iTag at offset 8 and, for a delta, "deltas" at offset 23.
// A payload shorter than those offsets keeps what fits.
std::string Payload(const std::string& iTag, size_t iSize = kDefaultPayloadSize, unsigned int iSeed = 1,
                    bool iDelta = false);

// zlib stream of iBytes (compress2 at iLevel).
std::string Compress(const std::string& iBytes, int iLevel = 6);
std::string ChunkHeader(uint32_t iUncompressed, uint32_t iCompressed);
// Header and zlib stream of iUncompressed; c also counts iAfterStream, which
// follows the stream.
std::string Chunk(const std::string& iUncompressed, const std::string& iAfterStream = "", int iLevel = 6);

struct ChunkLayout {
    size_t offset;  // of the chunk header, from the start of the section
    uint32_t uncompressed;
    uint32_t compressed;
};

struct Section {
    std::string bytes;
    std::vector<ChunkLayout> chunks;
    // Offset (from the start of the section) of the byte behind the last chunk.
    size_t End() const { return bytes.size(); }
};

// iPayload cut into 1048576-byte pieces (the last one holds the rest, and is
// a full 1048576 bytes when the size is a multiple of it), each compressed
// on its own, followed by one chunk per entry of iTrailing.
Section MakeSection(const std::string& iPayload, const std::vector<std::string>& iTrailing = {}, int iLevel = 6);

// iHeaderLength 0xFF bytes, then iChunks.
std::string Attachment(size_t iHeaderLength, const std::string& iChunks);

// A serialized stream, built front to back. Offsets are from its first byte.
class StreamBuilder {
public:
    StreamBuilder& Fill(size_t iCount);
    StreamBuilder& Append(const std::string& iBytes);
    // iGap filler bytes, then iSection. With iIsConsumed 0..255 that byte is
    // written 30 bytes before the section (iGap must be at least 30 then).
    StreamBuilder& AddSection(const std::string& iSection, int iIsConsumed = -1, size_t iGap = kDefaultGap);
    // Overwrites from iOffset on, growing the stream with filler as needed.
    StreamBuilder& Put(size_t iOffset, const std::string& iBytes);

    size_t Size() const { return _bytes.size(); }
    // Where each section of AddSection starts, in order.
    const std::vector<size_t>& SectionOffsets() const { return _sectionOffsets; }
    const std::string& Bytes() const { return _bytes; }

private:
    std::string _bytes;
    std::vector<size_t> _sectionOffsets;
};

}  // namespace section_builder
