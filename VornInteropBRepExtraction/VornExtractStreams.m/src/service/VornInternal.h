// Internal helpers shared by the library's source files. Nothing here is
// exported from the shared library.
#pragma once

#include <memory>

#include "VornExtractStreamsServices.h"
#include "ZELResult.h"
#include "ZELUnicodeString.h"

// --- Name constants, built when the library is loaded. -----------------------
extern const ZELUnicodeString kVornLongPathPrefix;   // \\?\  .
extern const ZELUnicodeString kVornAttachments;      // "Attachments"
extern const ZELUnicodeString kVornContents;         // "Contents"
extern const ZELUnicodeString kVornConfigPrefix;     // "Config-"
extern const ZELUnicodeString kVornPartitionSuffix;  // "-Partition"
extern const ZELUnicodeString kVornFeatureBodies;    // "-FeatureBodies"
extern const ZELUnicodeString kVornResolvedFeatures; // "-ResolvedFeatures"
extern const ZELUnicodeString kVornLocalBodies;      // "LocalBodies"
extern const ZELUnicodeString kVornDataInfix;        // "-Data-"
extern const ZELUnicodeString kVornMeshInfix;        // "-Mesh-"
extern const ZELUnicodeString kVornVersionPrefix;    // "_MO_VERSION_"

// --- Trace channel. ----------------------------------------------------------

// Writes iMessage unchanged to standard error when "VornBRepExtractTraces" is
// set and iLevel is at or below its number (0 when it is not a number).
void Trace(const char* iMessage, int iLevel);
// The same decision without writing, so that callers on hot paths build a
// message only when it will be written.
bool TraceEnabled(int iLevel);

// The one-time readings of the environment ("ZELTemp", the trace setting).
// Tests start each case from a fresh reading with the reset.
bool VornTemporaryDirectory(ZELUnicodeString& oValue);
void VornResetProcessSettingsForTesting();

// --- Text helpers. -------------------------------------------------------------

// iDirectory with iName appended as a further path component.
ZELUnicodeString VornJoinPath(const ZELUnicodeString& iDirectory, const ZELUnicodeString& iName);
ZELUnicodeString VornNumber(int iValue);
ZELUnicodeString VornNumber(unsigned int iValue);
ZELUnicodeString VornNumber(long long iValue);

// " Partition stream found : " k ", Mesh stream found : " m, of the two
// lists a brute-force extraction returns, as the drivers' outline shows them.
ZELUnicodeString VornSectionCountsText(const ZELOmxArray<ZELOmxArray<ZELUnicodeString>>& iLists);

// --- Long paths. -------------------------------------------------------------

// Windows refuses paths of 260 characters or more unless they carry \\?\ .
constexpr int kVornMaxPath = 260;
bool VornHasLongPathPrefix(const ZELUnicodeString& iPath);
bool VornNeedsLongPathPrefix(const ZELUnicodeString& iPath);
// Puts the prefix in front unless the path already holds it.
void VornAddLongPathPrefix(ZELUnicodeString& ioPath);

// --- Files. --------------------------------------------------------------------

// Reads a whole file into a new[] buffer the caller owns; null on failure.
// oSize gets the file's size once it is open (a file too large for an int
// leaves it alone).
char* ReadFile(const ZELUnicodeString& iPath, int& oSize);
// The level-1 trace of an input that was refused because it is not a regular
// file (a named pipe, a device, a socket, a directory); nothing otherwise.
void VornTraceRefusedOpen(long iResult, const ZELUnicodeString& iPath);

class ZELFileView;

// The bytes of a stream source: the caller's buffer, or the whole of an open
// file (read into memory), which wins when both are given.
class VornStreamBytes {
public:
    VornStreamBytes(const char* iBuffer, unsigned int iSize, unsigned int iFile);
    ~VornStreamBytes();
    VornStreamBytes(const VornStreamBytes&) = delete;
    VornStreamBytes& operator=(const VornStreamBytes&) = delete;

    bool FromFile() const { return _view != nullptr; }
    // False when the file could not be read whole (it shrank, or a read
    // failed): Data() then holds the bytes that were read, nothing more.
    bool Complete() const;
    // The size the platform reports for the file (0 in buffer mode).
    long long FileSize() const { return _fileSize; }
    const char* Data() const { return _data; }
    long long Size() const { return _size; }

private:
    std::unique_ptr<ZELFileView> _view;
    const char* _data = nullptr;
    long long _size = 0;
    long long _fileSize = 0;
};

// True when iName can stand as one file name inside the per-file directory:
// not empty, not "." or "..", and free of "/", "\", ":" and NUL. Names from
// files are outside input and must not lead out of that directory.
bool VornIsSafeEntryName(const ZELUnicodeString& iName);

// --- Key searches in serialized streams. -------------------------------------
class ZELWOmxBinaryStream;

// Moves ioStream forward from its position until the 8-bit key is found.
// Returns the position just behind the key (reader left there), or 0 when
// the key is not found. The stride passes two bytes on behind a non-zero byte
// that does not start the key, so some occurrences are never examined; stored
// files are read that way and must keep giving the same answers.
long long SearchSpecificKey(ZELWOmxBinaryStream& ioStream, unsigned int iSize, const char* iKey,
                            unsigned int iKeyLength);
// Finds one of the UTF-16 import-type keys ("ipt", "igs", "stp", "prt.1")
// and its second occurrence; returns the position behind the second one plus
// the key's skip (reader left there), or 0.
long long SearchImportTypeKey(ZELWOmxBinaryStream& ioStream, long long iEnd);
