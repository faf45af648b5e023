// The folder driver on a generated tree: the input unpacks into a small
// folder tree (see folder_tree.h) under the scratch directory, which
// ExtractStreamsFromDirectory then extracts; every accessor reads the result.
// The first byte picks the requested configuration (-1 to 2).
#include "PartFileBuilder.h"
#include "VornExtractStreamsServices.h"
#include "folder_tree.h"
#include "fuzz_support.h"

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
    return {std::string(1, '\x00') + PackFolderTree(FuzzWholePart(13170).Tree()),
            std::string(1, '\x01') + PackFolderTree(FuzzWholePart(13169).Tree()),
            std::string(1, '\x00') + PackFolderTree(FuzzOlderPart().Tree())};
}
