// A stream whose declared size cannot be read or passed on is reported, never
// taken for an empty stream without a word.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CompoundImageBuilder.h"
#include "ExtractionTest.h"
#include "PartFileBuilder.h"
#include "VornCatalogue.h"
#include "ZELResult.h"

namespace {

using namespace extraction_test;

class UnreadableStreamSize : public ExtractionTest {
protected:
    long ExtractTracedAtLevel1(const std::string& iPath, std::string& oTrace)
    {
        SetTraceLevel("1");
        long result = -1;
        oTrace = Traced([&] { result = _services.ExtractStreams(ZELUnicodeString(iPath.c_str()), -1); });
        SetTraceLevel("2");
        return result;
    }

    std::vector<VornDiagnostic> DamagedStreams() const
    {
        std::vector<VornDiagnostic> damaged;
        for (const VornDiagnostic& diagnostic : VornLastExtractionDiagnostics(_services))
            if (diagnostic.kind == VornEventKind::StreamDamaged) damaged.push_back(diagnostic);
        return damaged;
    }
};

TEST_F(UnreadableStreamSize, PartitionDeclaringTooManyBytesIsReported)
{
    PartFileBuilder part(kVersion);
    // 4096 bytes and more, so that the stream lives in regular sectors.
    part.Partition(0, SerializedStream({Transmit(20), Mesh(30), Transmit(60)}))
        .Partition(1, SerializedStream({Transmit(21)}));
    const std::string basePath = Scratch("base.qtxprt");
    ASSERT_TRUE(part.WriteCompound(basePath));
    const CompoundImagePatcher base{ReadWholeFile(basePath)};
    ASSERT_NE(base.EntryOffset("Config-0-Partition"), 0u);

    struct Case {
        const char* name;
        uint32_t declared;
    };
    const std::vector<Case> cases = {
        {"2^31 bytes", 0x80000000u},
        {"largest 32-bit size", 0xFFFFFFFFu},
        {"one byte beyond the file", static_cast<uint32_t>(base.bytes.size() + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompoundImagePatcher image = base;
        image.Put32(image.EntryOffset("Config-0-Partition") + 120, c.declared);
        const std::string path = Scratch("declared.qtxprt");
        ASSERT_TRUE(WriteWholeFile(path, image.bytes));
        _services.Cleanup();
        std::string trace;
        EXPECT_EQ(ExtractTracedAtLevel1(path, trace), ZEL_S_OK);
        EXPECT_NE(trace.find("Stream Config-0-Partition declares more bytes than the file or a 32-bit size holds; "
                             "not scanned\n"),
                  std::string::npos)
            << trace;
        const std::vector<VornDiagnostic> damaged = DamagedStreams();
        ASSERT_EQ(damaged.size(), 1u);
        EXPECT_EQ(damaged[0].stream, "Config-0-Partition");
        EXPECT_EQ(damaged[0].configuration, 0);
        // The other configuration is scanned as before.
        EXPECT_EQ(PartData(1), Transmit(21));
    }
}

// Empty streams and sound ones raise no such report.
TEST_F(UnreadableStreamSize, SoundAndEmptyStreamsAreNotReported)
{
    PartFileBuilder part = WholePart(kVersion, 20);
    part.Attachment("Empty", "").Partition(3, "");
    const std::string path = Scratch("sound.qtxprt");
    ASSERT_TRUE(part.WriteCompound(path));
    std::string trace;
    EXPECT_EQ(ExtractTracedAtLevel1(path, trace), ZEL_S_OK);
    EXPECT_EQ(trace.find("not scanned"), std::string::npos) << trace;
    EXPECT_TRUE(DamagedStreams().empty());
}

}  // namespace
