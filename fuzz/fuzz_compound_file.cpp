// Whole compound files through the public interface: the storage layer, the
// driver and every accessor.
#include "CompoundFileWriter.h"
#include "FeatureListBuilder.h"
#include "PartFileBuilder.h"
#include "SectionBuilder.h"
#include "VornExtractStreamsServices.h"
#include "VornTestEnvironment.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    const std::string path = FuzzScratchDirectory() + "/input.qtxasm";
    WriteWholeFile(path, std::string(reinterpret_cast<const char*>(iData), iSize));
    // An object of its own per input, as a host would make: nothing of one
    // run is left for the next, neither in memory nor in the work directory.
    VornExtractStreamsServices services = FuzzFreshServices();
    services.ExtractStreams(path.c_str(), -1);
    ReadEveryResult(services);
    services.Cleanup();
    return 0;
}

std::vector<std::string> FuzzSeeds()
{
    using namespace section_builder;
    StreamBuilder partition;
    partition.AddSection(MakeSection(Payload("TRAN")).bytes).AddSection(MakeSection(Payload("MESH", 4200, 2)).bytes);
    StreamBuilder localBodies;
    localBodies.AddSection(MakeSection(Payload("TRAN", 4300, 3)).bytes, 0);
    FeatureListBuilder features(13170);
    features.Add(FeatureRecordSpec::HiddenSolid(2));
    // The storage name carries the same 13170 that the feature list was built for, because the
    // layout of the records depends on the version.
    const CfbNode root = CfbStorage(
        "", {CfbStorage("_MO_VERSION_13170"),
             CfbStorage("Attachments", {CfbStream("Body-1", Attachment(20, MakeSection(Payload("TRAN", 4100, 4)).bytes))}),
             CfbStorage("Contents", {CfbStream("Config-0-Partition", partition.Bytes()),
                                     CfbStream("Config-0", features.Build())}),
             CfbStorage("Config-0-FeatureBodies", {CfbStream("LocalBodies", localBodies.Bytes())})});
    const std::string path = FuzzScratchDirectory() + "/seed.qtxasm";
    std::vector<std::string> seeds;
    // The path is reused for the three seeds, so each file must be read back before the next one
    // overwrites it. A seed that cannot be written is left out.
    if (WriteCompoundFile(path, root)) seeds.push_back(ReadWholeFile(path));
    for (const PartFileBuilder& part : {FuzzWholePart(13170), FuzzOlderPart()})
        if (part.WriteCompound(path)) seeds.push_back(ReadWholeFile(path));
    return seeds;
}
