// The names of the streams the drivers read and of the section files the scan writes.
#include "service/results/VornSectionFileNames.h"

#include "service/base/VornNumbers.h"
#include "service/base/VornPaths.h"

const ZELUnicodeString kVornAttachments = VornSharedName("Attachments");
const ZELUnicodeString kVornContents = VornSharedName("Contents");
const ZELUnicodeString kVornConfigPrefix = VornSharedName("Config-");
const ZELUnicodeString kVornPartitionSuffix = VornSharedName("-Partition");
const ZELUnicodeString kVornFeatureBodies = VornSharedName("-FeatureBodies");
const ZELUnicodeString kVornResolvedFeatures = VornSharedName("-ResolvedFeatures");
const ZELUnicodeString kVornLocalBodies = VornSharedName("LocalBodies");
const ZELUnicodeString kVornDataInfix = VornSharedName("-Data-");
const ZELUnicodeString kVornMeshInfix = VornSharedName("-Mesh-");
const ZELUnicodeString kVornVersionPrefix = VornSharedName("_MO_VERSION_");

namespace {

char16_t LowerAscii(char16_t iUnit)
{
    return iUnit >= u'A' && iUnit <= u'Z' ? static_cast<char16_t>(iUnit - u'A' + u'a') : iUnit;
}

// Takes iWord at ioAt, letter case ignored; ioAt stays put when it is not there.
bool TakeWord(const std::u16string& iText, size_t& ioAt, const ZELUnicodeString& iWord)
{
    const std::u16string& word = iWord.Units();
    if (iText.size() - ioAt < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (LowerAscii(iText[ioAt + i]) != LowerAscii(word[i])) return false;
    ioAt += word.size();
    return true;
}

// Takes a number as "%d" may write it (a "-" and digits); leading zeros too.
bool TakeNumber(const std::u16string& iText, size_t& ioAt)
{
    size_t at = ioAt;
    if (at < iText.size() && iText[at] == u'-') ++at;
    const size_t digits = at;
    while (at < iText.size() && iText[at] >= u'0' && iText[at] <= u'9') ++at;
    if (at == digits) return false;
    ioAt = at;
    return true;
}

}  // namespace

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

bool VornHasSectionFileForm(const ZELUnicodeString& iName)
{
    const std::u16string& units = iName.Units();
    size_t at = 0;
    if (!TakeWord(units, at, kVornConfigPrefix) || !TakeNumber(units, at)) return false;
    if (!TakeWord(units, at, kVornPartitionSuffix) && !TakeWord(units, at, kVornFeatureBodies)) return false;
    if (!TakeWord(units, at, kVornDataInfix) && !TakeWord(units, at, kVornMeshInfix)) return false;
    return TakeNumber(units, at) && at == units.size();
}
