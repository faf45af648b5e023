// The compound-file reader through the storage interface alone: open the
// input as a compound file, then walk the whole tree, listing every storage
// three ways, opening every child, and reading every stream whole and in
// part. Names are converted into buffers that are too small, so that the cut
// at a character boundary is exercised with every name a file can hold.
#include <string>
#include <vector>

#include "CompoundFileWriter.h"
#include "MORLStorage.h"
#include "ZELUnicodeString.h"
#include "VornTestEnvironment.h"
#include "fuzz_support.h"

namespace {

// Far beyond what the reader accepts, so that the reader's own limit is what
// is fuzzed; the walk stops here only as a guard of the harness.
constexpr int kMaxDepth = 2048;

void ConvertName(const MORLString& iName)
{
    iName.toUTF8();
    iName.toUnicodeString();
    char narrow[8];
    wchar_t wide[4];
    iName.convertToUTF8(narrow, sizeof narrow);
    iName.convertToWideCharacter(wide, 4);
    iName.substring(iName.lastIndexOf(u'-'));
}

void ReadWholeStream(IStorage* iParent, const MORLString& iName)
{
    const MORLStreamPtr stream(OpenStream(iParent, iName));
    unsigned long size = 0;
    if (!GetStreamSize(stream.get(), size)) return;
    // Whole, and a few bytes more than the stream holds (which must read as
    // zeros and report the shortfall).
    std::vector<char> bytes(size + 3);
    ReadStream(stream.get(), bytes.data(), size);
    ReadStream(stream.get(), bytes.data(), size + 3);
    if (size > 1) ReadStream(stream.get(), bytes.data(), size / 2);
}

void Walk(IStorage* iStorage, int iDepth)
{
    if (iDepth > kMaxDepth) return;
    MORLDynamicArray<MORLString> storages;
    MORLDynamicArray<MORLString> streams;
    MORLDynamicArray<MORLStStorageElement> elements;
    GetStorageNames(iStorage, storages);
    GetStreamNames(iStorage, streams);
    GetChildElements(iStorage, elements);
    for (int i = 0; i + 1 < elements.Size(); ++i) MORLCompareNames(elements[i].name, elements[i + 1].name);
    for (const MORLStStorageElement& element : elements) {
        ConvertName(element.name);
        if (element.kind == MORLElementKind::Storage) {
            const MORLStoragePtr child(OpenStorage(iStorage, element.name));
            Walk(child.get(), iDepth + 1);
            // A storage is not a stream of the same name.
            CloseStream(OpenStream(iStorage, element.name));
        } else {
            ReadWholeStream(iStorage, element.name);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    const std::string path = FuzzScratchDirectory() + "/storage.cfb";
    WriteWholeFile(path, std::string(reinterpret_cast<const char*>(iData), iSize));
    MORLFilePath working;
    const MORLStoragePtr root(OpenStorage(MORLFilePath(path.c_str()), working));
    Walk(root.get(), 0);
    return 0;
}

std::vector<std::string> FuzzSeeds()
{
    const std::string big(5000, 'b');
    const std::vector<CfbNode> trees = {
        CfbStorage("", {CfbStream("small", "abc"), CfbStream("large", big)}),
        CfbStorage("", {CfbStorage("_MO_VERSION_13170"),
                        CfbStorage("Contents", {CfbStream("Config-0-Partition", std::string(700, 'p')),
                                                CfbStream("Config-0", "features")}),
                        CfbStorage("Attachments", {CfbStream("Body\xC3\xA9-1", big + big)}),
                        CfbStorage("A", {CfbStorage("B", {CfbStorage("C", {CfbStream("leaf", "x")})})})}),
    };
    std::vector<std::string> seeds;
    const std::string path = FuzzScratchDirectory() + "/seed.cfb";
    for (const CfbNode& tree : trees)
        if (WriteCompoundFile(path, tree)) seeds.push_back(ReadWholeFile(path));
    return seeds;
}
