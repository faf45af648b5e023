#include "fuzz_support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "FeatureListBuilder.h"
#include "PartFileBuilder.h"
#include "SectionBuilder.h"
#include "VornExtractStreamsServices.h"
#include "VornTestAccess.h"
#include "VornTestEnvironment.h"

namespace {

// In a memory file system where the system has one: every run truncates its
// input file and removes section files, and on a disk mounted with online
// discard each of those waits for the disk, which slowed a target a
// hundredfold.
std::string MakeFuzzScratchDirectory()
{
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error)) {
        std::random_device device;
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::string candidate = "/dev/shm/vorn-fuzz-" + std::to_string(device());
            if (std::filesystem::create_directory(candidate, error)) return candidate;
        }
    }
    return MakeScratchDirectory("vorn-fuzz");
}

struct ScratchDirectory {
    std::string path = MakeFuzzScratchDirectory();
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

namespace {
// Read once per process by the library, so set before the first object.
void UseScratchWorkDirectory()
{
    static const bool set = setenv("ZELTemp", (FuzzScratchDirectory() + "/work").c_str(), 1) == 0;
    (void)set;
}
}  // namespace

VornExtractStreamsServices FuzzFreshServices()
{
    UseScratchWorkDirectory();
    // An object that never extracts keeps the work directory's root, as a
    // host's long-lived object would: otherwise every run would make and
    // remove the root, and removing a directory waits for the disk on a file
    // system mounted with online discard.
    static const auto* const keeper = new VornExtractStreamsServices();
    (void)keeper;
    return VornExtractStreamsServices();
}

VornExtractStreamsServices& FuzzServices(const char* iInputName)
{
    static std::unique_ptr<VornExtractStreamsServices> services;
    if (!services) {
        UseScratchWorkDirectory();
        services = std::make_unique<VornExtractStreamsServices>();
    }
    // Each input gets a fresh per-file directory of its own. Listed for the
    // cleanup as a finished extraction's would be, the last input's directory
    // goes before the next is made; otherwise every run would leave one more
    // behind and probe one suffix further.
    services->Cleanup();
    VornExtractStreamsTestAccess::Init(*services, iInputName);
    VornExtractStreamsTestAccess::CleanupPaths(*services).Append(VornExtractStreamsTestAccess::FileName(*services));
    return *services;
}

std::unique_ptr<char[]> FuzzExactCopy(const uint8_t* iData, size_t iSize)
{
    std::unique_ptr<char[]> bytes(new char[iSize == 0 ? 1 : iSize]);
    std::copy(iData, iData + iSize, bytes.get());
    return bytes;
}

std::string FuzzRunPayload(const std::string& iTag, size_t iSize)
{
    std::string payload(iSize, '\x20');
    // Overwrites as many bytes as the tag has, so the length stays iSize as long as the tag fits.
    // An iSize below kTagOffset makes replace throw.
    payload.replace(section_builder::kTagOffset, iTag.size(), iTag);
    return payload;
}

namespace {
// The accessors hand over arrays that the caller must free with delete[]; a null result is fine
// here.
void Release(char* iData) { delete[] iData; }
}  // namespace

void ReadEveryResult(VornExtractStreamsServices& ioServices)
{
    int size = 0;
    int meshSize = 0;
    for (int config = 0; config < 3; ++config) {
        Release(ioServices.GetPartData(config, size));
        Release(ioServices.GetMeshData(config, size));
        char* part = nullptr;
        char* mesh = nullptr;
        ioServices.GetPartAndMeshData(config, part, size, mesh, meshSize);
        Release(part);
        Release(mesh);
        // Bodies are numbered from 1, and the loop goes one past the count to try a number that
        // does not exist: with two bodies it asks for 1, 2 and 3.
        for (int i = 1; i <= ioServices.GetNumOfImportedBodies() + 1; ++i) {
            Release(ioServices.GetBinaryImportedBody(config, i, size));
            // Both pointers were just freed or come from the previous round. Without the reset, a
            // call that leaves them alone would cause a second delete.
            part = mesh = nullptr;
            ioServices.GetBinaryImportedBodyPartitionAndMesh(config, i, part, size, mesh, meshSize);
            Release(part);
            Release(mesh);
        }
        ioServices.GetHiddenBodies(config);
    }
    for (int i = 1; i <= ioServices.GetNumOfAssemblyBodies() + 1; ++i)
        Release(ioServices.GetBinaryAssemblyBody(i, size));
    Release(ioServices.GetBinaryAssemblyBodyFromName("Body-1", size));
}

namespace {

// The imported-body table, then one section.
std::string ResolvedStream()
{
    using namespace section_builder;
    ImportedBodyTable table;
    StreamBuilder resolved;
    resolved.Append(table.Build()).AddSection(MakeSection(Payload("TRAN", 4500, 4)).bytes, 1).Fill(kDefaultGap);
    return resolved.Bytes();
}

}  // namespace

PartFileBuilder FuzzWholePart(unsigned int iVersion)
{
    using namespace section_builder;
    StreamBuilder partition;
    partition.AddSection(MakeSection(Payload("TRAN", 4200, 1)).bytes, 1)
        .AddSection(MakeSection(Payload("MESH", 4300, 2)).bytes, 0)
        .Fill(kDefaultGap);
    StreamBuilder localBodies;
    localBodies.AddSection(MakeSection(Payload("TRAN", 4400, 3)).bytes, 0).Fill(kDefaultGap);
    FeatureListBuilder features(iVersion);
    features.Add(FeatureRecordSpec::HiddenSolid(2)).Add(FeatureRecordSpec::HiddenSurface(3));
    PartFileBuilder part(iVersion);
    part.Attachment("Body-1", Attachment(25, MakeSection(Payload("TRAN", 4100, 5)).bytes))
        .Attachment("BodyPartition-2", Attachment(20, MakeSection(Payload("MESH", 4100, 6)).bytes))
        .Partition(0, partition.Bytes())
        .FeatureList(0, features.Build())
        .FeatureBodies(0, localBodies.Bytes())
        .ResolvedFeatures(1, ResolvedStream());
    return part;
}

PartFileBuilder FuzzOlderPart()
{
    PartFileBuilder part = FuzzWholePart(12000);
    // Configuration 1 keeps the resolved features it got from FuzzWholePart; only configuration 0
    // changes its source.
    part.Remove({"Config-0-FeatureBodies"}).ResolvedFeatures(0, ResolvedStream());
    return part;
}
