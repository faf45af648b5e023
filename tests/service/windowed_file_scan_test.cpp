// A file is scanned through a window that slides over it; whatever the
// window's size, the extraction writes the same section files under the
// same names and gives the same traces and diagnostics.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "ExtractionTest.h"
#include "HostileStreamBuilder.h"
#include "core/VornByteSource.h"
#include "service/events/VornCatalogue.h"
#include "service/lifecycle/VornServiceState.h"
#include "VornTestAccess.h"
#include "TestPlatform.h"
#include "ZELFaultInjection.h"

namespace {

using namespace extraction_test;
namespace fs = std::filesystem;

class WindowedFileScan : public ExtractionTest {
protected:
    ExtractionOutcome Extract(const std::string& iPath, size_t iWindow)
    {
        VornServiceState::Record(_services).scanWindow = iWindow;
        ExtractionOutcome result;
        result.trace = Traced([&] { _services.BruteForceExtraction(iPath.c_str()); });
        CollectOutcome(result);
        _services.Cleanup();
        return result;
    }
};

TEST_F(WindowedFileScan, SameFilesTracesAndDiagnosticsAtEveryWindow)
{
    sb::StreamBuilder continued;
    continued.AddSection(sb::MakeSection(sb::Payload("TRAN", 2 * sb::kRunChunkSize + 70, 1), {Mesh(2)}).bytes)
        .AddSection(Compressed(Mesh(3)))
        .Fill(sb::kDefaultGap);
    const std::map<std::string, std::string> inputs = {
        {"sections.bin", SerializedStream({Transmit(1), Mesh(2), Transmit(3), Transmit(4)})},
        {"continued.bin", continued.Bytes()},
        // Spends the waste budget, so that its trace and diagnostic come too.
        {"bombs.bin", hostile_stream::TaggedZeroBombs(40) + SerializedStream({Transmit(5)})},
    };
    for (const char* level : {"1", "3"}) {
        SetTraceLevel(level);
        for (const auto& [name, bytes] : inputs) {
            SCOPED_TRACE(name + " at level " + level);
            const std::string path = Scratch(name);
            ASSERT_TRUE(WriteWholeFile(path, bytes));
            const ExtractionOutcome expected = Extract(path, bytes.size() + 1);
            EXPECT_FALSE(expected.files.empty());
            for (const size_t window : {VornByteSource::kSmallestWindow, size_t{4099}, (size_t{1} << 20) + 4097}) {
                SCOPED_TRACE(window);
                const ExtractionOutcome found = Extract(path, window);
                EXPECT_EQ(found.trace, expected.trace);
                EXPECT_EQ(found.files, expected.files);
                EXPECT_EQ(found.diagnostics, expected.diagnostics);
            }
        }
    }
    SetTraceLevel("0");
}

// A file cut short between two reads of a small window: the sections read
// before the cut are kept, the cut is traced and kept as a damaged stream.
TEST_F(WindowedFileScan, FileCutShortBetweenWindowsIsADamagedStream)
{
    const std::string path = Scratch("cut.bin");
    sb::StreamBuilder stream;
    stream.AddSection(Compressed(Transmit(1))).Fill(200000).AddSection(Compressed(Transmit(2))).Fill(sb::kDefaultGap);
    const std::string bytes = stream.Bytes();
    ASSERT_TRUE(WriteWholeFile(path, bytes));
    bool cutMade = false;
    const ZELScopedReadHook hook([&](long long iOffset, size_t) {
        if (iOffset < 100000 || cutMade) return;
        std::error_code error;
        fs::resize_file(path, 150000, error);
        cutMade = !error;
    });
    SetTraceLevel("1");
    const ExtractionOutcome found = Extract(path, 4096);
    SetTraceLevel("0");
    // Windows may refuse to change a file that another handle has open: then
    // nobody can cut it short under the reader either.
    if (!cutMade && kOnWindows) GTEST_SKIP() << "the file cannot be changed while it is open";
    EXPECT_TRUE(cutMade);
    EXPECT_NE(found.trace.find("    File could not be read whole : 150000 of " + std::to_string(bytes.size()) +
                               " bytes read\n"),
              std::string::npos)
        << found.trace;
    EXPECT_EQ(found.files, (std::map<std::string, std::string>{{"cut.bin-Data-1", Transmit(1)}}));
    EXPECT_NE(found.diagnostics.find("stream could not be read whole: 150000 of"), std::string::npos)
        << found.diagnostics;
}

}  // namespace
