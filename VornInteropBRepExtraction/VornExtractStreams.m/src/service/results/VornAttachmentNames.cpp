// The one mapping from an attachment's name to its file name, and back.
#include "service/results/VornAttachmentNames.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "CfbUpperCase.h"
#include "service/results/VornSectionFileNames.h"

namespace {

constexpr char16_t kEscapeMark = u'%';
// Only the escape of a cut name holds it.
constexpr char16_t kPositionMark = u'~';

bool IsHighSurrogate(char16_t iUnit) { return iUnit >= 0xD800 && iUnit <= 0xDBFF; }
bool IsLowSurrogate(char16_t iUnit) { return iUnit >= 0xDC00 && iUnit <= 0xDFFF; }
bool IsDigit(char16_t iUnit) { return iUnit >= u'0' && iUnit <= u'9'; }
char16_t UpperAscii(char16_t iUnit) { return iUnit >= u'a' && iUnit <= u'z' ? iUnit - u'a' + u'A' : iUnit; }

// A POSIX name byte that is not UTF-8 is carried as U+DC00 + byte
// (ZELTextCodec.h), and becomes that byte again in the file's name.
bool CarriesByte(char16_t iUnit) { return iUnit >= 0xDC80 && iUnit <= 0xDCFF; }

// The length of iUnits as a POSIX file name; false when a surrogate stands
// unpaired that carries no byte: it has no narrow form, and every such unit
// would become the same U+FFFD there.
bool Utf8Length(const std::u16string& iUnits, size_t& oLength)
{
    oLength = 0;
    for (size_t i = 0; i < iUnits.size(); ++i) {
        const char16_t unit = iUnits[i];
        if (IsHighSurrogate(unit)) {
            if (i + 1 == iUnits.size() || !IsLowSurrogate(iUnits[i + 1])) return false;
            oLength += 4;
            ++i;
        } else if (CarriesByte(unit)) {
            oLength += 1;
        } else if (IsLowSurrogate(unit)) {
            return false;
        } else {
            oLength += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        }
    }
    return true;
}

bool IsForbiddenUnit(char16_t iUnit)
{
    if (iUnit < 0x20) return true;
    for (const char16_t forbidden : u"<>:\"/\\|?*")
        if (forbidden != 0 && iUnit == forbidden) return true;
    return false;
}

// Windows opens a device for these, whatever the folder, and with any
// extension: "nul.txt" is the null device. Trailing spaces of the part before
// the first "." are ignored there too.
bool IsDeviceName(const std::u16string& iUnits)
{
    std::u16string base = iUnits.substr(0, iUnits.find(u'.'));
    while (!base.empty() && base.back() == u' ') base.pop_back();
    for (char16_t& unit : base) unit = UpperAscii(unit);
    if (base == u"CON" || base == u"PRN" || base == u"AUX" || base == u"NUL" || base == u"CONIN$" ||
        base == u"CONOUT$")
        return true;
    if (base.size() != 4 || (base.compare(0, 3, u"COM") != 0 && base.compare(0, 3, u"LPT") != 0)) return false;
    const char16_t number = base[3];
    return IsDigit(number) || number == u'\u00B9' || number == u'\u00B2' || number == u'\u00B3';
}

// The form FAT and NTFS give the short alias of a long name (GEARBO~1.TXT):
// such a name may already stand for another file of the folder.
bool HasShortNameForm(const std::u16string& iUnits)
{
    const size_t dot = iUnits.rfind(u'.');
    const size_t baseLength = dot == std::u16string::npos ? iUnits.size() : dot;
    const size_t extensionLength = dot == std::u16string::npos ? 0 : iUnits.size() - dot - 1;
    if (baseLength == 0 || baseLength > 8 || extensionLength > 3) return false;
    const size_t tilde = iUnits.rfind(kPositionMark, baseLength - 1);
    if (tilde == std::u16string::npos || tilde + 1 == baseLength) return false;
    for (size_t i = tilde + 1; i < baseLength; ++i)
        if (!IsDigit(iUnits[i])) return false;
    return true;
}

bool IsWindowsReserved(const std::u16string& iUnits)
{
    if (iUnits.empty()) return false;
    for (const char16_t unit : iUnits)
        if (IsForbiddenUnit(unit)) return true;
    return iUnits.back() == u'.' || iUnits.back() == u' ' || IsDeviceName(iUnits);
}

std::u16string Folded(const std::u16string& iUnits)
{
    std::u16string folded = iUnits;
    for (char16_t& unit : folded) unit = CfbUpperUnit(unit);
    return folded;
}

bool IsLiteral(char16_t iUnit, bool iLast)
{
    return (iUnit >= u'a' && iUnit <= u'z') || IsDigit(iUnit) || iUnit == u'-' || iUnit == u'_' ||
           (iUnit == u'.' && !iLast);
}

void AppendHex(std::u16string& ioText, unsigned int iValue, int iDigits)
{
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    for (int shift = 4 * (iDigits - 1); shift >= 0; shift -= 4) ioText += kDigits[(iValue >> shift) & 0xF];
}

bool ReadHex(const std::u16string& iText, size_t iAt, int iDigits, unsigned int& oValue)
{
    if (iAt + static_cast<size_t>(iDigits) > iText.size()) return false;
    oValue = 0;
    for (int i = 0; i < iDigits; ++i) {
        const char16_t unit = iText[iAt + static_cast<size_t>(i)];
        const int digit = IsDigit(unit) ? unit - u'0' : unit >= u'A' && unit <= u'F' ? unit - u'A' + 10 : -1;
        if (digit < 0) return false;
        oValue = oValue * 16 + static_cast<unsigned int>(digit);
    }
    return true;
}

// iEscaped cut after its last whole escape that leaves room for "~" and
// iPosition within the longest file name.
std::u16string WithPosition(const std::u16string& iEscaped, size_t iPosition)
{
    const std::u16string suffix = kPositionMark + ZELUnicodeString(std::to_string(iPosition).c_str()).Units();
    const size_t room = kVornLongestFileName - suffix.size();
    size_t end = 1;  // the escape mark stays
    for (size_t at = 1; at < iEscaped.size();) {
        const bool wide = at + 1 < iEscaped.size() && iEscaped[at + 1] == u'u';
        const size_t length = iEscaped[at] != kEscapeMark ? 1 : wide ? 6 : 3;
        if (at + length > room) break;
        at += length;
        end = at;
    }
    return iEscaped.substr(0, end) + suffix;
}

}  // namespace

bool VornIsPortableFileName(const ZELUnicodeString& iName)
{
    const std::u16string& units = iName.Units();
    size_t utf8Length = 0;
    if (units.empty() || units.size() > kVornLongestFileName || !Utf8Length(units, utf8Length) ||
        utf8Length > kVornLongestFileName)
        return false;
    return units.front() != kEscapeMark && !IsWindowsReserved(units) && !HasShortNameForm(units);
}

ZELUnicodeString VornEscapedFileName(const ZELUnicodeString& iName)
{
    const std::u16string& units = iName.Units();
    std::u16string escaped(1, kEscapeMark);
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (IsLiteral(unit, i + 1 == units.size())) {
            escaped += unit;
        } else if (unit < 0x80) {
            escaped += kEscapeMark;
            AppendHex(escaped, unit, 2);
        } else {
            escaped += kEscapeMark;
            escaped += u'u';
            AppendHex(escaped, unit, 4);
        }
    }
    return ZELUnicodeString(std::move(escaped));
}

bool VornUnescapeFileName(const ZELUnicodeString& iFileName, ZELUnicodeString& oName)
{
    const std::u16string& text = iFileName.Units();
    if (text.empty() || text.front() != kEscapeMark) return false;
    std::u16string name;
    for (size_t at = 1; at < text.size();) {
        unsigned int value = 0;
        if (text[at] != kEscapeMark) {
            name += text[at++];
        } else if (at + 1 < text.size() && text[at + 1] == u'u' && ReadHex(text, at + 2, 4, value)) {
            name += static_cast<char16_t>(value);
            at += 6;
        } else if (ReadHex(text, at + 1, 2, value)) {
            name += static_cast<char16_t>(value);
            at += 3;
        } else {
            return false;
        }
    }
    oName = ZELUnicodeString(std::move(name));
    // Only the one spelling the escape makes stands for a name.
    return VornEscapedFileName(oName).Units() == text;
}

std::vector<ZELUnicodeString> VornAttachmentFileNames(const std::vector<ZELUnicodeString>& iNames)
{
    std::unordered_map<std::u16string, int> sharing;
    for (const ZELUnicodeString& name : iNames) ++sharing[Folded(name.Units())];
    std::unordered_set<std::u16string> taken;
    std::vector<ZELUnicodeString> files;
    files.reserve(iNames.size());
    for (size_t i = 0; i < iNames.size(); ++i) {
        const ZELUnicodeString& name = iNames[i];
        const std::u16string folded = Folded(name.Units());
        // A section file's form is judged on the folded name: the file
        // system may take a non-ASCII letter for the one in "Config".
        const bool kept = sharing[folded] == 1 && VornIsPortableFileName(name) &&
                          !VornHasSectionFileForm(ZELUnicodeString(folded));
        std::u16string file = kept ? name.Units() : VornEscapedFileName(name).Units();
        if (!kept && (file.size() > kVornLongestFileName || taken.count(Folded(file)) != 0))
            file = WithPosition(file, i + 1);
        taken.insert(Folded(file));
        files.emplace_back(std::move(file));
    }
    return files;
}

bool VornSameFileNameIgnoringCase(const ZELUnicodeString& iFirst, const ZELUnicodeString& iSecond)
{
    return Folded(iFirst.Units()) == Folded(iSecond.Units());
}

bool VornPlatformReservesName(const ZELUnicodeString& iName)
{
#if defined(_WIN32)
    return IsWindowsReserved(iName.Units());
#else
    (void)iName;
    return false;
#endif
}
