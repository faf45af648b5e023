// The in-memory reader and the decompressor contract.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "ZELBinaryStream.h"
#include "ZELInflateBackends.h"

namespace {

// compressBound gives the worst-case size for the buffer, and compress2 then replaces size with
// the true one. The resize matters to the tests below: they pass out.size() as the input length
// and take the last byte to be part of the checksum.
std::string ZlibCompress(const std::string& iData, int iLevel = 6)
{
    uLongf size = compressBound(static_cast<uLong>(iData.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(iData.data()),
              static_cast<uLong>(iData.size()), iLevel);
    out.resize(size);
    return out;
}

TEST(BinaryReader, ReadsLittleEndianAndAdvances)
{
    // The low byte comes first: 01 02 03 04 reads as 0x04030201, FE FF as 0xFFFE, which is -2 in a
    // short, and 10 20 as 0x2010. The widths 4 + 2 + 2 give the final position 8.
    const unsigned char bytes[] = {0x01, 0x02, 0x03, 0x04, 0xFE, 0xFF, 0x10, 0x20};
    ZELIOmxBinaryStream* stream = ZELWOmxBinaryStream::CreateMemoryStream(reinterpret_cast<const char*>(bytes), 8);
    {
        // The inner scope ends the reader before the stream it reads from is released.
        ZELWOmxBinaryStream reader(stream);
        unsigned int u = 0;
        short s = 0;
        unsigned short us = 0;
        reader.ReadUInt(u);
        reader.ReadShort(s);
        reader.ReadUShort(us);
        EXPECT_EQ(u, 0x04030201u);
        EXPECT_EQ(s, -2);
        EXPECT_EQ(us, 0x2010);
        EXPECT_EQ(reader.GetCurrentPosition(), 8);
    }
    stream->Release();
}

// A read outside the data still moves the position by its full width, and bytes that do exist keep
// their place in the value.
TEST(BinaryReader, BytesOutsideTheDataReadAsZero)
{
    const std::string data = "\x11\x22\x33\x44\x55";
    std::unique_ptr<ZELIOmxBinaryStream, ZELBinaryStreamReleaser> stream(
        ZELWOmxBinaryStream::CreateMemoryStream(data.data(), static_cast<long long>(data.size())));
    ZELWOmxBinaryStream reader(stream.get());

    struct Case {
        long long position;
        unsigned int expected;
    };
    // The data has 5 bytes. At 3 the read takes 44 55 and two zeros, giving 0x00005544; at -2 it
    // takes two zeros and then 11 22, giving 0x22110000.
    const Case cases[] = {
        {3, 0x00005544u},  // straddles the end
        {5, 0u},           // starts at the end
        {1000, 0u},        // far past it
        {-2, 0x22110000u}, // straddles the start
        {-30, 0u},         // before the start
    };
    for (const Case& c : cases) {
        reader.AbsoluteSeek(c.position);
        // Starts as neither 0 nor an expected value, so a read that leaves it untouched fails the
        // check.
        unsigned int value = 0xDEADBEEF;
        reader.ReadUInt(value);
        EXPECT_EQ(value, c.expected) << "at " << c.position;
        EXPECT_EQ(reader.GetCurrentPosition(), c.position + 4);
    }
    std::vector<char> buffer(16, 'x');
    // From position 2 three bytes remain, so the other 13 of the 16 must be overwritten with
    // zeros, not left as 'x'.
    reader.AbsoluteSeek(2);
    reader.ReadBytes(buffer.data(), 16);
    EXPECT_EQ(std::string(buffer.data(), 3), "\x33\x44\x55");
    EXPECT_EQ(std::string(buffer.data() + 3, 13), std::string(13, '\0'));
}

TEST(Uncompress, SucceedsOnlyForExactlyTheRequestedSize)
{
    std::string original;
    for (int i = 0; i < 5000; ++i) original += static_cast<char>('a' + i % 7);
    const std::string compressed = ZlibCompress(original);
    std::string corrupt = compressed;
    // Changing one bit pattern in the last byte leaves the compressed data whole, so only the
    // checksum comparison can refuse this input.
    corrupt[corrupt.size() - 1] ^= 0x5A;  // adler-32 checksum
    std::string badHeader = compressed;
    // The low four bits of the first byte name the compression method. 0x79 makes that 9, while
    // zlib accepts only 8.
    badHeader[0] = 0x79;

    struct Case {
        const char* name;
        const std::string* source;
        size_t sourceLength;
        unsigned long long capacity;
        bool succeeds;
    };
    const Case cases[] = {
        {"exact", &compressed, compressed.size(), original.size(), true},
        {"capacity larger than the data", &compressed, compressed.size(), original.size() + 1, false},
        {"capacity smaller than the data", &compressed, compressed.size(), original.size() - 1, false},
        {"truncated input", &compressed, compressed.size() / 2, original.size(), false},
        {"bad header", &badHeader, badHeader.size(), original.size(), false},
        {"wrong checksum", &corrupt, corrupt.size(), original.size(), false},
    };
    for (const Case& c : cases) {
        std::vector<char> out(static_cast<size_t>(c.capacity) + 8);
        // Goes in as the capacity and comes back as the size produced. With 5000 bytes of data,
        // 5001 and 4999 must both fail.
        unsigned long long length = c.capacity;
        const int result = ZELSysUncompress(c.source->data(), static_cast<unsigned int>(c.sourceLength), out.data(),
                                            &length);
        EXPECT_EQ(result == 0, c.succeeds) << c.name;
        if (c.succeeds) {
            EXPECT_EQ(length, original.size());
            EXPECT_EQ(std::string(out.data(), original.size()), original);
        }
    }
}

TEST(Uncompress, HeaderTestAgreesWithTheDecompressor)
{
    const std::string compressed = ZlibCompress("some text to compress, some text to compress");
    // At level 6 the second header byte is 0x9C, which is negative where char is signed; the cast
    // keeps it 156.
    EXPECT_TRUE(ZELSysUncompressHeaderPlausible(static_cast<unsigned char>(compressed[0]),
                                                static_cast<unsigned char>(compressed[1])));
    // Every two-byte header the quick test refuses must make the real
    // decompressor fail as well.
    for (int cmf = 0; cmf < 256; ++cmf) {
        for (int flg = 0; flg < 256; ++flg) {
            if (ZELSysUncompressHeaderPlausible(static_cast<unsigned char>(cmf), static_cast<unsigned char>(flg)))
                continue;
            // A fresh copy for each header, so that just the first two bytes differ from the good
            // stream.
            std::string candidate = compressed;
            candidate[0] = static_cast<char>(cmf);
            candidate[1] = static_cast<char>(flg);
            char out[64];
            unsigned long long length = 45;
            ASSERT_NE(ZELSysUncompress(candidate.data(), static_cast<unsigned int>(candidate.size()), out, &length), 0)
                << cmf << " " << flg;
        }
    }
}

std::string FromHex(const char* iHex)
{
    std::string bytes;
    for (; iHex[0] && iHex[1]; iHex += 2) bytes += static_cast<char>(std::stoi(std::string(iHex, 2), nullptr, 16));
    return bytes;
}

bool BlockHeaderPlausible(const std::string& iZlib, unsigned long long iCapacity)
{
    return ZELSysUncompressBlockHeaderPlausible(iZlib.data() + 2, iZlib.size() - 2, iZlib.size() - 2, iCapacity);
}

// Whether the decoders give exactly iCapacity bytes: the build's own, and
// zlib too where the build inflates with libdeflate.
bool Inflates(const std::string& iZlib, size_t iCapacity)
{
    std::vector<char> out(iCapacity + 1);
    unsigned long long length = iCapacity;
    const bool inflated = ZELSysUncompress(iZlib.data(), static_cast<unsigned int>(iZlib.size()), out.data(), &length) == 0;
#if defined(ZEL_HAVE_LIBDEFLATE)
    size_t produced = 0;
    const bool zlib = ZELInflateWithZlib(iZlib.data(), static_cast<unsigned int>(iZlib.size()), out.data(), iCapacity,
                                         &produced) == ZELInflateProbe::Ended &&
                      produced == iCapacity;
    EXPECT_FALSE(zlib && !inflated) << "zlib takes what the build's decoder refuses";
#endif
    return inflated;
}

TEST(Uncompress, BlockHeaderTestNamesWhatTheDecoderRefuses)
{
    // Hand-made first blocks; "dynamic" ones decode to "A" (a 286-symbol
    // code), the others are stored or fixed.
    const std::string dynamic = FromHex("789cedc0012c100000003000000000000000000000000000000000000000000000000000000000"
                                        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2ef80800420042");
    const std::string incompletePrecode = FromHex("789cedc00120100000003000000000000000000000000000000000000000000000000000"
                                                  "000000aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa26f80800420042");
    // 287 length codes: libdeflate decodes it, zlib refuses the count.
    const std::string manyLengthCodes = FromHex("789cf5c0012c1000000030000000000000000000000000000000000000000000000000"
                                                "0000000055555555555555555555555555555575c18700420042");
    const std::string storedFinal = FromHex("789c010500faff68656c6c6f062c0215");    // "hello"
    const std::string storedTwo = FromHex("789c000300fcff68656c010200fdff6c6f062c0215");  // "hel", then "lo"
    const std::string fixedEmpty = FromHex("789c030000000001");
#if defined(ZEL_HAVE_LIBDEFLATE)
    const bool libdeflate = true;
#else
    const bool libdeflate = false;
#endif
    struct Case {
        const char* name;
        std::string zlib;
        unsigned long long capacity;
        bool plausible;
    };
    const Case cases[] = {
        {"dynamic", dynamic, 1, true},
        {"dynamic, incomplete code-length code", incompletePrecode, 1, false},
        {"dynamic, 287 length codes", manyLengthCodes, 1, libdeflate},
        {"stored, final", storedFinal, 5, true},
        {"stored, final, more room than its bytes", storedFinal, 6, false},
        {"stored, final, less room than its bytes", storedFinal, 4, false},
        {"stored, NLEN not the complement", FromHex("789c010500fbff68656c6c6f062c0215"), 5, false},
        {"stored, checksum cut", storedFinal.substr(0, storedFinal.size() - 1), 5, false},
        {"stored, LEN beyond the data", FromHex("789c01ff0000ff68656c6c6f062c0215"), 255, false},
        {"stored, two blocks", storedTwo, 5, true},
        {"stored, first block larger than the room", storedTwo, 2, false},
        {"fixed, final, ends at once", fixedEmpty, 0, true},
        {"fixed, final, ends at once, bytes expected", fixedEmpty, 2, false},
        {"reserved block type", FromHex("789c0700000000000000"), 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BlockHeaderPlausible(c.zlib, c.capacity), c.plausible);
        if (c.plausible) EXPECT_TRUE(Inflates(c.zlib, static_cast<size_t>(c.capacity)));
        else EXPECT_FALSE(Inflates(c.zlib, static_cast<size_t>(c.capacity)));
    }
}

// Real streams of every block type, with their first bytes changed and the
// room asked for moved around the true size: the test may only refuse what
// the decoder refuses, and never a stream as it was written.
TEST(Uncompress, BlockHeaderTestRefusesOnlyWhatTheDecoderRefuses)
{
    std::mt19937 random(27);
    std::string text;
    for (int i = 0; text.size() < 3000; ++i) text += "section " + std::to_string(i * 7919 % 1000) + ", ";
    int refused = 0;
    for (const int level : {0, 1, 9}) {
        for (const size_t size : {size_t{40}, size_t{700}, text.size()}) {
            const std::string original = text.substr(0, size);
            const std::string compressed = ZlibCompress(original, level);
            ASSERT_TRUE(BlockHeaderPlausible(compressed, size));
            for (int trial = 0; trial < 3000; ++trial) {
                std::string changed = compressed;
                for (int flips = 1 + static_cast<int>(random() % 3); flips > 0; --flips)
                    changed[2 + random() % std::min<size_t>(changed.size() - 2, 12)] ^=
                        static_cast<char>(1u << (random() % 8));
                if (random() % 4 == 0) changed.resize(changed.size() - random() % 6);
                const size_t capacity = size + static_cast<size_t>(random() % 5) - 2;
                if (BlockHeaderPlausible(changed, capacity)) continue;
                ++refused;
                ASSERT_FALSE(Inflates(changed, capacity)) << "level " << level << " trial " << trial;
            }
        }
    }
    EXPECT_GT(refused, 3000);
}

}  // namespace
