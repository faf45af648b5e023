/*
 * Walks a compound file through the storage layer into a map of paths, and compares such a map
 * with one from another reader. The walk keeps opened storages on a list of its own, and each
 * stream is read twice: whole, then in pieces checked against the whole read. The comparison takes
 * finished listings and opens nothing, so both listings must be filled first.
 */
#include "StorageListing.h"

#include <utility>
#include <vector>

#include "MORLStorage.h"

namespace {
// Needs iWhole's size, bytes and whole flag already set. Holding fewer bytes than the size is
// accepted only for a stream that was not read whole.
bool ReadsTheSameInPieces(IStream* iStream, const ListedItem& iWhole)
{
    MORLReadStatus status;
    const unsigned long held = StreamBytesHeld(iStream, status);
    if (held > iWhole.size || (iWhole.whole && held != iWhole.size)) return false;
    std::string pieces;
    // 4099 is no multiple of a 512 or 4096 byte sector, so pieces after the first start inside
    // one. With 10000 bytes held the reads start at 0, 4099 and 8198, and the last gives 1802.
    for (unsigned long piece = 4099; pieces.size() < held;) {
        char bytes[4099];
        const unsigned long read = ReadStreamAt(iStream, pieces.size(), bytes, piece);
        pieces.append(bytes, read);
        // A short read, even of nothing, ends the loop, so it cannot spin on a broken chain.
        if (read < piece) break;
    }
    // A file that ends inside the chain ends the pieces there.
    return pieces.size() <= held && iWhole.bytes.compare(0, pieces.size(), pieces) == 0 &&
           (!iWhole.whole || pieces.size() == held);
}
}  // namespace

bool ListWithStorageLayer(const std::string& iPath, StorageListing& oListing)
{
    oListing.clear();
    MORLFilePath working;
    MORLStoragePtr root(OpenStorage(MORLFilePath(iPath.c_str()), working));
    if (!root) return false;
    std::vector<std::pair<MORLStoragePtr, std::string>> pending;
    pending.emplace_back(std::move(root), "");
    while (!pending.empty()) {
        // Taken out before the pop: the loop below adds to pending, which may move its elements,
        // while this storage must stay open.
        auto [storage, prefix] = std::move(pending.back());
        pending.pop_back();
        MORLDynamicArray<MORLStStorageElement> elements;
        GetChildElements(storage.get(), elements);
        for (const MORLStStorageElement& element : elements) {
            const std::string path = prefix + element.name.toUTF8();
            if (oListing.count(path)) {
                // A later sibling is neither read nor descended into; it only marks the listed
                // one.
                oListing[path].sharedName = true;
                continue;
            }
            ListedItem item;
            if (element.kind == MORLElementKind::Storage) {
                item.isStorage = true;
                pending.emplace_back(MORLStoragePtr(OpenStorage(storage.get(), element.name)), path + "/");
            } else {
                MORLStreamPtr stream(OpenStream(storage.get(), element.name));
                GetStreamSize(stream.get(), item.size);
                item.bytes.assign(item.size, '\0');
                MORLReadStatus status;
                // ReadStream must come first in this chain, as it fills status. The size must also
                // match the one in the directory element.
                item.whole = ReadStream(stream.get(), item.bytes.data(), item.size, status) &&
                             status == MORLReadStatus::Complete && item.size == element.size;
                item.piecesAgree = ReadsTheSameInPieces(stream.get(), item);
            }
            oListing.emplace(path, std::move(item));
        }
    }
    return true;
}

namespace {
// An unnamed entry in the root gives "", an unnamed storage there "/x", and one further down
// "a//x" or "a/".
bool HasEmptyName(const std::string& iPath)
{
    return iPath.empty() || iPath.front() == '/' || iPath.back() == '/' || iPath.find("//") != std::string::npos;
}
}  // namespace

std::string DisagreementWithOracle(const StorageListing& iOracle, const StorageListing& iOurs)
{
    for (const auto& [path, theirs] : iOracle) {
        // libgsf lists an entry whose name length is impossible under an
        // empty name; the storage layer leaves such an entry out.
        if (HasEmptyName(path)) continue;
        const auto found = iOurs.find(path);
        if (found == iOurs.end()) return path + ": missing from the storage layer";
        const ListedItem& ours = found->second;
        if (ours.isStorage != theirs.isStorage) return path + ": kind";
        // With a shared name the two readers may have listed different siblings, so contents are
        // compared only for unshared streams that both read whole.
        if (theirs.isStorage || !theirs.whole || !ours.whole || theirs.sharedName || ours.sharedName) continue;
        if (ours.size != theirs.size) return path + ": size";
        if (ours.bytes != theirs.bytes) return path + ": bytes";
    }
    // Runs over our own listing, so streams the oracle lacks are checked too. Storages pass by
    // their default.
    for (const auto& [path, ours] : iOurs)
        if (!ours.piecesAgree) return path + ": read piece by piece";
    return {};
}
