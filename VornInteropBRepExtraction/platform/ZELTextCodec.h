// UTF-8 / UTF-16 conversion of the platform.
//
// Narrow text is what POSIX names are: bytes, usually but not always UTF-8. A
// byte that does not belong to a well-formed UTF-8 sequence is carried in
// UTF-16 as the lone surrogate U+DC00 + byte (U+DC80..U+DCFF) and becomes
// that byte again on the way back, so any narrow name survives a round trip
// through ZELUnicodeString byte for byte. Other lone surrogates, which have no
// narrow form, become U+FFFD.
#pragma once

#include <string>

std::u16string ZELUtf8ToUtf16(const std::string& iText);
std::string ZELUtf16ToUtf8(const std::u16string& iUnits);
// Appends one code point as UTF-16. A surrogate code point is kept only in the
// range that stands for an undecodable byte; a value beyond U+10FFFF or any
// other surrogate becomes U+FFFD.
void ZELAppendCodePoint(std::u16string& ioUnits, char32_t iCodePoint);
// iText with every byte that is not part of a well-formed UTF-8 sequence
// written as "\xHH" (upper-case hex); well-formed text is left as it is. For
// showing names to people: the result is always valid UTF-8.
std::string ZELEscapeUndecodableBytes(const std::string& iText);
