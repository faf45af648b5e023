#include "core/VornByteSource.h"

#include <algorithm>
#include <cstring>

VornByteSource::VornByteSource(const char* iData, long long iSize)
    : _size(std::max(0LL, iSize)), _bytes(reinterpret_cast<const unsigned char*>(iData)), _length(_size)
{
}

VornByteSource::VornByteSource(VornStreamReader& ioReader, long long iSize, size_t iWindow)
    : _reader(&ioReader), _size(std::max(0LL, iSize)), _window(std::max(iWindow, kSmallestWindow))
{
}

size_t VornByteSource::Held(long long iAt, size_t iLength) const
{
    if (iAt < 0 || iAt >= _size) return 0;
    return static_cast<size_t>(std::min<long long>(static_cast<long long>(iLength), _size - iAt));
}

size_t VornByteSource::ReadConcurrently(long long iAt, char* oBuffer, size_t iLength) const
{
    if (iAt < 0 || iLength == 0) return 0;
    if (InMemory()) {
        // A source in memory never changes its size.
        const size_t held = Held(iAt, iLength);
        if (held > 0) std::memcpy(oBuffer, _bytes + iAt, held);
        return held;
    }
    return _reader->ReadAtConcurrently(iAt, oBuffer, iLength);
}

const unsigned char* VornByteSource::Ahead(long long iAt, size_t iMinimum, long long& oCount)
{
    const long long windowEnd = _start + _length;
    const bool heldEnough = iAt >= _start && iAt <= windowEnd &&
                            (windowEnd - iAt >= static_cast<long long>(iMinimum) || windowEnd == _size);
    const unsigned char* bytes =
        heldEnough ? _bytes + (iAt - _start)
                   : Slide(iAt, std::max(iMinimum, _window - static_cast<size_t>(kKeptBehind)));
    oCount = iAt >= _start && iAt < _start + _length ? _start + _length - iAt : 0;
    return bytes;
}

// Reads on from a little before iAt until the window is full or the stream
// ends, keeping the bytes already held that lie in the new window.
const unsigned char* VornByteSource::Slide(long long iAt, size_t iLength)
{
    if (iAt < 0 || iAt >= _size) return nullptr;
    const long long end = iAt + static_cast<long long>(Held(iAt, iLength));
    if (iAt >= _start && end <= _start + _length) return _bytes + (iAt - _start);
    const long long from = std::max(0LL, iAt - kKeptBehind);
    const auto fill = static_cast<long long>(_sparse ? kSmallestWindow : _window);
    const long long fillEnd = std::min(_size, from + std::max(end - from, fill));
    Reserve(static_cast<size_t>(fillEnd - from), from);
    const size_t wanted = static_cast<size_t>(fillEnd - from - _length);
    char* const into = _buffer.get() + _length;
    const size_t read = _reader->ReadAt(from + _length, into, wanted);
    _length += static_cast<long long>(read);
    // A stream that shrank ends where its bytes ran out.
    if (read < wanted) _size = from + _length;
    return iAt < _start + _length ? _bytes + (iAt - _start) : nullptr;
}

// Makes room for iCapacity bytes from position iKeepFrom on, with the bytes
// held from there moved to the front. The buffer grows for a span larger than
// the window; it stays grown for the spans real sections need (a chunk of
// 1 MiB and its header, a whole-inflated chunk of a few MiB), and goes back
// to the window's size behind a span larger than that.
void VornByteSource::Reserve(size_t iCapacity, long long iKeepFrom)
{
    const long long heldEnd = _start + _length;
    const long long keep = iKeepFrom >= _start && iKeepFrom < heldEnd ? heldEnd - iKeepFrom : 0;
    const unsigned char* const kept = keep > 0 ? _bytes + (iKeepFrom - _start) : nullptr;
    const size_t ordinary = static_cast<size_t>(std::min<long long>(static_cast<long long>(_window), _size));
    const size_t keptCapacity = std::max(ordinary, kGrownCapacityKept);
    if (iCapacity > _capacity || (_capacity > keptCapacity && iCapacity <= keptCapacity)) {
        const size_t capacity = std::max(iCapacity, ordinary);
        ZELBuffer buffer = ZELTakeBuffer(capacity);
        if (keep > 0) std::memcpy(buffer.get(), kept, static_cast<size_t>(keep));
        _buffer = std::move(buffer);
        _capacity = capacity;
    } else if (keep > 0) {
        std::memmove(_buffer.get(), kept, static_cast<size_t>(keep));
    }
    _bytes = reinterpret_cast<const unsigned char*>(_buffer.get());
    _start = iKeepFrom;
    _length = keep;
}
