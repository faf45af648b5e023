#include "core/VornScan.h"

#include <algorithm>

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
VORN_TARGET_AVX2 inline __m256i Load256(const unsigned char* iAt)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(iAt));
}

// The FLG tests of a block whose size bytes and CMF left lanes in iPossible:
// no preset dictionary, and CMF * 256 + FLG a multiple of 31.
VORN_TARGET_AVX2 inline __m256i PassingHeaderCheck(__m256i iPossible, __m256i iCmf, __m256i iFlg)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    // (16 hi) mod 31 for the high nibble of FLG, and 4 k + 2 for CMF = 16 k + 8.
    const __m256i highNibble = _mm256_setr_epi8(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23,  //
                                                0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m256i window = _mm256_setr_epi8(2, 6, 10, 14, 18, 22, 26, 30, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                            2, 6, 10, 14, 18, 22, 26, 30, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i noDictionary = _mm256_cmpeq_epi8(_mm256_and_si256(iFlg, _mm256_set1_epi8(kFdict)), zero);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(iFlg, 4), nibble);
    const __m256i k = _mm256_and_si256(_mm256_srli_epi16(iCmf, 4), _mm256_set1_epi8(0x07));
    const __m256i sum = _mm256_add_epi8(
        _mm256_add_epi8(_mm256_shuffle_epi8(highNibble, high), _mm256_and_si256(iFlg, nibble)),
        _mm256_shuffle_epi8(window, k));
    const __m256i multiple = _mm256_or_si256(_mm256_cmpeq_epi8(sum, zero),
                                             _mm256_or_si256(_mm256_cmpeq_epi8(sum, _mm256_set1_epi8(31)),
                                                             _mm256_cmpeq_epi8(sum, _mm256_set1_epi8(62))));
    return _mm256_and_si256(_mm256_and_si256(iPossible, noDictionary), multiple);
}

// The blocks of 32 positions for one setting of the header filter, which is
// then tested once and not per block. The size tests are folded into one
// byte per lane: the larger of the two bytes 2, raised past 0x10 where a top
// byte is not zero, is at most 0x10 exactly where both sizes may hold; a lane
// whose bytes fail anything is left non-zero in "failing". True with ioAt at
// the candidate found (or iEnd where the mask reaches it); false with ioAt at
// the first position the vectors cannot reach.
template <bool kHeaderFilter>
VORN_TARGET_AVX2 bool NextCandidateAvx2Blocks(const unsigned char* iData, long long iSize, long long iDataEnd,
                                              long long& ioAt, long long iEnd, VornCandidate& oCandidate)
{
    constexpr long long kWidth = 32;
    const long long last = std::min(iEnd - 1, iSize - kVectorReach - kWidth);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i largest = _mm256_set1_epi8(kLargestSizeByte2);
    const __m256i cmfMask = _mm256_set1_epi8(static_cast<char>(kCmfMask));
    const __m256i cmfValue = _mm256_set1_epi8(kCmfValue);
    for (; ioAt <= last; ioAt += kWidth) {
        const unsigned char* const at = iData + ioAt;
        const __m256i tops = _mm256_or_si256(Load256(at + 3), Load256(at + 7));
        const __m256i highest = _mm256_max_epu8(_mm256_max_epu8(Load256(at + 2), Load256(at + 6)),
                                                _mm256_adds_epu8(tops, largest));
        __m256i failing = _mm256_subs_epu8(highest, largest);
        const __m256i cmf = Load256(at + 8);
        if (kHeaderFilter)
            failing = _mm256_or_si256(failing, _mm256_xor_si256(_mm256_and_si256(cmf, cmfMask), cmfValue));
        const __m256i possible = _mm256_cmpeq_epi8(failing, zero);
        // The size bytes and the CMF leave about one block in fifty of
        // serialized data (none of random or mesh data): the FLG tests are
        // only worth their work where a lane is left. The lanes' mask is
        // cheaper to test than the vector.
        unsigned int mask = static_cast<unsigned int>(_mm256_movemask_epi8(possible));
        if (mask == 0) continue;
        if (kHeaderFilter)
            mask = static_cast<unsigned int>(_mm256_movemask_epi8(PassingHeaderCheck(possible, cmf, Load256(at + 9))));
        const long long found =
            FirstCandidateInMask(mask, ioAt, iData, iSize, iDataEnd, iEnd, kHeaderFilter, oCandidate);
        if (found >= 0) {
            ioAt = found;
            return true;
        }
    }
    return false;
}

VORN_TARGET_AVX2 long long NextCandidateAvx2(const unsigned char* iData, long long iSize, long long iDataEnd,
                                             long long iFrom, long long iEnd, bool iZlibHeaderFilter,
                                             VornCandidate& oCandidate)
{
    long long at = iFrom;
    const bool found = iZlibHeaderFilter
                           ? NextCandidateAvx2Blocks<true>(iData, iSize, iDataEnd, at, iEnd, oCandidate)
                           : NextCandidateAvx2Blocks<false>(iData, iSize, iDataEnd, at, iEnd, oCandidate);
    if (found) return at;
    return at < iEnd ? NextCandidateSse2(iData, iSize, iDataEnd, at, iEnd, iZlibHeaderFilter, oCandidate) : iEnd;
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
