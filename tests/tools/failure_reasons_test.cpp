// vorn-extract names the library's reason when the environment or the file
// keeps an input from coming out: a work directory that cannot be made, a
// disk that fills up while sections are written, a file of unknown version;
// and it marks an input partial when one of its streams could not be read whole.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "CompoundImageBuilder.h"
#include "ToolFixture.h"
#include "VornPathBuilder.h"

namespace {

using namespace tool_test;

class FailureReasons : public ToolTest {};

TEST_F(FailureReasons, InputFailsWithTheReasonTheLibraryGives)
{
    const std::string part = WritePart();
    PartFileBuilder unversioned;  // no _MO_VERSION_ storage, nothing else
    const std::string noVersion = _scratch + "/noversion.qtxprt";
    ASSERT_TRUE(unversioned.WriteCompound(noVersion));
    const std::string plainFile = _scratch + "/plain";
    ASSERT_TRUE(WriteWholeFile(plainFile, "x"));

    struct Case {
        const char* name;
        std::string input;
        const char* temp;  // "ZELTemp" of the run; null: the test's own
        const char* reason;
    };
    std::vector<Case> cases = {
        {"unknown version", noVersion, nullptr, "unknown file version"},
        {"temporary directory is a file", part, plainFile.c_str(), "work directory could not be created"},
    };
    // A disk that fills up while the sections are written.
    const std::string small = _scratch + "/small";
    bool mounted = false;
    if (geteuid() == 0 && MakeDirectories(small) && mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") == 0) {
        mounted = true;
        PartFileBuilder large(kVersion);
        large.Partition(0, Stream({Transmit(1, 200000)}));
        const std::string largePart = _scratch + "/large.qtxprt";
        ASSERT_TRUE(large.WriteCompound(largePart));
        cases.push_back({"full disk", largePart, small.c_str(), "section file could not be written"});
    } else {
        std::printf("not filling a disk: mounting a small tmpfs needs root (%s)\n", std::strerror(errno));
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolIo io;
        if (c.temp) io.environment["ZELTemp"] = c.temp;
        const ToolRun run = Tool({"--json", c.input}, io);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find("vorn-extract: " + c.input + ": "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        const Json input = SchemaCheckedJson(run.out)["inputs"][0];
        EXPECT_EQ(input["result"], "failed");
        EXPECT_NE(input["error"].get<std::string>().find(c.reason), std::string::npos) << input["error"];
    }
    if (mounted) {
        EXPECT_EQ(FilesBelow(small), (std::map<std::string, std::string>{})) << "nothing is left on the full disk";
        EXPECT_EQ(umount(small.c_str()), 0);
    }
}

TEST_F(FailureReasons, StreamThatCannotBeReadWholeMakesTheInputPartial)
{
    CompoundImagePatcher image{BuildCompoundImage(PartTree().Tree())};
    // Config-3's partition stream holds one section; its directory now
    // promises more than the file holds.
    image.Put32(image.EntryOffset("Config-3-Partition") + 120, static_cast<uint32_t>(image.bytes.size() + 100000));
    const std::string path = _scratch + "/cut.qtxprt";
    ASSERT_TRUE(WriteWholeFile(path, image.bytes));

    const ToolRun text = Tool({path});
    EXPECT_EQ(text.exitCode, 4) << text.out << text.err;
    EXPECT_NE(text.out.find("cut.qtxprt: partial (part file)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("note: partial: Config-3-Partition: declares more bytes than the file"), std::string::npos)
        << text.out;
    const Json input = SchemaCheckedJson(Tool({"--json", path}).out)["inputs"][0];
    EXPECT_EQ(input["result"], "partial");
    EXPECT_EQ(input["configurations"][0]["transmit"]["sha256"], Sha256(Transmit(1))) << "the other streams stay";
    bool damaged = false;
    for (const Json& diagnostic : input["diagnostics"])
        damaged = damaged || (diagnostic["kind"] == "stream-damaged" && diagnostic["stream"] == "Config-3-Partition");
    EXPECT_TRUE(damaged) << input["diagnostics"];
}

}  // namespace
