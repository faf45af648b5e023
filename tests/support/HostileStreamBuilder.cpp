#include "HostileStreamBuilder.h"

#include <cstdint>
#include <cstring>
#include <random>

#include "SectionBuilder.h"

namespace hostile_stream {

namespace sb = section_builder;

namespace {

constexpr size_t kRealPayloadSize = 900000;

template <typename T>
void Put(std::string& ioBytes, T iValue)
{
    char raw[sizeof(T)];
    std::memcpy(raw, &iValue, sizeof(T));  // little-endian machines only
    ioBytes.append(raw, sizeof(T));
}

// A record is 23 bytes plus two per name unit, so 33 for "Plane" and 49 for "Boss-Extrude1". Plain
// remainders are used because the engine's output is fixed by the standard, while that of the
// library distributions is not.
void AppendSerialized(std::string& ioBytes, size_t iEnd, std::mt19937_64& ioRandom)
{
    static const char16_t* const kNames[] = {u"Sketch1", u"Boss-Extrude1", u"Fillet3", u"Plane", u"Axis2"};
    while (ioBytes.size() < iEnd) {
        Put<uint16_t>(ioBytes, static_cast<uint16_t>(ioRandom() % 300));
        Put<int32_t>(ioBytes, static_cast<int32_t>(ioRandom() % 5000));
        Put<int32_t>(ioBytes, static_cast<int32_t>(ioRandom() % 64));
        Put<double>(ioBytes, static_cast<double>(ioRandom() % 100000) / 1000.0);
        const char16_t* name = kNames[ioRandom() % 5];
        Put<uint8_t>(ioBytes, static_cast<uint8_t>(std::char_traits<char16_t>::length(name)));
        for (; *name; ++name) Put<char16_t>(ioBytes, *name);
        Put<int32_t>(ioBytes, -1);
    }
    // Cuts the last record wherever iEnd falls. It would equally cut bytes already present, so
    // callers must pass an iEnd at or beyond the current size.
    ioBytes.resize(iEnd);
}

// The compressed size in the header is the true one; only the uncompressed size is off, by one
// byte.
const std::string& ZeroBomb()
{
    static const std::string bomb = [] {
        const std::string zlib = sb::Compress(std::string(sb::kRunChunkSize - 1, '\0'), 9);
        return sb::ChunkHeader(sb::kRunChunkSize, static_cast<uint32_t>(zlib.size())) + zlib;
    }();
    return bomb;
}

// 1 MiB less a byte of a 1000-byte pattern over and over (about 5.8 KB of
// zlib data), with one bit of the checksum flipped.
const std::string& ChecksumFailure()
{
    static const std::string chunk = [] {
        const std::string motif = sb::Pattern(1000, 23);
        std::string payload;
        while (payload.size() < sb::kRunChunkSize - 1) payload += motif;
        payload.resize(sb::kRunChunkSize - 1);
        std::string zlib = sb::Compress(payload, 6);
        zlib.back() ^= 1;
        return sb::ChunkHeader(static_cast<uint32_t>(payload.size()), static_cast<uint32_t>(zlib.size())) + zlib;
    }();
    return chunk;
}

// Candidates whose 7 bytes of deflate data no decoder takes, one of each way
// a first block can fail on its header: a dynamic block whose code-length
// code is over-subscribed or incomplete, a stored block whose NLEN is not the
// complement of LEN or whose LEN reaches beyond the data, a final fixed block
// that ends at its first symbol, the reserved block type.
const std::vector<std::string>& EarlyFailures()
{
    static const std::vector<std::string> candidates = [] {
        const char* const deflate[] = {"\x05\x00\x92\x04\x00\x00\x00", "\x05\x00\xa2\x01\x00\x00\x00",
                                       "\x01\x05\x00\x00\x00\x00\x00", "\x01\x00\x10\xff\xef\x00\x00",
                                       "\x03\x00\x00\x00\x00\x01\x00", "\x07\x00\x00\x00\x00\x00\x00"};
        std::vector<std::string> made;
        for (const char* bytes : deflate)
            made.push_back(sb::ChunkHeader(9000, 9) + std::string("\x78\x9C", 2) + std::string(bytes, 7));
        return made;
    }();
    return candidates;
}

void AppendHostile(Kind iKind, std::string& ioBytes, size_t iEnd, std::mt19937_64& ioRandom)
{
    if (iKind == Kind::Benign) return AppendSerialized(ioBytes, iEnd, ioRandom);
    for (size_t i = 0;; ++i) {
        const std::string& unit = iKind == Kind::ZeroBombs          ? ZeroBomb()
                                  : iKind == Kind::ChecksumFailures ? ChecksumFailure()
                                                                    : EarlyFailures()[i % EarlyFailures().size()];
        if (ioBytes.size() + unit.size() > iEnd) break;
        ioBytes += unit;
    }
    AppendSerialized(ioBytes, iEnd, ioRandom);
}

}  // namespace

// The tag replaces four zeros, so the inflated size stays one short of the claim. A count of 0 or
// less gives an empty string.
std::string TaggedZeroBombs(int iCount)
{
    std::string zeros(sb::kRunChunkSize - 1, '\0');
    zeros.replace(sb::kTagOffset, 4, "TRAN");
    const std::string zlib = sb::Compress(zeros, 9);
    const std::string bomb = sb::ChunkHeader(sb::kRunChunkSize, static_cast<uint32_t>(zlib.size())) + zlib;
    std::string bytes;
    for (int i = 0; i < iCount; ++i) bytes += bomb;
    return bytes;
}

const char* KindName(Kind iKind)
{
    switch (iKind) {
    case Kind::Benign: return "benign";
    case Kind::ZeroBombs: return "zero-bombs";
    case Kind::EarlyFailures: return "early-failures";
    case Kind::ChecksumFailures: return "checksum-failures";
    }
    return "?";
}

const std::vector<std::string>& RealPayloads()
{
    static const std::vector<std::string> payloads = {sb::Payload("TRAN", kRealPayloadSize, 11),
                                                      sb::Payload("MESH", kRealPayloadSize, 12)};
    return payloads;
}

Stream Make(Kind iKind, size_t iSize)
{
    // The fixed seed makes equal arguments give equal bytes.
    std::mt19937_64 random(17);
    Stream stream;
    stream.bytes.reserve(iSize);
    for (size_t s = 0; s < RealPayloads().size(); ++s) {
        // For 6000000 bytes the stretches end at 2000000 and 4000000. Each section with its gaps
        // has to fit into a third, or the next fill would cut it off.
        AppendHostile(iKind, stream.bytes, iSize * (s + 1) / 3, random);
        // Filler in front keeps the groups that start just before the header
        // from reading it as theirs.
        stream.bytes.append(sb::kDefaultGap, sb::kFiller);
        // Taken behind the gap, so the offset is that of the chunk header itself.
        stream.sectionOffsets.push_back(stream.bytes.size());
        stream.bytes += sb::MakeSection(RealPayloads()[s]).bytes;
        stream.bytes.append(sb::kDefaultGap, sb::kFiller);
    }
    AppendHostile(iKind, stream.bytes, iSize, random);
    return stream;
}

}  // namespace hostile_stream
