// A read-only file read at explicit offsets: no shared file position, no
// mapping, so a file that shrinks or fails while it is read gives short reads
// rather than a signal. The bytes may also come from a reader of the
// caller's (a buffer in memory, a host's callback) instead of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CfbSource {
public:
    // Up to iCount bytes at iOffset into oBytes; the count read, fewer at the
    // end of the bytes or on a failure.
    using Reader = std::function<size_t(uint64_t iOffset, size_t iCount, void* oBytes)>;

    // Null when the path does not name a readable regular file.
    static std::unique_ptr<CfbSource> Open(const std::string& iUtf8Path);
    // iSize bytes read through iReader, which must outlive the source.
    static std::unique_ptr<CfbSource> FromReader(uint64_t iSize, Reader iReader);
    ~CfbSource();
    CfbSource(const CfbSource&) = delete;
    CfbSource& operator=(const CfbSource&) = delete;

    // The size when the file was opened.
    uint64_t Size() const { return _size; }
    // Reads up to iCount bytes at iOffset into oBytes; gives how many were
    // read, fewer at the end of the file or on a read error.
    size_t ReadAt(uint64_t iOffset, size_t iCount, void* oBytes) const;
    // Whether several threads may read at once: a file is read at explicit
    // offsets, while a caller's reader is only ever called from one thread.
    bool ReadsConcurrently() const { return !_reader; }

    // One piece of a span of the file: length bytes that go to bytes.
    struct SpanPiece {
        char* bytes;
        size_t length;
    };
    // Whether ReadSpan puts each piece in its place with the read itself (a
    // file on POSIX, with preadv); elsewhere (Windows, a reader of the
    // caller's) a span is read into a window and copied out.
    bool ReadsSpansInPlace() const
    {
#ifdef _WIN32
        return false;
#else
        return !_reader;
#endif
    }
    // Reads the file from iOffset on into the pieces, one after the other;
    // gives how many bytes were read, fewer at the end of the file or on a
    // read error. Only where ReadsSpansInPlace; like ReadAt, from any thread.
    size_t ReadSpan(uint64_t iOffset, const SpanPiece* iPieces, size_t iCount) const;

private:
    CfbSource(intptr_t iHandle, uint64_t iSize) : _handle(iHandle), _size(iSize) {}
    size_t ReadFromFile(uint64_t iOffset, size_t iCount, void* oBytes) const;

    intptr_t _handle;
    uint64_t _size;
    // Set for a source of the caller's; _handle is then unused.
    Reader _reader;
};
