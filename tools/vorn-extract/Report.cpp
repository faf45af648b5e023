#include "Report.h"

#include <cstdio>

#include "ZELTextCodec.h"

namespace {

std::string Padded(const std::string& iLabel, size_t iWidth)
{
    return iLabel.size() >= iWidth ? iLabel + " " : iLabel + std::string(iWidth - iLabel.size(), ' ');
}

std::string IdsText(const std::vector<int>& iIds)
{
    if (iIds.empty()) return "none";
    std::string text;
    for (const int id : iIds) text += (text.empty() ? "" : ", ") + std::to_string(id);
    return text;
}

std::string BlobText(const Blob& iBlob) { return iBlob.present ? SizeText(iBlob.size) : "none"; }

Json BlobJson(const Blob& iBlob)
{
    if (!iBlob.present) return nullptr;
    Json blob;
    blob["size"] = iBlob.size;
    blob["sha256"] = iBlob.sha256;
    blob["file"] = iBlob.file.empty() ? Json(nullptr) : Json(iBlob.file);
    return blob;
}

Json TextOrNull(const std::string& iText) { return iText.empty() ? Json(nullptr) : Json(iText); }

// Every key an input has in any mode, in their fixed order; the mode fills
// its own and leaves the others null.
Json InputSkeleton(size_t iIndex, const std::string& iName, const std::string& iKind)
{
    Json input;
    input["index"] = iIndex;
    input["path"] = iName;
    input["kind"] = iKind;
    input["result"] = "failed";
    input["error"] = nullptr;
    input["hresult"] = nullptr;
    input["configurations"] = nullptr;
    input["assembly_bodies"] = nullptr;
    input["sections"] = nullptr;
    input["entries"] = nullptr;
    input["diagnostics"] = Json::array();
    input["notes"] = Json::array();
    input["output"] = nullptr;
    return input;
}

// A JSON array of iItems, each made by iToJson.
template <typename Item, typename ToJson>
Json ArrayOf(const std::vector<Item>& iItems, ToJson iToJson)
{
    Json array = Json::array();
    for (const Item& item : iItems) array.push_back(iToJson(item));
    return array;
}

Json ImportedBodyJson(const ImportedBody& iBody)
{
    Json body;
    body["index"] = iBody.index;
    body["partition"] = BlobJson(iBody.partition);
    body["mesh"] = BlobJson(iBody.mesh);
    return body;
}

Json ConfigurationJson(const ConfigurationResult& iConfiguration)
{
    Json configuration;
    configuration["number"] = iConfiguration.number;
    configuration["transmit"] = BlobJson(iConfiguration.transmit);
    configuration["mesh"] = BlobJson(iConfiguration.mesh);
    configuration["hidden_solid_bodies"] = iConfiguration.hiddenSolid;
    configuration["hidden_surface_bodies"] = iConfiguration.hiddenSurface;
    configuration["imported_bodies"] = ArrayOf(iConfiguration.imported, ImportedBodyJson);
    return configuration;
}

Json AssemblyBodyJson(const AssemblyBody& iBody)
{
    Json body;
    body["index"] = iBody.index;
    body["name"] = iBody.nameKnown ? Json(iBody.name) : Json(nullptr);
    body["data"] = BlobJson(iBody.data);
    return body;
}

Json SectionJson(const ScannedSection& iSection)
{
    Json section;
    section["kind"] = iSection.kind;
    section["position"] = iSection.position;
    section["chunks"] = iSection.chunks;
    section["complete"] = iSection.complete;
    section["data"] = BlobJson(iSection.data);
    return section;
}

Json DiagnosticJson(const InputDiagnostic& iDiagnostic)
{
    Json diagnostic;
    diagnostic["kind"] = iDiagnostic.kind;
    diagnostic["stream"] = TextOrNull(iDiagnostic.stream);
    diagnostic["configuration"] = iDiagnostic.configuration < 0 ? Json(nullptr) : Json(iDiagnostic.configuration);
    diagnostic["text"] = iDiagnostic.text;
    return diagnostic;
}

constexpr size_t kLabelWidth = 24;

std::string ScanSummaryText(const InputResult& iResult)
{
    std::string text = "  " + Padded("sections found", kLabelWidth + 2) + std::to_string(iResult.sections.size()) + "\n";
    for (const ScannedSection& section : iResult.sections) {
        text += "    " + Padded(section.kind + " at " + std::to_string(section.position), kLabelWidth) +
                SizeText(section.data.size) + (section.complete ? "" : ", cut short") + "  " + section.data.sha256 + "\n";
    }
    for (const std::string& note : iResult.notes) text += "  note: " + PrintableName(note) + "\n";
    if (!iResult.outputFolder.empty()) text += "  written to " + PrintableName(iResult.outputFolder) + "\n";
    return text;
}

}  // namespace

std::string SizeText(long long iBytes)
{
    char human[32];
    if (iBytes < 1024) {
        std::snprintf(human, sizeof human, "%lld B", iBytes);
    } else {
        static const char* const kUnits[] = {"KiB", "MiB", "GiB"};
        double value = static_cast<double>(iBytes) / 1024.0;
        int unit = 0;
        while (value >= 1024.0 && unit < 2) {
            value /= 1024.0;
            ++unit;
        }
        std::snprintf(human, sizeof human, "%.1f %s", value, kUnits[unit]);
    }
    return std::to_string(iBytes) + (iBytes == 1 ? " byte (" : " bytes (") + human + ")";
}

std::string PrintableName(const std::string& iName)
{
    std::string text;
    const auto escape = [&text](unsigned char iByte) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", iByte);
        text += escaped;
    };
    for (size_t i = 0; i < iName.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(iName[i]);
        const unsigned char next = i + 1 < iName.size() ? static_cast<unsigned char>(iName[i + 1]) : 0;
        if (byte < 0x20 || byte == 0x7F) {
            escape(byte);
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // U+0080 to U+009F: terminals take U+009B as the start of a
            // control sequence, as they do ESC [.
            escape(byte);
            escape(next);
            ++i;
        } else {
            text += static_cast<char>(byte);
        }
    }
    return ZELEscapeUndecodableBytes(text);
}

std::string SummaryText(const InputResult& iResult)
{
    std::string text = PrintableName(iResult.name.empty() ? iResult.path : iResult.name) + ": ";
    if (!iResult.ok) {
        text += "FAILED: " + iResult.error + "\n";
        return text;
    }
    text += std::string(OutcomeText(iResult)) + " (" + InputKindText(iResult) + ")\n";
    if (iResult.scanned) return text + ScanSummaryText(iResult);

    std::vector<int> numbers;
    for (const ConfigurationResult& configuration : iResult.configurations) numbers.push_back(configuration.number);
    text += "  " + Padded("configurations extracted", kLabelWidth + 2) + IdsText(numbers) + "\n";
    for (const ConfigurationResult& configuration : iResult.configurations) {
        text += "  configuration " + std::to_string(configuration.number) + "\n";
        text += "    " + Padded("transmit data", kLabelWidth) + BlobText(configuration.transmit) + "\n";
        text += "    " + Padded("mesh", kLabelWidth) + BlobText(configuration.mesh) + "\n";
        text += "    " + Padded("hidden solid bodies", kLabelWidth) + IdsText(configuration.hiddenSolid) + "\n";
        text += "    " + Padded("hidden surface bodies", kLabelWidth) + IdsText(configuration.hiddenSurface) + "\n";
        if (configuration.imported.empty()) text += "    " + Padded("imported bodies", kLabelWidth) + "none\n";
        for (const ImportedBody& body : configuration.imported)
            text += "    " + Padded("imported body " + std::to_string(body.index), kLabelWidth) + "partition " +
                    BlobText(body.partition) + ", mesh " + BlobText(body.mesh) + "\n";
    }

    if (iResult.assemblyBodies.empty()) {
        text += "  " + Padded("assembly bodies", kLabelWidth + 2) + "none\n";
    } else {
        text += "  " + Padded("assembly bodies", kLabelWidth + 2) + std::to_string(iResult.assemblyBodies.size()) +
                "\n";
        for (const AssemblyBody& body : iResult.assemblyBodies) {
            const std::string label = std::to_string(body.index) + "  " +
                                      (body.nameKnown ? PrintableName(body.name) : std::string("(name unknown)"));
            text += "    " + Padded(label, kLabelWidth) + (body.data.present ? SizeText(body.data.size) : "no section") +
                    "\n";
        }
    }
    for (const std::string& note : iResult.notes) text += "  note: " + PrintableName(note) + "\n";
    if (!iResult.outputFolder.empty()) text += "  written to " + PrintableName(iResult.outputFolder) + "\n";
    return text;
}

const char* InputKindText(const InputResult& iResult)
{
    // The scan reads any file as bytes, whatever its name says.
    return iResult.scanned && iResult.kind != InputKind::Missing ? "file" : KindText(iResult.kind);
}

const char* OutcomeText(const InputResult& iResult)
{
    if (!iResult.ok) return "failed";
    return iResult.partial ? "partial" : "extracted";
}

Json InputJson(const InputResult& iResult)
{
    Json input = InputSkeleton(iResult.index, iResult.name.empty() ? iResult.path : iResult.name, InputKindText(iResult));
    input["result"] = OutcomeText(iResult);
    input["error"] = iResult.ok ? Json(nullptr) : Json(iResult.error);
    if (iResult.libraryCalled) input["hresult"] = HresultText(iResult.hresult);
    if (iResult.scanned) {
        input["sections"] = ArrayOf(iResult.sections, SectionJson);
    } else {
        input["configurations"] = ArrayOf(iResult.configurations, ConfigurationJson);
        input["assembly_bodies"] = ArrayOf(iResult.assemblyBodies, AssemblyBodyJson);
    }
    input["diagnostics"] = ArrayOf(iResult.diagnostics, DiagnosticJson);
    input["notes"] = iResult.notes;
    input["output"] = TextOrNull(iResult.outputFolder);
    return input;
}

std::string ListingText(const std::string& iPath, const std::vector<TreeEntry>& iEntries)
{
    std::string text = PrintableName(iPath) + ":\n";
    for (const TreeEntry& entry : iEntries) {
        char line[64];
        if (entry.isStorage)
            std::snprintf(line, sizeof line, "  storage %12s  ", "-");
        else
            std::snprintf(line, sizeof line, "  stream  %12llu  ", entry.size);
        text += line + PrintableName(entry.name) + "\n";
    }
    return text;
}

Json ListingJson(size_t iIndex, const std::string& iPath, bool iOk, const std::string& iError,
                 const std::vector<TreeEntry>& iEntries)
{
    Json input = InputSkeleton(iIndex, iPath, "compound file or folder");
    input["result"] = iOk ? "listed" : "failed";
    if (!iOk) {
        input["error"] = iError;
        return input;
    }
    Json entries = Json::array();
    for (const TreeEntry& entry : iEntries) {
        Json item;
        item["kind"] = entry.isStorage ? "storage" : "stream";
        item["size"] = entry.size;
        item["name"] = entry.name;
        entries.push_back(item);
    }
    input["entries"] = entries;
    return input;
}

Json DocumentJson(const std::string& iMode, const Json& iInputs, int iExitStatus)
{
    Json totals{{"inputs", iInputs.size()}, {"extracted", 0}, {"partial", 0}, {"failed", 0}};
    for (const Json& input : iInputs) {
        const std::string result = input["result"];
        const char* counter = result == "failed" ? "failed" : result == "partial" ? "partial" : "extracted";
        totals[counter] = totals[counter].get<int>() + 1;
    }
    Json document;
    document["schema"] = kJsonSchemaVersion;
    document["tool"] = "vorn-extract";
    document["version"] = VORN_VERSION;
    document["mode"] = iMode;
    document["inputs"] = iInputs;
    document["totals"] = totals;
    document["exit_status"] = iExitStatus;
    return document;
}

std::string JsonLine(const Json& iInput)
{
    Json line;
    line["schema"] = kJsonSchemaVersion;
    for (const auto& item : iInput.items()) line[item.key()] = item.value();
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string JsonText(const Json& iDocument)
{
    return iDocument.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}
