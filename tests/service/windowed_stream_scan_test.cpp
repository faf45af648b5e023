// A partition stream of a compound file larger than a few scan windows is
// read piece by piece as the window slides, not whole (unless its sectors
// are scattered over the file, see ReadsWhole): whatever the window,
// the extraction writes the same section files under the same names and gives
// the same traces and diagnostics as the scan of the stream read whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CompoundImageBuilder.h"
#include "ExtractionTest.h"
#include "HostileStreamBuilder.h"
#include "PartFileBuilder.h"
#include "TestPlatform.h"
#include "core/VornByteSource.h"
#include "service/events/VornCatalogue.h"
#include "service/lifecycle/VornServiceState.h"
#include "ZELSystem.h"
#include "VornTestAccess.h"

namespace {

using namespace extraction_test;
namespace fs = std::filesystem;

class WindowedStreamScan : public ExtractionTest {
protected:
    ExtractionOutcome Extract(const std::string& iPath, size_t iWindow)
    {
        VornServiceState::Record(_services).scanWindow = iWindow;
        ExtractionOutcome found;
        found.trace =
            Traced([&] { found.result = _services.ExtractStreams(ZELUnicodeString(iPath.c_str()), -1); });
        CollectOutcome(found);
        _services.Cleanup();
        return found;
    }

    // The image of a part file whose configuration 0 partition stream is iPartition.
    static std::string PartImage(const std::string& iPartition, const CompoundImageOptions& iOptions = {})
    {
        PartFileBuilder part(kVersion);
        part.Attachment("Body1", AttachmentStream(Transmit(10), 25))
            .Partition(0, iPartition)
            .FeatureList(0, HiddenSolidList(7))
            .FeatureBodies(0, SerializedStream({Transmit(40)}, {0}));
        return BuildCompoundImage(part.Tree(), iOptions);
    }
};

// The whole-stream scan is the one of a window larger than every stream.
TEST_F(WindowedStreamScan, SameFilesTracesAndDiagnosticsAtEveryWindow)
{
    sb::StreamBuilder continued;
    continued.AddSection(sb::MakeSection(sb::Payload("TRAN", 2 * sb::kRunChunkSize + 70, 1), {Mesh(2)}).bytes)
        .AddSection(Compressed(Mesh(3)))
        .Fill(sb::kDefaultGap);
    const std::string sections = SerializedStream({Transmit(1), Mesh(2), Transmit(3), Transmit(4)});
    // Sectors of the chain end behind the first section: the stream is damaged.
    CompoundImagePatcher cut{PartImage(sections)};
    uint32_t sector = cut.FirstSector("Config-0-Partition");
    for (int i = 1; i < 4; ++i) sector = cut.Next(sector);
    cut.Put32(cut.FatEntryOffset(sector), 0xFFFFFFFEu);
    const std::map<std::string, std::string> images = {
        {"sections", PartImage(sections)},
        {"continued", PartImage(continued.Bytes())},
        // Spends the waste budget, so that its trace and diagnostic come too.
        {"bombs", PartImage(hostile_stream::TaggedZeroBombs(40) + SerializedStream({Transmit(5)}))},
        {"chain cut short", cut.bytes},
        // Read whole in file order whatever the window, as a scattered stream is.
        {"scattered sectors", PartImage(sections, {9, SiblingShape::Balanced, StreamLayout::Scattered})},
    };
    for (const char* level : {"1", "3"}) {
        SetTraceLevel(level);
        for (const auto& [name, image] : images) {
            SCOPED_TRACE(name + " at level " + level);
            const std::string path = Scratch("part.qtxprt");
            ASSERT_TRUE(WriteWholeFile(path, image));
            const ExtractionOutcome whole = Extract(path, image.size() + 1);
            EXPECT_EQ(whole.result, ZEL_S_OK);
            EXPECT_FALSE(whole.files.empty());
            for (const size_t window : {VornByteSource::kSmallestWindow, size_t{4099}}) {
                SCOPED_TRACE(window);
                const ExtractionOutcome pieces = Extract(path, window);
                EXPECT_EQ(pieces.result, whole.result);
                EXPECT_EQ(pieces.trace, whole.trace);
                EXPECT_EQ(pieces.files, whole.files);
                EXPECT_EQ(pieces.diagnostics, whole.diagnostics);
            }
        }
    }
    SetTraceLevel("0");
}

// The object keeps the buffer of a large stream read whole for its next
// extractions: whatever an earlier stream left in it, larger, cut short or
// smaller, each extraction gives what it gives with a fresh buffer.
TEST_F(WindowedStreamScan, ABufferKeptFromEarlierExtractionsChangesNoResult)
{
    // Large enough to be read whole only for its scattered sectors, into a
    // buffer of memory of its own.
    const auto largeStream = [](long long iSeed, size_t iFiller) {
        sb::StreamBuilder stream;
        stream.AddSection(Compressed(Transmit(iSeed))).AddSection(Compressed(Mesh(iSeed + 1))).Fill(iFiller);
        stream.AddSection(Compressed(Transmit(iSeed + 2))).Fill(sb::kDefaultGap);
        return stream.Bytes();
    };
    const CompoundImageOptions scattered{9, SiblingShape::Balanced, StreamLayout::Scattered};
    const std::string large = PartImage(largeStream(1, 3u << 20), scattered);
    CompoundImagePatcher cut{large};
    uint32_t sector = cut.FirstSector("Config-0-Partition");
    for (int i = 1; i < 3000; ++i) sector = cut.Next(sector);
    cut.Put32(cut.FatEntryOffset(sector), 0xFFFFFFFEu);
    const std::vector<std::pair<std::string, std::string>> images = {
        {"large", large},
        {"large, cut short", cut.bytes},
        {"smaller", PartImage(largeStream(10, 5u << 19), scattered)},
    };
    const std::string path = Scratch("part.qtxprt");
    const auto extract = [&](const std::string& iImage) {
        EXPECT_TRUE(WriteWholeFile(path, iImage));
        return Extract(path, VornExtractionRecord().scanWindow);
    };
    ZELReusedBuffer& kept = VornServiceState::Record(_services).streamBuffer;
    std::map<std::string, ExtractionOutcome> alone;
    for (const auto& [name, image] : images) {
        kept = ZELReusedBuffer(VornExtractionRecord::kLargestScatteredWhole);
        alone[name] = extract(image);
        EXPECT_NE(alone[name].files.size(), 0u) << name;
    }
    kept = ZELReusedBuffer(VornExtractionRecord::kLargestScatteredWhole);
    for (const char* name : {"large", "large, cut short", "smaller", "large"}) {
        SCOPED_TRACE(name);
        const auto image = std::find_if(images.begin(), images.end(), [&](const auto& i) { return i.first == name; });
        const ExtractionOutcome after = extract(image->second);
        // Where the system cannot take a resting buffer's pages back, none is kept.
        EXPECT_EQ(kept.Capacity() != 0, !kOnWindows);
        EXPECT_EQ(after.result, alone[name].result);
        EXPECT_EQ(after.trace, alone[name].trace);
        EXPECT_EQ(after.files, alone[name].files);
        EXPECT_EQ(after.diagnostics, alone[name].diagnostics);
    }
}

}  // namespace
