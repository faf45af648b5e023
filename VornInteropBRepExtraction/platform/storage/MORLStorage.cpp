#include "MORLStorage.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "CfbFile.h"
#include "CfbSource.h"
#include "CfbUpperCase.h"
#include "ZELTextCodec.h"
#include "ZELUnicodeString.h"

// ---------------------------------------------------------------------------
// MORLString

MORLString::MORLString(const char* iUtf8) : _units(iUtf8 ? ZELUtf8ToUtf16(iUtf8) : std::u16string()) {}

MORLString::MORLString(std::u16string iUnits) : _units(std::move(iUnits)) {}

MORLString MORLString::FromUTF8(const std::string& iUtf8) { return MORLString(ZELUtf8ToUtf16(iUtf8)); }

bool MORLString::startsWith(const MORLString& iPrefix) const
{
    return _units.size() >= iPrefix._units.size() && _units.compare(0, iPrefix._units.size(), iPrefix._units) == 0;
}

int MORLString::lastIndexOf(char16_t iChar) const
{
    const size_t position = _units.rfind(iChar);
    return position == std::u16string::npos ? -1 : static_cast<int>(position);
}

MORLString MORLString::substring(int iStart) const
{
    const size_t start = iStart < 0 ? 0 : static_cast<size_t>(iStart);
    // substr throws when its start lies beyond the end, so such a start is answered here.
    if (start >= _units.size()) return MORLString();
    return MORLString(_units.substr(start));
}

int MORLString::length() const { return static_cast<int>(_units.size()); }

std::string MORLString::toUTF8() const { return ZELUtf16ToUtf8(_units); }

ZELUnicodeString MORLString::toUnicodeString() const { return ZELUnicodeString(_units); }

bool MORLString::convertToUTF8(char* oBuffer, int iCapacity) const
{
    if (!oBuffer || iCapacity < 1) return false;
    const std::string text = toUTF8();
    // One byte stays reserved for the terminator. With "é" (C3 A9) and a capacity of 2, count
    // starts at 1, text[1] is the continuation byte A9, so count drops to 0 and the result is an
    // empty text and false.
    size_t count = std::min(text.size(), static_cast<size_t>(iCapacity - 1));
    // Cut before a continuation byte so no sequence is split.
    if (count < text.size())
        while (count > 0 && (static_cast<unsigned char>(text[count]) & 0xC0) == 0x80) --count;
    std::memcpy(oBuffer, text.data(), count);
    oBuffer[count] = '\0';
    return count == text.size();
}

bool MORLString::convertToWideCharacter(wchar_t* oBuffer, int iCapacity) const
{
    if (!oBuffer || iCapacity < 1) return false;
    const size_t room = static_cast<size_t>(iCapacity - 1);
    size_t written = 0;
    size_t i = 0;
    while (i < _units.size()) {
        const char16_t unit = _units[i];
        // The bound on i + 1 is tested before the next unit is read, so a high surrogate at the
        // very end counts as unpaired.
        const bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < _units.size() && _units[i + 1] >= 0xDC00 &&
                          _units[i + 1] <= 0xDFFF;
        if constexpr (sizeof(wchar_t) >= 4) {
            if (written == room) break;
            char32_t codePoint = unit;
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            if (pair)
                codePoint = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (_units[i + 1] - 0xDC00);
            else if (unit >= 0xD800 && unit <= 0xDFFF)
                codePoint = 0xFFFD;
            oBuffer[written++] = static_cast<wchar_t>(codePoint);
        } else {
            const size_t needed = pair ? 2 : 1;
            // A pair is written whole or not at all: with a capacity of 2 there is room for one
            // unit, so a leading pair leaves the buffer empty.
            if (written + needed > room) break;
            oBuffer[written++] = static_cast<wchar_t>(unit);
            if (pair) oBuffer[written++] = static_cast<wchar_t>(_units[i + 1]);
        }
        i += pair ? 2 : 1;
    }
    oBuffer[written] = L'\0';
    // Judged by the units consumed, not by those written: a pair uses two units but fills only one
    // element of a 32-bit wchar_t.
    return i == _units.size();
}

// ---------------------------------------------------------------------------
// Compound-file order

int MORLCompareNames(const MORLString& iLeft, const MORLString& iRight)
{
    const std::u16string& left = iLeft.units();
    const std::u16string& right = iRight.units();
    // Length decides before any letter is compared, so "Z" comes before "AA".
    if (left.size() != right.size()) return left.size() < right.size() ? -1 : 1;
    for (size_t i = 0; i < left.size(); ++i) {
        const char16_t a = CfbUpperUnit(left[i]);
        const char16_t b = CfbUpperUnit(right[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    // Reached only when the names agree after upper-casing. Raw units then decide, so "aB" comes
    // before "ab" and 0 means exactly equal names; the exact lookup in FindChild relies on that.
    return left.compare(right) < 0 ? -1 : (left == right ? 0 : 1);
}

// ---------------------------------------------------------------------------
// Handles

namespace {
// entry is a position in CfbFile::Entries(), not in the sorted list of children.
struct Child {
    MORLString name;
    uint32_t entry;
    MORLElementKind kind;
};

bool ComesBefore(const Child& iLeft, const Child& iRight) { return MORLCompareNames(iLeft.name, iRight.name) < 0; }

// Streams of 2^31 bytes or more do not fit the interface's 32-bit sizes, and
// a size beyond the file cannot be right: such a stream is listed as empty
// rather than allocated for.
constexpr uint64_t kMaxStreamSize = (uint64_t(1) << 31) - 1;

// Both limits are inclusive: a stream of 2147483647 bytes passes if the file is at least that
// long.
bool SizeIsPossible(const CfbFile& iFile, const CfbEntry& iEntry)
{
    return iEntry.declaredSize <= kMaxStreamSize && iEntry.declaredSize <= iFile.FileSize();
}

unsigned long UsableSize(const CfbFile& iFile, const CfbEntry& iEntry)
{
    // GetChildElements asks for storages too; they get 0 whatever size their entry declares.
    if (iEntry.kind != CfbEntryKind::Stream || !SizeIsPossible(iFile, iEntry)) return 0;
    return static_cast<unsigned long>(iEntry.declaredSize);
}
}  // namespace

struct MORLStorageHandle {
    std::shared_ptr<const CfbFile> file;
    std::vector<Child> children;  // compound-file order
};

struct MORLStreamHandle {
    std::shared_ptr<const CfbFile> file;
    uint32_t entry;
    unsigned long size;
    // Kept apart from size, because a size of 0 alone cannot tell an empty stream from one whose
    // declared size was refused.
    bool sizeIsPossible;
    std::unique_ptr<CfbStreamMap> map;  // made by the first read piece by piece
};

namespace {
IStorage* MakeStorage(std::shared_ptr<const CfbFile> iFile, uint32_t iEntry)
{
    // iFile is empty after this move, so the entries below are reached through storage->file.
    auto* storage = new IStorage{std::move(iFile), {}};
    const std::vector<CfbEntry>& entries = storage->file->Entries();
    const std::vector<uint32_t>& children = entries[iEntry].children;
    storage->children.reserve(children.size());
    for (const uint32_t child : children) {
        const CfbEntry& entry = entries[child];
        const MORLElementKind kind =
            entry.kind == CfbEntryKind::Storage ? MORLElementKind::Storage : MORLElementKind::Stream;
        storage->children.push_back({MORLString(entry.name), child, kind});
    }
    // Stable, so children of one name keep the order of the file's tree.
    std::stable_sort(storage->children.begin(), storage->children.end(), ComesBefore);
    return storage;
}

// The first child of that exact name and kind; null when there is none.
const Child* FindChild(const IStorage* iParent, const MORLString& iName, MORLElementKind iKind)
{
    if (!iParent) return nullptr;
    // Only the name takes part in the comparison; the 0 is a filler.
    const Child key{iName, 0, iKind};
    const auto range = std::equal_range(iParent->children.begin(), iParent->children.end(), key, ComesBefore);
    // The range holds every child of exactly this name. A storage and a stream may share it, so
    // the kind picks among them.
    const auto found =
        std::find_if(range.first, range.second, [iKind](const Child& iChild) { return iChild.kind == iKind; });
    // Points into the parent's own list, so it must not be used after the parent is closed.
    return found == range.second ? nullptr : &*found;
}
}  // namespace

IStorage* OpenStorage(const MORLFilePath& iPath, MORLFilePath& oWorkingPath)
{
    oWorkingPath = MORLFilePath();
    std::shared_ptr<const CfbFile> file = CfbFile::Open(iPath.GetPath().toUTF8());
    return file ? MakeStorage(std::move(file), 0) : nullptr;
}

IStorage* OpenStorage(unsigned long long iSize,
                      std::function<size_t(unsigned long long iOffset, size_t iCount, void* oBytes)> iReader)
{
    std::shared_ptr<const CfbFile> file = CfbFile::Open(CfbSource::FromReader(iSize, std::move(iReader)));
    return file ? MakeStorage(std::move(file), 0) : nullptr;
}

IStorage* OpenStorage(IStorage* iParent, const MORLString& iName)
{
    const Child* child = FindChild(iParent, iName, MORLElementKind::Storage);
    return child ? MakeStorage(iParent->file, child->entry) : nullptr;
}

IStream* OpenStream(IStorage* iParent, const MORLString& iName)
{
    const Child* child = FindChild(iParent, iName, MORLElementKind::Stream);
    if (!child) return nullptr;
    const CfbEntry& entry = iParent->file->Entries()[child->entry];
    return new IStream{iParent->file, child->entry, UsableSize(*iParent->file, entry),
                       SizeIsPossible(*iParent->file, entry), nullptr};
}

bool GetStreamSize(IStream* iStream, unsigned long& oSize)
{
    oSize = iStream ? iStream->size : 0;
    return iStream != nullptr;
}

bool ReadStream(IStream* iStream, char* oBuffer, unsigned long iSize, MORLReadStatus& oStatus,
                unsigned long* oHeld)
{
    oStatus = MORLReadStatus::PastStreamEnd;
    if (oHeld) *oHeld = 0;
    if (!oBuffer) return iSize == 0;
    // No more than iSize, so it fits where iSize does.
    const auto wanted = static_cast<unsigned long>(iStream ? std::min<size_t>(iSize, iStream->size) : 0);
    const CfbReadResult read = wanted ? iStream->file->ReadStream(iStream->entry, oBuffer, wanted) : CfbReadResult{};
    std::memset(oBuffer + wanted, 0, iSize - wanted);
    if (oHeld) *oHeld = static_cast<unsigned long>(read.bytesRead);  // no more than wanted
    if (read.damaged || (iStream && !iStream->sizeIsPossible))
        oStatus = MORLReadStatus::Damaged;
    else if (wanted == iSize)
        oStatus = MORLReadStatus::Complete;
    return oStatus == MORLReadStatus::Complete;
}

namespace {
const CfbStreamMap& StreamMap(IStream& ioStream)
{
    // Mapped for the whole usable size, so one map serves later reads at whatever offset. It lives
    // until the stream is closed.
    if (!ioStream.map) ioStream.map = std::make_unique<CfbStreamMap>(ioStream.file->MapStream(ioStream.entry, ioStream.size));
    return *ioStream.map;
}
}  // namespace

unsigned long StreamBytesHeld(IStream* iStream, MORLReadStatus& oStatus)
{
    oStatus = MORLReadStatus::PastStreamEnd;
    if (!iStream) return 0;
    const CfbStreamMap& map = StreamMap(*iStream);
    oStatus = map.damaged || !iStream->sizeIsPossible ? MORLReadStatus::Damaged : MORLReadStatus::Complete;
    return static_cast<unsigned long>(map.held);
}

bool StreamIsFragmented(IStream* iStream)
{
    constexpr uint64_t kShortRun = 64 * 1024;
    if (!iStream) return false;
    const CfbStreamMap& map = StreamMap(*iStream);
    return map.nearRuns > 1 && map.held / map.nearRuns <= kShortRun;
}

unsigned long ReadStreamAt(IStream* iStream, unsigned long long iOffset, char* oBuffer, unsigned long iSize)
{
    if (!iStream || !oBuffer) return 0;
    // The first call on a stream also pays for building its map. Nothing is zeroed at this level,
    // so callers must go by the returned count.
    return static_cast<unsigned long>(iStream->file->ReadMapped(StreamMap(*iStream), iOffset, oBuffer, iSize));
}

bool StreamReadsConcurrently(IStream* iStream)
{
    return iStream && iStream->map && iStream->file->ReadsConcurrently();
}

unsigned long ReadStreamAtConcurrently(IStream* iStream, unsigned long long iOffset, char* oBuffer,
                                       unsigned long iSize)
{
    // The map is made on the owner's thread, by StreamBytesHeld.
    if (!oBuffer || !StreamReadsConcurrently(iStream)) return 0;
    return static_cast<unsigned long>(iStream->file->ReadMappedConcurrently(*iStream->map, iOffset, oBuffer, iSize));
}

bool ReadStream(IStream* iStream, char* oBuffer, unsigned long iSize)
{
    MORLReadStatus status;
    return ReadStream(iStream, oBuffer, iSize, status);
}

bool CloseStream(IStream* iStream)
{
    delete iStream;
    return true;
}

bool CloseStorage(IStorage* iStorage)
{
    delete iStorage;
    return true;
}

namespace {
bool NamesOfKind(IStorage* iStorage, MORLElementKind iKind, MORLDynamicArray<MORLString>& oNames)
{
    // Emptied before the null test, so a null storage leaves no names from an earlier call.
    oNames.Clear();
    if (!iStorage) return false;
    // Filtering the sorted list keeps its order; children that share a name and kind are each
    // listed.
    for (const Child& child : iStorage->children)
        if (child.kind == iKind) oNames.Append(child.name);
    return true;
}
}  // namespace

bool GetStorageNames(IStorage* iStorage, MORLDynamicArray<MORLString>& oNames)
{
    return NamesOfKind(iStorage, MORLElementKind::Storage, oNames);
}

bool GetStreamNames(IStorage* iStorage, MORLDynamicArray<MORLString>& oNames)
{
    return NamesOfKind(iStorage, MORLElementKind::Stream, oNames);
}

bool GetChildElements(IStorage* iStorage, MORLDynamicArray<MORLStStorageElement>& oElements)
{
    oElements.Clear();
    if (!iStorage) return false;
    // Child carries no size, so it is taken from the directory entry by the same rule as in
    // OpenStream, and the listing agrees with GetStreamSize.
    const std::vector<CfbEntry>& entries = iStorage->file->Entries();
    for (const Child& child : iStorage->children)
        oElements.Append({child.name, child.kind, UsableSize(*iStorage->file, entries[child.entry])});
    return true;
}
