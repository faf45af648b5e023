// The sections a scan kept, read from the scan's results when asked for,
// and every section the scans of the last call found, with its place and
// class. The results are the handle's until its next call, which removes
// them, so a later scan of a file of the same name never shows sections of
// an earlier one.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "capi/VornCapiBoundary.h"
#include "capi/VornCapiHandle.h"
#include "service/events/VornCatalogue.h"
#include "service/results/VornResultStore.h"
#include "ZELUnicodeString.h"

void VornCollectScannedSections(vorn_extractor& ioExtractor)
{
    const VornExtractionRecord& record = VornServiceState::Record(ioExtractor.Services());
    const std::vector<VornFoundSection>& found = record.sections;
    // A later section of the same file name replaced the file of an earlier
    // one: the bytes belong to the last, taken first here.
    std::set<std::string> taken;
    for (auto section = found.rbegin(); section != found.rend(); ++section) {
        const bool kept =
            section->sectionClass == VornSectionClass::Transmit || section->sectionClass == VornSectionClass::Mesh;
        if (!kept || section->file.empty() || !taken.insert(section->file).second) continue;
        VornScannedSection scanned;
        scanned.kind = section->sectionClass == VornSectionClass::Mesh ? VORN_SECTION_MESH : VORN_SECTION_TRANSMIT;
        scanned.number = section->number;
        VornPathFromUtf8(section->file.c_str(), scanned.path);
        if (!VornResultSize(record.results, scanned.path, scanned.size)) continue;
        scanned.position = section->offset;
        scanned.chunks = section->chunks;
        scanned.complete = section->complete;
        ioExtractor.sections.push_back(std::move(scanned));
    }
    std::reverse(ioExtractor.sections.begin(), ioExtractor.sections.end());
    std::stable_sort(ioExtractor.sections.begin(), ioExtractor.sections.end(),
                     [](const VornScannedSection& iLeft, const VornScannedSection& iRight) {
                         return std::tie(iLeft.number, iLeft.kind) < std::tie(iRight.number, iRight.kind);
                     });
}

char* VornScannedBytes(vorn_extractor& ioExtractor, const VornScannedSection& iSection, size_t& oSize)
{
    return VornReadResult(VornServiceState::Record(ioExtractor.Services()).results, iSection.path, oSize, std::numeric_limits<size_t>::max());
}

namespace {

vorn_section_class ClassOf(VornSectionClass iClass)
{
    switch (iClass) {
    case VornSectionClass::Transmit: return VORN_CLASS_TRANSMIT;
    case VornSectionClass::Mesh: return VORN_CLASS_MESH;
    case VornSectionClass::SkippedDelta: return VORN_CLASS_SKIPPED_DELTA;
    case VornSectionClass::Other: return VORN_CLASS_OTHER;
    }
    return VORN_CLASS_OTHER;
}

}  // namespace

extern "C" {

vorn_status vorn_found_section_count(vorn_extractor* ioExtractor, size_t* oCount)
{
    if (oCount) *oCount = 0;
    if (!ioExtractor || !oCount) return VORN_E_INVALID_ARGUMENT;
    return VornGuarded([&] {
        *oCount = VornServiceState::Record(ioExtractor->Services()).sections.size();
        return VORN_OK;
    });
}

vorn_status vorn_found_section_at(vorn_extractor* ioExtractor, size_t iIndex, vorn_found_section* oSection,
                                  size_t iInfoSize, char** oStream)
{
    if (oStream) *oStream = nullptr;
    if (!ioExtractor || !oSection) return VORN_E_INVALID_ARGUMENT;
    return VornGuarded([&] {
        const std::vector<VornFoundSection>& found = VornServiceState::Record(ioExtractor->Services()).sections;
        if (iIndex >= found.size()) return VORN_E_INVALID_ARGUMENT;
        const VornFoundSection& section = found[iIndex];
        vorn_found_section info{};
        info.section_class = ClassOf(section.sectionClass);
        info.configuration = section.configuration;
        info.number = section.number;
        info.complete = section.complete ? 1 : 0;
        info.offset = section.offset;
        info.compressed_length = section.compressedLength;
        info.end = section.end;
        info.chunks = section.chunks;
        std::memcpy(oSection, &info, std::min(iInfoSize, sizeof info));
        if (oStream) return VornHandOverText(section.stream.data(), section.stream.size(), oStream);
        return VORN_OK;
    });
}

}  // extern "C"
