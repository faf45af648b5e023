#include "HtmlReport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "ByteMap.h"
#include "Extraction.h"
#include "Report.h"

namespace html_report {

namespace {

// ---------------------------------------------------------------- escaping

// The length of the UTF-8 sequence at iAt, or 0 when the bytes there are not
// one (overlong forms, surrogates and code points past U+10FFFF included).
size_t Utf8SequenceLength(const std::string& iText, size_t iAt)
{
    const auto byte = [&](size_t iIndex) { return static_cast<unsigned char>(iText[iIndex]); };
    const unsigned char lead = byte(iAt);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (iAt + length > iText.size()) return 0;
    if (byte(iAt + 1) < low || byte(iAt + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(iAt + i) < 0x80 || byte(iAt + i) > 0xBF) return 0;
    return length;
}

// iByte as two hex digits between iPrefix and iSuffix.
void AppendHex(std::string& ioText, const char* iPrefix, unsigned char iByte, const char* iSuffix)
{
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", iByte);
    ioText += iPrefix;
    ioText += digits;
    ioText += iSuffix;
}

// ---------------------------------------------------------------- page parts

std::string Text(const std::string& iText) { return Escaped(iText, true); }
std::string Attribute(const std::string& iText) { return Escaped(iText, false); }
std::string Number(long long iValue) { return std::to_string(iValue); }

std::string OffsetText(long long iOffset)
{
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(iOffset));
    return std::to_string(iOffset) + " (" + hex + ")";
}

std::string SizeOrNone(const Size& iSize, const char* iNone = "none")
{
    return iSize ? Text(SizeText(*iSize)) : std::string("<span class=\"none\">") + iNone + "</span>";
}

std::string IdsCell(const char* iClass, const std::vector<int>& iIds)
{
    std::string ids;
    for (const int id : iIds) ids += (ids.empty() ? "" : " ") + std::to_string(id);
    std::string shown;
    for (const int id : iIds) shown += (shown.empty() ? "" : ", ") + std::to_string(id);
    return std::string("<td class=\"") + iClass + "\" data-ids=\"" + ids + "\">" +
           (shown.empty() ? "<span class=\"none\">none</span>" : shown) + "</td>";
}

const char* PointKindName(PointKind iKind)
{
    switch (iKind) {
    case PointKind::FailedChunk: return "failed-chunk";
    case PointKind::DefenceTightened: return "defence-tightened";
    case PointKind::DefenceStopped: return "defence-stopped";
    }
    return "failed-chunk";
}

const char* PointLabel(PointKind iKind)
{
    switch (iKind) {
    case PointKind::FailedChunk: return "failed chunk";
    case PointKind::DefenceTightened: return "cost defences tightened";
    case PointKind::DefenceStopped: return "cost defences stopped the scan";
    }
    return "";
}

std::string ConfigurationText(int iConfiguration)
{
    return iConfiguration < 0 ? std::string("none") : std::to_string(iConfiguration);
}

// What a person reads about one section, on one line.
std::string SectionSummary(const Section& iSection)
{
    std::string text = SectionClassName(iSection.sectionClass);
    if (iSection.number >= 0) text += " " + std::to_string(iSection.number);
    text += " at " + OffsetText(iSection.offset) + ", " + std::to_string(iSection.compressedLength) +
            " compressed bytes, " + std::to_string(iSection.chunks) + (iSection.chunks == 1 ? " chunk, " : " chunks, ") +
            (iSection.complete ? "complete" : "cut short") + ", configuration " +
            ConfigurationText(iSection.configuration);
    return text;
}

// A stream with a byte map: what lies on it, in the order the input names it.
struct MappedStream {
    std::string name;
    std::optional<unsigned long long> size;
    std::vector<size_t> sections;  // indexes into Input::sections
    std::vector<StreamPoint> points;
};

std::vector<MappedStream> MappedStreams(const Input& iInput)
{
    std::vector<MappedStream> streams;
    std::map<std::string, size_t> byName;
    const auto streamOf = [&](const std::string& iName) -> MappedStream& {
        const auto found = byName.find(iName);
        if (found != byName.end()) return streams[found->second];
        byName.emplace(iName, streams.size());
        MappedStream stream;
        stream.name = iName;
        for (const auto& [name, size] : iInput.streamSizes)
            if (name == iName) stream.size = size;
        streams.push_back(std::move(stream));
        return streams.back();
    };
    for (size_t i = 0; i < iInput.sections.size(); ++i) {
        const Section& section = iInput.sections[i];
        MappedStream& stream = streamOf(section.stream);
        stream.sections.push_back(i);
        // A section cut short ends where its next chunk failed.
        if (!section.complete)
            stream.points.push_back({section.stream, PointKind::FailedChunk, section.end,
                                     "the chunk here did not inflate; the section before it ends here"});
    }
    for (const StreamPoint& point : iInput.points) streamOf(point.stream).points.push_back(point);
    return streams;
}

std::string MarkTitle(const Input& iInput, const MapMark& iMark)
{
    if (iMark.members.size() == 1) return SectionSummary(iInput.sections[iMark.members.front()]);
    std::map<std::string, int> counts;
    for (const size_t member : iMark.members) ++counts[SectionClassName(iInput.sections[member].sectionClass)];
    std::string kinds;
    for (const auto& [kind, count] : counts) kinds += (kinds.empty() ? "" : ", ") + std::to_string(count) + " " + kind;
    return std::to_string(iMark.members.size()) + " sections at " + OffsetText(iInput.sections[iMark.members.front()].offset) +
           " to " + OffsetText(iInput.sections[iMark.members.back()].offset) + " (" + kinds + ")";
}

std::string MapHtml(const Input& iInput, const MappedStream& iStream)
{
    long long furthest = 0;
    for (const size_t index : iStream.sections) furthest = std::max(furthest, iInput.sections[index].end);
    for (const StreamPoint& point : iStream.points) furthest = std::max(furthest, point.offset);
    const long long scale = MapScale(iStream.size.value_or(0), furthest);

    std::vector<MapSpan> spans;
    for (const size_t index : iStream.sections) {
        const Section& section = iInput.sections[index];
        spans.push_back({section.offset, section.end, static_cast<int>(section.sectionClass)});
    }
    std::string html = "<div class=\"map\" style=\"width:" + std::to_string(kMapColumns) + "px\">";
    for (MapMark& mark : MergeSpans(spans, scale, kMapColumns)) {
        for (size_t& member : mark.members) member = iStream.sections[member];
        const Section& first = iInput.sections[mark.members.front()];
        long long end = 0;
        bool complete = true;
        for (const size_t member : mark.members) {
            end = std::max(end, iInput.sections[member].end);
            complete = complete && iInput.sections[member].complete;
        }
        const std::string kind =
            mark.mixed ? "mixed" : SectionClassName(static_cast<SectionClass>(mark.kind));
        html += "<div class=\"mark k-" + kind + (complete ? "" : " incomplete") + "\" tabindex=\"0\" style=\"left:" +
                std::to_string(mark.left) + "px;width:" + std::to_string(mark.width) + "px\" data-stream=\"" +
                Attribute(iStream.name) + "\" data-offset=\"" + Number(first.offset) + "\" data-last=\"" +
                Number(iInput.sections[mark.members.back()].offset) + "\" data-end=\"" + Number(end) +
                "\" data-count=\"" + std::to_string(mark.members.size()) + "\" data-kind=\"" + kind + "\" title=\"" +
                Attribute(MarkTitle(iInput, mark)) + "\"></div>";
    }
    for (const StreamPoint& point : iStream.points) {
        const int left = MapColumn(point.offset, scale, kMapColumns);
        // Past the point where the scan stopped nothing was looked at: the
        // rest of the strip is shaded.
        const int width = point.kind == PointKind::DefenceStopped ? kMapColumns - left : 2;
        html += std::string("<div class=\"point p-") + PointKindName(point.kind) + "\" style=\"left:" +
                std::to_string(left) + "px;width:" + std::to_string(width) + "px\" data-stream=\"" +
                Attribute(point.stream) + "\" data-offset=\"" + Number(point.offset) + "\" data-kind=\"" +
                PointKindName(point.kind) + "\" title=\"" +
                Attribute(std::string(PointLabel(point.kind)) + " at " + OffsetText(point.offset) +
                          (point.text.empty() ? "" : ": " + point.text)) +
                "\"></div>";
    }
    html += "</div><div class=\"axis\" style=\"width:" + std::to_string(kMapColumns) + "px\"><span>0</span><span>" +
            Text(OffsetText(scale)) + "</span></div>";
    return html;
}

std::string StreamCaption(const Input& iInput, const MappedStream& iStream)
{
    std::map<std::string, int> counts;
    for (const size_t index : iStream.sections) ++counts[SectionClassName(iInput.sections[index].sectionClass)];
    std::string what = std::to_string(iStream.sections.size()) + (iStream.sections.size() == 1 ? " section" : " sections");
    if (!counts.empty()) {
        std::string kinds;
        for (const auto& [kind, count] : counts) kinds += (kinds.empty() ? "" : ", ") + std::to_string(count) + " " + kind;
        what += " (" + kinds + ")";
    }
    // A stream may have many failed chunks: the caption counts them and
    // names the place of a lone one; the map shows each.
    for (const PointKind kind : {PointKind::FailedChunk, PointKind::DefenceTightened, PointKind::DefenceStopped}) {
        int count = 0;
        long long at = 0;
        for (const StreamPoint& point : iStream.points) {
            if (point.kind != kind) continue;
            if (count++ == 0) at = point.offset;
        }
        if (count == 1) what += "; " + std::string(PointLabel(kind)) + " at " + std::to_string(at);
        if (count > 1 && kind == PointKind::FailedChunk) what += "; " + std::to_string(count) + " failed chunks";
        else if (count > 1) what += "; " + std::string(PointLabel(kind)) + " " + std::to_string(count) + " times";
    }
    return "<figcaption><span class=\"name\">" + Text(iStream.name.empty() ? "(unnamed)" : iStream.name) +
           "</span> <span class=\"size\">" +
           (iStream.size ? Text(SizeText(static_cast<long long>(*iStream.size))) : "size unknown") + "</span> " +
           Text(what) + "</figcaption>";
}

std::string MapsHtml(const Input& iInput, const std::string& iId)
{
    const std::vector<MappedStream> streams = MappedStreams(iInput);
    std::string html = "<h3>Byte maps</h3>";
    if (streams.empty()) return html + "<p class=\"none\">No sections were found.</p>";
    for (size_t i = 0; i < streams.size(); ++i) {
        const MappedStream& stream = streams[i];
        html += "<figure class=\"stream\" id=\"" + iId + "-stream-" + std::to_string(i) + "\" data-stream=\"" +
                Attribute(stream.name) + "\" data-size=\"" + (stream.size ? std::to_string(*stream.size) : "") +
                "\" data-sections=\"" + std::to_string(stream.sections.size()) + "\">" + StreamCaption(iInput, stream) +
                MapHtml(iInput, stream) + "</figure>";
    }
    return html;
}

std::string TreeHtml(const Input& iInput)
{
    if (!iInput.tree) {
        return "<h3>Storage tree</h3><p class=\"none\">" +
               Text(iInput.treeError.empty() ? "Not listed." : "Not listed: " + iInput.treeError) + "</p>";
    }
    int storages = 0;
    int streams = 0;
    for (const TreeItem& item : *iInput.tree) ++(item.isStorage ? storages : streams);
    // The unpacked form stands for the same tree with folders and files.
    const bool folder = iInput.kind == "folder";
    const auto counted = [](int iCount, const char* iOne, const char* iMany) {
        return std::to_string(iCount) + " " + (iCount == 1 ? iOne : iMany);
    };
    std::string html = std::string("<details class=\"tree\" open><summary>") +
                       (folder ? "Folder tree: " + counted(storages, "folder", "folders") + ", " +
                                     counted(streams, "file", "files")
                               : "Storage tree: " + counted(storages, "storage", "storages") + ", " +
                                     counted(streams, "stream", "streams")) +
                       "</summary><table class=\"tree\"><thead><tr><th>name</th><th>bytes</th></tr></thead><tbody>";
    for (const TreeItem& item : *iInput.tree) {
        // Depth from the path: a storage's path ends in "/".
        std::string path = item.path;
        if (item.isStorage && !path.empty() && path.back() == '/') path.pop_back();
        const size_t slash = path.rfind('/');
        const int depth = static_cast<int>(std::count(path.begin(), path.end(), '/'));
        const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
        html += std::string("<tr class=\"entry ") + (item.isStorage ? "storage" : "stream") + "\" data-kind=\"" +
                (item.isStorage ? "storage" : "stream") + "\" data-path=\"" + Attribute(item.path) + "\" data-size=\"" +
                std::to_string(item.size) + "\"><td class=\"leaf\" style=\"padding-left:" +
                std::to_string(0.3 + 1.2 * depth) + "em\">" + Text(leaf) + (item.isStorage ? "/" : "") +
                "</td><td class=\"num\">" + (item.isStorage ? std::string() : std::to_string(item.size)) + "</td></tr>";
    }
    return html + "</tbody></table></details>";
}

std::string SectionsHtml(const Input& iInput, const std::string& iId)
{
    if (iInput.sections.empty()) return "";
    std::string html = "<h3>Sections (" + std::to_string(iInput.sections.size()) +
                       ")</h3><table class=\"sections\" data-input=\"" + iId +
                       "\"><thead><tr><th>#</th><th>stream</th><th>class</th><th>number</th><th>configuration</th>"
                       "<th>offset</th><th>compressed</th><th>length in stream</th><th>chunks</th><th>complete</th>"
                       "</tr></thead><tbody>";
    for (size_t i = 0; i < iInput.sections.size(); ++i) {
        const Section& section = iInput.sections[i];
        const std::string kind = SectionClassName(section.sectionClass);
        const long long length = std::max(0LL, section.end - section.offset);
        html += "<tr class=\"section k-" + kind + (section.complete ? "" : " incomplete") + "\" id=\"" + iId + "-section-" +
                std::to_string(i) + "\" data-stream=\"" + Attribute(section.stream) + "\" data-offset=\"" +
                Number(section.offset) + "\" data-length=\"" + Number(length) + "\" data-kind=\"" + kind +
                "\" data-compressed=\"" + Number(section.compressedLength) + "\" data-end=\"" + Number(section.end) +
                "\" data-chunks=\"" + Number(section.chunks) + "\" data-complete=\"" +
                (section.complete ? "true" : "false") + "\" data-configuration=\"" +
                std::to_string(section.configuration) + "\" data-number=\"" + std::to_string(section.number) +
                "\"><td class=\"num\">" + std::to_string(i) + "</td><td>" + Text(section.stream) +
                "</td><td><span class=\"swatch k-" + kind + "\"></span>" + kind + "</td><td class=\"num\">" +
                (section.number < 0 ? std::string() : std::to_string(section.number)) + "</td><td class=\"num\">" +
                (section.configuration < 0 ? std::string() : std::to_string(section.configuration)) +
                "</td><td class=\"num\">" + OffsetText(section.offset) + "</td><td class=\"num\">" +
                Number(section.compressedLength) + "</td><td class=\"num\">" + Number(length) +
                "</td><td class=\"num\">" + Number(section.chunks) + "</td><td>" + (section.complete ? "yes" : "<strong>cut short</strong>") +
                "</td></tr>";
    }
    return html + "</tbody></table>";
}

std::string ConfigurationsHtml(const Input& iInput)
{
    std::string html = "<h3>Configurations</h3>";
    if (iInput.configurations.empty()) return html + "<p class=\"none\">None extracted.</p>";
    html += "<table class=\"configurations\"><thead><tr><th>configuration</th><th>transmit data</th><th>mesh</th>"
            "<th>hidden solid bodies</th><th>hidden surface bodies</th><th>imported bodies</th></tr></thead><tbody>";
    for (const Configuration& configuration : iInput.configurations) {
        std::string imported;
        for (const ImportedBody& body : configuration.imported)
            imported += "<li class=\"imported\" data-index=\"" + std::to_string(body.index) + "\">" +
                        std::to_string(body.index) + ": partition " + SizeOrNone(body.partition) + ", mesh " +
                        SizeOrNone(body.mesh) + "</li>";
        html += "<tr class=\"configuration\" data-number=\"" + std::to_string(configuration.number) +
                "\"><td class=\"num\">" + std::to_string(configuration.number) + "</td><td>" +
                SizeOrNone(configuration.transmit) + "</td><td>" + SizeOrNone(configuration.mesh) + "</td>" +
                IdsCell("hidden-solid", configuration.hiddenSolid) + IdsCell("hidden-surface", configuration.hiddenSurface) +
                "<td>" + (imported.empty() ? "<span class=\"none\">none</span>" : "<ul>" + imported + "</ul>") +
                "</td></tr>";
    }
    return html + "</tbody></table>";
}

std::string AssemblyBodiesHtml(const Input& iInput)
{
    std::string html = "<h3>Assembly bodies</h3>";
    if (iInput.assemblyBodies.empty()) return html + "<p class=\"none\">None.</p>";
    html += "<table class=\"assembly-bodies\"><thead><tr><th>#</th><th>attachment</th><th>data</th></tr></thead><tbody>";
    for (const AssemblyBody& body : iInput.assemblyBodies) {
        html += "<tr class=\"assembly-body" + std::string(body.data ? "" : " empty") + "\" data-index=\"" +
                std::to_string(body.index) + "\" data-name=\"" + Attribute(body.name.value_or("")) +
                "\"><td class=\"num\">" + std::to_string(body.index) + "</td><td>" +
                (body.name ? Text(*body.name) : "<span class=\"none\">name unknown</span>") + "</td><td>" +
                SizeOrNone(body.data, "no section") + "</td></tr>";
    }
    return html + "</tbody></table>";
}

std::string DiagnosticsHtml(const Input& iInput)
{
    std::string html = "<h3>Diagnostics</h3>";
    if (iInput.diagnostics.empty() && iInput.notes.empty()) return html + "<p class=\"none\">None.</p>";
    html += "<ol class=\"diagnostics\">";
    for (const Diagnostic& diagnostic : iInput.diagnostics) {
        std::string where;
        if (!diagnostic.stream.empty()) where += " in <span class=\"name\">" + Text(diagnostic.stream) + "</span>";
        if (diagnostic.configuration >= 0) where += " (configuration " + std::to_string(diagnostic.configuration) + ")";
        html += "<li class=\"diagnostic\" data-kind=\"" + Attribute(diagnostic.kind) + "\" data-stream=\"" +
                Attribute(diagnostic.stream) + "\"><span class=\"kind\">" + Text(diagnostic.kind) + "</span>" + where +
                ": " + Text(diagnostic.text) + "</li>";
    }
    html += "</ol>";
    for (const std::string& note : iInput.notes) html += "<p class=\"note\">Note: " + Text(note) + "</p>";
    return html;
}

std::string InputHtml(const Input& iInput, size_t iIndex)
{
    const std::string id = "input-" + std::to_string(iIndex);
    std::string html = "<section class=\"input\" id=\"" + id + "\" data-index=\"" + std::to_string(iIndex) +
                       "\" data-path=\"" + Attribute(iInput.name) + "\" data-outcome=\"" + Attribute(iInput.outcome) +
                       "\"><h2>" + Text(iInput.name) + "</h2><p class=\"outcome o-" + Attribute(iInput.outcome) + "\">" +
                       Text(iInput.outcome) + " (" + Text(iInput.kind) + ")" +
                       (iInput.reason.empty() ? "" : ": " + Text(iInput.reason)) + "</p>";
    // The tree beside the maps, so that a stream's place and its sections
    // show at one glance where the window is wide enough.
    html += "<div class=\"overview\"><div class=\"tree-column\">" + TreeHtml(iInput) +
            "</div><div class=\"maps-column\">" + MapsHtml(iInput, id) + "</div></div>";
    html += SectionsHtml(iInput, id);
    if (iInput.extracted) html += ConfigurationsHtml(iInput) + AssemblyBodiesHtml(iInput);
    html += DiagnosticsHtml(iInput);
    return html + "</section>";
}

constexpr const char* kStyle = R"css(
:root{--transmit:#1f6feb;--mesh:#2da44e;--skipped-delta:#9aa4ae;--other:#8250df;--fail:#cf222e;--stop:#bc4c00}
*{box-sizing:border-box}
body{font:14px/1.4 system-ui,-apple-system,"Segoe UI",sans-serif;margin:0;color:#1f2328;background:#fff}
header{padding:12px 20px;border-bottom:1px solid #d0d7de;background:#f6f8fa}
h1{font-size:20px;margin:0 0 4px}
h2{font-size:17px;margin:0 0 4px;word-break:break-all}
h3{font-size:14px;margin:14px 0 6px}
main{padding:0 20px 40px}
section.input{border-bottom:1px solid #d0d7de;padding:14px 0}
.run,.none{color:#656d76}
nav ol{margin:4px 0;padding-left:22px}
.outcome{margin:0}
.o-extracted{color:#1a7f37}.o-partial{color:#9a6700}.o-failed{color:#cf222e}
.legend span{margin-right:14px;white-space:nowrap}
.swatch{display:inline-block;width:12px;height:12px;margin-right:4px;vertical-align:-1px;border-radius:2px}
.k-transmit{background:var(--transmit)}.k-mesh{background:var(--mesh)}
.k-skipped-delta{background:var(--skipped-delta)}.k-other{background:var(--other)}
.k-mixed{background:repeating-linear-gradient(90deg,var(--transmit) 0 2px,var(--mesh) 2px 4px)}
tr.section.k-transmit,tr.section.k-mesh,tr.section.k-skipped-delta,tr.section.k-other{background:none}
.swatch.p-failed-chunk{background:var(--fail)}
.swatch.p-defence-stopped{background:repeating-linear-gradient(45deg,var(--stop) 0 2px,#fff 2px 5px)}
.swatch.p-defence-tightened{background:#fff;border-left:2px dashed var(--stop)}
.overview{display:flex;flex-wrap:wrap;gap:0 28px}
.tree-column{flex:0 1 auto;min-width:260px}.maps-column{flex:0 1 auto;min-width:0;max-width:100%}
figure.stream{margin:6px 0 12px;overflow-x:auto}
figcaption{margin-bottom:3px}
figcaption .name{font-weight:600;word-break:break-all}
figcaption .size{color:#656d76;margin:0 6px}
.map{position:relative;height:26px;background:#eaeef2;border:1px solid #d0d7de}
.mark{position:absolute;top:2px;height:20px;min-width:1px;cursor:pointer}
.mark.incomplete{box-shadow:inset 0 -4px 0 var(--fail)}
.mark:focus,.mark.picked{outline:2px solid #1f2328;outline-offset:1px;z-index:2}
.point{position:absolute;top:-3px;height:30px}
.p-failed-chunk{background:var(--fail);z-index:3}
.p-defence-tightened{border-left:2px dashed var(--stop);width:2px}
.p-defence-stopped{border-left:2px solid var(--stop);
  background:repeating-linear-gradient(45deg,rgba(188,76,0,.35) 0 2px,transparent 2px 6px)}
.axis{display:flex;justify-content:space-between;color:#656d76;font-size:11px}
table{border-collapse:collapse;margin:4px 0}
th,td{border:1px solid #d0d7de;padding:2px 6px;text-align:left;vertical-align:top}
th{background:#f6f8fa;font-weight:600}
td.num{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
table.tree td,table.tree th{border:none;padding:0 8px;background:none}
table.tree tr.storage td.leaf{font-weight:600}
tr.section{cursor:pointer}
tr.section.incomplete td{background:#ffebe9}
tr.section.picked td{background:#fff8c5}
tr.assembly-body.empty td{background:#fff8c5}
ul{margin:0;padding-left:18px}
.diagnostic .kind{font-weight:600}
.pager{margin:4px 0}.pager button{margin-right:6px}
#detail{position:fixed;right:12px;bottom:12px;max-width:420px;max-height:60vh;overflow:auto;background:#fff;
  border:1px solid #8c959f;border-radius:6px;padding:8px 12px;box-shadow:0 4px 12px rgba(0,0,0,.2);font-size:13px}
#detail[hidden]{display:none}
#detail dl{display:grid;grid-template-columns:auto 1fr;gap:0 10px;margin:4px 0}
#detail dt{color:#656d76}#detail dd{margin:0;word-break:break-all}
#detail h4{margin:0 0 4px;font-size:13px}
)css";

// The page's one script. It reads everything it shows from the elements'
// data attributes and writes text only through textContent, so names from
// files never become markup.
constexpr const char* kScript = R"js(
(function () {
  'use strict';
  var PAGE = %PAGE%;
  var detail = document.getElementById('detail');
  var pinned = null;

  function rowsOf(table) { return Array.prototype.slice.call(table.tBodies[0].rows); }
  function el(tag, text) { var e = document.createElement(tag); if (text !== undefined) e.textContent = text; return e; }

  function pageTo(table, page) {
    var rows = rowsOf(table), pages = Math.ceil(rows.length / PAGE);
    page = Math.max(0, Math.min(pages - 1, page));
    rows.forEach(function (row, i) { row.hidden = Math.floor(i / PAGE) !== page; });
    var pager = table.previousElementSibling;
    if (pager && pager.className === 'pager') {
      pager.querySelector('.where').textContent = 'sections ' + (page * PAGE) + ' to ' +
        (Math.min(rows.length, (page + 1) * PAGE) - 1) + ' of ' + rows.length + ' (page ' + (page + 1) + ' of ' + pages + ')';
      pager.querySelector('.previous').disabled = page === 0;
      pager.querySelector('.next').disabled = page === pages - 1;
    }
    table.dataset.page = page;
  }

  function addPager(table) {
    var rows = rowsOf(table);
    if (rows.length <= PAGE) return;
    var pager = el('div'); pager.className = 'pager';
    var previous = el('button', 'previous'); previous.className = 'previous'; previous.type = 'button';
    var next = el('button', 'next'); next.className = 'next'; next.type = 'button';
    var where = el('span'); where.className = 'where';
    pager.appendChild(previous); pager.appendChild(next); pager.appendChild(where);
    table.parentNode.insertBefore(pager, table);
    previous.addEventListener('click', function () { pageTo(table, +table.dataset.page - 1); });
    next.addEventListener('click', function () { pageTo(table, +table.dataset.page + 1); });
    pageTo(table, 0);
  }

  function inputOf(node) { return node.closest('section.input'); }

  // The rows and marks of each input, looked up once: a page may hold many thousands.
  var cache = new Map();
  function partsOf(node) {
    var input = inputOf(node);
    if (!cache.has(input))
      cache.set(input, { rows: Array.prototype.slice.call(input.querySelectorAll('tr.section')),
                         marks: Array.prototype.slice.call(input.querySelectorAll('.mark')) });
    return cache.get(input);
  }

  function membersOf(mark) {
    var first = +mark.dataset.offset, last = +mark.dataset.last, stream = mark.dataset.stream;
    return partsOf(mark).rows.filter(function (row) {
      var offset = +row.dataset.offset;
      return row.dataset.stream === stream && offset >= first && offset <= last;
    });
  }

  function markOf(row) {
    var offset = +row.dataset.offset, stream = row.dataset.stream;
    return partsOf(row).marks.find(function (mark) {
      return mark.dataset.stream === stream && offset >= +mark.dataset.offset && offset <= +mark.dataset.last;
    });
  }

  var FIELDS = [['stream', 'stream'], ['kind', 'class'], ['number', 'number'], ['configuration', 'configuration'],
                ['offset', 'offset'], ['compressed', 'compressed length'], ['length', 'length in stream'],
                ['chunks', 'chunks'], ['complete', 'complete']];

  function describe(rows, heading) {
    detail.textContent = '';
    detail.appendChild(el('h4', heading));
    rows.slice(0, 12).forEach(function (row) {
      var list = el('dl');
      FIELDS.forEach(function (field) {
        var value = row.dataset[field[0]];
        if ((field[0] === 'number' || field[0] === 'configuration') && value === '-1') value = 'none';
        list.appendChild(el('dt', field[1])); list.appendChild(el('dd', value));
      });
      detail.appendChild(list);
    });
    if (rows.length > 12) detail.appendChild(el('p', 'and ' + (rows.length - 12) + ' more in the table'));
    detail.hidden = false;
  }

  function describePoint(point) {
    detail.textContent = '';
    detail.appendChild(el('h4', point.title));
    detail.hidden = false;
  }

  function unpick() { document.querySelectorAll('.picked').forEach(function (n) { n.classList.remove('picked'); }); }

  function pick(mark, rows) {
    unpick();
    if (mark) mark.classList.add('picked');
    rows.forEach(function (row) { row.classList.add('picked'); });
    if (rows.length) {
      var table = rows[0].closest('table');
      if (table.previousElementSibling && table.previousElementSibling.className === 'pager')
        pageTo(table, Math.floor(rowsOf(table).indexOf(rows[0]) / PAGE));
    }
  }

  function headingOf(mark, rows) {
    return rows.length === 1 ? 'Section in ' + mark.dataset.stream
                             : rows.length + ' sections in ' + mark.dataset.stream + ' (merged on the map)';
  }

  document.querySelectorAll('table.sections').forEach(addPager);
  document.querySelectorAll('.mark').forEach(function (mark) {
    mark.addEventListener('mouseenter', function () { if (!pinned) describe(membersOf(mark), headingOf(mark, membersOf(mark))); });
    mark.addEventListener('mouseleave', function () { if (!pinned) detail.hidden = true; });
    var choose = function () {
      var rows = membersOf(mark);
      pinned = mark; pick(mark, rows); describe(rows, headingOf(mark, rows));
    };
    mark.addEventListener('click', choose);
    mark.addEventListener('keydown', function (event) { if (event.key === 'Enter') choose(); });
  });
  document.querySelectorAll('.point').forEach(function (point) {
    point.addEventListener('click', function () { pinned = point; unpick(); describePoint(point); });
  });
  function chooseRow(row) {
    pinned = row; pick(markOf(row), [row]); describe([row], 'Section in ' + row.dataset.stream);
  }
  document.querySelectorAll('tr.section').forEach(function (row) {
    row.addEventListener('click', function () { chooseRow(row); });
  });
  // A link to a section's row (report.html#input-0-section-12) opens the
  // page with that section chosen.
  function chooseFromLocation() {
    var row = location.hash ? document.getElementById(decodeURIComponent(location.hash.slice(1))) : null;
    if (row && row.matches('tr.section')) { chooseRow(row); row.scrollIntoView({ block: 'center' }); }
  }
  window.addEventListener('hashchange', chooseFromLocation);
  chooseFromLocation();
  document.addEventListener('keydown', function (event) {
    if (event.key === 'Escape') { pinned = null; unpick(); detail.hidden = true; }
  });
  document.body.dataset.ready = 'true';
})();
)js";

std::string ScriptText()
{
    std::string script = kScript;
    const std::string placeholder = "%PAGE%";
    script.replace(script.find(placeholder), placeholder.size(), std::to_string(kSectionsPerPage));
    return script;
}

std::string Base64(const std::string& iBytes)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < iBytes.size(); i += 3) {
        const size_t left = iBytes.size() - i;
        const auto byte = [&](size_t iAt) {
            return static_cast<unsigned int>(static_cast<unsigned char>(iBytes[iAt]));
        };
        unsigned int group = byte(i) << 16;
        if (left > 1) group |= byte(i + 1) << 8;
        if (left > 2) group |= byte(i + 2);
        text += kDigits[(group >> 18) & 63];
        text += kDigits[(group >> 12) & 63];
        text += left > 1 ? kDigits[(group >> 6) & 63] : '=';
        text += left > 2 ? kDigits[group & 63] : '=';
    }
    return text;
}

std::string HexToBytes(const std::string& iHex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < iHex.size(); i += 2) bytes += static_cast<char>(std::stoi(iHex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Only the page's own script may run (named by its hash), nothing may be
// fetched, and no form or base may send anything anywhere: a name that got
// past the escaping still could not act.
std::string SecurityPolicy(const std::string& iScript)
{
    const std::string hash = Base64(HexToBytes(Sha256Hex(iScript.data(), iScript.size())));
    return "default-src 'none'; style-src 'unsafe-inline'; script-src 'sha256-" + hash +
           "'; base-uri 'none'; form-action 'none'";
}

std::string Legend()
{
    std::string html = "<p class=\"legend\">";
    for (const SectionClass kind : {SectionClass::Transmit, SectionClass::Mesh, SectionClass::SkippedDelta, SectionClass::Other})
        html += std::string("<span><span class=\"swatch k-") + SectionClassName(kind) + "\"></span>" +
                SectionClassName(kind) + "</span>";
    html += "<span><span class=\"swatch k-mixed\"></span>several classes in one pixel</span>";
    for (const PointKind kind : {PointKind::FailedChunk, PointKind::DefenceTightened, PointKind::DefenceStopped})
        html += std::string("<span><span class=\"swatch p-") + PointKindName(kind) + "\"></span>" + PointLabel(kind) +
                "</span>";
    return html + "</p>";
}

}  // namespace

const char* SectionClassName(SectionClass iClass)
{
    switch (iClass) {
    case SectionClass::Transmit: return "transmit";
    case SectionClass::Mesh: return "mesh";
    case SectionClass::SkippedDelta: return "skipped-delta";
    case SectionClass::Other: return "other";
    }
    return "other";
}

std::string Escaped(const std::string& iText, bool iVisible)
{
    std::string text;
    text.reserve(iText.size());
    for (size_t i = 0; i < iText.size();) {
        const unsigned char byte = static_cast<unsigned char>(iText[i]);
        const size_t length = Utf8SequenceLength(iText, i);
        if (length == 0) {
            text += "\xEF\xBF\xBD";  // U+FFFD, one for each byte that is not UTF-8
            ++i;
            continue;
        }
        if (length > 1) {
            text.append(iText, i, length);
            i += length;
            continue;
        }
        ++i;
        switch (byte) {
        case '&': text += "&amp;"; continue;
        case '<': text += "&lt;"; continue;
        case '>': text += "&gt;"; continue;
        case '"': text += "&quot;"; continue;
        case '\'': text += "&#39;"; continue;
        default: break;
        }
        const bool control = byte < 0x20 || byte == 0x7F;
        if (byte == 0) {
            text += iVisible ? "\\x00" : "&#xFFFD;";
        } else if (control || (iVisible && byte == '\\')) {
            if (iVisible)
                AppendHex(text, "\\x", byte, "");
            else
                AppendHex(text, "&#x", byte, ";");
        } else {
            text += static_cast<char>(byte);
        }
    }
    return text;
}

std::string RenderReport(const Report& iReport)
{
    const std::string script = ScriptText();
    int failed = 0;
    int partial = 0;
    for (const Input& input : iReport.inputs) {
        failed += input.outcome == "failed";
        partial += input.outcome == "partial";
    }
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                       SecurityPolicy(script) +
                       "\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                       "<title>vorn-extract report</title><style>" +
                       kStyle + "</style></head><body><header><h1>vorn-extract report</h1><p class=\"run\">" +
                       std::to_string(iReport.inputs.size()) + (iReport.inputs.size() == 1 ? " input" : " inputs") +
                       " (" + std::to_string(failed) + " failed, " + std::to_string(partial) + " partial), mode " +
                       Text(iReport.mode) + ", vorn-extract " + Text(iReport.version) + "</p>";
    if (iReport.inputs.size() > 1) {
        html += "<nav><ol>";
        for (size_t i = 0; i < iReport.inputs.size(); ++i)
            html += "<li><a href=\"#input-" + std::to_string(i) + "\">" + Text(iReport.inputs[i].name) + "</a> " +
                    Text(iReport.inputs[i].outcome) + "</li>";
        html += "</ol></nav>";
    }
    html += Legend() + "</header><main>";
    for (size_t i = 0; i < iReport.inputs.size(); ++i) html += InputHtml(iReport.inputs[i], i);
    html += "</main><aside id=\"detail\" hidden></aside><script>" + script + "</script></body></html>\n";
    return html;
}

bool WriteReport(const std::string& iPath, const Report& iReport, std::string& oError)
{
    const std::string page = RenderReport(iReport);
    std::ofstream file(std::filesystem::u8path(iPath), std::ios::binary | std::ios::trunc);
    if (file) file.write(page.data(), static_cast<std::streamsize>(page.size()));
    if (file) file.close();
    if (!file) {
        oError = std::string("cannot write the report: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace html_report
