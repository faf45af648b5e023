// What the host gets back after an extraction: part and mesh data, imported
// bodies by index, assembly bodies by position and by name, hidden bodies and
// counts, and how Cleanup and a second extraction change them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

// All helpers work on the one _services object of the base fixture. A test therefore extracts
// first and reads afterwards, and a second ExtractFile in the same test replaces the results of
// the first, which one of the tests below relies on.
class Accessors : public ExtractionTest {
protected:
    // Writes the part as a compound file into the scratch directory and extracts it with -1, for
    // every configuration. The trace is captured and dropped. A failed write is only an EXPECT,
    // since ASSERT cannot be used in a function that returns a value.
    long ExtractFile(const PartFileBuilder& iPart, const std::string& iName = "part.qtxprt")
    {
        const std::string path = Scratch(iName);
        EXPECT_TRUE(iPart.WriteCompound(path));
        long result = -1;
        Traced([&] { result = _services.ExtractStreams(ZELUnicodeString(path.c_str()), -1); });
        return result;
    }
    // Full path of a file in the directory of the latest extraction, so it is only of use after
    // ExtractFile. Tests use it to check traces and to add or delete section files behind the
    // object's back.
    std::string SectionFile(const std::string& iName)
    {
        return std::string(Access::ExtractPath(_services).CastToCharPtr()) + NativePath("/") + iName;
    }

    // Outcome of one pair call. In part and mesh, nullopt stands for a null pointer, "unset" for
    // an output the call did not touch, and other text for the bytes of the buffer.
    struct PairResult {
        long result;
        std::optional<std::string> part;
        std::optional<std::string> mesh;
        int partSize;
        int meshSize;
        std::string trace;
    };
    // Calls the pair operation of iWhich (0: part and mesh, 1: imported body)
    // with outputs preset to recognisable values.
    PairResult Pair(int iWhich, int iConfig, int iIndex = 0)
    {
        // The address of a member can never be a buffer handed out by the call, so it tells an
        // output left alone from one set to null.
        char* const unset = reinterpret_cast<char*>(&_sentinel);
        char* part = unset;
        char* mesh = unset;
        // Sizes start at -7, which no real size can be. A result of -7 afterwards means the call
        // did not write it.
        PairResult out{-1, std::nullopt, std::nullopt, -7, -7, ""};
        out.trace = Traced([&] {
            out.result = iWhich == 0
                             ? _services.GetPartAndMeshData(iConfig, part, out.partSize, mesh, out.meshSize)
                             : _services.GetBinaryImportedBodyPartitionAndMesh(iConfig, iIndex, part, out.partSize,
                                                                                mesh, out.meshSize);
        });
        // An output left alone keeps the sentinel; it is reported as "unset".
        const auto take = [&](char* iData, int iSize) -> std::optional<std::string> {
            // Has to come before Take, which takes over the buffer: the sentinel is not allocated
            // and must never be freed.
            if (iData == unset) return std::string("unset");
            return Take(iData, iSize);
        };
        out.part = take(part, out.partSize);
        out.mesh = take(mesh, out.meshSize);
        return out;
    }

    // Only its address is used, as the marker in Pair.
    char _sentinel = 0;
};

TEST_F(Accessors, PartAndMeshDataAreTheFirstSectionsOfEachKind)
{
    PartFileBuilder part(kVersion);
    part.Partition(0, SerializedStream({Transmit(1), Mesh(2), Transmit(3), Mesh(4)}))  // both, numbered 1 and 2
        .Partition(1, SerializedStream({Transmit(5)}))                                // no mesh
        .Partition(2, SerializedStream({Mesh(6), Transmit(7), Mesh(8)}));             // mesh 0 is never read
    ASSERT_EQ(ExtractFile(part), ZEL_S_OK);

    EXPECT_TRUE(IsBody(PartData(0), Transmit(1)));
    EXPECT_TRUE(IsBody(MeshData(0), Mesh(2)));
    EXPECT_TRUE(IsBody(PartData(2), Transmit(7)));
    EXPECT_TRUE(IsBody(MeshData(2), Mesh(8)));
    EXPECT_FALSE(MeshData(1).has_value());
    EXPECT_FALSE(PartData(5).has_value());

    const PairResult both = Pair(0, 0);
    EXPECT_EQ(both.result, ZEL_S_OK);
    EXPECT_TRUE(IsBody(both.part, Transmit(1)));
    EXPECT_TRUE(IsBody(both.mesh, Mesh(2)));
    EXPECT_NE(both.trace.find("    data stream found, size : 5000\n"), std::string::npos);
    EXPECT_NE(both.trace.find("    mesh stream found, size : 5000\n"), std::string::npos);

    // A missing mesh is no failure: the pointer is null and the size untouched.
    const PairResult noMesh = Pair(0, 1);
    EXPECT_EQ(noMesh.result, ZEL_S_OK);
    EXPECT_TRUE(IsBody(noMesh.part, Transmit(5)));
    EXPECT_EQ(noMesh.mesh, std::nullopt);
    EXPECT_EQ(noMesh.meshSize, -7);
    EXPECT_EQ(noMesh.trace.find("mesh stream found"), std::string::npos);

    // A missing transmit section fails before the mesh is looked for.
    const PairResult nothing = Pair(0, 5);
    EXPECT_EQ(nothing.result, ZEL_E_FAIL);
    EXPECT_EQ(nothing.part, std::nullopt);
    EXPECT_EQ(nothing.partSize, -7);
    EXPECT_EQ(nothing.mesh, "unset");
    EXPECT_EQ(nothing.trace.find("Search mesh stream"), std::string::npos);

    // Files under section names that the extraction did not write are no
    // results: only the extraction's own record of what it wrote counts.
    ASSERT_TRUE(WriteWholeFile(SectionFile("Config-9-Partition-Data-1"), "planted"));
    ASSERT_TRUE(WriteWholeFile(SectionFile("Config-9-Partition-Mesh-1"), "mesh"));
    const PairResult planted = Pair(0, 9);
    EXPECT_EQ(planted.result, ZEL_E_FAIL);
    EXPECT_EQ(planted.part, std::nullopt);
    EXPECT_EQ(planted.mesh, "unset");
}

// Imported bodies are addressed through the numbers the extraction recorded:
// a consumed body makes a gap, so index 2 reads the files numbered 3.
TEST_F(Accessors, ImportedBodiesFollowTheRecordedNumbers)
{
    PartFileBuilder part(kVersion);
    // The 1 marks Transmit(12) as consumed. It still uses up number 2, so the recorded numbers are
    // 1 and 3, and Mesh(14) behind the third transmit section becomes mesh 3.
    part.Partition(0, SerializedStream({Transmit(1)}))
        .FeatureBodies(0, SerializedStream({Transmit(11), Transmit(12), Transmit(13), Mesh(14)}, {0, 1, 0, -1}));
    ASSERT_EQ(ExtractFile(part), ZEL_S_OK);
    ASSERT_EQ(Numbers(*Access::ImportedBodyIds(_services).LocateItem(0)), (std::vector<int>{1, 3}));
    // Counts the recorded bodies, not the highest number: 2 and not 3.
    EXPECT_EQ(_services.GetNumOfImportedBodies(), 2);

    EXPECT_TRUE(IsBody(ImportedBody(0, 1), Transmit(11)));
    // Index 2 is the second entry of {1, 3}, so file number 3 is read, which holds Transmit(13).
    EXPECT_TRUE(IsBody(ImportedBody(0, 2), Transmit(13)));
    const PairResult second = Pair(1, 0, 2);
    EXPECT_EQ(second.result, ZEL_S_OK);
    EXPECT_TRUE(IsBody(second.part, Transmit(13)));
    EXPECT_TRUE(IsBody(second.mesh, Mesh(14)));
    // One trace, of the partition path only.
    EXPECT_EQ(second.trace.find("    GetBinaryImportedBody for " + SectionFile("Config-0-FeatureBodies-Data-3") + "\n"),
              0u);
    // The trace starts with four spaces, so the first match stands at position 4. A search from 5
    // can only find a second one, for the mesh path.
    EXPECT_EQ(second.trace.find("GetBinaryImportedBody for ", 5), std::string::npos);

    const PairResult first = Pair(1, 0, 1);
    EXPECT_EQ(first.result, ZEL_S_OK);
    EXPECT_TRUE(IsBody(first.part, Transmit(11)));
    // Body 1 has no mesh of its own. It gets null and not the mesh of body 3.
    EXPECT_EQ(first.mesh, std::nullopt);

    // Bodies that cannot be addressed: outputs untouched, nothing traced.
    for (const auto& [config, index] : std::vector<std::pair<int, int>>{{0, 0}, {0, -1}, {0, 3}, {1, 1}}) {
        // Indexes count from 1, so 0 and -1 lie below the range and 3 lies just past the two
        // recorded bodies. Configuration 1 has no imported bodies at all.
        SCOPED_TRACE(std::to_string(config) + "/" + std::to_string(index));
        EXPECT_FALSE(ImportedBody(config, index).has_value());
        const PairResult refused = Pair(1, config, index);
        EXPECT_EQ(refused.result, ZEL_E_FAIL);
        // Differs from a missing file: a refused index leaves the pointers alone, while a recorded
        // body without files sets them to null, as shown below.
        EXPECT_EQ(refused.part, "unset");
        EXPECT_EQ(refused.mesh, "unset");
        EXPECT_EQ(refused.partSize, -7);
        EXPECT_EQ(refused.trace, "");
    }

    // A recorded body whose files have gone: null pointers, still S_OK.
    fs::remove(SectionFile("Config-0-FeatureBodies-Data-3"));
    fs::remove(SectionFile("Config-0-FeatureBodies-Mesh-3"));
    const PairResult gone = Pair(1, 0, 2);
    // This operation succeeds without a partition, unlike GetPartAndMeshData, which fails without
    // a transmit section. Callers must look at the pointers.
    EXPECT_EQ(gone.result, ZEL_S_OK);
    EXPECT_EQ(gone.part, std::nullopt);
    EXPECT_EQ(gone.mesh, std::nullopt);
}

TEST_F(Accessors, AssemblyBodiesByPositionAndByName)
{
    // Asked before any extraction, the count is 0.
    EXPECT_EQ(_services.GetNumOfAssemblyBodies(), 0);
    PartFileBuilder assembly(kVersion);
    assembly.Attachment("X", AttachmentStream(Transmit(1), 20))
        .Attachment("Y", AttachmentStream(Transmit(2), 20))
        .Attachment("Z", AttachmentStream(Transmit(3), 20))
        // No compressed section (u <= c): listed, but no section file.
        .Attachment("NoSection", std::string(20, '\xFF') + sb::ChunkHeader(10, 10) + std::string(10, 'x'));
    ASSERT_EQ(ExtractFile(assembly, "assembly.qtxasm"), ZEL_S_OK);
    // The attachment without a section is counted, so a count of 4 does not promise four buffers.
    ASSERT_EQ(_services.GetNumOfAssemblyBodies(), 4);
    EXPECT_EQ(_services.GetNumOfImportedBodies(), 0);

    // Compound-file order: shorter names first.
    EXPECT_TRUE(IsBody(AssemblyBody(1), Transmit(1)));
    EXPECT_TRUE(IsBody(AssemblyBody(2), Transmit(2)));
    EXPECT_TRUE(IsBody(AssemblyBodyFromName("Y"), Transmit(2)));
    EXPECT_TRUE(IsBody(AssemblyBody(3), Transmit(3)));
    // Declared outside the lambda so that both the result and the trace of the same call can be
    // checked.
    std::optional<std::string> noSection;
    const std::string trace = Traced([&] { noSection = AssemblyBody(4); });
    EXPECT_EQ(noSection, std::nullopt);
    EXPECT_NE(trace.find("    FAILED to Open " + SectionFile("NoSection") + "\n"), std::string::npos);

    // Positions run from 1 to 4. One outside is refused before any file is tried: no trace, and
    // the size keeps its preset.
    for (int index : {0, -1, 5}) {
        int size = -7;
        const std::string refused = Traced([&] { EXPECT_EQ(_services.GetBinaryAssemblyBody(index, size), nullptr); });
        EXPECT_EQ(size, -7) << index;
        EXPECT_EQ(refused, "") << index;
    }
}

// Only files of the per-file directory can be read by name. Each name below
// would reach a real file if it were joined to the directory.
TEST_F(Accessors, AssemblyBodyFromNameStaysInsideThePerFileDirectory)
{
    PartFileBuilder assembly(kVersion);
    assembly.Attachment("X", AttachmentStream(Transmit(1), 20));
    ASSERT_EQ(ExtractFile(assembly, "assembly.qtxasm"), ZEL_S_OK);
    const std::string directory = Access::ExtractPath(_services).CastToCharPtr();
    const std::string outside = Scratch("outside");
    // Real files stand outside the directory and in a subdirectory, so a name that got through
    // would return their bytes instead of failing for lack of a file.
    ASSERT_TRUE(WriteWholeFile(outside, "secret"));
    ASSERT_TRUE(WriteWholeFile(Access::ExtractRootPath(_services).CastToCharPtr() + std::string("/outside"), "secret"));
    fs::create_directory(directory + NativePath("/sub"));
    ASSERT_TRUE(WriteWholeFile(directory + NativePath("/sub/inner"), "inner"));

    // Covers parent steps, a full path, both kinds of separator, a drive letter, the two dot names
    // and the empty name. The last one is 13 units long with a zero after X: cut at the zero, it
    // would read the real attachment "X", so the whole length has to be judged.
    const std::vector<ZELUnicodeString> names = {
        ZELUnicodeString("../outside"), ZELUnicodeString("../../outside"), ZELUnicodeString(outside.c_str()),
        ZELUnicodeString("sub/inner"),  ZELUnicodeString("sub\\inner"),    ZELUnicodeString("C:\\outside"),
        ZELUnicodeString(".."),         ZELUnicodeString("."),             ZELUnicodeString(""),
        ZELUnicodeString(std::u16string(u"X\0/../outside", 13)),
    };
    for (const ZELUnicodeString& name : names) {
        SCOPED_TRACE(name.CastToCharPtr());
        int size = -7;
        // Starts as null, which is what Take turns into nullopt, whether the call returns null or
        // is never reached.
        char* data = nullptr;
        const std::string trace = Traced([&] { data = _services.GetBinaryAssemblyBodyFromName(name, size); });
        EXPECT_EQ(Take(data, size), std::nullopt);
        EXPECT_EQ(size, -7);
        // The trace shows a zero unit as a question mark, so the last name appears as
        // "X?/../outside" and is not cut off after the X.
        std::u16string shown = name.Units();
        std::replace(shown.begin(), shown.end(), u'\0', u'?');
        EXPECT_EQ(trace, "Attachment name cannot be a file name, not read : " +
                             std::string(ZELUnicodeString(shown).CastToCharPtr()) + "\n");
    }
    // A plain name still works after the refusals, so the checks do not reject everything.
    EXPECT_TRUE(IsBody(AssemblyBodyFromName("X"), Transmit(1)));
}

TEST_F(Accessors, HiddenBodiesAreSurfacesThenSolids)
{
    // Adds the records in the given order, which is the order the expected lists below rely on.
    const auto list = [](const std::vector<FeatureRecordSpec>& iRecords) {
        FeatureListBuilder builder(kVersion);
        for (const FeatureRecordSpec& record : iRecords) builder.Add(record);
        return builder.Build();
    };
    using R = FeatureRecordSpec;
    PartFileBuilder part(kVersion);
    // Surfaces and solids are mixed on purpose. Configuration 0 has 4, 2, 9, 5 besides the visible
    // 3; sorted by kind this gives surfaces 4, 9 and solids 2, 5, and all of them as 4, 9, 2, 5.
    part.Partition(0, SerializedStream({Transmit(1)}))
        .FeatureList(0, list({R::HiddenSurface(4), R::HiddenSolid(2), R::Visible(3), R::HiddenSurface(9),
                              R::HiddenSolid(5)}))
        .Partition(1, SerializedStream({Transmit(2)}))
        .FeatureList(1, list({R::HiddenSolid(6), R::Visible(7, false)}))
        .Partition(2, SerializedStream({Transmit(3)}))
        .FeatureList(2, list({R::HiddenSurface(8)}));
    ASSERT_EQ(ExtractFile(part), ZEL_S_OK);

    // What one configuration must give. In "all" the surfaces come first, then the solids, each in
    // the order of the feature list.
    struct Case {
        int config;
        std::vector<int> surface, solid, all;
    };
    // Configuration 3 is not in the file. It has to give three empty arrays, not an error.
    for (const Case& c : {Case{0, {4, 9}, {2, 5}, {4, 9, 2, 5}}, Case{1, {}, {6}, {6}}, Case{2, {8}, {}, {8}},
                          Case{3, {}, {}, {}}}) {
        SCOPED_TRACE(c.config);
        // A combined list that was built by adding the solids to the stored surfaces would show in
        // the second round as 4, 9, 2, 5 among the surfaces.
        for (int round = 0; round < 2; ++round) {  // the maps are read, not changed
            EXPECT_EQ(Numbers(_services.GetHiddenSurfaceBodies(c.config)), c.surface);
            EXPECT_EQ(Numbers(_services.GetHiddenSolidBodies(c.config)), c.solid);
            EXPECT_EQ(Numbers(_services.GetHiddenBodies(c.config)), c.all);
        }
    }
}

TEST_F(Accessors, CleanupAndASecondExtractionReplaceEverything)
{
    // The first input fills every kind of result: attachments, part, mesh, hidden and imported
    // bodies. The second has only an attachment and a part, so anything left over from the first
    // one shows.
    PartFileBuilder assembly(kVersion);
    assembly.Attachment("X", AttachmentStream(Transmit(1), 20))
        .Attachment("Y", AttachmentStream(Transmit(2), 20))
        .Partition(0, SerializedStream({Transmit(3), Mesh(4)}))
        .FeatureList(0, FeatureListBuilder(kVersion).Add(FeatureRecordSpec::HiddenSolid(5)).Build())
        .FeatureBodies(0, SerializedStream({Transmit(6)}, {0}));
    ASSERT_EQ(ExtractFile(assembly, "assembly.qtxasm"), ZEL_S_OK);
    // Kept now, because ExtractPath gives the directory of the second input after the next
    // extraction.
    const std::string firstDirectory = Access::ExtractPath(_services).CastToCharPtr();
    EXPECT_EQ(_services.GetNumOfAssemblyBodies(), 2);
    EXPECT_EQ(_services.GetNumOfImportedBodies(), 1);

    // A second input on the same object: only its own bodies are listed.
    PartFileBuilder part(kVersion);
    // Uses configuration 1 where the first input used 0, so a result for configuration 0 could
    // only come from the first input.
    part.Attachment("W", AttachmentStream(Transmit(7), 20)).Partition(1, SerializedStream({Transmit(8)}));
    ASSERT_EQ(ExtractFile(part, "part.qtxprt"), ZEL_S_OK);
    EXPECT_EQ(_services.GetNumOfAssemblyBodies(), 1);
    EXPECT_EQ(_services.GetNumOfImportedBodies(), 0);
    EXPECT_TRUE(IsBody(AssemblyBody(1), Transmit(7)));
    EXPECT_TRUE(IsBody(PartData(1), Transmit(8)));
    // Its file was written by the first extraction, whose directory must no longer be read, even
    // though it is removed only later or by Cleanup.
    EXPECT_FALSE(PartData(0).has_value());
    EXPECT_FALSE(ImportedBody(0, 1).has_value());
    EXPECT_TRUE(_services.GetHiddenBodies(0).Size() == 0);

    // Cleanup removes both inputs' directories; nothing answers afterwards.
    _services.Cleanup();
    EXPECT_FALSE(fs::exists(firstDirectory));
    EXPECT_FALSE(fs::exists(Access::ExtractPath(_services).CastToCharPtr()));
    // Only the directories of the inputs go; the root they were made in stays.
    EXPECT_TRUE(fs::is_directory(Access::ExtractRootPath(_services).CastToCharPtr()));
    EXPECT_EQ(_services.GetNumOfAssemblyBodies(), 0);
    EXPECT_EQ(_services.GetNumOfImportedBodies(), 0);
    // Reading by name or by configuration needs no list, so these two check that the files
    // themselves can no longer be reached.
    EXPECT_FALSE(AssemblyBodyFromName("W").has_value());
    EXPECT_FALSE(PartData(1).has_value());
}

// The host's view: a generated part and a generated assembly, each as a
// compound file and as a folder, give every body back through the public
// operations alone.
TEST_F(Accessors, HostGetsEveryBodyOfGeneratedFilesInBothForms)
{
    using R = FeatureRecordSpec;
    // Every seed has the configuration number added, so the two configurations hold different
    // bodies: the parts are Transmit(10) and Transmit(13), for example. A mix-up between them
    // cannot pass.
    const auto makePart = [] {
        PartFileBuilder part(kVersion);
        for (int n : {0, 3}) {
            part.Partition(n, SerializedStream({Transmit(10 + n), Mesh(20 + n)}))
                .FeatureList(n, FeatureListBuilder(kVersion)
                                    .Add(R::HiddenSurface(100 + n))
                                    .Add(R::Visible(200 + n))
                                    .Add(R::HiddenSolid(300 + n))
                                    .Build())
                .FeatureBodies(n, SerializedStream({Transmit(30 + n), Mesh(40 + n), Transmit(50 + n)}, {0, -1, 0}));
        }
        return part;
    };
    // Folder attachments keep a 25-byte header unless named "BodyPartition".
    const auto makeAssembly = [](bool iFolder) {
        // The length passed to AttachmentStream has to match what the extraction skips in each
        // form: 25 bytes in a folder and 20 in a compound file. The third name contains
        // "BodyPartition" and so has 20 in both.
        PartFileBuilder assembly(kVersion);
        assembly.Attachment("Bolt", AttachmentStream(Transmit(60), iFolder ? 25 : 20))
            .Attachment("Nut", AttachmentStream(Transmit(61), iFolder ? 25 : 20))
            .Attachment("PlateBodyPartition_1", AttachmentStream(Transmit(62), 20))
            .Partition(0, SerializedStream({Transmit(63)}))
            .FeatureList(0, FeatureListBuilder(kVersion).Add(R::Visible(1)).Build());
        return assembly;
    };

    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "compound file");
        // A new object for each form, so the second round cannot profit from results of the first.
        VornExtractStreamsServices host;
        const auto extract = [&](const PartFileBuilder& iFile, const std::string& iName) {
            // The prefix keeps the names of the two forms apart in the scratch directory they
            // share.
            const std::string path = Scratch((folder ? "folder-" : "") + iName);
            EXPECT_TRUE(folder ? iFile.WriteFolder(path) : iFile.WriteCompound(path));
            long result = -1;
            Traced([&] {
                const ZELUnicodeString input(path.c_str());
                result = folder ? host.ExtractStreamsFromDirectory(input, -1) : host.ExtractStreams(input, -1);
            });
            return result;
        };
        // Each result is taken over only after the call has set its size.
        const auto imported = [&](int iConfig, int iIndex) {
            int size = 0;
            // A separate statement because the order in which arguments are evaluated is not
            // fixed. With the call written inside Take, the size could be read while it is still
            // 0.
            char* data = host.GetBinaryImportedBody(iConfig, iIndex, size);
            return Take(data, size);
        };
        const auto byName = [&](const std::string& iName) {
            int size = 0;
            char* data = host.GetBinaryAssemblyBodyFromName(ZELUnicodeString(iName.c_str()), size);
            return Take(data, size);
        };
        const auto byPosition = [&](int iIndex) {
            int size = 0;
            char* data = host.GetBinaryAssemblyBody(iIndex, size);
            return Take(data, size);
        };

        ASSERT_EQ(extract(makePart(), "bracket.qtxprt"), ZEL_S_OK);
        EXPECT_EQ(host.GetNumOfAssemblyBodies(), 0);
        // Two configurations with two transmit sections each among their feature bodies, none of
        // them consumed.
        EXPECT_EQ(host.GetNumOfImportedBodies(), 4);
        for (int n : {0, 3}) {
            SCOPED_TRACE(n);
            char* partData = nullptr;
            char* meshData = nullptr;
            int partSize = 0;
            int meshSize = 0;
            ASSERT_EQ(host.GetPartAndMeshData(n, partData, partSize, meshData, meshSize), ZEL_S_OK);
            EXPECT_TRUE(IsBody(Take(partData, partSize), Transmit(10 + n)));
            EXPECT_TRUE(IsBody(Take(meshData, meshSize), Mesh(20 + n)));
            EXPECT_TRUE(IsBody(imported(n, 1), Transmit(30 + n)));
            // Take has already taken over the earlier mesh buffer, so the old pointer must not be
            // mistaken for a new result below.
            meshData = nullptr;
            // Body 2 is the transmit section after the mesh. The mesh belongs to body 1, so none
            // comes back here.
            ASSERT_EQ(host.GetBinaryImportedBodyPartitionAndMesh(n, 2, partData, partSize, meshData, meshSize),
                      ZEL_S_OK);
            EXPECT_TRUE(IsBody(Take(partData, partSize), Transmit(50 + n)));
            EXPECT_EQ(meshData, nullptr);
            // Each configuration has two imported bodies, so index 3 is just past the end.
            EXPECT_EQ(imported(n, 3), std::nullopt);
            // The visible 200 + n is left out, and the surface comes before the solid.
            EXPECT_EQ(Numbers(host.GetHiddenBodies(n)), (std::vector<int>{100 + n, 300 + n}));
        }

        // Runs on the same object without a Cleanup in between, so the assembly has to replace the
        // results of the part.
        ASSERT_EQ(extract(makeAssembly(folder), "frame.qtxasm"), ZEL_S_OK);
        ASSERT_EQ(host.GetNumOfAssemblyBodies(), 3);
        std::vector<std::optional<std::string>> positions;
        // The bodies are collected first because the order of positions is not taken for granted
        // for both forms. Below, each body has to turn up at exactly one position.
        for (int i = 1; i <= 3; ++i) positions.push_back(byPosition(i));
        for (const auto& [name, seed] : std::vector<std::pair<std::string, unsigned int>>{
                 {"Bolt", 60}, {"Nut", 61}, {"PlateBodyPartition_1", 62}}) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(IsBody(byName(name), Transmit(seed)));
            // One match means the body is neither missing nor listed twice.
            EXPECT_EQ(std::count(positions.begin(), positions.end(), Transmit(seed)), 1);
        }
        int size = 0;
        // An assembly can have a configuration of its own, and its part is read in the same way as
        // that of a part file.
        char* data = host.GetPartData(0, size);
        EXPECT_TRUE(IsBody(Take(data, size), Transmit(63)));
        // Removes the directories of both inputs before the next form is tried.
        host.Cleanup();
    }
}

}  // namespace
