/*
 * Finds the next position in a byte range whose 8 bytes read as a plausible pair of chunk sizes,
 * testing 32, 16 or one position at a time. VornNextCandidate hands the range to the loop of the
 * chosen path. The vector loops turn each block into a bit mask of possible positions, and
 * FirstCandidateInMask puts those through the scalar test in ascending order. What lies too near
 * the end of the data falls from AVX2 to SSE2 to the scalar loop. Nothing is kept between calls
 * but the path VornBestScanPath picked.
 */
#include "VornScan.h"

#include "VornFormat.h"
#include "ZELBinaryStream.h"
#include "ZELLittleEndian.h"

// SSE2 is part of every x86-64 processor; AVX2 is chosen at run time where
// the compiler can build a function for it alone.
#if defined(__x86_64__) || defined(_M_X64)
#  define VORN_SCAN_X86 1
#  include <immintrin.h>
#  if defined(__GNUC__)
#    define VORN_SCAN_AVX2 1
// GCC and Clang reject AVX2 intrinsics in a function not built for that target. The attribute
// raises the target for one function, so the others still run on processors without AVX2.
#    define VORN_TARGET_AVX2 __attribute__((target("avx2")))
#  elif defined(_MSC_VER)
// MSVC compiles AVX2 intrinsics in any function, without a target attribute.
#    define VORN_SCAN_AVX2 1
#    define VORN_TARGET_AVX2
#  endif
#  if defined(_MSC_VER)
#    include <intrin.h>
#  endif
#endif

bool VornIsCandidate(const unsigned char* iData, long long iSize, long long iAt, VornCandidate& oCandidate)
{
    const unsigned int u = ZELLoadLittleEndian<uint32_t>(iData, iSize, iAt);
    const unsigned int c = ZELLoadLittleEndian<uint32_t>(iData, iSize, iAt + 4);
    // Filled before the test, so after a false result it holds the sizes of a rejected position.
    oCandidate = {u, c};
    // c is compared with the bytes left from the header on, header included: with 100 bytes left,
    // c = 99 passes although only 92 follow the header.
    return u >= 2 && c >= 2 && u > c && u <= kVornRunChunkSize && static_cast<long long>(c) < iSize - iAt;
}

namespace {

long long NextCandidateScalar(const unsigned char* iData, long long iSize, long long iFrom, long long iEnd,
                              bool iZlibHeaderFilter, VornCandidate& oCandidate)
{
    for (long long p = iFrom; p < iEnd; ++p) {
        if (!VornIsCandidate(iData, iSize, p, oCandidate)) continue;
        if (iZlibHeaderFilter) {
            const long long first = p + kVornChunkHeaderSize;
            const long long second = first + 1;
            // A candidate may sit so close to the end that its first data bytes lie outside; they
            // count as zero and are not read.
            const unsigned char cmf = first < iSize ? iData[first] : 0;
            const unsigned char flg = second < iSize ? iData[second] : 0;
            if (!ZELSysUncompressHeaderPlausible(cmf, flg)) continue;
        }
        return p;
    }
    return iEnd;
}

#if VORN_SCAN_X86
// iMask must not be 0, for which neither intrinsic gives a defined index.
inline int LowestSetBit(unsigned int iMask)
{
#  if defined(_MSC_VER)
    unsigned long index = 0;
    _BitScanForward(&index, iMask);
    return static_cast<int>(index);
#  else
    return __builtin_ctz(iMask);
#  endif
}

// The first position named by a prefilter mask (bit i for iBase + i) that
// passes the exact test; -1 when none does, iEnd when the mask reaches it.
inline long long FirstCandidateInMask(unsigned int iMask, long long iBase, const unsigned char* iData,
                                      long long iSize, long long iEnd, bool iZlibHeaderFilter,
                                      VornCandidate& oCandidate)
{
    // iMask & (iMask - 1) clears the lowest set bit: 10100 in binary becomes 10000, so offsets 2
    // and then 4 are tested and the first hit is the smallest.
    for (; iMask != 0; iMask &= iMask - 1) {
        const long long at = iBase + LowestSetBit(iMask);
        if (at >= iEnd) return iEnd;
        if (NextCandidateScalar(iData, iSize, at, at + 1, iZlibHeaderFilter, oCandidate) == at) return at;
    }
    return -1;
}

// Necessary conditions, 16 or 32 positions at a time: u <= 1 MiB and c < u
// leave the top byte of both sizes zero (bytes +3 and +7), and the first byte
// of the compressed data (+8) must be a zlib CMF when the header filter is on.
// Positions whose bytes reach beyond the vector-safe range go to the scalar tail.
long long NextCandidateSse2(const unsigned char* iData, long long iSize, long long iFrom, long long iEnd,
                            bool iZlibHeaderFilter, VornCandidate& oCandidate)
{
    constexpr long long kWidth = 16;
    // With 100 bytes, p = 76 is the last start, and its furthest load ends at byte 99. Below 24
    // bytes the bound is negative and the scalar loop does all the work.
    const long long vectorEnd = iSize - 8 - kWidth;  // loads reach p + 8 + 15
    const __m128i zero = _mm_setzero_si128();
    // The mask keeps the low four bits, the method (8 is deflate), and the top bit, set only for
    // window sizes zlib does not allow: 0x78 gives 0x08 and passes, 0x88 does not.
    const __m128i cmfMask = _mm_set1_epi8(static_cast<char>(0x8F));
    const __m128i cmfValue = _mm_set1_epi8(0x08);
    long long p = iFrom;
    while (p < iEnd && p <= vectorEnd) {
        const __m128i top1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iData + p + 3));
        const __m128i top2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iData + p + 7));
        __m128i possible = _mm_and_si128(_mm_cmpeq_epi8(top1, zero), _mm_cmpeq_epi8(top2, zero));
        if (iZlibHeaderFilter) {
            const __m128i cmf = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iData + p + 8));
            possible = _mm_and_si128(possible, _mm_cmpeq_epi8(_mm_and_si128(cmf, cmfMask), cmfValue));
        }
        const unsigned int mask = static_cast<unsigned int>(_mm_movemask_epi8(possible));
        const long long found = FirstCandidateInMask(mask, p, iData, iSize, iEnd, iZlibHeaderFilter, oCandidate);
        // A result of iEnd is not negative either, so it ends the scan here too.
        if (found >= 0) return found;
        p += kWidth;
    }
    // p moves in whole blocks and may overshoot: from 0 with iEnd = 20 it gets to 32, and the
    // answer must still be iEnd.
    return p < iEnd ? NextCandidateScalar(iData, iSize, p, iEnd, iZlibHeaderFilter, oCandidate) : iEnd;
}

#endif

#if VORN_SCAN_AVX2
VORN_TARGET_AVX2 long long NextCandidateAvx2(const unsigned char* iData, long long iSize,
                                                            long long iFrom, long long iEnd, bool iZlibHeaderFilter,
                                                            VornCandidate& oCandidate)
{
    constexpr long long kWidth = 32;
    // The furthest load ends at p + 39, so fewer than 40 positions are left for the narrower
    // loops.
    const long long vectorEnd = iSize - 8 - kWidth;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i cmfMask = _mm256_set1_epi8(static_cast<char>(0x8F));
    const __m256i cmfValue = _mm256_set1_epi8(0x08);
    long long p = iFrom;
    while (p < iEnd && p <= vectorEnd) {
        const __m256i top1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(iData + p + 3));
        const __m256i top2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(iData + p + 7));
        __m256i possible = _mm256_and_si256(_mm256_cmpeq_epi8(top1, zero), _mm256_cmpeq_epi8(top2, zero));
        if (iZlibHeaderFilter) {
            const __m256i cmf = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(iData + p + 8));
            possible = _mm256_and_si256(possible, _mm256_cmpeq_epi8(_mm256_and_si256(cmf, cmfMask), cmfValue));
        }
        // Bit 31 can be set here; unsigned keeps the iMask - 1 of the bit loop from overflowing.
        const unsigned int mask = static_cast<unsigned int>(_mm256_movemask_epi8(possible));
        const long long found = FirstCandidateInMask(mask, p, iData, iSize, iEnd, iZlibHeaderFilter, oCandidate);
        if (found >= 0) return found;
        p += kWidth;
    }
    return p < iEnd ? NextCandidateSse2(iData, iSize, p, iEnd, iZlibHeaderFilter, oCandidate) : iEnd;
}

// AVX2 needs the processor's instructions and the system's saving of the
// 256-bit registers (OSXSAVE, and XCR0 with the SSE and AVX state).
bool ProcessorHasAvx2()
{
#  if defined(_MSC_VER)
    int registers[4];
    __cpuid(registers, 0);
    // Leaf 7, read below, exists only when the highest leaf is at least 7.
    if (registers[0] < 7) return false;
    __cpuid(registers, 1);
    // The order matters: _xgetbv faults unless the OSXSAVE bit, tested first, is set.
    const bool osSavesAvx = (registers[2] & (1 << 27)) != 0 && (registers[2] & (1 << 28)) != 0 &&
                            (_xgetbv(0) & 0x6) == 0x6;
    __cpuidex(registers, 7, 0);
    return osSavesAvx && (registers[1] & (1 << 5)) != 0;
#  else
    return __builtin_cpu_supports("avx2");
#  endif
}
#endif

}  // namespace

bool VornScanPathSupported(VornScanPath iPath)
{
    switch (iPath) {
    case VornScanPath::Scalar:
        return true;
#if VORN_SCAN_X86
    case VornScanPath::Sse2:
        return true;
#  if VORN_SCAN_AVX2
    case VornScanPath::Avx2:
        return ProcessorHasAvx2();
#  else
    case VornScanPath::Avx2:
        return false;
#  endif
#else
    default:
        return false;
#endif
    }
    return false;
}

VornScanPath VornBestScanPath()
{
    // Initialized once, on the first call, so the processor is not queried for every scan.
    static const VornScanPath best = VornScanPathSupported(VornScanPath::Avx2)   ? VornScanPath::Avx2
                                     : VornScanPathSupported(VornScanPath::Sse2) ? VornScanPath::Sse2
                                                                                 : VornScanPath::Scalar;
    return best;
}

long long VornNextCandidate(const unsigned char* iData, long long iSize, long long iFrom, long long iEnd,
                            bool iZlibHeaderFilter, VornScanPath iPath, VornCandidate& oCandidate)
{
    // iPath is not checked against the processor; callers pass one that VornScanPathSupported
    // accepts. A path that was not built in takes the scalar loop.
    switch (iPath) {
#if VORN_SCAN_AVX2
    case VornScanPath::Avx2:
        return NextCandidateAvx2(iData, iSize, iFrom, iEnd, iZlibHeaderFilter, oCandidate);
#endif
#if VORN_SCAN_X86
    case VornScanPath::Sse2:
        return NextCandidateSse2(iData, iSize, iFrom, iEnd, iZlibHeaderFilter, oCandidate);
#endif
    default:
        return NextCandidateScalar(iData, iSize, iFrom, iEnd, iZlibHeaderFilter, oCandidate);
    }
}
