#include "fuzz_support.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "VornExtractStreamsServices.h"
#include "VornTestAccess.h"
#include "VornTestEnvironment.h"

namespace {
struct ScratchDirectory {
    std::string path = MakeScratchDirectory("vorn-fuzz");
    ~ScratchDirectory()
    {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
};
}  // namespace

const std::string& FuzzScratchDirectory()
{
    static const ScratchDirectory directory;
    return directory.path;
}

VornExtractStreamsServices& FuzzServices(const char* iInputName)
{
    static std::unique_ptr<VornExtractStreamsServices> services;
    if (!services) {
        setenv("ZELTemp", (FuzzScratchDirectory() + "/work").c_str(), 1);
        services = std::make_unique<VornExtractStreamsServices>();
    }
    VornExtractStreamsTestAccess::Init(*services, iInputName);
    return *services;
}
