#include "HtmlServiceInputs.h"

#include <filesystem>
#include <system_error>

#include "Extraction.h"
#include "Inputs.h"
#include "Listing.h"
#include "VornCatalogue.h"

namespace fs = std::filesystem;

namespace {

using html_report::SectionClass;

// The sections the tool's whole-file scan keeps. Their place in the file is
// known, not their compressed extent, which only the library's own records
// give; they are drawn from their first chunk header.
std::vector<html_report::Section> ScannedSections(const InputResult& iResult)
{
    std::vector<html_report::Section> sections;
    for (const ScannedSection& scanned : iResult.sections) {
        html_report::Section section;
        section.stream = iResult.name;
        section.sectionClass = scanned.kind == "mesh" ? SectionClass::Mesh : SectionClass::Transmit;
        section.complete = scanned.complete;
        section.offset = scanned.position;
        section.end = scanned.position;
        section.chunks = scanned.chunks;
        section.placedOnly = true;
        sections.push_back(std::move(section));
    }
    return sections;
}

SectionClass ClassOf(VornSectionClass iClass)
{
    switch (iClass) {
    case VornSectionClass::Transmit: return SectionClass::Transmit;
    case VornSectionClass::Mesh: return SectionClass::Mesh;
    case VornSectionClass::SkippedDelta: return SectionClass::SkippedDelta;
    case VornSectionClass::Other: return SectionClass::Other;
    }
    return SectionClass::Other;
}

std::vector<html_report::Section> FoundSections(const VornExtractStreamsServices& iService)
{
    std::vector<html_report::Section> sections;
    for (const VornFoundSection& found : VornLastExtractionSections(iService))
        sections.push_back({found.stream, ClassOf(found.sectionClass), found.configuration, found.number,
                            found.complete, found.offset, found.compressedLength, found.end, found.chunks});
    return sections;
}

std::vector<html_report::StreamPoint> DefencePoints(const VornExtractStreamsServices& iService)
{
    std::vector<html_report::StreamPoint> points;
    for (const VornDiagnostic& diagnostic : VornLastExtractionDiagnostics(iService)) {
        if (diagnostic.at < 0) continue;
        if (diagnostic.step == VornStep::WasteBudgetSpent)
            points.push_back({diagnostic.stream, html_report::PointKind::DefenceTightened, diagnostic.at, diagnostic.text});
        else if (diagnostic.step == VornStep::WasteLimitReached)
            points.push_back({diagnostic.stream, html_report::PointKind::DefenceStopped, diagnostic.at, diagnostic.text});
    }
    return points;
}

}  // namespace

ReportExtras GatherServiceReportExtras(const VornExtractStreamsServices& iService, const Input& iInput,
                                       const InputResult& iResult)
{
    ReportExtras extras;
    std::error_code error;
    const fs::path path = fs::u8path(iInput.path);
    const bool isFolder = fs::is_directory(path, error);
    if (!isFolder) {
        const auto size = fs::file_size(path, error);
        if (!error) extras.inputSize = static_cast<unsigned long long>(size);
    }
    if (iResult.scanned) {
        extras.sections = ScannedSections(iResult);
    } else if (iResult.libraryCalled) {
        extras.sections = FoundSections(iService);
        extras.points = DefencePoints(iService);
    }
    std::vector<TreeEntry> entries;
    if (iResult.kind != InputKind::Missing && ListTree(iInput.path, isFolder, entries, extras.treeError)) {
        extras.tree.emplace();
        for (const TreeEntry& entry : entries) extras.tree->push_back({entry.isStorage, entry.size, entry.name});
    } else if (extras.treeError.empty()) {
        extras.treeError = iResult.error;
    }
    return extras;
}
