// Extraction of the folder form: what ExtractStreamsFromDirectory finds, the
// resolved-features fallback of older files, where it stops and what it
// leaves behind, and its trace outline.
#include <gtest/gtest.h>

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

namespace {

using namespace extraction_test;
using Access = VornExtractStreamsTestAccess;
namespace fs = std::filesystem;

// A resolved-features stream: the imported-body table, then one section per
// payload. isConsumed bytes of 1 are written to show they do not count here.
std::string ResolvedFeaturesStream(const std::vector<std::string>& iPayloads)
{
    // The table announces as many bodies as there are payloads, so table and sections agree. With
    // two payloads it says 2 and two flags of 1 follow, one for each section.
    ImportedBodyTable table;
    table.numberOfBodies = static_cast<int>(iPayloads.size());
    return table.Build() + SerializedStream(iPayloads, std::vector<int>(iPayloads.size(), 1));
}

// Folder attachments whose name lacks "BodyPartition" carry 25-byte headers.
PartFileBuilder WholePart(unsigned int iVersion = kVersion) { return extraction_test::WholePart(iVersion, 25); }

// One _services object serves a whole test, so tests that loop over a table call Cleanup before
// each row. Both ExtractTraced forms return the trace text and hand the result code back through
// oResult.
class DirectoryDriver : public ExtractionTest {
protected:
    // Writes iPart afresh as the folder iName and extracts it.
    std::string ExtractTraced(const PartFileBuilder& iPart, long& oResult, int iRequestedConfig = -1,
                              const std::string& iName = "part")
    {
        // The same name gives the same folder again, so what an earlier row wrote has to go first.
        // Without that, a row that removes "Contents" would still find the "Contents" of the row
        // before it.
        const std::string folder = Scratch(iName);
        std::error_code error;
        fs::remove_all(folder, error);
        // EXPECT and not ASSERT, because the fatal form needs a function that returns void.
        EXPECT_TRUE(iPart.WriteFolder(folder));
        return ExtractTraced(folder, oResult, iRequestedConfig);
    }
    // Takes the folder as it stands and writes nothing, which a test needs when the folder must be
    // absent or when its path is part of the expected text.
    std::string ExtractTraced(const std::string& iFolder, long& oResult, int iRequestedConfig = -1)
    {
        return Traced(
            [&] { oResult = _services.ExtractStreamsFromDirectory(ZELUnicodeString(iFolder.c_str()), iRequestedConfig); });
    }
    std::string ExtractPath() { return Access::ExtractPath(_services).CastToCharPtr(); }
};

TEST_F(DirectoryDriver, FailureRows)
{
    struct Case {
        const char* name;
        unsigned int version;
        std::function<void(PartFileBuilder&)> change;
        long result;
        const char* trace;
        // What stays readable afterwards.
        int assemblyBodies;
        bool partData1;
        bool importedBody0;
        bool inCleanupPaths;
    };
    const auto none = [](PartFileBuilder&) {};
    const std::vector<Case> cases = {
        {"whole part", kVersion, none, ZEL_S_OK, "Exiting VornExtractStreamsServices::ExtractStreamsFromDirectory for ",
         1, true, true, true},
        {"no Attachments", kVersion, [](PartFileBuilder& p) { p.Remove({"Attachments"}); }, ZEL_S_OK, "", 0, true, true,
         true},
        // Passed over like a missing entry: a folder is no attachment.
        {"attachment that is no file", kVersion, [](PartFileBuilder& p) { p.Storage({"Attachments", "Sub"}); },
         ZEL_S_OK, "Attachment is not a regular file, not read : Sub\n", 1, true, true, true},
        {"no Contents", kVersion, [](PartFileBuilder& p) { p.Remove({"Contents"}); }, ZEL_S_OK, "", 1, false, false,
         true},
        {"partition that is no file", kVersion,
         [](PartFileBuilder& p) {
             p.Remove({"Contents", "Config-1-Partition"}).Storage({"Contents", "Config-1-Partition"});
         },
         ZEL_E_FAIL, "", 1, false, false, false},
        // The partition stream is done, the feature bodies never are.
        {"no feature list", kVersion, [](PartFileBuilder& p) { p.Remove({"Contents", "Config-1"}); }, ZEL_E_FAIL,
         "File not found : ", 1, false, false, false},
        {"empty feature-bodies folder", kVersion,
         [](PartFileBuilder& p) { p.Remove({"Config-1-FeatureBodies", "LocalBodies"}); }, ZEL_E_FAIL, "", 1, false,
         false, false},
        {"feature bodies without LocalBodies", kVersion,
         [](PartFileBuilder& p) {
             p.Remove({"Config-1-FeatureBodies", "LocalBodies"}).Stream({"Config-1-FeatureBodies", "Other"}, "x");
         },
         ZEL_E_FAIL, "", 1, false, false, false},
        {"no feature bodies, fallback off", kVersion, [](PartFileBuilder& p) { p.Remove({"Config-0-FeatureBodies"}); },
         ZEL_S_OK, "", 1, true, false, true},
        {"no feature bodies, fallback on, no resolved features", 10000,
         [](PartFileBuilder& p) { p.Remove({"Config-0-FeatureBodies"}); }, ZEL_E_FAIL, "", 1, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _services.Cleanup();
        PartFileBuilder part = WholePart(c.version);
        c.change(part);
        long result = -1;
        const std::string trace = ExtractTraced(part, result);
        EXPECT_EQ(result, c.result);
        EXPECT_NE(trace.find(c.trace), std::string::npos) << trace;
        if (c.result != ZEL_S_OK) {
            EXPECT_EQ(trace.find("Exiting"), std::string::npos);
        }
        EXPECT_EQ(_services.GetNumOfAssemblyBodies(), c.assemblyBodies);
        EXPECT_EQ(PartData(1).has_value(), c.partData1);
        EXPECT_EQ(ImportedBody(0, 1).has_value(), c.importedBody0);
        EXPECT_EQ(Access::CleanupPaths(_services).Size(), c.inCleanupPaths ? 1 : 0);
        // A failed extraction takes its per-file directory with it.
        EXPECT_EQ(fs::is_directory(ExtractPath()), c.result == ZEL_S_OK);
    }
}

TEST_F(DirectoryDriver, MissingFeatureListIsReportedWithItsPath)
{
    PartFileBuilder part = WholePart();
    part.Remove({"Contents", "Config-0"});
    long result = -1;
    const std::string trace = ExtractTraced(part, result);
    EXPECT_EQ(result, ZEL_E_FAIL);
    EXPECT_NE(trace.find("File not found : " + Scratch("part") + NativePath("/Contents/Config-0") + "\n"), std::string::npos);
    // The partition stream of configuration 0 was extracted, but a failed
    // extraction leaves nothing behind: no result and no directory.
    EXPECT_FALSE(PartData(0).has_value());
    EXPECT_FALSE(PartData(1).has_value());
    EXPECT_FALSE(fs::exists(ExtractPath()));
    EXPECT_EQ(Access::CleanupPaths(_services).Size(), 0);
}

TEST_F(DirectoryDriver, FolderThatDoesNotExistGivesNothingAndSucceeds)
{
    long result = -1;
    // The folder form of ExtractTraced is needed here, since the other one would create the folder
    // it extracts.
    ExtractTraced(Scratch("absent"), result);
    EXPECT_EQ(result, ZEL_S_OK);
    // The per-file directory is made and registered for Cleanup even though there is nothing to
    // put into it.
    EXPECT_TRUE(fs::is_directory(ExtractPath()));
    EXPECT_EQ(Access::CleanupPaths(_services).Size(), 1);
    EXPECT_EQ(Access::ConfigList(_services).Size(), 0);
}

// Files of versions 10000 to 12999 keep imported bodies in the resolved
// features when they have no feature-bodies folder.
TEST_F(DirectoryDriver, ResolvedFeaturesFallbackWindow)
{
    // versionBefore is put into the service ahead of the extraction, and version is what must be
    // there afterwards. The two are equal just in the rows without a version entry, where nothing
    // in the file replaces the earlier value.
    struct Case {
        std::vector<std::string> versionEntries;
        unsigned int versionBefore;
        unsigned int version;
        bool fallback;
    };
    // The first four rows sit on both sides of each edge: 9999 and 13000 are out, 10000 and 12999
    // are in. An entry without a number yields 4294967295, the largest 32-bit value, which lies
    // above the window and so gives no fallback.
    const std::vector<Case> cases = {
        {{"_MO_VERSION_9999"}, 0, 9999, false},
        {{"_MO_VERSION_10000"}, 0, 10000, true},
        {{"_MO_VERSION_12999"}, 0, 12999, true},
        {{"_MO_VERSION_13000"}, 0, 13000, false},
        {{"_MO_VERSION_x"}, 0, 4294967295u, false},
        // Entries are taken sorted by name: "_MO_VERSION_10000" comes first.
        {{"_MO_VERSION_3800", "_MO_VERSION_10000"}, 0, 10000, true},
        // Without a version entry the version of the extraction before stays.
        {{}, 11000, 11000, true},
        {{}, 13000, 13000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        _services.Cleanup();
        // Set after Cleanup and directly before the extraction, so the run starts from the value
        // of the row whatever Cleanup leaves behind.
        Access::FileVersion(_services) = c.versionBefore;
        // Built without a version, so that the version entries in the folder are just those of the
        // row.
        PartFileBuilder part;
        for (const std::string& name : c.versionEntries) part.VersionEntry(name);
        // The part has resolved features but no feature-bodies folder, which is the condition for
        // the fallback; the version alone then decides.
        part.Partition(0, SerializedStream({Transmit(1)}))
            .FeatureList(0, HiddenSolidList(3))
            .ResolvedFeatures(0, ResolvedFeaturesStream({Transmit(2), Transmit(3)}));
        long result = -1;
        const std::string trace = ExtractTraced(part, result);
        // Success is expected in each row: outside the window a missing feature-bodies folder is
        // not an error, it only means no imported bodies.
        EXPECT_EQ(result, ZEL_S_OK);
        EXPECT_EQ(Access::FileVersion(_services), c.version);
        EXPECT_EQ(trace.find("\nConsider imported bodies in ResolvedFeature partition\n") != std::string::npos,
                  c.fallback);
        // isConsumed does not count in resolved features: both are imported.
        EXPECT_EQ(_services.GetNumOfImportedBodies(), c.fallback ? 2 : 0);
        // The comparison itself must come out as c.fallback, so a row without fallback also fails
        // if the body turns up after all.
        EXPECT_EQ(ImportedBody(0, 1) == Transmit(2), c.fallback);
        EXPECT_EQ(ImportedBody(0, 2) == Transmit(3), c.fallback);
    }
}

// Folder attachments have a long (25-byte) header unless their name says
// "BodyPartition"; then, from version 10000 on, it is 20 bytes.
TEST_F(DirectoryDriver, AttachmentHeaderLengthFollowsNameAndVersion)
{
    struct Case {
        unsigned int version;
        const char* name;
        size_t header;
        bool bodyBack;
    };
    // Each pairing of name and version comes twice, with the header length the reader assumes and
    // with the other one. A reader that tried both lengths, or ignored the name or the version,
    // would break one row of a pair.
    for (const Case c : {Case{10000, "Body", 25, true}, Case{10000, "Body", 20, false},
                         Case{10000, "MyBodyPartition_1", 20, true}, Case{10000, "MyBodyPartition_1", 25, false},
                         Case{9999, "MyBodyPartition_1", 25, true}, Case{9999, "MyBodyPartition_1", 20, false}}) {
        SCOPED_TRACE(std::to_string(c.version) + "/" + c.name + "/" + std::to_string(c.header));
        _services.Cleanup();
        PartFileBuilder part(c.version);
        part.Attachment(c.name, AttachmentStream(Transmit(4), c.header));
        long result = -1;
        ExtractTraced(part, result);
        // A wrong header length does not make the extraction fail. The attachment is still listed
        // under its name, and only the comparison of the bytes shows the difference.
        ASSERT_EQ(result, ZEL_S_OK);
        EXPECT_EQ(Names(Access::AssemblyBodies(_services)), std::vector<std::string>{c.name});
        EXPECT_EQ(AssemblyBody(1) == Transmit(4), c.bodyBack);
    }
}

// The order of the configuration list is that of the sorted names and not of the numbers. Asking
// for a configuration the file does not have succeeds with an empty list.
TEST_F(DirectoryDriver, ConfigurationsFollowTheRequestAndTheSortedListing)
{
    struct Case {
        std::vector<std::string> names;
        int requested;
        std::vector<int> extracted;
    };
    const std::vector<Case> cases = {
        // "Config-10-Partition" sorts before "Config-2-Partition".
        {{"Config-2-Partition", "Config-10-Partition"}, -1, {10, 2}},
        {{"Config-2-Partition", "Config-10-Partition"}, 2, {2}},
        {{"Config-2-Partition", "Config-10-Partition"}, 5, {}},
        // No "-" before the suffix: no configuration (0 would not be there
        // and would fail the extraction).
        {{"Config5-Partition"}, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        _services.Cleanup();
        PartFileBuilder part(kVersion);
        for (const std::string& name : c.names) part.Stream({"Contents", name}, SerializedStream({Transmit(1)}));
        // Lists for all the numbers used are written whatever the row asks for, so a missing
        // feature list cannot be the reason for a failure. There is deliberately none for 0.
        for (int n : {2, 10, 5}) part.FeatureList(n, HiddenSolidList(n));
        long result = -1;
        const std::string trace = ExtractTraced(part, result, c.requested);
        EXPECT_EQ(result, ZEL_S_OK);
        EXPECT_EQ(Numbers(Access::ConfigList(_services)), c.extracted);
        // With -1, which asks for all configurations, the line about a specific request must be
        // absent.
        EXPECT_EQ(trace.find("Specific Config requested " + std::to_string(c.requested) + "\n") != std::string::npos,
                  c.requested != -1);
        for (int n : c.extracted) EXPECT_TRUE(IsBody(PartData(n), Transmit(1))) << n;
    }
}

// Names in "Attachments" are outside input like stream names. On this
// platform "\" and ":" can stand in a file name; such a name is listed, and
// nothing is read or written for it.
TEST_F(DirectoryDriver, AttachmentNamesThatAreNoFileNamesStayInsideThePerFileDirectory)
{
    VORN_POSIX_ONLY("the folder holds files named with \\ and :, which Windows cannot name");
    const std::vector<std::string> hostile = {"a\\b", "c:d", "..\\escape"};
    const std::string unicode = "K\xC3\xB6rper-\xE4\xBD\x93";  // Körper-体
    PartFileBuilder part(kVersion);
    for (size_t i = 0; i < hostile.size(); ++i)
        part.Attachment(hostile[i], AttachmentStream(Transmit(static_cast<unsigned int>(10 + i)), 25));
    part.Attachment(unicode, AttachmentStream(Transmit(6), 25));
    const std::set<std::string> scratchBefore = DirectoryEntries(_environment.TempDir());

    long result = -1;
    const std::string folderName = "Baugruppe-\xC3\xBC";  // not ASCII either
    ExtractTraced(part, result, -1, folderName);
    ASSERT_EQ(result, ZEL_S_OK);
    // Sorted by name: "..\escape", "K…", "a\b", "c:d".
    EXPECT_EQ(Names(Access::AssemblyBodies(_services)),
              (std::vector<std::string>{"..\\escape", unicode, "a\\b", "c:d"}));
    EXPECT_TRUE(IsBody(AssemblyBody(1), Transmit(12)));
    EXPECT_TRUE(IsBody(AssemblyBody(2), Transmit(6)));
    EXPECT_TRUE(IsBody(AssemblyBody(3), Transmit(10)));
    EXPECT_TRUE(IsBody(AssemblyBodyFromName("c:d"), Transmit(11)));
    EXPECT_TRUE(IsBody(AssemblyBodyFromName(unicode), Transmit(6)));
    const std::set<std::string> files = DirectoryEntries(ExtractPath());
    EXPECT_EQ(files.size(), 4u);
    EXPECT_EQ(files.count(unicode), 1u);
    std::set<std::string> scratchAfter = DirectoryEntries(_environment.TempDir());
    scratchAfter.erase(folderName);
    EXPECT_EQ(scratchAfter, scratchBefore);
}

TEST_F(DirectoryDriver, LevelZeroTraceIsTheOutlineOfTheExtraction)
{
    // Version 10000 lies in the fallback window, so configuration 2, which has no feature bodies
    // of its own, takes them from its resolved features while configuration 0 reads its folder.
    PartFileBuilder part(10000);
    part.Attachment("Body1", AttachmentStream(Transmit(10), 25))
        .Partition(0, SerializedStream({Transmit(20), Mesh(30)}))
        .FeatureList(0, HiddenSolidList(7))
        .FeatureBodies(0, SerializedStream({Transmit(40), Transmit(41)}, {0, 1}))
        .Partition(2, SerializedStream({Transmit(22)}))
        .FeatureList(2, HiddenSolidList(8))
        .ResolvedFeatures(2, ResolvedFeaturesStream({Transmit(42)}));
    // Written here and not by the fixture, because the expected trace contains the folder path.
    const std::string folder = Scratch("part");
    ASSERT_TRUE(part.WriteFolder(folder));
    SetTraceLevel("0");
    long result = -1;
    const std::string trace = ExtractTraced(folder, result);
    EXPECT_EQ(result, ZEL_S_OK);
    // The whole text is compared, so an additional line at this level fails the test too.
    // Configuration 0 counts one of its two feature bodies, as the second is flagged as consumed.
    // Configuration 2 counts its single body although it carries the same flag.
    EXPECT_EQ(trace,
              "\nEntering VornExtractStreamsServices::ExtractStreamsFromDirectory for " + folder + "\n" +
                  "\nConsider imported bodies in ResolvedFeature partition\n"
                  "    Entering VornExtractStreamsServices::BruteForceExtraction  for Config-0-Partition\n"
                  "nbConf : 0 Partition stream found : 1, Mesh stream found : 1\n\n"
                  "    Entering VornExtractStreamsServices::BruteForceExtraction  for Config-2-Partition\n"
                  "nbConf : 2 Partition stream found : 1, Mesh stream found : 0\n\n"
                  "    Entering VornExtractStreamsServices::BruteForceExtraction  for Config-0-FeatureBodies\n"
                  "0-FeatureBodies extraction : Partition stream found : 1, Mesh stream found : 0\n\n"
                  "    Entering VornExtractStreamsServices::BruteForceExtraction  for Config-2-FeatureBodies\n"
                  "2-ResolvedFeatures extraction : Partition stream found : 1, Mesh stream found : 0\n\n");
    EXPECT_TRUE(IsBody(ImportedBody(2, 1), Transmit(42)));
}

}  // namespace
