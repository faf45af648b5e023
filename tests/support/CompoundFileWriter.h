// Writes compound files (structured storage) for tests, with libgsf's writer.
//
// Describe the tree in memory and write it in one call:
//
//     CfbNode root = CfbStorage("", {
//         CfbStorage("_MO_VERSION_13169"),
//         CfbStorage("Contents", {
//             CfbStream("Config-0-Partition", partitionBytes),
//             CfbStream("Config-0", featureBytes),
//         }),
//     });
//     ASSERT_TRUE(WriteCompoundFile(path, root));
//
// The root's own name is not written. Names are UTF-8; each must be at most
// 31 UTF-16 units long (libgsf's writer corrupts longer ones), and names are
// written as given, letter case included. Siblings are written in the order
// given; readers are free to list them in another order. The file has 512-byte
// sectors; streams below 4096 bytes go to the mini stream, as with any writer.
// libgsf's writer links siblings as one long chain rather than a balanced
// tree, and the storage layer refuses trees nested more than 1024 deep: keep a
// storage below about 1000 children (hand-build larger directories instead).
#pragma once

#include <string>
#include <vector>

struct CfbNode {
    std::string name;
    bool isStorage = false;
    std::string bytes;               // stream content; unused for a storage
    std::vector<CfbNode> children;   // storage children; unused for a stream
};

inline CfbNode CfbStream(std::string iName, std::string iBytes)
{
    return CfbNode{std::move(iName), false, std::move(iBytes), {}};
}

inline CfbNode CfbStorage(std::string iName, std::vector<CfbNode> iChildren = {})
{
    return CfbNode{std::move(iName), true, std::string(), std::move(iChildren)};
}

// Writes iRoot's children to a new compound file at iPath (replacing any file
// there). False when a name is too long or the file cannot be written.
bool WriteCompoundFile(const std::string& iPath, const CfbNode& iRoot);
