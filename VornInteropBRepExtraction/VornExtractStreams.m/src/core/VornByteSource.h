// The bytes of one stream as the scan and the chunk reader see them: by their
// position in the stream, with nothing past its end. Either all of them in
// memory (a buffer the caller holds), or a window over a reader that slides
// forward as the scan asks for bytes further on, so that memory does not
// follow the size of the stream.
#pragma once

#include <cstddef>

#include "ZELSystem.h"

// Where a window's bytes come from: the service's open file.
class VornStreamReader {
public:
    // Up to iLength bytes at iOffset into oBuffer; the count read. Fewer than
    // asked for means the stream ends there (it shrank, or a read failed).
    virtual size_t ReadAt(long long iOffset, char* oBuffer, size_t iLength) = 0;
    // A reader that other threads may read through while the scan runs says
    // so; ReadAtConcurrently then reads as ReadAt does but reports nothing
    // (a short read there leaves the reporting to ReadAt).
    virtual bool ReadsConcurrently() const { return false; }
    virtual size_t ReadAtConcurrently(long long /*iOffset*/, char* /*oBuffer*/, size_t /*iLength*/) { return 0; }

protected:
    ~VornStreamReader() = default;
};

class VornByteSource {
public:
    // Bytes a window keeps in front of the position it slides to: the
    // isConsumed byte of a candidate lies that far before its chunk data.
    static constexpr long long kKeptBehind = 64;
    // The smallest window, in tests; a window grows for a span larger than it.
    static constexpr size_t kSmallestWindow = 2 * kKeptBehind;
    // A buffer grown for a larger span is kept up to this size.
    static constexpr size_t kGrownCapacityKept = 8u << 20;

    // The iSize bytes at iData, which the caller keeps.
    VornByteSource(const char* iData, long long iSize);
    // A stream of iSize bytes read from ioReader through a window of iWindow bytes.
    VornByteSource(VornStreamReader& ioReader, long long iSize, size_t iWindow);
    VornByteSource(const VornByteSource&) = delete;
    VornByteSource& operator=(const VornByteSource&) = delete;

    // The stream's size; smaller than given when the reader came short.
    long long Size() const { return _size; }
    bool InMemory() const { return _reader == nullptr; }
    // All the bytes, for a source in memory; null for a window.
    const unsigned char* MemoryBytes() const { return InMemory() ? _bytes : nullptr; }
    // Whether threads other than the scan's may read the stream, with
    // ReadConcurrently, while the scan runs.
    bool ReadsConcurrently() const { return InMemory() || _reader->ReadsConcurrently(); }
    // Up to iLength bytes at iAt into oBuffer, from any thread; the count
    // read. The window is left alone and nothing is reported; the caller
    // keeps within the size the stream had when the other threads started.
    size_t ReadConcurrently(long long iAt, char* oBuffer, size_t iLength) const;
    // While other threads read the stream ahead, the scan's own reads are
    // few and far apart: a window then slides by what is asked for (at least
    // kSmallestWindow) instead of filling all of it.
    void ReadSparsely(bool iSparse) { _sparse = iSparse; }

    // Makes the bytes [iAt, iAt + iLength) of the stream lie in one piece and
    // returns iAt's. Only the Held(iAt, iLength) first of them exist; the
    // pointer holds until the next call.
    const unsigned char* Span(long long iAt, size_t iLength)
    {
        if (iAt >= _start && iAt - _start <= _length && iLength <= static_cast<size_t>(_length - (iAt - _start)))
            return _bytes + (iAt - _start);
        return Slide(iAt, iLength);
    }
    // How many of the iLength bytes at iAt the stream holds.
    size_t Held(long long iAt, size_t iLength) const;

    // The bytes from iAt to the end of the window (at least iMinimum of them
    // unless the stream ends sooner); oCount gets their number.
    const unsigned char* Ahead(long long iAt, size_t iMinimum, long long& oCount);

private:
    const unsigned char* Slide(long long iAt, size_t iLength);
    void Reserve(size_t iCapacity, long long iKeepFrom);

    VornStreamReader* _reader = nullptr;
    long long _size = 0;
    size_t _window = 0;
    bool _sparse = false;
    ZELBuffer _buffer;
    size_t _capacity = 0;
    // The bytes held: [_start, _start + _length) of the stream.
    const unsigned char* _bytes = nullptr;
    long long _start = 0;
    long long _length = 0;
};
