#include "HtmlInputs.h"

#include <filesystem>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace {

using html_report::SectionClass;
using Json = nlohmann::ordered_json;

// The value of iKey in the object iObject, or null: a record that failed
// early holds only some of its keys.
const Json& Field(const Json& iObject, const char* iKey)
{
    static const Json kNull;
    if (!iObject.is_object()) return kNull;
    const auto found = iObject.find(iKey);
    return found == iObject.end() ? kNull : *found;
}

// The items of an array, or none.
const Json& Items(const Json& iObject, const char* iKey)
{
    static const Json kEmpty = Json::array();
    const Json& value = Field(iObject, iKey);
    return value.is_array() ? value : kEmpty;
}

html_report::Size SizeOf(const Json& iBlob)
{
    const Json& size = Field(iBlob, "size");
    if (!size.is_number_integer()) return std::nullopt;
    return size.get<long long>();
}

std::string TextOf(const Json& iValue) { return iValue.is_string() ? iValue.get<std::string>() : std::string(); }

int NumberOf(const Json& iValue, int iNone)
{
    return iValue.is_number_integer() ? iValue.get<int>() : iNone;
}

std::vector<int> IdsOf(const Json& iObject, const char* iKey)
{
    std::vector<int> ids;
    for (const Json& id : Items(iObject, iKey))
        if (id.is_number_integer()) ids.push_back(id.get<int>());
    return ids;
}

std::vector<html_report::Configuration> ConfigurationsOf(const Json& iRecord)
{
    std::vector<html_report::Configuration> configurations;
    for (const Json& item : Items(iRecord, "configurations")) {
        html_report::Configuration configuration;
        configuration.number = NumberOf(Field(item, "number"), 0);
        configuration.transmit = SizeOf(Field(item, "transmit"));
        configuration.mesh = SizeOf(Field(item, "mesh"));
        configuration.hiddenSolid = IdsOf(item, "hidden_solid_bodies");
        configuration.hiddenSurface = IdsOf(item, "hidden_surface_bodies");
        for (const Json& body : Items(item, "imported_bodies"))
            configuration.imported.push_back(
                {NumberOf(Field(body, "index"), 0), SizeOf(Field(body, "partition")), SizeOf(Field(body, "mesh"))});
        configurations.push_back(std::move(configuration));
    }
    return configurations;
}

std::vector<html_report::AssemblyBody> AssemblyBodiesOf(const Json& iRecord)
{
    std::vector<html_report::AssemblyBody> bodies;
    for (const Json& item : Items(iRecord, "assembly_bodies")) {
        html_report::AssemblyBody body;
        body.index = NumberOf(Field(item, "index"), 0);
        if (Field(item, "name").is_string()) body.name = TextOf(Field(item, "name"));
        body.data = SizeOf(Field(item, "data"));
        bodies.push_back(std::move(body));
    }
    return bodies;
}

std::vector<html_report::Diagnostic> DiagnosticsOf(const Json& iRecord)
{
    std::vector<html_report::Diagnostic> diagnostics;
    for (const Json& item : Items(iRecord, "diagnostics"))
        diagnostics.push_back({TextOf(Field(item, "kind")), TextOf(Field(item, "stream")),
                               NumberOf(Field(item, "configuration"), -1), TextOf(Field(item, "text"))});
    return diagnostics;
}

std::vector<std::string> NotesOf(const Json& iRecord)
{
    std::vector<std::string> notes;
    for (const Json& note : Items(iRecord, "notes"))
        if (note.is_string()) notes.push_back(note.get<std::string>());
    return notes;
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
                                                                    unsigned long long iInputSize)
{
    std::map<std::string, bool> names;
    for (const html_report::Section& section : iInput.sections) names[section.stream];
    for (const html_report::StreamPoint& point : iInput.points) names[point.stream];
    std::vector<std::pair<std::string, unsigned long long>> sizes;
    static const std::vector<html_report::TreeItem> kNoTree;
    const std::vector<html_report::TreeItem>& tree = iInput.tree ? *iInput.tree : kNoTree;
    for (const auto& [name, unused] : names) {
        const html_report::TreeItem* exact = nullptr;
        const html_report::TreeItem* byLeaf = nullptr;
        const html_report::TreeItem* byStorage = nullptr;
        int leafMatches = 0;
        int storageMatches = 0;
        for (const html_report::TreeItem& entry : tree) {
            if (entry.isStorage) continue;
            if (entry.path == name) exact = &entry;
            if (LastComponent(entry.path) == name) {
                byLeaf = &entry;
                ++leafMatches;
            }
            if (InStorageNamed(entry.path, name)) {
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
        else if (name == iInput.name && iInputSize > 0)
            sizes.emplace_back(name, iInputSize);
    }
    return sizes;
}

SectionClass ClassOf(vorn_section_class iClass)
{
    switch (iClass) {
    case VORN_CLASS_TRANSMIT: return SectionClass::Transmit;
    case VORN_CLASS_MESH: return SectionClass::Mesh;
    case VORN_CLASS_SKIPPED_DELTA: return SectionClass::SkippedDelta;
    case VORN_CLASS_OTHER: return SectionClass::Other;
    }
    return SectionClass::Other;
}

// A text the interface handed over, released with vorn_free.
std::string Taken(char* iText)
{
    std::string text = iText ? iText : "";
    vorn_free(iText);
    return text;
}

std::string LastErrorText(vorn_extractor& ioExtractor)
{
    char* text = nullptr;
    if (vorn_last_error(&ioExtractor, &text) != VORN_OK) return "the library gave no reason";
    return text ? Taken(text) : std::string("the library gave no reason");
}

// Every section the last extraction's or scan's scans found, as the library
// recorded them.
std::vector<html_report::Section> FoundSections(vorn_extractor& ioExtractor)
{
    std::vector<html_report::Section> sections;
    size_t count = 0;
    if (vorn_found_section_count(&ioExtractor, &count) != VORN_OK) return sections;
    sections.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        vorn_found_section found{};
        char* stream = nullptr;
        if (vorn_found_section_at(&ioExtractor, i, &found, sizeof found, &stream) != VORN_OK) continue;
        sections.push_back({Taken(stream), ClassOf(found.section_class), found.configuration, found.number,
                            found.complete != 0, found.offset, found.compressed_length, found.end, found.chunks});
    }
    return sections;
}

// The input's storages and streams (or folders and files), or why not.
void ListInto(vorn_extractor& ioExtractor, const std::string& iName, const std::string& iPath,
              const std::string* iBytes, ReportExtras& ioExtras)
{
    const vorn_status listed = iBytes ? vorn_list_memory(&ioExtractor, iBytes->data(), iBytes->size(), iName.c_str())
                                      : vorn_list_path(&ioExtractor, iPath.c_str());
    size_t count = 0;
    if (listed != VORN_OK || vorn_entry_count(&ioExtractor, &count) != VORN_OK) {
        ioExtras.treeError = LastErrorText(ioExtractor);
        return;
    }
    std::vector<html_report::TreeItem> tree;
    tree.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        vorn_entry_kind kind = VORN_ENTRY_STREAM;
        char* path = nullptr;
        unsigned long long size = 0;
        if (vorn_entry(&ioExtractor, i, &kind, &path, &size) != VORN_OK) continue;
        tree.push_back({kind == VORN_ENTRY_STORAGE, size, Taken(path)});
    }
    ioExtras.tree = std::move(tree);
}

}  // namespace

void KeepReportPoint(void* ioPoints, const vorn_diagnostic* iDiagnostic)
{
    // Failed chunks need no event: a section cut short ends where its chunk
    // failed, and the report marks it there.
    if (!iDiagnostic || iDiagnostic->kind != VORN_EVENT_STREAM_DAMAGED || iDiagnostic->offset < 0) return;
    auto& points = *static_cast<std::vector<html_report::StreamPoint>*>(ioPoints);
    // A stream-damaged event with a place is the scan's cost defences: they
    // stopped the scan there, or from there tried only candidates that carry
    // a payload tag.
    const html_report::PointKind kind = iDiagnostic->reason == VORN_REASON_SCAN_STOPPED
                                            ? html_report::PointKind::DefenceStopped
                                            : html_report::PointKind::DefenceTightened;
    points.push_back({iDiagnostic->stream ? iDiagnostic->stream : "", kind, iDiagnostic->offset,
                      iDiagnostic->text ? iDiagnostic->text : ""});
}

ReportExtras GatherReportExtras(vorn_extractor& ioExtractor, const std::string& iName, const std::string& iPath,
                                const std::string* iBytes, std::vector<html_report::StreamPoint> iPoints)
{
    ReportExtras extras;
    extras.points = std::move(iPoints);
    extras.sections = FoundSections(ioExtractor);
    if (iBytes) {
        extras.inputSize = iBytes->size();
    } else {
        std::error_code error;
        const fs::path path = fs::u8path(iPath);
        if (!fs::is_directory(path, error)) {
            const auto size = fs::file_size(path, error);
            if (!error) extras.inputSize = static_cast<unsigned long long>(size);
        }
    }
    // Last: the listing replaces what the handle holds of the run.
    ListInto(ioExtractor, iName, iPath, iBytes, extras);
    return extras;
}

html_report::Input ReportInput(const Json& iRecord, ReportExtras&& ioExtras)
{
    html_report::Input input;
    input.name = TextOf(Field(iRecord, "path"));
    input.kind = TextOf(Field(iRecord, "kind"));
    input.outcome = TextOf(Field(iRecord, "result"));
    input.reason = TextOf(Field(iRecord, "error"));
    input.tree = std::move(ioExtras.tree);
    input.treeError = std::move(ioExtras.treeError);
    input.sections = std::move(ioExtras.sections);
    input.points = std::move(ioExtras.points);
    input.streamSizes = StreamSizes(input, ioExtras.inputSize);
    input.extracted = Field(iRecord, "configurations").is_array();
    if (input.extracted) {
        input.configurations = ConfigurationsOf(iRecord);
        input.assemblyBodies = AssemblyBodiesOf(iRecord);
    }
    input.diagnostics = DiagnosticsOf(iRecord);
    input.notes = NotesOf(iRecord);
    return input;
}
