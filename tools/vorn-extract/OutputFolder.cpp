#include "OutputFolder.h"

#if !defined(_WIN32)
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Makes iPath a real folder: an existing symbolic link or file there is
// refused, so a forced DIR cannot redirect writes elsewhere. A folder made
// now takes one call; one that was there is looked at.
bool EnsureFolder(const fs::path& iPath, std::string& oError)
{
    std::error_code made;
    if (fs::create_directory(iPath, made)) return true;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(iPath, error);
    if (fs::is_directory(status)) return true;
    // The reason is the creation's, not the look's afterwards.
    oError = fs::exists(status) ? iPath.u8string() + " exists and is not a folder"
                                : "cannot create " + iPath.u8string() + ": " + made.message();
    return false;
}

// {"config-0", "mesh.bin"} becomes "config-0/mesh.bin", with "/" on every platform.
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
    // Unlike EnsureFolder this follows links: DIR itself may be a link to a folder, as the person
    // chose it.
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
    // An iterator equal to the end one right after opening means an empty folder.
    if (entries != fs::directory_iterator() && !iForce) {
        oError = iRoot + " is not empty (use -f to write into it)";
        return false;
    }
    return true;
}

namespace {

// Drops the root, "." and "..", so the parts joined below another folder cannot climb out of it. A
// trailing slash gives an empty part, which goes too.
std::vector<std::string> Components(const fs::path& iPath)
{
    std::vector<std::string> parts;
    for (const fs::path& part : iPath)
        if (!part.empty() && part != "/" && part != "." && part != "..") parts.push_back(part.u8string());
    return parts;
}

// The absolute, normalised path of an input, split into components.
// iCurrent: the current folder, asked once for all inputs (empty when it
// cannot be known).
std::vector<std::string> AbsoluteComponents(const std::string& iInput, const fs::path& iCurrent)
{
    fs::path path = fs::u8path(iInput);
#if defined(_WIN32)
    // Windows makes a relative path absolute by rules of its own (drive-relative
    // paths, trailing dots): it is asked for each.
    const bool relative = false;
#else
    const bool relative = !path.empty() && path.is_relative();
#endif
    if (relative && !iCurrent.empty()) {
        path = iCurrent / path;
    } else {
        std::error_code error;
        fs::path absolute = fs::absolute(path, error);
        if (!error) path = std::move(absolute);
    }
    return Components(path.lexically_normal());
}

// The folders given so far and every folder above them, so that a new one
// is quickly found to be one of them, to lie inside one or to hold one.
class TakenFolders {
public:
    bool Clashes(const std::string& iFolder) const
    {
        if (_taken.count(iFolder) != 0 || _above.count(iFolder) != 0) return true;
        for (size_t slash = iFolder.find('/'); slash != std::string::npos; slash = iFolder.find('/', slash + 1))
            if (_taken.count(iFolder.substr(0, slash)) != 0) return true;
        return false;
    }

    void Add(const std::string& iFolder)
    {
        _taken.insert(iFolder);
        for (size_t slash = iFolder.find('/'); slash != std::string::npos; slash = iFolder.find('/', slash + 1))
            _above.insert(iFolder.substr(0, slash));
    }

private:
    std::set<std::string> _taken;
    std::set<std::string> _above;
};

std::string Unique(std::vector<std::string> iParts, const TakenFolders& iTaken)
{
    if (iParts.empty()) iParts.push_back("input");
    const std::string top = iParts.front();
    for (int n = 2;; ++n) {
        std::string folder = Joined(iParts);
        if (!iTaken.Clashes(folder)) return folder;
        // Renaming the top component also moves a folder out of one it
        // would otherwise lie in.
        iParts.front() = top + "-" + std::to_string(n);
    }
}

}  // namespace

std::vector<std::string> MirroredFolders(const std::vector<std::string>& iInputPaths)
{
    std::error_code error;
    fs::path current = fs::current_path(error);
    if (error) current.clear();
    std::vector<std::vector<std::string>> absolute;
    std::vector<std::string> parent;
    bool first = true;
    for (const std::string& input : iInputPaths) {
        absolute.push_back(input == "-" ? std::vector<std::string>{} : AbsoluteComponents(input, current));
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
    TakenFolders taken;
    for (size_t i = 0; i < iInputPaths.size(); ++i) {
        std::vector<std::string> below{"stdin"};
        if (iInputPaths[i] != "-") below.assign(absolute[i].begin() + static_cast<long>(parent.size()), absolute[i].end());
        folders.push_back(Unique(below, taken));
        taken.Add(folders.back());
    }
    return folders;
}

bool OutputFolder::PrepareParents(const std::vector<std::string>& iParts, std::string& oError) const
{
    fs::path folder = fs::u8path(_root);
    std::string below;
    for (size_t i = 0; i + 1 < iParts.size(); ++i) {
        folder /= fs::u8path(iParts[i]);
        below += (below.empty() ? "" : "/") + iParts[i];
        // Under the lock, so that two inputs never make one folder at once
        // and each is checked only once.
        const std::lock_guard<std::mutex> lock(_mutex);
        if (_readyParents.count(below) != 0) continue;
        if (!EnsureFolder(folder, oError)) return false;
        _readyParents.insert(below);
    }
    return true;
}

bool OutputFolder::Prepare(const std::string& iFolder, std::string& oPath, std::string& oError) const
{
    const std::vector<std::string> parts = Components(fs::u8path(iFolder));
    if (!PrepareParents(parts, oError)) return false;
    fs::path folder = fs::u8path(_root);
    for (const std::string& part : parts) folder /= fs::u8path(part);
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

namespace {

const char* const kNotRegular = " exists and is not a regular file";

#if defined(_WIN32)
bool WriteFileAt(const fs::path& iPath, const std::string& iText, std::string& oError)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(iPath, error);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        oError = iPath.u8string() + kNotRegular;
        return false;
    }
    std::ofstream out(iPath, std::ios::binary | std::ios::trunc);
    out.write(iText.data(), static_cast<std::streamsize>(iText.size()));
    out.close();
    if (out) return true;
    oError = "cannot write " + iPath.u8string();
    return false;
}
#else
// iText as the file iPath. In a folder made for this input the name is free
// and one call makes the file; what is there already must be a regular file
// and is never followed: a link planted at the name fails the open itself.
bool WriteFileAt(const fs::path& iPath, const std::string& iText, std::string& oError)
{
    int descriptor = ::open(iPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0 && errno == EEXIST) {
        // O_NONBLOCK: a named pipe without a reader fails instead of waiting.
        descriptor = ::open(iPath.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat status {};
        const bool link = descriptor < 0 && errno == ELOOP;
        if (link || (descriptor >= 0 && (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)))) {
            if (descriptor >= 0) ::close(descriptor);
            oError = iPath.u8string() + kNotRegular;
            return false;
        }
        if (descriptor >= 0 && ::ftruncate(descriptor, 0) != 0) {
            ::close(descriptor);
            descriptor = -1;
        }
    }
    bool written = descriptor >= 0;
    for (size_t done = 0; written && done < iText.size();) {
        const ssize_t count = ::write(descriptor, iText.data() + done, iText.size() - done);
        if (count < 0 && errno == EINTR) continue;
        written = count > 0;
        if (written) done += static_cast<size_t>(count);
    }
    if (descriptor >= 0 && ::close(descriptor) != 0) written = false;
    if (!written) oError = "cannot write " + iPath.u8string();
    return written;
}
#endif

}  // namespace

bool OutputFolder::WriteText(const std::string& iFolder, const std::string& iName, const std::string& iText,
                             std::string& oError)
{
    return WriteFileAt(fs::u8path(iFolder) / fs::u8path(iName), iText, oError);
}
