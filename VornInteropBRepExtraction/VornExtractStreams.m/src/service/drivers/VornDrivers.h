// What the two extraction drivers share.
#pragma once

#include "ZELOmxArray.h"
#include "ZELUnicodeString.h"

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
