#include "OutputFolder.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Makes iParent/iName a real folder: an existing symbolic link or file there
// is refused, so a forced DIR cannot redirect writes elsewhere.
bool EnsureFolder(const fs::path& iPath, std::string& oError)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(iPath, error);
    if (fs::is_directory(status)) return true;
    if (fs::exists(status)) {
        oError = iPath.u8string() + " exists and is not a folder";
        return false;
    }
    if (!fs::create_directory(iPath, error) && error) {
        oError = "cannot create " + iPath.u8string() + ": " + error.message();
        return false;
    }
    return true;
}

bool WriteBytes(const fs::path& iFolder, const std::vector<std::string>& iRelative, const char* iBytes, size_t iSize,
                std::string& oError)
{
    fs::path path = iFolder;
    for (size_t i = 0; i + 1 < iRelative.size(); ++i) {
        path /= fs::u8path(iRelative[i]);
        if (!EnsureFolder(path, oError)) return false;
    }
    path /= fs::u8path(iRelative.back());
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        oError = path.u8string() + " exists and is not a regular file";
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (iSize != 0) out.write(iBytes, static_cast<std::streamsize>(iSize));
    out.close();
    if (!out) {
        oError = "cannot write " + path.u8string();
        return false;
    }
    return true;
}

std::string Joined(const std::vector<std::string>& iParts)
{
    std::string text;
    for (const std::string& part : iParts) text += (text.empty() ? "" : "/") + part;
    return text;
}

}  // namespace

bool PrepareOutputRoot(const std::string& iRoot, bool iForce, std::string& oError)
{
    const fs::path root = fs::u8path(iRoot);
    std::error_code error;
    const fs::file_status status = fs::status(root, error);
    if (!fs::exists(status)) {
        if (!fs::create_directories(root, error) && error) {
            oError = "cannot create " + iRoot + ": " + error.message();
            return false;
        }
        return true;
    }
    if (!fs::is_directory(status)) {
        oError = iRoot + " exists and is not a folder";
        return false;
    }
    fs::directory_iterator entries(root, error);
    if (error) {
        oError = "cannot read " + iRoot + ": " + error.message();
        return false;
    }
    if (entries != fs::directory_iterator() && !iForce) {
        oError = iRoot + " is not empty (use -f to write into it)";
        return false;
    }
    return true;
}

std::string OutputFolder::FolderNameFor(const std::string& iInputPath)
{
    fs::path input = fs::u8path(iInputPath).lexically_normal();
    if (input.filename().empty()) input = input.parent_path();
    std::string base = input.filename().u8string();
    if (base == "." || base == "..") {
        std::error_code error;
        base = fs::weakly_canonical(input, error).filename().u8string();
    }
    if (!IsSafeEntryName(base)) base = "input";
    std::string name = base;
    for (int n = 2; _usedNames.count(name) != 0; ++n) name = base + "-" + std::to_string(n);
    _usedNames.insert(name);
    return name;
}

void OutputFolder::Write(InputResult& ioResult)
{
    const std::string folderName = FolderNameFor(ioResult.path);
    const fs::path folder = fs::u8path(_root) / fs::u8path(folderName);
    ioResult.outputFolder = (fs::u8path(_root) / fs::u8path(folderName)).u8string();
    std::string error;
    if (!EnsureFolder(folder, error)) {
        ioResult.ok = false;
        ioResult.error = error;
        return;
    }
    const auto write = [&](Blob& ioBlob, const std::vector<std::string>& iRelative) {
        if (!ioBlob.present || !ioResult.ok) return;
        if (!WriteBytes(folder, iRelative, ioBlob.bytes.get(), static_cast<size_t>(ioBlob.size), error)) {
            ioResult.ok = false;
            ioResult.error = error;
            return;
        }
        ioBlob.file = Joined(iRelative);
    };

    for (ConfigurationResult& configuration : ioResult.configurations) {
        const std::string dir = "config-" + std::to_string(configuration.number);
        write(configuration.transmit, {dir, "transmit.bin"});
        write(configuration.mesh, {dir, "mesh.bin"});
        for (ImportedBody& body : configuration.imported) {
            const std::string stem = "imported-" + std::to_string(body.index);
            write(body.partition, {dir, stem + ".bin"});
            write(body.mesh, {dir, stem + "-mesh.bin"});
        }
    }

    // Names are taken as stored when they are safe; the others, and any that
    // would clash with a name already written, get a numbered name.
    std::set<std::string> taken;
    for (const AssemblyBody& body : ioResult.assemblyBodies)
        if (body.nameKnown && IsSafeEntryName(body.name)) taken.insert(body.name);
    std::set<std::string> written;
    for (AssemblyBody& body : ioResult.assemblyBodies) {
        if (!body.data.present) continue;
        std::string name = body.name;
        if (!body.nameKnown || !IsSafeEntryName(name) || written.count(name) != 0) {
            std::string numbered = "body-" + std::to_string(body.index) + ".bin";
            for (int n = 2; taken.count(numbered) != 0; ++n)
                numbered = "body-" + std::to_string(body.index) + "-" + std::to_string(n) + ".bin";
            taken.insert(numbered);
            if (body.nameKnown)
                ioResult.notes.push_back("assembly body " + std::to_string(body.index) +
                                         " has a name that cannot be a file name; written as assembly/" + numbered);
            name = numbered;
        }
        written.insert(name);
        write(body.data, {"assembly", name});
    }
}

bool OutputFolder::WriteText(const InputResult& iResult, const std::string& iName, const std::string& iText,
                             std::string& oError)
{
    return WriteBytes(fs::u8path(iResult.outputFolder), {iName}, iText.data(), iText.size(), oError);
}
