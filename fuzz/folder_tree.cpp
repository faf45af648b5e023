/*
 * Flattens a node tree into length-prefixed entries and rebuilds such bytes as folders and files
 * on disk. Packing recurses with the path so far as a prefix and appends to one string. Unpacking
 * moves one cursor, clamped to the end of the input, so truncated or random bytes still parse;
 * each path is then reduced to its permitted names and checked for depth before anything is
 * written. Both directions must agree on the entry layout.
 */
#include "folder_tree.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

void PackEntry(const std::string& iPath, const std::string& iBytes, std::string& ioOut)
{
    // The length has one byte, so a longer path is cut to 255 in both lines alike; otherwise the
    // reader would lose its place.
    ioOut += static_cast<char>(std::min<size_t>(iPath.size(), 255));
    ioOut += iPath.substr(0, 255);
    const uint32_t size = static_cast<uint32_t>(iBytes.size());
    // Lowest byte first: a size of 300 is written as 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) ioOut += static_cast<char>((size >> shift) & 0xFF);
    ioOut += iBytes;
}

void PackChildren(const CfbNode& iNode, const std::string& iPrefix, std::string& ioOut)
{
    for (const CfbNode& child : iNode.children) {
        const std::string path = iPrefix + child.name;
        if (!child.isStorage) {
            PackEntry(path, child.bytes, ioOut);
        } else if (child.children.empty()) {
            // Only an empty storage needs its own entry; others reappear as the parents of their
            // children.
            PackEntry(path + "/", "", ioOut);
        } else {
            PackChildren(child, path + "/", ioOut);
        }
    }
}

// The names of iPath that may stand in a tree, in order.
std::vector<std::string> SafeNames(const std::string& iPath)
{
    std::vector<std::string> names;
    size_t start = 0;
    // With "a/", the second pass starts at 2, the length, where substr still yields an empty name,
    // which is dropped.
    while (start <= iPath.size()) {
        size_t end = iPath.find('/', start);
        if (end == std::string::npos) end = iPath.size();
        std::string name = iPath.substr(start, end - start);
        std::replace(name.begin(), name.end(), '\0', '_');
        if (!name.empty() && name != "." && name != "..") names.push_back(std::move(name));
        start = end + 1;
    }
    return names;
}

void UnpackEntry(const fs::path& iRoot, const std::string& iPath, const std::string& iContent, size_t iMaxDepth)
{
    std::vector<std::string> names = SafeNames(iPath);
    // Without names the target would be the root itself. Past this check iPath is not empty, so
    // back() is valid.
    if (names.empty() || names.size() > iMaxDepth) return;
    const bool folder = iPath.back() == '/';
    fs::path target = iRoot;
    for (const std::string& name : names) target /= name;
    std::error_code error;
    if (folder) {
        fs::create_directories(target, error);
        return;
    }
    fs::create_directories(target.parent_path(), error);
    // An error means that a file stands where a parent folder is needed.
    if (error || fs::is_directory(target, error)) return;
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    file.write(iContent.data(), static_cast<std::streamsize>(iContent.size()));
}

}  // namespace

std::string PackFolderTree(const CfbNode& iRoot)
{
    std::string out;
    PackChildren(iRoot, "", out);
    return out;
}

bool UnpackFolderTree(const std::string& iBytes, const std::string& iDirectory, size_t iMaxEntries, size_t iMaxDepth)
{
    std::error_code error;
    fs::remove_all(iDirectory, error);
    if (!fs::create_directories(iDirectory, error)) return false;
    size_t at = 0;
    for (size_t entries = 0; entries < iMaxEntries && at < iBytes.size(); ++entries) {
        // Without the unsigned cast, a length above 127 could turn negative and become a huge
        // size_t.
        const size_t pathLength = static_cast<unsigned char>(iBytes[at++]);
        const std::string path = iBytes.substr(at, pathLength);
        at = std::min(iBytes.size(), at + pathLength);
        uint32_t size = 0;
        for (int shift = 0; shift < 32 && at < iBytes.size(); shift += 8)
            size |= static_cast<uint32_t>(static_cast<unsigned char>(iBytes[at++])) << shift;
        const std::string content = iBytes.substr(at, size);
        at = std::min(iBytes.size(), at + content.size());
        if (!path.empty()) UnpackEntry(iDirectory, path, content, iMaxDepth);
    }
    return true;
}
