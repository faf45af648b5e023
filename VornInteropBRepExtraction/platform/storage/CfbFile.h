// A compound file opened for reading: its header, allocation tables and
// directory tree are read and checked once at open; stream bytes are read
// from the file on demand, straight into the caller's buffer.
//
// Open refuses a file whose header, allocation table or directory cannot be
// trusted: a bad signature or sector size, a table sector outside the file, a
// directory chain that loops, or a tree that reaches one entry twice (a
// cycle, a link back to the root or to the entry itself). Damage below that
// is local: a tree link outside the directory is taken as no link, a
// directory entry of an impossible kind or name length is left out (its
// siblings stay), and a stream whose sector chain is broken, loops or ends
// early reads the bytes its chain holds and says it is damaged.
//
// Memory: the directory entries, the allocation tables and the sector list of
// the mini stream; reads add nothing of their size but the run list of a
// fragmented stream and the copy its sort fills (at most 12 MiB together)
// and, where the system cannot read into many buffers at once, a window of
// 256 KiB, all kept for the next read; a stream mapped for reads anywhere in
// it adds its sector map. One file must be used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CfbSource;

enum class CfbEntryKind : uint8_t { Storage, Stream };

struct CfbEntry {
    std::u16string name;  // exact units, up to the first NUL
    CfbEntryKind kind = CfbEntryKind::Stream;
    uint32_t startSector = 0;
    uint64_t declaredSize = 0;
    // Positions in CfbFile::Entries() of the children of a storage, in the
    // order of the sibling tree (not sorted by name).
    std::vector<uint32_t> children;
};

struct CfbReadResult {
    size_t bytesRead = 0;  // bytes the chain held, from the stream's start
    bool damaged = false;  // the chain or the file held fewer bytes than asked for
};

// Where each piece of a stream lies in the file, so that any part of it can
// be read without reading it from its start.
struct CfbStreamMap {
    std::vector<uint64_t> unitOffsets;  // file offset of each sector (or mini sector)
    uint32_t unitSize = 0;
    uint64_t held = 0;     // bytes the chain holds, from the stream's start
    bool damaged = false;  // the chain holds fewer bytes than were mapped for
    // Runs of pieces each of which lies at most 16 KiB behind the one before
    // in the file, so that a read of the pieces in stream order joins them.
    uint64_t nearRuns = 0;
};

class CfbFile {
public:
    // Null when the file cannot be read or is refused (see above).
    static std::shared_ptr<CfbFile> Open(const std::string& iUtf8Path);
    // The same over bytes that do not come from a named file.
    static std::shared_ptr<CfbFile> Open(std::unique_ptr<CfbSource> iSource);
    ~CfbFile();
    CfbFile(const CfbFile&) = delete;
    CfbFile& operator=(const CfbFile&) = delete;

    // Position 0 is the root storage.
    const std::vector<CfbEntry>& Entries() const { return _entries; }
    uint64_t FileSize() const;

    // Reads the first iCount bytes of the stream at iEntry into oBytes, whose
    // unread rest is set to 0. iCount may not exceed the entry's declared
    // size; the caller keeps sizes the file cannot hold away (see
    // MORLStorage.cpp).
    CfbReadResult ReadStream(uint32_t iEntry, char* oBytes, size_t iCount) const;

    // The pieces of the first iCount bytes of the stream at iEntry (at most
    // its declared size), for ReadMapped. Costs 8 bytes per sector.
    CfbStreamMap MapStream(uint32_t iEntry, uint64_t iCount) const;
    // Up to iCount bytes of a mapped stream from iOffset into oBytes; the
    // count read. Fewer than asked for means the stream ends there: at the
    // bytes its chain holds, or where the file came short.
    size_t ReadMapped(const CfbStreamMap& iMap, uint64_t iOffset, char* oBytes, size_t iCount) const;
    // The same from any thread, while others read too, when the file's
    // source allows it (ReadsConcurrently).
    bool ReadsConcurrently() const;
    size_t ReadMappedConcurrently(const CfbStreamMap& iMap, uint64_t iOffset, char* oBytes, size_t iCount) const;

    struct Geometry;
    struct Tables;

private:
    CfbFile();
    // Visits the file offset of each sector (or mini sector) holding the
    // first iCount bytes of iEntry, in stream order, until the chain ends.
    template <class Visit>
    void ForEachUnit(const CfbEntry& iEntry, uint64_t iCount, Visit&& iVisit) const;

    std::unique_ptr<CfbSource> _source;
    std::unique_ptr<Geometry> _geometry;
    std::unique_ptr<Tables> _tables;
    std::vector<CfbEntry> _entries;

    friend class CfbOpener;
};
