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
    bool sharedName = false;  // a sibling has the same name
    // Read piece by piece from odd offsets, as a scan's window reads a large
    // stream, it gives the bytes of the whole read up to where its chain ends.
    bool piecesAgree = true;
};

// Keys are "/"-joined UTF-8 paths. Of children that share a name and kind
// the first in the reader's order is listed.
using StorageListing = std::map<std::string, ListedItem>;

// False when the file does not open. Storages are walked without recursion.
bool ListWithStorageLayer(const std::string& iPath, StorageListing& oListing);
// False when libgsf does not open the file. libgsf's warnings are caught
// rather than printed; oComplained tells whether it gave any for this file
// (it may then hand out bytes of the wrong sectors as sound).
bool ListWithGsf(const std::string& iPath, StorageListing& oListing, bool* oComplained = nullptr);

// Empty when iOurs agrees with libgsf's listing iOracle of the same file:
// every path libgsf lists is there, of the same kind, and every stream both
// read whole has the same size and bytes, and each of iOurs' streams reads
// the same piece by piece. iOurs may list more: libgsf drops
// an entry it cannot use together with its siblings, the storage layer only
// the entry. Otherwise the first disagreement, as text.
std::string DisagreementWithOracle(const StorageListing& iOracle, const StorageListing& iOurs);
