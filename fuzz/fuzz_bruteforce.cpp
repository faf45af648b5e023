// The brute-force scan over stream bytes. The first byte picks the stream's
// kind, the isConsumed rule, the key search and the file version.
#include <memory>

#include "FeatureListBuilder.h"
#include "SectionBuilder.h"
#include "VornTestAccess.h"
#include "fuzz_support.h"

// Bit 0 picks the name, bit 1 the consumed rule, bit 2 the key, and bits 3 and 4 index the
// versions. So 0x11 means Config-0-FeatureBodies with version 13170, and 0x06 means
// Config-0-Partition with version 0, the rule on and the key given.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    if (iSize < 1) return 0;
    const uint8_t flags = iData[0];
    VornExtractStreamsServices& services = FuzzServices("fuzz.qtxprt");
    static const unsigned int kVersions[] = {0, 13169, 13170, 10000};
    // Set for every input, so that the result does not hang on a version left by an earlier one.
    VornExtractStreamsTestAccess::FileVersion(services) = kVersions[(flags >> 3) & 3];
    const size_t size = iSize - 1;
    const std::unique_ptr<char[]> bytes = FuzzExactCopy(iData + 1, size);
    const char* name = (flags & 1) ? "Config-0-FeatureBodies" : "Config-0-Partition";
    // The key and its length must change together: 12 is the length of "moMBimport_c", and 0 goes
    // with the null key.
    VornExtractStreamsTestAccess::BruteForceExtraction(services, name, bytes.get(), static_cast<unsigned int>(size), 0,
                                                       0, (flags & 2) != 0, (flags & 4) ? "moMBimport_c" : nullptr,
                                                       (flags & 4) ? 12 : 0);
    return 0;
}

std::vector<std::string> FuzzSeeds()
{
    using namespace section_builder;
    const Section transmit = MakeSection(Payload("TRAN"));
    const Section mesh = MakeSection(Payload("MESH", 6000, 2));
    const Section run = MakeSection(FuzzRunPayload("TRAN", kRunChunkSize + 3000), {Payload("TRAN", 2000, 4)}, 9);
    StreamBuilder plain;
    plain.Fill(16).AddSection(transmit.bytes, 0).AddSection(mesh.bytes, 1).Fill(9);
    StreamBuilder continued;
    continued.AddSection(run.bytes, 0).Fill(5);
    ImportedBodyTable table;
    StreamBuilder keyed;
    keyed.Append(table.Build()).AddSection(transmit.bytes, 0);
    // The count and character constructor keeps the zero flag byte, which a plain "\x00" literal
    // would lose as its terminator.
    return {std::string(1, '\x00') + plain.Bytes(), std::string(1, '\x11') + plain.Bytes(),
            std::string(1, '\x10') + continued.Bytes(), std::string(1, '\x06') + keyed.Bytes()};
}
