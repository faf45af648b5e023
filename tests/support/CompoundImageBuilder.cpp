#include "CompoundImageBuilder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "ZELTextCodec.h"

namespace {
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kEnd = 0xFFFFFFFE;
constexpr uint32_t kFatMark = 0xFFFFFFFD;
constexpr uint32_t kDifatMark = 0xFFFFFFFC;
constexpr uint32_t kNoLink = 0xFFFFFFFF;
constexpr size_t kCutoff = 4096;
constexpr size_t kMiniSector = 64;

void Put16(std::string& ioBytes, size_t iOffset, uint16_t iValue)
{
    ioBytes[iOffset] = static_cast<char>(iValue);
    ioBytes[iOffset + 1] = static_cast<char>(iValue >> 8);
}
void Put32(std::string& ioBytes, size_t iOffset, uint32_t iValue)
{
    for (int i = 0; i < 4; ++i) ioBytes[iOffset + i] = static_cast<char>(iValue >> (8 * i));
}

struct Entry {
    std::u16string name;
    uint8_t type = 2;
    uint32_t left = kNoLink, right = kNoLink, child = kNoLink;
    uint32_t start = kEnd;
    const std::string* bytes = nullptr;
};

// Writers order siblings by length, then by upper-cased units; only ASCII is
// upper-cased here, which is all a tree shape needs.
bool NameBefore(const std::u16string& iLeft, const std::u16string& iRight)
{
    if (iLeft.size() != iRight.size()) return iLeft.size() < iRight.size();
    const auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    for (size_t i = 0; i < iLeft.size(); ++i)
        if (upper(iLeft[i]) != upper(iRight[i])) return upper(iLeft[i]) < upper(iRight[i]);
    return iLeft < iRight;
}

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
        return iShape == SiblingShape::RightChain ? iSorted[iFirst] : iSorted[iFirst + iCount - 1];
    }
    const size_t middle = iFirst + iCount / 2;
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
        const auto [node, index] = queue[next];
        std::vector<uint32_t> children;
        for (const CfbNode& child : node->children) {
            Entry entry;
            entry.name = ZELUtf8ToUtf16(child.name);
            entry.type = child.isStorage ? 1 : 2;
            entry.bytes = child.isStorage ? nullptr : &child.bytes;
            children.push_back(static_cast<uint32_t>(entries.size()));
            if (child.isStorage) queue.push_back({&child, static_cast<uint32_t>(entries.size())});
            entries.push_back(std::move(entry));
        }
        std::sort(children.begin(), children.end(),
                  [&](uint32_t a, uint32_t b) { return NameBefore(entries[a].name, entries[b].name); });
        entries[index].child = LinkSiblings(entries, children, 0, children.size(), iShape);
    }
    return entries;
}

size_t CeilDiv(size_t iValue, size_t iDivisor) { return (iValue + iDivisor - 1) / iDivisor; }

class ImageWriter {
public:
    ImageWriter(const CfbNode& iRoot, const CompoundImageOptions& iOptions)
        : _options(iOptions), _sectorSize(size_t(1) << iOptions.sectorShift), _entries(Flatten(iRoot, iOptions.siblings))
    {
    }

    std::string Write()
    {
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
            if (entry.type != 2 || entry.bytes->empty() || entry.bytes->size() >= kCutoff) continue;
            const size_t count = CeilDiv(entry.bytes->size(), kMiniSector);
            entry.start = static_cast<uint32_t>(_miniFat.size());
            for (size_t i = 0; i < count; ++i)
                _miniFat.push_back(i + 1 < count ? static_cast<uint32_t>(_miniFat.size() + 1) : kEnd);
        }
    }

    // Sector numbers of a chain of iCount sectors taken from iPool.
    std::vector<uint32_t> Take(std::vector<uint32_t>& ioPool, size_t iCount)
    {
        std::vector<uint32_t> chain(ioPool.begin(), ioPool.begin() + static_cast<long>(iCount));
        ioPool.erase(ioPool.begin(), ioPool.begin() + static_cast<long>(iCount));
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
        const size_t others = directorySectors + miniFatSectors + miniStreamSectors + dataSectors;
        size_t fatSectors = 1, difatSectors = 0;
        for (;;) {
            const size_t needFat = CeilDiv(others + fatSectors + difatSectors, perSector);
            const size_t needDifat = needFat > 109 ? CeilDiv(needFat - 109, perSector - 1) : 0;
            if (needFat <= fatSectors && needDifat <= difatSectors) break;
            fatSectors = std::max(fatSectors, needFat);
            difatSectors = std::max(difatSectors, needDifat);
        }
        _fat.assign(fatSectors + difatSectors + others, kFree);
        uint32_t next = 0;
        for (size_t i = 0; i < fatSectors; ++i) _fatSectors.push_back(next), _fat[next++] = kFatMark;
        for (size_t i = 0; i < difatSectors; ++i) _difatSectors.push_back(next), _fat[next++] = kDifatMark;
        std::vector<uint32_t> pool(_fat.size() - next);
        std::iota(pool.begin(), pool.end(), next);
        _directory = Take(pool, directorySectors);
        _miniFatChain = Take(pool, miniFatSectors);
        _miniStream = Take(pool, miniStreamSectors);
        if (_options.layout == StreamLayout::Scattered) std::shuffle(pool.begin(), pool.end(), std::mt19937(7));
        std::vector<Entry*> big;
        for (Entry& entry : _entries)
            if (entry.type == 2 && entry.bytes->size() >= kCutoff) big.push_back(&entry);
        std::vector<std::vector<uint32_t>> chains(big.size());
        if (_options.layout == StreamLayout::Interleaved) {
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
            big[i]->start = chain.front();
            _chains.push_back({big[i], chain});
        }
        _entries[0].start = _miniStream.empty() ? kEnd : _miniStream.front();
    }

    void WriteHeader()
    {
        _file.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
        Put16(_file, 24, 0x3E);
        Put16(_file, 26, _options.sectorShift == 12 ? 4 : 3);
        Put16(_file, 28, 0xFFFE);
        Put16(_file, 30, static_cast<uint16_t>(_options.sectorShift));
        Put16(_file, 32, 6);
        if (_options.sectorShift == 12) Put32(_file, 40, static_cast<uint32_t>(_directory.size()));
        Put32(_file, 44, static_cast<uint32_t>(_fatSectors.size()));
        Put32(_file, 48, _directory.front());
        Put32(_file, 56, kCutoff);
        Put32(_file, 60, _miniFatChain.empty() ? kEnd : _miniFatChain.front());
        Put32(_file, 64, static_cast<uint32_t>(_miniFatChain.size()));
        Put32(_file, 68, _difatSectors.empty() ? kEnd : _difatSectors.front());
        Put32(_file, 72, static_cast<uint32_t>(_difatSectors.size()));
        for (size_t i = 0; i < 109; ++i) Put32(_file, 76 + 4 * i, i < _fatSectors.size() ? _fatSectors[i] : kFree);
    }

    void WriteTables()
    {
        const size_t perSector = _sectorSize / 4;
        for (size_t i = 0; i < _fat.size(); ++i) Put32(_file, Offset(_fatSectors[i / perSector]) + 4 * (i % perSector), _fat[i]);
        for (size_t i = _fat.size(); i < _fatSectors.size() * perSector; ++i)
            Put32(_file, Offset(_fatSectors[i / perSector]) + 4 * (i % perSector), kFree);
        size_t listed = 109;
        for (size_t d = 0; d < _difatSectors.size(); ++d) {
            const size_t at = Offset(_difatSectors[d]);
            for (size_t i = 0; i + 1 < perSector; ++i, ++listed)
                Put32(_file, at + 4 * i, listed < _fatSectors.size() ? _fatSectors[listed] : kFree);
            Put32(_file, at + _sectorSize - 4, d + 1 < _difatSectors.size() ? _difatSectors[d + 1] : kEnd);
        }
        for (size_t i = 0; i < _miniFatChain.size() * perSector; ++i)
            Put32(_file, Offset(_miniFatChain[i / perSector]) + 4 * (i % perSector),
                  i < _miniFat.size() ? _miniFat[i] : kFree);
    }

    void WriteDirectory()
    {
        const size_t perSector = _sectorSize / 128;
        for (size_t i = 0; i < _directory.size() * perSector; ++i) {
            const size_t at = Offset(_directory[i / perSector]) + 128 * (i % perSector);
            Put32(_file, at + 68, kNoLink);
            Put32(_file, at + 72, kNoLink);
            Put32(_file, at + 76, kNoLink);
            if (i >= _entries.size()) continue;
            const Entry& entry = _entries[i];
            for (size_t k = 0; k < entry.name.size() && k < 31; ++k) Put16(_file, at + 2 * k, entry.name[k]);
            Put16(_file, at + 64, static_cast<uint16_t>(2 * (std::min<size_t>(entry.name.size(), 31) + 1)));
            _file[at + 66] = static_cast<char>(entry.type);
            _file[at + 67] = 1;  // black
            Put32(_file, at + 68, entry.left);
            Put32(_file, at + 72, entry.right);
            Put32(_file, at + 76, entry.child);
            Put32(_file, at + 116, entry.start);
            const size_t size = i == 0 ? _miniFat.size() * kMiniSector : entry.type == 2 ? entry.bytes->size() : 0;
            Put32(_file, at + 120, static_cast<uint32_t>(size));
        }
    }

    void WriteData()
    {
        for (const auto& [entry, chain] : _chains)
            for (size_t i = 0; i < chain.size(); ++i)
                _file.replace(Offset(chain[i]), std::min(_sectorSize, entry->bytes->size() - i * _sectorSize),
                              *entry->bytes, i * _sectorSize, _sectorSize);
        for (const Entry& entry : _entries) {
            if (entry.type != 2 || entry.bytes->empty() || entry.bytes->size() >= kCutoff) continue;
            for (size_t pos = 0; pos < entry.bytes->size(); pos += kMiniSector) {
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

uint32_t CompoundImagePatcher::Get32(size_t iOffset) const
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(iOffset + i));
    return value;
}

void CompoundImagePatcher::Put32(size_t iOffset, uint32_t iValue)
{
    for (int i = 0; i < 4; ++i) bytes.at(iOffset + i) = static_cast<char>(iValue >> (8 * i));
}

size_t CompoundImagePatcher::FatEntryOffset(uint32_t iSector) const
{
    return SectorOffset(Get32(76 + 4 * (iSector / 128))) + 4 * (iSector % 128);
}

size_t CompoundImagePatcher::EntryOffset(const std::string& iName) const
{
    std::string utf16;
    for (const char c : iName) utf16 += std::string{c, '\0'};
    utf16 += std::string(2, '\0');
    for (uint32_t sector = Get32(48); sector < 0xFFFFFFFA; sector = Next(sector))
        for (size_t k = 0; k < 4; ++k) {
            const size_t offset = SectorOffset(sector) + k * 128;
            if (bytes.compare(offset, utf16.size(), utf16) == 0) return offset;
        }
    return 0;
}

size_t CompoundImagePatcher::MiniFatEntryOffset(uint32_t iMiniSector) const
{
    uint32_t sector = Get32(60);
    for (uint32_t skip = iMiniSector / 128; skip > 0; --skip) sector = Next(sector);
    return SectorOffset(sector) + 4 * (iMiniSector % 128);
}
