#include <libdeflate.h>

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
