// Unicode text of the platform. Characters are UTF-16 code units, as on
// Windows; the narrow form is UTF-8, except that bytes which are not UTF-8
// (a POSIX name may hold any) keep their exact value through a round trip
// (ZELTextCodec.h). Positions count units from 0 and a search that finds
// nothing gives -1.
#pragma once

#include <string>

#include "ZELExport.h"

using ZELUnicodeChar = char16_t;

class ZEL_API ZELUnicodeString {
public:
    ZELUnicodeString() = default;
    // Narrow text is UTF-8 or any bytes; a null pointer gives the empty string.
    ZELUnicodeString(const char* iNarrow);  // NOLINT: implicit by design
    explicit ZELUnicodeString(std::u16string iUnits);
    ZELUnicodeString(const ZELUnicodeString& iOther);
    ZELUnicodeString(ZELUnicodeString&& iOther) noexcept;
    ZELUnicodeString& operator=(const ZELUnicodeString& iOther);
    ZELUnicodeString& operator=(ZELUnicodeString&& iOther) noexcept;
    ~ZELUnicodeString();

    // Wide text: UTF-16 where wchar_t has 16 bits, UTF-32 where it has 32.
    void BuildFromWChar(const wchar_t* iWide);

    void BuildFromNum(int iValue, const char* iFormat = "%d");
    void BuildFromNum(unsigned int iValue, const char* iFormat = "%u");
    // "%I64d": a signed 64-bit number in decimal.
    void BuildFromNum(long long iValue, const char* iFormat = "%I64d");
    // Reads a signed decimal number ("%d") from the start of the text, after
    // optional blanks; trailing characters after the digits are ignored.
    // Returns 1 and sets oValue when digits were found, else 0 and leaves it.
    int ConvertToNum(int* oValue, const char* iFormat = "%d") const;

    ZELUnicodeString& operator+=(const ZELUnicodeString& iOther);
    ZELUnicodeString& operator+=(const char* iNarrow);
    ZELUnicodeString& operator+=(ZELUnicodeChar iChar);

    bool operator==(const char* iNarrow) const;
    bool operator==(const ZELUnicodeString& iOther) const;
    bool operator!=(const ZELUnicodeString& iOther) const { return !(*this == iOther); }

    // The narrow form: UTF-8, with the bytes of narrow input that were not
    // UTF-8 restored. Valid until the string is next changed or destroyed.
    operator const char*() const;  // NOLINT: implicit by design
    const char* CastToCharPtr() const;

    int GetLengthInChar() const;
    bool IsEmpty() const { return _units.empty(); }

    // iMode 1: first occurrence at or after iStart. iMode 2: last occurrence
    // at or after iStart (used for name suffixes). Returns -1 when absent.
    int SearchSubString(const ZELUnicodeString& iSub, int iStart = 0, int iMode = 1) const;
    // Units from iStart, at most iLength of them; out-of-range parts are clipped.
    ZELUnicodeString SubString(int iStart, int iLength) const;
    // Replaces every occurrence; returns how many were replaced.
    int ReplaceSubString(const ZELUnicodeString& iOld, const ZELUnicodeString& iNew);
    // Mode 1 takes blanks (space, tab, CR, LF) off the start, 2 off the end,
    // 3 off both ends.
    void Strip(int iMode);

    const std::u16string& Units() const { return _units; }

private:
    std::u16string _units;
    mutable std::string _narrow;
    mutable bool _narrowValid = false;
};

ZEL_API ZELUnicodeString operator+(const ZELUnicodeString& iLeft, const ZELUnicodeString& iRight);
ZEL_API ZELUnicodeString operator+(const ZELUnicodeString& iLeft, const char* iRight);
ZEL_API ZELUnicodeString operator+(const char* iLeft, const ZELUnicodeString& iRight);

// UTF-8 copy of a string, with a comparison.
class ZELOmxUTF8String {
public:
    explicit ZELOmxUTF8String(const ZELUnicodeString& iText) : _text(iText.CastToCharPtr()) {}
    explicit ZELOmxUTF8String(std::string iText) : _text(std::move(iText)) {}
    // Non-zero when the texts match, ignoring the letter case of ASCII letters.
    int iCompare(const char* iOther) const;
    const std::string& Text() const { return _text; }

private:
    std::string _text;
};

// Splits a path (UTF-8) into its directory, file-name and extension parts.
// The separators are the platform's ('/' on POSIX; '\\' and '/' on Windows).
class ZELOmxFilePath {
public:
    explicit ZELOmxFilePath(const std::string& iPath);
    // Last component, extension included ("bracket.qtxprt").
    const std::string& GetFileName() const { return _fileName; }
    // Text after the last dot of the file name, without the dot; empty when none.
    const std::string& GetExtension() const { return _extension; }
    const std::string& GetDirectory() const { return _directory; }

private:
    std::string _directory;
    std::string _fileName;
    std::string _extension;
};
