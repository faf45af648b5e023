#include "VornResultStore.h"

#include <algorithm>
#include <limits>

#include "VornFiles.h"
#include "VornServiceAccess.h"
#include "VornText.h"
#include "VornTrace.h"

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

}  // namespace

std::string& VornMemoryResults::Create(const ZELUnicodeString& iPath)
{
    // The writer keeps a pointer to this string. Later insertions into an unordered_map leave it
    // valid, but Remove of this path or Clear ends it.
    std::string& bytes = _sections[Key(iPath)];
    // An entry already there keeps its old bytes until cleared, and Append would add the new ones
    // behind them.
    bytes.clear();
    return bytes;
}

const std::string* VornMemoryResults::Find(const ZELUnicodeString& iPath) const
{
    const auto found = _sections.find(Key(iPath));
    return found == _sections.end() ? nullptr : &found->second;
}

void VornMemoryResults::Remove(const ZELUnicodeString& iPath) { _sections.erase(Key(iPath)); }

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

void VornMemoryResults::Clear() { _sections.clear(); }

VornResultMode& VornResults(const VornExtractStreamsServices& iServices)
{
    return VornServiceAccess::Record(iServices).results;
}

VornSectionWriter::~VornSectionWriter()
{
    // Closes the handle but keeps the section, unlike Discard; after ReleaseFile there is nothing
    // left to close.
    if (_file != 0) ZELFClose(_file);
}

VornSectionWriter::VornSectionWriter(const VornExtractStreamsServices& iServices)
    : _results(VornResults(iServices)), _memory(_results.inMemory ? &_results.memory : nullptr)
{
}

long VornSectionWriter::Create(const ZELUnicodeString& iPath, bool& oLongPath)
{
    oLongPath = false;
    _path = iPath;
    _failed = false;
    _kept = 0;
    if (_memory) {
        _bytes = &_memory->Create(iPath);
        return ZEL_S_OK;
    }
    if (_file != 0) ZELFClose(_file);
    _file = 0;
    // Replaced: not a result again until it is whole.
    _results.written.erase(Key(iPath));
    const long result = VornOpenFile(iPath, "wb+", &_file, oLongPath);
    if (ZELFailed(result)) _file = 0;
    return result;
}

bool VornSectionWriter::Append(const char* iBytes, unsigned int iSize)
{
    if (!IsOpen()) return true;
    if (_failed) return false;
    if (_bytes) {
        _bytes->append(iBytes, iSize);
    } else {
        size_t written = 0;
        // A short write fails even when the call itself succeeds, for example 100 bytes written of
        // 4096.
        _failed = ZELFailed(ZELFWrite(_file, iBytes, iSize, &written)) || written != iSize;
    }
    if (!_failed) _kept += iSize;
    return !_failed;
}

bool VornSectionWriter::Finish()
{
    if (!IsOpen()) return true;
    _bytes = nullptr;
    const bool closed = _file == 0 || ZELSucceeded(ZELFClose(_file));
    _file = 0;
    if (closed && !_failed) {
        if (!_memory) _results.written.insert(Key(_path));
        _path = ZELUnicodeString();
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
    if (_memory) _memory->Remove(_path);
    else _ZELDeleteFile(_path);
    _results.written.erase(Key(_path));
    _path = ZELUnicodeString();
}

unsigned int VornSectionWriter::ReleaseFile()
{
    // The caller writes the rest of the section and closes it.
    if (_file != 0) _results.written.insert(Key(_path));
    const unsigned int file = _file;
    _file = 0;
    return file;
}

char* VornReadResult(const VornExtractStreamsServices& iServices, const ZELUnicodeString& iPath, int& oSize)
{
    const VornResultMode& results = VornResults(iServices);
    if (!results.inMemory) {
        if (results.written.count(Key(iPath)) != 0) return ReadFile(iPath, oSize);
        Trace(("    FAILED to Open " + iPath + "\n"), 1);
        return nullptr;
    }
    const std::string* bytes = results.memory.Find(iPath);
    if (!bytes) {
        Trace(("    FAILED to Open " + iPath + "\n"), 1);
        return nullptr;
    }
    // The interface counts bytes in a signed 32-bit int.
    if (bytes->size() > static_cast<size_t>(std::numeric_limits<int>::max())) return nullptr;
    oSize = static_cast<int>(bytes->size());
    char* buffer = new char[bytes->size()];
    std::copy(bytes->begin(), bytes->end(), buffer);
    return buffer;
}

ZELListValZELUnicodeString VornResultNames(const VornExtractStreamsServices& iServices)
{
    const VornResultMode& results = VornResults(iServices);
    const ZELUnicodeString& directory = VornServiceAccess::ExtractPath(iServices);
    if (results.inMemory) return results.memory.NamesIn(directory);
    ZELListValZELUnicodeString names;
    const std::u16string prefix = DirectoryKey(directory);
    for (const std::u16string& key : results.written) {
        if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0)
            names.Append(ZELUnicodeString(key.substr(prefix.size())));
    }
    return names;
}

void VornRemoveResult(const VornExtractStreamsServices& iServices, const ZELUnicodeString& iPath)
{
    VornResultMode& results = VornResults(iServices);
    results.written.erase(Key(iPath));
    if (results.inMemory) results.memory.Remove(iPath);
    else _ZELDeleteFile(iPath);
}
