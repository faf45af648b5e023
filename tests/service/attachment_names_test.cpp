// Attachments named like section files: never extracted, so that neither
// overwrites the other and no accessor serves one as the other.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "ExtractionTest.h"
#include "PartFileBuilder.h"
#include "VornCatalogue.h"
#include "ZELResult.h"

namespace {

using namespace extraction_test;

class AttachmentNames : public ExtractionTest {
protected:
    long Extract(const PartFileBuilder& iPart, bool iFolder)
    {
        const std::string path = Scratch(iFolder ? "assembly" : "assembly.qtxasm");
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        EXPECT_TRUE(iFolder ? iPart.WriteFolder(path) : iPart.WriteCompound(path));
        long result = -1;
        _trace = Traced([&] {
            const ZELUnicodeString input(path.c_str());
            result = iFolder ? _services.ExtractStreamsFromDirectory(input, -1) : _services.ExtractStreams(input, -1);
        });
        return result;
    }

    bool Skipped(const std::string& iName)
    {
        for (const VornDiagnostic& diagnostic : VornLastExtractionDiagnostics(_services))
            if (diagnostic.kind == VornEventKind::StreamSkipped && diagnostic.stream == iName) return true;
        return false;
    }

    std::string _trace;
};

TEST_F(AttachmentNames, AttachmentNamedLikeASectionFileIsListedButNotExtracted)
{
    SetTraceLevel("1");
    struct Case {
        std::string name;
        bool refused;
    };
    const Case cases[] = {
        {"Config-0-Partition-Data-1", true},
        {"Config-0-Partition-Mesh-1", true},
        {"Config-1-Partition-Data-1", true},
        {"Config-0-FeatureBodies-Data-1", true},
        {"Config-0-FeatureBodies-Mesh-1", true},
        {"config-0-partition-data-1", true},  // the same file where letter case is ignored
        {"Config-7-Partition-Data-0", true},  // a section no accessor reads is still not overwritten
        {"Config-0-Partition", false},
        {"Config-0-Partition-Data-", false},
        {"Config-0-Partition-Data-1x", false},
        {"MyConfig-0-Partition-Data-1", false},
    };
    // Configuration 1 has no transmit section: an attachment written as
    // Config-1-Partition-Data-1 would be served as its transmit data.
    PartFileBuilder part(kVersion);
    part.Partition(0, SerializedStream({Mesh(30), Transmit(21), Mesh(31)}))
        .FeatureList(0, HiddenSolidList(7))
        .FeatureBodies(0, SerializedStream({Transmit(40), Mesh(41)}, {0, 0}))
        .Partition(1, SerializedStream({Mesh(32)}))
        .FeatureList(1, HiddenSolidList(8));
    for (const bool folder : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + (folder ? " (folder)" : " (compound file)"));
            PartFileBuilder input = part;
            input.Attachment("Body1", AttachmentStream(Transmit(10), folder ? 25 : 20))
                .Attachment(c.name, AttachmentStream(Transmit(11), folder ? 25 : 20));
            ASSERT_EQ(Extract(input, folder), ZEL_S_OK);

            EXPECT_EQ(_services.GetNumOfAssemblyBodies(), 2);
            EXPECT_TRUE(IsBody(AssemblyBody(1), Transmit(10)));
            EXPECT_EQ(Skipped(c.name), c.refused);
            if (c.refused) {
                EXPECT_EQ(AssemblyBody(2), std::nullopt);
                EXPECT_EQ(AssemblyBodyFromName(c.name), std::nullopt);
                EXPECT_NE(_trace.find("Attachment name cannot be a file name, not extracted : " + c.name + "\n"),
                          std::string::npos);
            } else {
                EXPECT_TRUE(IsBody(AssemblyBody(2), Transmit(11)));
                EXPECT_TRUE(IsBody(AssemblyBodyFromName(c.name), Transmit(11)));
            }
            // The sections stay the input's own.
            EXPECT_TRUE(IsBody(PartData(0), Transmit(21)));
            EXPECT_TRUE(IsBody(MeshData(0), Mesh(31)));
            EXPECT_TRUE(IsBody(ImportedBody(0, 1), Transmit(40)));
            EXPECT_EQ(PartData(1), std::nullopt);
            _services.Cleanup();
        }
    }
}

}  // namespace
