#if defined(ZEL_HAVE_LIBDEFLATE)
#  include <libdeflate.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "ZELBinaryStream.h"
#include "ZELInflateBackends.h"
#include "ZELThreadLocal.h"

namespace {
// Deflate's bit fields, least significant bit first; false past the end.
class BitReader {
public:
    BitReader(const char* iData, size_t iLength) : _data(reinterpret_cast<const unsigned char*>(iData)), _length(iLength) {}
    bool Read(unsigned int iCount, unsigned int& oValue)
    {
        while (_count < iCount) {
            if (_next == _length) return false;
            _buffer |= static_cast<unsigned long long>(_data[_next++]) << _count;
            _count += 8;
        }
        oValue = static_cast<unsigned int>(_buffer & ((1ull << iCount) - 1));
        _buffer >>= iCount;
        _count -= iCount;
        return true;
    }

private:
    const unsigned char* _data;
    size_t _length;
    size_t _next = 0;
    unsigned long long _buffer = 0;
    unsigned int _count = 0;
};

constexpr unsigned int kStoredBlockType = 0;
constexpr unsigned int kFixedBlockType = 1;
constexpr unsigned int kDynamicBlockType = 2;
constexpr unsigned int kReservedBlockType = 3;
constexpr unsigned int kLongestCodeLengthCode = 7;
constexpr unsigned long long kChecksumSize = 4;
// A stored block's LEN and NLEN follow the byte of its block header.
constexpr unsigned long long kStoredHeaderSize = 5;

bool StoredBlockPlausible(const unsigned char* iDeflate, size_t iHeld, unsigned long long iLength,
                          unsigned long long iCapacity, bool iFinal)
{
    if (iHeld < kStoredHeaderSize) return true;
    const auto le16 = [](const unsigned char* iBytes) {
        return static_cast<unsigned int>(iBytes[0]) | static_cast<unsigned int>(iBytes[1]) << 8;
    };
    const unsigned int length = le16(iDeflate + 1);
    const unsigned int complement = le16(iDeflate + 3);
    if ((length ^ complement) != 0xFFFF) return false;
    if (kStoredHeaderSize + length + kChecksumSize > iLength) return false;
    return iFinal ? length == iCapacity : length <= iCapacity;
}

// Whether the decoder builds a code-length code from lengths that take iUsed
// of the 2^7 units of code space, iOnes of them of length 1. Both decoders
// refuse an over-subscribed code; zlib refuses any incomplete one, libdeflate
// takes an empty code and one of a single 1-bit codeword.
bool CodeLengthCodeAccepted(unsigned int iUsed, unsigned int iOnes)
{
    constexpr unsigned int kFull = 1u << kLongestCodeLengthCode;
    if (iUsed >= kFull) return iUsed == kFull;
#if defined(ZEL_HAVE_LIBDEFLATE)
    return iUsed == 0 || (iUsed == kFull / 2 && iOnes == 1);
#else
    (void)iOnes;
    return false;
#endif
}

bool DynamicBlockPlausible(BitReader& ioBits)
{
    unsigned int lengthCodes = 0;
    unsigned int distanceCodes = 0;
    unsigned int codeLengthCodes = 0;
    if (!ioBits.Read(5, lengthCodes) || !ioBits.Read(5, distanceCodes) || !ioBits.Read(4, codeLengthCodes)) return true;
#if !defined(ZEL_HAVE_LIBDEFLATE)
    // zlib takes at most 286 length and 30 distance codes; libdeflate takes all 32 of each.
    if (lengthCodes > 29 || distanceCodes > 29) return false;
#endif
    unsigned int used = 0;  // code space taken, in units of 2^-7
    unsigned int ones = 0;
    for (unsigned int i = 0; i < codeLengthCodes + 4; ++i) {
        unsigned int length = 0;
        if (!ioBits.Read(3, length)) return true;
        if (length != 0) used += (1u << kLongestCodeLengthCode) >> length;
        if (length == 1) ++ones;
    }
    return CodeLengthCodeAccepted(used, ones);
}
}  // namespace

bool ZELSysUncompressBlockHeaderPlausible(const char* iDeflate, size_t iHeld, unsigned long long iLength,
                                          unsigned long long iCapacity)
{
    BitReader bits(iDeflate, iHeld);
    unsigned int header = 0;
    if (!bits.Read(3, header)) return true;
    const bool final = (header & 1) != 0;
    switch (header >> 1) {
    case kReservedBlockType: return false;
    case kStoredBlockType:
        return StoredBlockPlausible(reinterpret_cast<const unsigned char*>(iDeflate), iHeld, iLength, iCapacity, final);
    case kFixedBlockType: {
        // The end-of-block code of the fixed code is seven 0 bits: a final
        // block that starts with it gives no byte.
        unsigned int symbol = 0;
        return !final || iCapacity == 0 || !bits.Read(7, symbol) || symbol != 0;
    }
    case kDynamicBlockType: return DynamicBlockPlausible(bits);
    }
    return true;
}

#if defined(ZEL_HAVE_LIBDEFLATE)
namespace {
struct Decompressor {
    libdeflate_decompressor* const decompressor = libdeflate_alloc_decompressor();
    Decompressor() = default;
    ~Decompressor()
    {
        if (decompressor != nullptr) libdeflate_free_decompressor(decompressor);
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
};

// One decompressor per thread: it is cheap to keep and costly to make per chunk.
libdeflate_decompressor* ThreadDecompressor()
{
    Decompressor* const kept = ZELThreadLocal<Decompressor>();
    return kept != nullptr ? kept->decompressor : nullptr;
}
}  // namespace

ZELInflateProbe ZELInflateWithLibdeflate(const char* iSource, unsigned int iSourceLength, char* oDestination,
                                         size_t iCapacity, size_t* oProduced)
{
    *oProduced = 0;
    libdeflate_decompressor* decompressor = ThreadDecompressor();
    // Without a decompressor nothing is known; the caller inflates as usual.
    if (!decompressor || !iSource || !oDestination) return ZELInflateProbe::Exceeds;
    size_t produced = 0;
    switch (libdeflate_zlib_decompress(decompressor, iSource, iSourceLength, oDestination, iCapacity, &produced)) {
    case LIBDEFLATE_SUCCESS: *oProduced = produced; return ZELInflateProbe::Ended;
    case LIBDEFLATE_INSUFFICIENT_SPACE: return ZELInflateProbe::Exceeds;
    default: return ZELInflateProbe::Failed;
    }
}
#endif

namespace {
// Runs inflate over the whole input into [ioStream.next_out, +avail_out).
int InflateInto(z_stream& ioStream, char* oDestination, size_t iCapacity)
{
    ioStream.next_out = reinterpret_cast<Bytef*>(oDestination);
    ioStream.avail_out = static_cast<uInt>(iCapacity);
    return inflate(&ioStream, Z_FINISH);
}

struct ZlibStream {
    z_stream stream{};
    bool ready = false;
    ZlibStream() { ready = inflateInit(&stream) == Z_OK; }
    ~ZlibStream()
    {
        if (ready) inflateEnd(&stream);
    }
    ZlibStream(const ZlibStream&) = delete;
    ZlibStream& operator=(const ZlibStream&) = delete;
};

// One inflater per thread, reset for each chunk: setting one up takes its
// state and window from the heap, which cost more than a probe's inflate.
z_stream* ThreadZlib()
{
    ZlibStream* const zlib = ZELThreadLocal<ZlibStream>();
    if (zlib == nullptr) return nullptr;
    if (!zlib->ready) zlib->ready = inflateInit(&zlib->stream) == Z_OK;
    else if (inflateReset(&zlib->stream) != Z_OK) return nullptr;
    return zlib->ready ? &zlib->stream : nullptr;
}
}  // namespace

ZELInflateProbe ZELInflateWithZlib(const char* iSource, unsigned int iSourceLength, char* oDestination,
                                   size_t iCapacity, size_t* oProduced)
{
    *oProduced = 0;
    // A capacity beyond what zlib counts cannot be filled in one call; such a
    // chunk is inflated piece by piece elsewhere, so here it is one that does not fit.
    if (!iSource || !oDestination || iCapacity > std::numeric_limits<uInt>::max()) return ZELInflateProbe::Exceeds;
    z_stream* stream = ThreadZlib();
    if (!stream) return ZELInflateProbe::Exceeds;
    stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(iSource));
    stream->avail_in = iSourceLength;
    int result = InflateInto(*stream, oDestination, iCapacity);
    const size_t produced = iCapacity - stream->avail_out;
    if (result == Z_BUF_ERROR && stream->avail_out == 0) {
        // The output is full but the stream has not said it ended: it may end
        // right here (the end-of-block code and the checksum follow the last
        // byte) or go on. One more byte of room tells which, as libdeflate
        // tells it.
        char beyond = 0;
        result = InflateInto(*stream, &beyond, 1);
        if (stream->avail_out == 0) return ZELInflateProbe::Exceeds;
    }
    // Bytes after the end of the stream are ignored, as libdeflate ignores them.
    if (result != Z_STREAM_END) return ZELInflateProbe::Failed;
    *oProduced = produced;
    return ZELInflateProbe::Ended;
}

namespace {
ZELInflateProbe InflateWhole(const char* iSource, unsigned int iSourceLength, char* oDestination, size_t iCapacity,
                             size_t* oProduced)
{
#if defined(ZEL_HAVE_LIBDEFLATE)
    return ZELInflateWithLibdeflate(iSource, iSourceLength, oDestination, iCapacity, oProduced);
#else
    return ZELInflateWithZlib(iSource, iSourceLength, oDestination, iCapacity, oProduced);
#endif
}
}  // namespace

int ZELSysUncompress(const char* iSource, unsigned int iSourceLength, char* oDestination,
                     unsigned long long* ioLength)
{
    const unsigned long long capacity = *ioLength;
    *ioLength = 0;
    if (!iSource || !oDestination || capacity > std::numeric_limits<size_t>::max()) return -1;
    size_t produced = 0;
    const ZELInflateProbe result =
        InflateWhole(iSource, iSourceLength, oDestination, static_cast<size_t>(capacity), &produced);
    *ioLength = produced;
    return result == ZELInflateProbe::Ended && produced == capacity ? 0 : -1;
}

ZELInflateProbe ZELSysUncompressProbe(const char* iSource, unsigned int iSourceLength, char* oScratch,
                                      size_t iCapacity, size_t* oProduced)
{
    return InflateWhole(iSource, iSourceLength, oScratch, iCapacity, oProduced);
}

struct ZELStreamInflater::Stream {
    z_stream zlib{};
    bool ready = false;
    bool starved = false;
    ~Stream()
    {
        if (ready) inflateEnd(&zlib);
    }
};

ZELStreamInflater::ZELStreamInflater() : _stream(std::make_unique<Stream>()) {}
ZELStreamInflater::~ZELStreamInflater() = default;

bool ZELStreamInflater::Start(const char* iSource, unsigned int iSourceLength)
{
    z_stream& zlib = _stream->zlib;
    if (!_stream->ready) _stream->ready = inflateInit(&zlib) == Z_OK;
    else if (inflateReset(&zlib) != Z_OK) return false;
    zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(iSource));
    zlib.avail_in = iSourceLength;
    return _stream->ready && iSource;
}

size_t ZELStreamInflater::Next(char* oDestination, size_t iCapacity, State& oState)
{
    z_stream& zlib = _stream->zlib;
    oState = State::Failed;
    _stream->starved = false;
    if (!_stream->ready || !oDestination) return 0;
    size_t produced = 0;
    // zlib counts output in uInt; a larger piece is filled in several calls.
    while (produced < iCapacity) {
        const size_t room = std::min<size_t>(iCapacity - produced, std::numeric_limits<uInt>::max());
        zlib.next_out = reinterpret_cast<Bytef*>(oDestination + produced);
        zlib.avail_out = static_cast<uInt>(room);
        const int result = inflate(&zlib, Z_NO_FLUSH);
        produced += room - zlib.avail_out;
        if (result == Z_STREAM_END) {
            oState = State::Ended;
            return produced;
        }
        // Z_BUF_ERROR with room left means the input ran out: the stream is cut short.
        if (result != Z_OK || (zlib.avail_out != 0 && zlib.avail_in == 0)) {
            _stream->starved = (result == Z_OK || result == Z_BUF_ERROR) && zlib.avail_in == 0;
            return produced;
        }
    }
    oState = State::More;
    return produced;
}

bool ZELStreamInflater::NeedsInput() const { return _stream->starved; }

void ZELStreamInflater::Feed(const char* iSource, unsigned int iSourceLength)
{
    z_stream& zlib = _stream->zlib;
    zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(iSource));
    zlib.avail_in = iSourceLength;
}
