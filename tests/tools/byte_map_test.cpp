// The layout of the HTML report's byte maps: ranges to scale, one pixel
// column at least, ranges that share a column merged into one mark.
#include <gtest/gtest.h>

#include <vector>

#include "ByteMap.h"

namespace {

struct ExpectedMark {
    int left;
    int width;
    std::vector<size_t> members;
    bool mixed;
};

TEST(ByteMap, PlacesRangesToScaleAndMergesThoseThatShareAColumn)
{
    constexpr long long kHalf = 1LL << 61;
    struct Case {
        const char* what;
        std::vector<MapSpan> spans;
        long long scale;
        std::vector<ExpectedMark> marks;
    };
    const Case cases[] = {
        {"nothing to draw", {}, 960, {}},
        {"one byte a column", {{0, 96, 0}, {480, 960, 1}}, 960, {{0, 96, {0}, false}, {480, 480, {1}, false}}},
        {"neighbours in adjacent columns stay apart", {{0, 1, 0}, {1, 2, 0}}, 960, {{0, 1, {0}, false}, {1, 1, {1}, false}}},
        {"a shared column merges, kinds mixed", {{0, 10, 0}, {50, 60, 1}}, 96000, {{0, 1, {0, 1}, true}}},
        {"a merged mark grows to its widest member", {{0, 10, 2}, {50, 5000, 2}}, 96000,
         {{0, 50, {0, 1}, false}}},
        {"an empty range still shows", {{100, 100, 0}}, 960, {{100, 1, {0}, false}}},
        {"past the scale it ends at the strip's end", {{50, 500, 0}}, 100, {{480, 480, {0}, false}}},
        {"offsets near the top of the range", {{kHalf, kHalf + 1, 0}}, 2 * kHalf, {{480, 1, {0}, false}}},
        {"given out of order, drawn in offset order", {{500, 600, 0}, {0, 10, 1}}, 960,
         {{0, 10, {1}, false}, {500, 100, {0}, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<MapMark> marks = MergeSpans(c.spans, c.scale, 960);
        ASSERT_EQ(marks.size(), c.marks.size());
        for (size_t i = 0; i < marks.size(); ++i) {
            EXPECT_EQ(marks[i].left, c.marks[i].left) << i;
            EXPECT_EQ(marks[i].width, c.marks[i].width) << i;
            EXPECT_EQ(marks[i].members, c.marks[i].members) << i;
            EXPECT_EQ(marks[i].mixed, c.marks[i].mixed) << i;
        }
    }
}

TEST(ByteMap, ScaleCoversWhatLiesBeyondTheListedSize)
{
    EXPECT_EQ(MapScale(0, 0), 1) << "an empty stream still has a strip";
    EXPECT_EQ(MapScale(1000, 400), 1000);
    EXPECT_EQ(MapScale(1000, 4000), 4000);
    EXPECT_EQ(MapScale(~0ull, 0), static_cast<long long>(~0ull >> 1));
    EXPECT_EQ(MapColumn(1000, 1000, 960), 959) << "the end of the stream is on the strip";
    EXPECT_EQ(MapColumn(-5, 1000, 960), 0);
}

}  // namespace
