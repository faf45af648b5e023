// The part of a scan that other threads do ahead of it: finding the
// candidates of a stream and inflating their first chunks, piece by piece.
//
// Whether a group is a candidate, whether its chunk may inflate and whether
// it inflates to exactly u bytes depend on the stream's bytes alone; which
// candidates the scan visits, what it keeps and when its defences trip
// depend on everything it has accepted before. So the workers answer the
// first questions for every candidate of their piece, and the scan, still on
// its own thread and in stream order, asks them instead of reading: it takes
// the same decisions, reports the same events and writes the same files as
// on one thread. Whatever the workers did not answer (a chunk they chose not
// to inflate, an output they did not keep) the scan works out itself.
//
// Memory: at most 2 × iThreads + 1 pieces are held beyond the one the scan
// is in, each with at most kKeptOutputPerPiece of inflated output; a worker
// reading a file holds half a MiB of it and one chunk.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/VornByteSource.h"
#include "core/VornChunk.h"
#include "core/VornScan.h"

class VornScanAhead final : public VornChunksAhead {
public:
    static constexpr size_t kKeptOutputPerPiece = 4u << 20;

    // Whether looking ahead can help a scan of ioBytes from iStart: there are
    // at least two pieces of iPieceBytes to share.
    static bool Applies(const VornByteSource& iBytes, long long iStart, int iThreads, long long iPieceBytes);

    // Starts iThreads workers over ioBytes from iStart, each taking pieces
    // of iPieceBytes stream positions in turn. iWastePerByte bounds
    // what a piece inflates for nothing, per byte of it (0: no bound); past
    // that the scan is left to decide for itself, under its own defences.
    VornScanAhead(VornByteSource& ioBytes, long long iStart, int iThreads, long long iPieceBytes,
                  bool iPassOverHopeless, VornScanPath iPath, unsigned long long iWastePerByte);
    ~VornScanAhead();
    VornScanAhead(const VornScanAhead&) = delete;
    VornScanAhead& operator=(const VornScanAhead&) = delete;

    enum class Answer { Found, None, GaveUp };
    // The first candidate at or behind iFrom, as the scan itself would find
    // it, with what is known of its chunk. The positions asked for never go
    // back. GaveUp: the stream changed under the workers (it came short);
    // the scan goes on alone from iFrom.
    Answer NextCandidate(long long iFrom, long long& oAt, VornCandidate& oCandidate, const VornChunkAhead*& oKnown);

    const VornChunkAhead* Find(const VornChunkHeader& iHeader) override;

private:
    struct Entry {
        long long at;
        VornCandidate candidate;
        VornChunkAhead known;
    };
    struct Piece {
        long long begin = 0;
        long long end = 0;
        bool done = false;
        bool failed = false;  // the stream came short of the bytes it needed
        std::vector<Entry> entries;
        // kKeptOutputPerPiece bytes, the first outputUsed of them taken.
        std::unique_ptr<char[]> outputs;
        size_t outputUsed = 0;
    };
    class Worker;
    // Stream bytes at hand: [origin, origin + length) at data.
    struct Held {
        const unsigned char* data = nullptr;
        long long origin = 0;
        long long length = 0;
    };

    void Work();
    void Fill(Piece& ioPiece, Worker& ioWorker);
    bool Hold(long long iBegin, long long iEnd, Worker& ioWorker, Held& oHeld) const;
    bool Search(Piece& ioPiece, long long iBegin, long long iEnd, const Held& iHeld, Worker& ioWorker,
                unsigned long long iWasteAllowed, unsigned long long& ioWasted);
    const char* CompressedBytes(const Held& iHeld, long long iAt, const VornCandidate& iCandidate, Worker& ioWorker,
                                unsigned int& oLength) const;
    // Where the iSize bytes a chunk inflates to are kept: in the piece while
    // it has room, else in the worker's scratch (null: not kept).
    char* OutputRoom(Piece& ioPiece, unsigned int iSize);
    // Drops the piece at iIndex, keeping its output buffer for another.
    void Drop(size_t iIndex);
    // The piece at index iIndex once its workers are done; null when it lies
    // beyond what may be held.
    Piece* Wait(size_t iIndex);
    void Release(size_t iUpTo);

    VornByteSource& _bytes;
    // Read on the scan's thread before the workers start.
    const unsigned char* const _memory;
    const long long _size;
    const long long _pieceBytes;
    const long long _start;
    const bool _passOverHopeless;
    const VornScanPath _path;
    const unsigned long long _wastePerByte;
    const size_t _held;
    const size_t _spareOutputsKept;

    std::mutex _mutex;
    // Workers wait for room in what may be held, the scan for a piece to be
    // done; each side is woken only when the other has something for it.
    std::condition_variable _roomForWork;
    std::condition_variable _pieceDone;
    int _workersWaiting = 0;
    bool _scanWaiting = false;
    std::vector<std::unique_ptr<Piece>> _pieces;
    // Output buffers of dropped pieces: taken again, they cost no page faults.
    std::vector<std::unique_ptr<char[]>> _spareOutputs;
    size_t _nextToFill = 0;
    size_t _released = 0;  // pieces before it are dropped
    bool _stopping = false;
    std::vector<std::thread> _workers;
};
