#include "core/VornScan.h"

#include "core/VornFormat.h"
#include "ZELBinaryStream.h"
#include "ZELLittleEndian.h"

// SSE2 is part of every x86-64 processor; AVX2 is chosen at run time where
// the compiler can build a function for it alone.
#if defined(__x86_64__) || defined(_M_X64)
#  define VORN_SCAN_X86 1
#  include <immintrin.h>
#  if defined(__GNUC__)
#    define VORN_SCAN_AVX2 1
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

namespace {

// The exact test over iSize bytes held of a stream that ends at iDataEnd
// (both counted from iData); bytes past iSize read as zero.
bool IsCandidateWithin(const unsigned char* iData, long long iSize, long long iDataEnd, long long iAt,
                       VornCandidate& oCandidate)
{
    const unsigned int u = ZELLoadLittleEndian<uint32_t>(iData, iSize, iAt);
    const unsigned int c = ZELLoadLittleEndian<uint32_t>(iData, iSize, iAt + 4);
    oCandidate = {u, c};
    return u >= 2 && c >= 2 && u > c && u <= kVornRunChunkSize && static_cast<long long>(c) < iDataEnd - iAt;
}

}  // namespace

bool VornIsCandidate(const unsigned char* iData, long long iSize, long long iAt, VornCandidate& oCandidate)
{
    return IsCandidateWithin(iData, iSize, iSize, iAt, oCandidate);
}

namespace {

long long NextCandidateScalar(const unsigned char* iData, long long iSize, long long iDataEnd, long long iFrom,
                              long long iEnd, bool iZlibHeaderFilter, VornCandidate& oCandidate)
{
    for (long long p = iFrom; p < iEnd; ++p) {
        if (!IsCandidateWithin(iData, iSize, iDataEnd, p, oCandidate)) continue;
        if (iZlibHeaderFilter) {
            const long long first = p + kVornChunkHeaderSize;
            const long long second = first + 1;
            const unsigned char cmf = first < iSize ? iData[first] : 0;
            const unsigned char flg = second < iSize ? iData[second] : 0;
            if (!ZELSysUncompressHeaderPlausible(cmf, flg)) continue;
        }
        return p;
    }
    return iEnd;
}

#if VORN_SCAN_X86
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
                                      long long iSize, long long iDataEnd, long long iEnd, bool iZlibHeaderFilter,
                                      VornCandidate& oCandidate)
{
    for (; iMask != 0; iMask &= iMask - 1) {
        const long long at = iBase + LowestSetBit(iMask);
        if (at >= iEnd) return iEnd;
        if (NextCandidateScalar(iData, iSize, iDataEnd, at, at + 1, iZlibHeaderFilter, oCandidate) == at) return at;
    }
    return -1;
}

// Necessary conditions, 16 or 32 positions at a time. u <= 1 MiB and c < u
// leave the top byte of both sizes zero (bytes +3 and +7) and the byte below
// it at most 0x10 (+2 and +6). With the header filter the compressed data
// must start with a zlib CMF (+8) and an FLG without a preset dictionary
// (+9), and, with AVX2, the two must pass the header check: 256 is 8 modulo
// 31, so CMF * 256 + FLG is a multiple of 31 exactly when 8 * CMF + FLG is;
// for CMF = 16 k + 8 that is 4 k + 2 + 16 hi + lo with FLG = 16 hi + lo, a sum
// below 93 taken from nibble tables. Positions whose bytes reach beyond the
// vector-safe range go to the scalar tail.
constexpr unsigned char kLargestSizeByte2 = 0x10;  // byte 2 of 1048576
constexpr unsigned char kCmfMask = 0x8F;            // method 8, window bits below 8 (bit 7 clear)
constexpr unsigned char kCmfValue = 0x08;
constexpr unsigned char kFdict = 0x20;
constexpr long long kVectorReach = 9;  // the last byte a lane reads, from its position

long long NextCandidateSse2(const unsigned char* iData, long long iSize, long long iDataEnd, long long iFrom,
                            long long iEnd, bool iZlibHeaderFilter, VornCandidate& oCandidate)
{
    constexpr long long kWidth = 16;
    const long long vectorEnd = iSize - kVectorReach - kWidth;
    const __m128i zero = _mm_setzero_si128();
    const __m128i largest = _mm_set1_epi8(kLargestSizeByte2);
    const __m128i cmfMask = _mm_set1_epi8(static_cast<char>(kCmfMask));
    const __m128i cmfValue = _mm_set1_epi8(kCmfValue);
    const __m128i fdict = _mm_set1_epi8(kFdict);
    const auto load = [iData](long long iAt) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(iData + iAt)); };
    long long p = iFrom;
    while (p < iEnd && p <= vectorEnd) {
        const __m128i u2 = load(p + 2);
        const __m128i c2 = load(p + 6);
        __m128i possible = _mm_and_si128(_mm_cmpeq_epi8(load(p + 3), zero), _mm_cmpeq_epi8(load(p + 7), zero));
        possible = _mm_and_si128(possible, _mm_cmpeq_epi8(_mm_min_epu8(u2, largest), u2));
        possible = _mm_and_si128(possible, _mm_cmpeq_epi8(_mm_min_epu8(c2, largest), c2));
        if (iZlibHeaderFilter) {
            possible = _mm_and_si128(possible, _mm_cmpeq_epi8(_mm_and_si128(load(p + 8), cmfMask), cmfValue));
            possible = _mm_and_si128(possible, _mm_cmpeq_epi8(_mm_and_si128(load(p + 9), fdict), zero));
        }
        const unsigned int mask = static_cast<unsigned int>(_mm_movemask_epi8(possible));
        const long long found = FirstCandidateInMask(mask, p, iData, iSize, iDataEnd, iEnd, iZlibHeaderFilter, oCandidate);
        if (found >= 0) return found;
        p += kWidth;
    }
    return p < iEnd ? NextCandidateScalar(iData, iSize, iDataEnd, p, iEnd, iZlibHeaderFilter, oCandidate) : iEnd;
}

#endif

#if VORN_SCAN_AVX2
VORN_TARGET_AVX2 long long NextCandidateAvx2(const unsigned char* iData, long long iSize, long long iDataEnd,
                                             long long iFrom, long long iEnd, bool iZlibHeaderFilter,
                                             VornCandidate& oCandidate)
{
    constexpr long long kWidth = 32;
    const long long vectorEnd = iSize - kVectorReach - kWidth;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i largest = _mm256_set1_epi8(kLargestSizeByte2);
    const __m256i cmfMask = _mm256_set1_epi8(static_cast<char>(kCmfMask));
    const __m256i cmfValue = _mm256_set1_epi8(kCmfValue);
    const __m256i fdict = _mm256_set1_epi8(kFdict);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i windowBits = _mm256_set1_epi8(0x07);
    // (16 hi) mod 31 for the high nibble of FLG, and 4 k + 2 for CMF = 16 k + 8.
    const __m256i highNibble = _mm256_setr_epi8(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23,  //
                                                0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m256i window = _mm256_setr_epi8(2, 6, 10, 14, 18, 22, 26, 30, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                            2, 6, 10, 14, 18, 22, 26, 30, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i once = _mm256_set1_epi8(31);
    const __m256i twice = _mm256_set1_epi8(62);
    long long p = iFrom;
    while (p < iEnd && p <= vectorEnd) {
        const __m256i u2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(iData + p + 2));
        const __m256i c2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(iData + p + 6));
        __m256i possible = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(iData + p + 3)), zero), _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(iData + p + 7)), zero));
        possible = _mm256_and_si256(possible, _mm256_cmpeq_epi8(_mm256_min_epu8(u2, largest), u2));
        possible = _mm256_and_si256(possible, _mm256_cmpeq_epi8(_mm256_min_epu8(c2, largest), c2));
        const __m256i cmf = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(iData + p + 8));
        if (iZlibHeaderFilter)
            possible = _mm256_and_si256(possible, _mm256_cmpeq_epi8(_mm256_and_si256(cmf, cmfMask), cmfValue));
        // The size bytes and the CMF leave about one block in twenty of
        // serialized data (none of random or mesh data): the FLG tests are
        // only worth their work where a lane is left.
        if (_mm256_testz_si256(possible, possible)) {
            p += kWidth;
            continue;
        }
        if (iZlibHeaderFilter) {
            const __m256i flg = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(iData + p + 9));
            possible = _mm256_and_si256(possible, _mm256_cmpeq_epi8(_mm256_and_si256(flg, fdict), zero));
            const __m256i high = _mm256_and_si256(_mm256_srli_epi16(flg, 4), nibble);
            const __m256i k = _mm256_and_si256(_mm256_srli_epi16(cmf, 4), windowBits);
            const __m256i sum = _mm256_add_epi8(_mm256_add_epi8(_mm256_shuffle_epi8(highNibble, high),
                                                                _mm256_and_si256(flg, nibble)),
                                                _mm256_shuffle_epi8(window, k));
            const __m256i multiple = _mm256_or_si256(_mm256_cmpeq_epi8(sum, zero),
                                                     _mm256_or_si256(_mm256_cmpeq_epi8(sum, once),
                                                                     _mm256_cmpeq_epi8(sum, twice)));
            possible = _mm256_and_si256(possible, multiple);
        }
        const unsigned int mask = static_cast<unsigned int>(_mm256_movemask_epi8(possible));
        const long long found = FirstCandidateInMask(mask, p, iData, iSize, iDataEnd, iEnd, iZlibHeaderFilter, oCandidate);
        if (found >= 0) return found;
        p += kWidth;
    }
    return p < iEnd ? NextCandidateSse2(iData, iSize, iDataEnd, p, iEnd, iZlibHeaderFilter, oCandidate) : iEnd;
}

// AVX2 needs the processor's instructions and the system's saving of the
// 256-bit registers (OSXSAVE, and XCR0 with the SSE and AVX state).
bool ProcessorHasAvx2()
{
#  if defined(_MSC_VER)
    int registers[4];
    __cpuid(registers, 0);
    if (registers[0] < 7) return false;
    __cpuid(registers, 1);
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
    static const VornScanPath best = VornScanPathSupported(VornScanPath::Avx2)   ? VornScanPath::Avx2
                                     : VornScanPathSupported(VornScanPath::Sse2) ? VornScanPath::Sse2
                                                                                 : VornScanPath::Scalar;
    return best;
}

long long VornNextCandidate(const unsigned char* iData, long long iSize, long long iFrom, long long iEnd,
                            bool iZlibHeaderFilter, VornScanPath iPath, VornCandidate& oCandidate)
{
    return VornNextCandidateHeld(iData, iSize, iSize, iFrom, iEnd, iZlibHeaderFilter, iPath, oCandidate);
}

long long VornNextCandidateHeld(const unsigned char* iData, long long iSize, long long iDataEnd, long long iFrom,
                                long long iEnd, bool iZlibHeaderFilter, VornScanPath iPath, VornCandidate& oCandidate)
{
    switch (iPath) {
#if VORN_SCAN_AVX2
    case VornScanPath::Avx2:
        return NextCandidateAvx2(iData, iSize, iDataEnd, iFrom, iEnd, iZlibHeaderFilter, oCandidate);
#endif
#if VORN_SCAN_X86
    case VornScanPath::Sse2:
        return NextCandidateSse2(iData, iSize, iDataEnd, iFrom, iEnd, iZlibHeaderFilter, oCandidate);
#endif
    default:
        return NextCandidateScalar(iData, iSize, iDataEnd, iFrom, iEnd, iZlibHeaderFilter, oCandidate);
    }
}
