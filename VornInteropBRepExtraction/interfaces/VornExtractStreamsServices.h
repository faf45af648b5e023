// Public interface of the VornExtractStreams library.
//
// One VornExtractStreamsServices object is one extraction context. A host
// constructs it, extracts one part (".qtxprt") or assembly (".qtxasm") file with
// ExtractStreams, or the same tree unpacked into folders with
// ExtractStreamsFromDirectory, then asks for the bodies. Results live as files
// in a per-process work directory under the temporary directory ("ZELTemp",
// else the system's); Cleanup removes the per-input directories and the
// destructor removes the whole work directory of the process.
//
// Conventions:
// - Status results are HRESULTs: 0 (S_OK) or E_FAIL, the 32-bit 0x80004005
//   sign-extended into long, so a failure is negative on every platform.
// - Byte results are new[] buffers that belong to the caller, who releases
//   them with delete[]. A null pointer means no data; the size output is then
//   left as the caller set it.
// - Lists count from 1. No exception of the library's own crosses this
//   interface; an exhausted heap raises std::bad_alloc.
// - One object must not be used from two threads at once. All objects of a
//   process share one work directory; destroying any of them removes it.
// - Diagnostics go to standard error only, filtered by the level in the
//   environment variable "VornBRepExtractTraces" (unset: nothing is written).
#pragma once

#include "VornExtractStreams_export.h"
#include "ZELOmxArray.h"
#include "ZELUnicodeString.h"

// Per-extraction state of the library's own; hosts never see inside it.
struct VornExtractionRecord;
class VornExtractionState {
public:
    VornExtractionState();
    VornExtractionState(const VornExtractionState& iOther);
    VornExtractionState& operator=(const VornExtractionState& iOther);
    ~VornExtractionState();
    VornExtractionRecord& Get() const { return *_record; }

private:
    VornExtractionRecord* _record;
};

class VORNEXTRACTSTREAMS_EXPORT VornExtractStreamsServices {
public:
    VornExtractStreamsServices();
    // Copies name the same work directories as the original.
    VornExtractStreamsServices(const VornExtractStreamsServices& iOther);
    VornExtractStreamsServices& operator=(const VornExtractStreamsServices& iOther);
    ~VornExtractStreamsServices();

    // Removes the per-input directories of finished extractions and empties
    // every list; the work directory of the process stays.
    void Cleanup();

    // Extracts a compound file. iRequestedConfig -1 extracts every configuration.
    long ExtractStreams(const ZELUnicodeString& iPath, const int& iRequestedConfig);
    // Extracts the same layout unpacked into folders and files.
    long ExtractStreamsFromDirectory(const ZELUnicodeString& iDirectory, const int& iRequestedConfig);
    // Scans one whole file for compressed sections and writes each as a file
    // in the per-input directory. No accessor reads them.
    void BruteForceExtraction(const ZELUnicodeString& iPath);

    // First transmit section and first mesh section of a configuration.
    char* GetPartData(int iConfig, int& oSize);
    char* GetMeshData(int iConfig, int& oSize);
    // E_FAIL when the transmit data is missing or empty; a missing mesh leaves
    // oMeshData untouched and still gives S_OK.
    long GetPartAndMeshData(int iConfig, char*& oPartData, int& oPartSize, char*& oMeshData, int& oMeshSize);

    // Imported bodies of a configuration, iIndex from 1.
    char* GetBinaryImportedBody(int iConfig, int iIndex, int& oSize);
    long GetBinaryImportedBodyPartitionAndMesh(int iConfig, int iIndex, char*& oPartData, int& oPartSize,
                                               char*& oMeshData, int& oMeshSize);

    // Assembly bodies (attachments), by position from 1 or by name. A name is
    // looked up in the per-input directory only; a name with a path
    // separator, "..", or an absolute path gives a null pointer.
    char* GetBinaryAssemblyBody(int iIndex, int& oSize);
    char* GetBinaryAssemblyBodyFromName(const ZELUnicodeString& iBodyName, int& oSize);
    int GetNumOfAssemblyBodies();
    int GetNumOfImportedBodies();

    // Ids of hidden bodies of a configuration: surface ids, then solid ids.
    ZELOmxArray<int> GetHiddenBodies(int iConfig);
    ZELOmxArray<int> GetHiddenSolidBodies(int iConfig);
    ZELOmxArray<int> GetHiddenSurfaceBodies(int iConfig);

    // Layout of an attachment stream.
    enum TypeOfFileToExtract { AttachmentStream = 0 };

private:
    friend struct VornExtractStreamsTestAccess;
    friend struct VornServiceAccess;

    long Init(const ZELUnicodeString& iPath);
    long OpenFilePath(ZELUnicodeString* iPath, const ZELUnicodeString& iMode, unsigned int* oFile);
    int ExtractConfNumberFromFileName(const ZELUnicodeString& iFileName, const int& iRequestedConfig);
    long Inflate(TypeOfFileToExtract iType, char* iBuffer, unsigned int iSize, unsigned int iFile,
                 const ZELUnicodeString& iFilePath, bool iLongHeader);
    int UncompressCallAndCreateFile(char* iCompressed, unsigned int iCompressedSize, unsigned int iUncompressedSize,
                                    unsigned int& ioFile, ZELUnicodeString& ioFileName, int& ioDataCounter,
                                    ZELUnicodeString& oType, bool& oIsDelta);
    ZELOmxArray<ZELOmxArray<ZELUnicodeString>> BruteForceExtraction(const ZELUnicodeString& iStreamName,
                                                                     char* iBuffer, unsigned int iSize,
                                                                     unsigned int iFile, int iConfig,
                                                                     bool iIgnoreIsConsumed, const char* iKey,
                                                                     unsigned int iKeyLength);
    void ExtractBodiesInformationFromConfig(char* iBuffer, unsigned int iSize, unsigned int iFile, int iConfig);

    unsigned int _fileVer;
    ZELUnicodeString _processId;
    ZELUnicodeString _extractRootPath;
    ZELUnicodeString _extractPath;
    ZELUnicodeString _fileName;
    ZELOmxArray<int> _configList;
    ZELOmxArray<ZELUnicodeString> _importedBodies;
    ZELOmxArray<ZELUnicodeString> _assemblyBodies;
    ZELOmxArray<ZELUnicodeString> _cleanupPaths;
    BodyIdMap _hiddenSolidBodies;
    BodyIdMap _hiddenSurfaceBodies;
    BodyIdMap _importedBodyIds;
    // False when the work directory could not be created or is not safe to
    // use (a symbolic link, or a directory of another user); every extraction
    // then fails with E_FAIL instead of writing there.
    bool _workDirectoryUsable;
    VornExtractionState _lastExtraction;
};

// Marker export; returns 1.
extern "C" VORNEXTRACTSTREAMS_EXPORT int QUENTARO_PLX2_INTERNAL_VornExtractStreams();
