// Byte layout of a compound file: the header, the sector-number markers and
// the directory entry. Every integer is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cfb {

// Header (the first 512 bytes; with 4096-byte sectors the rest of the first
// sector is padding).
constexpr size_t kHeaderSize = 512;
constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr size_t kMajorVersionOffset = 26;   // u16: 3 or 4
constexpr size_t kSectorShiftOffset = 30;    // u16: 9 (512 bytes) or 12 (4096)
constexpr size_t kMiniSectorShiftOffset = 32;  // u16: 6 (64 bytes)
constexpr size_t kFatSectorCountOffset = 44;   // u32
constexpr size_t kDirectoryStartOffset = 48;   // u32
constexpr size_t kMiniStreamCutoffOffset = 56;  // u32: 4096
constexpr size_t kMiniFatStartOffset = 60;      // u32
constexpr size_t kDifatStartOffset = 68;        // u32
constexpr size_t kDifatSectorCountOffset = 72;  // u32
constexpr size_t kHeaderDifatOffset = 76;       // 109 x u32
constexpr size_t kHeaderDifatCount = 109;

// Sector numbers of 0xFFFFFFFA and above are markers, never sectors.
constexpr uint32_t kMaxRegularSector = 0xFFFFFFF9;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint32_t kNoEntry = 0xFFFFFFFF;  // an absent tree link

// Directory entry.
constexpr size_t kEntrySize = 128;
constexpr size_t kEntryNameUnits = 32;        // UTF-16 units, terminator included
constexpr size_t kEntryNameLengthOffset = 64;  // u16: bytes, terminator included
constexpr size_t kEntryTypeOffset = 66;
constexpr size_t kEntryLeftOffset = 68;
constexpr size_t kEntryRightOffset = 72;
constexpr size_t kEntryChildOffset = 76;
constexpr size_t kEntryStartOffset = 116;
constexpr size_t kEntrySizeOffset = 120;  // u64 in version 4; version 3 uses the low half only
constexpr uint8_t kTypeStorage = 1;
constexpr uint8_t kTypeStream = 2;
constexpr uint8_t kTypeRoot = 5;

inline uint16_t Le16(const uint8_t* iBytes) { return static_cast<uint16_t>(iBytes[0] | iBytes[1] << 8); }
inline uint32_t Le32(const uint8_t* iBytes)
{
    return uint32_t(iBytes[0]) | uint32_t(iBytes[1]) << 8 | uint32_t(iBytes[2]) << 16 | uint32_t(iBytes[3]) << 24;
}

}  // namespace cfb
