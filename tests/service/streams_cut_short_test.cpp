// Streams that cannot be read whole: only the bytes that were read are used,
// the other streams still come out, and the extraction's diagnostics name the
// damaged stream so that a host can tell a partial result from a whole one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "ExtractionTest.h"
#include "PartFileBuilder.h"
#include "VornCatalogue.h"
#include "VornTestAccess.h"
#include "ZELFaultInjection.h"
#include "ZELResult.h"

namespace {

using namespace extraction_test;
using Access = VornExtractStreamsTestAccess;

class StreamsCutShort : public ExtractionTest {
protected:
    std::set<std::pair<std::string, int>> DamagedStreams()
    {
        std::set<std::pair<std::string, int>> streams;
        for (const VornDiagnostic& diagnostic : VornLastExtractionDiagnostics(_services))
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
        const std::string path = folder + "/" + c.file;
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

}  // namespace
