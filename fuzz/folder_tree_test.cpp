// The packed folder trees of the directory fuzz target: a packed tree
// unpacks to the same files, and no packed path, however hostile, makes a
// file outside the folder it is unpacked into.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "VornTestEnvironment.h"
#include "folder_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Every entry below iRoot: relative path -> content, "/" for a folder.
std::map<std::string, std::string> Listing(const fs::path& iRoot)
{
    // A map orders the entries by path, so comparisons do not depend on the order in which the
    // directory is iterated.
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(iRoot)) {
        const std::string name = fs::relative(entry.path(), iRoot).string();
        entries[name] = entry.is_directory() ? "/" : ReadWholeFile(entry.path().string());
    }
    return entries;
}

// Takes the size apart from the content, so a test can claim more bytes than follow. The path must
// stay below 256 bytes, as its length is cast to one byte.
std::string Entry(const std::string& iPath, const std::string& iContent, uint32_t iSize)
{
    std::string bytes(1, static_cast<char>(iPath.size()));
    bytes += iPath;
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((iSize >> shift) & 0xFF);
    return bytes + iContent;
}

std::string Entry(const std::string& iPath, const std::string& iContent)
{
    return Entry(iPath, iContent, static_cast<uint32_t>(iContent.size()));
}

// Each test gets its own scratch directory. Several calls of Unpacked within one test share the
// same "tree", which works because UnpackFolderTree clears it first.
class FolderTree : public testing::Test {
protected:
    ~FolderTree() override { fs::remove_all(_scratch); }
    std::map<std::string, std::string> Unpacked(const std::string& iBytes)
    {
        const fs::path tree = fs::path(_scratch) / "outer" / "tree";
        // EXPECT is used because ASSERT macros cannot return from a function that yields a value.
        // The 1 added below stands for "tree" itself, and a file that climbed one level would
        // raise the count of "outer".
        EXPECT_TRUE(UnpackFolderTree(iBytes, tree.string()));
        // Everything must land inside "tree"; "outer" holds nothing else.
        EXPECT_EQ(Listing(fs::path(_scratch) / "outer").size(), Listing(tree).size() + 1);
        return Listing(tree);
    }
    const std::string _scratch = MakeScratchDirectory("vorn-folder-tree");
};

TEST_F(FolderTree, PackedTreeUnpacksToTheSameFiles)
{
    // Covers a size that needs its second byte (300 = 256 + 44), an empty folder and an empty
    // file. "Contents" gets no entry of its own and comes back as the parent of its streams.
    const CfbNode root = CfbStorage("", {CfbStorage("Contents", {CfbStream("Config-0", "list"),
                                                                 CfbStream("Config-0-Partition", std::string(300, 'p'))}),
                                         CfbStorage("Empty"), CfbStream("top", "")});
    const std::map<std::string, std::string> expected = {{"Contents", "/"},
                                                         {"Contents/Config-0", "list"},
                                                         {"Contents/Config-0-Partition", std::string(300, 'p')},
                                                         {"Empty", "/"},
                                                         {"top", ""}};
    EXPECT_EQ(Unpacked(PackFolderTree(root)), expected);
}

TEST_F(FolderTree, HostilePathsStayInside)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::map<std::string, std::string> expected;
    };
    // Dropped steps are not resolved: "a/../../b" keeps the names a and b, hence the file a/b. The
    // truncated path claims 9 bytes but has 3, and with no size left its file is empty. Its
    // literal is split because \x would otherwise take a, b and c as hex digits. Seven names
    // exceed the default depth of 6, while six still fit.
    const Case cases[] = {
        {"parent steps dropped", Entry("../../escape", "x") + Entry("a/../../b", "y"),
         {{"escape", "x"}, {"a", "/"}, {"a/b", "y"}}},
        {"absolute path made relative", Entry("/etc/vorn", "x"), {{"etc", "/"}, {"etc/vorn", "x"}}},
        {"NUL inside a name", Entry("a\0b"s, "x"), {{"a_b", "x"}}},
        {"nothing but separators and dots", Entry("/./../", "x") + Entry("", "y"), {}},
        {"file where a folder is needed", Entry("f", "1") + Entry("f/g", "2") + Entry("f/", ""), {{"f", "1"}}},
        {"size beyond the end", Entry("cut", "abc", 1000), {{"cut", "abc"}}},
        {"path cut short by the end", "\x09" "abc"s, {{"abc", ""}}},
        {"too deep", Entry("1/2/3/4/5/6/7", "x") + Entry("1/2/3/4/5/6", "y"),
         {{"1", "/"}, {"1/2", "/"}, {"1/2/3", "/"}, {"1/2/3/4", "/"}, {"1/2/3/4/5", "/"}, {"1/2/3/4/5/6", "y"}}},
    };
    // The case name is printed on failure, since all cases share this line.
    for (const Case& c : cases) EXPECT_EQ(Unpacked(c.bytes), c.expected) << c.name;
}

}  // namespace
