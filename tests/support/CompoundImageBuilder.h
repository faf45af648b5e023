// Builds compound-file images byte by byte, with the layout choices that
// libgsf's writer does not offer: 4096-byte sectors, balanced or chained
// sibling trees, and stream sectors scattered over the file. Used where a
// test or benchmark needs such a layout; libgsf's reader checks the images.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "CompoundFileWriter.h"

enum class SiblingShape { Balanced, RightChain, LeftChain };

// Where the sectors of streams of 4096 bytes and more go: each stream's in one
// run; the streams' in turns, one sector each (as when several streams grow
// at once); or all shuffled (fixed seed), so no two sectors of a chain are
// neighbours.
enum class StreamLayout { Contiguous, Interleaved, Scattered };

struct CompoundImageOptions {
    unsigned sectorShift = 9;  // 9: version 3, 512-byte sectors; 12: version 4, 4096-byte sectors
    SiblingShape siblings = SiblingShape::Balanced;
    StreamLayout layout = StreamLayout::Contiguous;
};

// The whole file for iRoot's children (the root's name is not written).
// Names are UTF-8, at most 31 UTF-16 units.
std::string BuildCompoundImage(const CfbNode& iRoot, const CompoundImageOptions& iOptions = {});

// A stream of a file written sparse: its size and the few pieces of it that
// hold bytes; the rest of it stays a hole of the file and reads as zeros.
struct SparseStream {
    std::string storage;  // a child storage of the root, "" for the root itself
    std::string name;
    uint64_t size = 0;  // at least 4096, so that the stream lives in regular sectors
    std::vector<std::pair<uint64_t, std::string>> pieces;  // bytes at offsets in the stream
    uint64_t freeSectorsBefore = 0;  // free sectors left between it and what comes before
};

// Writes a file of 4096-byte sectors of any size without holding it: the
// tables, the directory, then each stream in one run of sectors. iStorages
// are the root's child storages (empty). False when the file cannot be
// written.
bool WriteSparseCompoundFile(const std::string& iPath, const std::vector<std::string>& iStorages,
                             const std::vector<SparseStream>& iStreams);

// Reads and patches the fields of an image with 512-byte sectors, for small
// targeted corruptions of a sound file.
struct CompoundImagePatcher {
    std::string bytes;

    uint32_t Get32(size_t iOffset) const;
    void Put32(size_t iOffset, uint32_t iValue);
    static size_t SectorOffset(uint32_t iSector) { return 512 + size_t(iSector) * 512; }
    // File offset of the allocation-table entry of iSector.
    size_t FatEntryOffset(uint32_t iSector) const;
    uint32_t Next(uint32_t iSector) const { return Get32(FatEntryOffset(iSector)); }
    // File offset of the directory entry of that name (ASCII), 0 when none.
    size_t EntryOffset(const std::string& iName) const;
    uint32_t FirstSector(const std::string& iName) const { return Get32(EntryOffset(iName) + 116); }
    // File offset of the mini-table entry of iMiniSector.
    size_t MiniFatEntryOffset(uint32_t iMiniSector) const;
};
