/*
 * Converts text between UTF-8 bytes and UTF-16 units in single forward passes that keep no shared
 * state and report no errors. Both readers of narrow text step through it with DecodeSequence,
 * whose zero result marks one bad byte; ZELUtf8ToUtf16 turns that byte into an escape unit, while
 * ZELEscapeUndecodableBytes prints it in hex. ZELUtf16ToUtf8 goes the other way, joining surrogate
 * pairs and restoring escapes before AppendUtf8 encodes what is left.
 */
#include "ZELTextCodec.h"

#include <cstdio>

namespace {
constexpr char32_t kReplacement = 0xFFFD;
// Undecodable byte b travels as kEscapeBase + b; only bytes 0x80..0xFF can be
// undecodable, so the escapes are U+DC80..U+DCFF.
constexpr char32_t kEscapeBase = 0xDC00;
constexpr char32_t kFirstEscape = 0xDC80;
constexpr char32_t kLastEscape = 0xDCFF;

bool IsSurrogate(char32_t iUnit) { return iUnit >= 0xD800 && iUnit <= 0xDFFF; }
// Escapes lie inside the surrogate range, so code that treats the two differently must test for an
// escape first.
bool IsEscape(char32_t iUnit) { return iUnit >= kFirstEscape && iUnit <= kLastEscape; }

// Does no checking of its own: the caller must already have replaced lone surrogates and values
// above U+10FFFF.
void AppendUtf8(std::string& ioText, char32_t iCodePoint)
{
    if (iCodePoint < 0x80) {
        ioText.push_back(static_cast<char>(iCodePoint));
    } else if (iCodePoint < 0x800) {
        ioText.push_back(static_cast<char>(0xC0 | (iCodePoint >> 6)));
        ioText.push_back(static_cast<char>(0x80 | (iCodePoint & 0x3F)));
    } else if (iCodePoint < 0x10000) {
        ioText.push_back(static_cast<char>(0xE0 | (iCodePoint >> 12)));
        ioText.push_back(static_cast<char>(0x80 | ((iCodePoint >> 6) & 0x3F)));
        ioText.push_back(static_cast<char>(0x80 | (iCodePoint & 0x3F)));
    } else {
        ioText.push_back(static_cast<char>(0xF0 | (iCodePoint >> 18)));
        ioText.push_back(static_cast<char>(0x80 | ((iCodePoint >> 12) & 0x3F)));
        ioText.push_back(static_cast<char>(0x80 | ((iCodePoint >> 6) & 0x3F)));
        ioText.push_back(static_cast<char>(0x80 | (iCodePoint & 0x3F)));
    }
}

// Length of the well-formed UTF-8 sequence at ioAt and its code point, or 0
// when the byte there does not start one (stray continuation byte, overlong
// form, surrogate, beyond U+10FFFF, cut short).
size_t DecodeSequence(const unsigned char* iBytes, size_t iSize, size_t iAt, char32_t& oCodePoint)
{
    const unsigned char lead = iBytes[iAt];
    if (lead < 0x80) {
        oCodePoint = lead;
        return 1;
    }
    size_t length = 0;
    char32_t codePoint = 0;
    // Smallest code point that needs this length; anything below it is an overlong form.
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) { length = 2; codePoint = lead & 0x1F; minimum = 0x80; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; codePoint = lead & 0x0F; minimum = 0x800; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; codePoint = lead & 0x07; minimum = 0x10000; }
    // Length stays 0 for continuation bytes and for 0xF8 to 0xFF. The size test must come before
    // the loop, which reads up to length - 1 bytes ahead.
    if (length == 0 || iAt + length > iSize) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((iBytes[iAt + k] & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (iBytes[iAt + k] & 0x3F);
    }
    // For example, C0 AF decodes to 0x2F, below the minimum 0x80, and is refused.
    if (codePoint < minimum || codePoint > 0x10FFFF || IsSurrogate(codePoint)) return 0;
    oCodePoint = codePoint;
    return length;
}
}  // namespace

void ZELAppendCodePoint(std::u16string& ioUnits, char32_t iCodePoint)
{
    if (iCodePoint > 0x10FFFF || (IsSurrogate(iCodePoint) && !IsEscape(iCodePoint))) iCodePoint = kReplacement;
    if (iCodePoint < 0x10000) {
        ioUnits.push_back(static_cast<char16_t>(iCodePoint));
    } else {
        // U+1F600 leaves 0xF600: the top ten bits give 0xD83D, the low ten 0xDE00.
        iCodePoint -= 0x10000;
        ioUnits.push_back(static_cast<char16_t>(0xD800 + (iCodePoint >> 10)));
        ioUnits.push_back(static_cast<char16_t>(0xDC00 + (iCodePoint & 0x3FF)));
    }
}

std::u16string ZELUtf8ToUtf16(const std::string& iText)
{
    std::u16string units;
    // Enough for any input, since no sequence yields more units than it has bytes.
    units.reserve(iText.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(iText.data());
    const size_t size = iText.size();
    for (size_t i = 0; i < size;) {
        char32_t codePoint = 0;
        const size_t length = DecodeSequence(bytes, size, i, codePoint);
        if (length == 0) {
            // Only one byte is consumed, so decoding resumes at the very next one: E2 82 41 gives
            // U+DCE2, U+DC82 and then a plain "A".
            units.push_back(static_cast<char16_t>(kEscapeBase + bytes[i]));
            ++i;
            continue;
        }
        ZELAppendCodePoint(units, codePoint);
        i += length;
    }
    return units;
}

std::string ZELUtf16ToUtf8(const std::u16string& iUnits)
{
    std::string text;
    text.reserve(iUnits.size());
    for (size_t i = 0; i < iUnits.size(); ++i) {
        char32_t unit = iUnits[i];
        // Pairs must be tried before escapes, because a low half can fall in the escape range:
        // D83D DC80 is U+1F480, not a carried byte 0x80.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < iUnits.size() && iUnits[i + 1] >= 0xDC00 &&
            iUnits[i + 1] <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (iUnits[i + 1] - 0xDC00);
            ++i;
        } else if (IsEscape(unit)) {
            // Pushed raw, bypassing AppendUtf8, which would encode the value as a character.
            text.push_back(static_cast<char>(unit - kEscapeBase));
            continue;
        } else if (IsSurrogate(unit)) {
            unit = kReplacement;
        }
        AppendUtf8(text, unit);
    }
    return text;
}

std::string ZELEscapeUndecodableBytes(const std::string& iText)
{
    std::string text;
    text.reserve(iText.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(iText.data());
    for (size_t i = 0; i < iText.size();) {
        char32_t codePoint = 0;
        const size_t length = DecodeSequence(bytes, iText.size(), i, codePoint);
        if (length == 0) {
            // The escape takes four characters and a terminating null.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", bytes[i]);
            text += escaped;
            ++i;
            continue;
        }
        text.append(iText, i, length);
        i += length;
    }
    return text;
}
