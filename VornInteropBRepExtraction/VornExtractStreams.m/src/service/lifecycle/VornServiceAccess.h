// How the service's own helpers reach the object's private operations and
// members. Internal: the public header only declares this struct a friend.
#pragma once

#include <cstddef>
#include <functional>

#include "core/VornByteSource.h"
#include "VornExtractStreamsServices.h"
#include "service/lifecycle/VornExtractionRecord.h"
#include "service/base/VornText.h"

class VornScanBytes;

// Reads up to iCount bytes at iOffset of an input the host holds; the count
// read, fewer where the input ends or fails.
using VornByteReader = std::function<size_t(unsigned long long iOffset, size_t iCount, void* oBytes)>;

struct VornServiceAccess {
    // The steps of the two drivers, defined beside each driver.
    struct CompoundDriver;
    struct DirectoryDriver;

    static VornExtractionRecord& Record(const VornExtractStreamsServices& iServices)
    {
        return iServices._lastExtraction.Get();
    }
    static unsigned int FileVersion(const VornExtractStreamsServices& iServices) { return iServices._fileVer; }
    static const ZELUnicodeString& ExtractPath(const VornExtractStreamsServices& iServices)
    {
        return iServices._extractPath;
    }
    static const ZELOmxArray<int>& ConfigList(const VornExtractStreamsServices& iServices)
    {
        return iServices._configList;
    }
    static const ZELOmxArray<ZELUnicodeString>& AssemblyBodies(const VornExtractStreamsServices& iServices)
    {
        return iServices._assemblyBodies;
    }
    // Lists the attachment iName, whose section file is iFile in the
    // per-file directory.
    static void ListAttachment(VornExtractStreamsServices& ioServices, const ZELUnicodeString& iName,
                               const ZELUnicodeString& iFile)
    {
        ioServices._assemblyBodies.Append(iName);
        Record(ioServices).attachmentFiles.push_back(iFile);
    }
    static const BodyIdMap& ImportedBodyIds(const VornExtractStreamsServices& iServices)
    {
        return iServices._importedBodyIds;
    }
    // Every later path built from the work directory then carries the
    // long-path prefix and passes the long-path check unchanged.
    static void PrefixWorkDirectory(VornExtractStreamsServices& ioServices)
    {
        VornAddLongPathPrefix(ioServices._extractRootPath);
        VornAddLongPathPrefix(ioServices._extractPath);
    }
    // The scan of BruteForceExtraction over bytes already opened, with its
    // rules, section files and imported-body record.
    static ZELOmxArray<ZELOmxArray<ZELUnicodeString>> ScanSections(VornExtractStreamsServices& ioServices,
                                                                   const ZELUnicodeString& iStreamName,
                                                                   VornScanBytes& ioBytes, int iConfig,
                                                                   bool iIgnoreIsConsumed, const char* iKey,
                                                                   unsigned int iKeyLength);
    // BruteForceExtraction of a stream that ioStream reads piece by piece.
    static ZELOmxArray<ZELOmxArray<ZELUnicodeString>> ScanStreamPieces(VornExtractStreamsServices& ioServices,
                                                                       const ZELUnicodeString& iStreamName,
                                                                       VornStreamReader& ioStream, long long iSize,
                                                                       int iConfig);
    // The per-file directory that sections of an extraction kept in memory
    // go to once the memory results reach their budget, made at the first call.
    static long SpillDirectory(VornExtractStreamsServices& ioServices, ZELUnicodeString& oPath);
    // Removes that directory with its files, if there is one.
    static void DropSpillDirectory(VornExtractStreamsServices& ioServices);
    static int CleanupCount(const VornExtractStreamsServices& iServices) { return iServices._cleanupPaths.Size(); }
    // An extraction that failed leaves nothing behind: its results are
    // dropped and its per-file directory goes with what was written into it.
    static void DiscardFailedExtraction(VornExtractStreamsServices& ioServices);
    // ExtractStreams of a compound file of iSize bytes that iReader reads;
    // iName stands for its path (traces, the extension rule, the per-file
    // directory's name).
    static long ExtractCompoundBytes(VornExtractStreamsServices& ioServices, const ZELUnicodeString& iName,
                                     unsigned long long iSize, const VornByteReader& iReader, int iRequestedConfig);
    // BruteForceExtraction of a whole input of iSize bytes that iReader reads,
    // through the scan's window.
    static void ScanBytes(VornExtractStreamsServices& ioServices, const ZELUnicodeString& iName,
                          unsigned long long iSize, const VornByteReader& iReader);
    // Applies a long path that a reader used, once it has finished.
    static void ApplyLongPathUse(VornExtractStreamsServices& ioServices)
    {
        VornExtractionRecord& record = Record(ioServices);
        if (record.longPathUsed) PrefixWorkDirectory(ioServices);
        record.longPathUsed = false;
    }
};

// Held by a driver from the end of its Init: an extraction that ends, by any
// path, without having been listed for Cleanup failed, and is discarded.
class VornFailedExtractionGuard {
public:
    explicit VornFailedExtractionGuard(VornExtractStreamsServices& ioServices);
    ~VornFailedExtractionGuard();
    VornFailedExtractionGuard(const VornFailedExtractionGuard&) = delete;
    VornFailedExtractionGuard& operator=(const VornFailedExtractionGuard&) = delete;

private:
    VornExtractStreamsServices& _services;
    const int _listed;
};
