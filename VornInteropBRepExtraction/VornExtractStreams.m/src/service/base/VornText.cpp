// Name constants, path joining, long paths and numbers as text.
#include "service/base/VornText.h"

#include "ZELSystem.h"

namespace {

// Every thread reads these at once. Their narrow form is made here, before
// any thread runs, so that none fills it lazily while another reads it.
ZELUnicodeString Constant(const char* iText)
{
    ZELUnicodeString text(iText);
    text.CastToCharPtr();
    return text;
}

}  // namespace

const ZELUnicodeString kVornLongPathPrefix = Constant("\\\\?\\");
const ZELUnicodeString kVornAttachments = Constant("Attachments");
const ZELUnicodeString kVornContents = Constant("Contents");
const ZELUnicodeString kVornConfigPrefix = Constant("Config-");
const ZELUnicodeString kVornPartitionSuffix = Constant("-Partition");
const ZELUnicodeString kVornFeatureBodies = Constant("-FeatureBodies");
const ZELUnicodeString kVornResolvedFeatures = Constant("-ResolvedFeatures");
const ZELUnicodeString kVornLocalBodies = Constant("LocalBodies");
const ZELUnicodeString kVornDataInfix = Constant("-Data-");
const ZELUnicodeString kVornMeshInfix = Constant("-Mesh-");
const ZELUnicodeString kVornVersionPrefix = Constant("_MO_VERSION_");

ZELUnicodeString VornNumber(int iValue)
{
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
    return iPath.GetLengthInChar() >= kVornMaxPath && !VornHasLongPathPrefix(iPath);
}

void VornAddLongPathPrefix(ZELUnicodeString& ioPath)
{
    if (!VornHasLongPathPrefix(ioPath)) ioPath = kVornLongPathPrefix + ioPath;
}

ZELOmxArray<int> VornToArray(const std::vector<int>& iValues)
{
    ZELOmxArray<int> array;
    for (const int value : iValues) array.Append(value);
    return array;
}
