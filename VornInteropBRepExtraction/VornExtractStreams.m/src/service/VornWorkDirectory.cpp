#include "VornWorkDirectory.h"

#include <map>
#include <mutex>

#include "VornText.h"
#include "VornTrace.h"
#include "ZELSystem.h"

struct VornExtractionRoot {
    ZELUnicodeString temporaryDirectory;
    ZELUnicodeString path;
    bool usable = false;
    int shares = 0;
    // Per-file directory name to the number of live shares that name it.
    std::map<std::u16string, int> names;
};

namespace {

// Guards the table of live roots and every root's counts; objects on
// different threads join, copy and leave concurrently. Both are never
// destroyed: a host's static service object leaves during the process's exit,
// possibly after function-local statics made later are gone.
std::mutex& WorkDirectoryMutex()
{
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

// Live roots by the temporary directory they were made under. The temporary
// directory is read once per process, so a process has one; a process that
// reads it anew (tests do) gets one per value.
std::map<std::u16string, std::shared_ptr<VornExtractionRoot>>& LiveRoots()
{
    static auto* const roots = new std::map<std::u16string, std::shared_ptr<VornExtractionRoot>>;
    return *roots;
}

// Creates the root exclusively, retrying once with the long-path prefix when
// the path is too long.
long CreateExtractionRoot(ZELUnicodeString& ioRoot)
{
    long result = ZELCreateDirectoryExclusive(ioRoot);
    if (result == ZEL_E_PATH_TOO_LONG) {
        Trace("ERROR_FILENAME_EXCED_RANGE adding extra string\n", 1);
        VornAddLongPathPrefix(ioRoot);
        result = ZELCreateDirectoryExclusive(ioRoot);
    }
    return result;
}

const char* RefusalReason(ZELDirectoryState iState)
{
    switch (iState) {
    case ZELDirectoryState::Link: return " is a link";
    case ZELDirectoryState::NotDirectory: return " is not a directory";
    case ZELDirectoryState::OtherOwner: return " belongs to another user";
    case ZELDirectoryState::OpenToOthers: return " is writable by group or others";
    case ZELDirectoryState::Private:
    case ZELDirectoryState::Missing: break;
    }
    return " exists already and was not made by this process";
}

// Makes the root at ioPath, or beside it when the name is taken: a root
// named after the process id alone may be a leftover of a crashed process
// with that id, the live root of a process in another pid namespace, or a
// trap. True when ioPath then names a root this process created.
bool MakeRoot(ZELUnicodeString& ioPath)
{
    long result = CreateExtractionRoot(ioPath);
    if (result == ZEL_E_ALREADY_EXISTS) {
        Trace(("Extraction folder " + ioPath + RefusalReason(ZELInspectDirectory(ioPath)) + ", not used\n"), 1);
        ZELUnicodeString stem = ioPath;
        if (VornNeedsLongPathPrefix(stem + "-XXXXXX")) VornAddLongPathPrefix(stem);
        // A failure leaves a path that names nothing of anybody's, so that
        // no later read finds another process's files under it.
        ioPath = stem + "-XXXXXX";
        result = ZELCreateUniqueDirectory(stem, ioPath);
        if (ZELSucceeded(result)) Trace(("Output folder for extraction " + ioPath + "\n"), 1);
    }
    if (ZELFailed(result)) {
        Trace(("Failed to create the extraction folder " + ioPath + "\n"), 1);
        return false;
    }
    return true;
}

// Removes a per-file directory with everything in it, traced like Cleanup.
void RemovePerFileDirectory(const ZELUnicodeString& iPath)
{
    Trace(("Remove directory " + iPath + "\n"), 1);
    if (ZELFailed(VornRemovePerFileDirectory(iPath))) Trace("Failed to remove directory\n", 1);
}

}  // namespace

long VornRemovePerFileDirectory(const ZELUnicodeString& iPath)
{
    if (ZELSucceeded(ZELRemoveFileDirectory(iPath))) return ZEL_S_OK;
    return ZELRemoveDirectoryR(&iPath);
}

std::unique_ptr<VornWorkDirectory> VornWorkDirectory::Join(const ZELUnicodeString& iTemporaryDirectory,
                                                           ZELUnicodeString& ioRootPath)
{
    const std::lock_guard<std::mutex> lock(WorkDirectoryMutex());
    auto& live = LiveRoots();
    const auto found = live.find(iTemporaryDirectory.Units());
    std::shared_ptr<VornExtractionRoot> root;
    if (found != live.end()) {
        root = found->second;
        if (!(root->path == ioRootPath)) Trace(("Output folder for extraction " + root->path + "\n"), 1);
    } else {
        root = std::make_shared<VornExtractionRoot>();
        root->temporaryDirectory = iTemporaryDirectory;
        root->usable = MakeRoot(ioRootPath);
        root->path = ioRootPath;
        // An unusable root is not shared: the next object tries again.
        if (root->usable) live.emplace(iTemporaryDirectory.Units(), root);
    }
    ioRootPath = root->path;
    ++root->shares;
    return std::unique_ptr<VornWorkDirectory>(new VornWorkDirectory(std::move(root)));
}

VornWorkDirectory::VornWorkDirectory(std::shared_ptr<VornExtractionRoot> iRoot) : _root(std::move(iRoot)) {}

VornWorkDirectory::VornWorkDirectory(const VornWorkDirectory& iOther)
{
    const std::lock_guard<std::mutex> lock(WorkDirectoryMutex());
    _root = iOther._root;
    _names = iOther._names;
    ++_root->shares;
    for (const std::u16string& name : _names) ++_root->names[name];
}

VornWorkDirectory::~VornWorkDirectory()
{
    if (!_left) Leave(_root->path);
}

bool VornWorkDirectory::Usable() const { return _root->usable; }

void VornWorkDirectory::Claim(const ZELUnicodeString& iName)
{
    const std::lock_guard<std::mutex> lock(WorkDirectoryMutex());
    if (_names.insert(iName.Units()).second) ++_root->names[iName.Units()];
}

bool VornWorkDirectory::Holds(const ZELUnicodeString& iName) const
{
    const std::lock_guard<std::mutex> lock(WorkDirectoryMutex());
    return _names.count(iName.Units()) != 0;
}

bool VornWorkDirectory::Release(const ZELUnicodeString& iName)
{
    const std::lock_guard<std::mutex> lock(WorkDirectoryMutex());
    const auto held = _root->names.find(iName.Units());
    if (_names.erase(iName.Units()) != 0 && --held->second == 0) _root->names.erase(held);
    return _root->names.count(iName.Units()) == 0;
}

void VornWorkDirectory::Leave(const ZELUnicodeString& iRootText)
{
    if (_left) return;
    _left = true;
    const std::lock_guard<std::mutex> lock(WorkDirectoryMutex());
    if (--_root->shares == 0) {
        auto& live = LiveRoots();
        const auto found = live.find(_root->temporaryDirectory.Units());
        if (found != live.end() && found->second == _root) live.erase(found);
        Trace(("\nRemove directory " + iRootText + "\n"), 1);
        // A root this process could not make is not its to remove.
        ZELUnicodeString path = _root->path;
        if (VornNeedsLongPathPrefix(path)) VornAddLongPathPrefix(path);
        if (!_root->usable || ZELFailed(ZELRemoveDirectoryR(&path))) Trace("Failed to remove directory\n", 1);
        return;
    }
    for (const std::u16string& name : _names) {
        const auto held = _root->names.find(name);
        if (--held->second != 0) continue;
        _root->names.erase(held);
        RemovePerFileDirectory(VornJoinPath(iRootText, ZELUnicodeString(name)));
    }
    _names.clear();
}
