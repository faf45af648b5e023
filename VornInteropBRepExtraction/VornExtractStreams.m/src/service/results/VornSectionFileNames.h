// The names of streams the drivers read and of the section files the scan
// writes. Writers and accessors both build names here, so that a section
// file is always looked for under the name it was written with.
//
//   Config-<n>-Partition            partition stream of configuration n
//   Config-<n>                      its feature list
//   Config-<n>-FeatureBodies        storage (folder) of its imported bodies
//   Config-<n>-ResolvedFeatures     resolved features (older folder inputs)
//   <stem>-Data-<k>, <stem>-Mesh-<k> section files of a stream named <stem>;
//                                   a mesh takes the number of the transmit
//                                   section before it
#pragma once

#include "core/VornSectionScan.h"
#include "ZELUnicodeString.h"

// --- The names in storages, folders and files, built when the library is loaded.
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

ZELUnicodeString VornPartitionStreamName(int iConfig);
ZELUnicodeString VornFeatureListStreamName(int iConfig);
ZELUnicodeString VornFeatureBodiesName(int iConfig);
ZELUnicodeString VornResolvedFeaturesName(int iConfig);

// The stem of section file names in iExtractPath. Drivers pass a bare stream
// name; the public wrapper passes a whole path, of which only the file name
// is kept so that its section files stay inside the per-file directory.
ZELUnicodeString VornSectionStem(const ZELUnicodeString& iExtractPath, const ZELUnicodeString& iStreamName);
// iStem with the infix of iKind (Transmit or Mesh) and iNumber.
ZELUnicodeString VornSectionFileName(const ZELUnicodeString& iStem, VornPayloadKind iKind, int iNumber);

// True when iName has the form of a section file name of a configuration,
// Config-<n>-Partition or Config-<n>-FeatureBodies followed by -Data-<k> or
// -Mesh-<k>, in any letter case (on a file system that ignores case the
// names are the same file). An attachment of such a name would overwrite a
// section file or be served as one.
bool VornHasSectionFileForm(const ZELUnicodeString& iName);

// The first transmit or mesh section of a configuration's partition stream.
ZELUnicodeString VornPartitionSectionName(int iConfig, VornPayloadKind iKind);
// A transmit or mesh section of a configuration's feature bodies.
ZELUnicodeString VornImportedSectionName(int iConfig, VornPayloadKind iKind, int iNumber);
