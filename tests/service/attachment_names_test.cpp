// Attachment names as file names: every attachment is written to a file of
// its own and read back with its own bytes, whatever its name, in both input
// forms, on every platform and where the file system ignores letter case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#if !defined(_WIN32)
#  include <unistd.h>
#endif

#include "AttachmentNameTable.h"
#include "ExtractionTest.h"
#include "PartFileBuilder.h"
#include "service/results/VornAttachmentNames.h"
#include "service/events/VornCatalogue.h"
#include "ZELFaultInjection.h"
#include "ZELResult.h"
#include "vorn_extract.h"
#include "service/accessors/VornLastExtraction.h"
#include "service/lifecycle/VornServiceState.h"

namespace {

using namespace extraction_test;
namespace fs = std::filesystem;

using attachment_names::NameCase;
using attachment_names::Seed;
const std::vector<NameCase>& kNames = attachment_names::Table();

const NameCase* Row(const std::string& iName, size_t& oRow)
{
    for (oRow = 0; oRow < kNames.size(); ++oRow)
        if (kNames[oRow].name == iName) return &kNames[oRow];
    return nullptr;
}

// Every place a driver reads besides the attachments, so that a section file
// an attachment took would show.
PartFileBuilder PartWithSections()
{
    PartFileBuilder part(kVersion);
    part.Partition(0, SerializedStream({Transmit(21), Mesh(31)}))
        .FeatureList(0, HiddenSolidList(7))
        .FeatureBodies(0, SerializedStream({Transmit(40), Mesh(41)}, {0, 0}));
    return part;
}

PartFileBuilder PartWithNames(size_t iHeader)
{
    PartFileBuilder part = PartWithSections();
    for (size_t i = 0; i < kNames.size(); ++i) part.Attachment(kNames[i].name, AttachmentStream(Transmit(Seed(i)), iHeader));
    return part;
}

class AttachmentNames : public ExtractionTest {
protected:
    long Extract(const std::string& iPath, bool iFolder)
    {
        const ZELUnicodeString input(iPath.c_str());
        return iFolder ? _services.ExtractStreamsFromDirectory(input, -1) : _services.ExtractStreams(input, -1);
    }

    std::string ExtractPath() { return VornExtractStreamsTestAccess::ExtractPath(_services).CastToCharPtr(); }

    int Diagnostics(VornEventKind iKind, const std::string& iStream = "")
    {
        int count = 0;
        for (const VornDiagnostic& diagnostic : VornServiceState::Record(_services).diagnostics)
            count += diagnostic.kind == iKind && (iStream.empty() || diagnostic.stream == iStream);
        return count;
    }

    // Each listed attachment, by position and by name, gives the payload of
    // its own row; the files of the per-file directory are the rows' files
    // and the sections, nothing else.
    void ExpectOwnBytes(const std::set<std::string>& iFiles)
    {
        const std::vector<std::string> listed = Names(VornExtractStreamsTestAccess::AssemblyBodies(_services));
        for (size_t i = 0; i < listed.size(); ++i) {
            SCOPED_TRACE("attachment " + listed[i]);
            size_t row = 0;
            ASSERT_NE(Row(listed[i], row), nullptr);
            EXPECT_TRUE(IsBody(AssemblyBody(static_cast<int>(i) + 1), Transmit(Seed(row))));
            EXPECT_TRUE(IsBody(AssemblyBodyFromName(listed[i]), Transmit(Seed(row))));
        }
        std::set<std::string> expected = iFiles;
        expected.insert({"Config-0-Partition-Data-1", "Config-0-Partition-Mesh-1", "Config-0-FeatureBodies-Data-1",
                         "Config-0-FeatureBodies-Mesh-1"});
        EXPECT_EQ(DirectoryEntries(ExtractPath()), expected);
        EXPECT_TRUE(IsBody(PartData(0), Transmit(21)));
        EXPECT_TRUE(IsBody(MeshData(0), Mesh(31)));
        EXPECT_TRUE(IsBody(ImportedBody(0, 1), Transmit(40)));
        EXPECT_EQ(Diagnostics(VornEventKind::WriteFailed), 0);
    }
};

TEST_F(AttachmentNames, CompoundFileGivesEveryAttachmentItsOwnBytes)
{
    const std::string path = Scratch("assembly.qtxasm");
    ASSERT_TRUE(PartWithNames(20).WriteCompound(path));
    ASSERT_EQ(Extract(path, false), ZEL_S_OK);

    std::vector<std::string> listed = Names(VornExtractStreamsTestAccess::AssemblyBodies(_services));
    EXPECT_EQ(listed.size(), kNames.size());
    std::set<std::string> files;
    for (const NameCase& c : kNames) files.insert(c.file);
    ExpectOwnBytes(files);
    // The catalogue names each attachment's file, for hosts and the tool.
    const VornCatalogue catalogue = VornLastExtractionCatalogue(VornServiceState::Of(_services));
    ASSERT_EQ(catalogue.attachmentFiles.size(), catalogue.attachmentNames.size());
    for (size_t i = 0; i < catalogue.attachmentNames.size(); ++i) {
        size_t row = 0;
        ASSERT_NE(Row(catalogue.attachmentNames[i], row), nullptr);
        EXPECT_EQ(catalogue.attachmentFiles[i], kNames[row].file);
    }
}

// What the folder holds is what the platform let the test create: on Windows
// names it reserves cannot be made, and names equal but for case are one file.
TEST_F(AttachmentNames, FolderGivesEveryEntryItCanOpenItsOwnBytes)
{
    const std::string folder = Scratch("assembly");
    PartFileBuilder part = PartWithSections();
    for (size_t i = 0; i < kNames.size(); ++i)
        if (!VornPlatformReservesName(ZELUnicodeString(kNames[i].name.c_str())))
            part.Attachment(kNames[i].name, AttachmentStream(Transmit(Seed(i)), 25));
    ASSERT_TRUE(part.WriteFolder(folder));
    ASSERT_EQ(Extract(folder, true), ZEL_S_OK);

    // Each entry that is there, with the bytes it holds.
    std::set<std::string> entries;
    for (const std::string& name : DirectoryEntries(JoinPath(folder, "Attachments"))) entries.insert(name);
    const std::vector<std::string> listed = Names(VornExtractStreamsTestAccess::AssemblyBodies(_services));
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), entries);
    std::vector<ZELUnicodeString> names;
    for (const std::string& name : listed) names.emplace_back(name.c_str());
    std::set<std::string> files;
    for (size_t i = 0; i < listed.size(); ++i) {
        size_t row = 0;
        ASSERT_NE(Row(listed[i], row), nullptr) << listed[i];
        const std::string payload = ReadWholeFile(JoinPath(JoinPath(folder, "Attachments"), listed[i]));
        // The input file holds the payload of its row, or, where one file
        // took two names equal but for case, that of the last one written.
        size_t holder = row;
        for (size_t j = 0; j < kNames.size(); ++j)
            if (payload == AttachmentStream(Transmit(Seed(j)), 25)) holder = j;
        EXPECT_TRUE(IsBody(AssemblyBody(static_cast<int>(i) + 1), Transmit(Seed(holder)))) << listed[i];
        files.insert(VornAttachmentFileNames(names)[i].CastToCharPtr());
    }
    std::set<std::string> expected = files;
    expected.insert({"Config-0-Partition-Data-1", "Config-0-Partition-Mesh-1", "Config-0-FeatureBodies-Data-1",
                     "Config-0-FeatureBodies-Mesh-1"});
    EXPECT_EQ(DirectoryEntries(ExtractPath()), expected);
    EXPECT_EQ(Diagnostics(VornEventKind::WriteFailed), 0);
#if !defined(_WIN32)
    // Where no name is reserved and letter case counts, every row is there
    // under the file name of the table.
    std::set<std::string> tableFiles;
    for (const NameCase& c : kNames) tableFiles.insert(c.file);
    EXPECT_EQ(files, tableFiles);
#endif
}

TEST_F(AttachmentNames, MappingKeepsSafeUniqueNamesAndEscapesTheRestReversibly)
{
    std::vector<ZELUnicodeString> names;
    for (const NameCase& c : kNames) names.emplace_back(c.name.c_str());
    const std::vector<ZELUnicodeString> files = VornAttachmentFileNames(names);
    ASSERT_EQ(files.size(), kNames.size());
    for (size_t i = 0; i < kNames.size(); ++i) {
        SCOPED_TRACE(kNames[i].name);
        EXPECT_EQ(files[i].CastToCharPtr(), kNames[i].file);
        ZELUnicodeString back;
        EXPECT_EQ(VornUnescapeFileName(files[i], back), kNames[i].file != kNames[i].name);
        if (kNames[i].file != kNames[i].name) {
            EXPECT_EQ(back, names[i]);
        }
    }

    // Exact duplicates (a damaged storage can list one name twice), names too
    // long for a file name once escaped, and an unpaired surrogate, which has
    // no narrow form: each a file of its own, at most 255 units, no two the
    // same where letter case is ignored.
    const std::string longName(300, 'x');
    const std::vector<ZELUnicodeString> odd = {
        ZELUnicodeString("Twice"), ZELUnicodeString("Twice"), ZELUnicodeString(longName.c_str()),
        ZELUnicodeString((longName + "Y").c_str()), ZELUnicodeString(std::u16string(u"a\xD800")),
        ZELUnicodeString(std::u16string(u"a\xD801"))};
    const std::vector<ZELUnicodeString> oddFiles = VornAttachmentFileNames(odd);
    const std::vector<std::string> expected = {"%%54wice", "%%54wice~2", "", "", "%a%uD800", "%a%uD801"};
    for (size_t i = 0; i < odd.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(oddFiles[i].Units().size(), kVornLongestFileName);
        if (!expected[i].empty()) {
            EXPECT_EQ(oddFiles[i].CastToCharPtr(), expected[i]);
        }
        for (size_t j = 0; j < i; ++j) EXPECT_FALSE(VornSameFileNameIgnoringCase(oddFiles[i], oddFiles[j]));
    }
    EXPECT_EQ(oddFiles[2].Units().substr(oddFiles[2].Units().size() - 2), u"~3");
    EXPECT_EQ(oddFiles[3].Units().substr(oddFiles[3].Units().size() - 2), u"~4");
}

// Through the C interface, as a host or the batch sees them: each
// attachment's file name, and the results written out under it, every file
// with its own attachment's bytes.
TEST_F(AttachmentNames, CInterfaceNamesAndWritesEachAttachmentsOwnFile)
{
    const std::string path = Scratch("assembly.qtxasm");
    ASSERT_TRUE(PartWithNames(20).WriteCompound(path));
    vorn_extractor* extractor = nullptr;
    ASSERT_EQ(vorn_extractor_create(&extractor), VORN_OK);
    const std::unique_ptr<vorn_extractor, decltype(&vorn_extractor_destroy)> owned(extractor, vorn_extractor_destroy);
    ASSERT_EQ(vorn_extract_path(extractor, path.c_str(), -1), VORN_OK);
    const std::string out = Scratch("written");
    fs::create_directories(fs::u8path(out));
    ASSERT_EQ(vorn_write_results(extractor, out.c_str()), VORN_OK);
    size_t count = 0;
    ASSERT_EQ(vorn_attachment_count(extractor, &count), VORN_OK);
    ASSERT_EQ(count, kNames.size());
    std::set<std::string> files;
    for (size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        char* file = nullptr;
        ASSERT_EQ(vorn_attachment_name(extractor, i, &name), VORN_OK);
        ASSERT_EQ(vorn_attachment_file_name(extractor, i, &file), VORN_OK);
        const std::string nameText = name;
        const std::string fileText = file;
        vorn_free(name);
        vorn_free(file);
        SCOPED_TRACE(nameText);
        size_t row = 0;
        ASSERT_NE(Row(nameText, row), nullptr);
        EXPECT_EQ(fileText, kNames[row].file);
        EXPECT_TRUE(ReadWholeFile(JoinPath(JoinPath(out, "assembly"), fileText)) == Transmit(Seed(row)));
        files.insert(fileText);
    }
    EXPECT_EQ(DirectoryEntries(JoinPath(out, "assembly")), files);
}

TEST_F(AttachmentNames, NamesNotListedAreReadOnlyAsTheOneFileTheyName)
{
    const std::string path = Scratch("assembly.qtxasm");
    ASSERT_TRUE(PartWithNames(20).WriteCompound(path));
    ASSERT_EQ(Extract(path, false), ZEL_S_OK);
    // Any file of the per-file directory may be read by its name...
    EXPECT_TRUE(IsBody(AssemblyBodyFromName("Config-0-Partition-Mesh-1"), Mesh(31)));
    // ...but never one that, with letter case ignored, is an attachment's
    // file (on Windows it would serve that attachment's bytes under another
    // name), nor one that is no file name everywhere.
    for (const char* name : {"gear-body", "GEAR-BODY", "%%42ODY", "body", "../Gear-Body", "PRN", ""})
        EXPECT_EQ(AssemblyBodyFromName(name), std::nullopt) << name;
}

// A disk that fails while one attachment is written costs that attachment
// alone: the diagnostic names it (not its escaped file), the others come back
// and the call fails as for any section that could not be written.
TEST_F(AttachmentNames, AttachmentThatCannotBeStoredIsNamedAndCostsNoOther)
{
    PartFileBuilder part = PartWithSections();
    part.Attachment("A", AttachmentStream(Transmit(1), 20))
        .Attachment("a:b", AttachmentStream(Transmit(2), 20))
        .Attachment("C", AttachmentStream(Transmit(3), 20));
    const std::string path = Scratch("assembly.qtxasm");
    ASSERT_TRUE(part.WriteCompound(path));
    // Attachments are written first, one write each, in the listing's order.
    ASSERT_EQ(Extract(path, false), ZEL_S_OK);
    const std::vector<std::string> order = Names(VornExtractStreamsTestAccess::AssemblyBodies(_services));
    for (const std::string lost : {"A", "a:b", "C"}) {
        SCOPED_TRACE(lost);
        const auto at = std::find(order.begin(), order.end(), lost);
        ASSERT_NE(at, order.end());
        ZELFailNthWriteOperation(ZELWriteOperation::Write, static_cast<int>(at - order.begin()) + 1, EIO);
        const long result = Extract(path, false);
        ZELClearWriteFaults();
        EXPECT_EQ(result, ZEL_E_FAIL);
        std::set<std::string> failed;
        for (const VornDiagnostic& diagnostic : VornServiceState::Record(_services).diagnostics)
            if (diagnostic.kind == VornEventKind::WriteFailed) failed.insert(diagnostic.stream);
        EXPECT_EQ(failed, std::set<std::string>{lost});
        const std::map<std::string, unsigned int> seeds = {{"A", 1}, {"a:b", 2}, {"C", 3}};
        for (const auto& body : seeds) {
            if (body.first == lost)
                EXPECT_EQ(AssemblyBodyFromName(body.first), std::nullopt);
            else
                EXPECT_TRUE(IsBody(AssemblyBodyFromName(body.first), Transmit(body.second))) << body.first;
        }
        EXPECT_TRUE(IsBody(PartData(0), Transmit(21)));
    }
}

#if !defined(_WIN32)
// A file system image mounted through a loop device for the life of the
// object: FAT by the kernel, or else exFAT through FUSE. Both ignore letter
// case and refuse the characters Windows does, as USB media do.
class CaseInsensitiveMount {
public:
    CaseInsensitiveMount(const std::string& iImage, const std::string& iPoint) : _point(iPoint)
    {
        fs::create_directories(iPoint);
        const std::string owner = "umask=077,uid=" + std::to_string(geteuid());
        const std::string image = "'" + iImage + "'";
        if (Run("truncate -s 16M " + image + " && mkfs.vfat " + image) &&
            Run("mount -o loop,utf8," + owner + " " + image + " '" + iPoint + "'")) {
            _mounted = true;
            return;
        }
        if (!Run("mkfs.exfat " + image)) return;
        std::FILE* pipe = popen(("losetup -f --show " + image + " 2>/dev/null").c_str(), "r");
        char device[256] = {};
        if (pipe && std::fgets(device, sizeof device, pipe)) _loop = std::string(device, std::strcspn(device, "\n"));
        if (pipe) pclose(pipe);
        _mounted = !_loop.empty() && Run("mount.exfat-fuse -o " + owner + " " + _loop + " '" + iPoint + "'");
    }
    ~CaseInsensitiveMount()
    {
        // The process may still hold something below it: detached at once
        // then, and gone when that is let go.
        if (_mounted && !Run("umount '" + _point + "'")) Run("umount -l '" + _point + "'");
        if (!_loop.empty()) Run("losetup -d " + _loop);
    }
    bool Mounted() const { return _mounted; }

private:
    static bool Run(const std::string& iCommand) { return std::system((iCommand + " >/dev/null 2>&1").c_str()) == 0; }
    std::string _point;
    std::string _loop;
    bool _mounted = false;
};
#endif

// The same names where the work directory ignores letter case, as on the
// file systems of USB media and many network shares.
TEST_F(AttachmentNames, CaseInsensitiveWorkDirectoryGivesEveryAttachmentItsOwnBytes)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Linux only: a file system image mounted through a loop device";
#else
    if (geteuid() != 0) GTEST_SKIP() << "mounting a file system image needs root";
    const std::string mountPoint = Scratch("media");
    const CaseInsensitiveMount mount(Scratch("media.img"), mountPoint);
    if (!mount.Mounted())
        GTEST_SKIP() << "neither a FAT image (mkfs.vfat, a kernel with vfat) nor an exFAT one (mkfs.exfat, "
                        "mount.exfat-fuse) could be mounted here";
    const std::string probe = JoinPath(mountPoint, "Probe");
    ASSERT_TRUE(WriteWholeFile(probe, "x"));
    ASSERT_TRUE(fs::exists(JoinPath(mountPoint, "PROBE"))) << "the mounted file system heeds letter case";
    fs::remove(probe);

    const std::string path = Scratch("assembly.qtxasm");
    ASSERT_TRUE(PartWithNames(20).WriteCompound(path));
    {
        // A service object of its own, whose work directory is on the image.
        SetTestEnvironmentVariable("ZELTemp", mountPoint.c_str());
        VornResetProcessSettingsForTesting();
        VornExtractStreamsServices services;
        ASSERT_EQ(services.ExtractStreams(ZELUnicodeString(path.c_str()), -1), ZEL_S_OK);
        ASSERT_EQ(services.GetNumOfAssemblyBodies(), static_cast<int>(kNames.size()));
        for (int i = 1; i <= services.GetNumOfAssemblyBodies(); ++i) {
            const std::string name = VornExtractStreamsTestAccess::AssemblyBodies(services).GetR(i).CastToCharPtr();
            SCOPED_TRACE(name);
            size_t row = 0;
            ASSERT_NE(Row(name, row), nullptr);
            int size = -1;
            char* byIndex = services.GetBinaryAssemblyBody(i, size);
            EXPECT_TRUE(IsBody(Take(byIndex, size), Transmit(Seed(row))));
            char* byName = services.GetBinaryAssemblyBodyFromName(ZELUnicodeString(name.c_str()), size);
            EXPECT_TRUE(IsBody(Take(byName, size), Transmit(Seed(row))));
        }
        for (const VornDiagnostic& diagnostic : VornServiceState::Record(services).diagnostics)
            EXPECT_NE(diagnostic.kind, VornEventKind::WriteFailed) << diagnostic.text;
        int size = -1;
        char* part = services.GetPartData(0, size);
        EXPECT_TRUE(IsBody(Take(part, size), Transmit(21)));
    }
    SetTestEnvironmentVariable("ZELTemp", _environment.TempDir().c_str());
    VornResetProcessSettingsForTesting();
#endif
}

}  // namespace
