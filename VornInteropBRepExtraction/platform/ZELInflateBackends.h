// The two whole-buffer inflaters behind ZELSysUncompress and
// ZELSysUncompressProbe. The build picks one (libdeflate where it is found);
// both keep the same contract, so that a chunk is accepted or refused alike on
// every platform: Ended with *oProduced when the zlib stream (checksum
// included) ends within iCapacity bytes, Exceeds when it goes on beyond them,
// Failed when the data is bad before that. Bytes after the end of the stream
// are ignored.
#pragma once

#include <cstddef>

#include "ZELBinaryStream.h"

ZELInflateProbe ZELInflateWithZlib(const char* iSource, unsigned int iSourceLength, char* oDestination,
                                   size_t iCapacity, size_t* oProduced);
#if defined(ZEL_HAVE_LIBDEFLATE)
ZELInflateProbe ZELInflateWithLibdeflate(const char* iSource, unsigned int iSourceLength, char* oDestination,
                                         size_t iCapacity, size_t* oProduced);
#endif
