/*
 * Keeps text as UTF-16 units in _units and derives the narrow form from it on demand. Narrow input
 * is decoded by ZELUtf8ToUtf16 on the way in, and CastToCharPtr encodes it back on the way out,
 * keeping the result in _narrow. _narrowValid tells whether that cache still matches, so code that
 * changes _units must also clear the flag. Searching, cutting and replacing work on units alone.
 * The two helper classes at the end work on plain byte strings instead.
 */
#include "ZELUnicodeString.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "ZELTextCodec.h"

ZELUnicodeString::ZELUnicodeString(const char* iNarrow) : _units(iNarrow ? ZELUtf8ToUtf16(iNarrow) : std::u16string()) {}
ZELUnicodeString::ZELUnicodeString(std::u16string iUnits) : _units(std::move(iUnits)) {}
ZELUnicodeString::ZELUnicodeString(const ZELUnicodeString& iOther) : _units(iOther._units) {}
ZELUnicodeString::ZELUnicodeString(ZELUnicodeString&& iOther) noexcept
    : _units(std::move(iOther._units)), _narrow(std::move(iOther._narrow)), _narrowValid(iOther._narrowValid)
{
    // _narrow has just been moved out, so the source must not go on claiming that its cache is
    // good.
    iOther._narrowValid = false;
}
ZELUnicodeString& ZELUnicodeString::operator=(const ZELUnicodeString& iOther)
{
    // Self-assignment leaves the flag alone, so the cached narrow text stays usable.
    if (this != &iOther) {
        _units = iOther._units;
        _narrowValid = false;
    }
    return *this;
}
ZELUnicodeString& ZELUnicodeString::operator=(ZELUnicodeString&& iOther) noexcept
{
    _units = std::move(iOther._units);
    _narrowValid = false;
    iOther._narrowValid = false;
    return *this;
}
ZELUnicodeString::~ZELUnicodeString() = default;

void ZELUnicodeString::BuildFromWChar(const wchar_t* iWide)
{
    _units.clear();
    _narrowValid = false;
    if (!iWide) return;
    if constexpr (sizeof(wchar_t) == 2) {
        // 16-bit units are copied unchanged, so surrogate pairs come through as they are.
        for (; *iWide; ++iWide) _units.push_back(static_cast<char16_t>(*iWide));
    } else {
        for (; *iWide; ++iWide) ZELAppendCodePoint(_units, static_cast<char32_t>(*iWide));
    }
}

namespace {
std::u16string AsciiUnits(const char* iText)
{
    std::u16string units;
    for (; *iText; ++iText) units.push_back(static_cast<char16_t>(static_cast<unsigned char>(*iText)));
    return units;
}
}  // namespace

// iFormat has no effect: the number is written in decimal. The longest text, "-2147483648", takes
// 12 bytes with its terminator, so 16 are enough.
void ZELUnicodeString::BuildFromNum(int iValue, const char* /*iFormat*/)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", iValue);
    *this = ZELUnicodeString(AsciiUnits(text));
}

void ZELUnicodeString::BuildFromNum(unsigned int iValue, const char* /*iFormat*/)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u", iValue);
    *this = ZELUnicodeString(AsciiUnits(text));
}

void ZELUnicodeString::BuildFromNum(long long iValue, const char* /*iFormat*/)
{
    // The longest value, "-9223372036854775808", needs 21 bytes with its terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%lld", iValue);
    *this = ZELUnicodeString(AsciiUnits(text));
}

int ZELUnicodeString::ConvertToNum(int* oValue, const char* /*iFormat*/) const
{
    // Like sscanf's "%d": blanks, an optional sign, then digits; what follows
    // the digits is ignored. Values beyond the int range saturate.
    size_t i = 0;
    while (i < _units.size() && (_units[i] == u' ' || _units[i] == u'\t' || _units[i] == u'\n' ||
                                 _units[i] == u'\r' || _units[i] == u'\v' || _units[i] == u'\f'))
        ++i;
    bool negative = false;
    // One sign at most is taken, so "+-5" has no digit where one is expected and gives 0.
    if (i < _units.size() && (_units[i] == u'+' || _units[i] == u'-')) negative = _units[i++] == u'-';
    long long value = 0;
    size_t digits = 0;
    for (; i < _units.size() && _units[i] >= u'0' && _units[i] <= u'9'; ++i, ++digits) {
        // Growth stops once the value passes the int range, which keeps value from overflowing
        // however many digits follow. "99999999999" stops at 9999999999 and is then clamped to
        // 2147483647; the remaining digits are still stepped over.
        if (value < 0x80000000LL) value = value * 10 + (_units[i] - u'0');
    }
    if (digits == 0) return 0;
    // The sign goes on before the clamping because the negative range is one larger: "-2147483648"
    // is kept exactly.
    if (negative) value = -value;
    if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
    if (value < -0x80000000LL) value = -0x80000000LL;
    *oValue = static_cast<int>(value);
    return 1;
}

ZELUnicodeString& ZELUnicodeString::operator+=(const ZELUnicodeString& iOther)
{
    _units += iOther._units;
    _narrowValid = false;
    return *this;
}

ZELUnicodeString& ZELUnicodeString::operator+=(const char* iNarrow)
{
    if (iNarrow) _units += ZELUtf8ToUtf16(iNarrow);
    _narrowValid = false;
    return *this;
}

ZELUnicodeString& ZELUnicodeString::operator+=(ZELUnicodeChar iChar)
{
    _units.push_back(iChar);
    _narrowValid = false;
    return *this;
}

bool ZELUnicodeString::operator==(const char* iNarrow) const
{
    // A null pointer equals nothing, not even an empty string.
    return iNarrow && _units == ZELUtf8ToUtf16(iNarrow);
}

bool ZELUnicodeString::operator==(const ZELUnicodeString& iOther) const { return _units == iOther._units; }

ZELUnicodeString::operator const char*() const { return CastToCharPtr(); }

// The cache is filled even though the method is const, so threads sharing one string must not make
// this call at the same time.
const char* ZELUnicodeString::CastToCharPtr() const
{
    if (!_narrowValid) {
        _narrow = ZELUtf16ToUtf8(_units);
        _narrowValid = true;
    }
    return _narrow.c_str();
}

int ZELUnicodeString::GetLengthInChar() const { return static_cast<int>(_units.size()); }

int ZELUnicodeString::SearchSubString(const ZELUnicodeString& iSub, int iStart, int iMode) const
{
    if (iStart < 0 || static_cast<size_t>(iStart) > _units.size()) return -1;
    size_t found;
    if (iMode == 2) {
        found = _units.rfind(iSub._units);
        // rfind looks at the whole text. If even the last match lies before iStart, there is none
        // after it: "." in "a.b.c" is found at 3, which gives -1 for iStart 4.
        if (found != std::u16string::npos && found < static_cast<size_t>(iStart)) found = std::u16string::npos;
    } else {
        found = _units.find(iSub._units, static_cast<size_t>(iStart));
    }
    return found == std::u16string::npos ? -1 : static_cast<int>(found);
}

ZELUnicodeString ZELUnicodeString::SubString(int iStart, int iLength) const
{
    if (iStart < 0 || iLength <= 0 || static_cast<size_t>(iStart) >= _units.size()) return ZELUnicodeString();
    // substr clips the length at the end: start 4, length 10 on "abcdef" gives "ef".
    return ZELUnicodeString(_units.substr(static_cast<size_t>(iStart), static_cast<size_t>(iLength)));
}

int ZELUnicodeString::ReplaceSubString(const ZELUnicodeString& iOld, const ZELUnicodeString& iNew)
{
    // An empty pattern matches everywhere without moving from forward, so the loop below would
    // never end.
    if (iOld._units.empty()) return 0;
    int count = 0;
    std::u16string result;
    size_t from = 0;
    // The search resumes behind each match in the unchanged _units, so inserted text is not
    // searched again and matches do not overlap: "aa" to "b" turns "aaa" into "ba" with count 1.
    // Building result apart also lets iOld or iNew be this very string.
    for (size_t at; (at = _units.find(iOld._units, from)) != std::u16string::npos; from = at + iOld._units.size()) {
        result.append(_units, from, at - from);
        result += iNew._units;
        ++count;
    }
    result.append(_units, from, std::u16string::npos);
    _units = std::move(result);
    _narrowValid = false;
    return count;
}

void ZELUnicodeString::Strip(int iMode)
{
    // Blanks are what a file name picks up from careless quoting; taking them
    // off both ends (mode 3) is all the library needs.
    const auto isBlank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    size_t first = 0;
    size_t last = _units.size();
    if (iMode == 1 || iMode == 3)
        while (first < last && isBlank(_units[first])) ++first;
    // Stopping at first keeps the length from going negative when the text is all blanks; the
    // result is then empty.
    if (iMode == 2 || iMode == 3)
        while (last > first && isBlank(_units[last - 1])) --last;
    _units = _units.substr(first, last - first);
    _narrowValid = false;
}

ZELUnicodeString operator+(const ZELUnicodeString& iLeft, const ZELUnicodeString& iRight)
{
    ZELUnicodeString result(iLeft);
    result += iRight;
    return result;
}

ZELUnicodeString operator+(const ZELUnicodeString& iLeft, const char* iRight)
{
    ZELUnicodeString result(iLeft);
    result += iRight;
    return result;
}

ZELUnicodeString operator+(const char* iLeft, const ZELUnicodeString& iRight)
{
    ZELUnicodeString result(iLeft);
    result += iRight;
    return result;
}

// Unlike strcmp, 1 means equal and 0 different; null gives 0.
int ZELOmxUTF8String::iCompare(const char* iOther) const
{
    if (!iOther) return 0;
    const size_t length = std::strlen(iOther);
    if (length != _text.size()) return 0;
    for (size_t i = 0; i < length; ++i) {
        // tolower takes only unsigned char values or EOF, so bytes above 127 must be cast first.
        if (std::tolower(static_cast<unsigned char>(_text[i])) != std::tolower(static_cast<unsigned char>(iOther[i])))
            return 0;
    }
    return 1;
}

ZELOmxFilePath::ZELOmxFilePath(const std::string& iPath)
{
#if defined(_WIN32)
    const size_t slash = iPath.find_last_of("\\/");
#else
    const size_t slash = iPath.find_last_of('/');
#endif
    _directory = slash == std::string::npos ? std::string() : iPath.substr(0, slash);
    _fileName = slash == std::string::npos ? iPath : iPath.substr(slash + 1);
    // Only the file name is searched, so a dot in a directory does not count: "/a.b/part" has no
    // extension, while "/a.b/part.v2.txt" gives "txt".
    const size_t dot = _fileName.find_last_of('.');
    _extension = dot == std::string::npos ? std::string() : _fileName.substr(dot + 1);
}
