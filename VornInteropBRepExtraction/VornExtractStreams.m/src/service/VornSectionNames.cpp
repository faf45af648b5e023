#include "VornSectionNames.h"

#include "VornText.h"

ZELUnicodeString VornPartitionStreamName(int iConfig)
{
    return kVornConfigPrefix + VornNumber(iConfig) + kVornPartitionSuffix;
}

ZELUnicodeString VornFeatureListStreamName(int iConfig) { return kVornConfigPrefix + VornNumber(iConfig); }

ZELUnicodeString VornFeatureBodiesName(int iConfig) { return kVornConfigPrefix + VornNumber(iConfig) + kVornFeatureBodies; }

ZELUnicodeString VornResolvedFeaturesName(int iConfig)
{
    return kVornConfigPrefix + VornNumber(iConfig) + kVornResolvedFeatures;
}

ZELUnicodeString VornSectionStem(const ZELUnicodeString& iExtractPath, const ZELUnicodeString& iStreamName)
{
    const ZELOmxFilePath splitter(iStreamName.CastToCharPtr());
    return VornJoinPath(iExtractPath, ZELUnicodeString(splitter.GetFileName().c_str()));
}

ZELUnicodeString VornSectionFileName(const ZELUnicodeString& iStem, VornPayloadKind iKind, int iNumber)
{
    // Every kind other than Mesh gets the data infix, so callers must sort out other kinds
    // beforehand.
    return iStem + (iKind == VornPayloadKind::Mesh ? kVornMeshInfix : kVornDataInfix) + VornNumber(iNumber);
}

ZELUnicodeString VornPartitionSectionName(int iConfig, VornPayloadKind iKind)
{
    return VornSectionFileName(VornPartitionStreamName(iConfig), iKind, 1);
}

ZELUnicodeString VornImportedSectionName(int iConfig, VornPayloadKind iKind, int iNumber)
{
    return VornSectionFileName(VornFeatureBodiesName(iConfig), iKind, iNumber);
}
