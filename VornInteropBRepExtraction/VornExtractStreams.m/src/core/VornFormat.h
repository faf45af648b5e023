// Byte layouts of the streams this library reads, and the file versions at
// which they change. Only names and numbers live here; the readers are in
// the core's other files. All integers are little-endian.
//
//   chunk header   u32 uncompressed size u, u32 compressed size c, then c bytes
//                  of zlib data. It announces compressed data only when u > c.
//   continued run  every chunk but the last inflates to exactly 1 MiB; from
//                  file version 13170 on, further chunks may follow the run.
//   payload        bytes 8..11 hold the tag "TRAN" or "MESH"; "deltas" at
//                  byte 23 marks a delta section, which is not kept.
//   attachment     a 20- or 25-byte header, then the chunks.
//   feature list   a record count in front of the key "moAtom_c", then one
//                  record per feature (see VornFeatureList.h).
#pragma once

#include <cstddef>

// --- File versions. -------------------------------------------------------------
// From this version on, attachments of compound files have the short header.
constexpr unsigned int kVornFirstShortAttachmentHeaderVersion = 10000;
// Folder inputs of versions kVornFirstResolvedFeaturesVersion to this one keep imported bodies in the
// resolved-features stream when they have no feature-bodies folder.
constexpr unsigned int kVornFirstResolvedFeaturesVersion = 10000;
constexpr unsigned int kVornLastResolvedFeaturesVersion = 12999;
// From this version on, further chunks may follow a run of 1 MiB chunks.
constexpr unsigned int kVornFirstTrailingChunksVersion = 13170;
// From this version on, a feature record carries 4 more bytes.
constexpr unsigned int kVornFirstVersionWithExtraField = 9226;
// Feature lists written by versions 1 to this one have another layout.
constexpr unsigned int kVornLastUnsupportedFeatureListVersion = 3800;

// --- Chunks and sections. ---------------------------------------------------------
constexpr unsigned int kVornChunkHeaderSize = 8;
constexpr unsigned int kVornRunChunkSize = 1048576;  // 2^20
constexpr unsigned int kVornIsConsumedDistance = 30;  // isConsumed byte lies this far before a section
// Deflate cannot expand data by more than about 1032 : 1.
constexpr unsigned long long kVornMaxDeflateRatio = 1032;

// --- Decompressed payload. ----------------------------------------------------------
constexpr unsigned int kVornPayloadTagOffset = 8;
constexpr unsigned int kVornPayloadTagSize = 4;
constexpr unsigned int kVornPayloadDeltaOffset = 23;
constexpr unsigned int kVornPayloadDeltaSize = 6;
// The bytes that say what a section is.
constexpr unsigned int kVornPayloadPrefixSize = kVornPayloadDeltaOffset + kVornPayloadDeltaSize;
constexpr char kVornTransmitTag[] = "TRAN";
constexpr char kVornMeshTag[] = "MESH";
constexpr char kVornDeltaMark[] = "deltas";

// --- Attachments. -----------------------------------------------------------------
constexpr long long kVornShortAttachmentHeader = 20;
constexpr long long kVornLongAttachmentHeader = 25;

// --- Keys in serialized streams. ----------------------------------------------------
// The imported-body table of a resolved-features stream lies behind this key.
constexpr char kVornImportKey[] = "moMBimport_c";
constexpr unsigned int kVornImportKeyLength = sizeof kVornImportKey - 1;
// A feature list's records follow this key.
constexpr char kVornAtomDefinitionKey[] = "moAtom_c";
constexpr unsigned int kVornAtomDefinitionKeyLength = sizeof kVornAtomDefinitionKey - 1;

// --- Feature list, as offsets from the first byte of the atom key. -----------------
constexpr long long kVornFeatureLongCountOffset = -10;  // unsigned 32-bit, used when the short form is 0
constexpr long long kVornFeatureShortCountOffset = -8;  // signed 16-bit
constexpr long long kVornFeatureMarkerOffset = -6;      // signed 16-bit, -1 in every list seen

// Fixed parts of a feature record that are not interpreted.
constexpr long long kVornRecordNamePrefixBytes = 3;
constexpr long long kVornRecordAfterNameBytes = 8;
constexpr long long kVornRecordAfterUselessBytes = 12;
constexpr long long kVornRecordVersionedExtraBytes = 4;  // only from kVornFirstVersionWithExtraField on
constexpr long long kVornRecordAfterBodyFlagBytes = 16;
constexpr long long kVornRecordAfterHiddenBytes = 12;
constexpr long long kVornRecordTailBytes = 10;
