/*
 * Makes compressed sections with known contents and places them in streams at recorded offsets.
 * Payload stamps its marks on a seeded pattern, MakeSection splits the payload and has each piece
 * compressed and given a size header, and StreamBuilder lays the finished sections behind gaps of
 * filler. All contents follow from the arguments, so a test can rebuild the expected payload
 * instead of storing it.
 */
#include "SectionBuilder.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace section_builder {

namespace {

std::string LittleEndian32(uint32_t iValue)
{
    std::string bytes(4, '\0');
    for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((iValue >> (8 * i)) & 0xFF);
    return bytes;
}

}  // namespace

std::string Pattern(size_t iSize, unsigned int iSeed)
{
    // xorshift32; four bits of each step pick a byte from 0x20..0x2F, which
    // compresses to about half and holds no letters.
    uint32_t state = iSeed * 2654435761u + 0x9E3779B9u;
    // Zero is a fixed point of xorshift: every further state would be zero and all bytes 0x20.
    if (state == 0) state = 1;
    std::string bytes(iSize, '\0');
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(0x20 + (state & 0x0F));
    }
    return bytes;
}

// Marks overwrite pattern bytes instead of being inserted, so one that fits leaves the size at
// iSize. A mark whose offset lies at or beyond the end is left out.
std::string Payload(const std::string& iTag, size_t iSize, unsigned int iSeed, bool iDelta)
{
    std::string bytes = Pattern(iSize, iSeed);
    const auto stamp = [&bytes](size_t iOffset, const std::string& iText) {
        if (iOffset < bytes.size()) bytes.replace(iOffset, std::min(iText.size(), bytes.size() - iOffset), iText, 0);
    };
    stamp(kTagOffset, iTag);
    if (iDelta) stamp(kDeltaOffset, "deltas");
    return bytes;
}

std::string Compress(const std::string& iBytes, int iLevel)
{
    // compress2 reads `size` as the room available and sets it to the bytes written, so the buffer
    // starts at the worst case and is trimmed afterwards.
    uLongf size = compressBound(static_cast<uLong>(iBytes.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(iBytes.data()),
                  static_cast<uLong>(iBytes.size()), iLevel) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

std::string ChunkHeader(uint32_t iUncompressed, uint32_t iCompressed)
{
    return LittleEndian32(iUncompressed) + LittleEndian32(iCompressed);
}

// The compressed size includes iAfterStream, but the uncompressed size does not: 100 bytes of zlib
// data with 3 bytes behind them give 103. This makes chunks whose zlib stream ends before the
// chunk does.
std::string Chunk(const std::string& iUncompressed, const std::string& iAfterStream, int iLevel)
{
    const std::string data = Compress(iUncompressed, iLevel) + iAfterStream;
    return ChunkHeader(static_cast<uint32_t>(iUncompressed.size()), static_cast<uint32_t>(data.size())) + data;
}

Section MakeSection(const std::string& iPayload, const std::vector<std::string>& iTrailing, int iLevel)
{
    Section section;
    const auto add = [&](const std::string& iPiece) {
        const std::string chunk = Chunk(iPiece, "", iLevel);
        // Recorded before the bytes are appended, so the offset is that of the chunk's header,
        // counted from the start of the section. Taking off the 8 header bytes leaves the
        // compressed size.
        section.chunks.push_back({section.bytes.size(), static_cast<uint32_t>(iPiece.size()),
                                  static_cast<uint32_t>(chunk.size() - 8)});
        section.bytes += chunk;
    };
    size_t at = 0;
    // The body runs at least once, so an empty payload still gives one chunk. 1500000 bytes give
    // chunks of 1048576 and 451424.
    do {
        const size_t length = std::min<size_t>(kRunChunkSize, iPayload.size() - at);
        add(iPayload.substr(at, length));
        at += length;
    } while (at < iPayload.size());
    // Each trailing piece becomes one chunk of its own, whatever its length, and is not split.
    for (const std::string& trailing : iTrailing) add(trailing);
    return section;
}

std::string Attachment(size_t iHeaderLength, const std::string& iChunks)
{
    return std::string(iHeaderLength, kFiller) + iChunks;
}

StreamBuilder& StreamBuilder::Fill(size_t iCount)
{
    _bytes.append(iCount, kFiller);
    return *this;
}

StreamBuilder& StreamBuilder::Append(const std::string& iBytes)
{
    _bytes += iBytes;
    return *this;
}

StreamBuilder& StreamBuilder::AddSection(const std::string& iSection, int iIsConsumed, size_t iGap)
{
    Fill(iGap);
    const size_t at = _bytes.size();
    if (iIsConsumed >= 0) {
        // The byte lies inside the gap just added; with a shorter gap it would land in the
        // previous section or in front of the stream.
        if (iGap < kIsConsumedDistance) throw std::logic_error("isConsumed byte would overwrite other bytes");
        _bytes[at - kIsConsumedDistance] = static_cast<char>(iIsConsumed);
    }
    _sectionOffsets.push_back(at);
    return Append(iSection);
}

StreamBuilder& StreamBuilder::Put(size_t iOffset, const std::string& iBytes)
{
    // Writing past the end first extends the stream with filler: 2 bytes at offset 14 of a 10-byte
    // stream leave 4 filler bytes between and a length of 16. Recorded section offsets stay valid
    // because nothing is shifted.
    if (_bytes.size() < iOffset + iBytes.size()) _bytes.resize(iOffset + iBytes.size(), kFiller);
    _bytes.replace(iOffset, iBytes.size(), iBytes);
    return *this;
}

}  // namespace section_builder
