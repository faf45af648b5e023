// What the two extraction drivers share.
#pragma once

#include "ZELOmxArray.h"
#include "ZELUnicodeString.h"

// " Partition stream found : " k ", Mesh stream found : " m, of the two
// lists a brute-force extraction returns, as the drivers' outline shows them.
ZELUnicodeString VornSectionCountsText(const ZELOmxArray<ZELOmxArray<ZELUnicodeString>>& iLists);

class VornExtractStreamsServices;

// False for an attachment name that must not become a file of the per-file
// directory: one that could lead out of it, or one of a section file's form.
// Such an attachment is traced and kept as a skipped stream in the
// diagnostics; the caller lists it but does not extract it.
bool VornAttachmentExtractable(const VornExtractStreamsServices& iServices, const ZELUnicodeString& iName);

// The two kinds of compound file, told by the extension of their name (any
// letter case): the rule by which ExtractStreams refuses other files.
enum class VornCompoundKind { None, Part, Assembly };
VornCompoundKind VornCompoundKindOf(const ZELUnicodeString& iName);
