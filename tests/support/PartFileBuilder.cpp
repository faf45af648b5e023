/*
 * Keeps a tree of named nodes in memory and writes it out as a compound file or as directories and
 * files. The named shortcuts all end in Stream or Storage, which find or create their entry
 * through Node. Nothing reaches the disk before one of the write methods is called, and these
 * leave the tree unchanged, so the same tree can be written in both forms.
 */
#include "PartFileBuilder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// A "/" would place the entry in another directory, "." and ".." name directories that already
// exist, and a NUL would end the path early in the system call.
bool UsableAsFileName(const std::string& iName)
{
    return !iName.empty() && iName != "." && iName != ".." && iName.find('/') == std::string::npos &&
           iName.find('\0') == std::string::npos;
}

// Works depth first and stops at the first failure; whatever was written before that stays on
// disk. Only child names are checked, since the root has an empty name and takes iPath as its
// place.
bool WriteFolderNode(const CfbNode& iNode, const fs::path& iPath)
{
    if (!iNode.isStorage) {
        std::ofstream out(iPath, std::ios::binary | std::ios::trunc);
        out.write(iNode.bytes.data(), static_cast<std::streamsize>(iNode.bytes.size()));
        return static_cast<bool>(out);
    }
    std::error_code error;
    fs::create_directories(iPath, error);
    // The error code is tested because create_directories also returns false for a directory that
    // is already there, which is fine here.
    if (error) return false;
    for (const CfbNode& child : iNode.children) {
        if (!UsableAsFileName(child.name) || !WriteFolderNode(child, iPath / fs::u8path(child.name))) return false;
    }
    return true;
}

}  // namespace

PartFileBuilder::PartFileBuilder(unsigned int iVersion) { VersionEntry("_MO_VERSION_" + std::to_string(iVersion)); }

std::string PartFileBuilder::ConfigName(int iConfig, const std::string& iSuffix)
{
    return "Config-" + std::to_string(iConfig) + iSuffix;
}

// An empty path gives the root, so callers check for that first. The reference points into a
// vector of children and may dangle once a sibling is added, so use it at once.
CfbNode& PartFileBuilder::Node(const Path& iPath, bool iStorage)
{
    CfbNode* node = &_root;
    for (size_t i = 0; i < iPath.size(); ++i) {
        const bool last = i + 1 == iPath.size();
        // Every name before the last has to be a storage: adding {"A", "B"} when A is a stream
        // turns A into a storage.
        const bool storage = !last || iStorage;
        auto& children = node->children;
        auto found = std::find_if(children.begin(), children.end(),
                                  [&](const CfbNode& iChild) { return iChild.name == iPath[i]; });
        if (found == children.end()) {
            children.push_back(storage ? CfbStorage(iPath[i]) : CfbStream(iPath[i], std::string()));
            // push_back may have moved the children, so the iterator is taken afresh.
            found = children.end() - 1;
        }
        // A stream replaced by a storage of the same name, or the reverse,
        // takes the new kind.
        found->isStorage = storage;
        node = &*found;
    }
    return *node;
}

PartFileBuilder& PartFileBuilder::VersionEntry(const std::string& iName) { return Storage({iName}); }

PartFileBuilder& PartFileBuilder::Attachment(const std::string& iName, const std::string& iBytes)
{
    return Stream({"Attachments", iName}, iBytes);
}

PartFileBuilder& PartFileBuilder::Partition(int iConfig, const std::string& iBytes)
{
    return Stream({"Contents", ConfigName(iConfig, "-Partition")}, iBytes);
}

PartFileBuilder& PartFileBuilder::FeatureList(int iConfig, const std::string& iBytes)
{
    return Stream({"Contents", ConfigName(iConfig)}, iBytes);
}

PartFileBuilder& PartFileBuilder::ResolvedFeatures(int iConfig, const std::string& iBytes)
{
    return Stream({"Contents", ConfigName(iConfig, "-ResolvedFeatures")}, iBytes);
}

PartFileBuilder& PartFileBuilder::FeatureBodies(int iConfig, const std::string& iLocalBodies)
{
    return Stream({ConfigName(iConfig, "-FeatureBodies"), "LocalBodies"}, iLocalBodies);
}

PartFileBuilder& PartFileBuilder::Stream(const Path& iPath, const std::string& iBytes)
{
    if (!iPath.empty()) {
        CfbNode& node = Node(iPath, false);
        node.bytes = iBytes;
        // An entry that was a storage before must not keep its old children under a stream.
        node.children.clear();
    }
    return *this;
}

PartFileBuilder& PartFileBuilder::Storage(const Path& iPath)
{
    // Unlike Stream, this keeps the children, so naming an existing storage again does not empty
    // it.
    if (!iPath.empty()) Node(iPath, true).bytes.clear();
    return *this;
}

// Walks the tree itself instead of calling Node, which would create the missing storages on the
// way. A missing parent ends the call with the tree untouched.
PartFileBuilder& PartFileBuilder::Remove(const Path& iPath)
{
    if (iPath.empty()) return *this;
    CfbNode* parent = &_root;
    for (size_t i = 0; i + 1 < iPath.size(); ++i) {
        auto& children = parent->children;
        const auto found = std::find_if(children.begin(), children.end(),
                                        [&](const CfbNode& iChild) { return iChild.name == iPath[i]; });
        if (found == children.end()) return *this;
        parent = &*found;
    }
    auto& children = parent->children;
    // At most one child matches, because Node reuses an entry of the same name instead of adding a
    // second.
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [&](const CfbNode& iChild) { return iChild.name == iPath.back(); }),
                   children.end());
    return *this;
}

bool PartFileBuilder::WriteCompound(const std::string& iPath) const { return WriteCompoundFile(iPath, _root); }

bool PartFileBuilder::WriteFolder(const std::string& iDirectory) const { return WriteFolderNode(_root, fs::u8path(iDirectory)); }
