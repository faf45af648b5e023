// What the last extraction of a handle found, through the C interface.
#include <algorithm>
#include <string>
#include <vector>

#include "capi/VornCapiBoundary.h"
#include "capi/VornCapiHandle.h"
#include "ZELResult.h"

#include "service/accessors/VornLastExtraction.h"
#include "service/events/VornCatalogue.h"
#include "service/accessors/VornWholeResults.h"

namespace {

// Copies in order; the class's array counts from 1, so the loop runs from 1 to Size() inclusive.
std::vector<int> Ints(const ZELOmxArray<int>& iArray)
{
    std::vector<int> values;
    values.reserve(static_cast<std::size_t>(iArray.Size()));
    for (int i = 1; i <= iArray.Size(); ++i) values.push_back(iArray.GetR(i));
    return values;
}

// A 0-based index of the C interface as the 1-based one of the class, when
// it lies inside a list of iCount entries.
bool ListPosition(std::size_t iIndex, std::size_t iCount, int& oPosition)
{
    // Compared before the cast, so a huge index is refused rather than narrowed to a valid int.
    // With iCount 3, index 2 gives position 3 and index 3 is refused; oPosition is then left
    // alone.
    if (iIndex >= iCount) return false;
    oPosition = static_cast<int>(iIndex) + 1;
    return true;
}

std::size_t ImportedBodyCount(const VornCatalogue& iCatalogue, int iConfiguration)
{
    // The first entry for the configuration decides. An unlisted configuration counts as 0, and a
    // negative count is raised to 0, because the cast to size_t would turn -1 into a huge number
    // that lets any index pass ListPosition.
    const auto entry = std::find_if(iCatalogue.importedBodies.begin(), iCatalogue.importedBodies.end(),
                                    [&](const VornImportedBodies& iBodies) {
                                        return iBodies.configuration == iConfiguration;
                                    });
    return entry == iCatalogue.importedBodies.end() ? 0 : static_cast<std::size_t>(std::max(entry->count, 0));
}

std::size_t ImportedBodyCount(vorn_extractor& iExtractor, int iConfiguration)
{
    return ImportedBodyCount(VornLastExtractionCatalogue(iExtractor.State()), iConfiguration);
}

std::size_t AttachmentCount(vorn_extractor& iExtractor)
{
    // A negative number from the class becomes 0 for the same reason as in ImportedBodyCount.
    return static_cast<std::size_t>(std::max(iExtractor.Services().GetNumOfAssemblyBodies(), 0));
}

template <typename Accessor>
vorn_status Bytes(vorn_extractor* ioExtractor, unsigned char** oData, std::size_t* oSize, Accessor&& iAccessor)
{
    VornClearOutput(oData, oSize);
    if (!ioExtractor || !oData || !oSize) return VORN_E_INVALID_ARGUMENT;
    return VornGuarded([&] {
        const VornDiagnosticScope diagnostics(ioExtractor->diagnostics);
        std::size_t size = 0;
        char* data = iAccessor(ioExtractor->State(), size);
        return VornHandOverBytes(data, size, oData, oSize);
    });
}

// Common path of the calls that return a list of ints. VornHandOverInts leaves the outputs alone
// for an empty list, so the values cleared here are the answer then: null, 0 and VORN_OK.
template <typename Query>
vorn_status IntList(vorn_extractor* ioExtractor, int** oValues, std::size_t* oCount, Query&& iQuery)
{
    VornClearOutput(oValues, oCount);
    if (!ioExtractor || !oValues || !oCount) return VORN_E_INVALID_ARGUMENT;
    return VornGuarded([&] { return VornHandOverInts(iQuery(*ioExtractor), oValues, oCount); });
}

}  // namespace

extern "C" {

vorn_status vorn_configurations(vorn_extractor* ioExtractor, int** oNumbers, std::size_t* oCount)
{
    return IntList(ioExtractor, oNumbers, oCount, [](vorn_extractor& iExtractor) {
        return VornLastExtractionCatalogue(iExtractor.State()).configurations;
    });
}

vorn_status vorn_part_data(vorn_extractor* ioExtractor, int iConfiguration, unsigned char** oData, std::size_t* oSize)
{
    return Bytes(ioExtractor, oData, oSize, [&](const VornExtraction& iState, std::size_t& oBytes) {
        return VornWholePartData(iState, iConfiguration, oBytes);
    });
}

vorn_status vorn_mesh_data(vorn_extractor* ioExtractor, int iConfiguration, unsigned char** oData, std::size_t* oSize)
{
    return Bytes(ioExtractor, oData, oSize, [&](const VornExtraction& iState, std::size_t& oBytes) {
        return VornWholeMeshData(iState, iConfiguration, oBytes);
    });
}

// A configuration without imported bodies is no error here: the count is 0 with VORN_OK, whereas
// vorn_imported_body refuses every index for it.
vorn_status vorn_imported_body_count(vorn_extractor* ioExtractor, int iConfiguration, std::size_t* oCount)
{
    if (oCount) *oCount = 0;
    if (!ioExtractor || !oCount) return VORN_E_INVALID_ARGUMENT;
    return VornGuarded([&] {
        *oCount = ImportedBodyCount(*ioExtractor, iConfiguration);
        return VORN_OK;
    });
}

vorn_status vorn_imported_body(vorn_extractor* ioExtractor, int iConfiguration, std::size_t iIndex,
                               unsigned char** oPart, std::size_t* oPartSize, unsigned char** oMesh,
                               std::size_t* oMeshSize)
{
    VornClearOutput(oPart, oPartSize);
    VornClearOutput(oMesh, oMeshSize);
    if (!ioExtractor || !oPart || !oPartSize || !oMesh || !oMeshSize) return VORN_E_INVALID_ARGUMENT;
    return VornGuarded([&] {
        const VornDiagnosticScope diagnostics(ioExtractor->diagnostics);
        int position = 0;
        if (!ListPosition(iIndex, ImportedBodyCount(*ioExtractor, iConfiguration), position)) {
            return VORN_E_INVALID_ARGUMENT;
        }
        char* part = nullptr;
        char* mesh = nullptr;
        std::size_t partSize = 0;
        std::size_t meshSize = 0;
        VornWholeImportedBody(ioExtractor->State(), iConfiguration, position, part, partSize, mesh, meshSize);
        const vorn_status partStatus = VornHandOverBytes(part, partSize, oPart, oPartSize);
        const vorn_status meshStatus = VornHandOverBytes(mesh, meshSize, oMesh, oMeshSize);
        if (partStatus == VORN_OK || meshStatus != VORN_OK) return partStatus;
        // No body without its transmit section: the mesh alone is not handed out.
        vorn_free(*oMesh);
        VornClearOutput(oMesh, oMeshSize);
        return partStatus;
    });
}

vorn_status vorn_hidden_solid_bodies(vorn_extractor* ioExtractor, int iConfiguration, int** oIds, std::size_t* oCount)
{
    return IntList(ioExtractor, oIds, oCount, [&](vorn_extractor& ioHandle) {
        return Ints(ioHandle.Services().GetHiddenSolidBodies(iConfiguration));
    });
}

vorn_status vorn_hidden_surface_bodies(vorn_extractor* ioExtractor, int iConfiguration, int** oIds,
                                       std::size_t* oCount)
{
    return IntList(ioExtractor, oIds, oCount, [&](vorn_extractor& ioHandle) {
        return Ints(ioHandle.Services().GetHiddenSurfaceBodies(iConfiguration));
    });
}

vorn_status vorn_attachment_count(vorn_extractor* ioExtractor, std::size_t* oCount)
{
    if (oCount) *oCount = 0;
    if (!ioExtractor || !oCount) return VORN_E_INVALID_ARGUMENT;
    *oCount = AttachmentCount(*ioExtractor);
    return VORN_OK;
}

vorn_status vorn_attachment_name(vorn_extractor* ioExtractor, std::size_t iIndex, char** oName)
{
    if (oName) *oName = nullptr;
    if (!ioExtractor || !oName) return VORN_E_INVALID_ARGUMENT;
    return VornGuarded([&] {
        const std::vector<std::string> names = VornLastExtractionCatalogue(ioExtractor->State()).attachmentNames;
        if (iIndex >= names.size()) return VORN_E_INVALID_ARGUMENT;
        return VornHandOverText(names[iIndex].data(), names[iIndex].size(), oName);
    });
}

vorn_status vorn_attachment_file_name(vorn_extractor* ioExtractor, std::size_t iIndex, char** oName)
{
    if (oName) *oName = nullptr;
    if (!ioExtractor || !oName) return VORN_E_INVALID_ARGUMENT;
    return VornGuarded([&] {
        const std::vector<std::string> files = VornLastExtractionCatalogue(ioExtractor->State()).attachmentFiles;
        if (iIndex >= files.size()) return VORN_E_INVALID_ARGUMENT;
        return VornHandOverText(files[iIndex].data(), files[iIndex].size(), oName);
    });
}

vorn_status vorn_attachment_data(vorn_extractor* ioExtractor, std::size_t iIndex, unsigned char** oData,
                                 std::size_t* oSize)
{
    VornClearOutput(oData, oSize);
    int position = 0;
    if (!ioExtractor || !ListPosition(iIndex, AttachmentCount(*ioExtractor), position)) return VORN_E_INVALID_ARGUMENT;
    return Bytes(ioExtractor, oData, oSize, [&](const VornExtraction& iState, std::size_t& oBytes) {
        return VornWholeAssemblyBody(iState, position, oBytes);
    });
}

// Counts what a scan left in the handle. Every extraction clears that list first, so the count is
// 0 after vorn_extract_file or vorn_extract_folder.
vorn_status vorn_section_count(vorn_extractor* ioExtractor, std::size_t* oCount)
{
    if (oCount) *oCount = 0;
    if (!ioExtractor || !oCount) return VORN_E_INVALID_ARGUMENT;
    *oCount = ioExtractor->sections.size();
    return VORN_OK;
}

vorn_status vorn_section(vorn_extractor* ioExtractor, std::size_t iIndex, vorn_section_kind* oKind, int* oNumber,
                         unsigned char** oData, std::size_t* oSize)
{
    VornClearOutput(oData, oSize);
    if (!ioExtractor || !oKind || !oNumber || !oData || !oSize) return VORN_E_INVALID_ARGUMENT;
    if (iIndex >= ioExtractor->sections.size()) return VORN_E_INVALID_ARGUMENT;
    return VornGuarded([&] {
        const VornDiagnosticScope diagnostics(ioExtractor->diagnostics);
        const VornScannedSection& section = ioExtractor->sections[iIndex];
        std::size_t size = 0;
        char* bytes = VornScannedBytes(*ioExtractor, section, size);
        *oKind = section.kind;
        *oNumber = section.number;
        return VornHandOverBytes(bytes, size, oData, oSize);
    });
}

}  // extern "C"
