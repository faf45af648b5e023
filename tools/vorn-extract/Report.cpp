#include "Report.h"

#include <cstdio>
#include <vector>

namespace {

// Fills a label up to a column. One that is too long still gets a single space, so label and value
// never run together. The width counts bytes, so a name with multi-byte characters gets fewer
// spaces.
std::string Padded(const std::string& iLabel, size_t iWidth)
{
    return iLabel.size() >= iWidth ? iLabel + " " : iLabel + std::string(iWidth - iLabel.size(), ' ');
}

std::string IdsText(const Json& iIds)
{
    if (!iIds.is_array() || iIds.empty()) return "none";
    std::string text;
    for (const Json& id : iIds) text += (text.empty() ? "" : ", ") + std::to_string(id.get<long long>());
    return text;
}

std::string TextOf(const Json& iValue) { return iValue.is_string() ? iValue.get<std::string>() : std::string(); }

long long SizeOf(const Json& iBlob) { return iBlob.is_object() ? iBlob.value("size", 0LL) : 0; }

std::string BlobText(const Json& iBlob) { return iBlob.is_object() ? SizeText(SizeOf(iBlob)) : "none"; }

// Items of an array the record may hold as null.
const Json& ArrayOrEmpty(const Json& iValue)
{
    static const Json kEmpty = Json::array();
    return iValue.is_array() ? iValue : kEmpty;
}

// The length of a valid UTF-8 sequence at iAt, 0 when there is none.
size_t Utf8Length(const std::string& iText, size_t iAt)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(iText[i]); };
    const unsigned char lead = byte(iAt);
    if (lead < 0x80) return 1;
    size_t length = 0;
    char32_t codePoint = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) length = 2, codePoint = lead & 0x1F, minimum = 0x80;
    else if ((lead & 0xF0) == 0xE0) length = 3, codePoint = lead & 0x0F, minimum = 0x800;
    else if ((lead & 0xF8) == 0xF0) length = 4, codePoint = lead & 0x07, minimum = 0x10000;
    if (length == 0 || iAt + length > iText.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(iAt + k) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(iAt + k) & 0x3F);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    return codePoint < minimum || codePoint > 0x10FFFF || surrogate ? 0 : length;
}

std::string Escaped(unsigned char iByte)
{
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", iByte);
    return escaped;
}

// Lines indented by four spaces use this width and lines indented by two use it plus 2, so values
// start in the same column: 4 + 24 = 2 + 26.
constexpr size_t kLabelWidth = 24;

std::string NotesText(const Json& iRecord)
{
    std::string text;
    for (const Json& note : ArrayOrEmpty(iRecord["notes"])) text += "  note: " + PrintableName(TextOf(note)) + "\n";
    if (iRecord["output"].is_string()) text += "  written to " + PrintableName(TextOf(iRecord["output"])) + "\n";
    return text;
}

std::string ScanSummaryText(const Json& iRecord)
{
    const Json& sections = ArrayOrEmpty(iRecord["sections"]);
    std::string text = "  " + Padded("sections found", kLabelWidth + 2) + std::to_string(sections.size()) + "\n";
    for (const Json& section : sections) {
        const Json& data = section["data"];
        text += "    " + Padded(TextOf(section["kind"]) + " at " + std::to_string(section.value("position", 0LL)), kLabelWidth) +
                SizeText(SizeOf(data)) + (section.value("complete", true) ? "" : ", cut short") + "  " +
                (data.is_object() ? TextOf(data["sha256"]) : std::string()) + "\n";
    }
    return text + NotesText(iRecord);
}

std::string ConfigurationText(const Json& iConfiguration)
{
    std::string text = "  configuration " + std::to_string(iConfiguration.value("number", 0)) + "\n";
    text += "    " + Padded("transmit data", kLabelWidth) + BlobText(iConfiguration["transmit"]) + "\n";
    text += "    " + Padded("mesh", kLabelWidth) + BlobText(iConfiguration["mesh"]) + "\n";
    text += "    " + Padded("hidden solid bodies", kLabelWidth) + IdsText(iConfiguration["hidden_solid_bodies"]) + "\n";
    text += "    " + Padded("hidden surface bodies", kLabelWidth) + IdsText(iConfiguration["hidden_surface_bodies"]) +
            "\n";
    const Json& imported = ArrayOrEmpty(iConfiguration["imported_bodies"]);
    if (imported.empty()) text += "    " + Padded("imported bodies", kLabelWidth) + "none\n";
    for (const Json& body : imported)
        text += "    " + Padded("imported body " + std::to_string(body.value("index", 0)), kLabelWidth) + "partition " +
                BlobText(body["partition"]) + ", mesh " + BlobText(body["mesh"]) + "\n";
    return text;
}

std::string AssemblyBodiesText(const Json& iBodies)
{
    if (iBodies.empty()) return "  " + Padded("assembly bodies", kLabelWidth + 2) + "none\n";
    std::string text = "  " + Padded("assembly bodies", kLabelWidth + 2) + std::to_string(iBodies.size()) + "\n";
    for (const Json& body : iBodies) {
        const std::string name = body["name"].is_string() ? PrintableName(TextOf(body["name"])) : "(name unknown)";
        const std::string label = std::to_string(body.value("index", 0)) + "  " + name;
        text += "    " + Padded(label, kLabelWidth) +
                (body["data"].is_object() ? SizeText(SizeOf(body["data"])) : "no section") + "\n";
    }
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
        // Stops at the last unit, so 5 TiB shows as 5120.0 GiB instead of reading past kUnits.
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
    for (size_t i = 0; i < iName.size();) {
        const unsigned char byte = static_cast<unsigned char>(iName[i]);
        const size_t length = Utf8Length(iName, i);
        if (length == 0 || byte < 0x20 || byte == 0x7F) {
            text += Escaped(byte);
            ++i;
        } else if (byte == 0xC2 && length == 2 && static_cast<unsigned char>(iName[i + 1]) <= 0x9F) {
            // U+0080 to U+009F: terminals take U+009B as the start of a
            // control sequence, as they do ESC [.
            text += Escaped(byte) + Escaped(static_cast<unsigned char>(iName[i + 1]));
            i += 2;
        } else {
            text.append(iName, i, length);
            i += length;
        }
    }
    return text;
}

std::string SummaryText(const InputResult& iResult)
{
    const Json& record = iResult.record;
    std::string text = PrintableName(iResult.name) + ": ";
    if (iResult.outcome == VORN_OUTCOME_FAILED) return text + "FAILED: " + PrintableName(iResult.error) + "\n";
    text += TextOf(record["result"]) + " (" + TextOf(record["kind"]) + ")\n";
    if (record["sections"].is_array()) return text + ScanSummaryText(record);

    const Json& configurations = ArrayOrEmpty(record["configurations"]);
    std::string numbersText;
    for (const Json& configuration : configurations)
        numbersText += (numbersText.empty() ? "" : ", ") + std::to_string(configuration.value("number", 0));
    text += "  " + Padded("configurations extracted", kLabelWidth + 2) + (numbersText.empty() ? "none" : numbersText) +
            "\n";
    for (const Json& configuration : configurations) text += ConfigurationText(configuration);
    text += AssemblyBodiesText(ArrayOrEmpty(record["assembly_bodies"]));
    return text + NotesText(record);
}

std::string ListingText(const InputResult& iResult)
{
    std::string text = PrintableName(iResult.name) + ":\n";
    for (const Json& entry : ArrayOrEmpty(iResult.record["entries"])) {
        char line[64];
        if (TextOf(entry["kind"]) == "storage")
            std::snprintf(line, sizeof line, "  storage %12s  ", "-");
        else
            std::snprintf(line, sizeof line, "  stream  %12llu  ", entry.value("size", 0ULL));
        text += line + PrintableName(TextOf(entry["name"])) + "\n";
    }
    return text;
}

Json DocumentJson(const std::string& iMode, const Json& iInputs, int iExitStatus)
{
    Json totals{{"inputs", iInputs.size()}, {"extracted", 0}, {"partial", 0}, {"failed", 0}};
    for (const Json& input : iInputs) {
        const std::string result = input.value("result", "failed");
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

// One input as an object on a line of its own. The schema number is repeated in each because a
// line is read without the document around it.
std::string JsonLine(const Json& iInput)
{
    Json line;
    line["schema"] = kJsonSchemaVersion;
    for (const auto& item : iInput.items()) line[item.key()] = item.value();
    // Indent -1 prints without line breaks, and breaks inside strings are escaped, so the only one
    // is at the end. The replace handler puts U+FFFD for bytes that are not UTF-8; the default
    // handler would throw on such a name.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string JsonText(const Json& iDocument)
{
    // The same handling of bad bytes as in JsonLine, but indented by two spaces for the whole
    // document.
    return iDocument.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}
