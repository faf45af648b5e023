// The folders of -o DIR: each input's path below the inputs' common folder,
// none the same as another's, inside another's or holding another's; a
// folder that would be is moved by renaming its top component.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "OutputFolder.h"

namespace {

TEST(OutputFolders, MirrorPathsAndNeverShareOrNest)
{
    const std::string current = std::filesystem::current_path().u8string();
    struct Case {
        const char* what;
        std::vector<std::string> inputs;
        std::vector<std::string> folders;
    };
    const Case cases[] = {
        {"one input", {"/d/a/x.qtxprt"}, {"x.qtxprt"}},
        {"same name in two folders", {"/d/a/x.qtxprt", "/d/b/x.qtxprt"}, {"a/x.qtxprt", "b/x.qtxprt"}},
        {"the same input thrice", {"/d/x.qtxprt", "/d/x.qtxprt", "/d/x.qtxprt"},
         {"x.qtxprt", "x.qtxprt-2", "x.qtxprt-3"}},
        {"a renamed folder clashes again", {"/d/a/x", "/d/a/x", "/d/a/x-2"}, {"x", "x-2", "x-2-2"}},
        {"a file inside an unpacked folder", {"/d/u", "/d/u/x.qtxprt"}, {"u", "u-2/x.qtxprt"}},
        {"an unpacked folder holding a file", {"/d/u/x.qtxprt", "/d/u"}, {"u/x.qtxprt", "u-2"}},
        {"each folder above a deeper one", {"/d/a/b/c", "/d/a/b", "/d/a"}, {"a/b/c", "a-2/b", "a-3"}},
        {"a shared prefix is no shared folder", {"/d/a", "/d/ab", "/d/a/b/c", "/d/ab/c"},
         {"a", "ab", "a-2/b/c", "ab-2/c"}},
        {"standard input", {"-", "/d/stdin", "-"}, {"stdin", "stdin-2", "stdin-3"}},
        {"relative and absolute names of one file", {"rel/a/x.qtxprt", "rel/b/y.qtxprt", current + "/rel/a/x.qtxprt"},
         {"a/x.qtxprt", "b/y.qtxprt", "a-2/x.qtxprt"}},
        {"below the root", {"/x.qtxprt", "/d/y.qtxprt"}, {"x.qtxprt", "d/y.qtxprt"}},
        {"dots resolved", {"/d/a/../b/x.qtxprt", "/d/b/./y.qtxprt"}, {"x.qtxprt", "y.qtxprt"}},
        {"an empty name", {"", "/d/x.qtxprt"}, {"input", "d/x.qtxprt"}},
    };
    for (const Case& c : cases) EXPECT_EQ(MirroredFolders(c.inputs), c.folders) << c.what;
}

}  // namespace
