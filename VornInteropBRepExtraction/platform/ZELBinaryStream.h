// In-memory binary reader and the decompressor of the platform.
//
// The reader never reads outside its bytes: a read that reaches past either
// end delivers zero bytes for what is missing and still advances by the full
// count, which is what the stream scanners expect of data near the end.
// Integers are little-endian, signed ones in two's complement.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "ZELLittleEndian.h"

// A stream over bytes owned by the caller; it never touches them on release.
class ZELIOmxBinaryStream {
public:
    void Release() { delete this; }
    const char* Bytes() const { return _bytes; }
    long long Length() const { return _length; }

private:
    friend class ZELWOmxBinaryStream;
    ZELIOmxBinaryStream(const char* iBytes, long long iLength) : _bytes(iBytes), _length(iLength) {}
    ~ZELIOmxBinaryStream() = default;
    const char* _bytes;
    long long _length;
};

class ZELWOmxBinaryStream {
public:
    static ZELIOmxBinaryStream* CreateMemoryStream(const char* iBytes, long long iLength)
    {
        return new ZELIOmxBinaryStream(iBytes, iLength < 0 ? 0 : iLength);
    }
    static void GetSize(const ZELIOmxBinaryStream* iStream, long long& oLength) { oLength = iStream->_length; }

    explicit ZELWOmxBinaryStream(const ZELIOmxBinaryStream* iStream)
        : _bytes(iStream->_bytes), _length(iStream->_length)
    {
    }

    long long GetCurrentPosition() const { return _position; }
    void AbsoluteSeek(long long iOffset) { _position = iOffset; }
    long long GetLength() const { return _length; }
    const char* GetBytes() const { return _bytes; }

    void ReadBytes(void* oTarget, long long iCount)
    {
        if (iCount <= 0) return;
        CopyOut(_position, static_cast<unsigned char*>(oTarget), iCount);
        _position += iCount;
    }
    void ReadShort(short& oValue) { oValue = static_cast<short>(ReadLE<uint16_t>()); }
    void ReadUShort(unsigned short& oValue) { oValue = ReadLE<uint16_t>(); }
    void ReadInt(int& oValue) { oValue = static_cast<int>(ReadLE<uint32_t>()); }
    void ReadUInt(unsigned int& oValue) { oValue = ReadLE<uint32_t>(); }

private:
    template <typename U>
    U ReadLE()
    {
        unsigned char raw[sizeof(U)];
        CopyOut(_position, raw, sizeof(U));
        _position += static_cast<long long>(sizeof(U));
        return ZELDecodeLittleEndian<U>(raw);
    }

    // Copies [iFrom, iFrom + iCount) with zeros for the part outside the data.
    void CopyOut(long long iFrom, unsigned char* oTarget, long long iCount) const
    {
        if (iFrom >= 0 && iCount <= _length && iFrom <= _length - iCount) {
            std::memcpy(oTarget, _bytes + iFrom, static_cast<size_t>(iCount));
            return;
        }
        std::memset(oTarget, 0, static_cast<size_t>(iCount));
        const long long first = iFrom < 0 ? 0 : iFrom;
        const long long last = (iCount > _length - iFrom) ? _length : iFrom + iCount;
        if (first < last) std::memcpy(oTarget + (first - iFrom), _bytes + first, static_cast<size_t>(last - first));
    }

    const char* _bytes;
    long long _length;
    long long _position = 0;
};

// Owns a stream and releases it through the stream's own operation.
struct ZELBinaryStreamReleaser {
    void operator()(ZELIOmxBinaryStream* iStream) const
    {
        if (iStream) iStream->Release();
    }
};

// Decompresses the zlib format (RFC 1950). On entry *ioLength is the capacity
// of oDestination; on return the number of bytes produced. Returns 0 only when
// the data decompressed without error to exactly the capacity: a chunk header
// states the exact size, and anything else is a failed chunk.
int ZELSysUncompress(const char* iSource, unsigned int iSourceLength, char* oDestination,
                     unsigned long long* ioLength);

// Cheap test of the first deflate block header behind the zlib header, for
// data that must inflate to exactly iCapacity bytes. iHeld bytes at iDeflate
// can be read; iLength counts every byte behind the zlib header, the 4-byte
// checksum included. It turns away what the decoder behind ZELSysUncompress
// must fail on: the reserved block type; a stored block whose LEN and NLEN
// disagree, whose bytes and the checksum do not fit in iLength, or that holds
// more than iCapacity bytes (or, when final, other than iCapacity); a final
// fixed block that ends at its first symbol; a dynamic block whose
// code-length code is over-subscribed, or incomplete, or that counts more
// length or distance codes than the decoder takes. False means
// ZELSysUncompress must fail on these bytes with that capacity; true means it
// may succeed (also when the bytes held end before the test could be made).
bool ZELSysUncompressBlockHeaderPlausible(const char* iDeflate, size_t iHeld, unsigned long long iLength,
                                          unsigned long long iCapacity);

// What inflating at most a given number of bytes of a zlib stream showed.
enum class ZELInflateProbe {
    Failed,   // the data is bad before that many bytes came out: no capacity helps
    Ended,    // the whole stream fit; *oProduced bytes
    Exceeds,  // the stream goes on beyond the capacity
};
// Inflates the start of a zlib stream into oScratch (iCapacity bytes) with the
// same decoder as ZELSysUncompress, so that Failed means ZELSysUncompress fails
// on these bytes whatever capacity it is given.
ZELInflateProbe ZELSysUncompressProbe(const char* iSource, unsigned int iSourceLength, char* oScratch,
                                      size_t iCapacity, size_t* oProduced);

// Inflates one zlib stream piece by piece, for outputs too large to hold
// whole. Start again to inflate the same or another stream from its beginning.
class ZELStreamInflater {
public:
    enum class State { More, Ended, Failed };

    ZELStreamInflater();
    ~ZELStreamInflater();
    ZELStreamInflater(const ZELStreamInflater&) = delete;
    ZELStreamInflater& operator=(const ZELStreamInflater&) = delete;

    // False when the inflater could not be set up.
    bool Start(const char* iSource, unsigned int iSourceLength);
    // Up to iCapacity further bytes into oDestination; returns how many came.
    // oState says whether the stream goes on, ended, or is bad (or cut short).
    size_t Next(char* oDestination, size_t iCapacity, State& oState);
    // After a Next that failed: true when only the source ran out, so that a
    // caller with more of the stream can Feed it and go on.
    bool NeedsInput() const;
    // The next bytes of the stream, once the ones given before are used up.
    void Feed(const char* iSource, unsigned int iSourceLength);

private:
    struct Stream;
    std::unique_ptr<Stream> _stream;
};

// Cheap test of the two-byte zlib header (CM 8, window at most 32 KiB, no
// preset dictionary, header check). False means ZELSysUncompress must fail on
// these bytes; true means it may succeed.
inline bool ZELSysUncompressHeaderPlausible(unsigned char iCmf, unsigned char iFlg)
{
    return (iCmf & 0x0F) == 8 && (iCmf >> 4) <= 7 && (iFlg & 0x20) == 0 &&
           ((static_cast<unsigned>(iCmf) << 8) | iFlg) % 31 == 0;
}
