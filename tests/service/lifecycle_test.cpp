// The service object's life on a real temporary directory: the extraction
// root, the per-file directories, Cleanup, copies, destruction, the long-path
// rule and the refusal of unsafe or unusable work directories.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "VornExtractStreamsServices.h"
#include "service/base/VornPaths.h"
#include "service/events/VornTrace.h"
#include "VornPathBuilder.h"
#include "VornTestAccess.h"
#include "VornTestEnvironment.h"
#include "ZELResult.h"

namespace {

namespace fs = std::filesystem;
using Access = VornExtractStreamsTestAccess;

// Copies the characters into a std::string, so checks compare contents and the result does not
// depend on the lifetime of the argument.
std::string Text(const ZELUnicodeString& iText) { return iText.CastToCharPtr(); }

int Mode(const std::string& iPath) { return PermissionBits(iPath); }

// Uses symlink_status, which does not follow links, so a symbolic link to a directory gives false.
// The error_code overload makes a missing path give false as well instead of throwing.
bool IsDirectory(const std::string& iPath)
{
    std::error_code error;
    return fs::is_directory(fs::symlink_status(iPath, error));
}

// Rebuilds the root path the service is expected to choose. The process id text follows the fixed
// name without a separator: a temporary directory /t and the id text 42 give
// /t/ExtractStreamsDirectory42.
std::string RootUnder(const std::string& iTemp) { return iTemp + NativePath("/ExtractStreamsDirectory") + ProcessIdText(); }

// Fills every list and map an extraction fills, so a test can see which
// operation empties which.
void FillLists(VornExtractStreamsServices& ioServices)
{
    // One entry per container is enough. The three maps share the key 3, which the copy test later
    // looks up in both objects.
    Access::ConfigList(ioServices).Append(3);
    Access::ImportedBodies(ioServices).Append(ZELUnicodeString("imported"));
    Access::AssemblyBodies(ioServices).Append(ZELUnicodeString("body"));
    ZELOmxArray<int> ids;
    ids.Append(9);
    Access::HiddenSolidBodies(ioServices).InsertItem(3, ids);
    Access::HiddenSurfaceBodies(ioServices).InsertItem(3, ids);
    Access::ImportedBodyIds(ioServices).InsertItem(3, ids);
}

// Leaves out the cleanup list on purpose: Init keeps that list and Cleanup empties it, so the
// tests check it separately. EXPECT rather than ASSERT lets one run name every container that is
// still filled.
void ExpectListsEmpty(VornExtractStreamsServices& ioServices)
{
    EXPECT_EQ(Access::ConfigList(ioServices).Size(), 0);
    EXPECT_EQ(Access::ImportedBodies(ioServices).Size(), 0);
    EXPECT_EQ(Access::AssemblyBodies(ioServices).Size(), 0);
    EXPECT_EQ(Access::HiddenSolidBodies(ioServices).Size(), 0);
    EXPECT_EQ(Access::HiddenSurfaceBodies(ioServices).Size(), 0);
    EXPECT_EQ(Access::ImportedBodyIds(ioServices).Size(), 0);
}

// Stands for a driver that ran to its end: Init, then the per-file
// directory's name goes on the cleanup list.
void FinishExtraction(VornExtractStreamsServices& ioServices, const char* iInput)
{
    // A failed ASSERT_EQ returns from this helper only: the name is then not listed, and the
    // calling test runs on.
    ASSERT_EQ(Access::Init(ioServices, ZELUnicodeString(iInput)), ZEL_S_OK);
    // Init must come first because it sets FileName. The list holds the bare directory name, and
    // Cleanup reports it joined to the root.
    Access::CleanupPaths(ioServices).Append(Access::FileName(ioServices));
}

TEST(Lifecycle, MarkerReturnsOne) { EXPECT_EQ(QUENTARO_PLX2_INTERNAL_VornExtractStreams(), 1); }

TEST(Lifecycle, RootIsPrivateNamedAfterTheProcessAndRemovedWithEverythingBelowIt)
{
    ScopedTestEnvironment env("1");
    const std::string root = RootUnder(env.TempDir());
    const std::string perFile = root + NativePath("/bracket.qtxprt") + ProcessIdText();

    // Capture starts before the constructor, which writes the output folder line, and ends after
    // the inner scope, because the destructor writes the removal line.
    testing::internal::CaptureStderr();
    {
        VornExtractStreamsServices services;
        EXPECT_EQ(Text(Access::ExtractRootPath(services)), root);
        EXPECT_EQ(Access::FileVersion(services), 0u);
        EXPECT_TRUE(Access::ExtractPath(services).IsEmpty());
        EXPECT_TRUE(Access::FileName(services).IsEmpty());
        EXPECT_EQ(Access::CleanupPaths(services).Size(), 0);
        ExpectListsEmpty(services);
        EXPECT_TRUE(IsDirectory(root));
        EXPECT_EQ(Mode(root), 0700);

        ASSERT_EQ(Access::Init(services, ZELUnicodeString("/models/bracket.qtxprt")), ZEL_S_OK);
        EXPECT_EQ(Mode(perFile), 0700);
        // Puts a file in the per-file directory so that removing the root has to delete contents
        // and not just an empty directory. The name was never put on the cleanup list, so this
        // removal is the destructor's work.
        ASSERT_TRUE(WriteWholeFile(perFile + NativePath("/Config-0-Partition-Data-1"), "section"));
    }
    EXPECT_FALSE(FileExists(root));
    // Only the root gets a removal line. The per-file directory goes with it and has no line of
    // its own, as it was not listed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Output folder for extraction " + root + "\n" +
                  "    Entering VornExtractStreamsServices::Init for /models/bracket.qtxprt\n" +
                  "\nRemove directory " + root + "\n");
}

TEST(Lifecycle, TemporaryDirectoryComesFromZELTempElseTheSystem)
{
    ScopedTestEnvironment env;
    // The variable the system's temporary directory is taken from first.
    const char* const systemVariable = kOnWindows ? "TMP" : "TMPDIR";
    const char* const savedTmpDir = std::getenv(systemVariable);
    // The value is copied before the variable is changed, since a pointer from getenv may not
    // survive a later change of the environment. After this line the pointer serves only to tell
    // unset from empty.
    const std::string saved = savedTmpDir ? savedTmpDir : "";
    const std::string system = env.TempDir() + NativePath("/system");
    ASSERT_TRUE(MakeDirectories(system));
    SetTestEnvironmentVariable(systemVariable, system.c_str());

    struct Case {
        const char* zelTemp;  // null: unset
        std::string expectedTemp;
    };
    // The case table keeps a c_str() pointer into this string, so it has to outlive the table and
    // stay unmodified.
    const std::string missing = env.TempDir() + NativePath("/not-yet-there");
    const Case cases[] = {
        {nullptr, system},
        {missing.c_str(), missing},  // a missing temporary directory is created
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedTemp);
        if (c.zelTemp)
            SetTestEnvironmentVariable("ZELTemp", c.zelTemp);
        else
            UnsetTestEnvironmentVariable("ZELTemp");
        // The order matters: set the variable, reset the process settings, then construct, because
        // the root is fixed in the constructor.
        VornResetProcessSettingsForTesting();
        VornExtractStreamsServices services;
        EXPECT_EQ(Text(Access::ExtractRootPath(services)), RootUnder(c.expectedTemp));
        EXPECT_TRUE(IsDirectory(RootUnder(c.expectedTemp)));
    }
    // Restores the caller's environment, and a variable that was unset is unset again rather than
    // left empty. The checks since the change are all EXPECT, so a failed one cannot return before
    // this point.
    if (savedTmpDir)
        SetTestEnvironmentVariable(systemVariable, saved.c_str());
    else
        UnsetTestEnvironmentVariable(systemVariable);
}

TEST(Lifecycle, InitNamesThePerFileDirectoryAndClearsTheListsOfTheLastExtraction)
{
    ScopedTestEnvironment env;
    VornExtractStreamsServices services;
    const std::string root = RootUnder(env.TempDir());

    struct Case {
        const char* input;
        const char* stem;  // file-name part as the directory name uses it
    };
    // The name is what follows the last slash, extension kept. For the second input that is "
    // bracket.qtxasm" plus a tab, which trims to "bracket.qtxasm" before the process id text is
    // added. An input without a slash is used whole, and the dot in /a.dir plays no part.
    const Case cases[] = {
        {"/models/bracket.qtxprt", "bracket.qtxprt"},
        {"/models/ bracket.qtxasm\t", "bracket.qtxasm"},  // blanks off both ends
        {"relative.qtxprt", "relative.qtxprt"},
        {"/a.dir/noextension", "noextension"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // Refilled in each round because the previous Init emptied the lists. Without this the
        // emptiness check would hold from the second round on even if Init cleared nothing.
        FillLists(services);
        Access::CleanupPaths(services).Append(ZELUnicodeString("earlier"));
        // Any value but 0 would do: 0 is what a new object holds, so a reset by Init would show up
        // as a difference.
        Access::FileVersion(services) = 13170;
        // Taken just before Init because the list grows by one entry a round: 1, 2, 3, 4.
        const int cleanupCount = Access::CleanupPaths(services).Size();

        ASSERT_EQ(Access::Init(services, ZELUnicodeString(c.input)), ZEL_S_OK);
        const std::string name = c.stem + ProcessIdText();
        EXPECT_EQ(Text(Access::FileName(services)), name);
        EXPECT_EQ(Text(Access::ExtractPath(services)), JoinPath(root, name));
        EXPECT_EQ(Mode(JoinPath(root, name)), 0700);
        ExpectListsEmpty(services);
        // The cleanup list and the version outlive Init.
        EXPECT_EQ(Access::CleanupPaths(services).Size(), cleanupCount);
        EXPECT_EQ(Access::FileVersion(services), 13170u);
    }
    // A second Init of the same input finds its directory there and succeeds.
    EXPECT_EQ(Access::Init(services, ZELUnicodeString(cases[0].input)), ZEL_S_OK);
}

TEST(Lifecycle, CleanupRemovesFinishedExtractionsInOrderAndKeepsTheRoot)
{
    ScopedTestEnvironment env("1");
    const std::string root = RootUnder(env.TempDir());
    const std::string pid = ProcessIdText();
    VornExtractStreamsServices services;

    FinishExtraction(services, "/in/first.qtxprt");
    // Init alone makes the directory but puts nothing on the cleanup list, as for an extraction
    // that stopped halfway. It sits between two finished ones to show that Cleanup goes by the
    // list and not by what lies under the root.
    ASSERT_EQ(Access::Init(services, ZELUnicodeString("/in/unfinished.qtxprt")), ZEL_S_OK);
    FinishExtraction(services, "/in/second.qtxasm");
    // Gives the second directory some content, so Cleanup has to remove more than empty
    // directories.
    ASSERT_TRUE(WriteWholeFile(root + NativePath("/second.qtxasm") + pid + NativePath("/body"), "bytes"));
    // Filled after the last Init, which would have emptied the lists itself and left Cleanup
    // nothing to prove.
    FillLists(services);
    Access::FileVersion(services) = 7;

    testing::internal::CaptureStderr();
    services.Cleanup();
    // The removal lines follow the order in which the names were listed, first before second.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nVornExtractStreamsServices::Cleanup\n"
                                                      "Remove directory " +
                                                          root + NativePath("/first.qtxprt") + pid +
                                                          "\n"
                                                          "Remove directory " +
                                                          root + NativePath("/second.qtxasm") + pid + "\n");
    EXPECT_FALSE(FileExists(root + NativePath("/first.qtxprt") + pid));
    EXPECT_FALSE(FileExists(root + NativePath("/second.qtxasm") + pid));
    EXPECT_TRUE(IsDirectory(root + NativePath("/unfinished.qtxprt") + pid));  // never listed
    EXPECT_TRUE(IsDirectory(root));
    ExpectListsEmpty(services);
    EXPECT_EQ(Access::CleanupPaths(services).Size(), 0);
    // Here Cleanup differs from Init, which leaves the version as it was.
    EXPECT_EQ(Access::FileVersion(services), 0u);
    // The names of the last extraction stay, pointing at a removed directory.
    EXPECT_EQ(Text(Access::ExtractPath(services)), root + NativePath("/second.qtxasm") + pid);
    EXPECT_EQ(Text(Access::FileName(services)), "second.qtxasm" + pid);
}

TEST(Lifecycle, CopiesNameTheSameDirectoriesAndDestroyingThemLeavesTheOriginalsIntact)
{
    ScopedTestEnvironment env;
    const std::string root = RootUnder(env.TempDir());
    VornExtractStreamsServices original;
    FinishExtraction(original, "/in/part.qtxprt");
    FillLists(original);
    Access::FileVersion(original) = 5;

    // Compares one copy with the original member by member. The parameter is non-const because the
    // accessors are called with a non-const reference.
    const auto expectSameMembers = [&](VornExtractStreamsServices& iCopy) {
        EXPECT_EQ(Access::FileVersion(iCopy), 5u);
        EXPECT_EQ(Access::ExtractRootPath(iCopy), Access::ExtractRootPath(original));
        EXPECT_EQ(Access::ExtractPath(iCopy), Access::ExtractPath(original));
        EXPECT_EQ(Access::FileName(iCopy), Access::FileName(original));
        EXPECT_EQ(Access::ConfigList(iCopy), Access::ConfigList(original));
        EXPECT_EQ(Access::ImportedBodies(iCopy), Access::ImportedBodies(original));
        EXPECT_EQ(Access::AssemblyBodies(iCopy), Access::AssemblyBodies(original));
        EXPECT_EQ(Access::CleanupPaths(iCopy), Access::CleanupPaths(original));
        // Walks over pointers to the three map accessors, so the same lookup runs on each map of
        // both objects.
        for (BodyIdMap& (*map)(VornExtractStreamsServices&) :
             {&Access::HiddenSolidBodies, &Access::HiddenSurfaceBodies, &Access::ImportedBodyIds}) {
            const ZELOmxArray<int>* copied = map(iCopy).LocateItem(3);
            // Guards the dereference below. ASSERT needs a function returning void, which this
            // lambda is, and on failure it leaves the lambda, not the test.
            ASSERT_NE(copied, nullptr);
            EXPECT_EQ(*copied, *map(original).LocateItem(3));
        }
    };
    {
        // The default constructor uses the same temporary directory and process id, so this object
        // names the original's root even before the assignment.
        VornExtractStreamsServices assigned;
        // Comparing addresses shows that the assignment returns the target itself and not a copy
        // of it.
        EXPECT_EQ(&(assigned = original), &assigned);
        expectSameMembers(assigned);
        const VornExtractStreamsServices copy(original);  // NOLINT: the copy is the point
        // The cast only satisfies the accessors' signature. The lambda has to keep to reading,
        // because writing to an object declared const is undefined behaviour.
        expectSameMembers(const_cast<VornExtractStreamsServices&>(copy));
        // The copy's own lists are its own.
        Access::ConfigList(assigned).Append(4);
        EXPECT_EQ(Access::ConfigList(original).Size(), 1);
    }
    // The copies named the original's directory too; it stays for the original.
    EXPECT_TRUE(IsDirectory(Text(Access::ExtractPath(original))));
    EXPECT_EQ(Text(Access::ExtractRootPath(original)), root);
    // A further Init needs a working root, so this shows that the original can still extract after
    // both copies are gone.
    EXPECT_EQ(Access::Init(original, ZELUnicodeString("/in/other.qtxprt")), ZEL_S_OK);
}

// A root that cannot be made at all leaves the object usable, and every
// extraction fails.
TEST(Lifecycle, RootThatCannotBeMadeFailsEveryExtraction)
{
    ScopedTestEnvironment env("1");

    enum class Kind { UnderAFile, NameTooLong };
    struct Case {
        Kind kind;
        const char* name;
    };
    const Case cases[] = {
        {Kind::UnderAFile, "temporary directory below a regular file"},
        {Kind::NameTooLong, "temporary directory name longer than a file name may be"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The enumerator's number, 0 or 1, names a directory per case, so nothing left by one case
        // can affect the other.
        const std::string temp = JoinPath(env.TempDir(), std::to_string(static_cast<int>(c.kind)));
        ASSERT_TRUE(MakeDirectories(temp));
        std::string zelTemp = temp;
        std::string root = RootUnder(temp);
        std::string refusal;
        switch (c.kind) {
        case Kind::UnderAFile:
            // Root is not stopped by permissions, but nobody can make a
            // directory below a regular file.
            ASSERT_TRUE(WriteWholeFile(temp + NativePath("/file"), "x"));
            // The missing part lies below a regular file, so creation fails for a reason other
            // than length. The expected text therefore has no long-path line and the root carries
            // no prefix.
            zelTemp = temp + NativePath("/file/sub");
            root = RootUnder(zelTemp);
            refusal = "Failed to create the extraction folder " + root + "\n";
            break;
        case Kind::NameTooLong:
            // Too long already before the join: the prefix goes on first, and
            // the retry that the too-long result asks for fails as well.
            zelTemp = JoinPath(temp, std::string(256, 't'));
            // 256 characters are one more than the 255 that common file systems allow for a single
            // name. With "/1" and a separator in front, 259 characters follow the test directory's
            // path, so the whole reaches 260 before the join and gets the prefix there.
            root = LongPathPrefix() + RootUnder(zelTemp);
            refusal = "ERROR_FILENAME_EXCED_RANGE adding extra string\nFailed to create the extraction folder " + root +
                      "\n";
            break;
        }
        SetTestEnvironmentVariable("ZELTemp", zelTemp.c_str());
        VornResetProcessSettingsForTesting();

        testing::internal::CaptureStderr();
        {
            VornExtractStreamsServices services;
            // The constructor's failure shows only here: construction itself completes, and Init
            // returns the error.
            EXPECT_EQ(Access::Init(services, ZELUnicodeString("/in/part.qtxprt")), ZEL_E_FAIL);
            // An arbitrary marker value: a failed GetPartData returns null and must not write to
            // the size, so -7 has to survive.
            int size = -7;
            EXPECT_EQ(services.GetPartData(0, size), nullptr);
            EXPECT_EQ(size, -7);
            services.Cleanup();
        }
        const std::string traces = testing::internal::GetCapturedStderr();
        // Searches for the text instead of comparing the whole output, which also holds lines from
        // Init and Cleanup that are not at issue here.
        EXPECT_NE(traces.find(refusal), std::string::npos) << traces;
        // The destructor attempts the removal even though the root was never made, and reports
        // that it failed.
        EXPECT_NE(traces.find("\nRemove directory " + root + "\nFailed to remove directory\n"), std::string::npos)
            << traces;
        // The file standing in the way must survive both the attempt to create a root below it and
        // the attempt to remove that root.
        if (c.kind == Kind::UnderAFile) {
            EXPECT_EQ(ReadWholeFile(temp + NativePath("/file")), "x");
        }
    }
}

TEST(Lifecycle, InitFailsWhenThePerFileDirectoryCannotBeMade)
{
    ScopedTestEnvironment env("1");
    const std::string root = RootUnder(env.TempDir());
    const std::string pid = ProcessIdText();
    VornExtractStreamsServices services;

    // A name longer than one directory name may be: the long-path rule runs,
    // the retry with the prefix fails as well.
    const std::string input = "/in/" + std::string(300, 'n') + ".qtxprt";
    // Started after the constructor, so the expected text begins with Init's own line and has no
    // output folder line.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Access::Init(services, ZELUnicodeString(input.c_str())), ZEL_E_FAIL);
    // The 300 characters of the name alone exceed 260, so the prefix is added before the first
    // attempt. The second message belongs to the retry after the too-long result.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "    Entering VornExtractStreamsServices::Init for " + input + "\n" +
                  "Extract Path with name > MAX_PATH on windows needs to add extra string \n"
                  "ERROR_FILENAME_EXCED_RANGE adding extra string\n");
    // A failed Init still leaves the path it tried in the object, prefix included.
    EXPECT_EQ(Text(Access::ExtractPath(services)),
              LongPathPrefix() + JoinPath(root, std::string(300, 'n') + ".qtxprt" + pid));
    // The root is given the prefix along with the per-file path, although the root itself was made
    // without it.
    EXPECT_EQ(Text(Access::ExtractRootPath(services)), LongPathPrefix() + root);
}

// The constructor applies the long-path rule before and after the join.
TEST(Lifecycle, RootPathsOf260CharactersGetThePrefixOnce)
{
    ScopedTestEnvironment env("1");
    const std::string pid = ProcessIdText();
    const std::string& prefix = LongPathPrefix();
    // The number of characters the join adds: 24 for the fixed part plus the process id text. With
    // a four-character id that is 28, so a temporary directory of 259 - 28 = 231 characters gives
    // a root of exactly 259.
    const size_t joined = std::string("/ExtractStreamsDirectory").size() + pid.size();
    // The two messages tell which check added the prefix, the one on the temporary directory or
    // the one on the joined root. Despite their wording, the rule already applies at a length of
    // 260.
    const std::string beforeJoin = "Extract Path > MAX_PATH on windows needs to add extra string \n";
    const std::string afterJoin = "Extract Path with modName> MAX_PATH on windows needs to add extra string \n";

    struct Case {
        const char* name;
        std::string zelTemp;
        std::string expectedRoot;
        std::string expectedTraces;
    };
    std::vector<Case> cases;
    {
        // The longest root that stays without a prefix. Each case starts from its own
        // subdirectory, a to e, so the cases do not share directories.
        const std::string t = PathOfLength(env.TempDir() + NativePath("/a"), 259 - joined);
        cases.push_back({"root of 259", t, RootUnder(t), "Output folder for extraction " + RootUnder(t) + "\n"});
    }
    {
        // One character more, and the check after the join adds the prefix. The output folder line
        // still shows the plain root because it is written before that check.
        const std::string t = PathOfLength(env.TempDir() + NativePath("/b"), 260 - joined);
        cases.push_back({"root of 260", t, prefix + RootUnder(t),
                         "Output folder for extraction " + RootUnder(t) + "\n" + afterJoin});
    }
    {
        // At 259 the temporary directory passes the first check, and only the joined root is too
        // long.
        const std::string t = PathOfLength(env.TempDir() + NativePath("/c"), 259);
        cases.push_back({"temporary directory of 259", t, prefix + RootUnder(t),
                         "Output folder for extraction " + RootUnder(t) + "\n" + afterJoin});
    }
    {
        // At 260 the first check already adds the prefix, so the output folder line shows it. The
        // second check then finds it in place and stays silent.
        const std::string t = PathOfLength(env.TempDir() + NativePath("/d"), 260);
        cases.push_back({"temporary directory of 260", t, prefix + RootUnder(t),
                         beforeJoin + "Output folder for extraction " + prefix + RootUnder(t) + "\n"});
    }
    {
        // The prefix comes in with the variable, so neither check adds another and neither message
        // appears.
        const std::string t = PathOfLength(env.TempDir() + NativePath("/e"), 260);
        cases.push_back({"temporary directory of 260 with the prefix", prefix + t, prefix + RootUnder(t),
                         "Output folder for extraction " + prefix + RootUnder(t) + "\n"});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The test makes and inspects directories by their plain names, so a prefix in the setting
        // is cut off first. Only the last case has one.
        const std::string native = StartsWith(c.zelTemp, prefix) ? c.zelTemp.substr(prefix.size()) : c.zelTemp;
        ASSERT_TRUE(MakeDirectories(native));
        SetTestEnvironmentVariable("ZELTemp", c.zelTemp.c_str());
        VornResetProcessSettingsForTesting();

        // Covers the constructor only. The destructor's removal line is written at the end of the
        // round, after the capture has been read.
        testing::internal::CaptureStderr();
        VornExtractStreamsServices services;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expectedTraces);
        EXPECT_EQ(Text(Access::ExtractRootPath(services)), c.expectedRoot);
        // The platform takes the prefix off, so the directory is really there.
        EXPECT_TRUE(IsDirectory(RootUnder(native)));
        EXPECT_EQ(Access::Init(services, ZELUnicodeString("/in/p.qtxprt")), ZEL_S_OK);
    }
}

// Init applies the rule to the per-file directory and then carries the prefix
// over to the root, so Cleanup and the destructor use prefixed paths too.
TEST(Lifecycle, PerFilePathOf260CharactersPrefixesBothDirectories)
{
    ScopedTestEnvironment env("1");
    const std::string root = RootUnder(env.TempDir());
    const std::string pid = ProcessIdText();
    const std::string& prefix = LongPathPrefix();

    // The two lengths on either side of the limit: 259 must stay plain and 260 must get the
    // prefix.
    for (const size_t length : {259u, 260u}) {
        SCOPED_TRACE(length);
        const bool long_ = length >= 260;
        // Solves root + separator + stem + id = length for the stem. With a root of 50 and an id
        // of 4 characters, 259 leaves 204. The root has to be short enough for this, as the
        // unsigned subtraction would wrap below zero.
        const std::string stem(length - root.size() - 1 - pid.size(), 's');
        const std::string input = "/in/" + stem;
        const std::string name = stem + pid;
        const std::string expectedRoot = (long_ ? prefix : "") + root;
        const std::string expectedPath = (long_ ? prefix : "") + JoinPath(root, name);

        testing::internal::CaptureStderr();
        {
            VornExtractStreamsServices services;
            ASSERT_EQ(Access::Init(services, ZELUnicodeString(input.c_str())), ZEL_S_OK);
            EXPECT_EQ(Text(Access::ExtractPath(services)), expectedPath);
            EXPECT_EQ(Text(Access::ExtractRootPath(services)), expectedRoot);
            EXPECT_TRUE(IsDirectory(JoinPath(root, name)));
            // Lists the directory as a finished extraction would, since Cleanup removes only
            // listed names.
            Access::CleanupPaths(services).Append(Access::FileName(services));
            services.Cleanup();
            // Checked while the object is still alive, so the removal is Cleanup's doing and not
            // the destructor's.
            EXPECT_FALSE(FileExists(JoinPath(root, name)));
        }
        EXPECT_FALSE(FileExists(root));
        // In the long case the first line still shows the plain root, as the constructor saw a
        // short path. Both removal lines carry the prefix that Init added.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Output folder for extraction " + root + "\n" +
                      "    Entering VornExtractStreamsServices::Init for " + input + "\n" +
                      (long_ ? "Extract Path with name > MAX_PATH on windows needs to add extra string \n" : "") +
                      "\nVornExtractStreamsServices::Cleanup\n" + "Remove directory " + expectedPath + "\n" +
                      "\nRemove directory " + expectedRoot + "\n");
    }
}

}  // namespace
