#include "Extraction.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "Listing.h"
#include "VornExtractStreamsServices.h"

namespace fs = std::filesystem;

namespace {

constexpr long kSOk = 0;

std::string Lowered(std::string iText)
{
    for (char& c : iText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return iText;
}

Blob TakeBuffer(char* iBytes, int iSize)
{
    Blob blob;
    if (!iBytes) return blob;
    blob.present = true;
    blob.bytes.reset(iBytes);
    blob.size = iSize;
    blob.sha256 = Sha256Hex(iBytes, blob.size);
    return blob;
}

std::vector<int> ToVector(const ZELOmxArray<int>& iIds) { return std::vector<int>(iIds.begin(), iIds.end()); }

ConfigurationResult CollectConfiguration(VornExtractStreamsServices& iService, int iNumber)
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
    // The interface offers no count per configuration: the list ends where
    // the accessor refuses the index.
    for (int index = 1;; ++index) {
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

void CollectAssemblyBodies(VornExtractStreamsServices& iService, InputResult& ioResult)
{
    const int count = iService.GetNumOfAssemblyBodies();
    if (count <= 0) return;
    std::vector<std::string> names;
    ListAttachmentNames(ioResult.path, ioResult.kind == InputKind::Folder, names);
    const bool namesMatch = static_cast<int>(names.size()) == count;
    if (!namesMatch)
        ioResult.notes.push_back("the attachment names found (" + std::to_string(names.size()) +
                                 ") do not match the library's count (" + std::to_string(count) +
                                 "); bodies are shown by number only");
    for (int index = 1; index <= count; ++index) {
        AssemblyBody body;
        body.index = index;
        body.nameKnown = namesMatch;
        if (namesMatch) body.name = names[static_cast<size_t>(index - 1)];
        int size = 0;
        char* bytes = iService.GetBinaryAssemblyBody(index, size);
        body.data = TakeBuffer(bytes, size);
        if (body.nameKnown && !body.data.present && !IsSafeEntryName(body.name))
            ioResult.notes.push_back("assembly body " + std::to_string(index) +
                                     " has a name that cannot be a file name; the library does not extract it");
        ioResult.assemblyBodies.push_back(std::move(body));
    }
}

// Whether the file can be opened for reading, with the system's reason when not.
bool Readable(const std::string& iPath, std::string& oError)
{
    std::FILE* file = std::fopen(iPath.c_str(), "rb");
    if (!file) {
        oError = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    std::fclose(file);
    return true;
}

}  // namespace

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
    const std::string extension = Lowered(fs::u8path(iPath).extension().u8string());
    if (!fs::is_regular_file(status) || (extension != ".qtxprt" && extension != ".qtxasm")) {
        oError = "not a .qtxprt or .qtxasm file, nor a folder";
        return InputKind::Unsupported;
    }
    if (!Readable(iPath, oError)) return InputKind::Missing;
    return extension == ".qtxprt" ? InputKind::PartFile : InputKind::AssemblyFile;
}

std::vector<int> ConfigurationNumbers(const std::vector<std::string>& iContentsNames, int iRequestedConfig)
{
    // The same reading of "Config-<n>-Partition" names as the library's: the
    // text between the first "-" and the last "-Partition", read as a number
    // (0 when it holds no digits).
    std::vector<int> numbers;
    const ZELUnicodeString suffix("-Partition");
    for (const std::string& nameText : iContentsNames) {
        const ZELUnicodeString name(nameText.c_str());
        const int suffixAt = name.SearchSubString(suffix, 0, 2);
        if (suffixAt <= 0) continue;
        const int dashAt = name.SearchSubString("-", 0, 1);
        if (dashAt <= 0 || dashAt >= suffixAt) continue;
        int number = 0;
        name.SubString(dashAt + 1, suffixAt - dashAt - 1).ConvertToNum(&number, "%d");
        if (iRequestedConfig != -1 && number != iRequestedConfig) continue;
        bool seen = false;
        for (const int known : numbers) seen = seen || known == number;
        if (!seen) numbers.push_back(number);
    }
    return numbers;
}

bool IsSafeEntryName(const std::string& iName)
{
    if (iName.empty() || iName == "." || iName == "..") return false;
    return iName.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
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

    std::vector<std::string> contents;
    ListContentsNames(iPath, isFolder, contents);
    for (const int number : ConfigurationNumbers(contents, iRequestedConfig))
        result.configurations.push_back(CollectConfiguration(iService, number));
    CollectAssemblyBodies(iService, result);
    return result;
}
