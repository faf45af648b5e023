// Accessors: the host gets section files' bytes as buffers it owns, the
// counts of listed bodies and the ids of hidden bodies. Nothing here extracts.
#include <algorithm>
#include <limits>

#include "service/results/VornAttachmentNames.h"
#include "VornExtractStreamsServices.h"
#include "service/results/VornResultStore.h"
#include "service/lifecycle/VornServiceState.h"
#include "service/accessors/VornWholeResults.h"
#include "service/results/VornSectionFileNames.h"
#include "service/base/VornNumbers.h"
#include "service/base/VornPaths.h"
#include "service/events/VornTrace.h"
#include "ZELResult.h"
#include "ZELSystem.h"

namespace {

constexpr VornPayloadKind kData = VornPayloadKind::Transmit;
constexpr VornPayloadKind kMesh = VornPayloadKind::Mesh;

// The recorded section number of an imported body, or null when the body
// cannot be addressed.
const int* ImportedBodyNumber(const BodyIdMap& iIds, int iConfig, int iIndex)
{
    const ZELOmxArray<int>* numbers = iIds.LocateItem(iConfig);
    if (!numbers || iIndex < 1 || iIndex > numbers->Size()) return nullptr;
    return &numbers->GetR(iIndex);
}

// The name as a trace can carry it whole: a NUL would end the message early.
ZELUnicodeString TraceableName(const ZELUnicodeString& iName)
{
    std::u16string units = iName.Units();
    std::replace(units.begin(), units.end(), u'\0', u'?');
    return ZELUnicodeString(std::move(units));
}

// The file of the listed attachment at iIndex (from 1); null when there is none.
const ZELUnicodeString* AttachmentFile(const VornExtraction& iState, int iIndex)
{
    const std::vector<ZELUnicodeString>& files = iState.record.attachmentFiles;
    if (iIndex < 1 || iIndex > iState.lists.assemblyBodies.Size()) return nullptr;
    return static_cast<size_t>(iIndex) <= files.size() ? &files[static_cast<size_t>(iIndex) - 1] : nullptr;
}

bool NamesAttachmentFile(const VornExtraction& iState, const ZELUnicodeString& iName)
{
    for (const ZELUnicodeString& file : iState.record.attachmentFiles)
        if (VornSameFileNameIgnoringCase(file, iName)) return true;
    return false;
}

}  // namespace

namespace {

// What the class's accessors hand out, with sizes in an int: a section past
// them gives null (its extraction said so in a diagnostic).
constexpr size_t kClassLimit = static_cast<size_t>(std::numeric_limits<int>::max());
constexpr size_t kWhole = std::numeric_limits<size_t>::max();

char* InClassSize(char* iBytes, size_t iSize, int& oSize)
{
    if (iBytes) oSize = static_cast<int>(iSize);
    return iBytes;
}

ZELUnicodeString PartPath(const VornExtraction& iState, int iConfig)
{
    return VornJoinPath(iState.paths.extractPath, VornPartitionSectionName(iConfig, kData));
}

ZELUnicodeString MeshPath(const VornExtraction& iState, int iConfig)
{
    return VornJoinPath(iState.paths.extractPath, VornPartitionSectionName(iConfig, kMesh));
}

// The paths of both sections of an imported body; false when it cannot be addressed.
bool ImportedBodyPaths(const VornExtraction& iState, int iConfig, int iIndex, ZELUnicodeString& oPart,
                       ZELUnicodeString& oMesh)
{
    const int* number = ImportedBodyNumber(iState.lists.importedBodyIds, iConfig, iIndex);
    if (!number) return false;
    const ZELUnicodeString& directory = iState.paths.extractPath;
    oPart = VornJoinPath(directory, VornImportedSectionName(iConfig, kData, *number));
    oMesh = VornJoinPath(directory, VornImportedSectionName(iConfig, kMesh, *number));
    return true;
}

// The path of the listed attachment at iIndex (from 1); false when there is none.
bool AssemblyBodyPath(const VornExtraction& iState, int iIndex, ZELUnicodeString& oPath)
{
    const ZELUnicodeString* file = AttachmentFile(iState, iIndex);
    if (!file) return false;
    oPath = VornJoinPath(iState.paths.extractPath, *file);
    return true;
}

char* PartData(const VornExtraction& iState, int iConfig, size_t& oSize, size_t iLimit)
{
    const ZELUnicodeString path = PartPath(iState, iConfig);
    Trace(("    GetPartData for " + path + "\n"), 1);
    return VornReadResult(iState.record.results, path, oSize, iLimit);
}

char* MeshData(const VornExtraction& iState, int iConfig, size_t& oSize, size_t iLimit)
{
    const ZELUnicodeString path = MeshPath(iState, iConfig);
    Trace(("    Search mesh stream for " + path + "\n"), 1);
    return VornReadResult(iState.record.results, path, oSize, iLimit);
}

// Both sections of an imported body; false when it cannot be addressed.
bool ImportedBody(const VornExtraction& iState, int iConfig, int iIndex, char*& oPart,
                  size_t& oPartSize, char*& oMesh, size_t& oMeshSize, size_t iLimit)
{
    ZELUnicodeString partPath;
    ZELUnicodeString meshPath;
    if (!ImportedBodyPaths(iState, iConfig, iIndex, partPath, meshPath)) return false;
    Trace(("    GetBinaryImportedBody for " + partPath + "\n"), 1);
    oPart = VornReadResult(iState.record.results, partPath, oPartSize, iLimit);
    oMesh = VornReadResult(iState.record.results, meshPath, oMeshSize, iLimit);
    return true;
}

char* AssemblyBody(const VornExtraction& iState, int iIndex, size_t& oSize, size_t iLimit)
{
    ZELUnicodeString path;
    if (!AssemblyBodyPath(iState, iIndex, path)) return nullptr;
    Trace(("    GetBinaryAssemblyBody for " + path + "\n"), 1);
    return VornReadResult(iState.record.results, path, oSize, iLimit);
}

}  // namespace

char* VornWholePartData(const VornExtraction& iState, int iConfig, size_t& oSize)
{
    return PartData(iState, iConfig, oSize, kWhole);
}

char* VornWholeMeshData(const VornExtraction& iState, int iConfig, size_t& oSize)
{
    return MeshData(iState, iConfig, oSize, kWhole);
}

bool VornWholeImportedBody(const VornExtraction& iState, int iConfig, int iIndex, char*& oPart,
                           size_t& oPartSize, char*& oMesh, size_t& oMeshSize)
{
    return ImportedBody(iState, iConfig, iIndex, oPart, oPartSize, oMesh, oMeshSize, kWhole);
}

char* VornWholeAssemblyBody(const VornExtraction& iState, int iIndex, size_t& oSize)
{
    return AssemblyBody(iState, iIndex, oSize, kWhole);
}

bool VornWholePartSize(const VornExtraction& iState, int iConfig, size_t& oSize)
{
    return VornResultSize(iState.record.results, PartPath(iState, iConfig), oSize);
}

bool VornWholeMeshSize(const VornExtraction& iState, int iConfig, size_t& oSize)
{
    return VornResultSize(iState.record.results, MeshPath(iState, iConfig), oSize);
}

bool VornWholeImportedBodySizes(const VornExtraction& iState, int iConfig, int iIndex, bool& oHasPart,
                                size_t& oPartSize, bool& oHasMesh, size_t& oMeshSize)
{
    ZELUnicodeString partPath;
    ZELUnicodeString meshPath;
    if (!ImportedBodyPaths(iState, iConfig, iIndex, partPath, meshPath)) return false;
    oHasPart = VornResultSize(iState.record.results, partPath, oPartSize);
    oHasMesh = VornResultSize(iState.record.results, meshPath, oMeshSize);
    return true;
}

bool VornWholeAssemblyBodySize(const VornExtraction& iState, int iIndex, size_t& oSize)
{
    ZELUnicodeString path;
    return AssemblyBodyPath(iState, iIndex, path) && VornResultSize(iState.record.results, path, oSize);
}

char* VornExtractStreamsServices::GetPartData(int iConfig, int& oSize)
{
    size_t size = 0;
    char* bytes = PartData(VornServiceState::Of(*this), iConfig, size, kClassLimit);
    return InClassSize(bytes, size, oSize);
}

char* VornExtractStreamsServices::GetMeshData(int iConfig, int& oSize)
{
    size_t size = 0;
    char* bytes = MeshData(VornServiceState::Of(*this), iConfig, size, kClassLimit);
    return InClassSize(bytes, size, oSize);
}

long VornExtractStreamsServices::GetPartAndMeshData(int iConfig, char*& oPartData, int& oPartSize, char*& oMeshData,
                                                    int& oMeshSize)
{
    Trace("    Search data and mesh stream\n", 1);
    oPartData = GetPartData(iConfig, oPartSize);
    if (!oPartData || oPartSize == 0) return ZEL_E_FAIL;
    Trace(("    data stream found, size : " + VornNumber(oPartSize) + "\n"), 1);
    oMeshData = GetMeshData(iConfig, oMeshSize);
    if (oMeshData && oMeshSize != 0) Trace(("    mesh stream found, size : " + VornNumber(oMeshSize) + "\n"), 1);
    return ZEL_S_OK;
}

char* VornExtractStreamsServices::GetBinaryImportedBody(int iConfig, int iIndex, int& oSize)
{
    const int* number = ImportedBodyNumber(_importedBodyIds, iConfig, iIndex);
    if (!number) return nullptr;
    const ZELUnicodeString path = VornJoinPath(_extractPath, VornImportedSectionName(iConfig, kData, *number));
    Trace(("    GetBinaryImportedBody for " + path + "\n"), 1);
    return VornReadResult(VornServiceState::Record(*this).results, path, oSize);
}

long VornExtractStreamsServices::GetBinaryImportedBodyPartitionAndMesh(int iConfig, int iIndex, char*& oPartData,
                                                                       int& oPartSize, char*& oMeshData,
                                                                       int& oMeshSize)
{
    size_t partSize = 0;
    size_t meshSize = 0;
    if (!ImportedBody(VornServiceState::Of(*this), iConfig, iIndex, oPartData, partSize, oMeshData, meshSize,
                      kClassLimit))
        return ZEL_E_FAIL;
    InClassSize(oPartData, partSize, oPartSize);
    InClassSize(oMeshData, meshSize, oMeshSize);
    return ZEL_S_OK;
}

char* VornExtractStreamsServices::GetBinaryAssemblyBody(int iIndex, int& oSize)
{
    size_t size = 0;
    char* bytes = AssemblyBody(VornServiceState::Of(*this), iIndex, size, kClassLimit);
    return InClassSize(bytes, size, oSize);
}

char* VornExtractStreamsServices::GetBinaryAssemblyBodyFromName(const ZELUnicodeString& iBodyName, int& oSize)
{
    // A listed attachment is read from its own file, whatever its name.
    const auto listed = std::find(_assemblyBodies.begin(), _assemblyBodies.end(), iBodyName);
    const ZELUnicodeString* file = nullptr;
    if (listed != _assemblyBodies.end())
        file = AttachmentFile(VornServiceState::Of(*this), static_cast<int>(listed - _assemblyBodies.begin()) + 1);
    // Any other name reads the file of that name, when it can only be that
    // one file: never a name that could lead out of the per-file directory,
    // nor one that a file system ignoring letter case would take for an
    // attachment's file, which would serve that attachment's bytes.
    else if (VornIsPortableFileName(iBodyName) && !NamesAttachmentFile(VornServiceState::Of(*this), iBodyName))
        file = &iBodyName;
    if (!file) {
        Trace(("Attachment name cannot be a file name, not read : " + TraceableName(iBodyName) + "\n"), 1);
        return nullptr;
    }
    const ZELUnicodeString path = VornJoinPath(_extractPath, *file);
    Trace(("    GetBinaryAssemblyBodyFromName for " + path + "\n"), 1);
    return VornReadResult(VornServiceState::Record(*this).results, path, oSize);
}

int VornExtractStreamsServices::GetNumOfAssemblyBodies() { return _assemblyBodies.Size(); }

int VornExtractStreamsServices::GetNumOfImportedBodies() { return _importedBodies.Size(); }

ZELOmxArray<int> VornExtractStreamsServices::GetHiddenSolidBodies(int iConfig)
{
    ZELOmxArray<int> ids;
    if (const ZELOmxArray<int>* solid = _hiddenSolidBodies.LocateItem(iConfig)) ids.Append(*solid);
    return ids;
}

ZELOmxArray<int> VornExtractStreamsServices::GetHiddenSurfaceBodies(int iConfig)
{
    ZELOmxArray<int> ids;
    if (const ZELOmxArray<int>* surface = _hiddenSurfaceBodies.LocateItem(iConfig)) ids.Append(*surface);
    return ids;
}

ZELOmxArray<int> VornExtractStreamsServices::GetHiddenBodies(int iConfig)
{
    ZELOmxArray<int> ids = GetHiddenSurfaceBodies(iConfig);
    ids.Append(GetHiddenSolidBodies(iConfig));
    return ids;
}
