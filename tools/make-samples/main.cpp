// make-samples: writes a small synthetic part file and assembly file that
// hold everything the extraction recovers: transmit and mesh sections in
// serialized filler, a delta section it must skip, feature lists with hidden
// bodies, imported bodies (one consumed by a feature, so left out), and
// attachments, one of them without a compressed section.
//
// Real files come from the CAD system and cannot be shipped; these stand in
// for them in the demo and the tool's tests. The output is deterministic, so
// the committed copies can be checked against a fresh run.
#include <cstdio>
#include <filesystem>
#include <string>

#include "FeatureListBuilder.h"
#include "PartFileBuilder.h"
#include "SectionBuilder.h"

namespace sb = section_builder;

namespace {

// Recent enough for 20-byte attachment headers and the current record layout.
constexpr unsigned int kVersion = 13169;

std::string Section(const std::string& iTag, size_t iSize, unsigned int iSeed, bool iDelta = false)
{
    return sb::MakeSection(sb::Payload(iTag, iSize, iSeed, iDelta)).bytes;
}

// A partition stream as the CAD system writes it: serialized objects with the
// transmit section, a delta of it, and the mesh that belongs to it.
std::string PartitionStream(unsigned int iSeed, size_t iTransmitSize, size_t iMeshSize)
{
    sb::StreamBuilder stream;
    stream.Fill(64)
        .AddSection(Section("TRAN", iTransmitSize, iSeed))
        .AddSection(Section("TRAN", 4200, iSeed + 1, true))
        .AddSection(Section("MESH", iMeshSize, iSeed + 2))
        .Fill(64);
    return stream.Bytes();
}

std::string FeatureList(std::initializer_list<FeatureRecordSpec> iRecords)
{
    FeatureListBuilder list(kVersion);
    list.Prefix(std::string("serialized feature tree\x01\x02\x03", 26));
    for (const FeatureRecordSpec& record : iRecords) list.Add(record);
    return list.Trailer(std::string(16, '\x77')).Build();
}

FeatureRecordSpec Named(FeatureRecordSpec iRecord, const std::u16string& iName)
{
    iRecord.name = iName;
    return iRecord;
}

bool WriteBracket(const std::string& iPath)
{
    // Imported bodies: the first with its mesh, the second consumed by a
    // feature (written by the library but not listed), the third without a
    // mesh, so the listed bodies carry section numbers 1 and 3.
    sb::StreamBuilder localBodies;
    localBodies.Fill(48)
        .AddSection(Section("TRAN", 4600, 21), 0)
        .AddSection(Section("MESH", 4400, 22), 0)
        .AddSection(Section("TRAN", 4300, 23), 1)
        .AddSection(Section("TRAN", 5100, 24), 0)
        .Fill(48);

    PartFileBuilder part(kVersion);
    part.Partition(0, PartitionStream(1, 9000, 6200))
        .FeatureList(0, FeatureList({FeatureRecordSpec::Visible(1), Named(FeatureRecordSpec::HiddenSolid(2), u"Boss-Extrude2"),
                                     FeatureRecordSpec::HiddenSurface(4), FeatureRecordSpec::HiddenSolid(5)}))
        .FeatureBodies(0, localBodies.Bytes())
        .Partition(1, PartitionStream(11, 7400, 5300))
        .FeatureList(1, FeatureList({FeatureRecordSpec::Visible(1), FeatureRecordSpec::HiddenSurface(3)}));
    return part.WriteCompound(iPath);
}

bool WriteGearbox(const std::string& iPath)
{
    constexpr size_t kAttachmentHeader = 20;
    PartFileBuilder assembly(kVersion);
    assembly.Attachment("Gear-Body", sb::Attachment(kAttachmentHeader, sb::Chunk(sb::Payload("TRAN", 8200, 31))))
        .Attachment("Shaft-Body", sb::Attachment(kAttachmentHeader, sb::Chunk(sb::Payload("TRAN", 5600, 32))))
        // A header whose sizes announce nothing compressed: listed, no section.
        .Attachment("Cover-Body", sb::Attachment(kAttachmentHeader, sb::ChunkHeader(16, 64) + std::string(64, '\x11')))
        .Partition(0, PartitionStream(41, 6800, 4900))
        .FeatureList(0, FeatureList({FeatureRecordSpec::Visible(1), FeatureRecordSpec::HiddenSolid(2)}));
    return assembly.WriteCompound(iPath);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-samples DIR\nWrites DIR/bracket.qtxprt and DIR/gearbox.qtxasm.\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    const std::string bracket = dir + "/bracket.qtxprt";
    const std::string gearbox = dir + "/gearbox.qtxasm";
    if (!WriteBracket(bracket) || !WriteGearbox(gearbox)) {
        std::fprintf(stderr, "make-samples: cannot write the samples into %s\n", dir.c_str());
        return 1;
    }
    std::printf("%s\n%s\n", bracket.c_str(), gearbox.c_str());
    return 0;
}
