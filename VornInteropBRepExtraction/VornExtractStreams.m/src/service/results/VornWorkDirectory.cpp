// The shared extraction root and the per-file directories under it.
#include "service/results/VornWorkDirectory.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "service/base/VornNumbers.h"
#include "service/base/VornPaths.h"
#include "service/events/VornTrace.h"
#include "ZELSystem.h"

struct VornExtractionRoot {
    ZELUnicodeString temporaryDirectory;
    ZELUnicodeString path;
    bool usable = false;
    int shares = 0;
    // Per-file directory name to the number of live shares that name it.
    std::map<std::u16string, int> names;
    // Names of the emptied directories kept for reuse, and how many more are
    // being emptied and renamed now.
    std::vector<std::u16string> spares;
    int sparesPending = 0;
    unsigned int sparesNamed = 0;
    // Cleared when a rename failed for a reason other than a taken name:
    // the file system may not rename exclusively, so directories are made.
    bool recycles = true;
    // Per base name, the first number worth trying; per numbered name that
    // a share holds, its base and number, to lower that when it is given back.
    std::map<std::u16string, long long> firstNumbers;
    std::map<std::u16string, std::pair<std::u16string, long long>> numbered;

    // The number of iName, which no share holds any more, is worth trying again.
    void GiveNumberBack(const std::u16string& iName)
    {
        const auto number = numbered.find(iName);
        if (number == numbered.end()) return;
        long long& first = firstNumbers[number->second.first];
        first = std::min(first, number->second.second);
        numbered.erase(number);
    }
};

namespace {

// Enough for one spare per thread of any host; a directory past the cap is
// removed.
constexpr size_t kMaxSpareDirectories = 64;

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

}  // namespace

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

namespace {

// True when the directory at iPath holds nothing. A spare is empty when it is
// kept, but anything can be put into it while it waits.
bool IsEmptyDirectory(const ZELUnicodeString& iPath)
{
    ZELDirectoryHandle listing;
    ZELListValZELUnicodeString names;
    if (ZELFailed(ZELOpenDirectory(iPath, listing.Out()))) return false;
    ZELListDirectory(listing.Get(), names);
    return names.Size() == 0;
}

}  // namespace

long VornWorkDirectory::Create(const ZELUnicodeString& iRootText, const ZELUnicodeString& iName)
{
    const ZELUnicodeString path = VornJoinPath(iRootText, iName);
    std::u16string spare;
    if (TakeSpare(spare)) {
        const ZELUnicodeString sparePath = VornJoinPath(iRootText, ZELUnicodeString(spare));
        const long renamed = ZELRenameDirectoryExclusive(sparePath, path);
        if (ZELSucceeded(renamed) && IsEmptyDirectory(path)) {
            Claim(iName);
            return ZEL_S_OK;
        }
        // Something was put into the spare: it goes whole, and a new
        // directory is made in its place.
        if (ZELSucceeded(renamed)) {
            Trace(("Spare directory was not empty, removed : " + path + "\n"), 1);
            ZELRemoveDirectoryR(&path);
            const long created = ZELCreateDirectoryExclusive(path);
            if (ZELSucceeded(created)) Claim(iName);
            return created;
        }
        if (renamed == ZEL_E_ALREADY_EXISTS || renamed == ZEL_E_PATH_TOO_LONG) {
            ReturnSpare(spare);
            return renamed;
        }
        // The spare is gone, or the file system cannot rename without
        // replacing: directories are made from now on.
        StopRecycling();
        ZELRemoveDirectoryR(&sparePath);
    }
    const long created = ZELCreateDirectoryExclusive(path);
    if (ZELSucceeded(created)) Claim(iName);
    return created;
}

long VornWorkDirectory::CreateUnique(const ZELUnicodeString& iRootText, const ZELUnicodeString& iBase,
                                     ZELUnicodeString& oName)
{
    const ZELUnicodeString stem = VornJoinPath(iRootText, iBase);
    ZELUnicodeString path;
    const long created = ZELCreateUniqueDirectory(stem, path);
    if (ZELFailed(created)) return created;
    oName = iBase + path.SubString(stem.GetLengthInChar(), path.GetLengthInChar() - stem.GetLengthInChar());
    Claim(oName);
    return ZEL_S_OK;
}

long long VornWorkDirectory::FirstNumberToTry(const ZELUnicodeString& iBase) const
{
    const std::lock_guard<std::mutex> lock(WorkDirectoryMutex());
    const auto found = _root->firstNumbers.find(iBase.Units());
    return found == _root->firstNumbers.end() ? 1 : found->second;
}

void VornWorkDirectory::NoteNumber(const ZELUnicodeString& iBase, long long iNumber, const ZELUnicodeString& iName)
{
    const std::lock_guard<std::mutex> lock(WorkDirectoryMutex());
    long long& first = _root->firstNumbers[iBase.Units()];
    if (first <= iNumber) first = iNumber + 1;
    _root->numbered[iName.Units()] = {iBase.Units(), iNumber};
}

long VornWorkDirectory::Remove(const ZELUnicodeString& iRootText, const ZELUnicodeString& iName)
{
    const ZELUnicodeString path = VornJoinPath(iRootText, iName);
    std::u16string spare;
    if (NameNewSpare(spare)) {
        // Only a directory of files is kept: whatever else a host put there
        // goes with the general removal below.
        const bool kept =
            ZELSucceeded(ZELEmptyFileDirectory(path)) &&
            ZELSucceeded(ZELRenameDirectoryExclusive(path, VornJoinPath(iRootText, ZELUnicodeString(spare))));
        const std::lock_guard<std::mutex> lock(WorkDirectoryMutex());
        --_root->sparesPending;
        if (kept) {
            _root->spares.push_back(spare);
            return ZEL_S_OK;
        }
    }
    if (ZELSucceeded(ZELRemoveFileDirectory(path))) return ZEL_S_OK;
    return ZELRemoveDirectoryR(&path);
}

bool VornWorkDirectory::TakeSpare(std::u16string& oName)
{
    const std::lock_guard<std::mutex> lock(WorkDirectoryMutex());
    if (!_root->recycles || _root->spares.empty()) return false;
    oName = std::move(_root->spares.back());
    _root->spares.pop_back();
    return true;
}

bool VornWorkDirectory::NameNewSpare(std::u16string& oName)
{
    const std::lock_guard<std::mutex> lock(WorkDirectoryMutex());
    if (!_root->recycles || _root->spares.size() + static_cast<size_t>(_root->sparesPending) >= kMaxSpareDirectories)
        return false;
    ++_root->sparesPending;
    // Every per-file directory's name ends in a digit (the process id or a
    // number after it), so a spare's never equals one.
    oName = ZELUnicodeString((".spare-" + std::to_string(++_root->sparesNamed) + ".empty").c_str()).Units();
    return true;
}

void VornWorkDirectory::ReturnSpare(const std::u16string& iName)
{
    const std::lock_guard<std::mutex> lock(WorkDirectoryMutex());
    _root->spares.push_back(iName);
}

void VornWorkDirectory::StopRecycling()
{
    const std::lock_guard<std::mutex> lock(WorkDirectoryMutex());
    _root->recycles = false;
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
    const bool free = _root->names.count(iName.Units()) == 0;
    if (free) _root->GiveNumberBack(iName.Units());
    return free;
}

void VornWorkDirectory::Leave(const ZELUnicodeString& iRootText)
{
    if (_left) return;
    _left = true;
    std::unique_lock<std::mutex> lock(WorkDirectoryMutex());
    if (_root->shares > 1) {
        std::vector<std::u16string> unnamed;
        for (const std::u16string& name : _names) {
            const auto held = _root->names.find(name);
            if (--held->second != 0) continue;
            _root->names.erase(held);
            _root->GiveNumberBack(name);
            unnamed.push_back(name);
        }
        _names.clear();
        // Remove takes the lock itself. A name nobody holds is safe meanwhile,
        // since a directory is only ever made where nothing stands, and this
        // share still counts, so no other can remove the root under Remove.
        lock.unlock();
        for (const std::u16string& name : unnamed) {
            Trace(("Remove directory " + VornJoinPath(iRootText, ZELUnicodeString(name)) + "\n"), 1);
            if (ZELFailed(Remove(iRootText, ZELUnicodeString(name)))) Trace("Failed to remove directory\n", 1);
        }
        lock.lock();
    }
    if (--_root->shares != 0) return;
    auto& live = LiveRoots();
    const auto found = live.find(_root->temporaryDirectory.Units());
    if (found != live.end() && found->second == _root) live.erase(found);
    Trace(("\nRemove directory " + iRootText + "\n"), 1);
    // A root this process could not make is not its to remove.
    ZELUnicodeString path = _root->path;
    if (VornNeedsLongPathPrefix(path)) VornAddLongPathPrefix(path);
    if (!_root->usable || ZELFailed(ZELRemoveDirectoryR(&path))) Trace("Failed to remove directory\n", 1);
}

namespace {

// Numbered names tried in a row before a unique suffix is taken instead: a
// run of names taken by somebody else must neither fail an extraction nor
// make it probe for long.
constexpr long long kNumberedNamesTried = 64;

// Creates the per-file directory iName under ioRoot exclusively, with the
// long-path rule; oPath gets its path. A success is claimed for ioWork.
long CreatePerFileDirectory(VornWorkDirectory& ioWork, ZELUnicodeString& ioRoot, const ZELUnicodeString& iName,
                            ZELUnicodeString& oPath)
{
    oPath = VornJoinPath(ioRoot, iName);
    if (VornNeedsLongPathPrefix(oPath)) {
        Trace("Extract Path with name > MAX_PATH on windows needs to add extra string \n", 1);
        VornAddLongPathPrefix(oPath);
        VornAddLongPathPrefix(ioRoot);
    }
    if (!ioWork.Usable()) return ZEL_E_FAIL;
    long result = ioWork.Create(ioRoot, iName);
    if (result == ZEL_E_PATH_TOO_LONG) {
        Trace("ERROR_FILENAME_EXCED_RANGE adding extra string\n", 1);
        VornAddLongPathPrefix(oPath);
        VornAddLongPathPrefix(ioRoot);
        result = ioWork.Create(ioRoot, iName);
    }
    return result;
}

// The per-file directory iBase-XXXXXX with an unpredictable suffix, when
// the numbered names are taken; oName and oPath get its name and path.
long CreateUniquePerFileDirectory(VornWorkDirectory& ioWork, ZELUnicodeString& ioRoot, const ZELUnicodeString& iBase,
                                  ZELUnicodeString& oName, ZELUnicodeString& oPath)
{
    if (VornNeedsLongPathPrefix(VornJoinPath(ioRoot, iBase + "-XXXXXX"))) VornAddLongPathPrefix(ioRoot);
    const long result = ioWork.CreateUnique(ioRoot, iBase, oName);
    oPath = VornJoinPath(ioRoot, oName);
    return result;
}

}  // namespace

long VornMakePerFileDirectory(VornWorkDirectory& ioWork, ZELUnicodeString& ioRoot, const ZELUnicodeString& iBase,
                          ZELUnicodeString& oName, ZELUnicodeString& oPath)
{
    long result = ZEL_E_ALREADY_EXISTS;
    const long long first = ioWork.FirstNumberToTry(iBase);
    for (long long number = first; number < first + kNumberedNamesTried && result == ZEL_E_ALREADY_EXISTS; ++number) {
        oName = number == 1 ? iBase : iBase + "-" + VornNumber(number);
        result = CreatePerFileDirectory(ioWork, ioRoot, oName, oPath);
        if (ZELSucceeded(result)) ioWork.NoteNumber(iBase, number, oName);
    }
    if (result == ZEL_E_ALREADY_EXISTS) result = CreateUniquePerFileDirectory(ioWork, ioRoot, iBase, oName, oPath);
    return result;
}

void VornWorkPaths::AddLongPathPrefix() const
{
    VornAddLongPathPrefix(rootPath);
    VornAddLongPathPrefix(extractPath);
}
