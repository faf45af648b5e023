#include "Listing.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "MORLStorage.h"

namespace fs = std::filesystem;

namespace {

// Folders nest only as deep as the storages they stand for; a deeper tree
// (or a link loop the walk would otherwise follow) is cut off here.
constexpr int kMaxFolderDepth = 64;

MORLStoragePtr OpenRoot(const std::string& iPath)
{
    MORLFilePath workingPath;
    return MORLStoragePtr(OpenStorage(MORLFilePath(iPath.c_str(), false), workingPath));
}

void ListStorage(IStorage* iStorage, const std::string& iPrefix, std::vector<TreeEntry>& oEntries)
{
    MORLDynamicArray<MORLStStorageElement> elements;
    GetChildElements(iStorage, elements);
    for (const MORLStStorageElement& element : elements) {
        TreeEntry entry;
        entry.isStorage = element.kind == MORLElementKind::Storage;
        entry.size = entry.isStorage ? 0 : element.size;
        entry.name = iPrefix + element.name.toUTF8() + (entry.isStorage ? "/" : "");
        oEntries.push_back(entry);
        if (!entry.isStorage) continue;
        const MORLStoragePtr child(OpenStorage(iStorage, element.name));
        if (child) ListStorage(child.get(), entry.name, oEntries);
    }
}

// Entry names of one folder sorted by their UTF-8 bytes, which is the order
// the library's directory listing gives.
std::vector<std::string> SortedFolderNames(const fs::path& iFolder, bool& oOpened)
{
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator entries(iFolder, error);
    oOpened = !error;
    if (error) return names;
    for (const fs::directory_entry& entry : entries) names.push_back(entry.path().filename().u8string());
    std::sort(names.begin(), names.end());
    return names;
}

void ListFolder(const fs::path& iFolder, const std::string& iPrefix, int iDepth, std::vector<TreeEntry>& oEntries)
{
    bool opened = false;
    for (const std::string& name : SortedFolderNames(iFolder, opened)) {
        const fs::path path = iFolder / fs::u8path(name);
        std::error_code error;
        const fs::file_status status = fs::symlink_status(path, error);
        TreeEntry entry;
        entry.isStorage = fs::is_directory(status);
        if (!entry.isStorage) {
            const auto size = fs::file_size(path, error);
            entry.size = error ? 0 : static_cast<unsigned long long>(size);
        }
        entry.name = iPrefix + name + (entry.isStorage ? "/" : "");
        oEntries.push_back(entry);
        if (entry.isStorage && iDepth < kMaxFolderDepth) ListFolder(path, entry.name, iDepth + 1, oEntries);
    }
}

}  // namespace

bool ListTree(const std::string& iPath, bool iIsFolder, std::vector<TreeEntry>& oEntries, std::string& oError)
{
    oEntries.clear();
    if (iIsFolder) {
        bool opened = false;
        SortedFolderNames(fs::u8path(iPath), opened);
        if (!opened) {
            oError = "the folder cannot be listed";
            return false;
        }
        ListFolder(fs::u8path(iPath), "", 1, oEntries);
        return true;
    }
    const MORLStoragePtr root = OpenRoot(iPath);
    if (!root) {
        oError = "not a readable compound file";
        return false;
    }
    ListStorage(root.get(), "", oEntries);
    return true;
}

bool ListContentsNames(const std::string& iPath, bool iIsFolder, std::vector<std::string>& oNames)
{
    oNames.clear();
    if (iIsFolder) {
        bool opened = false;
        oNames = SortedFolderNames(fs::u8path(iPath) / "Contents", opened);
        return opened;
    }
    const MORLStoragePtr root = OpenRoot(iPath);
    const MORLStoragePtr contents(OpenStorage(root.get(), MORLString("Contents")));
    if (!contents) return false;
    MORLDynamicArray<MORLString> names;
    GetStreamNames(contents.get(), names);
    for (const MORLString& name : names) oNames.push_back(name.toUTF8());
    return true;
}

bool ListAttachmentNames(const std::string& iPath, bool iIsFolder, std::vector<std::string>& oNames)
{
    oNames.clear();
    if (iIsFolder) {
        bool opened = false;
        oNames = SortedFolderNames(fs::u8path(iPath) / "Attachments", opened);
        return opened;
    }
    const MORLStoragePtr root = OpenRoot(iPath);
    const MORLStoragePtr attachments(OpenStorage(root.get(), MORLString("Attachments")));
    if (!attachments) return false;
    MORLDynamicArray<MORLStStorageElement> elements;
    GetChildElements(attachments.get(), elements);
    for (const MORLStStorageElement& element : elements) {
        // The library lists an attachment only when its stream holds bytes.
        const MORLStreamPtr stream(OpenStream(attachments.get(), element.name));
        unsigned long size = 0;
        if (!stream || !GetStreamSize(stream.get(), size) || size == 0) continue;
        oNames.push_back(element.name.toUTF8());
    }
    return true;
}
