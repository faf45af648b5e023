// Extraction of compound files: what ExtractStreams finds, what it refuses,
// what it leaves behind when it stops, and what its trace outline says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ExtractionTest.h"
#include "FeatureListBuilder.h"
#include "PartFileBuilder.h"
#include "VornTestAccess.h"
#include "ZELResult.h"
#include "ZELSystem.h"

namespace {

using namespace extraction_test;
using Access = VornExtractStreamsTestAccess;
namespace fs = std::filesystem;

// Compound files of this version carry 20-byte attachment headers.
PartFileBuilder WholePart() { return extraction_test::WholePart(kVersion, 20); }

// Each test builds a part in memory, writes it to a scratch path, extracts it through the shared
// _services and reads the results back with the inherited helpers. Because _services outlives a
// single extraction, tests that loop over cases have to reset it themselves.
class CompoundDriver : public ExtractionTest {
protected:
    // A failed write is recorded with EXPECT, so the path is still returned and the caller goes on
    // to extract it. The name matters beyond uniqueness, since its extension decides whether the
    // driver opens the file.
    std::string Write(const PartFileBuilder& iPart, const std::string& iName = "part.qtxprt")
    {
        const std::string path = Scratch(iName);
        EXPECT_TRUE(iPart.WriteCompound(path));
        return path;
    }

    // A requested configuration of -1 means no particular one, and then all configurations are
    // extracted.
    long Extract(const std::string& iPath, int iRequestedConfig = -1)
    {
        return _services.ExtractStreams(ZELUnicodeString(iPath.c_str()), iRequestedConfig);
    }

    // Extracts with the trace captured.
    std::string ExtractTraced(const std::string& iPath, long& oResult, int iRequestedConfig = -1)
    {
        // The trace text is the return value of Traced, so the extraction result has to leave
        // through oResult.
        return Traced([&] { oResult = Extract(iPath, iRequestedConfig); });
    }

    std::string ExtractPath() { return Access::ExtractPath(_services).CastToCharPtr(); }
};

TEST_F(CompoundDriver, WholePartGivesEveryBodyBack)
{
    // Starts at a value the expected result does not have, so a result that is not assigned cannot
    // pass as success.
    long result = -1;
    ExtractTraced(Write(WholePart()), result);
    ASSERT_EQ(result, ZEL_S_OK);
    // Assembly bodies are counted from 1, configurations from 0. The numbers differ by kind of
    // body (10 attachment, 20 partition, 30 mesh, 40 imported), plus the configuration, so a body
    // that ends up in the wrong place shows.
    EXPECT_TRUE(IsBody(AssemblyBody(1), Transmit(10)));
    for (int n : {0, 1}) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(IsBody(PartData(n), Transmit(20 + n)));
        EXPECT_TRUE(IsBody(MeshData(n), Mesh(30 + n)));
        EXPECT_TRUE(IsBody(ImportedBody(n, 1), Transmit(40 + n)));
        EXPECT_EQ(Numbers(_services.GetHiddenSolidBodies(n)), std::vector<int>{7 + n});
    }
    EXPECT_EQ(Access::FileVersion(_services), kVersion);
    EXPECT_EQ(_services.GetNumOfImportedBodies(), 2);
    // After success exactly one entry is registered for cleanup, and it is the per-file name
    // rather than a full path.
    EXPECT_EQ(Names(Access::CleanupPaths(_services)),
              std::vector<std::string>{Access::FileName(_services).CastToCharPtr()});
}

// Every row of the failure table, each from the whole part with one change.
TEST_F(CompoundDriver, FailureRows)
{
    struct Case {
        const char* name;
        std::function<void(PartFileBuilder&)> change;
        const char* fileName;
        // Written instead of the compound file when set.
        const char* rawBytes;
        long result;
        const char* trace;
        // What stays readable afterwards: nothing of a failed extraction
        // but its lists.
        bool partData1;
        bool importedBody0;
        bool hidden1;
        bool inCleanupPaths;
    };
    const auto none = [](PartFileBuilder&) {};
    const std::vector<Case> cases = {
        {"wrong extension", none, "part.txt", nullptr, ZEL_E_FAIL, "Wrong extension\n", false, false, false, false},
        {"not a compound file", none, "part.qtxprt", "plain text, no compound file", ZEL_E_FAIL,
         "Open Storage Fail\n", false, false, false, false},
        {"empty file", none, "part.qtxprt", "", ZEL_E_FAIL, "Open Storage Fail\n", false, false, false, false},
        {"no Attachments", [](PartFileBuilder& p) { p.Remove({"Attachments"}); }, "part.qtxprt", nullptr, ZEL_S_OK,
         "Attachments Storage Failed  or Missing\n", true, true, true, true},
        {"no Contents", [](PartFileBuilder& p) { p.Remove({"Contents"}); }, "part.qtxprt", nullptr, ZEL_S_OK,
         "Contents Storage Failed\n", false, false, false, true},
        {"empty partition stream", [](PartFileBuilder& p) { p.Partition(1, ""); }, "part.qtxprt", nullptr, ZEL_S_OK,
         "streamName for BruteForceExtraction : Config-1-Partition\n", false, true, true, true},
        {"no feature list", [](PartFileBuilder& p) { p.Remove({"Contents", "Config-1"}); }, "part.qtxprt", nullptr,
         ZEL_S_OK, "Failed to retrieve Stream for Bodies information extraction\n", true, true, false, true},
        {"no feature bodies", [](PartFileBuilder& p) { p.Remove({"Config-0-FeatureBodies"}); }, "part.qtxprt",
         nullptr, ZEL_S_OK, "Config-0-FeatureBodies Storage Failed or Missing\n", true, false, true, true},
        {"empty LocalBodies", [](PartFileBuilder& p) { p.FeatureBodies(1, ""); }, "part.qtxprt", nullptr,
         ZEL_E_FAIL, "Fail to open stream\n", false, false, true, false},
        {"feature bodies without LocalBodies",
         [](PartFileBuilder& p) {
             p.Remove({"Config-1-FeatureBodies", "LocalBodies"}).Stream({"Config-1-FeatureBodies", "Other"}, "x");
         },
         "part.qtxprt", nullptr, ZEL_E_FAIL, "Fail to open stream\n", false, false, true, false},
        // Names are matched with their letter case.
        {"names in another letter case",
         [](PartFileBuilder& p) {
             p.Remove({"Attachments"}).Stream({"attachments", "Body1"}, AttachmentStream(Transmit(10), 20));
             p.Remove({"Contents", "Config-1"}).Stream({"Contents", "CONFIG-1"}, HiddenSolidList(8));
         },
         "part.qtxprt", nullptr, ZEL_S_OK, "Attachments Storage Failed  or Missing\n", true, true, false, true},
        {"LocalBodies in another letter case",
         [](PartFileBuilder& p) {
             p.Remove({"Config-1-FeatureBodies", "LocalBodies"})
                 .Stream({"Config-1-FeatureBodies", "localbodies"}, SerializedStream({Transmit(41)}, {0}));
         },
         "part.qtxprt", nullptr, ZEL_E_FAIL, "Fail to open stream\n", false, false, true, false},
        {"LocalBodies is a storage",
         [](PartFileBuilder& p) {
             p.Remove({"Config-1-FeatureBodies", "LocalBodies"}).Storage({"Config-1-FeatureBodies", "LocalBodies"});
         },
         "part.qtxprt", nullptr, ZEL_E_FAIL, "Fail to open stream\n", false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PartFileBuilder part = WholePart();
        c.change(part);
        const std::string path = Scratch(c.fileName);
        if (c.rawBytes) {
            ASSERT_TRUE(WriteWholeFile(path, c.rawBytes));
        } else {
            ASSERT_TRUE(part.WriteCompound(path));
        }
        _services.Cleanup();
        long result = -1;
        const std::string trace = ExtractTraced(path, result);
        EXPECT_EQ(result, c.result);
        EXPECT_NE(trace.find(c.trace), std::string::npos) << trace;
        EXPECT_EQ(PartData(1).has_value(), c.partData1);
        EXPECT_EQ(ImportedBody(0, 1).has_value(), c.importedBody0);
        EXPECT_EQ(_services.GetHiddenSolidBodies(1).Size(), c.hidden1 ? 1 : 0);
        EXPECT_EQ(Access::CleanupPaths(_services).Size(), c.inCleanupPaths ? 1 : 0);
        // Init ran in every case; a failed extraction took its per-file
        // directory with it.
        EXPECT_EQ(fs::is_directory(ExtractPath()), c.result == ZEL_S_OK);
    }
}

TEST_F(CompoundDriver, MissingFileFailsLikeAFileThatIsNoCompoundFile)
{
    long result = -1;
    // The extension is one the driver accepts, so the failure must come from opening the file.
    const std::string trace = ExtractTraced(Scratch("absent.qtxasm"), result);
    EXPECT_EQ(result, ZEL_E_FAIL);
    EXPECT_NE(trace.find("Open Storage Fail\n"), std::string::npos);
    // Rules out that the extension check, which also ends in ZEL_E_FAIL, was the cause.
    EXPECT_EQ(trace.find("Wrong extension"), std::string::npos);
}

TEST_F(CompoundDriver, VersionComesFromTheFirstVersionStorageInCompoundFileOrder)
{
    struct Case {
        std::vector<std::string> storages;
        unsigned int version;
    };
    // The number is the text after the last underscore, so _MO_VERSION_1_2 gives 2, and text that
    // does not convert gives 0. In the row with two names, _MO_VERSION_9 has 13 characters and
    // _MO_VERSION_10000 has 17. Compound files compare lengths first, so 9 wins, although it is
    // written second and a plain text sort would put it second too.
    const std::vector<Case> cases = {
        {{}, 0},
        {{"_MO_VERSION_13169"}, 13169},
        {{"_MO_VERSION_1_2"}, 2},
        {{"_MO_VERSION_x"}, 0},
        // Shorter names come first, whatever order the writer used.
        {{"_MO_VERSION_10000", "_MO_VERSION_9"}, 9},
        // Only a name that begins with the prefix counts.
        {{"X_MO_VERSION_5"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Built without a version argument, so the version can come from the entries of the row
        // alone.
        PartFileBuilder part;
        for (const std::string& name : c.storages) part.VersionEntry(name);
        part.Partition(0, SerializedStream({Transmit(1)}));
        Access::FileVersion(_services) = 77;  // the driver always sets it
        long result = -1;
        const std::string trace = ExtractTraced(Write(part), result);
        EXPECT_EQ(result, ZEL_S_OK);
        EXPECT_EQ(Access::FileVersion(_services), c.version);
        EXPECT_NE(trace.find("File Version : " + std::to_string(c.version) + " \n"), std::string::npos);
    }
}

// The compound driver has no long-header switch: from version 10000 on an
// attachment's header is 20 bytes, below it 25, whatever the name.
TEST_F(CompoundDriver, AttachmentHeaderLengthFollowsTheVersion)
{
    struct Case {
        unsigned int version;
        size_t header;
        // True when the section file equals the body that was put in. A missing file and a garbled
        // one both count as false.
        bool bodyBack;
    };
    // Both lengths are tried on each side of the limit: at 9999 a header of 25 bytes fits and one
    // of 20 does not, at 10000 it is the other way round. A change of the limit by one breaks a
    // row.
    for (const Case c : {Case{9999, 25, true}, Case{9999, 20, false}, Case{10000, 20, true},
                         Case{10000, 25, false}, Case{13169, 20, true}}) {
        SCOPED_TRACE(std::to_string(c.version) + "/" + std::to_string(c.header));
        _services.Cleanup();  // no section file of the case before may answer
        PartFileBuilder part(c.version);
        // Two kinds of name with the same header length, because the name must have no influence
        // on how many bytes are skipped.
        part.Attachment("Body", AttachmentStream(Transmit(3), c.header))
            .Attachment("MyBodyPartition_1", AttachmentStream(Transmit(4), c.header));
        long result = -1;
        ExtractTraced(Write(part, "assembly.qtxasm"), result);
        ASSERT_EQ(result, ZEL_S_OK);
        // Listed either way; the section file only when the header fitted.
        ASSERT_EQ(Names(Access::AssemblyBodies(_services)), (std::vector<std::string>{"Body", "MyBodyPartition_1"}));
        // A header of the wrong length may still make an empty or garbled file.
        EXPECT_EQ(AssemblyBody(1) == Transmit(3), c.bodyBack);
        // The second attachment is looked up by name, the first by its position in the list, so
        // both ways of access are covered.
        EXPECT_EQ(AssemblyBodyFromName("MyBodyPartition_1") == Transmit(4), c.bodyBack);
    }
}

TEST_F(CompoundDriver, ConfigurationsFollowTheRequestAndTheCompoundFileOrder)
{
    struct Case {
        std::vector<int> configs;
        int requested;
        // The expected list in the order the driver meets the partition streams, which need not be
        // the order they were written in.
        std::vector<int> extracted;
    };
    // A request for a configuration the file does not have, such as 5 out of 0 and 2, still
    // succeeds and leaves the list empty. In the last row the builder gets 10 first, yet 2 is
    // listed first because its stream name has 18 characters against 19.
    const std::vector<Case> cases = {
        {{0, 2}, -1, {0, 2}},
        {{0, 2}, 2, {2}},
        {{0, 2}, 5, {}},
        // "Config-2-Partition" is shorter than "Config-10-Partition".
        {{10, 2}, -1, {2, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        _services.Cleanup();
        PartFileBuilder part(kVersion);
        for (int n : c.configs)
            part.Partition(n, SerializedStream({Transmit(50 + n)})).FeatureList(n, HiddenSolidList(n + 1));
        long result = -1;
        const std::string trace = ExtractTraced(Write(part), result, c.requested);
        EXPECT_EQ(result, ZEL_S_OK);
        EXPECT_EQ(Numbers(Access::ConfigList(_services)), c.extracted);
        const std::string requestTrace = "Specific Config requested " + std::to_string(c.requested) + "\n";
        // The line about a specific request has to be present when there is one and absent for -1.
        EXPECT_EQ(trace.find(requestTrace) != std::string::npos, c.requested != -1);
        // Runs over the configurations written, not those expected, so it also proves that an
        // unwanted configuration left neither part data nor a hidden body list.
        for (int n : c.configs) {
            const bool wanted = std::count(c.extracted.begin(), c.extracted.end(), n) > 0;
            EXPECT_EQ(PartData(n).has_value(), wanted) << n;
            EXPECT_EQ(_services.GetHiddenSolidBodies(n).Size(), wanted ? 1 : 0) << n;
        }
    }
}

TEST_F(CompoundDriver, ConfigurationNumbersComeFromPartitionStreamNames)
{
    struct Case {
        const char* name;
        int requested;
        // The value returned. It is 0 for configuration 0 and also for a name without a usable
        // number, so it does not tell the two apart; the list below does.
        int number;
        const char* trace;
        std::vector<int> list;
    };
    // Returning a number and adding it are separate steps. With request 3, Config-12-Partition
    // still returns 12, but the trace lacks the Add Config line and the list stays empty.
    const std::vector<Case> cases = {
        {"Config-0-Partition", -1, 0, "Config for current file 0\nAdd Config \n", {0}},
        {"Config-12-Partition", -1, 12, "Config for current file 12\nAdd Config \n", {12}},
        {"Config-12-Partition", 12, 12, "Config for current file 12\nAdd Config \n", {12}},
        {"Config-12-Partition", 3, 12, "Config for current file 12\n", {}},
        // A number text that does not convert reads as 0.
        {"Config-x-Partition", -1, 0, "Config for current file x\nAdd Config \n", {0}},
        {"Config-3", -1, 0, "", {}},
        {"Config-3-ResolvedFeatures", -1, 0, "", {}},
        {"-Partition", -1, 0, "", {}},
        {"-Config-1-Partition", -1, 0, "", {}},
        {"Config5-Partition", -1, 0, "", {}},
        {"Config5-1-Partition", -1, 1, "Config for current file 1\nAdd Config \n", {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.requested));
        // The function is called directly, without the driver around it, and it appends to this
        // list, so the list must be emptied before each row.
        Access::ConfigList(_services).RemoveAll();
        int number = -1;
        const std::string trace = Traced([&] {
            number = Access::ExtractConfNumberFromFileName(_services, ZELUnicodeString(c.name), c.requested);
        });
        EXPECT_EQ(number, c.number);
        // Compares the whole trace, so a name that is not accepted must not write a single line.
        EXPECT_EQ(trace, c.trace);
        EXPECT_EQ(Numbers(Access::ConfigList(_services)), c.list);
    }
}

TEST_F(CompoundDriver, PartitionNameWithoutNumberAddsNoConfiguration)
{
    PartFileBuilder part(kVersion);
    // All three streams hold valid bodies and lie where partitions are looked for, so nothing but
    // their names can keep them from being extracted.
    part.Stream({"Contents", "Config5-Partition"}, SerializedStream({Transmit(1)}))
        .Stream({"Contents", "-Partition"}, SerializedStream({Transmit(2)}))
        .Stream({"Contents", "Config-3-ResolvedFeatures"}, SerializedStream({Transmit(3)}));
    long result = -1;
    ExtractTraced(Write(part), result);
    EXPECT_EQ(result, ZEL_S_OK);
    EXPECT_EQ(Access::ConfigList(_services).Size(), 0);
    // Configuration 0 is the one to check, because the number function returns 0 for such names. A
    // driver that used this value without looking further would create part data 0.
    EXPECT_FALSE(PartData(0).has_value());
}

// Attachment names come from the file: none may lead out of the per-file
// directory. They stay listed, get no section file and read as null.
TEST_F(CompoundDriver, AttachmentNamesThatAreNoFileNamesStayInsideThePerFileDirectory)
{
    const std::vector<std::string> hostile = {".", "..", "../escape", "../../escape", "a/b", "a\\b", "c:d", "/abs"};
    PartFileBuilder part(kVersion);
    for (size_t i = 0; i < hostile.size(); ++i)
        part.Attachment(hostile[i], AttachmentStream(Transmit(static_cast<unsigned int>(10 + i)), 20));
    part.Attachment("Good", AttachmentStream(Transmit(6), 20));
    const std::string path = Write(part, "assembly.qtxasm");
    const std::set<std::string> scratchBefore = DirectoryEntries(_environment.TempDir());

    long result = -1;
    ExtractTraced(path, result);
    ASSERT_EQ(result, ZEL_S_OK);

    // Each comes back with its own bytes, from a file of its own.
    const std::vector<std::string> listed = Names(Access::AssemblyBodies(_services));
    ASSERT_EQ(listed.size(), hostile.size() + 1);
    for (size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(listed[i]);
        const auto own = std::find(hostile.begin(), hostile.end(), listed[i]);
        const std::string payload = own == hostile.end() ? Transmit(6)
                                                         : Transmit(static_cast<unsigned int>(10 + (own - hostile.begin())));
        EXPECT_TRUE(IsBody(AssemblyBody(static_cast<int>(i + 1)), payload));
        EXPECT_TRUE(IsBody(AssemblyBodyFromName(listed[i]), payload));
    }
    // Nothing was written beside the per-file directory, at any level.
    EXPECT_EQ(DirectoryEntries(ExtractPath()).size(), listed.size());
    EXPECT_EQ(DirectoryEntries(ExtractPath()).count("Good"), 1u);
    EXPECT_EQ(DirectoryEntries(Access::ExtractRootPath(_services).CastToCharPtr()),
              std::set<std::string>{Access::FileName(_services).CastToCharPtr()});
    EXPECT_EQ(DirectoryEntries(_environment.TempDir()), scratchBefore);
}

TEST_F(CompoundDriver, NonAsciiNamesRoundTrip)
{
    // Has characters of two, three and four bytes in UTF-8. The last one lies beyond the 16-bit
    // range, so it takes a surrogate pair in the UTF-16 names of a compound file and tests the
    // conversion in both directions.
    const std::string name = "K\xC3\xB6rper-\xE4\xBD\x93-\xF0\x9F\x94\xA9";  // Körper-体-🔩
    PartFileBuilder part(kVersion);
    part.Attachment(name, AttachmentStream(Transmit(8), 20));
    long result = -1;
    // The input's own name is not ASCII either.
    ExtractTraced(Write(part, "Baugruppe-\xC3\xBC.qtxasm"), result);
    ASSERT_EQ(result, ZEL_S_OK);
    EXPECT_EQ(Names(Access::AssemblyBodies(_services)), std::vector<std::string>{name});
    EXPECT_EQ(DirectoryEntries(ExtractPath()), std::set<std::string>{name});
    EXPECT_TRUE(IsBody(AssemblyBodyFromName(name), Transmit(8)));
    EXPECT_TRUE(IsBody(AssemblyBody(1), Transmit(8)));
}

// A compound file as libgsf writes it (512-byte sectors), with the few fields
// the corruptions below need.
struct CompoundImage {
    std::string bytes;

    uint32_t Get32(size_t iOffset) const
    {
        uint32_t value = 0;
        for (size_t i = 4; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes.at(iOffset + i));
        return value;
    }
    void Put32(size_t iOffset, uint32_t iValue)
    {
        for (size_t i = 0; i < 4; ++i) bytes.at(iOffset + i) = static_cast<char>(iValue >> (8 * i));
    }
    static size_t SectorOffset(uint32_t iSector) { return 512 + size_t(iSector) * 512; }
    size_t FatEntry(uint32_t iSector) const { return SectorOffset(Get32(76 + 4 * (iSector / 128))) + 4 * (iSector % 128); }
    uint32_t Next(uint32_t iSector) const { return Get32(FatEntry(iSector)); }
    // File offset of the directory entry of that (ASCII) name.
    size_t EntryOffset(const std::string& iName) const
    {
        std::string utf16;
        for (char c : iName) utf16 += std::string{c, '\0'};
        for (uint32_t sector = Get32(48); sector < 0xFFFFFFFA; sector = Next(sector))
            for (size_t k = 0; k < 4; ++k) {
                const size_t offset = SectorOffset(sector) + k * 128;
                if (bytes.compare(offset, utf16.size() + 2, utf16 + std::string(2, '\0')) == 0) return offset;
            }
        ADD_FAILURE() << "no entry " << iName;
        return 0;
    }
    uint32_t FirstSector(const std::string& iName) const { return Get32(EntryOffset(iName) + 116); }
    void SetSize(const std::string& iName, uint32_t iSize) { Put32(EntryOffset(iName) + 120, iSize); }
};

// Damaged files end in E_FAIL or a partial result, never in a crash or a hang.
TEST_F(CompoundDriver, DamagedFilesGiveFailureOrPartialResult)
{
    PartFileBuilder part = WholePart();
    // Streams of 4096 bytes and more live in regular sectors with FAT chains.
    part.Partition(0, SerializedStream({Transmit(20), Mesh(30), Transmit(60)}));
    CompoundImage base{ReadWholeFile(Write(part, "base.qtxprt"))};
    ASSERT_GT(base.bytes.size(), 8192u);

    struct Case {
        const char* name;
        std::function<void(CompoundImage&)> damage;
        // -1: either result will do.
        long result;
        // The undamaged partition stream of the other configuration.
        bool partData1;
    };
    const std::vector<Case> cases = {
        {"cut in half", [](CompoundImage& i) { i.bytes.resize(i.bytes.size() / 2); }, -1, false},
        {"cut to the header", [](CompoundImage& i) { i.bytes.resize(512); }, ZEL_E_FAIL, false},
        {"partition chain loops",
         [](CompoundImage& i) {
             const uint32_t first = i.FirstSector("Config-0-Partition");
             i.Put32(i.FatEntry(i.Next(first)), first);
         },
         ZEL_S_OK, true},
        {"partition larger than the file",
         [](CompoundImage& i) { i.SetSize("Config-0-Partition", static_cast<uint32_t>(i.bytes.size() + 1)); },
         ZEL_S_OK, true},
        // An unreadable stream reads as empty, and an empty LocalBodies fails:
        // nothing of the extraction stays.
        {"LocalBodies larger than the file",
         [](CompoundImage& i) { i.SetSize("LocalBodies", 0x7FFFFFF0); }, ZEL_E_FAIL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompoundImage image = base;
        c.damage(image);
        const std::string path = Scratch("damaged.qtxprt");
        ASSERT_TRUE(WriteWholeFile(path, image.bytes));
        _services.Cleanup();
        long result = -1;
        ExtractTraced(path, result);
        if (c.result == -1) {
            EXPECT_TRUE(result == ZEL_S_OK || result == ZEL_E_FAIL) << result;
        } else {
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(PartData(1) == Transmit(21), c.partData1);
        }
    }
}

// The structured-storage library's own warnings are details of the trace.
TEST_F(CompoundDriver, LevelZeroTraceIsTheOutlineOfTheExtraction)
{
    // Configuration 0 has a partition, a mesh and feature bodies, configuration 2 just a
    // partition. This way the outline shows both values for the mesh and the gap in the numbering.
    PartFileBuilder part(kVersion);
    part.Attachment("Body1", AttachmentStream(Transmit(10), 20))
        .Partition(0, SerializedStream({Transmit(20), Mesh(30)}))
        .FeatureList(0, HiddenSolidList(7))
        .FeatureBodies(0, SerializedStream({Transmit(40), Transmit(41)}, {0, 1}))
        .Partition(2, SerializedStream({Transmit(22)}))
        .FeatureList(2, HiddenSolidList(8));
    const std::string path = Write(part);
    SetTraceLevel("0");
    long result = -1;
    const std::string trace = ExtractTraced(path, result);
    EXPECT_EQ(result, ZEL_S_OK);
    // Compares the complete text, so a detail message that slips into level 0 fails the test. The
    // expected order is the partitions first, then the feature bodies.
    EXPECT_EQ(trace,
              "\n\nEntering VornExtractStreamsServices::ExtractStreams for " + path + "\n" +
                  "    Entering VornExtractStreamsServices::BruteForceExtraction  for Config-0-Partition\n"
                  "nbConf : 0 Partition stream found : 1, Mesh stream found : 1\n\n"
                  "    Entering VornExtractStreamsServices::BruteForceExtraction  for Config-2-Partition\n"
                  "nbConf : 2 Partition stream found : 1, Mesh stream found : 0\n\n"
                  "    Entering VornExtractStreamsServices::BruteForceExtraction  for Config-0-FeatureBodies\n"
                  "0-FeatureBodies extraction : Partition stream found : 1, Mesh stream found : 0\n\n");
    // With a request the outline says so right after the entry.
    const std::string requested = ExtractTraced(path, result, 2);
    // The request also leaves out the feature bodies of configuration 0, not just its partition.
    EXPECT_EQ(requested,
              "\n\nEntering VornExtractStreamsServices::ExtractStreams for " + path + "\n" +
                  "Specific Config requested 2\n"
                  "    Entering VornExtractStreamsServices::BruteForceExtraction  for Config-2-Partition\n"
                  "nbConf : 2 Partition stream found : 1, Mesh stream found : 0\n\n");
}

// When the work directory cannot be used, neither driver looks at its input.
TEST_F(CompoundDriver, BothDriversStopAtOnceWhenTheWorkDirectoryIsUnusable)
{
    // Input names as long as a file name may be: the per-file directory's
    // name, which adds the process id, is longer than that.
    const std::string file = Write(WholePart(), std::string(255 - 7, 'p') + ".qtxprt");
    // The file name is 248 letters plus the 7 characters of its extension, and this folder name
    // has the same 255. Both inputs can therefore exist, while a name with anything added cannot.
    const std::string folder = Scratch(std::string(255, 'p'));
    ASSERT_TRUE(WholePart().WriteFolder(folder));

    // Takes the services as a parameter because the two situations need different objects.
    const auto check = [&](VornExtractStreamsServices& ioServices, const char* iWhat) {
        SCOPED_TRACE(iWhat);
        long result = -1;
        std::string trace = Traced([&] { result = ioServices.ExtractStreams(ZELUnicodeString(file.c_str()), -1); });
        EXPECT_EQ(result, ZEL_E_FAIL);
        // The version is traced in a normal extraction, so its absence shows that the driver
        // stopped before it read the storages.
        EXPECT_EQ(trace.find("File Version"), std::string::npos) << trace;
        trace = Traced([&] { result = ioServices.ExtractStreamsFromDirectory(ZELUnicodeString(folder.c_str()), -1); });
        EXPECT_EQ(result, ZEL_E_FAIL);
        EXPECT_EQ(trace.find("BruteForceExtraction"), std::string::npos) << trace;
        // Stopping early must also leave the object unchanged: no body listed and nothing
        // registered for cleanup.
        EXPECT_EQ(ioServices.GetNumOfAssemblyBodies(), 0);
        EXPECT_EQ(Access::CleanupPaths(ioServices).Size(), 0);
    };

    check(_services, "per-file directory cannot be made");

    // The temporary directory is a regular file: no extraction root at all.
    const std::string notADirectory = Scratch("not-a-directory");
    ASSERT_TRUE(WriteWholeFile(notADirectory, "x"));
    // The order matters: first the variable, then the reset of the process settings, then a new
    // services object. An object made earlier, such as _services, was set up while the directory
    // was still usable.
    SetTestEnvironmentVariable("ZELTemp", notADirectory.c_str());
    VornResetProcessSettingsForTesting();
    VornExtractStreamsServices homeless;
    check(homeless, "no extraction root");
}

}  // namespace
