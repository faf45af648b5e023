// A stream whose declared size cannot be read or passed on is reported, never
// taken for an empty stream without a word; files beyond 4 GiB are read.
// Large files are written sparse, so that they cost only their tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "CompoundImageBuilder.h"
#include "ExtractionTest.h"
#include "PartFileBuilder.h"
#include "service/events/VornCatalogue.h"
#include "ZELResult.h"
#include "service/lifecycle/VornServiceState.h"

namespace {

using namespace extraction_test;

constexpr uint64_t kGiB = uint64_t(1) << 30;
constexpr uint64_t kSector = 4096;

// A partition stream holding iBytes at its start, at least one sector long.
SparseStream Partition(int iConfig, const std::string& iBytes, uint64_t iSize = 0)
{
    return {"Contents", "Config-" + std::to_string(iConfig) + "-Partition",
            std::max<uint64_t>({iSize, iBytes.size(), kSector}), {{0, iBytes}}};
}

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
        for (const VornDiagnostic& diagnostic : VornServiceState::Record(_services).diagnostics)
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

    // Declared only (the size field patched), or really held by a stream of
    // a file written sparse: neither can be handed on through 32-bit sizes.
    struct Case {
        const char* name;
        uint64_t size;
        bool held;
    };
    const std::vector<Case> cases = {
        {"2^31 bytes declared", 0x80000000u, false},
        {"largest 32-bit size declared", 0xFFFFFFFFu, false},
        {"one byte beyond the file declared", base.bytes.size() + 1, false},
        {"2^31 bytes held", 2 * kGiB, true},
        {"4 GiB and one byte held", 4 * kGiB + 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Scratch("declared.qtxprt");
        if (c.held) {
            ASSERT_TRUE(WriteSparseCompoundFile(path, {"_MO_VERSION_13169", "Contents"},
                                                {Partition(0, SerializedStream({Transmit(20)}), c.size),
                                                 Partition(1, SerializedStream({Transmit(21)}))}));
        } else {
            CompoundImagePatcher image = base;
            image.Put32(image.EntryOffset("Config-0-Partition") + 120, static_cast<uint32_t>(c.size));
            ASSERT_TRUE(WriteWholeFile(path, image.bytes));
        }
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

// Sector numbers past 2^20 put stream bytes beyond 4 GiB: every file offset
// of the reader must be 64-bit.
TEST_F(UnreadableStreamSize, StreamsBeyondFourGiBAreRead)
{
    const std::string near = SerializedStream({Transmit(20)});
    const std::string far = SerializedStream({Transmit(21), Mesh(31)});
    SparseStream beyond = Partition(1, far);
    beyond.freeSectorsBefore = 4 * kGiB / kSector + 17;
    const std::string path = Scratch("beyond.qtxprt");
    ASSERT_TRUE(WriteSparseCompoundFile(path, {"_MO_VERSION_13169", "Contents"}, {Partition(0, near), beyond}));
    std::string trace;
    ASSERT_EQ(ExtractTracedAtLevel1(path, trace), ZEL_S_OK) << trace;
    EXPECT_TRUE(IsBody(PartData(0), Transmit(20)));
    EXPECT_TRUE(IsBody(PartData(1), Transmit(21)));
    EXPECT_TRUE(IsBody(MeshData(1), Mesh(31)));
    EXPECT_TRUE(DamagedStreams().empty());
}

}  // namespace
