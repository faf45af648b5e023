// The allocation table's sector list may leave a slot unused; the sectors
// that slot would describe are free, and every later table sector still
// describes its own range, wherever it lies in the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "CompoundImageBuilder.h"
#include "StorageListing.h"
#include "VornTestEnvironment.h"

namespace {

constexpr size_t kSector = 4096;
constexpr size_t kHeaderTableList = 76;

std::string Pattern(size_t iSize, unsigned iSeed)
{
    std::string bytes(iSize, '\0');
    for (size_t i = 0; i < iSize; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251 + iSeed * 17) & 0xFF);
    return bytes;
}

TEST(CfbTableSlots, UnusedSlotBetweenTableSectorsThatAdjoinInTheFile)
{
    const std::string directory = MakeScratchDirectory("cfb-table-slots");
    const std::string path = directory + "/slots.cfb";
    const std::string first = Pattern(2 * kSector, 1), last = Pattern(2 * kSector + 100, 2);
    // Sectors 0-2 hold the table, 3 the directory, 4-5 the first stream; the
    // second stream lies past the range of table sector 1, which is all free.
    SparseStream far{"", "Far", last.size(), {{0, last}}};
    far.freeSectorsBefore = 2100;
    ASSERT_TRUE(WriteSparseCompoundFile(path, {}, {{"", "Near", first.size(), {{0, first}}}, far}));

    // The list becomes {0, unused, 1}, with the third table sector's entries
    // moved to sector 1: the two table sectors read lie side by side in the
    // file but not in the table.
    CompoundImagePatcher image{ReadWholeFile(path)};
    image.Put32(kHeaderTableList + 4, 0xFFFFFFFF);
    image.Put32(kHeaderTableList + 8, 1);
    image.bytes.replace(2 * kSector, kSector, image.bytes, 3 * kSector, kSector);
    ASSERT_TRUE(WriteWholeFile(path, image.bytes));

    StorageListing listing;
    ASSERT_TRUE(ListWithStorageLayer(path, listing));
    EXPECT_EQ(listing["Near"].bytes, first);
    EXPECT_EQ(listing["Far"].bytes, last);
    EXPECT_TRUE(listing["Far"].whole);
    std::filesystem::remove_all(directory);
}

}  // namespace
