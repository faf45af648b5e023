// When the scan's waste budget and limit engage, a level-1 trace says so and
// the extraction's diagnostics keep it.
#include <gtest/gtest.h>

#include "ExtractionTest.h"
#include "HostileStreamBuilder.h"
#include "service/events/VornCatalogue.h"
#include "service/lifecycle/VornServiceState.h"

namespace {

using namespace extraction_test;

class ScanWasteTrace : public ExtractionTest {};

TEST_F(ScanWasteTrace, BothStepsAreTracedAtLevelOneAndKept)
{
    // About 430 KB of bombs that waste 1 MiB per kilobyte: the allowance of
    // 32 MiB and 192 bytes per byte is spent by about 40 of them, and passed
    // by 96 MiB at about 160.
    const std::string path = Scratch("bombs.bin");
    ASSERT_TRUE(WriteWholeFile(path, hostile_stream::TaggedZeroBombs(400)));
    SetTraceLevel("1");
    const std::string trace = Traced([&] { _services.BruteForceExtraction(path.c_str()); });
    SetTraceLevel("0");
    for (const char* text : {" bytes for nothing, from position ", " only TRAN or MESH candidates!\n",
                             " bytes for nothing, ignore the rest of the stream from position "})
        EXPECT_NE(trace.find(text), std::string::npos) << text;
    int damaged = 0;
    for (const VornDiagnostic& diagnostic : VornServiceState::Record(_services).diagnostics)
        damaged += diagnostic.kind == VornEventKind::StreamDamaged ? 1 : 0;
    EXPECT_EQ(damaged, 2);
}

}  // namespace
