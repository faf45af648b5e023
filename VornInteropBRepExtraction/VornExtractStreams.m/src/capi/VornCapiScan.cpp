// The sections a scan wrote, taken from the work directory (or the memory
// that stands for it) into the handle.
// The scan names its files only by stem and number and no accessor of the
// class reads them; holding them in the handle also keeps a later scan of a
// file of the same name from showing sections of an earlier one.
#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "VornCapiHandle.h"
#include "VornInternal.h"
#include "ZELSystem.h"

#include "VornResultStore.h"
#include "VornServiceAccess.h"

namespace {

struct SectionName {
    vorn_section_kind kind;
    int number;
};

// "<stem>-Data-<k>" or "<stem>-Mesh-<m>", with a plain decimal number.
std::optional<SectionName> ParseSectionName(const std::string& iName, const std::string& iStem)
{
    static const struct {
        const char* infix;
        vorn_section_kind kind;
    } kInfixes[] = {{"-Data-", VORN_SECTION_TRANSMIT}, {"-Mesh-", VORN_SECTION_MESH}};
    if (iName.compare(0, iStem.size(), iStem) != 0) return std::nullopt;
    for (const auto& infix : kInfixes) {
        const std::string prefix = iStem + infix.infix;
        if (iName.size() <= prefix.size() || iName.size() > prefix.size() + 9) continue;
        if (iName.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = iName.substr(prefix.size());
        if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
            continue;
        }
        return SectionName{infix.kind, std::stoi(digits)};
    }
    return std::nullopt;
}

}  // namespace

void VornCollectScannedSections(vorn_extractor& ioExtractor, const ZELUnicodeString& iInput)
{
    const ZELUnicodeString& directory = VornServiceAccess::ExtractPath(ioExtractor.Services());
    const std::string stem = ZELOmxFilePath(iInput.CastToCharPtr()).GetFileName();
    const ZELListValZELUnicodeString names = VornResultNames(ioExtractor.Services());
    for (int i = 1; i <= names.Size(); ++i) {
        const std::optional<SectionName> section = ParseSectionName(names.GetR(i).CastToCharPtr(), stem);
        if (!section) continue;
        const ZELUnicodeString path = VornJoinPath(directory, names.GetR(i));
        int size = 0;
        const std::unique_ptr<char[]> bytes(VornReadResult(ioExtractor.Services(), path, size));
        if (bytes) ioExtractor.sections.push_back({section->kind, section->number, std::string(bytes.get(), size)});
        VornRemoveResult(ioExtractor.Services(), path);
    }
    std::sort(ioExtractor.sections.begin(), ioExtractor.sections.end(),
              [](const VornScannedSection& iLeft, const VornScannedSection& iRight) {
                  return std::tie(iLeft.number, iLeft.kind) < std::tie(iRight.number, iRight.kind);
              });
}
