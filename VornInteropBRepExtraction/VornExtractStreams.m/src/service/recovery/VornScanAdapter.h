// The section readers over the state of an extraction: an attachment
// inflated into its section file, the first chunk of a section the scan
// found, and the brute-force scan of a stream. The byte rules are the
// core's; these name and write the section files and fill the lists.
#pragma once

#include "core/VornByteSource.h"
#include "service/recovery/VornExtraction.h"
#include "service/results/VornFileAccess.h"
#include "ZELOmxArray.h"
#include "ZELUnicodeString.h"

// Inflate: the attachment section in iBuffer (or the open file iFile) into
// the section file iFilePath.
long VornInflateAttachment(const VornExtraction& iState, char* iBuffer, unsigned int iSize, unsigned int iFile,
                           const ZELUnicodeString& iFilePath, bool iLongHeader);
// UncompressCallAndCreateFile: unpacks a section's first chunk, classifies
// and names it, and starts its section file; 0 when handled, 1 when it failed.
int VornCreateSectionFile(const VornExtraction& iState, char* iCompressed, unsigned int iCompressedSize,
                          unsigned int iUncompressedSize, unsigned int& ioFile, ZELUnicodeString& ioFileName,
                          int& ioDataCounter, ZELUnicodeString& oType, bool& oIsDelta);
// BruteForceExtraction of a stream in iBuffer (or the open file iFile): the
// partition and mesh section files it wrote, as two lists.
ZELOmxArray<ZELOmxArray<ZELUnicodeString>> VornScanStream(const VornExtraction& iState,
                                                          const ZELUnicodeString& iStreamName, char* iBuffer,
                                                          unsigned int iSize, unsigned int iFile, int iConfig,
                                                          bool iIgnoreIsConsumed, const char* iKey,
                                                          unsigned int iKeyLength);
// The same of a stream that ioStream reads piece by piece.
ZELOmxArray<ZELOmxArray<ZELUnicodeString>> VornScanStreamPieces(const VornExtraction& iState,
                                                                const ZELUnicodeString& iStreamName,
                                                                VornStreamReader& ioStream, long long iSize,
                                                                int iConfig);
// The same of a whole input of iSize bytes that iReader reads.
void VornScanHostInput(const VornExtraction& iState, const ZELUnicodeString& iName, unsigned long long iSize,
                       const VornByteReader& iReader);
