// Public interface of the VornExtractStreams library.
//
// One VornExtractStreamsServices object is one extraction context. A host
// constructs it, extracts one part (".qtxprt") or assembly (".qtxasm") file with
// ExtractStreams, or the same tree unpacked into folders with
// ExtractStreamsFromDirectory, then asks for the bodies. Results live as files
// in a per-process work directory under the temporary directory ("ZELTemp";
// when it is unset, TMPDIR, TMP, TEMP or TEMPDIR as the README says, else
// /tmp). Each extraction writes into an empty per-input directory of its own;
// Cleanup removes the per-input directories of finished extractions.
//
// Conventions:
// - Status results are HRESULTs: 0 (S_OK) or E_FAIL, the 32-bit 0x80004005
//   sign-extended into long, so a failure is negative on every platform.
// - Byte results are new[] buffers that belong to the caller, who releases
//   them with delete[]. A null pointer means no data; the size output is then
//   left as the caller set it.
// - Lists count from 1. No exception of the library's own crosses this
//   interface; an exhausted heap raises std::bad_alloc.
// - One object must not be used from two threads at once; separate objects
//   may be used on separate threads. All objects of a process share one work
//   directory, removed when the last of them (copies counted) is destroyed;
//   destroying any other removes only the per-input directories that no live
//   object still names, so other objects keep their results.
// - Diagnostics go to standard error only, filtered by the level in the
//   environment variable "VornBRepExtractTraces" (unset: nothing is written).
#pragma once

#include <memory>

#include "VornExtractStreams_export.h"
#include "ZELOmxArray.h"
#include "ZELUnicodeString.h"

class VornWorkDirectory;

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
    // Copies name the same work directories as the original; each keeps them
    // alive for the other.
    VornExtractStreamsServices(const VornExtractStreamsServices& iOther);
    VornExtractStreamsServices& operator=(const VornExtractStreamsServices& iOther);
    ~VornExtractStreamsServices();

    // Removes the per-input directories of finished extractions (a directory
    // that a live copy of this object still names is left to that copy) and
    // empties every list; the work directory of the process stays.
    void Cleanup();

    // Extracts a compound file. iRequestedConfig -1 extracts every configuration.
    // Both extractions give E_FAIL when a section file could not be written
    // whole (a full or failing disk): such a file is deleted, never served
    // cut short, and the others stay readable. A stream that could not be
    // read whole is used as far as it was read; the result is then S_OK.
    long ExtractStreams(const ZELUnicodeString& iPath, const int& iRequestedConfig);
    // Extracts the same layout unpacked into folders and files.
    long ExtractStreamsFromDirectory(const ZELUnicodeString& iDirectory, const int& iRequestedConfig);
    // Scans one whole file for compressed sections and writes each as a file
    // in the per-input directory. No accessor reads them.
    void BruteForceExtraction(const ZELUnicodeString& iPath);

    // First transmit section and first mesh section of a configuration.
    char* GetPartData(int iConfig, int& oSize);
    char* GetMeshData(int iConfig, int& oSize);
    // E_FAIL when the transmit data is missing or empty (the mesh outputs are
    // then not written); a missing mesh sets oMeshData to null, leaves
    // oMeshSize alone and still gives S_OK.
    long GetPartAndMeshData(int iConfig, char*& oPartData, int& oPartSize, char*& oMeshData, int& oMeshSize);

    // Imported bodies of a configuration, iIndex from 1.
    char* GetBinaryImportedBody(int iConfig, int iIndex, int& oSize);
    long GetBinaryImportedBodyPartitionAndMesh(int iConfig, int iIndex, char*& oPartData, int& oPartSize,
                                               char*& oMeshData, int& oMeshSize);

    // Assembly bodies (attachments), by position from 1 or by name. Every
    // listed attachment is read from a file of its own in the per-input
    // directory, whatever its name: its own name where that is a file name on
    // every file system and no other attachment has it but for letter case,
    // an escaped name beginning with "%" otherwise. A name that no attachment
    // has reads the file of that name only when it is such a portable name
    // and, with letter case ignored, no attachment's file; any other gives a
    // null pointer (and a level-1 trace) before a file is touched.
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
    friend struct VornServiceState;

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
    // This object's share of the process's work directory: the root stays
    // while any object (copies counted) lives, and each per-file directory
    // while any live object names it. When no root could be made, every
    // extraction fails with E_FAIL instead of writing anywhere.
    std::unique_ptr<VornWorkDirectory> _workDirectory;
    VornExtractionState _lastExtraction;
};

// Marker export; returns 1.
extern "C" VORNEXTRACTSTREAMS_EXPORT int QUENTARO_PLX2_INTERNAL_VornExtractStreams();
