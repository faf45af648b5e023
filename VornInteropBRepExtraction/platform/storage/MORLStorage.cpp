#include "MORLStorage.h"

#include <gsf/gsf.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "ZELTextCodec.h"
#include "ZELUnicodeString.h"

// ---------------------------------------------------------------------------
// Diagnostics and one-time initialisation

namespace {
std::atomic<void (*)(const char*)> gDiagnosticSink{nullptr};

const char* LevelName(GLogLevelFlags iLevel)
{
    if (iLevel & G_LOG_LEVEL_ERROR) return "ERROR";
    if (iLevel & G_LOG_LEVEL_CRITICAL) return "CRITICAL";
    if (iLevel & G_LOG_LEVEL_WARNING) return "WARNING";
    return "MESSAGE";
}

void ForwardLogMessage(const gchar* iDomain, GLogLevelFlags iLevel, const gchar* iMessage, gpointer)
{
    // Info and debug text is not shown by GLib's own handler either.
    if (!(iLevel & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE))) return;
    void (*sink)(const char*) = gDiagnosticSink.load();
    if (!sink) return;
    std::string text = iDomain ? std::string(iDomain) + " " : std::string();
    text += LevelName(iLevel);
    text += ": ";
    text += iMessage ? iMessage : "";
    // Some libgsf warnings span several lines; the trace channel wants one.
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    text += '\n';
    sink(text.c_str());
}

void InitialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gsf_init();
        // libgsf logs under its own domains and, from its generic container
        // code, under the default (null) domain; the GLib domains carry the
        // criticals of the GLib and GObject calls it makes on bad input.
        static const char* const kDomains[] = {nullptr, "libgsf", "libgsf:msole", "GLib", "GLib-GObject"};
        const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
        for (const char* domain : kDomains) g_log_set_handler(domain, levels, ForwardLogMessage, nullptr);
    });
}
}  // namespace

void MORLSetDiagnosticSink(void (*iSink)(const char* iMessage))
{
    InitialiseOnce();
    gDiagnosticSink.store(iSink);
}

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
        const bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < _units.size() && _units[i + 1] >= 0xDC00 &&
                          _units[i + 1] <= 0xDFFF;
        if constexpr (sizeof(wchar_t) >= 4) {
            if (written == room) break;
            char32_t codePoint = unit;
            if (pair)
                codePoint = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (_units[i + 1] - 0xDC00);
            else if (unit >= 0xD800 && unit <= 0xDFFF)
                codePoint = 0xFFFD;
            oBuffer[written++] = static_cast<wchar_t>(codePoint);
        } else {
            const size_t needed = pair ? 2 : 1;
            if (written + needed > room) break;
            oBuffer[written++] = static_cast<wchar_t>(unit);
            if (pair) oBuffer[written++] = static_cast<wchar_t>(_units[i + 1]);
        }
        i += pair ? 2 : 1;
    }
    oBuffer[written] = L'\0';
    return i == _units.size();
}

// ---------------------------------------------------------------------------
// Compound-file order

namespace {
char16_t UpperUnit(char16_t iUnit)
{
    if (iUnit >= 0xD800 && iUnit <= 0xDFFF) return iUnit;
    const gunichar upper = g_unichar_toupper(iUnit);
    return upper <= 0xFFFF ? static_cast<char16_t>(upper) : iUnit;
}
}  // namespace

int MORLCompareNames(const MORLString& iLeft, const MORLString& iRight)
{
    const std::u16string& left = iLeft.units();
    const std::u16string& right = iRight.units();
    if (left.size() != right.size()) return left.size() < right.size() ? -1 : 1;
    for (size_t i = 0; i < left.size(); ++i) {
        const char16_t a = UpperUnit(left[i]);
        const char16_t b = UpperUnit(right[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    return left.compare(right) < 0 ? -1 : (left == right ? 0 : 1);
}

// ---------------------------------------------------------------------------
// Checking a file before libgsf parses it

namespace {
// Header fields (little-endian) and directory-entry fields of a compound file.
constexpr size_t kHeaderSize = 512;
constexpr size_t kMajorVersionOffset = 26;
constexpr size_t kSectorShiftOffset = 30;
constexpr size_t kMiniSectorShiftOffset = 32;
constexpr size_t kFatSectorCountOffset = 44;
constexpr size_t kDirectoryStartOffset = 48;
constexpr size_t kDifatStartOffset = 68;
constexpr size_t kDifatSectorCountOffset = 72;
constexpr size_t kHeaderDifatOffset = 76;
constexpr size_t kHeaderDifatCount = 109;
constexpr size_t kEntrySize = 128;
constexpr size_t kEntryTypeOffset = 66;
constexpr size_t kEntryLeftOffset = 68;
constexpr size_t kEntryRightOffset = 72;
constexpr size_t kEntryChildOffset = 76;
constexpr size_t kEntrySizeOffset = 120;
constexpr uint8_t kTypeStorage = 1;
constexpr uint8_t kTypeStream = 2;
constexpr uint8_t kTypeRoot = 5;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint32_t kNoEntry = 0xFFFFFFFF;
const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// libgsf reads the directory tree recursively, about 256 bytes of stack per
// link followed, so the depth is capped to stay within 256 KiB. Balanced trees
// of real writers are a few dozen levels deep; writers that chain siblings
// (libgsf's own among them) reach one level per child.
constexpr size_t kMaxTreeDepth = 1024;
// libgsf sorts each storage's children by inserting them one by one into a
// list, in time quadratic in their count: 8192 children take a fraction of a
// second, 65536 half a minute.
constexpr size_t kMaxChildrenPerStorage = 8192;
constexpr size_t kMaxEntries = 65536;
// libgsf puts a bitmap of the whole allocation table on the stack each time it
// follows a chain; a table far larger than the file needs must not get there.
constexpr uint64_t kMaxFatBitmapBytes = 64 * 1024;

uint32_t Le32(const uint8_t* iBytes)
{
    return uint32_t(iBytes[0]) | uint32_t(iBytes[1]) << 8 | uint32_t(iBytes[2]) << 16 | uint32_t(iBytes[3]) << 24;
}
uint16_t Le16(const uint8_t* iBytes) { return uint16_t(iBytes[0] | iBytes[1] << 8); }

// Reads exactly iCount bytes at iOffset; false when the file is shorter.
bool ReadAt(GsfInput* iInput, uint64_t iOffset, size_t iCount, uint8_t* oBytes)
{
    const gsf_off_t size = gsf_input_size(iInput);
    if (size < 0 || iOffset > static_cast<uint64_t>(size) || iCount > static_cast<uint64_t>(size) - iOffset)
        return false;
    if (gsf_input_seek(iInput, static_cast<gsf_off_t>(iOffset), G_SEEK_SET)) return false;
    return iCount == 0 || gsf_input_read(iInput, iCount, oBytes) != nullptr;
}

class FileCheck {
public:
    explicit FileCheck(GsfInput* iInput) : _input(iInput), _fileSize(static_cast<uint64_t>(gsf_input_size(iInput))) {}

    // True when the file may go to libgsf. oPatchOffsets receives the file
    // offsets of size fields that libgsf must see as 0.
    bool Run(std::vector<uint64_t>& oPatchOffsets)
    {
        return ReadHeader() && ReadFat() && ReadDirectoryChain() && WalkTree(oPatchOffsets);
    }

private:
    uint64_t SectorOffset(uint32_t iSector) const { return _headerBytes + uint64_t(iSector) * _sectorSize; }

    bool ReadHeader()
    {
        if (!ReadAt(_input, 0, kHeaderSize, _header) || std::memcmp(_header, kSignature, sizeof kSignature) != 0)
            return false;
        _majorVersion = Le16(_header + kMajorVersionOffset);
        const unsigned shift = Le16(_header + kSectorShiftOffset);
        const unsigned miniShift = Le16(_header + kMiniSectorShiftOffset);
        // A directory entry must fit in a sector; beyond 64 KiB no writer goes.
        if (shift < 7 || shift > 16 || miniShift > shift) return false;
        _sectorSize = 1u << shift;
        _headerBytes = std::max<uint64_t>(kHeaderSize, _sectorSize);
        if (_fileSize <= _headerBytes) return false;
        _sectorCount = (_fileSize - _headerBytes + _sectorSize - 1) / _sectorSize;
        return true;
    }

    bool ReadFat()
    {
        const uint32_t fatSectors = Le32(_header + kFatSectorCountOffset);
        const uint64_t perSector = _sectorSize / 4;
        if (fatSectors == 0 || fatSectors > _sectorCount) return false;
        const uint64_t needed = (_sectorCount + perSector - 1) / perSector;
        if (fatSectors > needed + 1 && uint64_t(fatSectors) * perSector / 8 > kMaxFatBitmapBytes) return false;

        std::vector<uint32_t> fatSectorIds;
        for (size_t i = 0; i < kHeaderDifatCount && fatSectorIds.size() < fatSectors; ++i)
            fatSectorIds.push_back(Le32(_header + kHeaderDifatOffset + 4 * i));
        uint32_t difatSector = Le32(_header + kDifatStartOffset);
        uint32_t difatSectors = Le32(_header + kDifatSectorCountOffset);
        if (difatSectors > _sectorCount) return false;
        std::vector<uint8_t> sector(_sectorSize);
        // The count bounds the walk, so a looping chain cannot hang it.
        while (fatSectorIds.size() < fatSectors && difatSectors-- > 0) {
            if (difatSector >= _sectorCount || !ReadAt(_input, SectorOffset(difatSector), _sectorSize, sector.data()))
                return false;
            for (size_t i = 0; i + 1 < perSector && fatSectorIds.size() < fatSectors; ++i)
                fatSectorIds.push_back(Le32(&sector[4 * i]));
            difatSector = Le32(&sector[_sectorSize - 4]);
        }
        if (fatSectorIds.size() < fatSectors) return false;

        _fat.reserve(fatSectorIds.size() * perSector);
        for (const uint32_t id : fatSectorIds) {
            // An unused slot stands for a table sector of free sectors, as
            // libgsf reads it.
            if (id == kFreeSector) {
                _fat.insert(_fat.end(), perSector, kFreeSector);
                continue;
            }
            if (id >= _sectorCount || !ReadAt(_input, SectorOffset(id), _sectorSize, sector.data())) return false;
            for (size_t i = 0; i < perSector; ++i) _fat.push_back(Le32(&sector[4 * i]));
        }
        return true;
    }

    bool ReadDirectoryChain()
    {
        std::vector<bool> seen(_fat.size());
        uint32_t sector = Le32(_header + kDirectoryStartOffset);
        while (sector < _fat.size()) {
            if (seen[sector]) return false;  // the chain loops
            seen[sector] = true;
            // Entries past the end of the file cannot be read; the chain ends.
            if (sector >= _sectorCount || SectorOffset(sector) + _sectorSize > _fileSize) break;
            _directory.push_back(sector);
            sector = _fat[sector];
        }
        return !_directory.empty();
    }

    struct Pending {
        uint32_t entry;
        size_t depth;
        uint32_t storage;  // the entry whose children this one is among
        bool isRoot;
    };

    // Follows the tree the way libgsf will, counting its recursion depth.
    bool WalkTree(std::vector<uint64_t>& oPatchOffsets)
    {
        const uint64_t perSector = _sectorSize / kEntrySize;
        const uint64_t entryCount = _directory.size() * perSector;
        std::vector<bool> seen(entryCount);
        std::vector<Pending> pending{{0, 1, kNoEntry, true}};
        std::unordered_map<uint32_t, size_t> childCounts;
        size_t visited = 0;
        uint8_t entry[kEntrySize];
        while (!pending.empty()) {
            const Pending item = pending.back();
            pending.pop_back();
            if (item.entry == kNoEntry) continue;
            if (item.entry >= entryCount || seen[item.entry]) return false;  // outside the directory, or a cycle
            seen[item.entry] = true;
            if (++visited > kMaxEntries || item.depth > kMaxTreeDepth) return false;
            if (!item.isRoot && ++childCounts[item.storage] > kMaxChildrenPerStorage) return false;

            const uint64_t offset =
                SectorOffset(_directory[item.entry / perSector]) + (item.entry % perSector) * kEntrySize;
            if (!ReadAt(_input, offset, kEntrySize, entry)) return false;
            uint8_t type = entry[kEntryTypeOffset];
            // libgsf skips an entry of unknown type with everything below it.
            if (type != kTypeStorage && type != kTypeStream && type != kTypeRoot) {
                if (item.isRoot) return false;
                continue;
            }
            if (item.isRoot) type = kTypeRoot;
            if (type == kTypeStream && DeclaredSize(entry) > _fileSize) oPatchOffsets.push_back(offset + kEntrySizeOffset);

            pending.push_back({Le32(entry + kEntryLeftOffset), item.depth + 1, item.storage, false});
            pending.push_back({Le32(entry + kEntryRightOffset), item.depth + 1, item.storage, false});
            if (type != kTypeStream)
                pending.push_back({Le32(entry + kEntryChildOffset), item.depth + 1, item.entry, false});
        }
        return true;
    }

    // Version 3 files keep only the low 32 bits; their high half may hold junk.
    uint64_t DeclaredSize(const uint8_t* iEntry) const
    {
        const uint64_t low = Le32(iEntry + kEntrySizeOffset);
        if (_majorVersion != 4) return low;
        return low | uint64_t(Le32(iEntry + kEntrySizeOffset + 4)) << 32;
    }

    GsfInput* _input;
    uint64_t _fileSize;
    uint8_t _header[kHeaderSize] = {};
    unsigned _majorVersion = 0;
    uint32_t _sectorSize = 0;
    uint64_t _headerBytes = 0;
    uint64_t _sectorCount = 0;
    std::vector<uint32_t> _fat;
    std::vector<uint32_t> _directory;
};

// libgsf drops a stream whose size exceeds the file, and every sibling below
// it in the directory tree with it. Feeding it a copy whose bad sizes read 0
// keeps the siblings and lists the stream as empty.
GsfInput* PatchedCopy(GsfInput* iInput, const std::vector<uint64_t>& iPatchOffsets)
{
    const gsf_off_t size = gsf_input_size(iInput);
    auto* bytes = static_cast<guint8*>(g_try_malloc(static_cast<gsize>(size)));
    if (!bytes) return nullptr;
    if (!ReadAt(iInput, 0, static_cast<size_t>(size), bytes)) {
        g_free(bytes);
        return nullptr;
    }
    for (const uint64_t offset : iPatchOffsets) std::memset(bytes + offset, 0, 8);
    return gsf_input_memory_new(bytes, size, TRUE);
}

// Above this size a file is read rather than mapped: the pages of a mapped
// file count as the process's memory while a stream is copied out of them,
// which would double the peak for the large streams of big parts.
constexpr long long kLargestMappedFile = 64LL * 1024 * 1024;

GsfInput* OpenInput(const std::string& iPath)
{
    std::error_code sizeError;
    const auto fileSize = std::filesystem::file_size(std::filesystem::u8path(iPath), sizeError);
    const bool large = !sizeError && static_cast<long long>(fileSize) > kLargestMappedFile;
    GError* error = nullptr;
    GsfInput* input = large ? nullptr : gsf_input_mmap_new(iPath.c_str(), &error);
    if (error) g_clear_error(&error);
    if (input) return input;
    input = gsf_input_stdio_new(iPath.c_str(), &error);
    if (error) g_clear_error(&error);
    return input;
}

// Streams of 2^31 bytes or more do not fit the interface's 32-bit sizes.
constexpr gsf_off_t kMaxStreamSize = (gsf_off_t(1) << 31) - 1;

unsigned long UsableSize(GsfInput* iStream, gsf_off_t iFileSize)
{
    const gsf_off_t size = gsf_input_size(iStream);
    if (size < 0 || size > kMaxStreamSize || size > iFileSize) return 0;
    return static_cast<unsigned long>(size);
}

struct Child {
    MORLString name;
    int index;
};
}  // namespace

// ---------------------------------------------------------------------------
// Handles

struct IStorage {
    GsfInfile* infile;
    gsf_off_t fileSize;
    std::vector<Child> children;  // compound-file order
};

struct IStream {
    GsfInput* input;
    unsigned long size;
};

namespace {
IStorage* MakeStorage(GsfInfile* iInfile, gsf_off_t iFileSize)
{
    auto* storage = new IStorage{iInfile, iFileSize, {}};
    const int count = gsf_infile_num_children(iInfile);
    for (int i = 0; i < count; ++i) {
        const char* name = gsf_infile_name_by_index(iInfile, i);
        storage->children.push_back({MORLString::FromUTF8(name ? name : ""), i});
    }
    std::stable_sort(storage->children.begin(), storage->children.end(),
                     [](const Child& a, const Child& b) { return MORLCompareNames(a.name, b.name) < 0; });
    return storage;
}

bool IsStorage(GsfInput* iChild) { return GSF_IS_INFILE(iChild) && gsf_infile_num_children(GSF_INFILE(iChild)) >= 0; }

// The first child of that exact name and kind, as a new reference; null when
// there is none.
GsfInput* FindChild(IStorage* iParent, const MORLString& iName, MORLElementKind iKind)
{
    if (!iParent) return nullptr;
    for (const Child& child : iParent->children) {
        if (child.name != iName) continue;
        GsfInput* input = gsf_infile_child_by_index(iParent->infile, child.index);
        if (!input) continue;
        if (IsStorage(input) == (iKind == MORLElementKind::Storage)) return input;
        g_object_unref(input);
    }
    return nullptr;
}
}  // namespace

IStorage* OpenStorage(const MORLFilePath& iPath, MORLFilePath& oWorkingPath)
{
    InitialiseOnce();
    oWorkingPath = MORLFilePath();
    GsfInput* input = OpenInput(iPath.GetPath().toUTF8());
    if (!input) return nullptr;

    std::vector<uint64_t> patches;
    if (!FileCheck(input).Run(patches)) {
        g_object_unref(input);
        return nullptr;
    }
    if (!patches.empty()) {
        GsfInput* copy = PatchedCopy(input, patches);
        g_object_unref(input);
        if (!copy) return nullptr;
        input = copy;
    }
    const gsf_off_t fileSize = gsf_input_size(input);
    GError* error = nullptr;
    GsfInfile* infile = gsf_infile_msole_new(input, &error);
    if (error) g_clear_error(&error);
    g_object_unref(input);  // the infile holds its own reference
    if (!infile) return nullptr;
    return MakeStorage(infile, fileSize);
}

IStorage* OpenStorage(IStorage* iParent, const MORLString& iName)
{
    GsfInput* child = FindChild(iParent, iName, MORLElementKind::Storage);
    return child ? MakeStorage(GSF_INFILE(child), iParent->fileSize) : nullptr;
}

IStream* OpenStream(IStorage* iParent, const MORLString& iName)
{
    GsfInput* child = FindChild(iParent, iName, MORLElementKind::Stream);
    return child ? new IStream{child, UsableSize(child, iParent->fileSize)} : nullptr;
}

bool GetStreamSize(IStream* iStream, unsigned long& oSize)
{
    oSize = iStream ? iStream->size : 0;
    return iStream != nullptr;
}

bool ReadStream(IStream* iStream, char* oBuffer, unsigned long iSize)
{
    if (!oBuffer) return iSize == 0;
    const unsigned long wanted = iStream ? std::min(iSize, iStream->size) : 0;
    unsigned long done = 0;
    if (iStream) {
        // A read fails whole when any of its sectors is lost, so after a failed
        // piece the bytes before the loss are taken sector by sector.
        constexpr unsigned long kPiece = 65536;
        constexpr unsigned long kSmallestSector = 512;
        unsigned long step = kPiece;
        while (done < wanted) {
            const unsigned long piece = std::min(step, wanted - done);
            if (gsf_input_seek(iStream->input, static_cast<gsf_off_t>(done), G_SEEK_SET) ||
                !gsf_input_read(iStream->input, piece, reinterpret_cast<guint8*>(oBuffer + done))) {
                if (step == kSmallestSector) break;
                step = kSmallestSector;
                continue;
            }
            done += piece;
        }
    }
    std::memset(oBuffer + done, 0, iSize - done);
    return done == iSize;
}

bool CloseStream(IStream* iStream)
{
    if (!iStream) return true;
    g_object_unref(iStream->input);
    delete iStream;
    return true;
}

bool CloseStorage(IStorage* iStorage)
{
    if (!iStorage) return true;
    g_object_unref(iStorage->infile);
    delete iStorage;
    return true;
}

namespace {
// Kind and size of each child; a child that does not open is an unreadable stream.
void ListChildren(IStorage* iStorage, MORLDynamicArray<MORLStStorageElement>& oElements)
{
    for (const Child& child : iStorage->children) {
        MORLStStorageElement element{child.name, MORLElementKind::Stream, 0};
        if (GsfInput* input = gsf_infile_child_by_index(iStorage->infile, child.index)) {
            if (IsStorage(input))
                element.kind = MORLElementKind::Storage;
            else
                element.size = UsableSize(input, iStorage->fileSize);
            g_object_unref(input);
        }
        oElements.Append(std::move(element));
    }
}

bool NamesOfKind(IStorage* iStorage, MORLElementKind iKind, MORLDynamicArray<MORLString>& oNames)
{
    oNames.Clear();
    if (!iStorage) return false;
    MORLDynamicArray<MORLStStorageElement> elements;
    ListChildren(iStorage, elements);
    for (const MORLStStorageElement& element : elements)
        if (element.kind == iKind) oNames.Append(element.name);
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
    ListChildren(iStorage, oElements);
    return true;
}
