// An attachment whose one chunk inflates to far more than the file holds:
// the extraction stays under an allocation ceiling, the body comes back
// whole, and a piece that cannot be written is reported, not passed off.
#include <gtest/gtest.h>

#include <cerrno>

#include "AllocationCeiling.h"
#include "ExtractionTest.h"
#include "service/events/VornCatalogue.h"
#include "core/VornChunk.h"
#include "service/results/VornResultStore.h"
#include "ZELFaultInjection.h"
#include "service/lifecycle/VornServiceState.h"

namespace {

using namespace extraction_test;

class LargeAttachment : public ExtractionTest {
protected:
    LargeAttachment()
    {
        const std::string block = sb::Payload("TRAN", 8192, 3);
        while (_body.size() < (48u << 20)) _body += block;
        PartFileBuilder part(kVersion);
        part.Attachment("Body1", sb::Attachment(20, sb::Chunk(_body)));
        _path = Scratch("large.qtxasm");
        EXPECT_TRUE(part.WriteCompound(_path));
    }
    ~LargeAttachment() override { ZELClearWriteFaults(); }

    std::string _body;
    std::string _path;
};

TEST_F(LargeAttachment, ExtractsUnderAnAllocationCeiling)
{
    {
        const ScopedAllocationCeiling ceiling(16u << 20);
        EXPECT_EQ(_services.ExtractStreams(ZELUnicodeString(_path.c_str()), -1), ZEL_S_OK);
        EXPECT_EQ(ceiling.LargestAboveLimit(), 0u);
    }
    EXPECT_TRUE(IsBody(AssemblyBody(1), _body));
}

// In file mode a later piece fails; with results in memory, the write that
// moves the body to a file once it outgrows the memory budget.
TEST_F(LargeAttachment, AFailedPieceWriteIsReported)
{
    for (const bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "in memory" : "in files");
        VornServiceState::Record(_services).results.requestMemory = inMemory;
        VornServiceState::Record(_services).results.memoryBudget = 4u << 20;
        ZELFailNthWriteOperation(ZELWriteOperation::Write, inMemory ? 1 : 3, ENOSPC);
        EXPECT_EQ(_services.ExtractStreams(ZELUnicodeString(_path.c_str()), -1), ZEL_E_FAIL);
        ZELClearWriteFaults();
        bool reported = false;
        for (const VornDiagnostic& diagnostic : VornServiceState::Record(_services).diagnostics)
            reported = reported || diagnostic.kind == VornEventKind::WriteFailed;
        EXPECT_TRUE(reported);
        // A body that could not be written whole is not served cut short.
        EXPECT_EQ(AssemblyBody(1), std::nullopt);
    }
}

}  // namespace
