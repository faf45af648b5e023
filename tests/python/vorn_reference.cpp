// What the C++ interface gives for an input, as JSON, for the Python module's
// tests to compare with; and the fixtures they run on besides the samples.
//
//   vorn_reference fixtures DIR
//   vorn_reference large-part PATH
//   vorn_reference compound|folder|scan PATH [CONFIG]
//
// Byte results are hex text; null where the class hands out no buffer.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "CompoundFileWriter.h"
#include "FeatureListBuilder.h"
#include "PartFileBuilder.h"
#include "SectionBuilder.h"
#include "VornExtractStreamsServices.h"
#include "VornTestAccess.h"

namespace sb = section_builder;
namespace fs = std::filesystem;
using nlohmann::json;
using Access = VornExtractStreamsTestAccess;

namespace {

// Given to both FeatureListBuilder and PartFileBuilder, so that the feature lists match the files
// they are put into.
constexpr unsigned int kVersion = 13169;

json Hex(char* iData, int iSize)
{
    const std::unique_ptr<char[]> owned(iData);
    if (!owned) return nullptr;
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(static_cast<size_t>(iSize) * 2);
    for (int i = 0; i < iSize; ++i) {
        const auto byte = static_cast<unsigned char>(owned[static_cast<size_t>(i)]);
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

// ZELOmxArray counts from 1, so the loop runs up to and including Size().
json Ids(const ZELOmxArray<int>& iIds)
{
    json ids = json::array();
    for (int i = 1; i <= iIds.Size(); ++i) ids.push_back(iIds.GetR(i));
    return ids;
}

// Asks for the bodies by position. The recorded numbers serve only for their count, since they can
// have gaps: with 1 and 3 recorded, positions 1 and 2 are read. A configuration without a record
// gives a null pointer, which ends the loop at once and leaves an empty array.
json ImportedBodies(VornExtractStreamsServices& ioServices, int iConfig)
{
    json bodies = json::array();
    const ZELOmxArray<int>* numbers = Access::ImportedBodyIds(ioServices).LocateItem(iConfig);
    for (int i = 1; numbers && i <= numbers->Size(); ++i) {
        // Preset to null because a call that refuses an index leaves its outputs alone, and Hex
        // would otherwise free a stray pointer.
        char* part = nullptr;
        char* mesh = nullptr;
        int partSize = 0;
        int meshSize = 0;
        ioServices.GetBinaryImportedBodyPartitionAndMesh(iConfig, i, part, partSize, mesh, meshSize);
        bodies.push_back({{"part", Hex(part, partSize)}, {"mesh", Hex(mesh, meshSize)}});
    }
    return bodies;
}

json Configurations(VornExtractStreamsServices& ioServices)
{
    json configurations = json::array();
    const ZELOmxArray<int>& numbers = Access::ConfigList(ioServices);
    for (int i = 1; i <= numbers.Size(); ++i) {
        // From here on the configuration is addressed by its number, not by its position i in the
        // list. In part.qtxprt the numbers are 0 and 4.
        const int n = numbers.GetR(i);
        int partSize = 0;
        int meshSize = 0;
        char* part = ioServices.GetPartData(n, partSize);
        char* mesh = ioServices.GetMeshData(n, meshSize);
        // The Hex calls take over both buffers, so nothing is left to free here. A missing part or
        // mesh shows as null.
        configurations.push_back({{"number", n},
                                  {"part", Hex(part, partSize)},
                                  {"mesh", Hex(mesh, meshSize)},
                                  {"imported_bodies", ImportedBodies(ioServices, n)},
                                  {"hidden_solids", Ids(ioServices.GetHiddenSolidBodies(n))},
                                  {"hidden_surfaces", Ids(ioServices.GetHiddenSurfaceBodies(n))}});
    }
    return configurations;
}

json Attachments(VornExtractStreamsServices& ioServices)
{
    json attachments = json::array();
    const ZELOmxArray<ZELUnicodeString>& names = Access::AssemblyBodies(ioServices);
    // Name and data are paired by position: the list of names and the public operation both count
    // from 1 in the same order.
    for (int i = 1; i <= ioServices.GetNumOfAssemblyBodies(); ++i) {
        int size = 0;
        // Null for an attachment without a section, which is still listed, with null as its data.
        char* data = ioServices.GetBinaryAssemblyBody(i, size);
        attachments.push_back({{"name", names.GetR(i).CastToCharPtr()}, {"data", Hex(data, size)}});
    }
    return attachments;
}

// The section files a scan wrote: "<file name>-Data-<k>" and "-Mesh-<m>".
json ScannedSections(VornExtractStreamsServices& ioServices, const std::string& iInput)
{
    json sections = json::array();
    // Set by the extraction, so the scan must have run on the same object before.
    const fs::path directory = Access::ExtractPath(ioServices).CastToCharPtr();
    const std::string stem = fs::path(iInput).filename().string();
    for (const char* kind : {"Data", "Mesh"}) {
        // The names are tried in turn instead of listing the directory, so the order is fixed:
        // Data files by rising number, then Mesh files. Numbers 0 to 999 are covered.
        for (int number = 0; number < 1000; ++number) {
            const std::string name = stem + "-" + kind + "-" + std::to_string(number);
            std::ifstream file(directory / name, std::ios::binary);
            // A number without a file is a gap and not the end, so the search goes on.
            if (!file) continue;
            const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            // Copied into a new[] buffer because Hex takes over what it is given. An empty file
            // still gives a non-null pointer and so an empty string, not null.
            char* data = new char[bytes.size()];
            std::copy(bytes.begin(), bytes.end(), data);
            sections.push_back({{"kind", std::string(kind) == "Data" ? "transmit" : "mesh"},
                                {"number", number},
                                {"data", Hex(data, static_cast<int>(bytes.size()))}});
        }
    }
    return sections;
}

// Prints one JSON object for one input. A failed extraction is part of the answer: it sets
// "failed", and the exit code stays 0.
int Dump(const std::string& iMode, const std::string& iPath, int iConfig)
{
    VornExtractStreamsServices services;
    const ZELUnicodeString path(iPath.c_str());
    json result;
    // Set only by the two extractions below, so after a scan "failed" is false.
    long status = 0;
    if (iMode == "scan") {
        services.BruteForceExtraction(path);
        result["sections"] = ScannedSections(services, iPath);
    } else {
        // main lets only three modes through, so what is neither "scan" nor "folder" is
        // "compound".
        status = iMode == "folder" ? services.ExtractStreamsFromDirectory(path, iConfig)
                                   : services.ExtractStreams(path, iConfig);
        // Written after a failed extraction too, so that what it did deliver can be compared.
        result["configurations"] = Configurations(services);
        result["attachments"] = Attachments(services);
    }
    result["failed"] = status < 0;
    std::printf("%s\n", result.dump().c_str());
    return 0;
}

// Keeps only the bytes of the section. WriteDamaged calls MakeSection itself because it also needs
// the positions of the chunks.
std::string Section(const std::string& iTag, size_t iSize, unsigned int iSeed, bool iDelta = false)
{
    return sb::MakeSection(sb::Payload(iTag, iSize, iSeed, iDelta)).bytes;
}

std::string FeatureList(std::initializer_list<FeatureRecordSpec> iRecords)
{
    FeatureListBuilder list(kVersion);
    // The length is given because of the control bytes: 23 characters of text and 3 bytes after
    // them make 26.
    list.Prefix(std::string("serialized feature tree\x01\x02\x03", 26));
    for (const FeatureRecordSpec& record : iRecords) list.Add(record);
    return list.Trailer(std::string(16, '\x77')).Build();
}

// A part with two configurations, imported bodies in the first, written as a
// compound file and in the folder form.
bool WritePart(const fs::path& iDirectory)
{
    sb::StreamBuilder partition;
    // The sections in these streams differ in size and seed, so one that ends up in the wrong
    // place shows in the output. The second one here is the only one made with iDelta set.
    partition.Fill(64).AddSection(Section("TRAN", 7000, 3)).AddSection(Section("TRAN", 4100, 4, true));
    partition.AddSection(Section("MESH", 5200, 5)).Fill(64);
    sb::StreamBuilder localBodies;
    localBodies.Fill(48).AddSection(Section("TRAN", 4600, 6), 0).AddSection(Section("MESH", 4400, 7), 0);
    localBodies.AddSection(Section("TRAN", 5100, 8), 0).Fill(48);
    sb::StreamBuilder second;
    second.Fill(32).AddSection(Section("TRAN", 6600, 9)).Fill(32);
    PartFileBuilder part(kVersion);
    // The numbers 0 and 4 leave a gap, so code that mixes up a configuration's number with its
    // position in the list gives a different result.
    part.Partition(0, partition.Bytes())
        .FeatureList(0, FeatureList({FeatureRecordSpec::HiddenSolid(2), FeatureRecordSpec::HiddenSurface(7)}))
        .FeatureBodies(0, localBodies.Bytes())
        .Partition(4, second.Bytes())
        .FeatureList(4, FeatureList({FeatureRecordSpec::Visible(1), FeatureRecordSpec::HiddenSolid(3)}));
    // Both forms come from the same builder and so hold the same content. If the compound file
    // fails, the folder is not tried.
    return part.WriteCompound((iDirectory / "part.qtxprt").string()) && part.WriteFolder((iDirectory / "part").string());
}

// Attachment names beyond ASCII, and one attachment without a section.
bool WriteAssembly(const fs::path& iDirectory)
{
    PartFileBuilder assembly(kVersion);
    // C3 B6 is one letter in UTF-8, and the r after it ends the escape, as it is no hex digit. The
    // last attachment announces 16 bytes from 64 stored ones; a size that does not shrink marks no
    // compressed section.
    assembly.Attachment("Zahnrad-K\xC3\xB6rper", sb::Attachment(20, sb::Chunk(sb::Payload("TRAN", 6100, 11))))
        .Attachment("Welle", sb::Attachment(20, sb::Chunk(sb::Payload("TRAN", 5300, 12))))
        .Attachment("Deckel", sb::Attachment(20, sb::ChunkHeader(16, 64) + std::string(64, '\x11')));
    return assembly.WriteCompound((iDirectory / "assembly.qtxasm").string());
}

// A partition whose two-chunk section is cut inside its second chunk.
bool WriteDamaged(const fs::path& iDirectory)
{
    // 9000 bytes more than one chunk holds, so that there is a second chunk to cut.
    const sb::Section run = sb::MakeSection(sb::Payload("TRAN", sb::kRunChunkSize + 9000, 13));
    // Keeps the first chunk whole and about half of the second. With an offset of 60000 and 3000
    // compressed bytes, for example, 60000 + 8 + 1500 = 61508 bytes stay.
    const std::string cut = run.bytes.substr(0, run.chunks[1].offset + 8 + run.chunks[1].compressed / 2);
    sb::StreamBuilder partition;
    // No fill follows the cut section, so the stream ends in the middle of the chunk.
    partition.Fill(64).AddSection(cut);
    PartFileBuilder part(kVersion);
    part.Partition(0, partition.Bytes());
    return part.WriteCompound((iDirectory / "damaged.qtxprt").string());
}

bool WriteFile(const fs::path& iPath, const std::string& iBytes)
{
    // Closes the file on every return; a null pointer from fopen is never passed to fclose.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(iPath.string().c_str(), "wb"), &std::fclose);
    return file && std::fwrite(iBytes.data(), 1, iBytes.size(), file.get()) == iBytes.size();
}

// Any file for the scan: transmit, mesh, a section of another tag, transmit.
bool WriteScanInput(const fs::path& iDirectory)
{
    sb::StreamBuilder blob;
    blob.Fill(16).AddSection(Section("TRAN", 5400, 14)).AddSection(Section("MESH", 4800, 15));
    // The transmit section behind the one of another tag shows whether the scan goes on after it.
    blob.AddSection(Section("XYZW", 4500, 16)).AddSection(Section("TRAN", 5900, 17)).Fill(16);
    return WriteFile(iDirectory / "scan.bin", blob.Bytes());
}

// Compound files that are not part files, as other software writes them:
// streams at the root, nested storages, an empty tree, a "Contents" storage
// without a version entry.
bool WriteForeign(const fs::path& iDirectory)
{
    const std::string text(5000, 'w');
    const CfbNode trees[] = {
        CfbStorage("", {CfbStream("WordDocument", text), CfbStream("\x05SummaryInformation", std::string(400, 's'))}),
        CfbStorage("", {CfbStorage("Workbook", {CfbStream("Sheet1", text), CfbStorage("Charts", {CfbStream("c", "x")})})}),
        CfbStorage(""),
        CfbStorage("", {CfbStorage("Contents", {CfbStream("Config-0-Partition", text)})}),
    };
    for (size_t i = 0; i < std::size(trees); ++i) {
        if (!WriteCompoundFile((iDirectory / ("foreign-" + std::to_string(i) + ".cfs")).string(), trees[i])) return false;
    }
    return true;
}

// A part whose partition stream is large enough (about 10 MiB) for an
// extractor's threads to share it; kept out of the fixtures, which every
// test session writes.
bool WriteLargePart(const fs::path& iPath)
{
    sb::StreamBuilder partition;
    partition.Fill(64).AddSection(Section("TRAN", 10'000'000, 21)).AddSection(Section("MESH", 7'000'000, 22)).Fill(64);
    PartFileBuilder part(kVersion);
    part.Partition(0, partition.Bytes()).FeatureList(0, FeatureList({FeatureRecordSpec::Visible(1)}));
    return part.WriteCompound(iPath.string());
}

int WriteFixtures(const fs::path& iDirectory)
{
    std::error_code error;
    fs::create_directories(iDirectory, error);
    const bool written = WritePart(iDirectory) && WriteAssembly(iDirectory) && WriteDamaged(iDirectory) &&
                         WriteScanInput(iDirectory) && WriteForeign(iDirectory) &&
                         WriteFile(iDirectory / "not-compound.qtxprt", std::string(4096, '\x5A'));
    if (!written) std::fprintf(stderr, "vorn_reference: cannot write the fixtures into %s\n", iDirectory.c_str());
    return written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "fixtures") return WriteFixtures(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "large-part") return WriteLargePart(argv[2]) ? 0 : 1;
    const std::string mode = argc >= 3 ? argv[1] : "";
    if (mode == "compound" || mode == "folder" || mode == "scan") {
        return Dump(mode, argv[2], argc >= 4 ? std::atoi(argv[3]) : -1);
    }
    std::fprintf(stderr, "usage: vorn_reference fixtures DIR | large-part PATH | compound|folder|scan PATH [CONFIG]\n");
    return 2;
}
