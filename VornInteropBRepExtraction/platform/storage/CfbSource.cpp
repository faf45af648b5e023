#include "CfbSource.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "ZELTextCodec.h"
#include "ZELWin32.h"
#else
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <vector>

#ifdef _WIN32

std::unique_ptr<CfbSource> CfbSource::Open(const std::string& iUtf8Path)
{
    // The platform's form: a long-path prefix keeps backslashes behind it.
    const std::wstring path = zel_win32::SystemPath(ZELUtf8ToUtf16(iUtf8Path));
    // Others may keep writing or deleting the file: the reader copes with a
    // file that changes under it.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    LARGE_INTEGER size;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size) || size.QuadPart < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    return std::unique_ptr<CfbSource>(
        new CfbSource(reinterpret_cast<intptr_t>(handle), static_cast<uint64_t>(size.QuadPart)));
}

CfbSource::~CfbSource()
{
    if (!_reader) CloseHandle(reinterpret_cast<HANDLE>(_handle));
}

size_t CfbSource::ReadSpan(uint64_t, const SpanPiece*, size_t) const { return 0; }

size_t CfbSource::ReadFromFile(uint64_t iOffset, size_t iCount, void* oBytes) const
{
    size_t done = 0;
    while (done < iCount) {
        OVERLAPPED at{};
        const uint64_t offset = iOffset + done;
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(iCount - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(_handle), static_cast<char*>(oBytes) + done, piece, &got, &at) ||
            got == 0)
            break;
        done += got;
    }
    return done;
}

#else

std::unique_ptr<CfbSource> CfbSource::Open(const std::string& iUtf8Path)
{
    // Non-blocking, so a pipe put in the file's place between the caller's
    // check and this open is refused below instead of blocking the host.
    const int handle = ::open(iUtf8Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (handle < 0) return nullptr;
    struct stat status {};
    if (::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
        ::close(handle);
        return nullptr;
    }
    return std::unique_ptr<CfbSource>(new CfbSource(handle, static_cast<uint64_t>(status.st_size)));
}

CfbSource::~CfbSource()
{
    if (!_reader) ::close(static_cast<int>(_handle));
}

size_t CfbSource::ReadFromFile(uint64_t iOffset, size_t iCount, void* oBytes) const
{
    size_t done = 0;
    while (done < iCount) {
        // Large reads are split: some systems cap one read below 2 GiB.
        const size_t piece = std::min<size_t>(iCount - done, size_t(1) << 30);
        const ssize_t got = ::pread(static_cast<int>(_handle), static_cast<char*>(oBytes) + done, piece,
                                    static_cast<off_t>(iOffset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

// One preadv for up to IOV_MAX pieces; a read that stops short (a signal,
// the system's cap on one read) goes on from where it stopped, the end of
// the file or an error ends it.
size_t CfbSource::ReadSpan(uint64_t iOffset, const SpanPiece* iPieces, size_t iCount) const
{
    if (_reader) return 0;
    constexpr size_t kMostPieces = IOV_MAX < 1024 ? IOV_MAX : 1024;
    std::vector<iovec> vectors;
    vectors.reserve(std::min(iCount, kMostPieces));
    size_t done = 0;
    size_t next = 0;       // the first piece not read whole
    size_t nextDone = 0;   // bytes of it read already
    while (next < iCount) {
        vectors.clear();
        for (size_t i = next; i < iCount && vectors.size() < kMostPieces; ++i) {
            const size_t skip = i == next ? nextDone : 0;
            vectors.push_back({iPieces[i].bytes + skip, iPieces[i].length - skip});
        }
        const ssize_t got = ::preadv(static_cast<int>(_handle), vectors.data(), static_cast<int>(vectors.size()),
                                     static_cast<off_t>(iOffset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
        // Moves on by the bytes read, piece by piece.
        for (size_t left = static_cast<size_t>(got); left > 0;) {
            const size_t rest = iPieces[next].length - nextDone;
            if (left < rest) {
                nextDone += left;
                break;
            }
            left -= rest;
            ++next;
            nextDone = 0;
        }
    }
    return done;
}

#endif

std::unique_ptr<CfbSource> CfbSource::FromReader(uint64_t iSize, Reader iReader)
{
    if (!iReader) return nullptr;
    std::unique_ptr<CfbSource> source(new CfbSource(-1, iSize));
    source->_reader = std::move(iReader);
    return source;
}

size_t CfbSource::ReadAt(uint64_t iOffset, size_t iCount, void* oBytes) const
{
    if (!_reader) return ReadFromFile(iOffset, iCount, oBytes);
    // Nothing past the size the source was opened with is read, whatever
    // the reader would give; a reader that gives less ends the read there.
    if (iOffset >= _size) return 0;
    iCount = static_cast<size_t>(std::min<uint64_t>(iCount, _size - iOffset));
    size_t done = 0;
    while (done < iCount) {
        const size_t got = _reader(iOffset + done, iCount - done, static_cast<char*>(oBytes) + done);
        if (got == 0 || got > iCount - done) break;
        done += got;
    }
    return done;
}
