// Where an extraction's section files go: into the per-file directory, or,
// when the host asked for it, into memory held by the service object under
// the same names. The scan, the drivers and the accessors name sections the
// same way either way; only the writer and the reader below tell the two apart.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/VornChunk.h"
#include "ZELOmxArray.h"
#include "ZELSystem.h"
#include "ZELUnicodeString.h"

struct VornEventRecord;
struct VornWorkPaths;

// What results in memory may hold unless the host says otherwise: enough for
// the sections of any ordinary part, little enough for a host that runs a
// thread per core.
constexpr unsigned long long kVornDefaultMemoryBudget = 256ull << 20;

// Full-size pieces of sections that were let go, kept for the sections of
// the next extraction: a host that scans input after input with one object
// then reuses memory it has touched already instead of taking fresh pages
// from the system (and faulting each of them in) for every section. Only a
// bounded number is kept; a copy of the object starts without any.
class VornSparePieces {
public:
    // The size of every piece kept.
    static constexpr size_t kPieceSize = 1u << 20;
    // How many are kept at most.
    static constexpr size_t kKept = 32;

    VornSparePieces() = default;
    VornSparePieces(const VornSparePieces&) {}
    VornSparePieces& operator=(const VornSparePieces&) { return *this; }
    VornSparePieces(VornSparePieces&&) = default;
    VornSparePieces& operator=(VornSparePieces&&) = default;

    // A piece of kPieceSize bytes, reused when one is kept.
    std::unique_ptr<char[]> Take();
    // Keeps a piece of kPieceSize bytes, or frees it when enough are kept.
    void Keep(std::unique_ptr<char[]> iPiece);

private:
    std::vector<std::unique_ptr<char[]>> _pieces;
};

// The bytes of one section held in memory, in pieces that never move: a
// section that grows is never copied into a larger buffer, so the memory it
// takes stays near its size and no second copy is ever alive.
class VornMemorySection {
public:
    // The bytes the heap gives for iSize more (0 when they fit what it has).
    size_t GrowthFor(size_t iSize) const;
    void Append(const char* iBytes, size_t iSize, VornSparePieces& ioSpare);
    // Whether Append of iSize bytes would put them, all of them, into a new
    // full-size piece: the piece can then be taken over whole instead.
    bool AppendsFullPiece(size_t iSize) const;
    // Appends the iSize bytes at the start of iBytes, a full-size piece, as
    // that new piece.
    void AppendPiece(std::unique_ptr<char[]> iBytes, size_t iSize);
    // Hands the full-size pieces to ioSpare and empties the section.
    void Release(VornSparePieces& ioSpare);
    size_t Size() const { return _size; }
    // The bytes taken from the heap.
    size_t Held() const { return _held; }
    void CopyTo(char* oBytes) const;
    // Calls iVisit(bytes, size) for each piece, in order; stops at the first false.
    template <typename Visit>
    bool EachPiece(Visit&& iVisit) const
    {
        for (const Piece& piece : _pieces)
            if (!iVisit(piece.bytes.get(), piece.size)) return false;
        return true;
    }

private:
    // Copied whole with the object that holds it.
    struct Piece {
        Piece() = default;
        Piece(Piece&&) = default;
        Piece& operator=(Piece&&) = default;
        Piece(const Piece& iOther);
        Piece& operator=(const Piece& iOther);
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
        size_t capacity = 0;
    };
    size_t NextCapacity(size_t iNeeded) const;

    std::vector<Piece> _pieces;
    size_t _size = 0;
    size_t _held = 0;
};

// Section bytes by the path their file would have, without the long-path
// prefix (whether a path carries it depends only on its length).
class VornMemoryResults {
public:
    // An empty section at iPath, replacing any of that name.
    VornMemorySection& Create(const ZELUnicodeString& iPath);
    const VornMemorySection* Find(const ZELUnicodeString& iPath) const;
    void Append(VornMemorySection& ioSection, const char* iBytes, size_t iSize);
    // Appends the first iSize bytes of ioBuffer, taking the buffer over with
    // a spare piece given back where it is exactly the piece Append would
    // fill; false, with nothing done, otherwise.
    bool AppendTaking(VornMemorySection& ioSection, VornScratchBuffer& ioBuffer, size_t iSize);
    void Remove(const ZELUnicodeString& iPath);
    // The file-name parts of the sections held under iDirectory.
    ZELListValZELUnicodeString NamesIn(const ZELUnicodeString& iDirectory) const;
    void Clear();
    // The bytes all sections take from the heap.
    size_t Held() const { return _held; }

private:
    std::unordered_map<std::u16string, VornMemorySection> _sections;
    size_t _held = 0;
    VornSparePieces _spare;
};

// The results of one service object as its next extraction keeps them.
struct VornResultMode {
    // What the host asked for; takes effect at the next Init.
    bool requestMemory = false;
    // Where the results of the current extraction are.
    bool inMemory = false;
    VornMemoryResults memory;
    // What the memory results may hold; a section that would take them past
    // it goes to a file of its own in the spill directory instead.
    unsigned long long memoryBudget = kVornDefaultMemoryBudget;
    // The sections of the current extraction kept in memory mode that went
    // to files: their paths as the memory results key them, to the files.
    std::map<std::u16string, ZELUnicodeString> spilled;
    // The per-file directory those files are in (its name in the root and
    // its path), made when the first one was needed; empty until then.
    ZELUnicodeString spillName;
    ZELUnicodeString spillPath;
    // Per-file names of extractions kept in memory: no directory of that
    // name is this object's, so Cleanup removes none.
    std::set<std::u16string> memoryNames;
    // The sections the current extraction wrote whole into files, by their
    // paths as the memory results key them. Only these are ever read back: a
    // file of the same name that this extraction did not write (one put into
    // the directory by somebody else) is not a result.
    std::set<std::u16string> written;
    // The files the current extraction created, by path without the
    // long-path prefix. Only such a file is ever replaced (a stream extracted
    // twice numbers its sections from 1 again); a name that anything else
    // holds, such as another file where the file system ignores letter case,
    // fails the write and is never deleted or written through.
    std::set<std::u16string> filesCreated;

    // What the host asked for: the sections of the next extraction are
    // measured, not kept (a host that only wants to know what was found).
    bool requestSizesOnly = false;
    // The current extraction keeps the size of each section and no bytes.
    bool sizesOnly = false;
    // Those sizes, by the sections' paths as the memory results key them.
    std::map<std::u16string, size_t> sizes;

    // The current extraction's files are no longer this object's concern.
    void ForgetFiles()
    {
        written.clear();
        filesCreated.clear();
        sizes.clear();
    }
};

// The per-file directory that sections of an extraction kept in memory go
// to once the memory results reach their budget, made at the first call
// beside the extraction's own name.
long VornSpillDirectory(VornResultMode& ioResults, const VornWorkPaths& iPaths, ZELUnicodeString& oPath);
// Removes that directory with its files, if there is one.
void VornDropSpillDirectory(VornResultMode& ioResults, const VornWorkPaths& iPaths);

// One section being written, to a file or to memory. Appending without a
// section drops the bytes and still counts as kept; once a write has failed
// the section can never be whole, so nothing more is written to it. In
// memory, a section that would take the results past their budget is moved
// to a file and written on there.
class VornSectionWriter final : public VornChunkTarget {
public:
    // The section goes where the current extraction keeps its results
    // (ioResults, under iPaths); a section too large for the class is kept
    // among the diagnostics of ioEvents.
    VornSectionWriter(VornEventRecord& ioEvents, VornResultMode& ioResults, const VornWorkPaths& iPaths);
    ~VornSectionWriter();
    VornSectionWriter(const VornSectionWriter&) = delete;
    VornSectionWriter& operator=(const VornSectionWriter&) = delete;

    // Starts the section iPath, replacing one of that name that this
    // extraction made; a file is created exclusively. oLongPath: the file's
    // name needed the long-path prefix.
    long Create(const ZELUnicodeString& iPath, bool& oLongPath);
    bool Append(const char* iBytes, unsigned int iSize) override;
    bool AppendTaking(VornScratchBuffer& ioBuffer, unsigned int iSize) override;
    bool IsOpen() const { return _file != 0 || _bytes != nullptr || _measuring; }
    bool Failed() const { return _failed; }
    // Bytes of whole chunks written so far.
    unsigned long long Kept() const { return _kept; }
    // Closes the section. A section whose bytes did not all arrive (a failed
    // write, or a close that could not flush) would be served as if whole,
    // so it is removed instead. True when it is whole and stays.
    bool Finish();
    // Removes the section started here, if any.
    void Discard();
    // Hands the open file over to a caller that closes it (0 in memory).
    unsigned int ReleaseFile();

private:
    // Moves the section begun in memory to a file of the spill directory;
    // false when that cannot be done (the section is then lost).
    bool MoveToFile();
    void ReportIfTooLargeForTheClass() const;

    VornEventRecord& _events;
    VornResultMode& _results;
    const VornWorkPaths& _paths;
    VornMemoryResults* _memory;
    ZELUnicodeString _path;
    // The file a section moved out of memory went to; empty otherwise.
    ZELUnicodeString _spillFile;
    // A raw handle rather than ZELFileHandle: ReleaseFile hands it on open.
    unsigned int _file = 0;
    VornMemorySection* _bytes = nullptr;
    // The section's bytes are counted and dropped.
    bool _measuring = false;
    bool _failed = false;
    unsigned long long _kept = 0;
};

// Reads the section iPath whole into a new[] buffer the caller owns, from
// wherever the object's current extraction keeps it; null when there is none
// or it holds more than iLimit bytes. oSize gets its size.
char* VornReadResult(const VornResultMode& iResults, const ZELUnicodeString& iPath, size_t& oSize,
                     size_t iLimit);
// The same in the class's int sizes: a section past them gives null, as its
// extraction's diagnostic said.
char* VornReadResult(const VornResultMode& iResults, const ZELUnicodeString& iPath, int& oSize);
// The size of the section iPath without reading it; false when there is none.
// A section the extraction measured without keeping it has a size and no bytes.
bool VornResultSize(const VornResultMode& iResults, const ZELUnicodeString& iPath, size_t& oSize);
// The file-name parts of the sections the object's current extraction wrote.
ZELListValZELUnicodeString VornResultNames(const VornResultMode& iResults, const ZELUnicodeString& iDirectory);
void VornRemoveResult(VornResultMode& ioResults, const ZELUnicodeString& iPath);
