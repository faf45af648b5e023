// Streams that cannot be read whole: only the bytes that were read are used,
// the other streams still come out, and the extraction's diagnostics name the
// damaged stream so that a host can tell a partial result from a whole one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "CompoundImageBuilder.h"
#include "ExtractionTest.h"
#include "PartFileBuilder.h"
#include "service/events/VornCatalogue.h"
#include "VornTestAccess.h"
#include "ZELFaultInjection.h"
#include "ZELResult.h"
#include "service/lifecycle/VornServiceState.h"

namespace {

using namespace extraction_test;
using Access = VornExtractStreamsTestAccess;

class StreamsCutShort : public ExtractionTest {
protected:
    std::set<std::pair<std::string, int>> DamagedStreams()
    {
        std::set<std::pair<std::string, int>> streams;
        for (const VornDiagnostic& diagnostic : VornServiceState::Record(_services).diagnostics)
            if (diagnostic.kind == VornEventKind::StreamDamaged)
                streams.insert({diagnostic.stream, diagnostic.configuration});
        return streams;
    }
    std::set<std::string> WrittenFiles() { return DirectoryEntries(Access::ExtractPath(_services).CastToCharPtr()); }
};

// Each stream file of a folder input in turn shrinks to half its size just
// before it is read.
TEST_F(StreamsCutShort, FolderStreamCutShortIsScannedAsFarAsItWasReadAndReported)
{
    // Sizes differ, so that the read of each file can be told from the others.
    const std::string partition = SerializedStream({Transmit(20), Transmit(21)});
    const std::string localBodies = SerializedStream({Transmit(40)}, {0}) + std::string(100, '\xFF');
    PartFileBuilder part(kVersion);
    part.Attachment("Body1", AttachmentStream(Transmit(10), 25))
        .Partition(0, partition)
        .FeatureList(0, HiddenSolidList(7))
        .FeatureBodies(0, localBodies);
    const std::string folder = Scratch("part");
    struct Case {
        std::string file;  // below the folder
        std::string stream;
        int config;
        std::set<std::string> lost;  // section files that do not come out
    };
    const Case cases[] = {
        {"Contents/Config-0-Partition", "Config-0-Partition", 0, {"Config-0-Partition-Data-2"}},
        {"Config-0-FeatureBodies/LocalBodies", "Config-0-FeatureBodies", 0, {"Config-0-FeatureBodies-Data-1"}},
        {"Attachments/Body1", "Body1", -1, {"Body1"}},
    };
    const std::set<std::string> whole = {"Body1", "Config-0-Partition-Data-1", "Config-0-Partition-Data-2",
                                         "Config-0-FeatureBodies-Data-1"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(part.WriteFolder(folder));
        const std::string path = JoinPath(folder, c.file);
        const size_t size = std::filesystem::file_size(path);
        bool cut = false;
        long result = -1;
        {
            const ZELScopedReadHook hook([&](long long iOffset, size_t iLength) {
                if (cut || iOffset != 0 || iLength != size) return;
                cut = truncate(path.c_str(), static_cast<off_t>(size / 2)) == 0;
            });
            Traced([&] { result = _services.ExtractStreamsFromDirectory(ZELUnicodeString(folder.c_str()), -1); });
        }
        ASSERT_TRUE(cut);
        EXPECT_EQ(result, ZEL_S_OK);
        EXPECT_EQ(DamagedStreams(), (std::set<std::pair<std::string, int>>{{c.stream, c.config}}));
        std::set<std::string> expected = whole;
        for (const std::string& lost : c.lost) expected.erase(lost);
        // A cut attachment's section does not inflate: no body, rather than an empty one.
        if (c.stream == "Body1") EXPECT_EQ(AssemblyBody(1), std::nullopt);
        else EXPECT_TRUE(IsBody(AssemblyBody(1), Transmit(10)));
        EXPECT_EQ(WrittenFiles(), expected);
        EXPECT_TRUE(IsBody(PartData(0), Transmit(20)));
        EXPECT_EQ(Numbers(_services.GetHiddenSolidBodies(0)), std::vector<int>{7});
        _services.Cleanup();
    }
}

// Compound files whose directory promises more than a stream's sectors hold.
TEST_F(StreamsCutShort, CompoundStreamThatCannotBeReadWholeIsReportedAndTheOthersStay)
{
    // The second section lies far behind the first.
    sb::StreamBuilder partition;
    partition.AddSection(Compressed(Transmit(20))).Fill(6000).AddSection(Compressed(Transmit(21))).Fill(sb::kDefaultGap);
    // Sectors of 512 bytes that hold the first section whole.
    const size_t firstSectors = (partition.SectionOffsets()[0] + Compressed(Transmit(20)).size() + 511) / 512;
    ASSERT_LT(firstSectors * 512 + 1000, partition.SectionOffsets()[1]);
    PartFileBuilder part(kVersion);
    part.Attachment("Body1", AttachmentStream(Transmit(10), 20))
        .Partition(0, partition.Bytes())
        .FeatureList(0, HiddenSolidList(7))
        .FeatureBodies(0, SerializedStream({Transmit(40)}, {0}));
    const CompoundImagePatcher sound{BuildCompoundImage(part.Tree())};

    struct Case {
        const char* name;
        const char* trace;  // the level-1 line that names the damaged stream
        std::function<void(CompoundImagePatcher&)> damage;
        std::optional<std::string> transmit;  // what GetPartData(0) gives
        std::set<std::string> partitionFiles;
    };
    const Case cases[] = {
        {"declared size beyond the end of the file",
         "Stream Config-0-Partition declares more bytes than the file or a 32-bit size holds; not scanned\n",
         [](CompoundImagePatcher& ioImage) {
             ioImage.Put32(ioImage.EntryOffset("Config-0-Partition") + 120,
                           static_cast<uint32_t>(ioImage.bytes.size() + 100000));
         },
         std::nullopt, {}},
        {"sector chain that ends behind the first section", "Stream could not be read whole : Config-0-Partition\n",
         [&](CompoundImagePatcher& ioImage) {
             uint32_t sector = ioImage.FirstSector("Config-0-Partition");
             for (size_t i = 1; i < firstSectors; ++i) sector = ioImage.Next(sector);
             ioImage.Put32(ioImage.FatEntryOffset(sector), 0xFFFFFFFEu);
         },
         Transmit(20), {"Config-0-Partition-Data-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompoundImagePatcher image = sound;
        c.damage(image);
        const std::string path = Scratch("part.qtxprt");
        ASSERT_TRUE(WriteWholeFile(path, image.bytes));
        long result = -1;
        const std::string trace = Traced([&] { result = _services.ExtractStreams(ZELUnicodeString(path.c_str()), -1); });
        EXPECT_EQ(result, ZEL_S_OK);
        EXPECT_NE(trace.find(c.trace), std::string::npos) << trace;
        EXPECT_EQ(DamagedStreams(), (std::set<std::pair<std::string, int>>{{"Config-0-Partition", 0}}));
        EXPECT_EQ(PartData(0), c.transmit);
        std::set<std::string> expected = c.partitionFiles;
        expected.insert({"Body1", "Config-0-FeatureBodies-Data-1"});
        EXPECT_EQ(WrittenFiles(), expected);
        EXPECT_TRUE(IsBody(AssemblyBody(1), Transmit(10)));
        EXPECT_TRUE(IsBody(ImportedBody(0, 1), Transmit(40)));
        EXPECT_EQ(Numbers(_services.GetHiddenSolidBodies(0)), std::vector<int>{7});
        _services.Cleanup();
    }
}

}  // namespace
