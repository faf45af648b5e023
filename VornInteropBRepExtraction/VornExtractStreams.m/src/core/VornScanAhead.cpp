#include "core/VornScanAhead.h"

#include <algorithm>
#include <climits>
#include <system_error>

#include "core/VornFormat.h"

namespace {

// A worker inflates at most this much for nothing per byte of its piece;
// real streams stay far below it (their failed candidates rarely get past
// the probe). What it leaves undecided the scan decides under its own
// defences, so a flood costs the workers no more than this.
constexpr unsigned long long kWorkerWastePerByte = 16;
// What a worker reads of a file at a time: it stays in the core's cache
// between the read and the search, as the scan's own window does.
constexpr long long kFileWindow = 512 << 10;

}  // namespace

// The buffers one worker reuses from piece to piece.
class VornScanAhead::Worker {
public:
    VornScratchBuffer piece;  // a piece read from a file
    VornScratchBuffer chunk;  // a chunk's bytes beyond it
    VornScratchBuffer padded;
    VornScratchBuffer probe;
    VornScratchBuffer output;
};

bool VornScanAhead::Applies(const VornByteSource& iBytes, long long iStart, int iThreads, long long iPieceBytes)
{
    return iThreads > 1 && iPieceBytes > 0 && iBytes.ReadsConcurrently() &&
           iBytes.Size() - 4 - iStart >= 2 * iPieceBytes;
}

VornScanAhead::VornScanAhead(VornByteSource& ioBytes, long long iStart, int iThreads, long long iPieceBytes,
                             bool iPassOverHopeless, VornScanPath iPath, unsigned long long iWastePerByte)
    : _bytes(ioBytes), _memory(ioBytes.MemoryBytes()), _size(ioBytes.Size()), _pieceBytes(iPieceBytes),
      _start(iStart), _passOverHopeless(iPassOverHopeless), _path(iPath),
      _wastePerByte(iWastePerByte == 0 ? kWorkerWastePerByte : std::min(iWastePerByte, kWorkerWastePerByte)),
      // Room for every worker to have a piece ahead while the scan takes
      // the ones before: workers seldom wait for the scan.
      _held(2 * static_cast<size_t>(iThreads) + 2), _spareOutputsKept(_held + static_cast<size_t>(iThreads))
{
    // Candidates lie before the stream's last 4 bytes, as the scan seeks them.
    for (long long begin = iStart; begin < _size - 4; begin += _pieceBytes) {
        auto piece = std::make_unique<Piece>();
        piece->begin = begin;
        piece->end = std::min(begin + _pieceBytes, _size - 4);
        _pieces.push_back(std::move(piece));
    }
    _workers.reserve(static_cast<size_t>(iThreads));
    // A system out of threads leaves the scan with those it got, or alone.
    try {
        for (int i = 0; i < iThreads; ++i) _workers.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
    }
}

VornScanAhead::~VornScanAhead()
{
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _roomForWork.notify_all();
    _pieceDone.notify_all();
    for (std::thread& worker : _workers) worker.join();
}

void VornScanAhead::Work()
{
    Worker worker;
    for (;;) {
        Piece* piece = nullptr;
        size_t index = 0;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            ++_workersWaiting;
            _roomForWork.wait(lock, [this] {
                _nextToFill = std::max(_nextToFill, _released);
                return _stopping || _nextToFill >= _pieces.size() || _nextToFill < _released + _held;
            });
            --_workersWaiting;
            if (_stopping || _nextToFill >= _pieces.size()) return;
            index = _nextToFill++;
            piece = _pieces[index].get();
        }
        Fill(*piece, worker);
        bool scanWaiting = false;
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            piece->done = true;
            // The scan went past it while it was filled.
            if (index < _released) Drop(index);
            scanWaiting = _scanWaiting;
        }
        if (scanWaiting) _pieceDone.notify_one();
    }
}

void VornScanAhead::Drop(size_t iIndex)
{
    std::unique_ptr<Piece>& piece = _pieces[iIndex];
    if (piece->outputs && _spareOutputs.size() < _spareOutputsKept)
        _spareOutputs.push_back(std::move(piece->outputs));
    piece.reset();
}

char* VornScanAhead::OutputRoom(Piece& ioPiece, unsigned int iSize)
{
    if (!ioPiece.outputs) {
        const std::lock_guard<std::mutex> lock(_mutex);
        if (!_spareOutputs.empty()) {
            ioPiece.outputs = std::move(_spareOutputs.back());
            _spareOutputs.pop_back();
        }
    }
    if (!ioPiece.outputs) ioPiece.outputs.reset(new char[kKeptOutputPerPiece]);
    return kKeptOutputPerPiece - ioPiece.outputUsed >= iSize ? ioPiece.outputs.get() + ioPiece.outputUsed : nullptr;
}

// The compressed bytes of the candidate at iAt as the scan sees them: in
// place when the bytes at hand hold them, else read on their own (and
// padded past the stream's end as the scan pads them). Null when the stream
// came short of them.
const char* VornScanAhead::CompressedBytes(const Held& iHeld, long long iAt, const VornCandidate& iCandidate,
                                           Worker& ioWorker, unsigned int& oLength) const
{
    const long long at = iAt + kVornChunkHeaderSize;
    const long long heldEnd = iHeld.origin + iHeld.length;
    if (at + iCandidate.compressed <= heldEnd || heldEnd == _size) {
        VornByteSource bytes(reinterpret_cast<const char*>(iHeld.data), iHeld.length);
        return VornCompressedBytesAt(bytes, at - iHeld.origin, iCandidate.compressed, ioWorker.padded, oLength);
    }
    const size_t wanted = static_cast<size_t>(std::min<long long>(iCandidate.compressed, _size - at));
    char* const chunk = ioWorker.chunk.Reserve(wanted);
    if (_bytes.ReadConcurrently(at, chunk, wanted) != wanted) return nullptr;
    VornByteSource bytes(chunk, static_cast<long long>(wanted));
    return VornCompressedBytesAt(bytes, 0, iCandidate.compressed, ioWorker.padded, oLength);
}

void VornScanAhead::Fill(Piece& ioPiece, Worker& ioWorker)
{
    const unsigned long long wasteAllowed =
        _wastePerByte > ULLONG_MAX / static_cast<unsigned long long>(_pieceBytes)
            ? ULLONG_MAX
            : _wastePerByte * static_cast<unsigned long long>(ioPiece.end - ioPiece.begin);
    unsigned long long wasted = 0;
    // A piece of a file is read and searched a window at a time, so that the
    // search reads bytes the read has just left in the core's cache.
    const long long step = _memory ? ioPiece.end - ioPiece.begin : kFileWindow;
    for (long long begin = ioPiece.begin; begin < ioPiece.end; begin += step) {
        const long long end = std::min(ioPiece.end, begin + step);
        Held held;
        if (!Hold(begin, end, ioWorker, held)) {
            ioPiece.failed = true;
            return;
        }
        if (!Search(ioPiece, begin, end, held, ioWorker, wasteAllowed, wasted)) {
            ioPiece.failed = true;
            return;
        }
    }
}

// The bytes the candidate tests at [iBegin, iEnd) read: all of the stream in
// memory, or those positions read from the file with the header and zlib
// header behind the last of them.
bool VornScanAhead::Hold(long long iBegin, long long iEnd, Worker& ioWorker, Held& oHeld) const
{
    if (_memory) {
        oHeld = {_memory, 0, _size};
        return true;
    }
    constexpr long long kTestedBehind = kVornChunkHeaderSize + 2;
    const auto length = static_cast<size_t>(std::min(_size, iEnd + kTestedBehind) - iBegin);
    char* const bytes = ioWorker.piece.Reserve(length);
    if (_bytes.ReadConcurrently(iBegin, bytes, length) != length) return false;
    oHeld = {reinterpret_cast<const unsigned char*>(bytes), iBegin, static_cast<long long>(length)};
    return true;
}

// Finds the candidates at [iBegin, iEnd) and what their chunks do; false
// when the stream came short of their bytes.
bool VornScanAhead::Search(Piece& ioPiece, long long iBegin, long long iEnd, const Held& iHeld, Worker& ioWorker,
                           unsigned long long iWasteAllowed, unsigned long long& ioWasted)
{
    const unsigned char* const data = iHeld.data + (iBegin - iHeld.origin);
    const long long dataHeld = iHeld.origin + iHeld.length - iBegin;
    const long long end = iEnd - iBegin;
    for (long long from = 0; from < end;) {
        VornCandidate candidate{};
        const long long found =
            VornNextCandidateHeld(data, dataHeld, _size - iBegin, from, end, _passOverHopeless, _path, candidate);
        if (found >= end) break;
        from = found + 1;
        Entry entry{iBegin + found, candidate, VornChunkAhead()};
        unsigned int length = 0;
        const char* compressed = CompressedBytes(iHeld, entry.at, candidate, ioWorker, length);
        if (!compressed) return false;
        VornChunkAhead& known = entry.known;
        known.plausible = VornChunkPlausible(compressed, length, candidate.uncompressed);
        known.mayInflate =
            known.plausible && VornChunkMayInflate(compressed, length, candidate.uncompressed, ioWorker.probe);
        if (!known.mayInflate) {
            known.inflates = VornChunkAhead::Inflates::No;
        } else if (ioWasted < iWasteAllowed) {
            char* const room = OutputRoom(ioPiece, candidate.uncompressed);
            char* const output = room ? room : ioWorker.output.Reserve(candidate.uncompressed);
            const bool inflates = VornDecompressChunkInto(compressed, length, candidate.uncompressed, output);
            known.inflates = inflates ? VornChunkAhead::Inflates::Yes : VornChunkAhead::Inflates::No;
            if (!inflates) ioWasted += candidate.uncompressed;
            if (inflates && room) {
                known.output = room;
                ioPiece.outputUsed += candidate.uncompressed;
            }
        }
        ioPiece.entries.push_back(entry);
    }
    return true;
}

VornScanAhead::Piece* VornScanAhead::Wait(size_t iIndex)
{
    std::unique_lock<std::mutex> lock(_mutex);
    if (iIndex >= _pieces.size() || iIndex < _released || iIndex >= _released + _held) return nullptr;
    _scanWaiting = true;
    _pieceDone.wait(lock, [&] { return _pieces[iIndex]->done; });
    _scanWaiting = false;
    return _pieces[iIndex].get();
}

void VornScanAhead::Release(size_t iUpTo)
{
    size_t freed = 0;
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        if (iUpTo <= _released) return;
        // Pieces still being filled are dropped by their worker.
        for (size_t i = _released; i < iUpTo && i < _pieces.size(); ++i)
            if (_pieces[i] && _pieces[i]->done) Drop(i);
        freed = _workersWaiting > 0 ? iUpTo - _released : 0;
        _released = iUpTo;
    }
    if (freed == 1) _roomForWork.notify_one();
    if (freed > 1) _roomForWork.notify_all();
}

VornScanAhead::Answer VornScanAhead::NextCandidate(long long iFrom, long long& oAt, VornCandidate& oCandidate,
                                                   const VornChunkAhead*& oKnown)
{
    if (iFrom < _start || _workers.empty()) return Answer::GaveUp;
    for (long long from = iFrom;;) {
        // The scan's own reads found the stream shorter than the workers took it.
        if (_bytes.Size() != _size) return Answer::GaveUp;
        if (from >= _size - 4) return Answer::None;
        const auto index = static_cast<size_t>((from - _start) / _pieceBytes);
        if (index >= _pieces.size()) return Answer::None;
        Release(index);
        const Piece* piece = Wait(index);
        if (!piece || piece->failed) return Answer::GaveUp;
        const auto entry = std::lower_bound(piece->entries.begin(), piece->entries.end(), from,
                                            [](const Entry& iEntry, long long iAt) { return iEntry.at < iAt; });
        if (entry != piece->entries.end()) {
            oAt = entry->at;
            oCandidate = entry->candidate;
            oKnown = &entry->known;
            return Answer::Found;
        }
        from = piece->end;
    }
}

const VornChunkAhead* VornScanAhead::Find(const VornChunkHeader& iHeader)
{
    if (_workers.empty() || _bytes.Size() != _size || iHeader.at < _start || iHeader.at >= _size - 4) return nullptr;
    const Piece* piece = Wait(static_cast<size_t>((iHeader.at - _start) / _pieceBytes));
    if (!piece || piece->failed) return nullptr;
    const auto entry = std::lower_bound(piece->entries.begin(), piece->entries.end(), iHeader.at,
                                        [](const Entry& iEntry, long long iAt) { return iEntry.at < iAt; });
    if (entry == piece->entries.end() || entry->at != iHeader.at ||
        entry->candidate.uncompressed != iHeader.uncompressed || entry->candidate.compressed != iHeader.compressed)
        return nullptr;
    return &entry->known;
}
