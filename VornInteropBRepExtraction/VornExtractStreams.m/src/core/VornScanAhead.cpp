#include "VornScanAhead.h"

#include <algorithm>
#include <climits>
#include <limits>

#include "VornFormat.h"

namespace {

// A first chunk's data ends less than this far behind its header: c < u and
// u is at most one run chunk.
constexpr long long kFirstChunkReach = kVornChunkHeaderSize + kVornRunChunkSize;
// A worker inflates at most this much for nothing per byte of its piece;
// real streams stay far below it (their failed candidates rarely get past
// the probe). What it leaves undecided the scan decides under its own
// defences, so a flood costs the workers no more than this.
constexpr unsigned long long kWorkerWastePerByte = 16;
constexpr size_t kNoOutput = std::numeric_limits<size_t>::max();

}  // namespace

// The buffers one worker reuses from piece to piece.
class VornScanAhead::Worker {
public:
    std::vector<char> bytes;  // a piece read from a file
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
      _start(iStart),       _passOverHopeless(iPassOverHopeless), _path(iPath),
      _wastePerByte(iWastePerByte == 0 ? kWorkerWastePerByte : std::min(iWastePerByte, kWorkerWastePerByte)),
      _held(static_cast<size_t>(iThreads) + 3)
{
    // Candidates lie before the stream's last 4 bytes, as the scan seeks them.
    for (long long begin = iStart; begin < _size - 4; begin += _pieceBytes) {
        auto piece = std::make_unique<Piece>();
        piece->begin = begin;
        piece->end = std::min(begin + _pieceBytes, _size - 4);
        _pieces.push_back(std::move(piece));
    }
    _workers.reserve(static_cast<size_t>(iThreads));
    for (int i = 0; i < iThreads; ++i) _workers.emplace_back([this] { Work(); });
}

VornScanAhead::~VornScanAhead()
{
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _changed.notify_all();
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
            _changed.wait(lock, [this] {
                _nextToFill = std::max(_nextToFill, _released);
                return _stopping || _nextToFill >= _pieces.size() || _nextToFill < _released + _held;
            });
            if (_stopping || _nextToFill >= _pieces.size()) return;
            index = _nextToFill++;
            piece = _pieces[index].get();
        }
        Fill(*piece, worker);
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            piece->done = true;
            // The scan went past it while it was filled.
            if (index < _released) _pieces[index].reset();
        }
        _changed.notify_all();
    }
}

void VornScanAhead::Fill(Piece& ioPiece, Worker& ioWorker) const
{
    const long long begin = ioPiece.begin;
    // The bytes the piece's candidates read: all of them in memory, or read
    // from the file as far as a first chunk behind the piece's last header
    // can reach. oBytes holds stream position iOrigin at its start.
    const unsigned char* data = nullptr;
    long long held = 0;
    long long origin = 0;
    std::unique_ptr<VornByteSource> bytes;
    if (const unsigned char* memory = _memory) {
        data = memory + begin;
        held = _size - begin;
        bytes = std::make_unique<VornByteSource>(reinterpret_cast<const char*>(memory), _size);
    } else {
        const long long fillEnd = std::min(_size, ioPiece.end + kFirstChunkReach + 16);
        held = fillEnd - begin;
        ioWorker.bytes.resize(static_cast<size_t>(held));
        if (_bytes.ReadConcurrently(begin, ioWorker.bytes.data(), ioWorker.bytes.size()) != ioWorker.bytes.size()) {
            ioPiece.failed = true;
            return;
        }
        data = reinterpret_cast<const unsigned char*>(ioWorker.bytes.data());
        origin = begin;
        // At the stream's end it ends where the stream does, so that data
        // running past the end is padded as the scan pads it.
        bytes = std::make_unique<VornByteSource>(ioWorker.bytes.data(), held);
    }

    const unsigned long long wasteAllowed =
        _wastePerByte > ULLONG_MAX / static_cast<unsigned long long>(_pieceBytes)
            ? ULLONG_MAX
            : _wastePerByte * static_cast<unsigned long long>(ioPiece.end - begin);
    unsigned long long wasted = 0;
    const long long end = ioPiece.end - begin;
    for (long long from = 0; from < end;) {
        VornCandidate candidate{};
        const long long found =
            VornNextCandidateHeld(data, held, _size - begin, from, end, _passOverHopeless, _path, candidate);
        if (found >= end) break;
        from = found + 1;
        Entry entry{begin + found, candidate, VornChunkAhead(), kNoOutput};
        unsigned int length = 0;
        const char* compressed = VornCompressedBytesAt(*bytes, entry.at - origin + kVornChunkHeaderSize,
                                                       candidate.compressed, ioWorker.padded, length);
        VornChunkAhead& known = entry.known;
        known.plausible = VornChunkPlausible(compressed, length, candidate.uncompressed);
        known.mayInflate =
            known.plausible && VornChunkMayInflate(compressed, length, candidate.uncompressed, ioWorker.probe);
        if (!known.mayInflate) {
            known.inflates = VornChunkAhead::Inflates::No;
        } else if (wasted < wasteAllowed) {
            const bool inflates = VornDecompressChunk(compressed, length, candidate.uncompressed, ioWorker.output);
            known.inflates = inflates ? VornChunkAhead::Inflates::Yes : VornChunkAhead::Inflates::No;
            if (!inflates) wasted += candidate.uncompressed;
            if (inflates && ioPiece.outputs.size() + candidate.uncompressed <= kKeptOutputPerPiece) {
                entry.outputOffset = ioPiece.outputs.size();
                ioPiece.outputs.insert(ioPiece.outputs.end(), ioWorker.output.Data(),
                                       ioWorker.output.Data() + candidate.uncompressed);
            }
        }
        ioPiece.entries.push_back(entry);
    }
    for (Entry& entry : ioPiece.entries)
        if (entry.outputOffset != kNoOutput) entry.known.output = ioPiece.outputs.data() + entry.outputOffset;
}

VornScanAhead::Piece* VornScanAhead::Wait(size_t iIndex)
{
    std::unique_lock<std::mutex> lock(_mutex);
    if (iIndex >= _pieces.size() || iIndex < _released || iIndex >= _released + _held) return nullptr;
    _changed.wait(lock, [&] { return _pieces[iIndex]->done; });
    return _pieces[iIndex].get();
}

void VornScanAhead::Release(size_t iUpTo)
{
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        if (iUpTo <= _released) return;
        // Pieces still being filled are dropped by their worker.
        for (size_t i = _released; i < iUpTo && i < _pieces.size(); ++i)
            if (_pieces[i] && _pieces[i]->done) _pieces[i].reset();
        _released = iUpTo;
    }
    _changed.notify_all();
}

VornScanAhead::Answer VornScanAhead::NextCandidate(long long iFrom, long long& oAt, VornCandidate& oCandidate,
                                                   const VornChunkAhead*& oKnown)
{
    if (iFrom < _start) return Answer::GaveUp;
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
    if (_bytes.Size() != _size || iHeader.at < _start || iHeader.at >= _size - 4) return nullptr;
    const Piece* piece = Wait(static_cast<size_t>((iHeader.at - _start) / _pieceBytes));
    if (!piece || piece->failed) return nullptr;
    const auto entry = std::lower_bound(piece->entries.begin(), piece->entries.end(), iHeader.at,
                                        [](const Entry& iEntry, long long iAt) { return iEntry.at < iAt; });
    if (entry == piece->entries.end() || entry->at != iHeader.at ||
        entry->candidate.uncompressed != iHeader.uncompressed || entry->candidate.compressed != iHeader.compressed)
        return nullptr;
    return &entry->known;
}
