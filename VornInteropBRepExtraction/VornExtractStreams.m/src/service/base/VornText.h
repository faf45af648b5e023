// Names the library uses in storages, folders and files, numbers as text,
// and paths with the long-path rule.
#pragma once

#include <vector>

#include "ZELOmxArray.h"
#include "ZELUnicodeString.h"

// --- Name constants, built when the library is loaded. -----------------------
extern const ZELUnicodeString kVornLongPathPrefix;   // \\?\  .
extern const ZELUnicodeString kVornAttachments;      // "Attachments"
extern const ZELUnicodeString kVornContents;         // "Contents"
extern const ZELUnicodeString kVornConfigPrefix;     // "Config-"
extern const ZELUnicodeString kVornPartitionSuffix;  // "-Partition"
extern const ZELUnicodeString kVornFeatureBodies;    // "-FeatureBodies"
extern const ZELUnicodeString kVornResolvedFeatures; // "-ResolvedFeatures"
extern const ZELUnicodeString kVornLocalBodies;      // "LocalBodies"
extern const ZELUnicodeString kVornDataInfix;        // "-Data-"
extern const ZELUnicodeString kVornMeshInfix;        // "-Mesh-"
extern const ZELUnicodeString kVornVersionPrefix;    // "_MO_VERSION_"

// iDirectory with iName appended as a further path component.
ZELUnicodeString VornJoinPath(const ZELUnicodeString& iDirectory, const ZELUnicodeString& iName);
ZELUnicodeString VornNumber(int iValue);
ZELUnicodeString VornNumber(unsigned int iValue);
ZELUnicodeString VornNumber(long long iValue);
// The values as a 1-based platform array, in order.
ZELOmxArray<int> VornToArray(const std::vector<int>& iValues);

// --- Long paths. -------------------------------------------------------------
// Windows refuses paths of 260 characters or more unless they carry \\?\ .
constexpr int kVornMaxPath = 260;
bool VornHasLongPathPrefix(const ZELUnicodeString& iPath);
bool VornNeedsLongPathPrefix(const ZELUnicodeString& iPath);
// Puts the prefix in front unless the path already holds it.
void VornAddLongPathPrefix(ZELUnicodeString& ioPath);
