// The platform layer's text, collections, paths, files and directories, at
// the boundaries the library leans on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "VornPathBuilder.h"
#include "TestPlatform.h"
#include "VornTestEnvironment.h"
#include "ZELOmxArray.h"
#include "ZELSystem.h"
#include "ZELUnicodeString.h"

namespace {

namespace fs = std::filesystem;

// Checks the platform layer mostly through tables of boundary cases: each row feeds one call and
// compares its return value and whatever it wrote to its output. Texts are turned back into narrow
// strings for comparison, so many checks also pass through that conversion. The file and directory
// tests work below a temporary directory owned by their fixture, and rows may build on files made
// earlier in the same test. The environment test changes process-wide variables and puts TMPDIR
// back at the end.
std::string Text(const ZELUnicodeString& iText) { return iText.CastToCharPtr(); }

// The return value tells whether a number was read: 1 for a leading number even when other text
// follows, 0 when there are no digits, in which case the target keeps its old value.
TEST(UnicodeString, ConvertToNumReadsLeadingDecimalLikePercentD)
{
    struct Case {
        const char* text;
        int expectedReturn;
        int expectedValue;  // 99 when the target is left alone
    };
    const Case cases[] = {
        {"12", 1, 12},
        {"-3", 1, -3},
        {"+4", 1, 4},
        {" \t7", 1, 7},
        {"5abc", 1, 5},
        {"abc", 0, 99},
        {"", 0, 99},
        {"-", 0, 99},
        {"2147483647", 1, INT_MAX},
        {"-2147483648", 1, INT_MIN},
        {"99999999999999999999", 1, INT_MAX},  // saturates instead of overflowing
        {"-99999999999999999999", 1, INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No row reads the number 99, so finding it afterwards proves that the target was left
        // alone.
        int value = 99;
        EXPECT_EQ(ZELUnicodeString(c.text).ConvertToNum(&value, "%d"), c.expectedReturn);
        EXPECT_EQ(value, c.expectedValue);
    }
}

TEST(UnicodeString, BuildFromNumCoversTheWholeRangeOfEachFormat)
{
    ZELUnicodeString text;
    // INT_MIN has no positive counterpart in an int, so a conversion that negates first would
    // overflow. LLONG_MIN below tests the same at 64 bits.
    text.BuildFromNum(INT_MIN, "%d");
    EXPECT_EQ(Text(text), "-2147483648");
    text.BuildFromNum(UINT_MAX, "%u");
    EXPECT_EQ(Text(text), "4294967295");
    text.BuildFromNum(LLONG_MIN, "%I64d");
    EXPECT_EQ(Text(text), "-9223372036854775808");
}

TEST(UnicodeString, SearchSubStringFindsFirstOrLastOccurrence)
{
    const ZELUnicodeString text("Config-1-Partition-1");
    struct Case {
        const char* sub;
        int start;
        int mode;
        int expected;
    };
    // Positions count from zero, so "-1" occurs at 6 and 18 in this text of 20 characters. Mode 2
    // finds the last occurrence and then compares it with the start: from 19, the match at 18 no
    // longer counts. The last row searches for something longer than the text itself.
    const Case cases[] = {
        {"-1", 0, 1, 6},
        {"-1", 7, 1, 18},   // from the start position on
        {"-1", 0, 2, 18},   // last occurrence
        {"-1", 19, 2, -1},  // the last one lies before the start
        {"Config", 0, 2, 0},
        {"-2", 0, 1, -1},
        {"-1", 21, 1, -1},  // start beyond the text
        {"-1", -1, 1, -1},
        {"Config-1-Partition-1-", 0, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sub) + " from " + std::to_string(c.start) + " mode " + std::to_string(c.mode));
        EXPECT_EQ(text.SearchSubString(ZELUnicodeString(c.sub), c.start, c.mode), c.expected);
    }
}

TEST(UnicodeString, EditingOperationsStayInsideTheText)
{
    struct StripCase {
        const char* text;
        const char* expected;
    };
    for (const StripCase& c : {StripCase{" \t a b \r\n", "a b"}, StripCase{"   ", ""}, StripCase{"", ""},
                               StripCase{"name", "name"}}) {
        ZELUnicodeString text(c.text);
        // With 3, whitespace goes from both ends while the blank between "a" and "b" stays. A text
        // of blanks alone ends up empty.
        text.Strip(3);
        EXPECT_EQ(Text(text), c.expected) << '"' << c.text << '"';
    }

    struct SubCase {
        int start;
        int length;
        const char* expected;
    };
    const ZELUnicodeString abcdef("abcdef");
    // A length that runs past the end is cut to what is there. A start at the end, here 6, or a
    // negative start gives an empty text; -1 is not moved up to 0.
    for (const SubCase& c : {SubCase{2, 100, "cdef"}, SubCase{0, 0, ""}, SubCase{6, 1, ""}, SubCase{-1, 3, ""},
                             SubCase{1, 2, "bc"}}) {
        EXPECT_EQ(Text(abcdef.SubString(c.start, c.length)), c.expected) << c.start << "," << c.length;
    }

    ZELUnicodeString text("aaa-aaa");
    // Matches are taken from the left and do not overlap: in "aaa" the first two letters become
    // "b" and the third stays, which gives "ba" on each side and a count of 2.
    EXPECT_EQ(text.ReplaceSubString(ZELUnicodeString("aa"), ZELUnicodeString("b")), 2);
    EXPECT_EQ(Text(text), "ba-ba");
    // An empty search text could match at every position, so it counts as no match and changes
    // nothing.
    EXPECT_EQ(text.ReplaceSubString(ZELUnicodeString(""), ZELUnicodeString("x")), 0);
    EXPECT_EQ(Text(text), "ba-ba");
}

TEST(UnicodeString, LengthCountsUtf16UnitsAndNarrowFormRoundTrips)
{
    struct Case {
        const char* utf8;
        int units;
    };
    // "é" is two UTF-8 bytes and one unit; U+1F600 needs a surrogate pair.
    for (const Case& c : {Case{"abc", 3}, Case{"\xc3\xa9", 1}, Case{"\xf0\x9f\x98\x80", 2}, Case{"", 0}}) {
        const ZELUnicodeString text(c.utf8);
        EXPECT_EQ(text.GetLengthInChar(), c.units) << c.utf8;
        EXPECT_EQ(Text(text), c.utf8);
        EXPECT_TRUE(text == c.utf8);
    }
    ZELUnicodeString wide;
    wide.BuildFromWChar(L"p\u00e9\U0001F600");
    // One unit each for "p" and "é" plus two for the surrogate pair make 4, whether wchar_t holds
    // the emoji in one element or, as on Windows, in two.
    EXPECT_EQ(wide.GetLengthInChar(), 4);
    EXPECT_EQ(Text(wide), "p\xc3\xa9\xf0\x9f\x98\x80");
}

// The result is nonzero for equal texts and 0 for different ones, the reverse of strcmp. A null
// argument compares as different.
TEST(UnicodeString, Utf8CompareIgnoresAsciiCaseOnly)
{
    const ZELOmxUTF8String extension(ZELUnicodeString("QtxPrt"));
    EXPECT_NE(extension.iCompare("qtxprt"), 0);
    EXPECT_EQ(extension.iCompare("qtxprt2"), 0);
    EXPECT_EQ(extension.iCompare("qtxpr"), 0);
    EXPECT_EQ(extension.iCompare(nullptr), 0);
    // The second bytes, A9 and 89, differ by 20 hex, just as ASCII upper and lower case do. Case
    // folding must therefore stay within the ASCII letters.
    EXPECT_EQ(ZELOmxUTF8String(ZELUnicodeString("\xc3\xa9")).iCompare("\xc3\x89"), 0);  // é is not É
}

TEST(FilePath, SplitsTheLastComponentAndItsExtension)
{
    struct Case {
        const char* path;
        const char* directory;
        const char* fileName;
        const char* extension;
    };
    // The directory comes without its final separator. The extension is what follows the last dot
    // of the last component, so the dot in "a.dir" does not count, and a trailing dot stays in the
    // file name but gives no extension.
    const Case cases[] = {
        {"/models/bracket.qtxprt", "/models", "bracket.qtxprt", "qtxprt"},
        {"bracket.v2.qtxasm", "", "bracket.v2.qtxasm", "qtxasm"},
        {"/a.dir/noextension", "/a.dir", "noextension", ""},
        {"/models/", "/models", "", ""},
        {"trailingdot.", "", "trailingdot.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ZELOmxFilePath path(c.path);
        EXPECT_EQ(path.GetDirectory(), c.directory);
        EXPECT_EQ(path.GetFileName(), c.fileName);
        EXPECT_EQ(path.GetExtension(), c.extension);
    }
}

TEST(Directories, MakePathAddsOneSeparator)
{
    struct Case {
        std::string path;
        const char* name;
        std::string expected;
    };
    const std::string root = NativePath("/tmp/root");
    for (const Case& c : {Case{root, "file", NativePath("/tmp/root/file")}, Case{root + kPathSeparator, "file",
                          NativePath("/tmp/root/file")}, Case{"", "file", "file"}, Case{root, "", root}}) {
        ZELUnicodeString path(c.path.c_str());
        const ZELUnicodeString name(c.name);
        // The path is extended in place. A separator goes in only between two non-empty parts and
        // only if the path does not already end in one, so an empty path does not turn "file" into
        // an absolute name.
        ZELMakePath(&path, &name);
        EXPECT_EQ(Text(path), c.expected) << c.path << " + " << c.name;
    }
}

TEST(Collections, ArraysCountFromOneAndMapsReplaceAnExistingKey)
{
    ZELOmxArray<int> ids;
    ids.Append(7);
    ZELOmxArray<int> more;
    more.Append(8);
    more.Append(9);
    // Appending an array adds its elements one by one, so 7 is followed by 8 and 9 and the size
    // becomes 3.
    ids.Append(more);
    ASSERT_EQ(ids.Size(), 3);
    EXPECT_EQ(ids.GetR(1), 7);
    EXPECT_EQ(ids.GetR(3), 9);

    BodyIdMap map;
    map.InsertItem(0, ids);
    // The second insert under key 0 replaces the first array; it neither merges with it nor is
    // ignored.
    map.InsertItem(0, more);
    ASSERT_NE(map.LocateItem(0), nullptr);
    EXPECT_EQ(*map.LocateItem(0), more);
    EXPECT_EQ(map.LocateItem(1), nullptr);

    // Copies own their entries.
    BodyIdMap copy = map;
    map.RemoveAll();
    EXPECT_EQ(map.LocateItem(0), nullptr);
    ASSERT_NE(copy.LocateItem(0), nullptr);
    // The two entries are those of the replacing array, still there after the original map was
    // emptied.
    EXPECT_EQ(copy.LocateItem(0)->Size(), 2);
}

// A resting buffer is kept only within its bound and only where the system
// can take its pages back (memory of its own on Linux); a copy holds nothing.
TEST(ReusedBuffer, KeptAtRestOnlyWithinItsBoundAndWhereThePagesCanBeTakenBack)
{
    constexpr size_t kMiB = 1u << 20;
    const struct {
        size_t size;
        bool kept;
    } cases[] = {{kMiB, false}, {3 * kMiB, !kOnWindows}, {4 * kMiB, !kOnWindows}, {5 * kMiB, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        ZELReusedBuffer buffer(4 * kMiB);
        char* const first = buffer.Take(c.size);
        first[c.size - 1] = 'z';
        buffer.Rest();
        EXPECT_EQ(buffer.Capacity(), c.kept ? c.size : 0u);
        // Up to the size kept, the same memory serves again.
        char* const again = buffer.Take(c.size / 2);
        EXPECT_TRUE(!c.kept || again == first);
        again[c.size / 2 - 1] = 'y';
        EXPECT_EQ(ZELReusedBuffer(buffer).Capacity(), 0u);
        buffer.Take(c.size + 1)[c.size] = 'x';
        EXPECT_EQ(buffer.Capacity(), c.size + 1);
    }
}

class PlatformFiles : public testing::Test {
protected:
    ScopedTestEnvironment _env;
    std::string Path(const std::string& iName) const { return JoinPath(_env.TempDir(), iName); }
};

TEST_F(PlatformFiles, CreateDirectoryIsPrivateAndTellsTooLongApart)
{
    const std::string file = Path("file");
    ASSERT_TRUE(WriteWholeFile(file, "x"));
    const std::string nested = PathOfLength(Path("n"), 300);
    // The call under test creates one level only, as the "missing parent" row shows, so everything
    // above the last component has to exist beforehand.
    ASSERT_TRUE(MakeDirectories(fs::path(nested).parent_path().string()));

    struct Case {
        const char* name;
        std::string path;
        long expected;
    };
    // An existing directory counts as success, but a regular file of that name does not. Too long
    // is judged here by the single name: 256 characters in one component are refused with a code
    // of their own, while a prefixed path of 300 made of shorter components succeeds.
    const Case cases[] = {
        {"new", Path("new"), ZEL_S_OK},
        {"existing", _env.TempDir(), ZEL_S_OK},
        {"a regular file", file, ZEL_E_FAIL},
        {"below a regular file", JoinPath(file, "sub"), ZEL_E_FAIL},
        {"missing parent", Path(NativePath("no/sub")), ZEL_E_FAIL},
        {"name of 256 characters", Path(std::string(256, 'n')), ZEL_E_PATH_TOO_LONG},
        {"prefixed path of 300", LongPathPrefix() + nested, ZEL_S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_ZELCreateDirectory(ZELUnicodeString(c.path.c_str())), c.expected);
    }
    // Checked without the prefix, which shows that the prefix only selects the path and does not
    // become part of it.
    EXPECT_TRUE(fs::is_directory(nested));
#if !defined(_WIN32)
    struct stat status;
    ASSERT_EQ(stat(Path("new").c_str(), &status), 0);
    // The mask drops the file type bits but keeps the set-id and sticky bits, so exactly read,
    // write and search for the owner must remain.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
#endif
}

TEST_F(PlatformFiles, RemoveDirectoryTakesEverythingBelowButNeverFollowsLinks)
{
    const std::string outside = Path("outside");
    ASSERT_TRUE(MakeDirectories(outside));
    ASSERT_TRUE(WriteWholeFile(JoinPath(outside, "keep"), "x"));
    const std::string tree = Path("tree");
    ASSERT_TRUE(MakeDirectories(JoinPath(tree, NativePath("a/b"))));
    ASSERT_TRUE(WriteWholeFile(JoinPath(tree, NativePath("a/b/file")), "x"));
    // The link points to a directory with a file in it: a removal that descended through it would
    // delete "keep" outside the tree.
    VORN_MAKE_LINK_OR_SKIP(outside, JoinPath(tree, NativePath("a/link")));

    const ZELUnicodeString prefixed((LongPathPrefix() + tree).c_str());
    EXPECT_EQ(ZELRemoveDirectoryR(&prefixed), ZEL_S_OK);
    EXPECT_FALSE(FileExists(tree));
    EXPECT_TRUE(FileExists(JoinPath(outside, "keep")));

    const ZELUnicodeString missing(Path("missing").c_str());
    // Removing what is not there succeeds, so cleanup code may call this without checking first.
    EXPECT_EQ(ZELRemoveDirectoryR(&missing), ZEL_S_OK);
}

TEST_F(PlatformFiles, ListingIsSortedAndLeavesOutDotEntries)
{
    for (const char* name : {"b", "a", "C", "a-1"}) ASSERT_TRUE(WriteWholeFile(Path(name), "x"));
    ASSERT_TRUE(MakeDirectories(Path("dir")));

    ZELDirectoryHandle directory;
    ASSERT_EQ(ZELOpenDirectory(ZELUnicodeString(_env.TempDir().c_str()), directory.Out()), ZEL_S_OK);
    ZELListValZELUnicodeString names;
    ASSERT_EQ(ZELListDirectory(directory.Get(), names), ZEL_S_OK);
    std::string listed;
    for (const ZELUnicodeString& name : names) listed += Text(name) + ",";
    // Names are ordered by byte value, not alphabetically: "C" sorts before every lower-case name,
    // and "a" before the longer "a-1". The subdirectory is listed among the files.
    EXPECT_EQ(listed, "C,a,a-1,b,dir,");

    // Starting from 7 shows that a failed open writes 0 to the handle instead of leaving it as it
    // was.
    unsigned int none = 7;
    EXPECT_LT(ZELOpenDirectory(ZELUnicodeString(Path("missing").c_str()), &none), 0);
    EXPECT_EQ(none, 0u);
}

TEST_F(PlatformFiles, FilesOpenOnlyWhereTheyShould)
{
    struct Case {
        const char* name;
        std::string path;
        const char* mode;
        bool opens;
    };
    const std::string existing = Path("existing");
    ASSERT_TRUE(WriteWholeFile(existing, "abc"));
    const Case cases[] = {
        {"existing", existing, "rb", true},
        {"existing with the prefix", LongPathPrefix() + existing, "rb", true},
        {"missing", Path("missing"), "rb", false},
        {"a directory for reading", _env.TempDir(), "rb", false},
        {"a directory for writing", _env.TempDir(), "wb+", false},
        {"new for writing", Path("new"), "wb+", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A nonzero start value again, so that the 0 expected after a failed open must have been
        // written by the call.
        unsigned int file = 7;
        const long result = ZELFOpen(ZELUnicodeString(c.path.c_str()), c.mode, &file);
        EXPECT_EQ(result >= 0, c.opens);
        EXPECT_EQ(file != 0, c.opens);
        // Handle 0 means that no file is open, and closing it is an error, as the last check of
        // this test shows.
        if (file != 0) {
            EXPECT_EQ(ZELFClose(file), ZEL_S_OK);
        }
    }

    // Write, then read back through the same handle; counts tell short reads.
    ZELFileHandle file;
    // The table's last row has already created this file; opening it with "wb+" empties it again.
    ASSERT_EQ(ZELFOpen(ZELUnicodeString(Path("new").c_str()), "wb+", file.Out()), ZEL_S_OK);
    size_t count = 0;
    EXPECT_EQ(ZELFWrite(file.Get(), "hello", 5, &count), ZEL_S_OK);
    EXPECT_EQ(count, 5u);
    // The file is closed and then opened anew for reading through the same handle object, so the
    // size and the bytes below come from a fresh open and not from the writer's position.
    file.Close();
    ASSERT_EQ(ZELFOpen(ZELUnicodeString(Path("new").c_str()), "rb", file.Out()), ZEL_S_OK);
    long long size = 0;
    EXPECT_EQ(ZELFSize(file.Get(), &size), ZEL_S_OK);
    EXPECT_EQ(size, 5);
    char buffer[8] = {};
    // The buffer asks for 8 bytes and the file has 5. The call reports failure, yet the 5 bytes
    // are delivered and counted, so a caller has to look at the count as well as the result.
    EXPECT_LT(ZELFRead(file.Get(), buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(std::string(buffer, count), "hello");
    EXPECT_LT(ZELFClose(0), 0);
}

TEST(Environment, SetEmptyIsSetAndTemporaryDirectoryFallsBack)
{
    ZELUnicodeString value("untouched");
    SetTestEnvironmentVariable("VORN_PLATFORM_TEST", "");
    EXPECT_TRUE(ZELGetEnv("VORN_PLATFORM_TEST", value));
    EXPECT_TRUE(value.IsEmpty());
    UnsetTestEnvironmentVariable("VORN_PLATFORM_TEST");
    // The value is refilled because the call above left it empty; only then can the check show
    // that a lookup of an unset variable does not touch it.
    value = ZELUnicodeString("untouched");
    EXPECT_FALSE(ZELGetEnv("VORN_PLATFORM_TEST", value));
    EXPECT_EQ(Text(value), "untouched");

#if defined(_WIN32)
    // The system's own rule (TMP, TEMP, the profile) gives an existing directory.
    EXPECT_TRUE(fs::is_directory(fs::u8path(Text(ZELGetSystemTempDirectory()))));
#else
    const char* const saved = std::getenv("TMPDIR");
    // The text is copied because changing the variable may invalidate the pointer from getenv.
    // Afterwards the pointer serves only to tell whether the variable was set.
    const std::string savedValue = saved ? saved : "";
    SetTestEnvironmentVariable("TMPDIR", "/var/tmp");
    EXPECT_EQ(Text(ZELGetSystemTempDirectory()), "/var/tmp");
    // An empty TMPDIR is treated like an unset one: both fall back to /tmp.
    SetTestEnvironmentVariable("TMPDIR", "");
    EXPECT_EQ(Text(ZELGetSystemTempDirectory()), "/tmp");
    UnsetTestEnvironmentVariable("TMPDIR");
    EXPECT_EQ(Text(ZELGetSystemTempDirectory()), "/tmp");
    // If TMPDIR was not set at the start, the unset above has already restored that state. The
    // checks in between do not abort the test, so this line is reached even when one fails.
    if (saved) SetTestEnvironmentVariable("TMPDIR", savedValue.c_str());
#endif
}

}  // namespace
