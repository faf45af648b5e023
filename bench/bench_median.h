// The median the benchmark programs report: each ratio they print is the
// middle one of alternated rounds, so one disturbed round does not move it.
#pragma once

#include <algorithm>
#include <vector>

inline double Median(std::vector<double> iValues)
{
    std::sort(iValues.begin(), iValues.end());
    return iValues.empty() ? 0 : iValues[iValues.size() / 2];
}
