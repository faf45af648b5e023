#if defined(ZEL_HAVE_LIBDEFLATE)
#  include <libdeflate.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "ZELBinaryStream.h"
#include "ZELInflateBackends.h"

namespace {
// Deflate's bit fields, least significant bit first; false past the end.
class BitReader {
public:
    BitReader(const char* iData, size_t iLength) : _data(reinterpret_cast<const unsigned char*>(iData)), _bits(iLength * 8) {}
    bool Read(unsigned int iCount, unsigned int& oValue)
    {
        if (_position + iCount > _bits) return false;
        oValue = 0;
        for (unsigned int i = 0; i < iCount; ++i, ++_position)
            oValue |= ((_data[_position >> 3] >> (_position & 7)) & 1u) << i;
        return true;
    }

private:
    const unsigned char* _data;
    size_t _bits;
    size_t _position = 0;
};

constexpr unsigned int kReservedBlockType = 3;
constexpr unsigned int kDynamicBlockType = 2;
constexpr unsigned int kLongestCodeLengthCode = 7;
}  // namespace

bool ZELSysUncompressBlockHeaderPlausible(const char* iDeflate, size_t iLength)
{
    BitReader bits(iDeflate, iLength);
    unsigned int header = 0;
    unsigned int counts = 0;
    if (!bits.Read(3, header)) return true;
    const unsigned int type = header >> 1;
    if (type == kReservedBlockType) return false;
    if (type != kDynamicBlockType || !bits.Read(14, counts)) return true;
    // HLIT (5 bits) and HDIST (5 bits), then HCLEN: 4 + HCLEN three-bit lengths.
    const unsigned int lengths = (counts >> 10) + 4;
    unsigned int used = 0;  // code space taken, in units of 2^-7
    for (unsigned int i = 0; i < lengths; ++i) {
        unsigned int length = 0;
        if (!bits.Read(3, length)) return true;
        if (length != 0) used += (1u << kLongestCodeLengthCode) >> length;
    }
    return used <= (1u << kLongestCodeLengthCode);
}

#if defined(ZEL_HAVE_LIBDEFLATE)
namespace {
struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* iDecompressor) const { libdeflate_free_decompressor(iDecompressor); }
};

// One decompressor per thread: it is cheap to keep and costly to make per chunk.
libdeflate_decompressor* ThreadDecompressor()
{
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
        libdeflate_alloc_decompressor());
    return decompressor.get();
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
}  // namespace

ZELInflateProbe ZELInflateWithZlib(const char* iSource, unsigned int iSourceLength, char* oDestination,
                                   size_t iCapacity, size_t* oProduced)
{
    *oProduced = 0;
    ZlibStream zlib;
    // A capacity beyond what zlib counts cannot be filled in one call; such a
    // chunk is inflated piece by piece elsewhere, so here it is one that does not fit.
    if (!zlib.ready || !iSource || !oDestination || iCapacity > std::numeric_limits<uInt>::max())
        return ZELInflateProbe::Exceeds;
    zlib.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(iSource));
    zlib.stream.avail_in = iSourceLength;
    int result = InflateInto(zlib.stream, oDestination, iCapacity);
    const size_t produced = iCapacity - zlib.stream.avail_out;
    if (result == Z_BUF_ERROR && zlib.stream.avail_out == 0) {
        // The output is full but the stream has not said it ended: it may end
        // right here (the end-of-block code and the checksum follow the last
        // byte) or go on. One more byte of room tells which, as libdeflate
        // tells it.
        char beyond = 0;
        result = InflateInto(zlib.stream, &beyond, 1);
        if (zlib.stream.avail_out == 0) return ZELInflateProbe::Exceeds;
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
        if (result != Z_OK || (zlib.avail_out != 0 && zlib.avail_in == 0)) return produced;
    }
    oState = State::More;
    return produced;
}
