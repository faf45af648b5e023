// vorn_report_fixtures DIR: writes the inputs the browser test of the HTML
// report renders, and DIR/manifest.json with the place of every section
// they hold, as the builders laid them out:
//
//   many-sections.qtxprt   2400 sections of all four classes in one partition
//                          stream (more than a map has pixels), one of them
//                          cut short by a chunk that does not inflate, and a
//                          feature list with hidden bodies;
//   stopped.qtxprt         a partition stream of chunks that inflate to almost
//                          their size, on which the scan's cost defences stop,
//                          beside a configuration that extracts;
//   hostile names          an assembly whose file and attachment names are
//                          markup and script;
//   unpacked-part          the unpacked form of a part: a folder tree whose
//                          files stand for the streams.
//
// manifest.json: {file: {"streams": {stream: [{"offset", "length", "kind",
// "chunks", "complete"}, ...]}, "hidden_solid": [...], "hidden_surface": [...],
// "attachments": [...]}}; lengths run from a section's first chunk header to
// the end of its last chunk taken.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "FeatureListBuilder.h"
#include "HostileStreamBuilder.h"
#include "PartFileBuilder.h"
#include "SectionBuilder.h"

namespace sb = section_builder;
using Json = nlohmann::ordered_json;

namespace {

constexpr unsigned int kVersion = 13169;

struct Planned {
    std::string kind;
    sb::Section section;
    long long chunks = 1;
    bool complete = true;
    size_t takenLength = 0;  // of the chunks the scan takes
};

Planned Plan(const std::string& iKind, unsigned int iSeed)
{
    const std::string tag = iKind == "mesh" ? "MESH" : iKind == "other" ? "NOTE" : "TRAN";
    Planned planned;
    planned.kind = iKind;
    planned.section = sb::MakeSection(sb::Payload(tag, sb::kDefaultPayloadSize, iSeed, iKind == "skipped-delta"));
    planned.takenLength = planned.section.End();
    return planned;
}

// A transmit section of two run chunks whose second does not inflate: the
// scan keeps the first and ends the section in front of the second.
Planned CutShort(unsigned int iSeed)
{
    Planned planned;
    planned.kind = "transmit";
    planned.section = sb::MakeSection(sb::Payload("TRAN", sb::kRunChunkSize + 4000, iSeed));
    const sb::ChunkLayout& second = planned.section.chunks.at(1);
    planned.section.bytes.replace(second.offset + 8 + second.compressed / 2, 16, std::string(16, '\x55'));
    planned.complete = false;
    planned.takenLength = second.offset;
    return planned;
}

// Builds the stream and its manifest entries.
std::string Layout(const std::vector<Planned>& iSections, Json& oManifest)
{
    sb::StreamBuilder stream;
    for (const Planned& planned : iSections) stream.AddSection(planned.section.bytes);
    stream.Fill(sb::kDefaultGap);
    oManifest = Json::array();
    for (size_t i = 0; i < iSections.size(); ++i)
        oManifest.push_back({{"offset", stream.SectionOffsets()[i]},
                             {"length", iSections[i].takenLength},
                             {"kind", iSections[i].kind},
                             {"chunks", iSections[i].chunks},
                             {"complete", iSections[i].complete}});
    return stream.Bytes();
}

bool WriteManySections(const std::string& iDir, Json& ioManifest)
{
    static const char* const kKinds[] = {"transmit", "mesh", "skipped-delta", "other"};
    std::vector<Planned> sections;
    for (unsigned int i = 0; i < 2400; ++i) {
        if (i == 1234) sections.push_back(CutShort(i));
        else sections.push_back(Plan(kKinds[i % 4], i));
    }
    Json streams;
    const std::string partition = Layout(sections, streams["Config-0-Partition"]);
    PartFileBuilder part(kVersion);
    part.Partition(0, partition)
        .FeatureList(0, FeatureListBuilder(kVersion)
                            .Add(FeatureRecordSpec::Visible(1))
                            .Add(FeatureRecordSpec::HiddenSolid(3))
                            .Add(FeatureRecordSpec::HiddenSolid(8))
                            .Add(FeatureRecordSpec::HiddenSurface(5))
                            .Build());
    ioManifest["many-sections.qtxprt"] = {
        {"streams", streams}, {"hidden_solid", {3, 8}}, {"hidden_surface", {5}}, {"attachments", Json::array()}};
    return part.WriteCompound(iDir + "/many-sections.qtxprt");
}

bool WriteStopped(const std::string& iDir, Json& ioManifest)
{
    // Enough bombs that their inflate work passes the hard limit of a
    // stream their size; the section behind them is never reached.
    sb::StreamBuilder bombs;
    bombs.Append(hostile_stream::TaggedZeroBombs(160))
        .AddSection(sb::MakeSection(sb::Payload("TRAN", 6000, 7)).bytes)
        .Fill(sb::kDefaultGap);
    Json streams;
    const std::string good = Layout({Plan("transmit", 40), Plan("mesh", 41)}, streams["Config-1-Partition"]);
    PartFileBuilder part(kVersion);
    part.Partition(0, bombs.Bytes()).Partition(1, good);
    ioManifest["stopped.qtxprt"] = {
        {"streams", streams}, {"hidden_solid", Json::array()}, {"hidden_surface", Json::array()},
        {"attachments", Json::array()}};
    return part.WriteCompound(iDir + "/stopped.qtxprt");
}

bool WriteHostileNames(const std::string& iDir, Json& ioManifest)
{
    // Compound files hold names of up to 31 UTF-16 units, without "/".
    const std::vector<std::string> names = {
        "<img src=x onerror=alert(1)>",
        "<script>alert(2)",
        "\"' onmouseover=\"alert(3)",
        "Gear &amp; Body",
    };
    PartFileBuilder assembly(kVersion);
    for (size_t i = 0; i < names.size(); ++i)
        assembly.Attachment(names[i], sb::Attachment(20, sb::MakeSection(sb::Payload("TRAN", 5000, static_cast<unsigned int>(60 + i))).bytes));
    Json streams;
    assembly.Partition(0, Layout({Plan("transmit", 50)}, streams["Config-0-Partition"]));
    const std::string file = "<i>hostile &amp; \"quoted\" 'name'.qtxasm";
    ioManifest[file] = {
        {"streams", streams}, {"hidden_solid", Json::array()}, {"hidden_surface", Json::array()}, {"attachments", names}};
    return assembly.WriteCompound(iDir + "/" + file);
}

bool WriteUnpacked(const std::string& iDir, Json& ioManifest)
{
    Json streams;
    const std::string partition =
        Layout({Plan("transmit", 70), Plan("skipped-delta", 71), Plan("mesh", 72)}, streams["Config-0-Partition"]);
    PartFileBuilder part(kVersion);
    part.Partition(0, partition).FeatureList(0, FeatureListBuilder(kVersion).Add(FeatureRecordSpec::HiddenSurface(4)).Build());
    ioManifest["unpacked-part"] = {
        {"streams", streams}, {"hidden_solid", Json::array()}, {"hidden_surface", {4}}, {"attachments", Json::array()}};
    return part.WriteFolder(iDir + "/unpacked-part");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    Json manifest;
    if (!WriteManySections(dir, manifest) || !WriteStopped(dir, manifest) || !WriteHostileNames(dir, manifest) ||
        !WriteUnpacked(dir, manifest)) {
        std::fprintf(stderr, "%s: cannot write the fixtures into %s\n", argv[0], dir.c_str());
        return 1;
    }
    std::ofstream out(dir + "/manifest.json");
    out << manifest.dump(2) << "\n";
    out.close();
    return out ? 0 : 1;
}
