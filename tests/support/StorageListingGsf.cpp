// The libgsf half of the listings (the oracle); Linux only, as libgsf is.
#include <gsf/gsf.h>

#include <mutex>
#include <utility>
#include <vector>

#include "StorageListing.h"

namespace {
// The handlers below serve the whole process, but they run on the thread that logs, so a flag per
// thread keeps listings made in parallel apart.
thread_local bool tGsfComplained = false;

void NoteGsfComplaint(const gchar*, GLogLevelFlags, const gchar*, gpointer) { tGsfComplained = true; }
void NoteGsfPrint(const gchar*) { tGsfComplained = true; }

// A stream's child object can be an infile as well, so the type alone does not decide. The child
// count is -1 for what cannot have children, and 0 for an empty storage.
bool IsGsfStorage(GsfInput* iChild)
{
    return GSF_IS_INFILE(iChild) && gsf_infile_num_children(GSF_INFILE(iChild)) >= 0;
}

void ListGsfStream(GsfInput* iStream, ListedItem& oItem)
{
    // A negative size is listed as 0 bytes and not whole. Size 0 skips the read, because
    // gsf_input_read returns null for zero bytes, which would look like a fault.
    const gsf_off_t size = gsf_input_size(iStream);
    oItem.size = size > 0 ? static_cast<unsigned long>(size) : 0;
    oItem.bytes.assign(oItem.size, '\0');
    oItem.whole = size >= 0 && (size == 0 || gsf_input_read(iStream, static_cast<size_t>(size),
                                                            reinterpret_cast<guint8*>(oItem.bytes.data())) != nullptr);
}
}  // namespace

namespace {
// Each storage in pending owns one reference, released once its children are listed. Streams and
// duplicates are released as soon as they are dealt with.
bool WalkWithGsf(const std::string& iPath, StorageListing& oListing)
{
    GError* error = nullptr;
    GsfInput* input = gsf_input_stdio_new(iPath.c_str(), &error);
    if (error) g_clear_error(&error);
    if (!input) return false;
    GsfInfile* root = gsf_infile_msole_new(input, &error);
    if (error) g_clear_error(&error);
    // The infile holds its own reference to the input, so ours can go whether or not the open
    // worked.
    g_object_unref(input);
    if (!root) return false;
    std::vector<std::pair<GsfInfile*, std::string>> pending{{root, ""}};
    while (!pending.empty()) {
        auto [storage, prefix] = pending.back();
        pending.pop_back();
        const int count = gsf_infile_num_children(storage);
        for (int i = 0; i < count; ++i) {
            const char* name = gsf_infile_name_by_index(storage, i);
            GsfInput* child = gsf_infile_child_by_index(storage, i);
            const std::string path = prefix + (name ? name : "");
            // A child that cannot be opened leaves no entry in the listing.
            if (!child || oListing.count(path)) {
                if (child) {
                    oListing[path].sharedName = true;
                    g_object_unref(child);
                }
                continue;
            }
            ListedItem item;
            if (IsGsfStorage(child)) {
                item.isStorage = true;
                // The child's reference passes to pending here, so this branch must not release
                // it.
                pending.emplace_back(GSF_INFILE(child), path + "/");
            } else {
                ListGsfStream(child, item);
                g_object_unref(child);
            }
            oListing.emplace(path, std::move(item));
        }
        g_object_unref(storage);
    }
    return true;
}
}  // namespace

bool ListWithGsf(const std::string& iPath, StorageListing& oListing, bool* oComplained)
{
    oListing.clear();
    static std::once_flag once;
    // Setup and handlers are process-wide and need installing once. They must be in place before
    // the first walk, or its warnings would be missed.
    std::call_once(once, [] {
        gsf_init();
        g_log_set_default_handler(NoteGsfComplaint, nullptr);
        // Some of its warnings are printed directly.
        g_set_printerr_handler(NoteGsfPrint);
        g_set_print_handler(NoteGsfPrint);
    });
    // Cleared before each walk so that an earlier file's complaint does not count for this one.
    // The flag is handed out even when the open fails.
    tGsfComplained = false;
    const bool opened = WalkWithGsf(iPath, oListing);
    if (oComplained) *oComplained = tGsfComplained;
    return opened;
}
