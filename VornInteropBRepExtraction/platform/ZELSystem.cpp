#include "ZELSystem.h"

#include "ZELFaultInjection.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#  include "ZELWin32.h"
#else
#  include <dirent.h>
#  include <fcntl.h>
#  include <sys/mman.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr char16_t kLongPathPrefix[] = u"\\\\?\\";

long ErrnoToResult(int iError)
{
    switch (iError) {
    case ENAMETOOLONG: return ZEL_E_PATH_TOO_LONG;
    case ENOSPC:
#if defined(EDQUOT)
    case EDQUOT:
#endif
        return ZEL_E_DISK_FULL;
    default: return ZEL_E_FAIL;
    }
}

#if !defined(_WIN32)
long ErrorCodeToResult(const std::error_code& iError)
{
    return iError == std::errc::filename_too_long ? ZEL_E_PATH_TOO_LONG : ZEL_E_FAIL;
}
#endif

#if !defined(_WIN32)
// The operating system's form of a path. The long-path prefix only means
// something to Windows; elsewhere it is taken off.
std::string NativePath(const ZELUnicodeString& iPath)
{
    std::string path = iPath.CastToCharPtr();
    const std::string prefix = ZELUnicodeString(std::u16string(kLongPathPrefix)).CastToCharPtr();
    if (path.compare(0, prefix.size(), prefix) == 0) path.erase(0, prefix.size());
    return path;
}
#endif

// Integer handles stand for open files and directory listings; the tables are
// shared by every thread of the host. Each item has a lock of its own, held
// while it is used: threads that write or read different files never wait
// for each other, and a handle closed while another thread uses it waits for
// that use to end. The handles themselves are kept in shards, each under a
// lock of its own: threads that open, use and close files all the time (a
// batch extracting on every core) seldom look a handle up at the same time
// in the same shard.
template <typename T>
class HandleTable {
public:
    unsigned int Add(T iItem)
    {
        const auto entry = std::make_shared<Entry>(std::move(iItem));
        // Once the count wraps around, a number still held by a file that
        // stayed open is passed over: handing it out again would let reads
        // of the new file reach the old one.
        for (;;) {
            const unsigned int handle = ++_next;
            if (handle == 0) continue;
            Shard& shard = ShardOf(handle);
            const std::lock_guard<std::mutex> lock(shard.mutex);
            if (shard.items.try_emplace(handle, entry).second) return handle;
        }
    }
    template <typename F>
    bool With(unsigned int iHandle, F&& iUse)
    {
        const std::shared_ptr<Entry> entry = Find(iHandle, false);
        if (!entry) return false;
        const std::lock_guard<std::shared_mutex> lock(entry->mutex);
        if (entry->removed) return false;
        iUse(entry->item);
        return true;
    }
    // For uses that leave the item's state alone (positioned reads), which
    // threads may then make at the same time; a close still waits for them.
    template <typename F>
    bool WithShared(unsigned int iHandle, F&& iUse)
    {
        const std::shared_ptr<Entry> entry = Find(iHandle, false);
        if (!entry) return false;
        const std::shared_lock<std::shared_mutex> lock(entry->mutex);
        if (entry->removed) return false;
        iUse(entry->item);
        return true;
    }
    bool Remove(unsigned int iHandle, T& oItem)
    {
        const std::shared_ptr<Entry> entry = Find(iHandle, true);
        if (!entry) return false;
        const std::lock_guard<std::shared_mutex> lock(entry->mutex);
        entry->removed = true;
        oItem = std::move(entry->item);
        return true;
    }

private:
    struct Entry {
        explicit Entry(T iItem) : item(std::move(iItem)) {}
        std::shared_mutex mutex;
        T item;
        // Set by the Remove that took the item: a use that found the entry
        // before it left the table must not touch what was taken out.
        bool removed = false;
    };

    struct Shard {
        std::mutex mutex;
        std::map<unsigned int, std::shared_ptr<Entry>> items;
    };
    // Handles are handed out in turn, so that consecutive ones, the files a
    // thread has open together, lie in different shards.
    static constexpr unsigned int kShards = 16;

    Shard& ShardOf(unsigned int iHandle) { return _shards[iHandle % kShards]; }

    std::shared_ptr<Entry> Find(unsigned int iHandle, bool iTakeOut)
    {
        Shard& shard = ShardOf(iHandle);
        const std::lock_guard<std::mutex> lock(shard.mutex);
        const auto found = shard.items.find(iHandle);
        if (found == shard.items.end()) return nullptr;
        std::shared_ptr<Entry> entry = found->second;
        if (iTakeOut) shard.items.erase(found);
        return entry;
    }

    Shard _shards[kShards];
    std::atomic<unsigned int> _next{0};
};

HandleTable<std::FILE*>& Files()
{
    static HandleTable<std::FILE*> table;
    return table;
}

HandleTable<std::vector<std::string>>& Directories()
{
    static HandleTable<std::vector<std::string>> table;
    return table;
}

// A listing's handle; the names are sorted by their bytes, so that results
// do not depend on the file system.
unsigned int AddListing(std::vector<std::string> iNames)
{
    std::sort(iNames.begin(), iNames.end());
    return Directories().Add(std::move(iNames));
}

#if !defined(_WIN32)
// The names of the open directory iDescriptor, which this takes over.
bool ListOpenDirectory(int iDescriptor, std::vector<std::string>& oNames)
{
    DIR* directory = fdopendir(iDescriptor);
    if (!directory) {
        close(iDescriptor);
        return false;
    }
    while (const dirent* entry = readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            oNames.emplace_back(entry->d_name);
    }
    closedir(directory);
    return true;
}
#endif

long long CurrentOffset(std::FILE* iHandle)
{
#if defined(_WIN32)
    return _ftelli64(iHandle);
#else
    return static_cast<long long>(ftello(iHandle));
#endif
}

#if !defined(_WIN32)
bool IsDirectory(const std::string& iPath)
{
    std::error_code error;
    return fs::is_directory(fs::u8path(iPath), error);
}
#endif

long FlushStream(std::FILE* iHandle)
{
    if (const int injected = ZELInjectedWriteFault(ZELWriteOperation::Flush)) return ErrnoToResult(injected);
    errno = 0;
    return std::fflush(iHandle) == 0 ? ZEL_S_OK : ErrnoToResult(errno);
}

}  // namespace

namespace {

#if !defined(_WIN32)
// A stream over iDescriptor when it is a regular file; null (the descriptor
// closed) for anything else or when no stream can be made.
std::FILE* RegularFileStream(int iDescriptor)
{
    struct stat status;
    std::FILE* file = nullptr;
    if (fstat(iDescriptor, &status) == 0 && S_ISREG(status.st_mode)) file = fdopen(iDescriptor, "rb");
    if (!file) close(iDescriptor);
    return file;
}
#endif

// Input files come from outside: opening a named pipe would wait for a writer
// forever and a device may never end, so only a regular file is opened for
// reading. O_NONBLOCK keeps the open itself from waiting (it changes nothing
// for the reads of a regular file), and the type is judged on the open handle
// so that the name cannot be swapped between a check and the open.
long OpenRegularFileForReading(const ZELUnicodeString& iPath, unsigned int* oFile)
{
#if defined(_WIN32)
    std::FILE* file = nullptr;
    const long opened = zel_win32::OpenRegularFile(zel_win32::SystemPath(iPath), &file);
    if (ZELFailed(opened)) return opened;
#else
    const std::string path = NativePath(iPath);
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) return ErrnoToResult(errno);
    std::FILE* file = RegularFileStream(descriptor);
    if (!file) return ZEL_E_NOT_REGULAR_FILE;
#endif
    *oFile = Files().Add(file);
    return ZEL_S_OK;
}

}  // namespace

long ZELCheckRegularFile(const ZELUnicodeString& iPath)
{
#if defined(_WIN32)
    return zel_win32::CheckRegularFile(zel_win32::SystemPath(iPath));
#else
    std::error_code error;
    const fs::file_status status = fs::status(fs::u8path(NativePath(iPath)), error);
    if (error || !fs::exists(status)) return ZEL_E_FAIL;
    return fs::is_regular_file(status) ? ZEL_S_OK : ZEL_E_NOT_REGULAR_FILE;
#endif
}

long ZELFOpen(const ZELUnicodeString& iPath, const char* iMode, unsigned int* oFile)
{
    *oFile = 0;
    if (iMode[0] == 'w') return ZELFCreateReplacing(iPath, oFile);
    if (std::strcmp(iMode, "rb") == 0) return OpenRegularFileForReading(iPath, oFile);
#if defined(_WIN32)
    std::FILE* file = nullptr;
    const long opened = zel_win32::OpenWithMode(zel_win32::SystemPath(iPath), iMode, &file);
    if (ZELFailed(opened)) return opened;
#else
    const std::string path = NativePath(iPath);
    if (IsDirectory(path)) return ZEL_E_FAIL;
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), iMode);
    if (!file) return ErrnoToResult(errno);
#endif
    *oFile = Files().Add(file);
    return ZEL_S_OK;
}

long ZELFSize(unsigned int iFile, long long* oSize)
{
    *oSize = 0;
    long result = ZEL_E_FAIL;
    Files().With(iFile, [&](std::FILE* iHandle) {
#if defined(_WIN32)
        result = zel_win32::FileSize(iHandle, oSize);
#else
        struct stat status;
        if (fstat(fileno(iHandle), &status) == 0) {
            *oSize = static_cast<long long>(status.st_size);
            result = ZEL_S_OK;
        }
#endif
    });
    return result;
}

long ZELFRead(unsigned int iFile, void* oBuffer, size_t iSize, size_t* oCount)
{
    *oCount = 0;
    long result = ZEL_E_FAIL;
    Files().With(iFile, [&](std::FILE* iHandle) {
        ZELBeforeRead(CurrentOffset(iHandle), iSize);
        *oCount = iSize == 0 ? 0 : std::fread(oBuffer, 1, iSize, iHandle);
        result = *oCount == iSize ? ZEL_S_OK : ZEL_E_FAIL;
    });
    return result;
}

long ZELFCreateReplacing(const ZELUnicodeString& iPath, unsigned int* oFile)
{
    *oFile = 0;
    // Whatever stands at the name (an earlier section of the same name, a
    // planted link) is taken away, never written through; the new file is
    // then created only if nothing took the name in between.
#if defined(_WIN32)
    const std::wstring path = zel_win32::SystemPath(iPath);
    if (zel_win32::IsDirectoryItself(path)) return ZEL_E_FAIL;
    zel_win32::DeleteFileOrLink(path);
    std::FILE* file = nullptr;
    const long created = zel_win32::CreateNewFile(path, &file);
    if (ZELFailed(created)) return created;
#else
    const std::string path = NativePath(iPath);
    if (IsDirectory(path)) return ZEL_E_FAIL;
    std::error_code ignored;
    fs::remove(fs::u8path(path), ignored);
    const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) return ErrnoToResult(errno);
    std::FILE* file = fdopen(descriptor, "wb+");
    if (!file) {
        const int error = errno;
        close(descriptor);
        return ErrnoToResult(error);
    }
#endif
    *oFile = Files().Add(file);
    return ZEL_S_OK;
}

long ZELFCreateNew(const ZELUnicodeString& iPath, unsigned int* oFile)
{
    *oFile = 0;
#if defined(_WIN32)
    std::FILE* file = nullptr;
    const long created = zel_win32::CreateNewFile(zel_win32::SystemPath(iPath), &file);
    if (ZELFailed(created)) return created;
    *oFile = Files().Add(file);
    return ZEL_S_OK;
#else
    const int descriptor = open(NativePath(iPath).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) return errno == EEXIST ? ZEL_E_ALREADY_EXISTS : ErrnoToResult(errno);
    std::FILE* file = fdopen(descriptor, "wb+");
    if (!file) {
        const int error = errno;
        close(descriptor);
        return ErrnoToResult(error);
    }
    *oFile = Files().Add(file);
    return ZEL_S_OK;
#endif
}

long ZELFWrite(unsigned int iFile, const void* iBuffer, size_t iSize, size_t* oCount)
{
    *oCount = 0;
    long result = ZEL_E_FAIL;
    Files().With(iFile, [&](std::FILE* iHandle) {
        if (const int injected = ZELInjectedWriteFault(ZELWriteOperation::Write)) {
            result = ErrnoToResult(injected);
            return;
        }
        errno = 0;
        *oCount = iSize == 0 ? 0 : std::fwrite(iBuffer, 1, iSize, iHandle);
        // A short write is a failure; errno says whether the disk is full.
        result = *oCount == iSize ? ZEL_S_OK : ErrnoToResult(errno);
    });
    return result;
}

long ZELFFlush(unsigned int iFile)
{
    long result = ZEL_E_FAIL;
    Files().With(iFile, [&](std::FILE* iHandle) { result = FlushStream(iHandle); });
    return result;
}

long ZELFClose(unsigned int iFile)
{
    std::FILE* file = nullptr;
    if (!Files().Remove(iFile, file)) return ZEL_E_FAIL;
    // Buffered bytes reach the disk only here, so this is where a full disk
    // shows for the last part of a file; the stream is released either way.
    const long flushed = FlushStream(file);
    const int injected = ZELInjectedWriteFault(ZELWriteOperation::Close);
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    if (ZELFailed(flushed)) return flushed;
    if (injected != 0) return ErrnoToResult(injected);
    return closed ? ZEL_S_OK : ErrnoToResult(errno);
}

long _ZELDeleteFile(const ZELUnicodeString& iPath)
{
#if defined(_WIN32)
    return zel_win32::DeleteFileOrLink(zel_win32::SystemPath(iPath));
#else
    std::error_code error;
    const fs::path path = fs::u8path(NativePath(iPath));
    if (fs::is_directory(fs::symlink_status(path, error))) return ZEL_E_FAIL;
    return fs::remove(path, error) ? ZEL_S_OK : ZEL_E_FAIL;
#endif
}

namespace {

// Reads go to the file in pieces this large: few enough calls that their cost
// does not show next to the copying, and each one a point at which a file
// that shrinks is noticed.
constexpr size_t kReadPiece = 4 * 1024 * 1024;

}  // namespace

size_t ZELFReadAt(unsigned int iFile, long long iOffset, char* oBuffer, size_t iLength)
{
    size_t done = 0;
    // The reads run under the file's own lock: a close on another thread
    // waits for them instead of freeing the descriptor under them. A
    // positioned read leaves the descriptor alone, so readers share the lock;
    // on Windows it moves the handle's position and puts it back.
    const auto read = [&](std::FILE* iHandle) {
#if !defined(_WIN32)
        const int descriptor = fileno(iHandle);
#endif
        while (done < iLength) {
            const size_t piece = std::min(iLength - done, kReadPiece);
            const long long at = iOffset + static_cast<long long>(done);
            ZELBeforeRead(at, piece);
#if defined(_WIN32)
            const size_t count = zel_win32::ReadAt(iHandle, at, oBuffer + done, piece);
            if (count == 0) break;
            done += count;
#else
            const ssize_t count = pread(descriptor, oBuffer + done, piece, static_cast<off_t>(at));
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            done += static_cast<size_t>(count);
#endif
        }
    };
#if defined(_WIN32)
    Files().With(iFile, read);
#else
    Files().WithShared(iFile, read);
#endif
    return done;
}

namespace {

// From this size on a file's buffer is memory of its own, taken from the
// system in huge pages where it has them: faulting in a fresh 4 KiB page costs
// more than copying it, and would make reading a large stream several times
// slower than scanning it.
constexpr size_t kLargeBuffer = 2 * 1024 * 1024;

char* TakeMemory(size_t iCapacity)
{
#if !defined(_WIN32)
    if (iCapacity >= kLargeBuffer) {
        void* memory = mmap(nullptr, iCapacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw std::bad_alloc();
#  if defined(MADV_HUGEPAGE)
        madvise(memory, iCapacity, MADV_HUGEPAGE);
#  endif
        return static_cast<char*>(memory);
    }
#endif
    // new char[] leaves the bytes uninitialised: every one of them that counts
    // is about to be read over.
    return new char[iCapacity];
}

}  // namespace

ZELBuffer ZELTakeBuffer(size_t iCapacity) { return ZELBuffer(TakeMemory(iCapacity), ZELBufferRelease{iCapacity}); }

void ZELBufferRelease::operator()(char* iBytes) const
{
#if !defined(_WIN32)
    if (capacity >= kLargeBuffer) {
        munmap(iBytes, capacity);
        return;
    }
#endif
    delete[] iBytes;
}

ZELReusedBuffer& ZELReusedBuffer::operator=(const ZELReusedBuffer& iOther)
{
    if (this != &iOther) {
        LetGo();
        _keptUpTo = iOther._keptUpTo;
    }
    return *this;
}

char* ZELReusedBuffer::Take(size_t iCapacity)
{
    if (iCapacity > _capacity) {
        LetGo();
        _bytes = ZELTakeBuffer(iCapacity);
        _capacity = iCapacity;
    }
    return _bytes.get();
}

void ZELReusedBuffer::Rest()
{
#if !defined(_WIN32) && defined(MADV_FREE)
    // Only memory of its own can be handed back page by page; a failure (a
    // system without lazy freeing) lets the buffer go instead.
    if (_capacity >= kLargeBuffer && _capacity <= _keptUpTo && madvise(_bytes.get(), _capacity, MADV_FREE) == 0)
        return;
#endif
    LetGo();
}

void ZELReusedBuffer::LetGo()
{
    _bytes.reset();
    _capacity = 0;
}

ZELFileView::ZELFileView(unsigned int iFile)
{
    if (ZELFailed(ZELFSize(iFile, &_fileSize)) || _fileSize < 0) {
        _fileSize = 0;
        return;
    }
    _complete = _fileSize == 0;
    if (_fileSize == 0) return;
    const auto length = static_cast<size_t>(_fileSize);
    _bytes = ZELTakeBuffer(length);
    _size = ZELFReadAt(iFile, 0, _bytes.get(), length);
    _complete = _size == length;
}

ZELFileView::~ZELFileView() = default;

namespace {

// iPath as it continues below iRoot, both without the long-path prefix;
// false when iPath does not begin with iRoot and a separator. Every caller
// builds its paths by joining names to the folder.
bool PathBelow(const ZELUnicodeString& iRoot, const ZELUnicodeString& iPath, std::u16string& oRest)
{
    const auto bare = [](const ZELUnicodeString& iText) {
        const std::u16string& units = iText.Units();
        const std::u16string prefix(kLongPathPrefix);
        return units.compare(0, prefix.size(), prefix) == 0 ? units.substr(prefix.size()) : units;
    };
    const std::u16string root = bare(iRoot);
    const std::u16string path = bare(iPath);
    if (path.compare(0, root.size(), root) != 0) return false;
    oRest = path.substr(root.size());
    const bool separated = oRest.empty() || oRest[0] == u'/' || (!root.empty() && root.back() == u'/');
#if defined(_WIN32)
    return separated || oRest[0] == u'\\' || (!root.empty() && root.back() == u'\\');
#else
    return separated;
#endif
}

#if !defined(_WIN32)

// The components of a path, with empty ones and "." left out.
std::deque<std::string> Components(const std::string& iPath)
{
    std::deque<std::string> parts;
    size_t start = 0;
    while (start <= iPath.size()) {
        const size_t end = std::min(iPath.find('/', start), iPath.size());
        const std::string part = iPath.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

// The kernel's own limit of links on one path.
constexpr int kMaxLinksFollowed = 40;

#  if defined(O_PATH)
constexpr int kSearchOnly = O_PATH;
#  else
constexpr int kSearchOnly = O_RDONLY;
#  endif

// Descriptors of the directories from the folder down to where a walk
// stands, the folder's first; all are closed when the walk ends.
class DirectoryChain {
public:
    explicit DirectoryChain(int iRoot) : _descriptors{iRoot} {}
    ~DirectoryChain()
    {
        for (const int descriptor : _descriptors) close(descriptor);
    }
    DirectoryChain(const DirectoryChain&) = delete;
    DirectoryChain& operator=(const DirectoryChain&) = delete;
    int Here() const { return _descriptors.back(); }
    bool AtRoot() const { return _descriptors.size() == 1; }
    void Enter(int iDescriptor) { _descriptors.push_back(iDescriptor); }
    void Leave()
    {
        close(_descriptors.back());
        _descriptors.pop_back();
    }
    void BackToRoot()
    {
        while (!AtRoot()) Leave();
    }

private:
    std::vector<int> _descriptors;
};

// An absolute path, as components from the file system's root, read as
// text (".." taking one off) until it names the folder iRoot; what follows
// is left in ioPending for the walk. False when it never names the folder:
// the path leads outside. Reading the part outside the folder as text can
// only ever land inside it, so no link there can take the walk elsewhere.
bool BackInside(const std::vector<std::string>& iRoot, std::deque<std::string>& ioPending)
{
    std::vector<std::string> where;
    while (!(where == iRoot)) {
        if (ioPending.empty()) return false;
        std::string name = std::move(ioPending.front());
        ioPending.pop_front();
        if (name != "..") where.push_back(std::move(name));
        else if (!where.empty()) where.pop_back();
    }
    return true;
}

bool ReadLinkAt(int iDirectory, const std::string& iName, std::string& oTarget)
{
    std::vector<char> target(256);
    for (;;) {
        const ssize_t length = readlinkat(iDirectory, iName.c_str(), target.data(), target.size());
        if (length < 0) return false;
        if (static_cast<size_t>(length) < target.size()) {
            oTarget.assign(target.data(), static_cast<size_t>(length));
            return true;
        }
        target.resize(target.size() * 2);
    }
}

// Opens iRest below the folder iRoot component by component, each through
// the descriptor of the directory before it and never through a link, and
// the last one with iLastFlags. A link met on the way is read and its target
// walked the same way. The descriptor, or -1 with oResult saying why.
int OpenBelow(const std::string& iRoot, const std::string& iRest, int iLastFlags, long& oResult)
{
    char* resolved = realpath(iRoot.c_str(), nullptr);
    if (!resolved) {
        oResult = ErrnoToResult(errno);
        return -1;
    }
    const std::string root(resolved);
    std::free(resolved);
    const std::deque<std::string> rootParts = Components(root);
    const std::vector<std::string> rootPath(rootParts.begin(), rootParts.end());
    std::deque<std::string> pending = Components(iRest);
    if (pending.empty()) {
        const int descriptor = open(root.c_str(), iLastFlags | O_CLOEXEC);
        if (descriptor < 0) oResult = ErrnoToResult(errno);
        return descriptor;
    }
    const int rootDescriptor = open(root.c_str(), kSearchOnly | O_DIRECTORY | O_CLOEXEC);
    if (rootDescriptor < 0) {
        oResult = ErrnoToResult(errno);
        return -1;
    }
    DirectoryChain chain(rootDescriptor);
    int links = 0;
    while (!pending.empty()) {
        std::string name = std::move(pending.front());
        pending.pop_front();
        if (name == "..") {
            if (!chain.AtRoot()) {
                chain.Leave();
                continue;
            }
            // Above the folder: followed only as far as it comes straight back in.
            pending.insert(pending.begin(), rootPath.begin(), rootPath.end() - (rootPath.empty() ? 0 : 1));
            if (!BackInside(rootPath, pending)) {
                oResult = ZEL_E_LEADS_OUTSIDE;
                return -1;
            }
            continue;
        }
        const bool last = pending.empty();
        const int flags = (last ? iLastFlags : kSearchOnly | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC;
        const int descriptor = openat(chain.Here(), name.c_str(), flags);
        if (descriptor >= 0) {
            if (last) return descriptor;
            chain.Enter(descriptor);
            continue;
        }
        const int error = errno;
        struct stat status;
        if (fstatat(chain.Here(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(status.st_mode)) {
            oResult = ErrnoToResult(error);
            return -1;
        }
        std::string target;
        if (++links > kMaxLinksFollowed || !ReadLinkAt(chain.Here(), name, target)) {
            oResult = ZEL_E_LEADS_OUTSIDE;
            return -1;
        }
        std::deque<std::string> parts = Components(target);
        pending.insert(pending.begin(), parts.begin(), parts.end());
        if (!target.empty() && target[0] == '/') {
            chain.BackToRoot();
            if (!BackInside(rootPath, pending)) {
                oResult = ZEL_E_LEADS_OUTSIDE;
                return -1;
            }
        }
    }
    // Only ".." was left, ending in a directory of the chain.
    const int descriptor = openat(chain.Here(), ".", iLastFlags | O_CLOEXEC);
    if (descriptor < 0) oResult = ErrnoToResult(errno);
    return descriptor;
}

// A path that leads outside to nothing is a missing entry, as for the open of
// any other missing entry.
long OutsideOrMissing(long iResult, const std::string& iPath)
{
    if (iResult != ZEL_E_LEADS_OUTSIDE) return iResult;
    struct stat status;
    if (stat(iPath.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR)) return ZEL_E_FAIL;
    return iResult;
}

#endif

}  // namespace

long ZELFOpenInside(const ZELUnicodeString& iRoot, const ZELUnicodeString& iPath, unsigned int* oFile)
{
    *oFile = 0;
    std::u16string rest;
    if (!PathBelow(iRoot, iPath, rest)) return ZEL_E_FAIL;
#if defined(_WIN32)
    std::FILE* file = nullptr;
    const long opened =
        zel_win32::OpenRegularFileInside(zel_win32::SystemPath(iRoot), zel_win32::SystemPath(iPath), &file);
    if (ZELFailed(opened)) return opened;
#else
    long result = ZEL_E_FAIL;
    const int descriptor = OpenBelow(NativePath(iRoot), ZELUnicodeString(rest).CastToCharPtr(),
                                     O_RDONLY | O_NONBLOCK | O_NOCTTY, result);
    if (descriptor < 0) return OutsideOrMissing(result, NativePath(iPath));
    std::FILE* file = RegularFileStream(descriptor);
    if (!file) return ZEL_E_NOT_REGULAR_FILE;
#endif
    *oFile = Files().Add(file);
    return ZEL_S_OK;
}

long ZELOpenDirectoryInside(const ZELUnicodeString& iRoot, const ZELUnicodeString& iPath, unsigned int* oDirectory)
{
    *oDirectory = 0;
    std::u16string rest;
    if (!PathBelow(iRoot, iPath, rest)) return ZEL_E_FAIL;
    std::vector<std::string> names;
#if defined(_WIN32)
    const long listed =
        zel_win32::ListNamesInside(zel_win32::SystemPath(iRoot), zel_win32::SystemPath(iPath), names);
    if (ZELFailed(listed)) return listed;
#else
    long result = ZEL_E_FAIL;
    const int descriptor =
        OpenBelow(NativePath(iRoot), ZELUnicodeString(rest).CastToCharPtr(), O_RDONLY | O_DIRECTORY, result);
    if (descriptor < 0) return OutsideOrMissing(result, NativePath(iPath));
    if (!ListOpenDirectory(descriptor, names)) return ZEL_E_FAIL;
#endif
    *oDirectory = AddListing(std::move(names));
    return ZEL_S_OK;
}

void ZELMakePath(ZELUnicodeString* ioPath, const ZELUnicodeString* iName)
{
#if defined(_WIN32)
    constexpr ZELUnicodeChar kSeparator = u'\\';
#else
    constexpr ZELUnicodeChar kSeparator = u'/';
#endif
    if (iName->IsEmpty()) return;
    const std::u16string& units = ioPath->Units();
    if (!units.empty() && units.back() != kSeparator) *ioPath += kSeparator;
    *ioPath += *iName;
}

long _ZELCreateDirectory(const ZELUnicodeString& iPath)
{
#if defined(_WIN32)
    return zel_win32::CreatePrivateDirectory(zel_win32::SystemPath(iPath), true);
#else
    const std::string path = NativePath(iPath);
    if (mkdir(path.c_str(), 0700) == 0) return ZEL_S_OK;
    const int error = errno;
    if (error == EEXIST && IsDirectory(path)) return ZEL_S_OK;
    return ErrnoToResult(error);
#endif
}

long ZELRemoveDirectoryR(const ZELUnicodeString* iPath)
{
#if defined(_WIN32)
    return zel_win32::RemoveTree(zel_win32::SystemPath(*iPath));
#else
    std::error_code error;
    // remove_all removes symbolic links themselves and never descends into them.
    fs::remove_all(fs::u8path(NativePath(*iPath)), error);
    return error ? ErrorCodeToResult(error) : ZEL_S_OK;
#endif
}

long ZELEmptyFileDirectory(const ZELUnicodeString& iPath)
{
#if defined(_WIN32)
    return zel_win32::EmptyFileDirectory(zel_win32::SystemPath(iPath));
#else
    const std::string path = NativePath(iPath);
    const int descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return ErrnoToResult(errno);
    DIR* directory = fdopendir(descriptor);
    if (!directory) {
        close(descriptor);
        return ZEL_E_FAIL;
    }
    bool allRemoved = true;
    while (const dirent* entry = readdir(directory)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        // unlinkat never follows a link and refuses a directory.
        if (unlinkat(descriptor, name, 0) != 0) allRemoved = false;
    }
    closedir(directory);
    return allRemoved ? ZEL_S_OK : ZEL_E_FAIL;
#endif
}

long ZELRemoveFileDirectory(const ZELUnicodeString& iPath)
{
#if defined(_WIN32)
    return zel_win32::RemoveFileDirectory(zel_win32::SystemPath(iPath));
#else
    const long emptied = ZELEmptyFileDirectory(iPath);
    if (ZELFailed(emptied)) return emptied;
    return rmdir(NativePath(iPath).c_str()) == 0 ? ZEL_S_OK : ErrnoToResult(errno);
#endif
}

long ZELRenameDirectoryExclusive(const ZELUnicodeString& iFrom, const ZELUnicodeString& iTo)
{
#if defined(_WIN32)
    return zel_win32::RenameDirectoryExclusive(zel_win32::SystemPath(iFrom), zel_win32::SystemPath(iTo));
#else
    // A plain rename would replace an empty directory standing at iTo.
    if (renameat2(AT_FDCWD, NativePath(iFrom).c_str(), AT_FDCWD, NativePath(iTo).c_str(), RENAME_NOREPLACE) == 0)
        return ZEL_S_OK;
    return errno == EEXIST ? ZEL_E_ALREADY_EXISTS : ErrnoToResult(errno);
#endif
}

long ZELCreateDirectoryExclusive(const ZELUnicodeString& iPath)
{
#if defined(_WIN32)
    return zel_win32::CreatePrivateDirectory(zel_win32::SystemPath(iPath), false);
#else
    const std::string path = NativePath(iPath);
    if (mkdir(path.c_str(), 0700) == 0) return ZEL_S_OK;
    return errno == EEXIST ? ZEL_E_ALREADY_EXISTS : ErrnoToResult(errno);
#endif
}

long ZELCreateUniqueDirectory(const ZELUnicodeString& iStem, ZELUnicodeString& oPath)
{
#if defined(_WIN32)
    std::random_device random;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        ZELUnicodeString candidate = iStem;
        candidate += ZELUnicodeString(("-" + std::to_string(random())).c_str());
        const long result = ZELCreateDirectoryExclusive(candidate);
        if (result != ZEL_E_ALREADY_EXISTS) {
            if (ZELSucceeded(result)) oPath = candidate;
            return result;
        }
    }
    return ZEL_E_FAIL;
#else
    // mkdtemp picks an unpredictable name and creates it exclusively, 0700.
    constexpr char kPattern[] = "-XXXXXX";
    std::string path = NativePath(iStem) + kPattern;
    if (!mkdtemp(path.data())) return ErrnoToResult(errno);
    oPath = iStem;
    oPath += ZELUnicodeString(path.substr(path.size() - (sizeof kPattern - 1)).c_str());
    return ZEL_S_OK;
#endif
}

ZELDirectoryState ZELInspectDirectory(const ZELUnicodeString& iPath)
{
#if defined(_WIN32)
    return zel_win32::InspectDirectory(zel_win32::SystemPath(iPath));
#else
    struct stat status;
    if (lstat(NativePath(iPath).c_str(), &status) != 0) return ZELDirectoryState::Missing;
    if (S_ISLNK(status.st_mode)) return ZELDirectoryState::Link;
    if (!S_ISDIR(status.st_mode)) return ZELDirectoryState::NotDirectory;
    if (status.st_uid != geteuid()) return ZELDirectoryState::OtherOwner;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return ZELDirectoryState::OpenToOthers;
    return ZELDirectoryState::Private;
#endif
}

long ZELOpenDirectory(const ZELUnicodeString& iPath, unsigned int* oDirectory)
{
    *oDirectory = 0;
    std::vector<std::string> names;
#if defined(_WIN32)
    const long listed = zel_win32::ListNames(zel_win32::SystemPath(iPath), names);
    if (ZELFailed(listed)) return listed;
#else
    std::error_code error;
    fs::directory_iterator entries(fs::u8path(NativePath(iPath)), error);
    if (error) return ErrorCodeToResult(error);
    for (const fs::directory_entry& entry : entries) names.push_back(entry.path().filename().u8string());
#endif
    *oDirectory = AddListing(std::move(names));
    return ZEL_S_OK;
}

long ZELListDirectory(unsigned int iDirectory, ZELListValZELUnicodeString& oNames)
{
    oNames.RemoveAll();
    const bool found = Directories().With(iDirectory, [&](const std::vector<std::string>& iNames) {
        for (const std::string& name : iNames) oNames.Append(ZELUnicodeString(name.c_str()));
    });
    return found ? ZEL_S_OK : ZEL_E_FAIL;
}

long ZELCloseDirectory(unsigned int iDirectory)
{
    std::vector<std::string> names;
    return Directories().Remove(iDirectory, names) ? ZEL_S_OK : ZEL_E_FAIL;
}

bool ZELGetEnv(const char* iName, ZELUnicodeString& oValue)
{
#if defined(_WIN32)
    // The C runtime's copy of the environment drops a variable set to ""; the
    // system's own keeps set-and-empty apart from unset.
    return zel_win32::GetEnvironment(iName, oValue);
#else
    const char* value = std::getenv(iName);
    if (!value) return false;
    oValue = ZELUnicodeString(value);
    return true;
#endif
}

unsigned int ZELGetProcessId()
{
#if defined(_WIN32)
    return zel_win32::ProcessId();
#else
    return static_cast<unsigned int>(getpid());
#endif
}

ZELUnicodeString ZELGetSystemTempDirectory()
{
#if defined(_WIN32)
    return zel_win32::TempDirectory();
#else
    ZELUnicodeString value;
    if (ZELGetEnv("TMPDIR", value) && !value.IsEmpty()) return value;
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    return error ? ZELUnicodeString("/tmp") : ZELUnicodeString(temp.u8string().c_str());
#endif
}

void ZELWriteStandardError(const char* iText)
{
    std::fflush(stderr);
#if defined(_WIN32)
    zel_win32::WriteStandardError(iText, std::strlen(iText));
#else
    std::fputs(iText, stderr);
#endif
}

void ZELFatalErrorSimple(const char* iCondition, const char* iFile, int iLine)
{
    std::fprintf(stderr, "Fatal error: %s (%s:%d)\n", iCondition, iFile, iLine);
    std::fflush(stderr);
    std::abort();
}
