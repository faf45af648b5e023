#include "Extraction.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "VornCatalogue.h"
#include "VornExtractStreamsServices.h"

namespace fs = std::filesystem;

namespace {

constexpr long kSOk = 0;


Blob TakeBuffer(char* iBytes, int iSize)
{
    Blob blob;
    if (!iBytes) return blob;
    blob.present = true;
    blob.bytes.reset(iBytes);
    blob.size = iSize;
    return blob;
}

std::vector<int> ToVector(const ZELOmxArray<int>& iIds) { return std::vector<int>(iIds.begin(), iIds.end()); }

ConfigurationResult CollectConfiguration(VornExtractStreamsServices& iService, int iNumber, int iImportedBodies)
{
    ConfigurationResult result;
    result.number = iNumber;
    int size = 0;
    char* transmit = iService.GetPartData(iNumber, size);
    result.transmit = TakeBuffer(transmit, size);
    size = 0;
    char* mesh = iService.GetMeshData(iNumber, size);
    result.mesh = TakeBuffer(mesh, size);
    result.hiddenSolid = ToVector(iService.GetHiddenSolidBodies(iNumber));
    result.hiddenSurface = ToVector(iService.GetHiddenSurfaceBodies(iNumber));
    for (int index = 1; index <= iImportedBodies; ++index) {
        char* partition = nullptr;
        char* bodyMesh = nullptr;
        int partitionSize = 0;
        int meshSize = 0;
        if (iService.GetBinaryImportedBodyPartitionAndMesh(iNumber, index, partition, partitionSize, bodyMesh,
                                                           meshSize) != kSOk)
            break;
        ImportedBody body;
        body.index = index;
        body.partition = TakeBuffer(partition, partitionSize);
        body.mesh = TakeBuffer(bodyMesh, meshSize);
        result.imported.push_back(std::move(body));
    }
    return result;
}

void CollectAssemblyBodies(VornExtractStreamsServices& iService, const VornCatalogue& iCatalogue,
                           InputResult& ioResult)
{
    for (size_t i = 0; i < iCatalogue.attachmentNames.size(); ++i) {
        AssemblyBody body;
        body.index = static_cast<int>(i) + 1;
        body.name = iCatalogue.attachmentNames[i];
        body.fileName = iCatalogue.attachmentFiles[i];
        int size = 0;
        char* bytes = iService.GetBinaryAssemblyBody(body.index, size);
        body.data = TakeBuffer(bytes, size);
        ioResult.assemblyBodies.push_back(std::move(body));
    }
}

// The catalogue lists a configuration as often as the library extracted it;
// the tool shows each once, with the count of its latest extraction.
std::vector<VornImportedBodies> ConfigurationsOnce(const VornCatalogue& iCatalogue)
{
    std::vector<VornImportedBodies> once;
    for (const VornImportedBodies& entry : iCatalogue.importedBodies) {
        bool seen = false;
        for (VornImportedBodies& known : once) {
            if (known.configuration != entry.configuration) continue;
            known.count = entry.count;
            seen = true;
        }
        if (!seen) once.push_back(entry);
    }
    return once;
}

}  // namespace

std::string LoweredExtension(const std::string& iPath)
{
    std::string extension = fs::u8path(iPath).extension().u8string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

const char* KindText(InputKind iKind)
{
    switch (iKind) {
    case InputKind::PartFile: return "part file";
    case InputKind::AssemblyFile: return "assembly file";
    case InputKind::Folder: return "folder";
    case InputKind::Unsupported: return "unsupported";
    case InputKind::Missing: return "missing";
    }
    return "unsupported";
}

std::string HresultText(long iResult)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(iResult) & 0xFFFFFFFFul);
    return code;
}

InputKind ClassifyInput(const std::string& iPath, std::string& oError)
{
    std::error_code error;
    const fs::file_status status = fs::status(fs::u8path(iPath), error);
    if (error || !fs::exists(status)) {
        oError = "no such file or folder";
        return InputKind::Missing;
    }
    if (fs::is_directory(status)) {
        fs::directory_iterator probe(fs::u8path(iPath), error);
        if (error) {
            oError = "folder cannot be read: " + error.message();
            return InputKind::Missing;
        }
        return InputKind::Folder;
    }
    const std::string extension = LoweredExtension(iPath);
    if (!fs::is_regular_file(status) || (extension != ".qtxprt" && extension != ".qtxasm")) {
        oError = "not a .qtxprt or .qtxasm file, nor a folder";
        return InputKind::Unsupported;
    }
    return extension == ".qtxprt" ? InputKind::PartFile : InputKind::AssemblyFile;
}

InputResult ExtractInput(VornExtractStreamsServices& iService, const std::string& iPath, int iRequestedConfig)
{
    InputResult result;
    result.path = iPath;
    result.kind = ClassifyInput(iPath, result.error);
    if (result.kind == InputKind::Missing || result.kind == InputKind::Unsupported) return result;

    const bool isFolder = result.kind == InputKind::Folder;
    const ZELUnicodeString path(iPath.c_str());
    result.libraryCalled = true;
    result.hresult = isFolder ? iService.ExtractStreamsFromDirectory(path, iRequestedConfig)
                              : iService.ExtractStreams(path, iRequestedConfig);
    if (result.hresult != kSOk) {
        result.error = "the library could not extract it (" + HresultText(result.hresult) + "); -t 2 shows its trace";
        return result;
    }
    result.ok = true;

    // Everything the tool shows comes from this one extraction: the input is
    // not opened again to learn names or numbers.
    const VornCatalogue catalogue = VornLastExtractionCatalogue(iService);
    for (const VornImportedBodies& entry : ConfigurationsOnce(catalogue))
        result.configurations.push_back(CollectConfiguration(iService, entry.configuration, entry.count));
    CollectAssemblyBodies(iService, catalogue, result);
    return result;
}
