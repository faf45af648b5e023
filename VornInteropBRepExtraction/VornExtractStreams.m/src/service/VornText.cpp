#include "VornText.h"

#include "ZELSystem.h"

const ZELUnicodeString kVornLongPathPrefix("\\\\?\\");
const ZELUnicodeString kVornAttachments("Attachments");
const ZELUnicodeString kVornContents("Contents");
const ZELUnicodeString kVornConfigPrefix("Config-");
const ZELUnicodeString kVornPartitionSuffix("-Partition");
const ZELUnicodeString kVornFeatureBodies("-FeatureBodies");
const ZELUnicodeString kVornResolvedFeatures("-ResolvedFeatures");
const ZELUnicodeString kVornLocalBodies("LocalBodies");
const ZELUnicodeString kVornDataInfix("-Data-");
const ZELUnicodeString kVornMeshInfix("-Mesh-");
const ZELUnicodeString kVornVersionPrefix("_MO_VERSION_");

ZELUnicodeString VornNumber(int iValue)
{
    // The three overloads differ only in their format, which has to match the width and sign of
    // the argument.
    ZELUnicodeString text;
    text.BuildFromNum(iValue, "%d");
    return text;
}

ZELUnicodeString VornNumber(unsigned int iValue)
{
    ZELUnicodeString text;
    text.BuildFromNum(iValue, "%u");
    return text;
}

ZELUnicodeString VornNumber(long long iValue)
{
    ZELUnicodeString text;
    text.BuildFromNum(iValue, "%I64d");
    return text;
}

ZELUnicodeString VornJoinPath(const ZELUnicodeString& iDirectory, const ZELUnicodeString& iName)
{
    // ZELMakePath extends its first argument in place, so it works on a copy and the caller's
    // directory stays unchanged.
    ZELUnicodeString path = iDirectory;
    ZELMakePath(&path, &iName);
    return path;
}

bool VornHasLongPathPrefix(const ZELUnicodeString& iPath)
{
    return iPath.SearchSubString(kVornLongPathPrefix, 0, 1) != -1;
}

bool VornNeedsLongPathPrefix(const ZELUnicodeString& iPath)
{
    // The limit itself already needs the prefix: 259 characters pass as they are, 260 do not.
    return iPath.GetLengthInChar() >= kVornMaxPath && !VornHasLongPathPrefix(iPath);
}

void VornAddLongPathPrefix(ZELUnicodeString& ioPath)
{
    // The test makes repeated calls harmless, since a second prefix would spoil the path.
    if (!VornHasLongPathPrefix(ioPath)) ioPath = kVornLongPathPrefix + ioPath;
}

bool VornIsSafeEntryName(const ZELUnicodeString& iName)
{
    const std::u16string& units = iName.Units();
    // Only the whole names are refused here; "a..b" contains no separator and passes.
    if (units.empty() || units == u"." || units == u"..") return false;
    for (const char16_t unit : units) {
        // Separators would add path components, a colon can name a drive or an alternate stream on
        // Windows, and a NUL would cut the name short in C calls.
        if (unit == u'/' || unit == u'\\' || unit == u':' || unit == u'\0') return false;
    }
    return true;
}

ZELOmxArray<int> VornToArray(const std::vector<int>& iValues)
{
    ZELOmxArray<int> array;
    for (const int value : iValues) array.Append(value);
    return array;
}
