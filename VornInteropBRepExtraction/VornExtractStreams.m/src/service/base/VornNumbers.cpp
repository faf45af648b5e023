// Numbers as text and as arrays.
#include "service/base/VornNumbers.h"

ZELUnicodeString VornNumber(int iValue)
{
    ZELUnicodeString text;
    text.BuildFromNum(iValue, "%d");
    return text;
}

ZELUnicodeString VornNumber(unsigned int iValue)
{
    ZELUnicodeString text;
    text.BuildFromNum(iValue, "%u");
    return text;
}

ZELUnicodeString VornNumber(long long iValue)
{
    ZELUnicodeString text;
    text.BuildFromNum(iValue, "%I64d");
    return text;
}

ZELOmxArray<int> VornToArray(const std::vector<int>& iValues)
{
    ZELOmxArray<int> array;
    for (const int value : iValues) array.Append(value);
    return array;
}
