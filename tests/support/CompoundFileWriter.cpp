/*
 * Walks the node tree depth first and gives each node to libgsf as a child of its storage. A child
 * is created, filled and closed before its next sibling begins, and the root is closed last. The
 * first failure stops the walk and comes back as false through the levels above.
 */
#include "CompoundFileWriter.h"

#include <gsf/gsf.h>

#include <mutex>

namespace {
constexpr size_t kMaxNameUnits = 31;

size_t Utf16Length(const std::string& iUtf8)
{
    glong units = 0;
    gunichar2* converted = g_utf8_to_utf16(iUtf8.c_str(), -1, nullptr, &units, nullptr);
    g_free(converted);
    // A name that is not valid UTF-8 converts to null and counts as 32 units, so the length check
    // refuses it.
    return converted ? static_cast<size_t>(units) : kMaxNameUnits + 1;
}

bool WriteChildren(GsfOutfile* iParent, const CfbNode& iNode)
{
    for (const CfbNode& child : iNode.children) {
        if (Utf16Length(child.name) > kMaxNameUnits) return false;
        GsfOutput* output = gsf_outfile_new_child(iParent, child.name.c_str(), child.isStorage);
        if (!output) return false;
        bool ok = child.isStorage
                      ? WriteChildren(GSF_OUTFILE(output), child)
                      : child.bytes.empty() ||
                            gsf_output_write(output, child.bytes.size(),
                                             reinterpret_cast<const guint8*>(child.bytes.data()));
        // The close runs even after a failed write, so the child is finished before its reference
        // is dropped.
        ok = gsf_output_close(output) && ok;
        g_object_unref(output);
        if (!ok) return false;
    }
    return true;
}
}  // namespace

bool WriteCompoundFile(const std::string& iPath, const CfbNode& iRoot)
{
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
    GError* error = nullptr;
    GsfOutput* sink = gsf_output_stdio_new(iPath.c_str(), &error);
    if (error) g_clear_error(&error);
    if (!sink) return false;
    GsfOutfile* root = gsf_outfile_msole_new(sink);
    g_object_unref(sink);  // the outfile holds its own reference
    if (!root) return false;
    bool ok = WriteChildren(root, iRoot);
    ok = gsf_output_close(GSF_OUTPUT(root)) && ok;
    g_object_unref(root);
    return ok;
}
