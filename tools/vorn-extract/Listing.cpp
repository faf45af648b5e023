/*
 * Lists what is inside a compound file or an unpacked folder as one flat list, each parent ahead
 * of its children. ListTree opens the root and leaves the recursion to ListStorage or ListFolder.
 * Both end the name of a storage or directory with "/" and pass it down as the prefix, so entries
 * carry their full path from the root. Only a root that cannot be opened is an error.
 */
#include "Listing.h"

#include <filesystem>
#include <system_error>

#include "MORLStorage.h"
#include "ZELSystem.h"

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
        // With prefix "A/", a storage "B" becomes "A/B/" and a stream "C" becomes "A/C".
        entry.name = iPrefix + element.name.toUTF8() + (entry.isStorage ? "/" : "");
        oEntries.push_back(entry);
        if (!entry.isStorage) continue;
        const MORLStoragePtr child(OpenStorage(iStorage, element.name));
        // A child that cannot be opened stays in the list, without entries below it.
        if (child) ListStorage(child.get(), entry.name, oEntries);
    }
}

// Entry names of one folder in the library's own listing order.
std::vector<std::string> FolderNames(const fs::path& iFolder, bool& oOpened)
{
    std::vector<std::string> names;
    ZELDirectoryHandle directory;
    oOpened = ZELSucceeded(ZELOpenDirectory(ZELUnicodeString(iFolder.u8string().c_str()), directory.Out()));
    if (!oOpened) return names;
    ZELListValZELUnicodeString listed;
    ZELListDirectory(directory.Get(), listed);
    for (const ZELUnicodeString& name : listed) names.push_back(name.CastToCharPtr());
    return names;
}

void ListFolder(const fs::path& iFolder, const std::string& iPrefix, int iDepth, std::vector<TreeEntry>& oEntries)
{
    bool opened = false;
    for (const std::string& name : FolderNames(iFolder, opened)) {
        const fs::path path = iFolder / fs::u8path(name);
        std::error_code error;
        // The status of the entry itself: a link to a directory is listed without the "/" and is
        // not entered.
        const fs::file_status status = fs::symlink_status(path, error);
        TreeEntry entry;
        entry.isStorage = fs::is_directory(status);
        if (!entry.isStorage) {
            const auto size = fs::file_size(path, error);
            entry.size = error ? 0 : static_cast<unsigned long long>(size);
        }
        entry.name = iPrefix + name + (entry.isStorage ? "/" : "");
        oEntries.push_back(entry);
        // ListTree starts at depth 1, so folders found at depth 64 are listed but their contents
        // are not.
        if (entry.isStorage && iDepth < kMaxFolderDepth) ListFolder(path, entry.name, iDepth + 1, oEntries);
    }
}

}  // namespace

bool ListTree(const std::string& iPath, bool iIsFolder, std::vector<TreeEntry>& oEntries, std::string& oError)
{
    oEntries.clear();
    if (iIsFolder) {
        bool opened = false;
        // Only the flag is wanted here. ListFolder ignores its own, so without this check an
        // unreadable root would look like an empty one.
        FolderNames(fs::u8path(iPath), opened);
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
