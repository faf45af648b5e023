// Path joining, the long-path rule and names shared by threads.
#include "service/base/VornPaths.h"

#include "ZELSystem.h"

ZELUnicodeString VornSharedName(const char* iText)
{
    ZELUnicodeString text(iText);
    text.CastToCharPtr();
    return text;
}

const ZELUnicodeString kVornLongPathPrefix = VornSharedName("\\\\?\\");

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
