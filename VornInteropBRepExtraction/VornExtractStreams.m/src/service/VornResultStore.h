// Where an extraction's section files go: into the per-file directory, or,
// when the host asked for it, into memory held by the service object under
// the same names. The scan, the drivers and the accessors name sections the
// same way either way; only the writer and the reader below tell the two apart.
#pragma once

#include <set>
#include <string>
#include <unordered_map>

#include "VornChunk.h"
#include "ZELOmxArray.h"
#include "ZELSystem.h"
#include "ZELUnicodeString.h"

class VornExtractStreamsServices;

// Section bytes by the path their file would have, without the long-path
// prefix (whether a path carries it depends only on its length).
class VornMemoryResults {
public:
    // An empty section at iPath, replacing any of that name.
    std::string& Create(const ZELUnicodeString& iPath);
    const std::string* Find(const ZELUnicodeString& iPath) const;
    void Remove(const ZELUnicodeString& iPath);
    // The file-name parts of the sections held under iDirectory.
    ZELListValZELUnicodeString NamesIn(const ZELUnicodeString& iDirectory) const;
    void Clear();

private:
    std::unordered_map<std::u16string, std::string> _sections;
};

// The results of one service object as its next extraction keeps them.
struct VornResultMode {
    // What the host asked for; takes effect at the next Init.
    bool requestMemory = false;
    // Where the results of the current extraction are.
    bool inMemory = false;
    VornMemoryResults memory;
    // Per-file names of extractions kept in memory: no directory of that
    // name is this object's, so Cleanup removes none.
    std::set<std::u16string> memoryNames;
    // The sections the current extraction wrote whole into files, by their
    // paths as the memory results key them. Only these are ever read back: a
    // file of the same name that this extraction did not write (one put into
    // the directory by somebody else) is not a result.
    std::set<std::u16string> written;
};

VornResultMode& VornResults(const VornExtractStreamsServices& iServices);

// One section being written, to a file or to memory. Appending without a
// section drops the bytes and still counts as kept; once a write has failed
// the section can never be whole, so nothing more is written to it.
class VornSectionWriter final : public VornChunkTarget {
public:
    // The section goes where the current extraction of iServices keeps its results.
    explicit VornSectionWriter(const VornExtractStreamsServices& iServices);
    ~VornSectionWriter();
    VornSectionWriter(const VornSectionWriter&) = delete;
    VornSectionWriter& operator=(const VornSectionWriter&) = delete;

    // Starts the section iPath, replacing any of that name. oLongPath: the
    // file's name needed the long-path prefix.
    long Create(const ZELUnicodeString& iPath, bool& oLongPath);
    bool Append(const char* iBytes, unsigned int iSize) override;
    bool IsOpen() const { return _file != 0 || _bytes != nullptr; }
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
    VornResultMode& _results;
    VornMemoryResults* _memory;
    ZELUnicodeString _path;
    // A raw handle rather than ZELFileHandle: ReleaseFile hands it on open.
    unsigned int _file = 0;
    std::string* _bytes = nullptr;
    bool _failed = false;
    unsigned long long _kept = 0;
};

// Reads the section iPath whole into a new[] buffer the caller owns, from
// wherever the object's current extraction keeps it; null when there is none.
char* VornReadResult(const VornExtractStreamsServices& iServices, const ZELUnicodeString& iPath, int& oSize);
// The file-name parts of the sections the object's current extraction wrote.
ZELListValZELUnicodeString VornResultNames(const VornExtractStreamsServices& iServices);
void VornRemoveResult(const VornExtractStreamsServices& iServices, const ZELUnicodeString& iPath);
