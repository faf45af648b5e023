// The two extraction drivers, a compound file and its unpacked folder form,
// and what they share.
#pragma once

#include "service/recovery/VornExtraction.h"
#include "service/results/VornFileAccess.h"
#include "ZELOmxArray.h"
#include "ZELUnicodeString.h"

// ExtractStreams after Init: the compound file iPath, which must carry a part
// or assembly extension and be a regular file.
long VornExtractCompoundFile(const VornExtraction& iState, const ZELUnicodeString& iPath, int iRequestedConfig);
// The same of a compound file of iSize bytes that iReader reads; iName stands
// for its path.
long VornExtractCompoundReader(const VornExtraction& iState, const ZELUnicodeString& iName, unsigned long long iSize,
                               const VornByteReader& iReader, int iRequestedConfig);
// ExtractStreamsFromDirectory after Init: the unpacked folder iDirectory.
long VornExtractFolder(const VornExtraction& iState, const ZELUnicodeString& iDirectory, int iRequestedConfig);

// ExtractConfNumberFromFileName: the configuration number of a partition
// stream's name (0 when it names none), added to ioConfigurations when it is
// the one requested (-1: any).
int VornTakeConfigurationNumber(ZELOmxArray<int>& ioConfigurations, const ZELUnicodeString& iFileName,
                                int iRequestedConfig);

// " Partition stream found : " k ", Mesh stream found : " m, of the two
// lists a brute-force extraction returns, as the drivers' outline shows them.
ZELUnicodeString VornSectionCountsText(const ZELOmxArray<ZELOmxArray<ZELUnicodeString>>& iLists);

// The two kinds of compound file, told by the extension of their name (any
// letter case): the rule by which ExtractStreams refuses other files.
enum class VornCompoundKind { None, Part, Assembly };
VornCompoundKind VornCompoundKindOf(const ZELUnicodeString& iName);

// A folder in the unpacked form of a part or assembly: one whose top level
// holds the version entry (a name holding "_MO_VERSION_") or a "Contents"
// folder, the two things the folder driver reads first. The rule by which a
// walk over folders tells an input from a folder to walk into.
bool VornIsUnpackedFolder(const ZELUnicodeString& iDirectory);
