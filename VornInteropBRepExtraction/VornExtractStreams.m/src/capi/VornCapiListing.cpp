// The tree of an input, read the way the extraction reads it: through the
// structured-storage layer for a compound file, through the platform's sorted
// directory listing for the unpacked form.
#include <cstring>
#include <filesystem>
#include <system_error>

#include "MORLStorage.h"
#include "capi/VornCapiBoundary.h"
#include "capi/VornCapiHandle.h"
#include "capi/VornCapiInput.h"
#include "ZELSystem.h"
#include "ZELTextCodec.h"

namespace fs = std::filesystem;

namespace {

// Folders nest only as deep as the storages they stand for; a deeper tree
// (or a link loop the walk would otherwise follow) is cut off here.
constexpr int kMaxFolderDepth = 64;

void ListStorage(IStorage* iStorage, const std::string& iPrefix, std::vector<VornListedEntry>& oEntries)
{
    MORLDynamicArray<MORLStStorageElement> elements;
    GetChildElements(iStorage, elements);
    for (const MORLStStorageElement& element : elements) {
        VornListedEntry entry;
        entry.isStorage = element.kind == MORLElementKind::Storage;
        entry.size = entry.isStorage ? 0 : element.size;
        entry.path = iPrefix + element.name.toUTF8() + (entry.isStorage ? "/" : "");
        oEntries.push_back(entry);
        if (!entry.isStorage) continue;
        const MORLStoragePtr child(OpenStorage(iStorage, element.name));
        if (child) ListStorage(child.get(), entry.path, oEntries);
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

void ListFolder(const fs::path& iFolder, const std::string& iPrefix, int iDepth, std::vector<VornListedEntry>& oEntries)
{
    bool opened = false;
    for (const std::string& name : FolderNames(iFolder, opened)) {
        const fs::path path = iFolder / fs::u8path(name);
        std::error_code error;
        const fs::file_status status = fs::symlink_status(path, error);
        VornListedEntry entry;
        entry.isStorage = fs::is_directory(status);
        if (!entry.isStorage) {
            const auto size = fs::file_size(path, error);
            entry.size = error ? 0 : static_cast<unsigned long long>(size);
        }
        entry.path = iPrefix + name + (entry.isStorage ? "/" : "");
        oEntries.push_back(entry);
        if (entry.isStorage && iDepth < kMaxFolderDepth) ListFolder(path, entry.path, iDepth + 1, oEntries);
    }
}

void Fail(VornLastInput& ioLast, vorn_reason iReason, const char* iError)
{
    ioLast.failed = true;
    ioLast.reason = iReason;
    ioLast.error = iError;
}

void ListRoot(VornLastInput& ioLast, IStorage* iRoot)
{
    if (!iRoot) return Fail(ioLast, VORN_REASON_NOT_COMPOUND_FILE, "not a readable compound file");
    ListStorage(iRoot, "", ioLast.entries);
}

void ListPath(VornLastInput& ioLast, const std::string& iPath, bool iIsFolder)
{
    if (!iIsFolder) {
        MORLFilePath workingPath;
        const MORLStoragePtr root(OpenStorage(MORLFilePath(iPath.c_str(), false), workingPath));
        return ListRoot(ioLast, root.get());
    }
    bool opened = false;
    FolderNames(fs::u8path(iPath), opened);
    if (!opened) return Fail(ioLast, VORN_REASON_PERMISSION_DENIED, "the folder cannot be listed");
    ListFolder(fs::u8path(iPath), "", 1, ioLast.entries);
}

// Listings have a kind of their own; a refused input keeps the reason.
VornInputClass Listed(VornInputClass iClass)
{
    iClass.kind = kVornListedKind;
    return iClass;
}

}  // namespace

extern "C" {

vorn_status vorn_list_path(vorn_extractor* ioExtractor, const char* iPath)
{
    if (!ioExtractor || !iPath) return VornRefuse(ioExtractor);
    return VornSettled(ioExtractor, VornGuarded([&] {
                           const VornInputClass inputClass = Listed(VornClassifyPath(iPath, VornPathForm::List));
                           VornBeginInput(*ioExtractor, VornLastInput::Mode::List, iPath, inputClass, -1);
                           VornLastInput& last = ioExtractor->last;
                           if (!last.failed) ListPath(last, iPath, inputClass.isFolder);
                           return last.failed ? VORN_E_EXTRACTION_FAILED : VORN_OK;
                       }));
}

vorn_status vorn_list_memory(vorn_extractor* ioExtractor, const void* iData, size_t iSize, const char* iName)
{
    if (!ioExtractor || !iName || (!iData && iSize != 0)) return VornRefuse(ioExtractor);
    return VornSettled(ioExtractor, VornGuarded([&] {
                           VornInputClass inputClass;
                           inputClass.kind = kVornListedKind;
                           VornBeginInput(*ioExtractor, VornLastInput::Mode::List, iName, inputClass, -1);
                           const auto* bytes = static_cast<const unsigned char*>(iData);
                           const MORLStoragePtr root(OpenStorage(
                               iSize, [bytes, iSize](unsigned long long iOffset, size_t iCount, void* oBytes) {
                                   if (iOffset >= iSize) return size_t(0);
                                   const size_t count = std::min<size_t>(iCount, iSize - iOffset);
                                   std::memcpy(oBytes, bytes + iOffset, count);
                                   return count;
                               }));
                           VornLastInput& last = ioExtractor->last;
                           ListRoot(last, root.get());
                           return last.failed ? VORN_E_EXTRACTION_FAILED : VORN_OK;
                       }));
}

vorn_status vorn_entry_count(vorn_extractor* ioExtractor, size_t* oCount)
{
    if (oCount) *oCount = 0;
    if (!ioExtractor || !oCount) return VORN_E_INVALID_ARGUMENT;
    *oCount = ioExtractor->last.entries.size();
    return VORN_OK;
}

vorn_status vorn_entry(vorn_extractor* ioExtractor, size_t iIndex, vorn_entry_kind* oKind, char** oPath,
                       unsigned long long* oSize)
{
    if (oPath) *oPath = nullptr;
    if (oSize) *oSize = 0;
    if (!ioExtractor || !oKind || !oPath || !oSize) return VORN_E_INVALID_ARGUMENT;
    if (iIndex >= ioExtractor->last.entries.size()) return VORN_E_INVALID_ARGUMENT;
    return VornGuarded([&] {
        const VornListedEntry& entry = ioExtractor->last.entries[iIndex];
        *oKind = entry.isStorage ? VORN_ENTRY_STORAGE : VORN_ENTRY_STREAM;
        *oSize = entry.size;
        return VornHandOverText(entry.path.data(), entry.path.size(), oPath);
    });
}

}  // extern "C"
