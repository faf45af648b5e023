// Attachment streams: the header length by version and name, chunk runs and
// trailing chunks.
#include <memory>

#include "SectionBuilder.h"
#include "VornTestAccess.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    if (iSize < 1) return 0;
    const uint8_t flags = iData[0];
    VornExtractStreamsServices& services = FuzzServices("fuzz.qtxasm");
    static const unsigned int kVersions[] = {9999, 10000, 13169, 13170};
    // The mask keeps the index within the four versions, and the next bit is the last argument of
    // Inflate. Flags 0x06, for example, give index 2, so 13169, and true.
    VornExtractStreamsTestAccess::FileVersion(services) = kVersions[flags & 3];
    const size_t size = iSize - 1;
    const std::unique_ptr<char[]> bytes = FuzzExactCopy(iData + 1, size);
    ZELUnicodeString path = VornExtractStreamsTestAccess::ExtractPath(services);
    path += "/attachment";
    VornExtractStreamsTestAccess::Inflate(services, bytes.get(), static_cast<unsigned int>(size), 0, path,
                                          (flags & 4) != 0);
    return 0;
}

std::vector<std::string> FuzzSeeds()
{
    using namespace section_builder;
    const Section single = MakeSection(Payload("TRAN"));
    // The payload is 1000 bytes longer than one chunk, so it needs a second one; the MESH payload
    // follows as a trailing chunk.
    const Section run = MakeSection(FuzzRunPayload("TRAN", kRunChunkSize + 1000), {Payload("MESH", 3000, 6)}, 9);
    // The flag bytes select 10000, 9999 and 13170 in turn. Bit 2 is clear in all three, so only
    // mutation sets it.
    return {std::string(1, '\x01') + Attachment(20, single.bytes), std::string(1, '\x00') + Attachment(25, single.bytes),
            std::string(1, '\x03') + Attachment(20, run.bytes)};
}
