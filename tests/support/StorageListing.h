// Lists a whole compound file, every storage and every stream read whole, in
// two ways: through the project's storage layer and through libgsf's reader
// (the oracle). Both give the same shape, so tests, the differential fuzz
// target and the benchmark compare them directly.
#pragma once

#include <map>
#include <string>

struct ListedItem {
    bool isStorage = false;
    unsigned long size = 0;  // the stream's size as the reader gives it
    std::string bytes;       // the stream's bytes, size of them
    bool whole = true;       // the reader read every byte without a fault
};

// Keys are "/"-joined UTF-8 paths. Of children that share a name and kind
// the first in the reader's order is listed.
using StorageListing = std::map<std::string, ListedItem>;

// False when the file does not open. Storages are walked without recursion.
bool ListWithStorageLayer(const std::string& iPath, StorageListing& oListing);
// False when libgsf does not open the file.
bool ListWithGsf(const std::string& iPath, StorageListing& oListing);
