// The class's extractions and its private steps: each gathers the object's
// state through the one door and hands it to its driver or reader.
#include "VornExtractStreamsServices.h"

#include "service/drivers/VornDrivers.h"
#include "service/events/VornServiceEvents.h"
#include "service/events/VornTrace.h"
#include "service/lifecycle/VornExtractionLifecycle.h"
#include "service/lifecycle/VornServiceState.h"
#include "service/recovery/VornFeatureBodies.h"
#include "service/recovery/VornScanAdapter.h"
#include "ZELSystem.h"

long VornExtractStreamsServices::ExtractStreams(const ZELUnicodeString& iPath, const int& iRequestedConfig)
{
    Trace(("\n\nEntering VornExtractStreamsServices::ExtractStreams for " + iPath + "\n"), 0);
    const VornExtraction state = VornServiceState::Of(*this);
    VornClearDiagnostics(state.record);
    if (ZELFailed(Init(iPath))) return ZEL_E_FAIL;
    const VornFailedExtractionGuard failure(state);
    return VornExtractCompoundFile(state, iPath, iRequestedConfig);
}

long VornExtractStreamsServices::ExtractStreamsFromDirectory(const ZELUnicodeString& iDirectory,
                                                             const int& iRequestedConfig)
{
    Trace(("\nEntering VornExtractStreamsServices::ExtractStreamsFromDirectory for " + iDirectory + "\n"), 0);
    const VornExtraction state = VornServiceState::Of(*this);
    VornClearDiagnostics(state.record);
    if (ZELFailed(Init(iDirectory))) return ZEL_E_FAIL;
    const VornFailedExtractionGuard failure(state);
    return VornExtractFolder(state, iDirectory, iRequestedConfig);
}

void VornExtractStreamsServices::BruteForceExtraction(const ZELUnicodeString& iPath)
{
    Trace(("    Entering VornExtractStreamsServices::BruteForceExtraction  for " + iPath + "\n"), 1);
    const VornExtraction state = VornServiceState::Of(*this);
    VornClearDiagnostics(state.record);
    if (ZELFailed(Init(iPath))) return;
    const VornFailedExtractionGuard failure(state);
    ZELUnicodeString path = iPath;
    ZELFileHandle file;
    if (ZELFailed(OpenFilePath(&path, "rb", file.Out()))) {
        Trace("Failed to open!\n", 1);
        return;
    }
    BruteForceExtraction(iPath, nullptr, 0, file.Get(), -1, false, nullptr, 0);
    // No accessor reads these sections, but Cleanup removes them with their
    // directory like those of any other extraction.
    _cleanupPaths.Append(_fileName);
}

long VornExtractStreamsServices::OpenFilePath(ZELUnicodeString* iPath, const ZELUnicodeString& iMode,
                                              unsigned int* oFile)
{
    return VornOpenWorkFile(VornServiceState::Of(*this).paths, *iPath, iMode.CastToCharPtr(), oFile);
}

int VornExtractStreamsServices::ExtractConfNumberFromFileName(const ZELUnicodeString& iFileName,
                                                              const int& iRequestedConfig)
{
    return VornTakeConfigurationNumber(_configList, iFileName, iRequestedConfig);
}

long VornExtractStreamsServices::Inflate(TypeOfFileToExtract /*iType*/, char* iBuffer, unsigned int iSize,
                                         unsigned int iFile, const ZELUnicodeString& iFilePath, bool iLongHeader)
{
    return VornInflateAttachment(VornServiceState::Of(*this), iBuffer, iSize, iFile, iFilePath, iLongHeader);
}

int VornExtractStreamsServices::UncompressCallAndCreateFile(char* iCompressed, unsigned int iCompressedSize,
                                                            unsigned int iUncompressedSize, unsigned int& ioFile,
                                                            ZELUnicodeString& ioFileName, int& ioDataCounter,
                                                            ZELUnicodeString& oType, bool& oIsDelta)
{
    return VornCreateSectionFile(VornServiceState::Of(*this), iCompressed, iCompressedSize, iUncompressedSize, ioFile,
                                 ioFileName, ioDataCounter, oType, oIsDelta);
}

ZELOmxArray<ZELOmxArray<ZELUnicodeString>> VornExtractStreamsServices::BruteForceExtraction(
    const ZELUnicodeString& iStreamName, char* iBuffer, unsigned int iSize, unsigned int iFile, int iConfig,
    bool iIgnoreIsConsumed, const char* iKey, unsigned int iKeyLength)
{
    return VornScanStream(VornServiceState::Of(*this), iStreamName, iBuffer, iSize, iFile, iConfig, iIgnoreIsConsumed,
                          iKey, iKeyLength);
}

void VornExtractStreamsServices::ExtractBodiesInformationFromConfig(char* iBuffer, unsigned int iSize,
                                                                    unsigned int iFile, int iConfig)
{
    VornReadFeatureList(VornServiceState::Of(*this), iBuffer, iSize, iFile, iConfig);
}
