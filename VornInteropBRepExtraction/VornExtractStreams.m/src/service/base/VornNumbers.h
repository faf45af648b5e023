// Numbers as the traces and names write them, and lists of numbers as the
// platform's arrays.
#pragma once

#include <vector>

#include "ZELOmxArray.h"
#include "ZELUnicodeString.h"

ZELUnicodeString VornNumber(int iValue);
ZELUnicodeString VornNumber(unsigned int iValue);
ZELUnicodeString VornNumber(long long iValue);
// The values as a 1-based platform array, in order.
ZELOmxArray<int> VornToArray(const std::vector<int>& iValues);
