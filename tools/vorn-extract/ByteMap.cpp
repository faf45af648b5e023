#include "ByteMap.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Offsets go up to 2^63; long double keeps the product exact enough for
// pixel columns without overflow.
long double Scaled(long long iOffset, long long iScale, int iColumns)
{
    return static_cast<long double>(std::max(0LL, iOffset)) * iColumns / static_cast<long double>(iScale);
}

// The column behind the span: that of its end, rounded up, and at least one
// past its first.
int EndColumn(const MapSpan& iSpan, int iLeft, long long iScale, int iColumns)
{
    const long long end = std::max(iSpan.end, iSpan.offset + 1);
    const long double scaled = std::ceil(Scaled(end, iScale, iColumns));
    const int column = scaled >= iColumns ? iColumns : static_cast<int>(scaled);
    return std::max(column, iLeft + 1);
}

}  // namespace

long long MapScale(unsigned long long iStreamSize, long long iFurthest)
{
    const unsigned long long furthest = iFurthest > 0 ? static_cast<unsigned long long>(iFurthest) : 0;
    const unsigned long long scale = std::max({iStreamSize, furthest, 1ull});
    constexpr unsigned long long kMax = static_cast<unsigned long long>(~0ull >> 1);
    return static_cast<long long>(std::min(scale, kMax));
}

int MapColumn(long long iOffset, long long iScale, int iColumns)
{
    if (iColumns <= 0) return 0;
    const long double scaled = Scaled(iOffset, std::max(1LL, iScale), iColumns);
    return scaled >= iColumns - 1 ? iColumns - 1 : static_cast<int>(scaled);
}

std::vector<MapMark> MergeSpans(const std::vector<MapSpan>& iSpans, long long iScale, int iColumns)
{
    std::vector<MapMark> marks;
    if (iColumns <= 0) return marks;
    iScale = std::max(1LL, iScale);
    std::vector<size_t> order(iSpans.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t iA, size_t iB) { return iSpans[iA].offset < iSpans[iB].offset; });
    int markEnd = 0;
    for (const size_t index : order) {
        const MapSpan& span = iSpans[index];
        const int left = MapColumn(span.offset, iScale, iColumns);
        const int end = EndColumn(span, left, iScale, iColumns);
        if (!marks.empty() && left < markEnd) {
            MapMark& mark = marks.back();
            mark.members.push_back(index);
            mark.mixed = mark.mixed || span.kind != mark.kind;
            markEnd = std::max(markEnd, end);
            mark.width = markEnd - mark.left;
            continue;
        }
        MapMark mark;
        mark.left = left;
        mark.width = end - left;
        mark.kind = span.kind;
        mark.members.push_back(index);
        marks.push_back(std::move(mark));
        markEnd = end;
    }
    return marks;
}
