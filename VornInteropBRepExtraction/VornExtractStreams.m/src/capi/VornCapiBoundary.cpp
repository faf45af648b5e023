#include "capi/VornCapiBoundary.h"

#include <cstring>
#include <memory>
#include <string>

#include "ZELTextCodec.h"
#include "ZELUnicodeString.h"

bool VornPathFromUtf8(const char* iPath, ZELUnicodeString& oPath)
{
    if (!iPath) return false;
    // File names are bytes: those that are not UTF-8 travel as escaped units
    // and come back out as the same bytes, so every path reaches the file.
    oPath = ZELUnicodeString(ZELUtf8ToUtf16(iPath));
    return true;
}

vorn_status VornHandOverBytes(char* iData, std::size_t iSize, unsigned char** oData, std::size_t* oSize)
{
    if (!iData) return VORN_E_NO_DATA;
    *oData = reinterpret_cast<unsigned char*>(iData);
    *oSize = iSize;
    return VORN_OK;
}

vorn_status VornHandOverInts(const std::vector<int>& iValues, int** oValues, std::size_t* oCount)
{
    if (iValues.empty()) return VORN_OK;
    // A char buffer, so that vorn_free releases every buffer the same way;
    // new[] of char is aligned for any fundamental type.
    char* buffer = new char[iValues.size() * sizeof(int)];
    std::memcpy(buffer, iValues.data(), iValues.size() * sizeof(int));
    *oValues = reinterpret_cast<int*>(buffer);
    *oCount = iValues.size();
    return VORN_OK;
}

vorn_status VornHandOverText(const char* iText, std::size_t iLength, char** oText)
{
    char* buffer = new char[iLength + 1];
    std::memcpy(buffer, iText, iLength);
    buffer[iLength] = '\0';
    *oText = buffer;
    return VORN_OK;
}
