#include "VornTestEnvironment.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "service/events/VornTrace.h"

namespace fs = std::filesystem;

std::string MakeScratchDirectory(const std::string& iStem)
{
    std::random_device device;
    const fs::path base = fs::temp_directory_path();
    for (;;) {
        const fs::path candidate = base / fs::u8path(iStem + "-" + std::to_string(device()));
        std::error_code error;
        // True only if this call made the directory, so a name already taken leads to another draw
        // and no two tests share one.
        if (fs::create_directory(candidate, error)) return candidate.u8string();
    }
}

ScopedTestEnvironment::ScopedTestEnvironment(const char* iTraceLevel) : _tempDir(MakeScratchDirectory("vorn-test"))
{
    SetTestEnvironmentVariable("ZELTemp", _tempDir.c_str());
    if (iTraceLevel)
        SetTestEnvironmentVariable("VornBRepExtractTraces", iTraceLevel);
    else
        UnsetTestEnvironmentVariable("VornBRepExtractTraces");
    // Comes after both variables are set, so that the reset does not precede the new values.
    VornResetProcessSettingsForTesting();
}

ScopedTestEnvironment::~ScopedTestEnvironment()
{
    std::error_code error;
    // A test may have taken the owner's rights away from the directory, which would block the
    // removal.
    fs::permissions(fs::u8path(_tempDir), fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(fs::u8path(_tempDir), error);
    UnsetTestEnvironmentVariable("VornBRepExtractTraces");
    VornResetProcessSettingsForTesting();
}

// A file that cannot be opened gives an empty string, the same as an empty file; FileExists tells
// them apart.
std::string ReadWholeFile(const std::string& iPath)
{
    std::ifstream in(fs::u8path(iPath), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteWholeFile(const std::string& iPath, const std::string& iBytes)
{
    std::ofstream out(fs::u8path(iPath), std::ios::binary | std::ios::trunc);
    out.write(iBytes.data(), static_cast<std::streamsize>(iBytes.size()));
    return static_cast<bool>(out);
}

bool FileExists(const std::string& iPath)
{
    std::error_code error;
    return fs::exists(fs::u8path(iPath), error);
}
