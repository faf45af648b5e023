// Decompressing and classifying a section's first chunk: tags, delta marks,
// section numbers and file names, and the failures the scan relies on.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "AllocationCeiling.h"
#include "SectionBuilder.h"
#include "VornTestAccess.h"
#include "VornTestEnvironment.h"
#include "ZELSystem.h"

namespace {

namespace sb = section_builder;
namespace fs = std::filesystem;

// Passes one compressed first chunk at a time to UncompressCallAndCreateFile and checks the return
// value, the arguments the call may change and the files it leaves on disk. SetUp initialises the
// services, asks them for the extract directory and builds the stem inside it. Run then makes the
// call, copies the results out and closes a newly opened file, so that a test can read it back by
// name. The section counter belongs to each test, which decides whether it carries over from one
// call to the next.
std::string Text(const ZELUnicodeString& iText) { return iText.CastToCharPtr(); }

// Keeps the last path component, so that expected sets can be written without the directory. The
// listing is not recursive, and a directory that does not exist makes the iterator throw, which
// fails the test.
std::set<std::string> FileNamesIn(const std::string& iDirectory)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(iDirectory)) names.insert(entry.path().filename().string());
    return names;
}

class UncompressCallAndCreateFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        VornExtractStreamsTestAccess::Init(_services, "part.qtxprt");
        _directory = Text(VornExtractStreamsTestAccess::ExtractPath(_services));
        _stem = (fs::path(_directory) / "Config-0-Partition").string();
    }

    // Holds copies of what the call hands back, since the strings it fills are local to Run. The
    // counter is left out because the caller sees it through its own variable.
    struct Call {
        int result;
        unsigned int file;
        std::string fileName;
        std::string type;
        bool isDelta;
    };

    // One call as the scan makes it: handle 0, the stem, an empty type and a
    // cleared delta flag. Closes whatever file the call left open.
    Call Run(const std::string& iCompressed, unsigned int iUncompressedSize, int& ioCounter,
             unsigned int iFile = 0, const std::string& iStem = "")
    {
        // The call takes a non-const pointer, so it gets its own copy and the bytes of the test
        // case stay as they were.
        std::string compressed = iCompressed;
        unsigned int file = iFile;
        ZELUnicodeString fileName(iStem.empty() ? _stem.c_str() : iStem.c_str());
        ZELUnicodeString type;
        bool isDelta = false;
        const int result = VornExtractStreamsTestAccess::UncompressCallAndCreateFile(
            _services, compressed.data(), static_cast<unsigned int>(compressed.size()), iUncompressedSize, file,
            fileName, ioCounter, type, isDelta);
        const Call call{result, file, Text(fileName), Text(type), isDelta};
        // A handle equal to iFile belongs to the caller and is left alone: the 77 passed by the
        // last test is just a number and must not reach ZELFClose.
        if (file != 0 && file != iFile) ZELFClose(file);
        return call;
    }

    // Declared before the services, so it is destroyed after them and the environment is still in
    // place while they are torn down.
    ScopedTestEnvironment _environment;
    VornExtractStreamsServices _services;
    std::string _directory;
    std::string _stem;
};

TEST_F(UncompressCallAndCreateFileTest, NumbersAndNamesSectionsByTag)
{
    struct Step {
        const char* tag;
        bool delta;
        const char* suffix;  // of the file written, or null for none
        int counterAfter;
    };
    // A mesh takes the number of the transmit section named last (0 before
    // any); other tags and deltas make no file and leave the counter alone.
    const Step steps[] = {
        {"MESH", false, "-Mesh-0", 1}, {"TRAN", false, "-Data-1", 2}, {"TRAN", false, "-Data-2", 3},
        {"MESH", false, "-Mesh-2", 3}, {"OTHR", false, nullptr, 3},   {"TRAN", true, nullptr, 3},
        {"MESH", true, nullptr, 3},    {"TRAN", false, "-Data-3", 4},
    };
    // The counter holds the next transmit number, so a mesh takes the counter minus one. Starting
    // at 1, the first mesh gets 0; two transmit sections then take 1 and 2 and leave 3, and the
    // next mesh gets 2.
    int counter = 1;
    std::set<std::string> expectedFiles;
    unsigned int seed = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.tag) + (step.delta ? " delta" : ""));
        const std::string payload = sb::Payload(step.tag, sb::kDefaultPayloadSize, seed++, step.delta);
        const Call call = Run(sb::Compress(payload), static_cast<unsigned int>(payload.size()), counter);

        EXPECT_EQ(call.result, 0);
        EXPECT_EQ(call.type, step.tag);
        EXPECT_EQ(call.isDelta, step.delta);
        EXPECT_EQ(counter, step.counterAfter);
        if (step.suffix) {
            EXPECT_EQ(call.fileName, _stem + step.suffix);
            EXPECT_NE(call.file, 0u);
            EXPECT_EQ(ReadWholeFile(call.fileName), payload);
            expectedFiles.insert(std::string("Config-0-Partition") + step.suffix);
        } else {
            EXPECT_EQ(call.fileName, _stem);
            EXPECT_EQ(call.file, 0u);
        }
    }
    // The listing shows stray files that the checks inside the loop cannot see, such as one made
    // for a delta under a name the call did not report.
    EXPECT_EQ(FileNamesIn(_directory), expectedFiles);
}

TEST_F(UncompressCallAndCreateFileTest, FailuresReturnOneAndCreateNothing)
{
    const std::string payload = sb::Payload("TRAN");
    const std::string compressed = sb::Compress(payload);
    const auto size = static_cast<unsigned int>(payload.size());
    std::string corrupt = compressed;
    // XOR with a non-zero value is certain to change the byte. The length stays the same, so the
    // failure has to come from the data and not from the sizes.
    corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x55);
    const std::string regularFile = (fs::path(_directory) / "plain").string();
    ASSERT_TRUE(WriteWholeFile(regularFile, "x"));

    struct Case {
        const char* name;
        std::string compressed;
        unsigned int uncompressedSize;
        std::string stem;  // empty: the usual stem
    };
    const Case cases[] = {
        {"data that does not inflate", corrupt, size, ""},
        {"one byte more than it inflates to", compressed, size + 1, ""},
        {"one byte less than it inflates to", compressed, size - 1, ""},
        {"no compressed bytes", "", size, ""},
        // Deflate cannot reach 1032:1: such a size must not size a buffer.
        {"u above 1032 times c", compressed, 0xFFFFFFFFu, ""},
        {"file in a directory that does not exist", compressed, size, _directory + NativePath("/missing/Config-0-Partition")},
        {"file below a regular file", compressed, size, regularFile + NativePath("/Config-0-Partition")},
    };
    // The limit of 64 MiB is far above what these payloads need and far below the 4 GiB that the
    // 0xFFFFFFFF case claims, so a buffer sized from that claim would be noticed.
    const ScopedAllocationCeiling ceiling(64u << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int counter = 1;
        const Call call = Run(c.compressed, c.uncompressedSize, counter, 0, c.stem);
        EXPECT_EQ(call.result, 1);
        EXPECT_EQ(call.file, 0u);
        // Checked after each case, so that a leftover file is reported under the name of the case
        // that made it.
        EXPECT_EQ(FileNamesIn(_directory), std::set<std::string>{"plain"});
    }
    EXPECT_FALSE(FileExists(_directory + NativePath("/missing")));
    EXPECT_EQ(ceiling.LargestAboveLimit(), 0u);
}

TEST_F(UncompressCallAndCreateFileTest, AnOpenHandleOnEntryChangesNothing)
{
    const std::string payload = sb::Payload("TRAN");
    int counter = 5;
    // The chunk itself is sound and would become "-Data-5" with handle 0, so the non-zero handle
    // alone accounts for the result 1. The empty type and the unchanged counter show that the call
    // gave up before it classified anything.
    const Call call = Run(sb::Compress(payload), static_cast<unsigned int>(payload.size()), counter, 77);
    EXPECT_EQ(call.result, 1);
    EXPECT_EQ(call.file, 77u);
    EXPECT_EQ(call.fileName, _stem);
    EXPECT_EQ(call.type, "");
    EXPECT_EQ(counter, 5);
    EXPECT_TRUE(FileNamesIn(_directory).empty());
}

}  // namespace
