// How service objects share the work directory: inputs of the same name in
// several objects, copies and threads; objects destroyed while others live;
// roots that somebody else put at the predictable name first; and links
// planted where a section file goes.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#  include <sys/stat.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ExtractionTest.h"
#include "service/events/VornCatalogue.h"
#include "VornPathBuilder.h"
#include "VornTestAccess.h"
#include "ZELResult.h"
#include "vorn_extract.h"
#include "service/lifecycle/VornServiceState.h"

namespace {

namespace fs = std::filesystem;
using namespace extraction_test;
using Access = VornExtractStreamsTestAccess;
using Services = VornExtractStreamsServices;

std::string Text(const ZELUnicodeString& iText) { return iText.CastToCharPtr(); }

bool IsPlainDirectory(const std::string& iPath) { return fs::is_directory(fs::symlink_status(iPath)); }
bool IsPlainFile(const std::string& iPath) { return fs::is_regular_file(fs::symlink_status(iPath)); }

// What the root holds besides the empty directories it keeps for reuse.
std::set<std::string> ResultsLeftIn(const std::string& iRoot)
{
    std::set<std::string> left;
    for (const std::string& name : DirectoryEntries(iRoot)) {
        const std::string path = JoinPath(iRoot, name);
        if (!IsPlainDirectory(path) || !DirectoryEntries(path).empty()) left.insert(name);
    }
    return left;
}

#if !defined(_WIN32)
struct stat Status(const std::string& iPath)
{
    struct stat status {};
    lstat(iPath.c_str(), &status);
    return status;
}
#endif

std::optional<std::string> PartOf(Services& ioServices, int iConfig)
{
    int size = -1;
    char* data = ioServices.GetPartData(iConfig, size);
    return Take(data, size);
}

// Used by a POSIX-only test.
[[maybe_unused]] std::optional<std::string> MeshOf(Services& ioServices, int iConfig)
{
    int size = -1;
    char* data = ioServices.GetMeshData(iConfig, size);
    return Take(data, size);
}

class WorkDirectory : public testing::Test {
protected:
    std::string Candidate() const { return _env.TempDir() + NativePath("/ExtractStreamsDirectory") + ProcessIdText(); }

    // iFolder/x.qtxprt, whose configurations 0 .. iConfigs-1 hold one
    // transmit section each, of seed iSeed + n. Large enough that a section
    // read while another object rewrites it would show.
    std::string Input(const std::string& iFolder, int iSeed, int iConfigs = 1) const
    {
        const std::string folder = _env.TempDir() + NativePath("/inputs/") + iFolder;
        EXPECT_TRUE(MakeDirectories(folder));
        PartFileBuilder part(kVersion);
        for (int n = 0; n < iConfigs; ++n) part.Partition(n, SerializedStream({Transmit(iSeed + n)}));
        EXPECT_TRUE(part.WriteCompound(folder + NativePath("/x.qtxprt")));
        return folder + NativePath("/x.qtxprt");
    }

    static long Extract(Services& ioServices, const std::string& iInput)
    {
        return ioServices.ExtractStreams(ZELUnicodeString(iInput.c_str()), -1);
    }

    ScopedTestEnvironment _env;
};

// Each extraction has a directory of its own, so no object, copy or later
// extraction of an input of the same name sees another one's sections.
TEST_F(WorkDirectory, SameNamedInputsInObjectsCopiesAndSuccessiveExtractionsStayApart)
{
    const std::string a = Input("a", 100, 2);
    const std::string b = Input("b", 200);
    Services first;
    Services second;
    ASSERT_EQ(Extract(first, a), ZEL_S_OK);
    ASSERT_EQ(Extract(second, b), ZEL_S_OK);
    EXPECT_NE(Access::ExtractPath(first), Access::ExtractPath(second));
    EXPECT_TRUE(IsBody(PartOf(first, 0), Transmit(100)));
    EXPECT_TRUE(IsBody(PartOf(second, 0), Transmit(200)));
    {
        Services copy(first);
        EXPECT_TRUE(IsBody(PartOf(copy, 1), Transmit(101)));
        ASSERT_EQ(Extract(copy, b), ZEL_S_OK);
        EXPECT_TRUE(IsBody(PartOf(copy, 0), Transmit(200)));
        EXPECT_EQ(PartOf(copy, 1), std::nullopt);
        // The copy's Cleanup takes its own directory and leaves the one it
        // shares with the original to the original.
        const std::string copyPath = Text(Access::ExtractPath(copy));
        copy.Cleanup();
        EXPECT_FALSE(FileExists(copyPath));
        EXPECT_TRUE(IsBody(PartOf(first, 1), Transmit(101)));
    }
    EXPECT_TRUE(IsBody(PartOf(first, 1), Transmit(101)));

    // The same object again, without Cleanup: nothing of a's is served for b.
    ASSERT_EQ(Extract(first, b), ZEL_S_OK);
    EXPECT_TRUE(IsBody(PartOf(first, 0), Transmit(200)));
    EXPECT_EQ(PartOf(first, 1), std::nullopt);

    const std::string root = Text(Access::ExtractRootPath(first));
    const std::vector<std::string> listed = Names(Access::CleanupPaths(first));
    const std::string pid = ProcessIdText();
    // -2 is the second object's; the copy's -3 went with the copy and is free again.
    EXPECT_EQ(listed, (std::vector<std::string>{"x.qtxprt" + pid, "x.qtxprt" + pid + "-3"}));
    first.Cleanup();
    for (const std::string& name : listed) EXPECT_FALSE(FileExists(JoinPath(root, name))) << name;
    EXPECT_TRUE(IsBody(PartOf(second, 0), Transmit(200)));
}

TEST_F(WorkDirectory, PerFileDirectoryTakesTheNextFreeNumberWhateverHoldsTheName)
{
    struct Case {
        const char* name;
        int taken;  // entries standing at name, name-2, ...
        bool link;  // they are links to a directory outside, not directories
    };
    const Case cases[] = {
        {"free", 0, false},
        {"one directory there", 1, false},
        {"three directories there", 3, false},
        {"a link there", 1, true},
    };
    const std::string pid = ProcessIdText();
    const std::string outside = _env.TempDir() + NativePath("/outside");
    ASSERT_TRUE(MakeDirectories(outside));
    const std::string earlier = Input("earlier", 7);
    // Once an extraction was cleaned up, its emptied directory is renamed to
    // the next one's name, which must never replace what stands there.
    for (const bool afterCleanup : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (afterCleanup ? ", after a Cleanup" : ""));
            Services services;
            if (afterCleanup) {
                ASSERT_EQ(Extract(services, earlier), ZEL_S_OK);
                services.Cleanup();
            }
            const std::string root = Text(Access::ExtractRootPath(services));
            const std::string base = JoinPath(root, c.name) + pid;
            for (int i = 1; i <= c.taken; ++i) {
                const std::string entry = i == 1 ? base : base + "-" + std::to_string(i);
                if (c.link)
                    VORN_MAKE_LINK_OR_SKIP(outside, entry);
                else
                    ASSERT_TRUE(MakeDirectories(entry));
            }
            ASSERT_EQ(Access::Init(services, ZELUnicodeString((std::string("/in/") + c.name).c_str())), ZEL_S_OK);
            const std::string expected = c.taken == 0 ? base : base + "-" + std::to_string(c.taken + 1);
            EXPECT_EQ(Text(Access::ExtractPath(services)), expected);
            EXPECT_EQ(Text(Access::FileName(services)), expected.substr(root.size() + 1));
            EXPECT_TRUE(DirectoryEntries(expected).empty());
            EXPECT_TRUE(IsPlainDirectory(expected));
            if (c.taken > 0 && !c.link) {
                EXPECT_TRUE(IsPlainDirectory(base));
            }
        }
    }
    EXPECT_TRUE(DirectoryEntries(outside).empty());
}

// A directory that Cleanup emptied and keeps for the next extraction brings
// nothing along: neither the earlier sections nor what a host put there.
TEST_F(WorkDirectory, NextExtractionAfterCleanupFindsOnlyItsOwnFiles)
{
    struct Case {
        const char* name;
        const char* added;  // what the host puts into the per-file directory
        bool subdirectory;
    };
    const Case cases[] = {
        {"sections only", nullptr, false},
        {"a file of the host's", "notes.txt", false},
        {"a folder of the host's with a file", "folder", true},
    };
    const std::string a = Input("a", 100, 3);
    const std::string b = Input("b", 200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Services services;
        const std::string root = Text(Access::ExtractRootPath(services));
        ASSERT_EQ(Extract(services, a), ZEL_S_OK);
        const std::string first = Text(Access::ExtractPath(services));
        if (c.added && c.subdirectory) {
            ASSERT_TRUE(MakeDirectories(JoinPath(first, c.added)));
            ASSERT_TRUE(WriteWholeFile(JoinPath(JoinPath(first, c.added), "inner"), "host"));
        } else if (c.added) {
            ASSERT_TRUE(WriteWholeFile(JoinPath(first, c.added), "host"));
        }
        services.Cleanup();
        EXPECT_FALSE(FileExists(first));
        EXPECT_EQ(ResultsLeftIn(root), std::set<std::string>{});

        ASSERT_EQ(Extract(services, b), ZEL_S_OK);
        EXPECT_EQ(DirectoryEntries(Text(Access::ExtractPath(services))),
                  std::set<std::string>{"Config-0-Partition-Data-1"});
        EXPECT_TRUE(IsBody(PartOf(services, 0), Transmit(200)));
        EXPECT_EQ(PartOf(services, 1), std::nullopt);
    }
}

// A file put into a kept directory while it waits for the next extraction is
// never served: the directory is found not empty and replaced, and only what
// the extraction itself wrote is a result, through the class and the C
// interface alike.
TEST_F(WorkDirectory, FilesPlantedInAKeptDirectoryAreNeverServed)
{
    const std::string a = Input("a", 100, 3);
    const std::string b = Input("b", 200);
    const auto plant = [](const std::string& iRoot) {
        for (const std::string& name : DirectoryEntries(iRoot)) {
            const std::string spare = JoinPath(iRoot, name);
            EXPECT_TRUE(WriteWholeFile(JoinPath(spare, "Config-5-Partition-Data-1"), "planted"));
            EXPECT_TRUE(WriteWholeFile(JoinPath(spare, "Config-0-Partition-Data-1"), "planted"));
            EXPECT_TRUE(WriteWholeFile(JoinPath(spare, "Body9"), "planted"));
        }
    };
    Services services;
    const std::string root = Text(Access::ExtractRootPath(services));
    ASSERT_EQ(Extract(services, a), ZEL_S_OK);
    services.Cleanup();
    ASSERT_EQ(DirectoryEntries(root).size(), 1u);
    plant(root);

    ASSERT_EQ(Extract(services, b), ZEL_S_OK);
    EXPECT_EQ(DirectoryEntries(Text(Access::ExtractPath(services))), std::set<std::string>{"Config-0-Partition-Data-1"});
    EXPECT_TRUE(IsBody(PartOf(services, 0), Transmit(200)));
    EXPECT_EQ(PartOf(services, 5), std::nullopt);
    int size = -1;
    EXPECT_EQ(services.GetBinaryAssemblyBodyFromName("Body9", size), nullptr);
    services.Cleanup();

    // A handle of the C interface takes the same kept directory.
    plant(root);
    vorn_extractor* extractor = nullptr;
    ASSERT_EQ(vorn_extractor_create(&extractor), VORN_OK);
    ASSERT_EQ(vorn_extract_file(extractor, b.c_str(), -1), VORN_OK);
    unsigned char* data = nullptr;
    size_t length = 0;
    EXPECT_EQ(vorn_part_data(extractor, 5, &data, &length), VORN_E_NO_DATA);
    EXPECT_EQ(vorn_part_data(extractor, 0, &data, &length), VORN_OK);
    EXPECT_TRUE(IsBody(std::string(reinterpret_cast<char*>(data), length), Transmit(200)));
    vorn_free(data);
    vorn_extractor_destroy(extractor);
}

// Failed extractions, many of them on one object and no Cleanup between:
// none leaves a directory or a file behind, and none makes the next one
// look further for a free name.
TEST_F(WorkDirectory, FailedExtractionsLeaveNothingBehind)
{
    const std::string folder = _env.TempDir() + NativePath("/inputs/folder/x");
    PartFileBuilder part(kVersion);
    part.Attachment("Body1", AttachmentStream(Transmit(10), 25)).Partition(0, SerializedStream({Transmit(20)}));
    ASSERT_TRUE(part.WriteFolder(folder));
    // The attachment is written before the partition stream is found to be no file.
    ASSERT_TRUE(fs::remove(folder + NativePath("/Contents/Config-0-Partition")));
    ASSERT_TRUE(MakeDirectories(folder + NativePath("/Contents/Config-0-Partition")));
    const std::string notCompound = _env.TempDir() + NativePath("/inputs/x.qtxprt");
    ASSERT_TRUE(WriteWholeFile(notCompound, "no compound file"));
    const std::string wrongExtension = _env.TempDir() + NativePath("/inputs/x.txt");
    ASSERT_TRUE(WriteWholeFile(wrongExtension, "no compound file"));

    Services services;
    const std::string root = Text(Access::ExtractRootPath(services));
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(services.ExtractStreamsFromDirectory(folder.c_str(), -1), ZEL_E_FAIL);
        EXPECT_EQ(Extract(services, notCompound), ZEL_E_FAIL);
        EXPECT_EQ(Extract(services, wrongExtension), ZEL_E_FAIL);
    }
    EXPECT_EQ(ResultsLeftIn(root), std::set<std::string>{});
    EXPECT_LE(DirectoryEntries(root).size(), 1u);
    EXPECT_EQ(Access::CleanupPaths(services).Size(), 0);
    // The next good input still gets the plain name.
    ASSERT_EQ(Extract(services, Input("good", 300)), ZEL_S_OK);
    EXPECT_EQ(Text(Access::FileName(services)), "x.qtxprt" + ProcessIdText());
}

// However many numbered names are taken, an extraction gets a directory.
TEST_F(WorkDirectory, ARunOfTakenNamesNeverFailsAnExtraction)
{
    Services services;
    const std::string root = Text(Access::ExtractRootPath(services));
    const std::string base = JoinPath(root, "x.qtxprt") + ProcessIdText();
    ASSERT_TRUE(MakeDirectories(base));
    for (int i = 2; i <= 200; ++i) ASSERT_TRUE(MakeDirectories(base + "-" + std::to_string(i)));
    ASSERT_EQ(Extract(services, Input("a", 100)), ZEL_S_OK);
    const std::string path = Text(Access::ExtractPath(services));
    EXPECT_EQ(path.compare(0, base.size() + 1, base + "-"), 0) << path;
    EXPECT_FALSE(FileExists(base + "-201"));
    EXPECT_TRUE(IsBody(PartOf(services, 0), Transmit(100)));
}

// A destructor that is not the last removes only what no live object names;
// the last one removes the root.
TEST_F(WorkDirectory, DestroyingOneObjectLeavesEveryOtherObjectsResults)
{
    const std::string a = Input("a", 100, 2);
    const std::string b = Input("b", 200);
    auto survivor = std::make_unique<Services>();
    auto doomed = std::make_unique<Services>();
    ASSERT_EQ(Extract(*survivor, a), ZEL_S_OK);
    ASSERT_EQ(Extract(*doomed, b), ZEL_S_OK);
    const std::string root = Text(Access::ExtractRootPath(*survivor));
    const std::string doomedPath = Text(Access::ExtractPath(*doomed));

    Services assigned;
    assigned = *doomed;
    doomed.reset();
    // The assigned object still names the directory, so it stays.
    EXPECT_TRUE(IsBody(PartOf(assigned, 0), Transmit(200)));
    assigned = *survivor;
    EXPECT_FALSE(FileExists(doomedPath));

    EXPECT_TRUE(IsBody(PartOf(*survivor, 0), Transmit(100)));
    EXPECT_TRUE(IsBody(PartOf(*survivor, 1), Transmit(101)));
    ASSERT_EQ(Extract(*survivor, b), ZEL_S_OK);
    EXPECT_TRUE(IsBody(PartOf(*survivor, 0), Transmit(200)));

    survivor.reset();
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_TRUE(IsBody(PartOf(assigned, 1), Transmit(101)));  // the first extraction of the survivor
}

TEST_F(WorkDirectory, EightThreadsWithAnObjectEachOnSameNamedInputs)
{
    constexpr int kThreads = 8;
    std::vector<std::string> inputs;
    for (int i = 0; i < kThreads; ++i) inputs.push_back(Input("t" + std::to_string(i), 10 * i, 2));

    std::vector<int> good(kThreads, 0);
    std::string root;
    {
        Services keeper;  // keeps the root while threads come and go
        root = Text(Access::ExtractRootPath(keeper));
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                for (int round = 0; round < 3; ++round) {
                    Services services;
                    if (Extract(services, inputs.at(static_cast<size_t>(i))) != ZEL_S_OK) return;
                    const bool whole = IsBody(PartOf(services, 0), Transmit(10 * i)) &&
                                       IsBody(PartOf(services, 1), Transmit(10 * i + 1));
                    good.at(static_cast<size_t>(i)) += whole ? 1 : 0;
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(ResultsLeftIn(root), std::set<std::string>{});
    }
    EXPECT_EQ(good, std::vector<int>(kThreads, 3));
    EXPECT_FALSE(FileExists(root));
}

#if !defined(_WIN32)
// Runs iPlant as another user (a uid with no account, standing for a second
// local user) in a child process.
template <typename Plant>
bool AsSecondUser(Plant&& iPlant)
{
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(12345) != 0 || setuid(12345) != 0) _exit(2);
        _exit(iPlant() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The root's name is predictable: whatever already stands there is never
// used, written or removed; a fresh root of this process's own takes its place.
#endif

TEST_F(WorkDirectory, PreExistingRootIsLeftAloneAndAFreshOneIsUsed)
{
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX only: the planted roots need modes, a second user (fork, setuid) and inode numbers";
#else
    enum class Kind { Leftover, Link, OpenToOthers, OtherOwner, File };
    struct Case {
        Kind kind;
        const char* name;
        const char* reason;
    };
    const Case cases[] = {
        {Kind::Leftover, "leftover of a crashed process with the same id", " exists already and was not made by this process"},
        {Kind::Link, "link to another directory", " is a link"},
        {Kind::OpenToOthers, "mode 0777 with a link planted as the per-file directory", " is writable by group or others"},
        {Kind::OtherOwner, "directory of a second user", " belongs to another user"},
        {Kind::File, "regular file", " is not a directory"},
    };
    const std::string pid = ProcessIdText();
    const std::string input = Input("a", 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string candidate = Candidate();
        const std::string victim = _env.TempDir() + NativePath("/victim");
        ASSERT_TRUE(MakeDirectories(victim));
        switch (c.kind) {
        case Kind::Leftover:
            // A mesh the current input does not have, and a stale transmit section.
            ASSERT_TRUE(MakeDirectories(candidate + NativePath("/x.qtxprt") + pid));
            ASSERT_TRUE(WriteWholeFile(candidate + NativePath("/x.qtxprt") + pid + NativePath("/Config-0-Partition-Mesh-1"), "stale"));
            ASSERT_TRUE(WriteWholeFile(candidate + NativePath("/x.qtxprt") + pid + NativePath("/Config-0-Partition-Data-1"), "stale"));
            chmod(candidate.c_str(), 0700);
            break;
        case Kind::Link:
            ASSERT_EQ(symlink(victim.c_str(), candidate.c_str()), 0);
            break;
        case Kind::OpenToOthers:
            ASSERT_TRUE(MakeDirectories(candidate));
            ASSERT_EQ(chmod(candidate.c_str(), 0777), 0);
            ASSERT_EQ(symlink(victim.c_str(), (candidate + NativePath("/x.qtxprt") + pid).c_str()), 0);
            break;
        case Kind::OtherOwner:
            if (geteuid() != 0) {
                std::printf("skipping '%s': only root can act as a second user\n", c.name);
                continue;
            }
            ASSERT_EQ(chmod(_env.TempDir().c_str(), 01777), 0);  // shared like /tmp
            ASSERT_TRUE(AsSecondUser([&] {
                return mkdir(candidate.c_str(), 0755) == 0 && symlink(victim.c_str(), (candidate + NativePath("/x.qtxprt") + pid).c_str()) == 0;
            }));
            break;
        case Kind::File:
            ASSERT_TRUE(WriteWholeFile(candidate, "x"));
            break;
        }
        const auto planted = Status(candidate);

        SetTestEnvironmentVariable("VornBRepExtractTraces", "1");
        VornResetProcessSettingsForTesting();
        std::string root;
        testing::internal::CaptureStderr();
        {
            Services services;
            root = Text(Access::ExtractRootPath(services));
            ASSERT_EQ(Extract(services, input), ZEL_S_OK);
            EXPECT_TRUE(IsBody(PartOf(services, 0), Transmit(100)));
            EXPECT_EQ(MeshOf(services, 0), std::nullopt);
        }
        const std::string traces = testing::internal::GetCapturedStderr();
        UnsetTestEnvironmentVariable("VornBRepExtractTraces");
        VornResetProcessSettingsForTesting();

        EXPECT_NE(traces.find("Extraction folder " + candidate + c.reason + ", not used\n"), std::string::npos)
            << traces;
        EXPECT_TRUE(StartsWith(root, candidate + "-")) << root;
        EXPECT_NE(traces.find("Output folder for extraction " + root + "\n"), std::string::npos) << traces;
        EXPECT_FALSE(FileExists(root));
        // What was there is as it was, and nothing was written into the victim.
        const auto after = Status(candidate);
        EXPECT_EQ(after.st_ino, planted.st_ino);
        EXPECT_EQ(after.st_mode, planted.st_mode);
        EXPECT_TRUE(DirectoryEntries(victim).empty());
        if (c.kind == Kind::Leftover) {
            EXPECT_EQ(ReadWholeFile(candidate + NativePath("/x.qtxprt") + pid + NativePath("/Config-0-Partition-Mesh-1")), "stale");
        }

        std::error_code ignored;
        fs::remove_all(candidate, ignored);
        fs::remove_all(victim, ignored);
    }
#endif
}

TEST_F(WorkDirectory, RootMadeFreshByThisProcessKeepsThePlainName)
{
    Services services;
    const std::string root = Text(Access::ExtractRootPath(services));
    EXPECT_EQ(root, Candidate());
    EXPECT_EQ(PermissionBits(root), 0700);
#if !defined(_WIN32)
    EXPECT_EQ(Status(root).st_uid, geteuid());
#endif
}

// A link standing where a section file goes is neither written through nor
// removed: files of the work directory are only ever created, and the
// section that finds its name taken is a failed write.
TEST_F(WorkDirectory, LinkPlantedAsASectionFileNameIsNotFollowed)
{
    Services services;
    ASSERT_EQ(Access::Init(services, ZELUnicodeString("/in/x.qtxprt")), ZEL_S_OK);
    const std::string directory = Text(Access::ExtractPath(services));
    const std::string target = _env.TempDir() + NativePath("/owned-by-somebody");
    ASSERT_TRUE(WriteWholeFile(target, "keep"));
    const std::string section = directory + NativePath("/Config-0-Partition-Data-1");
    VORN_MAKE_LINK_OR_SKIP(target, section);

    std::string stream = SerializedStream({Transmit(7)});
    Access::BruteForceExtraction(services, ZELUnicodeString("Config-0-Partition"), stream.data(),
                                 static_cast<unsigned int>(stream.size()), 0, 0, false, nullptr, 0);
    EXPECT_EQ(ReadWholeFile(target), "keep");
    EXPECT_FALSE(IsPlainFile(section));
    EXPECT_EQ(PartOf(services, 0), std::nullopt);
    bool failed = false;
    for (const VornDiagnostic& diagnostic : VornServiceState::Record(services).diagnostics)
        failed = failed || diagnostic.kind == VornEventKind::WriteFailed;
    EXPECT_TRUE(failed);
}

}  // namespace
