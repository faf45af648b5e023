// The folder driver on a generated tree: the input unpacks into a small
// folder tree (see folder_tree.h) under the scratch directory, which
// ExtractStreamsFromDirectory then extracts; every accessor reads the result.
// The first byte picks the requested configuration (-1 to 2).
#include "FeatureListBuilder.h"
#include "PartFileBuilder.h"
#include "SectionBuilder.h"
#include "VornExtractStreamsServices.h"
#include "folder_tree.h"
#include "fuzz_support.h"

namespace {

PartFileBuilder WholePart(unsigned int iVersion)
{
    using namespace section_builder;
    StreamBuilder partition;
    partition.AddSection(MakeSection(Payload("TRAN", 4200, 1)).bytes, 1)
        .AddSection(MakeSection(Payload("MESH", 4300, 2)).bytes, 0)
        .Fill(kDefaultGap);
    StreamBuilder localBodies;
    localBodies.AddSection(MakeSection(Payload("TRAN", 4400, 3)).bytes, 0).Fill(kDefaultGap);
    ImportedBodyTable table;
    StreamBuilder resolved;
    resolved.Append(table.Build()).AddSection(MakeSection(Payload("TRAN", 4500, 4)).bytes, 1).Fill(kDefaultGap);
    FeatureListBuilder features(iVersion);
    features.Add(FeatureRecordSpec::HiddenSolid(2)).Add(FeatureRecordSpec::HiddenSurface(3));
    PartFileBuilder part(iVersion);
    part.Attachment("Body-1", Attachment(25, MakeSection(Payload("TRAN", 4100, 5)).bytes))
        .Attachment("BodyPartition-2", Attachment(20, MakeSection(Payload("MESH", 4100, 6)).bytes))
        .Partition(0, partition.Bytes())
        .FeatureList(0, features.Build())
        .FeatureBodies(0, localBodies.Bytes())
        .ResolvedFeatures(1, resolved.Bytes());
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    if (iSize < 1) return 0;
    const int requestedConfig = iData[0] % 4 - 1;
    const std::string folder = FuzzScratchDirectory() + "/tree/part";
    if (!UnpackFolderTree(std::string(reinterpret_cast<const char*>(iData + 1), iSize - 1), folder)) return 0;
    VornExtractStreamsServices& services = FuzzServices("unused");
    services.ExtractStreamsFromDirectory(folder.c_str(), requestedConfig);
    ReadEveryResult(services);
    services.Cleanup();
    return 0;
}

std::vector<std::string> FuzzSeeds()
{
    PartFileBuilder older = WholePart(9225);
    older.Remove({"Contents", "Config-0"});
    return {std::string(1, '\x00') + PackFolderTree(WholePart(13170).Tree()),
            std::string(1, '\x02') + PackFolderTree(WholePart(13169).Tree()),
            std::string(1, '\x00') + PackFolderTree(older.Tree())};
}
