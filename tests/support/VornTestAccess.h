// Lets tests call the service's private operations and read its members.
#pragma once

#include "VornExtractStreamsServices.h"

// Holds no state: each operation passes its arguments on to the service it is given and returns
// the result unchanged, so a test sees the real behaviour. It has to be a friend of the service to
// reach private members, and a changed signature there must be followed here.
struct VornExtractStreamsTestAccess {
    static long Init(VornExtractStreamsServices& ioServices, const ZELUnicodeString& iPath)
    {
        return ioServices.Init(iPath);
    }
    // iPath goes on as the pointer it came as, and oFile is for the service to fill; nothing is
    // checked on the way.
    static long OpenFilePath(VornExtractStreamsServices& ioServices, ZELUnicodeString* iPath,
                             const ZELUnicodeString& iMode, unsigned int* oFile)
    {
        return ioServices.OpenFilePath(iPath, iMode, oFile);
    }
    static int ExtractConfNumberFromFileName(VornExtractStreamsServices& ioServices, const ZELUnicodeString& iName,
                                             int iRequestedConfig)
    {
        return ioServices.ExtractConfNumberFromFileName(iName, iRequestedConfig);
    }
    // The stream kind is fixed to AttachmentStream, so tests cannot reach Inflate's handling of
    // other kinds through this call.
    static long Inflate(VornExtractStreamsServices& ioServices, char* iBuffer, unsigned int iSize,
                        unsigned int iFile, const ZELUnicodeString& iFilePath, bool iLongHeader)
    {
        return ioServices.Inflate(VornExtractStreamsServices::AttachmentStream, iBuffer, iSize, iFile, iFilePath,
                                  iLongHeader);
    }
    // The io and o parameters are references to the caller's own variables, so a test can set the
    // file, name and counter beforehand and see what became of them. The two sizes are separate
    // arguments, which lets a test pass ones that do not match the data.
    static int UncompressCallAndCreateFile(VornExtractStreamsServices& ioServices, char* iCompressed,
                                           unsigned int iCompressedSize, unsigned int iUncompressedSize,
                                           unsigned int& ioFile, ZELUnicodeString& ioFileName, int& ioDataCounter,
                                           ZELUnicodeString& oType, bool& oIsDelta)
    {
        return ioServices.UncompressCallAndCreateFile(iCompressed, iCompressedSize, iUncompressedSize, ioFile,
                                                      ioFileName, ioDataCounter, oType, oIsDelta);
    }
    // iKey travels with its length, so the two must be given together.
    static ZELOmxArray<ZELOmxArray<ZELUnicodeString>> BruteForceExtraction(
        VornExtractStreamsServices& ioServices, const ZELUnicodeString& iStreamName, char* iBuffer,
        unsigned int iSize, unsigned int iFile, int iConfig, bool iIgnoreIsConsumed, const char* iKey,
        unsigned int iKeyLength)
    {
        return ioServices.BruteForceExtraction(iStreamName, iBuffer, iSize, iFile, iConfig, iIgnoreIsConsumed, iKey,
                                               iKeyLength);
    }
    // Nothing is returned, so a test has to look at the service afterwards, for instance through
    // the accessors below.
    static void ExtractBodiesInformationFromConfig(VornExtractStreamsServices& ioServices, char* iBuffer,
                                                   unsigned int iSize, unsigned int iFile, int iConfig)
    {
        ioServices.ExtractBodiesInformationFromConfig(iBuffer, iSize, iFile, iConfig);
    }

    // This and the accessors below return references to the service's own members, not copies. A
    // test can therefore prepare state by assigning through them as well as read it, and must not
    // keep a reference beyond the service's life.
    static unsigned int& FileVersion(VornExtractStreamsServices& ioServices) { return ioServices._fileVer; }
    static ZELUnicodeString& ExtractRootPath(VornExtractStreamsServices& ioServices)
    {
        return ioServices._extractRootPath;
    }
    static ZELUnicodeString& ExtractPath(VornExtractStreamsServices& ioServices) { return ioServices._extractPath; }
    static ZELUnicodeString& FileName(VornExtractStreamsServices& ioServices) { return ioServices._fileName; }
    static ZELOmxArray<int>& ConfigList(VornExtractStreamsServices& ioServices) { return ioServices._configList; }
    static ZELOmxArray<ZELUnicodeString>& ImportedBodies(VornExtractStreamsServices& ioServices)
    {
        return ioServices._importedBodies;
    }
    static ZELOmxArray<ZELUnicodeString>& AssemblyBodies(VornExtractStreamsServices& ioServices)
    {
        return ioServices._assemblyBodies;
    }
    static ZELOmxArray<ZELUnicodeString>& CleanupPaths(VornExtractStreamsServices& ioServices)
    {
        return ioServices._cleanupPaths;
    }
    // The id maps are handed out as they are, so filling one before a call changes what the
    // service itself sees.
    static BodyIdMap& HiddenSolidBodies(VornExtractStreamsServices& ioServices) { return ioServices._hiddenSolidBodies; }
    static BodyIdMap& HiddenSurfaceBodies(VornExtractStreamsServices& ioServices)
    {
        return ioServices._hiddenSurfaceBodies;
    }
    static BodyIdMap& ImportedBodyIds(VornExtractStreamsServices& ioServices) { return ioServices._importedBodyIds; }
};
