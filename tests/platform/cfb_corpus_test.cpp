// Real compound files, written by office suites and other producers, against
// an independent reader's listing of them: same paths, kinds, sizes and bytes.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ForeignFiles.h"
#include "StorageListing.h"
#include "TestPlatform.h"

namespace {

std::string Sha256(const std::string& iBytes)
{
    gchar* text = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(iBytes.data()),
                                              iBytes.size());
    std::string result(text);
    g_free(text);
    return result;
}

// One line per path: "storage", or "stream <size> <sha256>".
std::map<std::string, std::string> Expected(const nlohmann::json& iFile)
{
    std::map<std::string, std::string> lines;
    for (const auto& entry : iFile["entries"]) {
        std::string line = entry["kind"].get<std::string>();
        if (line == "stream") {
            // Only a stream read whole is sound data; none of these files has less.
            EXPECT_EQ(entry["read"], entry["size"]) << entry["path"];
            line += " " + std::to_string(entry["size"].get<unsigned long>()) + " " + entry["sha256"].get<std::string>();
        }
        lines[entry["path"].get<std::string>()] = line;
    }
    return lines;
}

std::map<std::string, std::string> Lines(const StorageListing& iListing)
{
    std::map<std::string, std::string> lines;
    for (const auto& [path, item] : iListing) {
        if (item.isStorage) {
            lines[path] = "storage";
            continue;
        }
        lines[path] = "stream " + std::to_string(item.size) + " " + Sha256(item.bytes);
        EXPECT_TRUE(item.whole) << path;
        EXPECT_TRUE(item.piecesAgree) << path;
    }
    return lines;
}

// The directory's sector chain of this file loops back on itself: it has no
// end and cannot be trusted, so the file is refused (the independent reader
// accepts it but lists nothing).
const char kRefusedFile[] = "OpenMcdf.Tests_FatChainLoop_v3.cfs";

TEST(CfbCorpus, EveryFileListsAsTheIndependentReaderSaw)
{
    std::vector<std::filesystem::path> files;
    VORN_FOREIGN_FILES_OR_SKIP(files);
    const std::string dir = ForeignFilesDirectory();
    // With the folder there, a missing or short listing is a failure.
    std::ifstream listingFile(dir + "/olefile-listing.json");
    ASSERT_TRUE(listingFile) << "no olefile-listing.json in " << dir;
    const nlohmann::json expected = nlohmann::json::parse(listingFile);
    ASSERT_EQ(expected.size(), 41u);

    for (const auto& [fileName, file] : expected.items()) {
        SCOPED_TRACE(fileName);
        StorageListing listing;
        const bool opened = ListWithStorageLayer(JoinPath(dir, fileName), listing);
        if (fileName == kRefusedFile) {
            EXPECT_FALSE(opened);
            continue;
        }
        ASSERT_TRUE(opened);
        ASSERT_TRUE(file["ok"].get<bool>());
        EXPECT_EQ(Lines(listing), Expected(file));
    }
}

}  // namespace
