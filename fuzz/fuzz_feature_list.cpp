// Feature lists: the atom key search, both count forms, both record layouts.
#include <memory>

#include "FeatureListBuilder.h"
#include "VornTestAccess.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    // An empty input has no flag byte, and iSize - 1 would wrap round to a huge size.
    if (iSize < 1) return 0;
    VornExtractStreamsServices& services = FuzzServices("fuzz.qtxprt");
    // The lowest bit picks the side of the layout change: 0x01 gives 9226, 0x00 gives 9225. It is
    // set for each input because the service object outlives them.
    VornExtractStreamsTestAccess::FileVersion(services) = (iData[0] & 1) ? 9226 : 9225;
    const size_t size = iSize - 1;
    const std::unique_ptr<char[]> bytes = FuzzExactCopy(iData + 1, size);
    VornExtractStreamsTestAccess::ExtractBodiesInformationFromConfig(services, bytes.get(),
                                                                     static_cast<unsigned int>(size), 0, 0);
    services.GetHiddenBodies(0);
    return 0;
}

std::vector<std::string> FuzzSeeds()
{
    std::vector<std::string> seeds;
    for (const unsigned int version : {9225u, 9226u}) {
        FeatureListBuilder list(version);
        list.Prefix(std::string("\x05\x00\x07\x00", 4))
            .Add(FeatureRecordSpec::HiddenSolid(2))
            .Add(FeatureRecordSpec::HiddenSurface(3))
            .Add(FeatureRecordSpec::Visible(4));
        FeatureRecordSpec named = FeatureRecordSpec::HiddenSolid(0);
        named.secondId = 9;
        named.name = u"Body-Move";
        list.Add(named);
        // The first byte must repeat the version the list was built for, as the target reads it
        // back as its flag; otherwise the seed would be parsed with the other layout.
        seeds.push_back(std::string(1, version == 9226 ? '\x01' : '\x00') + list.Build());
    }
    return seeds;
}
