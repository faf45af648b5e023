// WriteCompoundFile for builds without libgsf (Windows): the project's own
// image builder writes the file, under the same rules as libgsf's writer.
#include <filesystem>
#include <fstream>

#include "CompoundFileWriter.h"
#include "CompoundImageBuilder.h"
#include "ZELTextCodec.h"

namespace {

constexpr size_t kMaxNameUnits = 31;

bool NamesFit(const CfbNode& iNode)
{
    for (const CfbNode& child : iNode.children)
        if (ZELUtf8ToUtf16(child.name).size() > kMaxNameUnits || !NamesFit(child)) return false;
    return true;
}

}  // namespace

bool WriteCompoundFile(const std::string& iPath, const CfbNode& iRoot)
{
    if (!NamesFit(iRoot)) return false;
    const std::string image = BuildCompoundImage(iRoot);
    std::ofstream out(std::filesystem::u8path(iPath), std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    out.close();
    return static_cast<bool>(out);
}
