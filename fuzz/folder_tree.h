// A small folder tree packed into bytes, so that a fuzzer can mutate folder
// inputs: the names, the nesting and the file contents at once.
//
//   tree   := entry*
//   entry  := u8 n, n bytes of path, u32 LE size, size bytes of content
//
// A path is names separated by "/"; one that ends in "/" makes an empty
// folder, any other a file (the folders on its way are made as needed).
// Empty names, "." and ".." are dropped, and a NUL inside a name becomes "_",
// so no entry leads out of the tree. A size beyond the end of the bytes
// takes what is left. An entry that collides with an earlier one of the
// other kind (a file where a folder is needed, or the reverse) is skipped;
// an entry of the same kind replaces it.
#pragma once

#include <string>

#include "CompoundFileWriter.h"

// Packs the children of iRoot (its own name is not written).
std::string PackFolderTree(const CfbNode& iRoot);

// Makes iDirectory afresh (removing what is there) and unpacks iBytes into
// it, at most iMaxEntries entries nested at most iMaxDepth deep. False when
// iDirectory cannot be made.
bool UnpackFolderTree(const std::string& iBytes, const std::string& iDirectory, size_t iMaxEntries = 64,
                      size_t iMaxDepth = 6);
