// Paths of the work directory and the inputs: joining a name to a folder,
// the long-path rule, and names every thread reads at once.
#pragma once

#include "ZELUnicodeString.h"

// iText as a name that threads read at once: its narrow form is made now,
// before any thread runs, so that none fills it lazily while another reads it.
ZELUnicodeString VornSharedName(const char* iText);

// iDirectory with iName appended as a further path component.
ZELUnicodeString VornJoinPath(const ZELUnicodeString& iDirectory, const ZELUnicodeString& iName);

// --- Long paths. -------------------------------------------------------------
// Windows refuses paths of 260 characters or more unless they carry \\?\ .
extern const ZELUnicodeString kVornLongPathPrefix;  // \\?\  .
constexpr int kVornMaxPath = 260;
bool VornHasLongPathPrefix(const ZELUnicodeString& iPath);
bool VornNeedsLongPathPrefix(const ZELUnicodeString& iPath);
// Puts the prefix in front unless the path already holds it.
void VornAddLongPathPrefix(ZELUnicodeString& ioPath);
