// The layout of a stream's byte map in the HTML report: byte ranges placed
// to scale on a strip of a fixed number of pixel columns, with ranges that
// share a column merged into one mark, so that a stream of many thousand
// sections draws at most one mark per column.
#pragma once

#include <cstddef>
#include <vector>

// One section (or any byte range) of a stream: [offset, end).
struct MapSpan {
    long long offset = 0;
    long long end = 0;
    int kind = 0;  // the caller's class of the range; marks tell uniform from mixed
};

struct MapMark {
    int left = 0;   // first pixel column
    int width = 1;  // at least one column, so that a range of a few bytes still shows
    // Members, as indexes into the spans given, in offset order.
    std::vector<size_t> members;
    bool mixed = false;  // members of more than one kind
    int kind = 0;        // the members' kind when not mixed
};

// The scale of a stream's map: its size, widened to whatever lies beyond it
// (a range or a point past the listed size still lands on the strip); at
// least 1 so that an empty stream still has a strip.
long long MapScale(unsigned long long iStreamSize, long long iFurthest);

// The pixel column of stream offset iOffset on a strip of iColumns columns
// for a stream of iScale bytes, clamped to the strip.
int MapColumn(long long iOffset, long long iScale, int iColumns);

// Marks of iSpans, left to right. A span covers the columns from that of its
// offset to that of its end (rounded up), one column at least; spans whose
// columns overlap those of the mark being built join it. Spans with an end
// before their offset count as one byte long.
std::vector<MapMark> MergeSpans(const std::vector<MapSpan>& iSpans, long long iScale, int iColumns);
