#include "HtmlInputs.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "Extraction.h"
#include "Inputs.h"
#include "VornCatalogue.h"

namespace fs = std::filesystem;

namespace {

using html_report::SectionClass;

html_report::Size SizeOf(const Json& iBlob)
{
    if (!iBlob.is_object()) return std::nullopt;
    return iBlob.value("size", 0LL);
}

std::string TextOf(const Json& iValue) { return iValue.is_string() ? iValue.get<std::string>() : std::string(); }

std::vector<html_report::Configuration> ConfigurationsOf(const Json& iRecord)
{
    std::vector<html_report::Configuration> configurations;
    for (const Json& item : iRecord["configurations"]) {
        html_report::Configuration configuration;
        configuration.number = item.value("number", 0);
        configuration.transmit = SizeOf(item["transmit"]);
        configuration.mesh = SizeOf(item["mesh"]);
        configuration.hiddenSolid = item["hidden_solid_bodies"].get<std::vector<int>>();
        configuration.hiddenSurface = item["hidden_surface_bodies"].get<std::vector<int>>();
        for (const Json& body : item["imported_bodies"])
            configuration.imported.push_back({body.value("index", 0), SizeOf(body["partition"]), SizeOf(body["mesh"])});
        configurations.push_back(std::move(configuration));
    }
    return configurations;
}

std::vector<html_report::AssemblyBody> AssemblyBodiesOf(const Json& iRecord)
{
    std::vector<html_report::AssemblyBody> bodies;
    for (const Json& item : iRecord["assembly_bodies"]) {
        html_report::AssemblyBody body;
        body.index = item.value("index", 0);
        if (item["name"].is_string()) body.name = item["name"].get<std::string>();
        body.data = SizeOf(item["data"]);
        bodies.push_back(std::move(body));
    }
    return bodies;
}

std::vector<html_report::Diagnostic> DiagnosticsOf(const Json& iRecord)
{
    std::vector<html_report::Diagnostic> diagnostics;
    for (const Json& item : iRecord["diagnostics"])
        diagnostics.push_back({TextOf(item["kind"]), TextOf(item["stream"]),
                               item["configuration"].is_number() ? item["configuration"].get<int>() : -1,
                               TextOf(item["text"])});
    return diagnostics;
}

// The last component of a path whose components are joined with "/".
std::string LastComponent(std::string iPath)
{
    if (!iPath.empty() && iPath.back() == '/') iPath.pop_back();
    const size_t slash = iPath.rfind('/');
    return slash == std::string::npos ? iPath : iPath.substr(slash + 1);
}

// True when iPath lies in a storage named iStorage (at any depth).
bool InStorageNamed(const std::string& iPath, const std::string& iStorage)
{
    const std::string inside = iStorage + "/";
    return iPath.compare(0, inside.size(), inside) == 0 || iPath.find("/" + inside) != std::string::npos;
}

// The size of each stream the sections and points name. Scans name a
// stream by its own name (or, for a stream the library reaches through its
// storage, by the storage's); the listing gives paths, so a name matches the
// stream of that path or, failing that, the one stream of that last
// component, or the one stream inside a storage of that name. A name the
// tree does not hold is the whole input's (the scan of a whole file) when it
// is the input's.
std::vector<std::pair<std::string, unsigned long long>> StreamSizes(const html_report::Input& iInput,
                                                                    const ReportExtras& iExtras,
                                                                    const std::string& iInputPath)
{
    std::map<std::string, bool> names;
    for (const html_report::Section& section : iInput.sections) names[section.stream];
    for (const html_report::StreamPoint& point : iInput.points) names[point.stream];
    std::vector<std::pair<std::string, unsigned long long>> sizes;
    static const std::vector<TreeEntry> kNoTree;
    const std::vector<TreeEntry>& tree = iExtras.tree ? *iExtras.tree : kNoTree;
    for (const auto& [name, unused] : names) {
        const TreeEntry* exact = nullptr;
        const TreeEntry* byLeaf = nullptr;
        const TreeEntry* byStorage = nullptr;
        int leafMatches = 0;
        int storageMatches = 0;
        for (const TreeEntry& entry : tree) {
            if (entry.isStorage) continue;
            if (entry.name == name) exact = &entry;
            if (LastComponent(entry.name) == name) {
                byLeaf = &entry;
                ++leafMatches;
            }
            if (InStorageNamed(entry.name, name)) {
                byStorage = &entry;
                ++storageMatches;
            }
        }
        if (exact)
            sizes.emplace_back(name, exact->size);
        else if (leafMatches == 1)
            sizes.emplace_back(name, byLeaf->size);
        else if (leafMatches == 0 && storageMatches == 1)
            sizes.emplace_back(name, byStorage->size);
        else if (name == iInputPath && iExtras.inputSize > 0)
            sizes.emplace_back(name, iExtras.inputSize);
    }
    return sizes;
}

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

// Every section the extraction's scans found, as the library recorded them.
std::vector<html_report::Section> FoundSections(const VornExtractStreamsServices& iService)
{
    std::vector<html_report::Section> sections;
    for (const VornFoundSection& found : VornLastExtractionSections(iService))
        sections.push_back({found.stream, ClassOf(found.sectionClass), found.configuration, found.number,
                            found.complete, found.offset, found.compressedLength, found.end, found.chunks});
    return sections;
}

// Where the scan's cost defences acted, from the diagnostics that name a place.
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

ReportExtras GatherReportExtras(const VornExtractStreamsServices& iService, const Input& iInput,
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
    if (iResult.kind != InputKind::Missing && ListTree(iInput.path, isFolder, entries, extras.treeError))
        extras.tree = std::move(entries);
    else if (extras.treeError.empty())
        extras.treeError = iResult.error;
    return extras;
}

html_report::Input ReportInput(const Json& iRecord, ReportExtras&& ioExtras)
{
    html_report::Input input;
    input.name = TextOf(iRecord["path"]);
    input.kind = TextOf(iRecord["kind"]);
    input.outcome = TextOf(iRecord["result"]);
    input.reason = TextOf(iRecord["error"]);
    if (ioExtras.tree) {
        input.tree.emplace();
        for (const TreeEntry& entry : *ioExtras.tree) input.tree->push_back({entry.isStorage, entry.size, entry.name});
    }
    input.treeError = ioExtras.treeError;
    input.sections = std::move(ioExtras.sections);
    input.points = std::move(ioExtras.points);
    input.streamSizes = StreamSizes(input, ioExtras, input.name);
    input.extracted = iRecord["configurations"].is_array();
    if (input.extracted) {
        input.configurations = ConfigurationsOf(iRecord);
        input.assemblyBodies = AssemblyBodiesOf(iRecord);
    }
    input.diagnostics = DiagnosticsOf(iRecord);
    input.notes = iRecord["notes"].get<std::vector<std::string>>();
    return input;
}

bool WriteReport(const std::string& iPath, const html_report::Report& iReport, std::string& oError)
{
    const std::string page = RenderReport(iReport);
    std::ofstream file(fs::u8path(iPath), std::ios::binary | std::ios::trunc);
    if (file) file.write(page.data(), static_cast<std::streamsize>(page.size()));
    if (file) file.close();
    if (!file) {
        oError = std::string("cannot write the report: ") + std::strerror(errno);
        return false;
    }
    return true;
}
