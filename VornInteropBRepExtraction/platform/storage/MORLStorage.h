// Structured-storage access: reads Microsoft compound files (a tree of named
// storages and streams), versions 3 and 4, with the project's own reader.
//
// Contracts shared by every operation below:
// - Handles (IStorage*, IStream*) are opaque. Each one returned must be closed
//   exactly once with CloseStorage / CloseStream; close order does not matter
//   (a child keeps what it needs of its file alive). Null handles are accepted
//   everywhere and give empty or false results.
// - Children always come in the compound-file order: shorter names first
//   (length in UTF-16 units), then by upper-cased UTF-16 units, whatever order
//   the file keeps them in.
// - Child names are matched exactly, letter case included.
// - A file is refused (the root OpenStorage gives null) when its header or
//   allocation table cannot be trusted, when its directory's sector chain
//   loops, or when its tree links point back into the tree (a cycle, a link to
//   the root or to the entry itself). A link outside the directory is taken as
//   no link, and a directory entry of an impossible kind or name length is
//   left out; the siblings of either stay. Trees
//   of any width and depth are read in time n log n, without recursion. A
//   damaged file gives null or a partial tree, never a crash, a hang or memory
//   beyond its directory, its allocation tables and the stream being read.
// - A stream whose declared size cannot be right (beyond the end of the file,
//   or 2^31 bytes and more, too large for 32-bit sizes) opens, but as an empty
//   stream: GetStreamSize gives 0 and a read reports it damaged.
// - A stream whose sector chain is broken, loops or ends before its declared
//   size reads the bytes its chain holds; the rest reads as 0 and the read
//   reports it damaged. So does a file that shrinks while it is read.
// - Bytes are read from the file when a stream is read, straight into the
//   caller's buffer: the file is never mapped or copied whole. Nothing is
//   printed and no process-wide state is touched.
// - Handles of one file must be used by one thread at a time; different files
//   may be read on different threads.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ZELUnicodeString;

// The handle types have names of the adapter's own; IStorage and IStream,
// the names its users write, are aliases of them. So the program never holds
// a second type of COM's names (and the symbols carry the adapter's names),
// even where the system's structured storage is linked in too.
struct MORLStorageHandle;
struct MORLStreamHandle;
using IStorage = MORLStorageHandle;
using IStream = MORLStreamHandle;

// Text of the storage layer: UTF-16 units. Narrow text is UTF-8. Positions
// count units from 0; searches give -1 when nothing is found.
class MORLString {
public:
    MORLString() = default;
    // A null pointer gives the empty string.
    MORLString(const char* iUtf8);  // NOLINT: implicit by design
    explicit MORLString(std::u16string iUnits);
    static MORLString FromUTF8(const std::string& iUtf8);

    bool startsWith(const MORLString& iPrefix) const;
    // Position of the last occurrence of iChar, -1 when absent.
    int lastIndexOf(char16_t iChar) const;
    // The text from iStart to the end; empty when iStart is past the end, the
    // whole text when iStart is negative.
    MORLString substring(int iStart) const;
    // Count of UTF-16 units.
    int length() const;

    // Both conversions write zero-terminated text into oBuffer. iCapacity is
    // the number of elements of oBuffer, the terminator included; nothing is
    // written when it is below 1 or oBuffer is null. A text that does not fit
    // is cut at a character boundary (never inside a UTF-8 sequence or a
    // surrogate pair). Return true when the whole text fitted.
    bool convertToUTF8(char* oBuffer, int iCapacity) const;
    // wchar_t of 32 bits receives code points (an unpaired surrogate becomes
    // U+FFFD); wchar_t of 16 bits receives UTF-16 units.
    bool convertToWideCharacter(wchar_t* oBuffer, int iCapacity) const;

    std::string toUTF8() const;
    ZELUnicodeString toUnicodeString() const;
    const std::u16string& units() const { return _units; }

    bool operator==(const MORLString& iOther) const { return _units == iOther._units; }
    bool operator!=(const MORLString& iOther) const { return _units != iOther._units; }

private:
    std::u16string _units;
};

// Negative, 0 or positive as iLeft comes before, with or after iRight in the
// compound-file order (length first, then upper-cased UTF-16 units; names equal
// but for case are then ordered by their raw units).
int MORLCompareNames(const MORLString& iLeft, const MORLString& iRight);

// A file path (UTF-8). The flag is carried for the caller; the layer does not
// use it.
class MORLFilePath {
public:
    MORLFilePath() = default;
    explicit MORLFilePath(const char* iPath, bool iFlag = false) : _path(iPath), _flag(iFlag) {}
    const MORLString& GetPath() const { return _path; }
    bool GetFlag() const { return _flag; }

private:
    MORLString _path;
    bool _flag = false;
};

// Growable array whose elements are addressed from 0.
template <typename T>
class MORLDynamicArray {
public:
    int Size() const { return static_cast<int>(_items.size()); }
    bool IsEmpty() const { return _items.empty(); }
    T& operator[](int iIndex) { return _items[static_cast<size_t>(iIndex)]; }
    const T& operator[](int iIndex) const { return _items[static_cast<size_t>(iIndex)]; }
    void Append(T iItem) { _items.push_back(std::move(iItem)); }
    void Clear() { _items.clear(); }
    typename std::vector<T>::const_iterator begin() const { return _items.begin(); }
    typename std::vector<T>::const_iterator end() const { return _items.end(); }

private:
    std::vector<T> _items;
};

enum class MORLElementKind { Storage, Stream };

// One child of a storage. size is the stream's byte count as GetStreamSize
// gives it (0 for an unreadable stream), 0 for a storage.
struct MORLStStorageElement {
    MORLString name;
    MORLElementKind kind = MORLElementKind::Stream;
    unsigned long size = 0;
};

// Opens a compound file. oWorkingPath is always left empty: the layer reads the
// file in place and makes no working file. Null when the file cannot be read
// as a compound file or is refused by the checks above.
IStorage* OpenStorage(const MORLFilePath& iPath, MORLFilePath& oWorkingPath);
// The same over bytes of the caller's: iSize bytes that iReader reads at an
// offset (up to the count asked for; fewer where the bytes end or fail). The
// reader is called while handles of the file are used, and must outlive them.
IStorage* OpenStorage(unsigned long long iSize,
                      std::function<size_t(unsigned long long iOffset, size_t iCount, void* oBytes)> iReader);
// The child storage of that exact name; null when there is none (a stream of
// that name does not count).
IStorage* OpenStorage(IStorage* iParent, const MORLString& iName);
// The child stream of that exact name; null when there is none (a storage of
// that name does not count) or when it cannot be opened.
IStream* OpenStream(IStorage* iParent, const MORLString& iName);

// oSize = the stream's byte count, 0 for an unreadable stream. False for a null
// stream (oSize is then 0).
bool GetStreamSize(IStream* iStream, unsigned long& oSize);
// Reads the stream from its start into oBuffer, iSize bytes. Bytes that cannot
// be read (past the stream's end, or lost to a damaged file) are set to 0 and
// the result is false.
bool ReadStream(IStream* iStream, char* oBuffer, unsigned long iSize);

// Why a read gave fewer bytes than asked for.
enum class MORLReadStatus {
    Complete,       // every byte asked for was read
    PastStreamEnd,  // more was asked for than the stream holds (or the stream is null)
    Damaged,        // the stream's chain or the file held less than the stream declares
};
// As above, and oStatus says which bytes are missing and why; oHeld, when
// given, gets the number of bytes from the stream's start that were really
// read (the rest of the buffer is zeros).
bool ReadStream(IStream* iStream, char* oBuffer, unsigned long iSize, MORLReadStatus& oStatus,
                unsigned long* oHeld = nullptr);
// A stream read piece by piece, for streams too large to hold whole: the
// bytes its chain really holds from its start (at most its size), found once
// per stream; oStatus is Damaged when that is less than its size.
unsigned long StreamBytesHeld(IStream* iStream, MORLReadStatus& oStatus);
// Up to iSize bytes of the stream from iOffset into oBuffer; the count read.
// Fewer than asked for means the stream ends there: at the bytes it holds,
// or where the file came short.
unsigned long ReadStreamAt(IStream* iStream, unsigned long long iOffset, char* oBuffer, unsigned long iSize);
// Whether other threads may read the stream with ReadStreamAtConcurrently
// while its owner goes on using it; it then reads as ReadStreamAt, once
// StreamBytesHeld has been asked.
bool StreamReadsConcurrently(IStream* iStream);
unsigned long ReadStreamAtConcurrently(IStream* iStream, unsigned long long iOffset, char* oBuffer,
                                       unsigned long iSize);
// Whether the stream's sectors are scattered over the file: in stream order
// they lie in runs of 64 KiB or less on average, each far from the next
// (more than 16 KiB), so that reading it piece by piece costs about a system
// call per run, where ReadStream joins its sectors into large reads in file
// order. Sectors in turns with another stream's are not scattered: nearby
// pieces are read together either way.
bool StreamIsFragmented(IStream* iStream);
// Null is accepted and does nothing.
bool CloseStream(IStream* iStream);
bool CloseStorage(IStorage* iStorage);

// Each fills oNames / oElements afresh (emptied first), in the compound-file
// order. False for a null storage.
bool GetStorageNames(IStorage* iStorage, MORLDynamicArray<MORLString>& oNames);
bool GetStreamNames(IStorage* iStorage, MORLDynamicArray<MORLString>& oNames);
bool GetChildElements(IStorage* iStorage, MORLDynamicArray<MORLStStorageElement>& oElements);

struct MORLStorageCloser {
    void operator()(IStorage* iStorage) const { CloseStorage(iStorage); }
};
struct MORLStreamCloser {
    void operator()(IStream* iStream) const { CloseStream(iStream); }
};
using MORLStoragePtr = std::unique_ptr<IStorage, MORLStorageCloser>;
using MORLStreamPtr = std::unique_ptr<IStream, MORLStreamCloser>;
