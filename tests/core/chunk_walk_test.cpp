// The chunk-run walk reported as events: where the scan and the attachment
// inflater deliberately part, and where the scan resumes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SectionBuilder.h"
#include "core/VornChunk.h"
#include "core/VornFormat.h"

namespace {

namespace sb = section_builder;

class RecordingSink final : public VornEventSink {
public:
    void Report(const VornEvent& iEvent) override { steps.push_back(iEvent.step); }
    int Count(VornStep iStep) const
    {
        int count = 0;
        for (const VornStep step : steps) count += step == iStep ? 1 : 0;
        return count;
    }
    std::vector<VornStep> steps;
};

// A run of two chunks and three chunks behind it, of which the first is
// damaged in its zlib header.
sb::Section RunWithDamagedTrailingChunk()
{
    sb::Section section = sb::MakeSection(sb::Payload("TRAN", sb::kRunChunkSize + 3000, 3),
                                          {sb::Payload("TRAN", 2000, 4), sb::Payload("TRAN", 2000, 5)});
    // Overwrites the first byte behind the chunk's own header, where its zlib stream begins.
    // Chunks 0 and 1 are the run and 2 and 3 trail it, so chunk 3 stays good behind the damaged
    // one.
    section.bytes[section.chunks[2].offset + kVornChunkHeaderSize] = 0;
    return section;
}

// Both policies append chunk 1 and fail on chunk 2. The scan stops there, with 1 appended and the
// last chunk bad; the attachment policy goes on to chunk 3, with 2 appended and the last chunk
// good.
TEST(ChunkWalk, PoliciesPartOnAFailedTrailingChunk)
{
    const sb::Section section = RunWithDamagedTrailingChunk();
    const std::string bytes = section.bytes + std::string(16, '\0');
    struct Case {
        const char* name;
        VornRunPolicy policy;
        int appended;  // of the three chunks behind the first
        bool lastGood;
    };
    const Case cases[] = {{"scan", kVornScanRunPolicy, 1, false}, {"attachment", kVornAttachmentRunPolicy, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VornChunkInflater inflater(bytes.data(), static_cast<long long>(bytes.size()));
        RecordingSink sink;
        // The section starts the buffer, so its first chunk is at 0. The walk takes this chunk as
        // already read and does not count it among those appended.
        const VornChunkHeader first{0, section.chunks[0].uncompressed, section.chunks[0].compressed};
        const VornChunkInflater::Run run =
            inflater.WalkFurtherChunks(first, true, kVornFirstTrailingChunksVersion, c.policy, nullptr, sink);
        EXPECT_EQ(sink.Count(VornStep::ChunkAppended), c.appended);
        EXPECT_EQ(sink.Count(VornStep::ChunkFailed), 1);
        EXPECT_EQ(sink.Count(VornStep::TrailingChunksStarted), 1);
        EXPECT_EQ(run.lastGood, c.lastGood);
        ASSERT_FALSE(sink.steps.empty());
        EXPECT_EQ(sink.steps.back(), VornStep::SectionEnded);
    }
}

// One version too early, the walk ends with the run, and the last header read is that of chunk 1.
// From the first version with trailing chunks on, chunk 2 is appended as well, and the header that
// ends the walk is the one read at the section's end.
TEST(ChunkWalk, VersionAndRunLengthDecideWhetherTrailingChunksAreRead)
{
    const sb::Section section = sb::MakeSection(sb::Payload("TRAN", sb::kRunChunkSize + 3000, 3),
                                                {sb::Payload("TRAN", 2000, 4)});
    // The padding gives the walk bytes to read behind the last chunk, where the second case
    // expects its last header.
    const std::string bytes = section.bytes + std::string(16, '\0');
    struct Case {
        unsigned int version;
        int appended;
        long long lastReadAt;  // the header that ended the walk
    };
    const Case cases[] = {
        {kVornFirstTrailingChunksVersion - 1, 1, static_cast<long long>(section.chunks[1].offset)},
        {kVornFirstTrailingChunksVersion, 2, static_cast<long long>(section.End())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        VornChunkInflater inflater(bytes.data(), static_cast<long long>(bytes.size()));
        RecordingSink sink;
        const VornChunkHeader first{0, section.chunks[0].uncompressed, section.chunks[0].compressed};
        const VornChunkInflater::Run run =
            inflater.WalkFurtherChunks(first, true, c.version, kVornScanRunPolicy, nullptr, sink);
        EXPECT_EQ(sink.Count(VornStep::ChunkAppended), c.appended);
        EXPECT_TRUE(run.lastGood);
        // The scan resumes behind the last header read, taken or not.
        EXPECT_EQ(run.lastRead.at, c.lastReadAt);
    }
}

}  // namespace
