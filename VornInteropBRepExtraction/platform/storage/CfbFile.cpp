#include "CfbFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "CfbLayout.h"
#include "CfbSource.h"
#include "ZELThreadLocal.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define CFB_STREAMING_STORES 1
#endif

using namespace cfb;

namespace {
// Marks the sectors one chain walk has passed. A new walk starts a new
// generation instead of clearing the marks, so checking a chain costs its
// length, not the size of the file.
class VisitMarks {
public:
    void Resize(size_t iCount) { _marks.assign(iCount, 0); }
    void BeginWalk()
    {
        if (++_generation == 0) {
            std::fill(_marks.begin(), _marks.end(), 0);
            _generation = 1;
        }
    }
    // False when the sector was passed before in this walk.
    bool Visit(uint32_t iSector)
    {
        if (_marks[iSector] == _generation) return false;
        _marks[iSector] = _generation;
        return true;
    }

private:
    std::vector<uint32_t> _marks;
    uint32_t _generation = 0;
};

enum class ChainEnd {
    Full,    // iLimit sectors were visited
    Ended,   // the end-of-chain marker came first
    Broken,  // a free or unknown sector number, or one outside the table
    Loop,    // a sector came round again
};

// Visits the chain from iStart through iTable, at most iLimit sectors, each
// sector at most once. iVisit returns false to stop early (the walk then ends
// as Broken).
template <typename Visit>
ChainEnd WalkChain(const std::vector<uint32_t>& iTable, VisitMarks& ioMarks, uint32_t iStart, uint64_t iLimit,
                   Visit&& iVisit)
{
    ioMarks.BeginWalk();
    uint32_t sector = iStart;
    for (uint64_t visited = 0; visited < iLimit; ++visited) {
        if (sector == kEndOfChain) return ChainEnd::Ended;
        if (sector >= iTable.size()) return ChainEnd::Broken;
        if (!ioMarks.Visit(sector)) return ChainEnd::Loop;
        if (!iVisit(sector)) return ChainEnd::Broken;
        sector = iTable[sector];
    }
    return ChainEnd::Full;
}

uint64_t CeilDiv(uint64_t iValue, uint64_t iDivisor) { return iValue / iDivisor + (iValue % iDivisor != 0); }

// Copies a piece into a buffer larger than the cache. Stores that bypass the
// cache do not read each destination line first: where the pieces of a
// fragmented stream land far apart in the buffer, that read costs more than
// the copy itself (the copy-out of a shuffled stream measured 7 x faster).
void CopyBypassingCache(char* oTo, const char* iFrom, size_t iCount)
{
#ifdef CFB_STREAMING_STORES
    const size_t head = std::min(iCount, (16 - reinterpret_cast<uintptr_t>(oTo) % 16) % 16);
    std::memcpy(oTo, iFrom, head);
    size_t done = head;
    for (; done + 16 <= iCount; done += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(oTo + done),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(iFrom + done)));
    std::memcpy(oTo + done, iFrom + done, iCount - done);
#else
    std::memcpy(oTo, iFrom, iCount);
#endif
}

// Orders the stores of CopyBypassingCache before whatever follows them.
void FinishCopiesBypassingCache()
{
#ifdef CFB_STREAMING_STORES
    _mm_sfence();
#endif
}

struct Run {
    uint64_t fileOffset;
    size_t bufferOffset;
    size_t length;
};

// Orders runs by file offset (runs of equal offset hold the same bytes). A
// shuffled stream has a run per sector, tens of thousands of them, which a
// comparison sort took longer to order than the chain walk and the setup of
// all its reads together; a radix sort on the offset above the smallest
// takes two linear passes for a file of up to 16 GiB of 4 KiB sectors (the
// bits below a sector's size are the same in every run and are skipped).
bool ComesFirstInFile(const Run& iLeft, const Run& iRight) { return iLeft.fileOffset < iRight.fileOffset; }

void SortByFileOffset(std::vector<Run>& ioRuns, std::vector<Run>& ioSpare)
{
    constexpr size_t kFewRuns = 1024;
    if (ioRuns.size() < kFewRuns) {
        std::sort(ioRuns.begin(), ioRuns.end(), ComesFirstInFile);
        return;
    }
    uint64_t lowest = UINT64_MAX;
    for (const Run& run : ioRuns) lowest = std::min(lowest, run.fileOffset);
    uint64_t range = 0;
    uint64_t anyBit = 0;
    for (const Run& run : ioRuns) {
        range = std::max(range, run.fileOffset - lowest);
        anyBit |= run.fileOffset - lowest;
    }
    unsigned shift = 0;
    while (shift < 64 && (anyBit >> shift & 1) == 0) ++shift;
    constexpr unsigned kDigitBits = 11;
    constexpr size_t kDigits = size_t(1) << kDigitBits;
    const auto digit = [&](const Run& iRun) {
        return static_cast<size_t>((iRun.fileOffset - lowest) >> shift) & (kDigits - 1);
    };
    ioSpare.resize(ioRuns.size());
    for (; shift < 64 && (range >> shift) != 0; shift += kDigitBits) {
        uint32_t starts[kDigits] = {};  // a batch holds fewer than 2^32 runs
        for (const Run& run : ioRuns) ++starts[digit(run)];
        uint32_t at = 0;
        for (uint32_t& start : starts) at += std::exchange(start, at);
        for (const Run& run : ioRuns) ioSpare[starts[digit(run)]++] = run;
        ioRuns.swap(ioSpare);
    }
}

// What the reads of one file reuse, so that a read allocates nothing: the
// run list (and a second one its sort fills) and the window, kept at their
// largest size.
struct RunScratch {
    std::vector<Run> runs;
    std::vector<Run> sortSpare;
    std::unique_ptr<char[]> window;
    std::vector<CfbSource::SpanPiece> pieces;
    std::unique_ptr<char[]> gap;  // where the gaps of spans read in place go
};

// Gathers the pieces of a stream or a table, which fill the caller's buffer
// one after the other, and reads them with as few calls as the layout
// allows. Pieces contiguous in the file merge into one run. Runs that lie
// close together in the file, whatever their order in the stream, are read
// as one span: a system call costs about as much as copying a few
// kilobytes, so reading the gaps is cheaper than one call per sector of a
// fragmented stream. Where the system reads a span into many buffers at
// once, each run goes straight to its place and the gaps to a scratch piece;
// elsewhere the span goes through a small window and is copied out. A piece
// the file does not hold (it ended or failed) reads as zeros.
class RunReader {
public:
    // iBypassCache: the buffer is too large to stay in the cache, so pieces
    // copied out of the window are stored past it.
    RunReader(const CfbSource& iSource, RunScratch& ioScratch, char* oBytes, bool iBypassCache = false)
        : _source(iSource), _runs(ioScratch.runs), _sortSpare(ioScratch.sortSpare), _window(ioScratch.window),
          _pieces(ioScratch.pieces), _gap(ioScratch.gap), _bytes(oBytes), _bypassCache(iBypassCache)
    {
        _runs.clear();
    }

    void Add(uint64_t iFileOffset, size_t iLength)
    {
        if (!_runs.empty()) {
            Run& last = _runs.back();
            if (last.fileOffset + last.length == iFileOffset && last.bufferOffset + last.length == _placed) {
                last.length += iLength;
                _placed += iLength;
                return;
            }
            // While the pieces come in file order, the runs gathered form one
            // span: it is read as soon as a run cannot join it, so the list
            // stays short and no sort is needed. A stream out of order is
            // gathered in batches and sorted.
            if (iFileOffset < last.fileOffset + last.length)
                _inFileOrder = false;
            else if (_inFileOrder && !JoinsSpan(_runs.front().fileOffset, last.fileOffset + last.length,
                                                {iFileOffset, _placed, iLength}))
                Flush();
        }
        if (_runs.size() == kRunsPerBatch) Flush();
        _runs.push_back({iFileOffset, _placed, iLength});
        _placed += iLength;
    }

    // Leaves the next iLength bytes of the buffer as the caller filled them.
    void Skip(size_t iLength) { _placed += iLength; }

    void Flush()
    {
        // Streams that grew in turns with others come in file order already.
        if (!std::is_sorted(_runs.begin(), _runs.end(), ComesFirstInFile)) SortByFileOffset(_runs, _sortSpare);
        for (size_t first = 0; first < _runs.size();) {
            size_t end = first + 1;
            uint64_t spanEnd = _runs[first].fileOffset + _runs[first].length;
            // A chain takes each sector once; a run that overlaps the span
            // all the same (a table listing one sector twice) is read alone.
            while (end < _runs.size() && JoinsSpan(_runs[first].fileOffset, spanEnd, _runs[end])) {
                spanEnd = _runs[end].fileOffset + _runs[end].length;
                ++end;
            }
            if (end == first + 1)
                ReadDirect(_runs[first]);
            else if (_inPlace)
                ReadSpanInPlace(first, end);
            else
                ReadThroughWindow(first, end, spanEnd);
            first = end;
        }
        _runs.clear();
    }

    size_t BytesRead() const { return _bytesRead; }
    bool ShortRead() const { return _shortRead; }
    // How many bytes from the buffer's start were all read.
    size_t WholeUpTo() const { return std::min(_placed, _firstMissing); }

private:
    // Bounds the run list of a badly fragmented stream (6 MiB, and as much
    // for the copy its sort fills); a whole batch is sorted, so that its
    // spans are read once each.
    static constexpr size_t kRunsPerBatch = 262144;
    static constexpr uint64_t kLargestGap = 16 * 1024;
    static constexpr uint64_t kWindowSize = 256 * 1024;
    // A span read in place needs no window; its length only bounds the
    // bytes of one call.
    static constexpr uint64_t kLongestSpanInPlace = 4 * 1024 * 1024;

    // Whether iRun, which starts at or after the end of the span from
    // iSpanStart to iSpanEnd, lies close enough to be read with it.
    bool JoinsSpan(uint64_t iSpanStart, uint64_t iSpanEnd, const Run& iRun) const
    {
        return iRun.fileOffset >= iSpanEnd && iRun.fileOffset <= iSpanEnd + kLargestGap &&
               iRun.fileOffset + iRun.length - iSpanStart <= _longestSpan;
    }

    void Deliver(const Run& iRun, size_t iAvailable)
    {
        if (iAvailable < iRun.length) {
            std::memset(_bytes + iRun.bufferOffset + iAvailable, 0, iRun.length - iAvailable);
            _shortRead = true;
            _firstMissing = std::min(_firstMissing, iRun.bufferOffset + iAvailable);
        }
        _bytesRead += iAvailable;
    }

    void ReadDirect(const Run& iRun)
    {
        Deliver(iRun, _source.ReadAt(iRun.fileOffset, iRun.length, _bytes + iRun.bufferOffset));
    }

    // One read of the span of runs [iFirst, iEnd), each run into its place
    // in the buffer and the gaps between them into the scratch piece.
    void ReadSpanInPlace(size_t iFirst, size_t iEnd)
    {
        const uint64_t start = _runs[iFirst].fileOffset;
        if (!_gap) _gap.reset(new char[kLargestGap]);
        _pieces.clear();
        uint64_t at = start;
        for (size_t i = iFirst; i < iEnd; ++i) {
            const Run& run = _runs[i];
            // Every gap goes to the same scratch bytes: they are never read.
            if (run.fileOffset > at) _pieces.push_back({_gap.get(), static_cast<size_t>(run.fileOffset - at)});
            _pieces.push_back({_bytes + run.bufferOffset, run.length});
            at = run.fileOffset + run.length;
        }
        const size_t got = _source.ReadSpan(start, _pieces.data(), _pieces.size());
        for (size_t i = iFirst; i < iEnd; ++i) {
            const Run& run = _runs[i];
            const size_t from = static_cast<size_t>(run.fileOffset - start);
            Deliver(run, got > from ? std::min(run.length, got - from) : 0);
        }
    }

    // One read of the span from the first run's start to iSpanEnd into the
    // window, then each run copied to its place in the buffer.
    void ReadThroughWindow(size_t iFirst, size_t iEnd, uint64_t iSpanEnd)
    {
        const uint64_t start = _runs[iFirst].fileOffset;
        if (!_window) _window.reset(new char[kWindowSize]);
        const size_t got = _source.ReadAt(start, static_cast<size_t>(iSpanEnd - start), _window.get());
        for (size_t i = iFirst; i < iEnd; ++i) {
            const Run& run = _runs[i];
            const size_t from = static_cast<size_t>(run.fileOffset - start);
            const size_t available = got > from ? std::min(run.length, got - from) : 0;
            if (_bypassCache)
                CopyBypassingCache(_bytes + run.bufferOffset, _window.get() + from, available);
            else
                std::memcpy(_bytes + run.bufferOffset, _window.get() + from, available);
            Deliver(run, available);
        }
        if (_bypassCache) FinishCopiesBypassingCache();
    }

    const CfbSource& _source;
    std::vector<Run>& _runs;
    std::vector<Run>& _sortSpare;
    std::unique_ptr<char[]>& _window;
    std::vector<CfbSource::SpanPiece>& _pieces;
    std::unique_ptr<char[]>& _gap;
    const bool _inPlace = _source.ReadsSpansInPlace();
    const uint64_t _longestSpan = _inPlace ? kLongestSpanInPlace : kWindowSize;
    char* _bytes;
    const bool _bypassCache;
    size_t _placed = 0;
    bool _inFileOrder = true;
    size_t _bytesRead = 0;
    bool _shortRead = false;
    size_t _firstMissing = SIZE_MAX;
};
}  // namespace

struct CfbFile::Geometry {
    unsigned majorVersion = 0;
    uint32_t sectorSize = 0;
    uint32_t miniSectorSize = 0;
    uint64_t firstSectorOffset = 0;
    uint32_t sectorCount = 0;  // sectors that start inside the file
    uint32_t miniStreamCutoff = 0;

    uint64_t SectorOffset(uint32_t iSector) const { return firstSectorOffset + uint64_t(iSector) * sectorSize; }
};

struct CfbFile::Tables {
    std::vector<uint32_t> fat;                // next sector of each sector of the file
    std::vector<uint32_t> miniFat;            // next mini sector of each mini sector
    std::vector<uint32_t> miniStreamSectors;  // the sectors that hold the mini stream, in order
    uint64_t miniStreamBytes = 0;
    mutable VisitMarks fatMarks;
    mutable VisitMarks miniFatMarks;
    mutable RunScratch runScratch;
};

// Reads and checks everything but stream bytes; each step refuses the file
// or leaves damage local as the contract in CfbFile.h says.
class CfbOpener {
public:
    explicit CfbOpener(CfbFile& ioFile) : _file(ioFile), _source(*ioFile._source), _g(*ioFile._geometry),
                                          _t(*ioFile._tables) {}

    bool Run() { return ReadHeader() && ReadFat() && ReadDirectory() && WalkTree() && ReadMiniTables(); }

private:
    const uint8_t* Entry(uint32_t iIndex) const { return _directory.data() + size_t(iIndex) * kEntrySize; }
    uint32_t EntryCount() const { return static_cast<uint32_t>(_directory.size() / kEntrySize); }

    bool ReadSector(uint32_t iSector, uint8_t* oBytes) const
    {
        return _source.ReadAt(_g.SectorOffset(iSector), _g.sectorSize, oBytes) == _g.sectorSize;
    }

    bool ReadHeader()
    {
        if (_source.ReadAt(0, kHeaderSize, _header) != kHeaderSize ||
            std::memcmp(_header, kSignature, sizeof kSignature) != 0)
            return false;
        _g.majorVersion = Le16(_header + kMajorVersionOffset);
        const unsigned shift = Le16(_header + kSectorShiftOffset);
        const unsigned miniShift = Le16(_header + kMiniSectorShiftOffset);
        // A sector must hold a directory entry; no writer goes beyond 64 KiB.
        if (shift < 7 || shift > 16 || miniShift > shift) return false;
        _g.sectorSize = 1u << shift;
        _g.miniSectorSize = 1u << miniShift;
        _g.firstSectorOffset = std::max<uint64_t>(kHeaderSize, _g.sectorSize);
        if (_source.Size() <= _g.firstSectorOffset) return false;
        const uint64_t sectors = CeilDiv(_source.Size() - _g.firstSectorOffset, _g.sectorSize);
        _g.sectorCount = static_cast<uint32_t>(std::min<uint64_t>(sectors, uint64_t(kMaxRegularSector) + 1));
        _g.miniStreamCutoff = Le32(_header + kMiniStreamCutoffOffset);
        return true;
    }

    // The sector numbers of the allocation table: the first 109 in the header,
    // the rest in the chain of table-index sectors. A chain that ends, loops
    // or leaves the file before the count is reached gives what it holds,
    // as other readers take it: chains that run into the sectors the missing
    // part would describe end there, as broken.
    void ReadFatSectorList(uint32_t iFatSectors, std::vector<uint32_t>& oList)
    {
        for (size_t i = 0; i < kHeaderDifatCount && oList.size() < iFatSectors; ++i)
            oList.push_back(Le32(_header + kHeaderDifatOffset + 4 * i));
        if (oList.size() == iFatSectors) return;
        const size_t perSector = _g.sectorSize / 4;
        std::vector<uint8_t> sector(_g.sectorSize);
        VisitMarks marks;
        marks.Resize(_g.sectorCount);
        marks.BeginWalk();
        uint32_t next = Le32(_header + kDifatStartOffset);
        while (oList.size() < iFatSectors) {
            if (next >= _g.sectorCount || !marks.Visit(next) || !ReadSector(next, sector.data())) return;
            for (size_t i = 0; i + 1 < perSector && oList.size() < iFatSectors; ++i)
                oList.push_back(Le32(&sector[4 * i]));
            next = Le32(&sector[_g.sectorSize - 4]);
        }
    }

    bool ReadFat()
    {
        const uint32_t fatSectors = Le32(_header + kFatSectorCountOffset);
        if (fatSectors == 0 || fatSectors > _g.sectorCount) return false;
        std::vector<uint32_t> list;
        ReadFatSectorList(fatSectors, list);

        // Table sectors past those that describe the file's sectors are not read.
        const size_t perSector = _g.sectorSize / 4;
        list.resize(std::min<size_t>(list.size(), CeilDiv(_g.sectorCount, perSector)));
        std::vector<uint8_t> bytes(list.size() * _g.sectorSize);
        RunReader reader(_source, _t.runScratch, reinterpret_cast<char*>(bytes.data()));
        for (size_t i = 0; i < list.size(); ++i) {
            // An unused slot stands for a table sector of free sectors, as
            // other readers take it.
            if (list[i] == kFreeSector) {
                std::memset(&bytes[i * _g.sectorSize], 0xFF, _g.sectorSize);
                reader.Skip(_g.sectorSize);
            } else if (list[i] >= _g.sectorCount) {
                return false;
            } else {
                reader.Add(_g.SectorOffset(list[i]), _g.sectorSize);
            }
        }
        reader.Flush();
        if (reader.ShortRead()) return false;
        std::vector<uint32_t>& fat = _t.fat;
        fat.resize(std::min<size_t>(list.size() * perSector, _g.sectorCount));
        for (size_t i = 0; i < fat.size(); ++i) fat[i] = Le32(&bytes[4 * i]);
        _t.fatMarks.Resize(fat.size());
        return true;
    }

    bool ReadDirectory()
    {
        std::vector<uint32_t> sectors;
        // A directory without end cannot be trusted, so a loop refuses the
        // file; a chain that runs past the end of the file just ends there.
        const ChainEnd end = WalkChain(_t.fat, _t.fatMarks, Le32(_header + kDirectoryStartOffset),
                                       std::numeric_limits<uint64_t>::max(), [&](uint32_t iSector) {
                                           if (_g.SectorOffset(iSector) + _g.sectorSize > _source.Size()) return false;
                                           sectors.push_back(iSector);
                                           return true;
                                       });
        if (end == ChainEnd::Loop || sectors.empty()) return false;
        if (uint64_t(sectors.size()) * (_g.sectorSize / kEntrySize) > kNoEntry) return false;
        _directory.resize(sectors.size() * _g.sectorSize);
        RunReader reader(_source, _t.runScratch, reinterpret_cast<char*>(_directory.data()));
        for (const uint32_t sector : sectors) reader.Add(_g.SectorOffset(sector), _g.sectorSize);
        reader.Flush();
        return !reader.ShortRead();
    }

    uint64_t DeclaredSize(const uint8_t* iEntry) const
    {
        // Version 3 files keep only the low half; writers leave junk in the high one.
        const uint64_t low = Le32(iEntry + kEntrySizeOffset);
        if (_g.majorVersion != 4) return low;
        return low | uint64_t(Le32(iEntry + kEntrySizeOffset + 4)) << 32;
    }

    // The entry at iIndex as a child of _file's entry iParent; an entry of an
    // impossible kind or name length is left out. One of the root's kind below
    // the root is a storage, as other readers take it, so that what it holds
    // is found by every reader.
    void AddChild(uint32_t iIndex, uint32_t iParent)
    {
        const uint8_t* raw = Entry(iIndex);
        const uint8_t type = raw[kEntryTypeOffset];
        const unsigned nameBytes = Le16(raw + kEntryNameLengthOffset);
        // A name longer than its field cannot be right. An odd length takes
        // in the unit its last byte falls in, as other readers take it, so
        // that every reader finds the entry under the same name.
        const bool known = type == kTypeStorage || type == kTypeStream || type == kTypeRoot;
        if (!known || nameBytes > 2 * kEntryNameUnits) return;
        CfbEntry entry;
        // The length counts a terminator; a name whose last unit is not 0
        // keeps it, as readers before this one kept it.
        for (unsigned i = 0; 2 * i < nameBytes; ++i) {
            const char16_t unit = static_cast<char16_t>(Le16(raw + 2 * i));
            if (unit == 0) break;
            entry.name.push_back(unit);
        }
        const bool isStorage = type != kTypeStream;
        entry.kind = isStorage ? CfbEntryKind::Storage : CfbEntryKind::Stream;
        entry.startSector = Le32(raw + kEntryStartOffset);
        entry.declaredSize = DeclaredSize(raw);
        const auto position = static_cast<uint32_t>(_file._entries.size());
        _file._entries.push_back(std::move(entry));
        _file._entries[iParent].children.push_back(position);
        if (isStorage) _pendingStorages.push_back({iIndex, position});
    }

    // A link outside the directory leads nowhere: it is taken as no link, so
    // one damaged link costs only what hung below it.
    uint32_t Link(uint32_t iEntry, size_t iField) const
    {
        const uint32_t link = Le32(Entry(iEntry) + iField);
        return link < EntryCount() ? link : kNoEntry;
    }

    // Visits the sibling tree under iTop in order, without recursion. False
    // when a link reaches an entry seen before (a cycle, the root, itself).
    bool CollectSiblings(uint32_t iTop, uint32_t iParent)
    {
        std::vector<uint32_t> path;
        uint32_t node = iTop;
        while (node != kNoEntry || !path.empty()) {
            for (; node != kNoEntry; node = Link(node, kEntryLeftOffset)) {
                if (_seen[node]) return false;
                _seen[node] = true;
                path.push_back(node);
            }
            node = path.back();
            path.pop_back();
            AddChild(node, iParent);
            node = Link(node, kEntryRightOffset);
        }
        return true;
    }

    bool WalkTree()
    {
        const uint8_t* root = Entry(0);
        const uint8_t type = root[kEntryTypeOffset];
        if (type != kTypeRoot && type != kTypeStorage && type != kTypeStream) return false;
        CfbEntry rootEntry;
        rootEntry.kind = CfbEntryKind::Storage;
        rootEntry.startSector = Le32(root + kEntryStartOffset);
        rootEntry.declaredSize = DeclaredSize(root);
        _file._entries.push_back(std::move(rootEntry));
        _seen.assign(EntryCount(), false);
        _seen[0] = true;
        _pendingStorages.push_back({0, 0});
        while (!_pendingStorages.empty()) {
            const PendingStorage storage = _pendingStorages.back();
            _pendingStorages.pop_back();
            if (!CollectSiblings(Link(storage.index, kEntryChildOffset), storage.position)) return false;
        }
        _directory.clear();
        _directory.shrink_to_fit();
        return true;
    }

    // The mini stream and its table. Damage here is local: the streams kept
    // there read what the sound part holds.
    bool ReadMiniTables()
    {
        std::vector<uint8_t> sector(_g.sectorSize);
        std::vector<uint32_t>& miniFat = _t.miniFat;
        WalkChain(_t.fat, _t.fatMarks, Le32(_header + kMiniFatStartOffset), std::numeric_limits<uint64_t>::max(),
                  [&](uint32_t iSector) {
                      if (!ReadSector(iSector, sector.data())) return false;
                      for (size_t i = 0; i < _g.sectorSize / 4; ++i) miniFat.push_back(Le32(&sector[4 * i]));
                      return true;
                  });
        _t.miniFatMarks.Resize(miniFat.size());

        const CfbEntry& root = _file._entries[0];
        const uint64_t wanted = std::min(root.declaredSize, _source.Size());
        WalkChain(_t.fat, _t.fatMarks, root.startSector, CeilDiv(wanted, _g.sectorSize), [&](uint32_t iSector) {
            _t.miniStreamSectors.push_back(iSector);
            return true;
        });
        _t.miniStreamBytes = std::min<uint64_t>(wanted, uint64_t(_t.miniStreamSectors.size()) * _g.sectorSize);
        return true;
    }

    struct PendingStorage {
        uint32_t index;     // in the directory
        uint32_t position;  // in _file's entries
    };

    CfbFile& _file;
    const CfbSource& _source;
    CfbFile::Geometry& _g;
    CfbFile::Tables& _t;
    uint8_t _header[kHeaderSize] = {};
    std::vector<uint8_t> _directory;
    std::vector<bool> _seen;
    std::vector<PendingStorage> _pendingStorages;
};

CfbFile::CfbFile() : _geometry(std::make_unique<Geometry>()), _tables(std::make_unique<Tables>()) {}

CfbFile::~CfbFile() = default;

std::shared_ptr<CfbFile> CfbFile::Open(const std::string& iUtf8Path) { return Open(CfbSource::Open(iUtf8Path)); }

std::shared_ptr<CfbFile> CfbFile::Open(std::unique_ptr<CfbSource> iSource)
{
    if (!iSource) return nullptr;
    std::shared_ptr<CfbFile> file(new CfbFile());
    file->_source = std::move(iSource);
    if (!CfbOpener(*file).Run()) return nullptr;
    return file;
}

uint64_t CfbFile::FileSize() const { return _source->Size(); }

template <class Visit>
void CfbFile::ForEachUnit(const CfbEntry& iEntry, uint64_t iCount, Visit&& iVisit) const
{
    const Geometry& g = *_geometry;
    const Tables& t = *_tables;
    if (iEntry.declaredSize < g.miniStreamCutoff) {
        uint64_t placed = 0;
        WalkChain(t.miniFat, t.miniFatMarks, iEntry.startSector, CeilDiv(iCount, g.miniSectorSize),
                  [&](uint32_t iMiniSector) {
                      const uint64_t offset = uint64_t(iMiniSector) * g.miniSectorSize;
                      if (offset + std::min<uint64_t>(g.miniSectorSize, iCount - placed) > t.miniStreamBytes)
                          return false;
                      placed += g.miniSectorSize;
                      iVisit(g.SectorOffset(t.miniStreamSectors[offset / g.sectorSize]) + offset % g.sectorSize,
                             g.miniSectorSize);
                      return true;
                  });
    } else {
        WalkChain(t.fat, t.fatMarks, iEntry.startSector, CeilDiv(iCount, g.sectorSize), [&](uint32_t iSector) {
            iVisit(g.SectorOffset(iSector), g.sectorSize);
            return true;
        });
    }
}

CfbReadResult CfbFile::ReadStream(uint32_t iEntry, char* oBytes, size_t iCount) const
{
    if (iCount == 0 || iEntry >= _entries.size()) return {};
    // A stream read whole and larger than a core's share of the cache is
    // stored past the cache; smaller ones stay in it for the scan that follows.
    constexpr size_t kCacheBypassSize = 4 * 1024 * 1024;
    RunReader runs(*_source, _tables->runScratch, oBytes, iCount >= kCacheBypassSize);
    size_t placed = 0;
    ForEachUnit(_entries[iEntry], iCount, [&](uint64_t iFileOffset, size_t iUnit) {
        const size_t piece = std::min(iUnit, iCount - placed);
        runs.Add(iFileOffset, piece);
        placed += piece;
    });
    runs.Flush();
    std::memset(oBytes + placed, 0, iCount - placed);
    return {runs.BytesRead(), placed < iCount || runs.ShortRead()};
}

CfbStreamMap CfbFile::MapStream(uint32_t iEntry, uint64_t iCount) const
{
    CfbStreamMap map;
    if (iEntry >= _entries.size()) return map;
    const CfbEntry& entry = _entries[iEntry];
    iCount = std::min(iCount, entry.declaredSize);
    ForEachUnit(entry, iCount, [&](uint64_t iFileOffset, size_t iUnit) {
        constexpr uint64_t kNear = 16 * 1024;
        const bool near = !map.unitOffsets.empty() && iFileOffset >= map.unitOffsets.back() + map.unitSize &&
                          iFileOffset <= map.unitOffsets.back() + map.unitSize + kNear;
        if (!near) ++map.nearRuns;
        map.unitOffsets.push_back(iFileOffset);
        map.unitSize = static_cast<uint32_t>(iUnit);
    });
    map.held = std::min<uint64_t>(iCount, uint64_t(map.unitOffsets.size()) * map.unitSize);
    map.damaged = map.held < iCount;
    return map;
}

namespace {
size_t ReadMappedThrough(const CfbSource& iSource, RunScratch& ioScratch, const CfbStreamMap& iMap, uint64_t iOffset,
                         char* oBytes, size_t iCount)
{
    if (iOffset >= iMap.held || iMap.unitSize == 0) return 0;
    iCount = static_cast<size_t>(std::min<uint64_t>(iCount, iMap.held - iOffset));
    RunReader runs(iSource, ioScratch, oBytes);
    for (size_t placed = 0; placed < iCount;) {
        const uint64_t at = iOffset + placed;
        const uint64_t within = at % iMap.unitSize;
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(iMap.unitSize - within, iCount - placed));
        runs.Add(iMap.unitOffsets[at / iMap.unitSize] + within, piece);
        placed += piece;
    }
    runs.Flush();
    return runs.WholeUpTo();
}
}  // namespace

size_t CfbFile::ReadMapped(const CfbStreamMap& iMap, uint64_t iOffset, char* oBytes, size_t iCount) const
{
    return ReadMappedThrough(*_source, _tables->runScratch, iMap, iOffset, oBytes, iCount);
}

bool CfbFile::ReadsConcurrently() const { return _source->ReadsConcurrently(); }

size_t CfbFile::ReadMappedConcurrently(const CfbStreamMap& iMap, uint64_t iOffset, char* oBytes, size_t iCount) const
{
    if (!ReadsConcurrently()) return 0;
    // The file's own scratch serves the thread that opened it.
    RunScratch* const scratch = ZELThreadLocal<RunScratch>();
    if (scratch == nullptr) return 0;
    return ReadMappedThrough(*_source, *scratch, iMap, iOffset, oBytes, iCount);
}
