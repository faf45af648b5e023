// Section files written to the per-file directory or held in memory, and read back.
#include "service/results/VornResultStore.h"

#include <algorithm>
#include <limits>

#include "service/results/VornFileAccess.h"
#include "service/events/VornServiceEvents.h"
#include "service/results/VornWorkDirectory.h"
#include "service/base/VornPaths.h"
#include "service/events/VornTrace.h"

namespace {

// A path as the memory results know it: without the long-path prefix, which
// the work directory's paths take or not by their length alone.
std::u16string Key(const ZELUnicodeString& iPath)
{
    const std::u16string& units = iPath.Units();
    if (!VornHasLongPathPrefix(iPath)) return units;
    return units.substr(kVornLongPathPrefix.Units().size());
}

// The directory as the key of every path joined to it starts, separator included.
std::u16string DirectoryKey(const ZELUnicodeString& iDirectory)
{
    const std::u16string probe = Key(VornJoinPath(iDirectory, ZELUnicodeString("x")));
    return probe.substr(0, probe.size() - 1);
}

// Removes a file of the per-file directory, with the long-path rule its
// opening applied.
void DeleteWorkFile(const ZELUnicodeString& iPath)
{
    ZELUnicodeString path = iPath;
    if (VornNeedsLongPathPrefix(path)) VornAddLongPathPrefix(path);
    _ZELDeleteFile(path);
}

}  // namespace

// Pieces grow with the section up to this size, then stay at it: a small
// section takes little more than its size, and a large one never has more
// than a piece's worth unused.
constexpr size_t kSmallestPiece = 4096;
constexpr size_t kLargestPiece = VornSparePieces::kPieceSize;

std::unique_ptr<char[]> VornSparePieces::Take()
{
    if (_pieces.empty()) return std::unique_ptr<char[]>(new char[kPieceSize]);
    std::unique_ptr<char[]> piece = std::move(_pieces.back());
    _pieces.pop_back();
    return piece;
}

void VornSparePieces::Keep(std::unique_ptr<char[]> iPiece)
{
    if (_pieces.size() < kKept) _pieces.push_back(std::move(iPiece));
}

VornMemorySection::Piece::Piece(const Piece& iOther)
    : bytes(new char[iOther.capacity]), size(iOther.size), capacity(iOther.capacity)
{
    std::copy(iOther.bytes.get(), iOther.bytes.get() + iOther.size, bytes.get());
}

VornMemorySection::Piece& VornMemorySection::Piece::operator=(const Piece& iOther)
{
    if (this != &iOther) *this = Piece(iOther);
    return *this;
}

size_t VornMemorySection::NextCapacity(size_t iNeeded) const
{
    return std::max(iNeeded, std::min(std::max(_size, kSmallestPiece), kLargestPiece));
}

size_t VornMemorySection::GrowthFor(size_t iSize) const
{
    const size_t spare = _pieces.empty() ? 0 : _pieces.back().capacity - _pieces.back().size;
    return iSize <= spare ? 0 : NextCapacity(iSize - spare);
}

void VornMemorySection::Append(const char* iBytes, size_t iSize, VornSparePieces& ioSpare)
{
    while (iSize > 0) {
        if (_pieces.empty() || _pieces.back().size == _pieces.back().capacity) {
            Piece piece;
            piece.capacity = NextCapacity(iSize);
            piece.bytes = piece.capacity == kLargestPiece ? ioSpare.Take()
                                                          : std::unique_ptr<char[]>(new char[piece.capacity]);
            _pieces.push_back(std::move(piece));
            _held += _pieces.back().capacity;
        }
        Piece& last = _pieces.back();
        const size_t taken = std::min(iSize, last.capacity - last.size);
        std::copy(iBytes, iBytes + taken, last.bytes.get() + last.size);
        last.size += taken;
        _size += taken;
        iBytes += taken;
        iSize -= taken;
    }
}

bool VornMemorySection::AppendsFullPiece(size_t iSize) const
{
    const bool lastFull = _pieces.empty() || _pieces.back().size == _pieces.back().capacity;
    return iSize > 0 && iSize <= kLargestPiece && lastFull && NextCapacity(iSize) == kLargestPiece;
}

void VornMemorySection::AppendPiece(std::unique_ptr<char[]> iBytes, size_t iSize)
{
    Piece piece;
    piece.bytes = std::move(iBytes);
    piece.size = iSize;
    piece.capacity = kLargestPiece;
    _pieces.push_back(std::move(piece));
    _held += kLargestPiece;
    _size += iSize;
}

void VornMemorySection::Release(VornSparePieces& ioSpare)
{
    for (Piece& piece : _pieces)
        if (piece.capacity == kLargestPiece) ioSpare.Keep(std::move(piece.bytes));
    *this = VornMemorySection();
}

void VornMemorySection::CopyTo(char* oBytes) const
{
    EachPiece([&](const char* iBytes, size_t iSize) {
        oBytes = std::copy(iBytes, iBytes + iSize, oBytes);
        return true;
    });
}

VornMemorySection& VornMemoryResults::Create(const ZELUnicodeString& iPath)
{
    VornMemorySection& section = _sections[Key(iPath)];
    _held -= section.Held();
    section.Release(_spare);
    return section;
}

const VornMemorySection* VornMemoryResults::Find(const ZELUnicodeString& iPath) const
{
    const auto found = _sections.find(Key(iPath));
    return found == _sections.end() ? nullptr : &found->second;
}

void VornMemoryResults::Append(VornMemorySection& ioSection, const char* iBytes, size_t iSize)
{
    const size_t before = ioSection.Held();
    ioSection.Append(iBytes, iSize, _spare);
    _held += ioSection.Held() - before;
}

bool VornMemoryResults::AppendTaking(VornMemorySection& ioSection, VornScratchBuffer& ioBuffer, size_t iSize)
{
    if (ioBuffer.Capacity() != kLargestPiece || !ioSection.AppendsFullPiece(iSize)) return false;
    std::unique_ptr<char[]> bytes = _spare.Take();
    size_t capacity = kLargestPiece;
    ioBuffer.Exchange(bytes, capacity);
    ioSection.AppendPiece(std::move(bytes), iSize);
    _held += kLargestPiece;
    return true;
}

void VornMemoryResults::Remove(const ZELUnicodeString& iPath)
{
    const auto found = _sections.find(Key(iPath));
    if (found == _sections.end()) return;
    _held -= found->second.Held();
    found->second.Release(_spare);
    _sections.erase(found);
}

ZELListValZELUnicodeString VornMemoryResults::NamesIn(const ZELUnicodeString& iDirectory) const
{
    const std::u16string prefix = DirectoryKey(iDirectory);
    ZELListValZELUnicodeString names;
    for (const auto& section : _sections) {
        const std::u16string& key = section.first;
        if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0)
            names.Append(ZELUnicodeString(key.substr(prefix.size())));
    }
    return names;
}

void VornMemoryResults::Clear()
{
    for (auto& section : _sections) section.second.Release(_spare);
    _sections.clear();
    _held = 0;
}

long VornSpillDirectory(VornResultMode& ioResults, const VornWorkPaths& iPaths, ZELUnicodeString& oPath)
{
    if (ioResults.spillPath.IsEmpty()) {
        if (!iPaths.directory.Usable()) return ZEL_E_FAIL;
        const long made = VornMakePerFileDirectory(iPaths.directory, iPaths.rootPath, iPaths.fileName,
                                                   ioResults.spillName, ioResults.spillPath);
        if (ZELFailed(made)) {
            ioResults.spillName = ZELUnicodeString();
            ioResults.spillPath = ZELUnicodeString();
            return made;
        }
    }
    oPath = ioResults.spillPath;
    return ZEL_S_OK;
}

void VornDropSpillDirectory(VornResultMode& ioResults, const VornWorkPaths& iPaths)
{
    ioResults.spilled.clear();
    const ZELUnicodeString name = ioResults.spillName;
    const ZELUnicodeString path = ioResults.spillPath;
    ioResults.spillName = ZELUnicodeString();
    ioResults.spillPath = ZELUnicodeString();
    // A copy of this object still reads from it; the last to let go removes it.
    if (name.IsEmpty() || !iPaths.directory.Release(name)) return;
    Trace(("Remove directory " + path + "\n"), 1);
    if (ZELFailed(iPaths.directory.Remove(iPaths.rootPath, name))) Trace("Failed to remove directory\n", 1);
}

VornSectionWriter::~VornSectionWriter()
{
    if (_file != 0) ZELFClose(_file);
}

VornSectionWriter::VornSectionWriter(VornEventRecord& ioEvents, VornResultMode& ioResults,
                                     const VornWorkPaths& iPaths)
    : _events(ioEvents),
      _results(ioResults),
      _paths(iPaths),
      _memory(_results.inMemory ? &_results.memory : nullptr)
{
}

namespace {

// Removes the file a section of iResults went to instead of memory, if any.
void ForgetSpilled(VornResultMode& ioResults, const ZELUnicodeString& iPath)
{
    const auto found = ioResults.spilled.find(Key(iPath));
    if (found == ioResults.spilled.end()) return;
    _ZELDeleteFile(found->second);
    ioResults.spilled.erase(found);
}

}  // namespace

long VornSectionWriter::Create(const ZELUnicodeString& iPath, bool& oLongPath)
{
    oLongPath = false;
    _path = iPath;
    _spillFile = ZELUnicodeString();
    _failed = false;
    _kept = 0;
    if (_file != 0) ZELFClose(_file);
    _file = 0;
    _measuring = _results.sizesOnly;
    if (_measuring) {
        _results.sizes.erase(Key(iPath));
        return ZEL_S_OK;
    }
    if (_memory) {
        ForgetSpilled(_results, iPath);
        _bytes = &_memory->Create(iPath);
        return ZEL_S_OK;
    }
    // Replaced: not a result again until it is whole.
    _results.written.erase(Key(iPath));
    if (_results.filesCreated.count(Key(iPath)) != 0) DeleteWorkFile(iPath);
    const long result = VornOpenFile(iPath, "wb+", &_file, oLongPath);
    if (ZELFailed(result)) {
        // Whatever holds the name is not this section's to remove.
        _file = 0;
        _path = ZELUnicodeString();
        return result;
    }
    _results.filesCreated.insert(Key(iPath));
    return result;
}

bool VornSectionWriter::MoveToFile()
{
    ZELUnicodeString directory;
    if (ZELFailed(VornSpillDirectory(_results, _paths, directory))) return false;
    // The section's own name, as file mode would give it.
    const std::u16string key = Key(_path);
    const std::u16string prefix = DirectoryKey(_paths.extractPath);
    const bool below = key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0;
    const ZELUnicodeString name(below ? key.substr(prefix.size()) : key.substr(key.find_last_of(u"/\\") + 1));
    _spillFile = VornJoinPath(directory, name);
    bool longPath = false;
    bool moved = ZELSucceeded(VornOpenFile(_spillFile, "wb+", &_file, longPath));
    if (!moved) _file = 0;
    if (moved) {
        moved = _bytes->EachPiece([&](const char* iBytes, size_t iSize) {
            size_t written = 0;
            return ZELSucceeded(ZELFWrite(_file, iBytes, iSize, &written)) && written == iSize;
        });
    }
    _memory->Remove(_path);
    _bytes = nullptr;
    Trace(("Results in memory past their budget, section kept in a file : " + _spillFile + "\n"), 1);
    return moved;
}

bool VornSectionWriter::Append(const char* iBytes, unsigned int iSize)
{
    // A section that could not move to a file is no longer open, and lost.
    if (_failed) return false;
    if (!IsOpen()) return true;
    if (_measuring) {
        _kept += iSize;
        return true;
    }
    if (_bytes && _memory->Held() + _bytes->GrowthFor(iSize) > _results.memoryBudget && !MoveToFile()) {
        _failed = true;
        return false;
    }
    if (_bytes) {
        _memory->Append(*_bytes, iBytes, iSize);
    } else {
        size_t written = 0;
        _failed = ZELFailed(ZELFWrite(_file, iBytes, iSize, &written)) || written != iSize;
    }
    if (!_failed) _kept += iSize;
    return !_failed;
}

// Inflated bytes that fill a piece of their own become that piece instead of
// being copied into it; anything else goes the way of Append.
bool VornSectionWriter::AppendTaking(VornScratchBuffer& ioBuffer, unsigned int iSize)
{
    const bool fits = !_failed && !_measuring && _bytes &&
                      _memory->Held() + _bytes->GrowthFor(iSize) <= _results.memoryBudget;
    if (!fits || !_memory->AppendTaking(*_bytes, ioBuffer, iSize)) return Append(ioBuffer.Data(), iSize);
    _kept += iSize;
    return true;
}

void VornSectionWriter::ReportIfTooLargeForTheClass() const
{
    if (_kept <= static_cast<unsigned long long>(std::numeric_limits<int>::max())) return;
    VornEvent event{VornStep::SectionTooLarge};
    const std::string name = ZELUnicodeString(ZELOmxFilePath(_path.CastToCharPtr()).GetFileName().c_str()).CastToCharPtr();
    event.text = name;
    event.number = static_cast<long long>(_kept);
    VornServiceEvents(_events, false).Report(event);
}

bool VornSectionWriter::Finish()
{
    if (!IsOpen() && !_failed) return true;
    _bytes = nullptr;
    const bool closed = _file == 0 || ZELSucceeded(ZELFClose(_file));
    _file = 0;
    if (closed && !_failed) {
        if (_measuring) {
            _results.sizes[Key(_path)] = static_cast<size_t>(_kept);
        } else if (!_memory) {
            _results.written.insert(Key(_path));
        }
        _measuring = false;
        if (!_spillFile.IsEmpty()) _results.spilled[Key(_path)] = _spillFile;
        ReportIfTooLargeForTheClass();
        _path = ZELUnicodeString();
        _spillFile = ZELUnicodeString();
        return true;
    }
    Discard();
    return false;
}

void VornSectionWriter::Discard()
{
    _bytes = nullptr;
    if (_file != 0) ZELFClose(_file);
    _file = 0;
    if (_path.IsEmpty()) return;
    if (_measuring) {
        _results.sizes.erase(Key(_path));
    } else if (_memory) {
        _memory->Remove(_path);
        ForgetSpilled(_results, _path);
        if (!_spillFile.IsEmpty()) _ZELDeleteFile(_spillFile);
    } else {
        DeleteWorkFile(_path);
        _results.filesCreated.erase(Key(_path));
    }
    _results.written.erase(Key(_path));
    _measuring = false;
    _path = ZELUnicodeString();
    _spillFile = ZELUnicodeString();
}

unsigned int VornSectionWriter::ReleaseFile()
{
    // The caller writes the rest of the section and closes it; one begun in
    // memory that went to a file is read from there.
    if (_file != 0 && !_memory) _results.written.insert(Key(_path));
    if (_file != 0 && _memory && !_spillFile.IsEmpty()) _results.spilled[Key(_path)] = _spillFile;
    const unsigned int file = _file;
    _file = 0;
    return file;
}

namespace {

// Where the current extraction keeps the section iPath: its bytes in memory,
// or the file it went to; neither when this extraction wrote none of that name.
struct ResultPlace {
    const VornMemorySection* memory = nullptr;
    ZELUnicodeString file;
    bool Found() const { return memory != nullptr || !file.IsEmpty(); }
};

ResultPlace Locate(const VornResultMode& iResults, const ZELUnicodeString& iPath)
{
    const std::u16string key = Key(iPath);
    ResultPlace place;
    if (!iResults.inMemory) {
        if (iResults.written.count(key) != 0) place.file = iPath;
    } else if (const auto spilled = iResults.spilled.find(key); spilled != iResults.spilled.end()) {
        place.file = spilled->second;
    } else {
        place.memory = iResults.memory.Find(iPath);
    }
    if (!place.Found()) Trace(("    FAILED to Open " + iPath + "\n"), 1);
    return place;
}

}  // namespace

char* VornReadResult(const VornResultMode& iResults, const ZELUnicodeString& iPath, size_t& oSize, size_t iLimit)
{
    const ResultPlace place = Locate(iResults, iPath);
    if (!place.file.IsEmpty()) return VornReadWholeFile(place.file, oSize, iLimit);
    if (!place.memory || place.memory->Size() > iLimit) return nullptr;
    oSize = place.memory->Size();
    char* buffer = new char[place.memory->Size()];
    place.memory->CopyTo(buffer);
    return buffer;
}

char* VornReadResult(const VornResultMode& iResults, const ZELUnicodeString& iPath, int& oSize)
{
    size_t size = 0;
    // The class counts bytes in a signed 32-bit int.
    char* bytes = VornReadResult(iResults, iPath, size, static_cast<size_t>(std::numeric_limits<int>::max()));
    if (bytes) oSize = static_cast<int>(size);
    return bytes;
}

bool VornResultSize(const VornResultMode& iResults, const ZELUnicodeString& iPath, size_t& oSize)
{
    const VornResultMode& results = iResults;
    if (results.sizesOnly) {
        const auto measured = results.sizes.find(Key(iPath));
        if (measured == results.sizes.end()) return false;
        oSize = measured->second;
        return true;
    }
    const ResultPlace place = Locate(results, iPath);
    if (!place.file.IsEmpty()) return VornWholeFileSize(place.file, oSize);
    if (!place.memory) return false;
    oSize = place.memory->Size();
    return true;
}

ZELListValZELUnicodeString VornResultNames(const VornResultMode& iResults, const ZELUnicodeString& iDirectory)
{
    const VornResultMode& results = iResults;
    const ZELUnicodeString& directory = iDirectory;
    ZELListValZELUnicodeString names = results.inMemory ? results.memory.NamesIn(directory) : ZELListValZELUnicodeString();
    const std::u16string prefix = DirectoryKey(directory);
    const auto addBelow = [&](const std::u16string& iKey) {
        if (iKey.size() > prefix.size() && iKey.compare(0, prefix.size(), prefix) == 0)
            names.Append(ZELUnicodeString(iKey.substr(prefix.size())));
    };
    if (results.inMemory) {
        for (const auto& spilled : results.spilled) addBelow(spilled.first);
    } else {
        for (const std::u16string& key : results.written) addBelow(key);
    }
    return names;
}

void VornRemoveResult(VornResultMode& ioResults, const ZELUnicodeString& iPath)
{
    VornResultMode& results = ioResults;
    results.written.erase(Key(iPath));
    results.filesCreated.erase(Key(iPath));
    if (results.inMemory) {
        results.memory.Remove(iPath);
        ForgetSpilled(results, iPath);
    } else {
        _ZELDeleteFile(iPath);
    }
}
