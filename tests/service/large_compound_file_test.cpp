// Compound files beyond 4 GiB, and streams beyond the interface's 32-bit
// sizes, written sparse so that they cost only their tables on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "CompoundImageBuilder.h"
#include "ExtractionTest.h"
#include "VornCatalogue.h"
#include "ZELResult.h"

namespace {

using namespace extraction_test;

constexpr uint64_t kGiB = uint64_t(1) << 30;
constexpr uint64_t kSector = 4096;

// A partition stream holding iBytes at its start, at least one sector long.
SparseStream Partition(int iConfig, const std::string& iBytes, uint64_t iSize = 0)
{
    SparseStream stream{"Contents", "Config-" + std::to_string(iConfig) + "-Partition",
                        std::max<uint64_t>({iSize, iBytes.size(), kSector}), {{0, iBytes}}};
    return stream;
}

class LargeCompoundFile : public ExtractionTest {
protected:
    ~LargeCompoundFile() override
    {
        std::error_code error;
        std::filesystem::remove(_path, error);
    }

    long Extract(const std::vector<SparseStream>& iStreams, std::string& oTrace)
    {
        if (!WriteSparseCompoundFile(_path, {"_MO_VERSION_13169", "Contents"}, iStreams)) return -1;
        SetTraceLevel("1");
        long result = -1;
        oTrace = Traced([&] { result = _services.ExtractStreams(ZELUnicodeString(_path.c_str()), -1); });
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

    const std::string _path = Scratch("large.qtxprt");
};

// Sector numbers past 2^20 put stream bytes beyond 4 GiB: every file offset
// of the reader must be 64-bit.
TEST_F(LargeCompoundFile, StreamsBeyondFourGiBAreRead)
{
    const std::string near = SerializedStream({Transmit(20)});
    const std::string far = SerializedStream({Transmit(21), Mesh(31)});
    SparseStream beyond = Partition(1, far);
    beyond.freeSectorsBefore = 4 * kGiB / kSector + 17;
    std::string trace;
    ASSERT_EQ(Extract({Partition(0, near), beyond}, trace), ZEL_S_OK) << trace;
    EXPECT_GT(std::filesystem::file_size(_path), 4 * kGiB);
    EXPECT_TRUE(IsBody(PartData(0), Transmit(20)));
    EXPECT_TRUE(IsBody(PartData(1), Transmit(21)));
    EXPECT_TRUE(IsBody(MeshData(1), Mesh(31)));
    EXPECT_TRUE(DamagedStreams().empty());
}

// A stream that really holds 2^31 bytes or more cannot be handed on through
// 32-bit sizes: it is reported and left out, its siblings are scanned.
TEST_F(LargeCompoundFile, StreamsBeyondThirtyTwoBitSizesAreReported)
{
    for (const uint64_t size : {2 * kGiB, 4 * kGiB + 1}) {
        SCOPED_TRACE(size);
        _services.Cleanup();
        std::string trace;
        ASSERT_EQ(Extract({Partition(0, SerializedStream({Transmit(20)}), size),
                           Partition(1, SerializedStream({Transmit(21)}))},
                          trace),
                  ZEL_S_OK);
        EXPECT_NE(trace.find("Stream Config-0-Partition declares more bytes than the file or a 32-bit size holds; "
                             "not scanned\n"),
                  std::string::npos)
            << trace;
        const std::vector<VornDiagnostic> damaged = DamagedStreams();
        ASSERT_EQ(damaged.size(), 1u);
        EXPECT_EQ(damaged[0].stream, "Config-0-Partition");
        EXPECT_TRUE(IsBody(PartData(1), Transmit(21)));
    }
}

}  // namespace
