// UTF-8 / UTF-16 conversion of the platform. Malformed input becomes U+FFFD.
#pragma once

#include <string>

std::u16string ZELUtf8ToUtf16(const std::string& iText);
std::string ZELUtf16ToUtf8(const std::u16string& iUnits);
void ZELAppendCodePoint(std::u16string& ioUnits, char32_t iCodePoint);
