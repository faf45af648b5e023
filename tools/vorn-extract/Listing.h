// Names inside an input, read the way the library reads them: through the
// structured-storage layer for a compound file, from the folder listing for
// the unpacked form. The library's interface gives configurations and
// attachments by number only, so the tool learns their names here.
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

// Names of the streams in "Contents" (for a folder, of every entry of
// <dir>/Contents), in the order the library walks them. False when there is
// no such storage or folder.
bool ListContentsNames(const std::string& iPath, bool iIsFolder, std::vector<std::string>& oNames);

// Names of the attachments the library lists as assembly bodies, in its
// order: for a compound file the non-empty streams of "Attachments" in the
// layer's order; for a folder every entry of <dir>/Attachments, sorted by
// their UTF-8 bytes.
bool ListAttachmentNames(const std::string& iPath, bool iIsFolder, std::vector<std::string>& oNames);
