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

namespace {

std::vector<std::string> Components(const fs::path& iPath)
{
    std::vector<std::string> parts;
    for (const fs::path& part : iPath)
        if (!part.empty() && part != "/" && part != "." && part != "..") parts.push_back(part.u8string());
    return parts;
}

// The absolute, normalised path of an input, split into components.
std::vector<std::string> AbsoluteComponents(const std::string& iInput)
{
    std::error_code error;
    fs::path path = fs::absolute(fs::u8path(iInput), error);
    if (error) path = fs::u8path(iInput);
    return Components(path.lexically_normal());
}

// True when one folder is the other or lies inside it.
bool Overlap(const std::string& iA, const std::string& iB)
{
    const std::string& shorter = iA.size() <= iB.size() ? iA : iB;
    const std::string& longer = iA.size() <= iB.size() ? iB : iA;
    return longer.compare(0, shorter.size(), shorter) == 0 &&
           (longer.size() == shorter.size() || longer[shorter.size()] == '/');
}

std::string Unique(std::vector<std::string> iParts, const std::vector<std::string>& iTaken)
{
    if (iParts.empty()) iParts.push_back("input");
    const std::string top = iParts.front();
    for (int n = 2;; ++n) {
        std::string folder = Joined(iParts);
        bool clash = false;
        for (const std::string& taken : iTaken) clash = clash || Overlap(folder, taken);
        if (!clash) return folder;
        // Renaming the top component also moves a folder out of one it
        // would otherwise lie in.
        iParts.front() = top + "-" + std::to_string(n);
    }
}

}  // namespace

std::vector<std::string> MirroredFolders(const std::vector<std::string>& iInputPaths)
{
    std::vector<std::vector<std::string>> absolute;
    std::vector<std::string> parent;
    bool first = true;
    for (const std::string& input : iInputPaths) {
        absolute.push_back(input == "-" ? std::vector<std::string>{} : AbsoluteComponents(input));
        if (input == "-") continue;
        std::vector<std::string> dir = absolute.back();
        if (!dir.empty()) dir.pop_back();
        if (first) parent = dir;
        size_t common = 0;
        while (common < parent.size() && common < dir.size() && parent[common] == dir[common]) ++common;
        parent.resize(common);
        first = false;
    }
    std::vector<std::string> folders;
    for (size_t i = 0; i < iInputPaths.size(); ++i) {
        std::vector<std::string> below{"stdin"};
        if (iInputPaths[i] != "-") below.assign(absolute[i].begin() + static_cast<long>(parent.size()), absolute[i].end());
        folders.push_back(Unique(below, folders));
    }
    return folders;
}

bool OutputFolder::Prepare(const std::string& iFolder, std::string& oPath, std::string& oError) const
{
    fs::path folder = fs::u8path(_root);
    const std::vector<std::string> parts = Components(fs::u8path(iFolder));
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        folder /= fs::u8path(parts[i]);
        if (!EnsureFolder(folder, oError)) return false;
    }
    folder /= fs::u8path(parts.back());
    oPath = folder.u8string();
    // Every folder above is real (no link), so the removal stays inside DIR;
    // a link in the input's own place is removed, never followed.
    std::error_code error;
    if (_replace && fs::exists(fs::symlink_status(folder, error)) && fs::remove_all(folder, error) == static_cast<std::uintmax_t>(-1)) {
        oError = "cannot replace " + folder.u8string() + ": " + error.message();
        return false;
    }
    return EnsureFolder(folder, oError);
}

bool OutputFolder::WriteText(const std::string& iFolder, const std::string& iName, const std::string& iText,
                             std::string& oError)
{
    const fs::path path = fs::u8path(iFolder) / fs::u8path(iName);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        oError = path.u8string() + " exists and is not a regular file";
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(iText.data(), static_cast<std::streamsize>(iText.size()));
    out.close();
    if (!out) {
        oError = "cannot write " + path.u8string();
        return false;
    }
    return true;
}
