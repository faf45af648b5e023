#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "ZELBinaryStream.h"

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

int ZELSysUncompress(const char* iSource, unsigned int iSourceLength, char* oDestination,
                     unsigned long long* ioLength)
{
    const unsigned long long capacity = *ioLength;
    *ioLength = 0;
    libdeflate_decompressor* decompressor = ThreadDecompressor();
    if (!decompressor || !iSource || !oDestination) return -1;
    size_t produced = 0;
    const libdeflate_result result = libdeflate_zlib_decompress(decompressor, iSource, iSourceLength, oDestination,
                                                                static_cast<size_t>(capacity), &produced);
    *ioLength = produced;
    if (result != LIBDEFLATE_SUCCESS) return static_cast<int>(result) == 0 ? -1 : static_cast<int>(result);
    return produced == capacity ? 0 : -1;
}

ZELInflateProbe ZELSysUncompressProbe(const char* iSource, unsigned int iSourceLength, char* oScratch,
                                      size_t iCapacity, size_t* oProduced)
{
    *oProduced = 0;
    libdeflate_decompressor* decompressor = ThreadDecompressor();
    // Without a decompressor nothing is known; the caller inflates as usual.
    if (!decompressor || !iSource || !oScratch) return ZELInflateProbe::Exceeds;
    size_t produced = 0;
    switch (libdeflate_zlib_decompress(decompressor, iSource, iSourceLength, oScratch, iCapacity, &produced)) {
    case LIBDEFLATE_SUCCESS: *oProduced = produced; return ZELInflateProbe::Ended;
    case LIBDEFLATE_INSUFFICIENT_SPACE: return ZELInflateProbe::Exceeds;
    default: return ZELInflateProbe::Failed;
    }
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
