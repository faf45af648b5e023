#include "ZELTextCodec.h"

namespace {
constexpr char32_t kReplacement = 0xFFFD;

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
}  // namespace

void ZELAppendCodePoint(std::u16string& ioUnits, char32_t iCodePoint)
{
    if (iCodePoint > 0x10FFFF || (iCodePoint >= 0xD800 && iCodePoint <= 0xDFFF)) iCodePoint = kReplacement;
    if (iCodePoint < 0x10000) {
        ioUnits.push_back(static_cast<char16_t>(iCodePoint));
    } else {
        iCodePoint -= 0x10000;
        ioUnits.push_back(static_cast<char16_t>(0xD800 + (iCodePoint >> 10)));
        ioUnits.push_back(static_cast<char16_t>(0xDC00 + (iCodePoint & 0x3FF)));
    }
}

std::u16string ZELUtf8ToUtf16(const std::string& iText)
{
    std::u16string units;
    units.reserve(iText.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(iText.data());
    const size_t size = iText.size();
    for (size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            units.push_back(lead);
            ++i;
            continue;
        }
        size_t length = 0;
        char32_t codePoint = 0;
        char32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) { length = 2; codePoint = lead & 0x1F; minimum = 0x80; }
        else if ((lead & 0xF0) == 0xE0) { length = 3; codePoint = lead & 0x0F; minimum = 0x800; }
        else if ((lead & 0xF8) == 0xF0) { length = 4; codePoint = lead & 0x07; minimum = 0x10000; }
        bool valid = length != 0 && i + length <= size;
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (bytes[i + k] & 0xC0) == 0x80;
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3F);
        }
        if (!valid || codePoint < minimum) {
            units.push_back(static_cast<char16_t>(kReplacement));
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
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < iUnits.size() && iUnits[i + 1] >= 0xDC00 &&
            iUnits[i + 1] <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (iUnits[i + 1] - 0xDC00);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            unit = kReplacement;
        }
        AppendUtf8(text, unit);
    }
    return text;
}
