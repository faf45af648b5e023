// Finding candidate chunk headers in stream bytes.
//
// A group of 8 bytes at h is a candidate when, read as u (uncompressed) and c
// (compressed) sizes, u >= 2, c >= 2, u > c, u <= 1 MiB and c < d - h. The
// scan that walks a stream moves one byte on behind a group whose c is not 0
// and two behind one whose c is 0; that stride never passes over a candidate
// (a c of 0 at h - 1 leaves c at h with only its top byte set, which no
// candidate has), so finding every candidate in order finds the same ones.
//
// The fast paths only skip positions that cannot be candidates; the exact
// test stays in VornIsCandidate, the one source of truth.
#pragma once

#include <cstdint>

struct VornCandidate {
    unsigned int uncompressed;
    unsigned int compressed;
};

// The exact candidate test at iAt of data of iSize bytes; bytes past the end
// read as zero.
bool VornIsCandidate(const unsigned char* iData, long long iSize, long long iAt, VornCandidate& oCandidate);

enum class VornScanPath { Scalar, Sse2, Avx2 };

bool VornScanPathSupported(VornScanPath iPath);
// The fastest path this processor supports.
VornScanPath VornBestScanPath();

// The first position p in [iFrom, iEnd) that passes the exact test, or iEnd.
// With iZlibHeaderFilter, positions whose compressed data cannot start with a
// zlib header are passed over too; that is only allowed while nothing traces
// candidates, since every candidate is traced whatever its data holds.
long long VornNextCandidate(const unsigned char* iData, long long iSize, long long iFrom, long long iEnd,
                            bool iZlibHeaderFilter, VornScanPath iPath, VornCandidate& oCandidate);
// The same over the iSize bytes held at iData of a stream that ends iDataEnd
// bytes behind iData (a window over a longer stream): the size test compares
// c with the stream's end, and the caller keeps iEnd where every byte the
// test reads (the header and its data's first two bytes) is held.
long long VornNextCandidateHeld(const unsigned char* iData, long long iSize, long long iDataEnd, long long iFrom,
                                long long iEnd, bool iZlibHeaderFilter, VornScanPath iPath, VornCandidate& oCandidate);
