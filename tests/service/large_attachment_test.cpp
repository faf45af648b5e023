// An attachment whose one chunk inflates to far more than the file holds:
// the extraction stays under an allocation ceiling and the body comes back whole.
#include <gtest/gtest.h>

#include "AllocationCeiling.h"
#include "ExtractionTest.h"

namespace {

using namespace extraction_test;

class LargeAttachment : public ExtractionTest {};

TEST_F(LargeAttachment, ExtractsUnderAnAllocationCeiling)
{
    std::string body;
    const std::string block = sb::Payload("TRAN", 8192, 3);
    while (body.size() < (48u << 20)) body += block;
    PartFileBuilder part(kVersion);
    part.Attachment("Body1", sb::Attachment(20, sb::Chunk(body)));
    const std::string path = Scratch("large.qtxasm");
    ASSERT_TRUE(part.WriteCompound(path));
    {
        const ScopedAllocationCeiling ceiling(16u << 20);
        EXPECT_EQ(_services.ExtractStreams(ZELUnicodeString(path.c_str()), -1), ZEL_S_OK);
        EXPECT_EQ(ceiling.LargestAboveLimit(), 0u);
    }
    EXPECT_TRUE(IsBody(AssemblyBody(1), body));
}

}  // namespace
