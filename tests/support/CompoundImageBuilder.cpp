#include "CompoundImageBuilder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <vector>

#include "ZELTextCodec.h"

namespace {
// kFree and kNoLink share one value but not one meaning: the first marks a sector without owner,
// the second a missing directory entry.
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kEnd = 0xFFFFFFFE;
constexpr uint32_t kFatMark = 0xFFFFFFFD;
constexpr uint32_t kDifatMark = 0xFFFFFFFC;
constexpr uint32_t kNoLink = 0xFFFFFFFF;
// A stream of exactly 4096 bytes already counts as large. PlanMiniStream, PlanSectors and
// WriteData must all split on this limit, because the data is written to the place that planning
// chose.
constexpr size_t kCutoff = 4096;
constexpr size_t kMiniSector = 64;

void Put16(std::string& ioBytes, size_t iOffset, uint16_t iValue)
{
    ioBytes[iOffset] = static_cast<char>(iValue);
    ioBytes[iOffset + 1] = static_cast<char>(iValue >> 8);
}
void Put32(std::string& ioBytes, size_t iOffset, uint32_t iValue)
{
    for (size_t i = 0; i < 4; ++i) ioBytes[iOffset + i] = static_cast<char>(iValue >> (8 * i));
}

// A directory entry before it has its place in the file. bytes points into the caller's tree,
// which must outlive the entry; it is null for the root, for storages and for sparse streams.
// start keeps kEnd where no sectors belong to the entry, as for an empty stream.
struct Entry {
    std::u16string name;
    uint8_t type = 2;
    uint32_t left = kNoLink, right = kNoLink, child = kNoLink;
    uint32_t start = kEnd;
    const std::string* bytes = nullptr;
    uint64_t size = 0;  // as the directory declares it
};

// Writers order siblings by length, then by upper-cased units; only ASCII is
// upper-cased here, which is all a tree shape needs.
bool NameBefore(const std::u16string& iLeft, const std::u16string& iRight)
{
    // Length decides before content, so "b" sorts ahead of "aa".
    if (iLeft.size() != iRight.size()) return iLeft.size() < iRight.size();
    const auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    for (size_t i = 0; i < iLeft.size(); ++i)
        if (upper(iLeft[i]) != upper(iRight[i])) return upper(iLeft[i]) < upper(iRight[i]);
    // Names that differ only in ASCII case tie above; their raw units then decide, so the order
    // does not depend on the order of input.
    return iLeft < iRight;
}

// Links a sorted run into a search tree and returns its top entry, or kNoLink for an empty run.
// Balanced puts the middle on top and recurses: of five siblings the third has two on each side,
// of two the second has the first on its left. A chain sets one side only and relies on the other
// still being kNoLink from the Entry defaults.
uint32_t LinkSiblings(std::vector<Entry>& ioEntries, const std::vector<uint32_t>& iSorted, size_t iFirst,
                      size_t iCount, SiblingShape iShape)
{
    if (iCount == 0) return kNoLink;
    if (iShape != SiblingShape::Balanced) {
        for (size_t i = iFirst; i + 1 < iFirst + iCount; ++i) {
            if (iShape == SiblingShape::RightChain)
                ioEntries[iSorted[i]].right = iSorted[i + 1];
            else
                ioEntries[iSorted[i + 1]].left = iSorted[i];
        }
        // A right chain is entered at its first name and a left chain at its last, so an in-order
        // walk gives the sorted order in both.
        return iShape == SiblingShape::RightChain ? iSorted[iFirst] : iSorted[iFirst + iCount - 1];
    }
    const size_t middle = iFirst + iCount / 2;
    // The reference survives the recursion because linking never adds entries.
    Entry& top = ioEntries[iSorted[middle]];
    top.left = LinkSiblings(ioEntries, iSorted, iFirst, middle - iFirst, iShape);
    top.right = LinkSiblings(ioEntries, iSorted, middle + 1, iFirst + iCount - middle - 1, iShape);
    return iSorted[middle];
}

// Entries in breadth-first order, root first, with the sibling trees linked.
std::vector<Entry> Flatten(const CfbNode& iRoot, SiblingShape iShape)
{
    std::vector<Entry> entries(1);
    entries[0].name = u"Root Entry";
    entries[0].type = 5;
    std::vector<std::pair<const CfbNode*, uint32_t>> queue{{&iRoot, 0}};
    for (size_t next = 0; next < queue.size(); ++next) {
        // Copied rather than referenced, since the push_back below can move the queue's elements.
        const auto [node, index] = queue[next];
        std::vector<uint32_t> children;
        for (const CfbNode& child : node->children) {
            Entry entry;
            entry.name = ZELUtf8ToUtf16(child.name);
            entry.type = child.isStorage ? 1 : 2;
            entry.bytes = child.isStorage ? nullptr : &child.bytes;
            // Taken before the entry is appended, so the number equals the position the entry is
            // about to get.
            children.push_back(static_cast<uint32_t>(entries.size()));
            if (child.isStorage) queue.push_back({&child, static_cast<uint32_t>(entries.size())});
            entries.push_back(std::move(entry));
        }
        // Only the list of numbers is sorted. The entries must stay where they are, because their
        // positions serve as links and are already stored in the queue.
        std::sort(children.begin(), children.end(),
                  [&](uint32_t a, uint32_t b) { return NameBefore(entries[a].name, entries[b].name); });
        entries[index].child = LinkSiblings(entries, children, 0, children.size(), iShape);
    }
    return entries;
}

size_t CeilDiv(size_t iValue, size_t iDivisor) { return (iValue + iDivisor - 1) / iDivisor; }

// The header takes up one full sector, so sector 3 starts at 2048 with 512-byte sectors and at
// 16384 with 4096-byte ones.
size_t SectorStart(unsigned iSectorShift, uint32_t iSector) { return (size_t(1) + iSector) << iSectorShift; }

struct HeaderChains {
    uint32_t directoryStart, directorySectors, miniFatStart, miniFatSectors;
};

// Expects a file already sized and zeroed; fields not set here stay zero. The 109 table slots end
// at 76 + 4 * 109 = 512, and further table sectors can be found only through the chain of
// iDifatSectors.
void PutHeader(std::string& ioFile, unsigned iSectorShift, const HeaderChains& iChains,
               const std::vector<uint32_t>& iFatSectors, const std::vector<uint32_t>& iDifatSectors)
{
    ioFile.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    Put16(ioFile, 24, 0x3E);
    Put16(ioFile, 26, iSectorShift == 12 ? 4 : 3);
    Put16(ioFile, 28, 0xFFFE);
    Put16(ioFile, 30, static_cast<uint16_t>(iSectorShift));
    Put16(ioFile, 32, 6);
    // The format wants zero here in version 3, so the count is written for 4096-byte sectors only.
    if (iSectorShift == 12) Put32(ioFile, 40, iChains.directorySectors);
    Put32(ioFile, 44, static_cast<uint32_t>(iFatSectors.size()));
    Put32(ioFile, 48, iChains.directoryStart);
    Put32(ioFile, 56, kCutoff);
    Put32(ioFile, 60, iChains.miniFatStart);
    Put32(ioFile, 64, iChains.miniFatSectors);
    Put32(ioFile, 68, iDifatSectors.empty() ? kEnd : iDifatSectors.front());
    Put32(ioFile, 72, static_cast<uint32_t>(iDifatSectors.size()));
    for (size_t i = 0; i < 109; ++i) Put32(ioFile, 76 + 4 * i, i < iFatSectors.size() ? iFatSectors[i] : kFree);
}

// The allocation table into its sectors (unused slots free) and the list of
// its sectors beyond the header's 109 into the table-index sectors.
void PutAllocationTable(std::string& ioFile, unsigned iSectorShift, const std::vector<uint32_t>& iFat,
                        const std::vector<uint32_t>& iFatSectors, const std::vector<uint32_t>& iDifatSectors)
{
    const size_t sectorSize = size_t(1) << iSectorShift;
    const size_t perSector = sectorSize / 4;
    for (size_t i = 0; i < iFatSectors.size() * perSector; ++i)
        Put32(ioFile, SectorStart(iSectorShift, iFatSectors[i / perSector]) + 4 * (i % perSector),
              i < iFat.size() ? iFat[i] : kFree);
    // Runs on across the index sectors from where the header's list stops. With 512-byte sectors,
    // 240 table sectors are listed as 109 in the header, 127 in the first index sector and 4 in
    // the second.
    size_t listed = 109;
    for (size_t d = 0; d < iDifatSectors.size(); ++d) {
        const size_t at = SectorStart(iSectorShift, iDifatSectors[d]);
        for (size_t i = 0; i + 1 < perSector; ++i, ++listed)
            Put32(ioFile, at + 4 * i, listed < iFatSectors.size() ? iFatSectors[listed] : kFree);
        // The last slot links to the next index sector, which is why the loop above stops one slot
        // short.
        Put32(ioFile, at + sectorSize - 4, d + 1 < iDifatSectors.size() ? iDifatSectors[d + 1] : kEnd);
    }
}

// The entries into the directory's sectors, the unused rest as empty entries.
void PutDirectory(std::string& ioFile, unsigned iSectorShift, const std::vector<uint32_t>& iDirectorySectors,
                  const std::vector<Entry>& iEntries)
{
    const size_t perSector = (size_t(1) << iSectorShift) / 128;
    for (size_t i = 0; i < iDirectorySectors.size() * perSector; ++i) {
        const size_t at = SectorStart(iSectorShift, iDirectorySectors[i / perSector]) + 128 * (i % perSector);
        // Set for spare slots as well: a link left at zero would name entry 0, the root, instead
        // of nothing.
        Put32(ioFile, at + 68, kNoLink);
        Put32(ioFile, at + 72, kNoLink);
        Put32(ioFile, at + 76, kNoLink);
        if (i >= iEntries.size()) continue;
        const Entry& entry = iEntries[i];
        // The name field has 64 bytes, so a longer name is cut to 31 units to leave room for the
        // terminator. The length that follows is in bytes and includes it: "Root Entry" gives 2 *
        // (10 + 1) = 22.
        for (size_t k = 0; k < entry.name.size() && k < 31; ++k) Put16(ioFile, at + 2 * k, entry.name[k]);
        Put16(ioFile, at + 64, static_cast<uint16_t>(2 * (std::min<size_t>(entry.name.size(), 31) + 1)));
        ioFile[at + 66] = static_cast<char>(entry.type);
        ioFile[at + 67] = 1;  // black
        Put32(ioFile, at + 68, entry.left);
        Put32(ioFile, at + 72, entry.right);
        Put32(ioFile, at + 76, entry.child);
        Put32(ioFile, at + 116, entry.start);
        Put32(ioFile, at + 120, static_cast<uint32_t>(entry.size));
        // Version 3 readers take the low half only.
        if (iSectorShift == 12) Put32(ioFile, at + 124, static_cast<uint32_t>(entry.size >> 32));
    }
}

// How many table and table-index sectors a file of iOthers further sectors needs.
std::pair<size_t, size_t> TableSectorCounts(size_t iOthers, size_t iPerSector)
{
    // The tables need slots for their own sectors too, so the counts are raised until they cover
    // themselves. With 128 slots a sector, 127 other sectors fit one table sector (127 + 1 = 128).
    // For 128 others the first pass needs 129 slots and asks for two sectors, and the second finds
    // 130 slots within them. Counts never shrink, so the loop cannot swing between two answers.
    size_t fatSectors = 1, difatSectors = 0;
    for (;;) {
        const size_t needFat = CeilDiv(iOthers + fatSectors + difatSectors, iPerSector);
        const size_t needDifat = needFat > 109 ? CeilDiv(needFat - 109, iPerSector - 1) : 0;
        if (needFat <= fatSectors && needDifat <= difatSectors) return {fatSectors, difatSectors};
        fatSectors = std::max(fatSectors, needFat);
        difatSectors = std::max(difatSectors, needDifat);
    }
}

// Plan and image of one compound file. _entries must not grow after construction: _chains keeps
// pointers into it, and the sibling links are positions in it.
class ImageWriter {
public:
    ImageWriter(const CfbNode& iRoot, const CompoundImageOptions& iOptions)
        : _options(iOptions), _sectorSize(size_t(1) << iOptions.sectorShift), _entries(Flatten(iRoot, iOptions.siblings))
    {
    }

    std::string Write()
    {
        // The mini table is planned first because its length decides how many sectors PlanSectors
        // sets aside for it and for the mini stream. After that _fat has one slot for each sector
        // behind the header, which gives the length of the file.
        PlanMiniStream();
        PlanSectors();
        _file.assign(_sectorSize * (1 + _fat.size()), '\0');
        WriteHeader();
        WriteTables();
        WriteDirectory();
        WriteData();
        return std::move(_file);
    }

private:
    size_t Offset(uint32_t iSector) const { return _sectorSize * (1 + size_t(iSector)); }

    void PlanMiniStream()
    {
        for (Entry& entry : _entries) {
            // The type is tested first because bytes is null for anything but a stream.
            if (entry.type != 2 || entry.bytes->empty() || entry.bytes->size() >= kCutoff) continue;
            const size_t count = CeilDiv(entry.bytes->size(), kMiniSector);
            entry.start = static_cast<uint32_t>(_miniFat.size());
            // The slot being appended is this mini sector's own number, so size() + 1 names the
            // one after it. A 150-byte stream that finds 5 slots in use starts at 5 and appends 6,
            // 7 and kEnd.
            for (size_t i = 0; i < count; ++i)
                _miniFat.push_back(i + 1 < count ? static_cast<uint32_t>(_miniFat.size() + 1) : kEnd);
        }
    }

    // Sector numbers of a chain of iCount sectors taken from iPool.
    std::vector<uint32_t> Take(std::vector<uint32_t>& ioPool, size_t iCount)
    {
        std::vector<uint32_t> chain(ioPool.begin(), ioPool.begin() + static_cast<long>(iCount));
        ioPool.erase(ioPool.begin(), ioPool.begin() + static_cast<long>(iCount));
        // Taking sectors also links them, so _fat must have its final size by now. A count of zero
        // gives an empty chain and changes nothing.
        for (size_t i = 0; i < chain.size(); ++i) _fat[chain[i]] = i + 1 < chain.size() ? chain[i + 1] : kEnd;
        return chain;
    }

    void PlanSectors()
    {
        const size_t perSector = _sectorSize / 4;
        const size_t directorySectors = CeilDiv(_entries.size() * 128, _sectorSize);
        const size_t miniFatSectors = CeilDiv(_miniFat.size() * 4, _sectorSize);
        const size_t miniStreamSectors = CeilDiv(_miniFat.size() * kMiniSector, _sectorSize);
        size_t dataSectors = 0;
        for (const Entry& entry : _entries)
            if (entry.type == 2 && entry.bytes->size() >= kCutoff) dataSectors += CeilDiv(entry.bytes->size(), _sectorSize);
        // Must match exactly what is handed out below: the pool is made from this total and is
        // indexed without a bounds check.
        const size_t others = directorySectors + miniFatSectors + miniStreamSectors + dataSectors;
        const auto [fatSectors, difatSectors] = TableSectorCounts(others, perSector);
        _fat.assign(fatSectors + difatSectors + others, kFree);
        uint32_t next = 0;
        for (size_t i = 0; i < fatSectors; ++i) _fatSectors.push_back(next), _fat[next++] = kFatMark;
        for (size_t i = 0; i < difatSectors; ++i) _difatSectors.push_back(next), _fat[next++] = kDifatMark;
        std::vector<uint32_t> pool(_fat.size() - next);
        std::iota(pool.begin(), pool.end(), next);
        _directory = Take(pool, directorySectors);
        _miniFatChain = Take(pool, miniFatSectors);
        _miniStream = Take(pool, miniStreamSectors);
        // Only the large streams' sectors are left in the pool here, so the directory, the mini
        // table and the mini stream stay in one run in this layout too.
        if (_options.layout == StreamLayout::Scattered) std::shuffle(pool.begin(), pool.end(), std::mt19937(7));
        std::vector<Entry*> big;
        for (Entry& entry : _entries)
            if (entry.type == 2 && entry.bytes->size() >= kCutoff) big.push_back(&entry);
        std::vector<std::vector<uint32_t>> chains(big.size());
        if (_options.layout == StreamLayout::Interleaved) {
            // Each pass gives one sector to every stream still short of its count, and a pass that
            // takes none ends the loop; SIZE_MAX only lets the first pass run. Streams of 3 and 1
            // sectors get pool positions 0, 2, 3 and 1.
            for (size_t taken = 0, before = SIZE_MAX; taken != before;) {
                before = taken;
                for (size_t i = 0; i < big.size(); ++i)
                    if (chains[i].size() < CeilDiv(big[i]->bytes->size(), _sectorSize)) chains[i].push_back(pool[taken++]);
            }
        } else {
            size_t taken = 0;
            for (size_t i = 0; i < big.size(); ++i)
                for (size_t k = 0; k < CeilDiv(big[i]->bytes->size(), _sectorSize); ++k) chains[i].push_back(pool[taken++]);
        }
        for (size_t i = 0; i < big.size(); ++i) {
            const std::vector<uint32_t>& chain = chains[i];
            for (size_t k = 0; k < chain.size(); ++k) _fat[chain[k]] = k + 1 < chain.size() ? chain[k + 1] : kEnd;
            // The chain cannot be empty, since a large stream has at least 4096 bytes.
            big[i]->start = chain.front();
            _chains.push_back({big[i], chain});
        }
        // Readers find the mini stream through the root entry, whose start would otherwise be
        // unused.
        _entries[0].start = _miniStream.empty() ? kEnd : _miniStream.front();
    }

    void WriteHeader()
    {
        PutHeader(_file, _options.sectorShift, {_directory.front(), static_cast<uint32_t>(_directory.size()),
                                                _miniFatChain.empty() ? kEnd : _miniFatChain.front(),
                                                static_cast<uint32_t>(_miniFatChain.size())},
                  _fatSectors, _difatSectors);
    }

    void WriteTables()
    {
        const size_t perSector = _sectorSize / 4;
        PutAllocationTable(_file, _options.sectorShift, _fat, _fatSectors, _difatSectors);
        // Spare slots need the free mark, because zeros would read as links to mini sector 0.
        for (size_t i = 0; i < _miniFatChain.size() * perSector; ++i)
            Put32(_file, Offset(_miniFatChain[i / perSector]) + 4 * (i % perSector),
                  i < _miniFat.size() ? _miniFat[i] : kFree);
    }

    void WriteDirectory()
    {
        // The root declares the mini stream's length in whole mini sectors: streams of 10 and 100
        // bytes take 1 + 2 of them, so 192 bytes. PutDirectory copies these sizes, so they must be
        // set before it runs.
        for (size_t i = 0; i < _entries.size(); ++i)
            _entries[i].size = i == 0                   ? _miniFat.size() * kMiniSector
                               : _entries[i].type == 2 ? _entries[i].bytes->size()
                                                       : 0;
        PutDirectory(_file, _options.sectorShift, _directory, _entries);
    }

    void WriteData()
    {
        // The replaced length must equal the length copied, or everything behind it in the file
        // would shift. The source is clipped at its end, and min gives the same figure: for 5000
        // bytes in 512-byte sectors the tenth piece is 5000 - 4608 = 392 bytes.
        for (const auto& [entry, chain] : _chains)
            for (size_t i = 0; i < chain.size(); ++i)
                _file.replace(Offset(chain[i]), std::min(_sectorSize, entry->bytes->size() - i * _sectorSize),
                              *entry->bytes, i * _sectorSize, _sectorSize);
        for (const Entry& entry : _entries) {
            if (entry.type != 2 || entry.bytes->empty() || entry.bytes->size() >= kCutoff) continue;
            for (size_t pos = 0; pos < entry.bytes->size(); pos += kMiniSector) {
                // PlanMiniStream numbers a stream's mini sectors consecutively, so adding to start
                // replaces a walk through the mini table. With 512-byte sectors, mini sector 9
                // lies at byte 576 of the mini stream, which is byte 64 of its second sector.
                const size_t mini = entry.start + pos / kMiniSector;
                const size_t at = Offset(_miniStream[mini * kMiniSector / _sectorSize]) + mini * kMiniSector % _sectorSize;
                _file.replace(at, std::min(kMiniSector, entry.bytes->size() - pos), *entry.bytes, pos, kMiniSector);
            }
        }
    }

    CompoundImageOptions _options;
    size_t _sectorSize;
    std::vector<Entry> _entries;
    std::vector<uint32_t> _fat, _miniFat;
    std::vector<uint32_t> _fatSectors, _difatSectors, _directory, _miniFatChain, _miniStream;
    std::vector<std::pair<const Entry*, std::vector<uint32_t>>> _chains;
    std::string _file;
};
}  // namespace

std::string BuildCompoundImage(const CfbNode& iRoot, const CompoundImageOptions& iOptions)
{
    return ImageWriter(iRoot, iOptions).Write();
}

namespace {
constexpr unsigned kSparseShift = 12;
constexpr uint64_t kSparseSector = uint64_t(1) << kSparseShift;

// Lays out the tables, the directory and the streams one after the other;
// only the first sectors and the streams' pieces are ever in memory.
class SparseImageWriter {
public:
    // Keeps a reference to iStreams, which must outlive the writer; iStorages is needed only
    // during construction.
    SparseImageWriter(const std::vector<std::string>& iStorages, const std::vector<SparseStream>& iStreams)
        : _streams(iStreams)
    {
        MakeEntries(iStorages);
    }

    bool Write(const std::string& iPath)
    {
        const uint64_t sectors = PlanSectors();
        // Covers the header and the sectors up to _firstDataSector, which PlanSectors has just
        // set. Memory still grows with the declared sizes: a 4 GiB stream has 1048576 sectors, so
        // its table slots take 4 MiB in _fat and again here.
        std::string front(SectorStart(kSparseShift, _firstDataSector), '\0');
        // kEnd and 0 declare that there is no mini table, which is why a sparse stream must have
        // at least 4096 bytes.
        PutHeader(front, kSparseShift, {_directory.front(), static_cast<uint32_t>(_directory.size()), kEnd, 0},
                  _fatSectors, _difatSectors);
        PutAllocationTable(front, kSparseShift, _fat, _fatSectors, _difatSectors);
        PutDirectory(front, kSparseShift, _directory, _entries);
        {
            std::ofstream out(iPath, std::ios::binary | std::ios::trunc);
            out.write(front.data(), static_cast<std::streamsize>(front.size()));
            for (size_t i = 0; i < _streams.size(); ++i)
                for (const auto& [offset, bytes] : _streams[i].pieces) {
                    // Offsets count from the stream's first sector, which works because its
                    // sectors form one run. Bytes skipped by the seek read as zeros.
                    out.seekp(static_cast<std::streamoff>(SectorStart(kSparseShift, _starts[i]) + offset));
                    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                }
            // A failed open, seek or write leaves the stream in a failed state, so this one test
            // reports those as well.
            if (!out.flush()) return false;
        }
        // The inner block has closed the file by now. Resizing gives it the planned length even
        // when no piece reaches the end of the last stream.
        std::error_code error;
        std::filesystem::resize_file(iPath, (1 + sectors) * kSparseSector, error);
        return !error;
    }

private:
    void MakeEntries(const std::vector<std::string>& iStorages)
    {
        // Root first, then the storages, then the streams, each in the order given. PlanSectors
        // counts back from the end of _entries to find a stream's entry and depends on this order.
        _entries.resize(1 + iStorages.size() + _streams.size());
        _entries[0].name = u"Root Entry";
        _entries[0].type = 5;
        std::vector<std::vector<uint32_t>> children(1 + iStorages.size());
        for (size_t i = 0; i < iStorages.size(); ++i) {
            _entries[1 + i].name = ZELUtf8ToUtf16(iStorages[i]);
            _entries[1 + i].type = 1;
            children[0].push_back(static_cast<uint32_t>(1 + i));
        }
        for (size_t i = 0; i < _streams.size(); ++i) {
            Entry& entry = _entries[1 + iStorages.size() + i];
            entry.name = ZELUtf8ToUtf16(_streams[i].name);
            entry.size = _streams[i].size;
            const auto storage = std::find(iStorages.begin(), iStorages.end(), _streams[i].storage);
            // A storage name not found in iStorages puts the stream in the root.
            const size_t parent = storage == iStorages.end() ? 0 : 1 + size_t(storage - iStorages.begin());
            children[parent].push_back(static_cast<uint32_t>(1 + iStorages.size() + i));
        }
        for (size_t parent = 0; parent < children.size(); ++parent) {
            std::sort(children[parent].begin(), children[parent].end(),
                      [&](uint32_t a, uint32_t b) { return NameBefore(_entries[a].name, _entries[b].name); });
            _entries[parent].child =
                LinkSiblings(_entries, children[parent], 0, children[parent].size(), SiblingShape::Balanced);
        }
    }

    // Returns the number of sectors of the file.
    uint64_t PlanSectors()
    {
        const size_t perSector = kSparseSector / 4;
        const size_t directorySectors = CeilDiv(_entries.size() * 128, kSparseSector);
        uint64_t others = directorySectors;
        for (const SparseStream& stream : _streams)
            others += stream.freeSectorsBefore + CeilDiv(stream.size, kSparseSector);
        const auto [fatSectors, difatSectors] = TableSectorCounts(others, perSector);
        _fat.assign(fatSectors + difatSectors + others, kFree);
        uint32_t next = 0;
        for (size_t i = 0; i < fatSectors; ++i) _fatSectors.push_back(next), _fat[next++] = kFatMark;
        for (size_t i = 0; i < difatSectors; ++i) _difatSectors.push_back(next), _fat[next++] = kDifatMark;
        for (size_t i = 0; i < directorySectors; ++i, ++next) {
            _directory.push_back(next);
            _fat[next] = i + 1 < directorySectors ? next + 1 : kEnd;
        }
        _firstDataSector = next;
        for (size_t i = 0; i < _streams.size(); ++i) {
            // The skipped sectors keep the kFree they were assigned. For a single 4096-byte stream
            // with 2 free sectors before it, the table is sector 0, the directory 1, the free ones
            // 2 and 3, and the stream starts at 4.
            next += static_cast<uint32_t>(_streams[i].freeSectorsBefore);
            const uint64_t count = CeilDiv(_streams[i].size, kSparseSector);
            _starts.push_back(next);
            _entries[_entries.size() - _streams.size() + i].start = next;
            for (uint64_t k = 0; k < count; ++k, ++next) _fat[next] = k + 1 < count ? next + 1 : kEnd;
        }
        return _fat.size();
    }

    const std::vector<SparseStream>& _streams;
    std::vector<Entry> _entries;
    std::vector<uint32_t> _fat, _fatSectors, _difatSectors, _directory, _starts;
    uint32_t _firstDataSector = 0;
};
}  // namespace

bool WriteSparseCompoundFile(const std::string& iPath, const std::vector<std::string>& iStorages,
                             const std::vector<SparseStream>& iStreams)
{
    return SparseImageWriter(iStorages, iStreams).Write(iPath);
}

uint32_t CompoundImagePatcher::Get32(size_t iOffset) const
{
    uint32_t value = 0;
    for (size_t i = 4; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes.at(iOffset + i));
    return value;
}

void CompoundImagePatcher::Put32(size_t iOffset, uint32_t iValue)
{
    for (size_t i = 0; i < 4; ++i) bytes.at(iOffset + i) = static_cast<char>(iValue >> (8 * i));
}

// Looks the table sector up in the header's list alone, so iSector must be below 109 * 128 =
// 13952. Sector 300 uses list slot 2, at offset 84, and lies 4 * 44 = 176 bytes into that table
// sector.
size_t CompoundImagePatcher::FatEntryOffset(uint32_t iSector) const
{
    return SectorOffset(Get32(76 + 4 * (iSector / 128))) + 4 * (iSector % 128);
}

// Goes through the directory sectors in chain order, four entries each, and ignores the tree. When
// two storages hold the same name, the entry that comes first in the directory is returned.
size_t CompoundImagePatcher::EntryOffset(const std::string& iName) const
{
    std::string utf16;
    for (const char c : iName) utf16 += std::string{c, '\0'};
    // The terminator is part of the comparison, so "Config-0" does not match "Config-0-Partition".
    utf16 += std::string(2, '\0');
    for (uint32_t sector = Get32(48); sector < 0xFFFFFFFA; sector = Next(sector))
        for (size_t k = 0; k < 4; ++k) {
            const size_t offset = SectorOffset(sector) + k * 128;
            if (bytes.compare(offset, utf16.size(), utf16) == 0) return offset;
        }
    // Offset 0 is the header, so it cannot be mistaken for an entry.
    return 0;
}

// The header gives only the first mini-table sector, so later ones are reached through the
// allocation table, 128 slots at a time. Mini sector 200 takes one step and lies 4 * 72 = 288
// bytes into the second sector. iMiniSector must be within the table, as the walk does not test
// for its end.
size_t CompoundImagePatcher::MiniFatEntryOffset(uint32_t iMiniSector) const
{
    uint32_t sector = Get32(60);
    for (uint32_t skip = iMiniSector / 128; skip > 0; --skip) sector = Next(sector);
    return SectorOffset(sector) + 4 * (iMiniSector % 128);
}
