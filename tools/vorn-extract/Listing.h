// The tree of an input for --list, read the way the library reads it:
// through the structured-storage layer for a compound file, through the
// platform's sorted directory listing for the unpacked form.
#pragma once

#include <string>
#include <vector>

struct TreeEntry {
    bool isStorage = false;
    unsigned long long size = 0;  // 0 for a storage
    // Path from the root, components joined with "/"; a storage ends in "/".
    std::string name;
};

// Every storage and stream, depth first, children in the order the layer
// (or, for a folder, the library's sorted listing) gives them.
bool ListTree(const std::string& iPath, bool iIsFolder, std::vector<TreeEntry>& oEntries, std::string& oError);
