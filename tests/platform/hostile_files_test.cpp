// The platform's file layer against inputs that are not what they claim to
// be: files that shrink while they are read, things that are not regular
// files, links that lead out of a folder, and names that are not UTF-8.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#  include <sys/socket.h>
#  include <sys/stat.h>
#  include <sys/un.h>
#  include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "VornTestEnvironment.h"
#include "ZELFaultInjection.h"
#include "ZELSystem.h"
#include "ZELTextCodec.h"
#include "ZELUnicodeString.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kMiB = 1024 * 1024;

// A file content in which every offset has its own byte pattern, so that a
// prefix cannot be mistaken for bytes from elsewhere.
std::string Numbered(size_t iSize)
{
    std::string bytes(iSize, '\0');
    for (size_t i = 0; i < iSize; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

class HostileFiles : public testing::Test {
protected:
    std::string Path(const std::string& iName) const { return JoinPath(_env.TempDir(), iName); }

    ScopedTestEnvironment _env;
};

TEST_F(HostileFiles, FileViewReadsOnlyWhatIsThereWhenTheFileChangesBetweenReads)
{
    const std::string path = Path("stream");
    const std::string bytes = Numbered(9 * kMiB);
    struct Case {
        const char* name;
        long long changeBeforeReadAt;  // -1: the file is left alone
        size_t newSize;
        size_t expectedSize;
        bool expectedComplete;
    };
    const Case cases[] = {
        {"unchanged", -1, 0, 9 * kMiB, true},
        {"emptied before the first read", 0, 0, 0, false},
        {"cut inside the second piece", 4 * kMiB, 5 * kMiB + 3, 5 * kMiB + 3, false},
        {"cut at the end of the first piece", 4 * kMiB, 4 * kMiB, 4 * kMiB, false},
        // Only the size at the start counts: growth is not read.
        {"grown before the last read", 8 * kMiB, 12 * kMiB, 9 * kMiB, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteWholeFile(path, bytes));
        ZELFileHandle file;
        ASSERT_EQ(ZELFOpen(ZELUnicodeString(path.c_str()), "rb", file.Out()), ZEL_S_OK);
        std::vector<long long> readsAt;
        std::error_code changeError;
        const ZELScopedReadHook hook([&](long long iOffset, size_t) {
            readsAt.push_back(iOffset);
            if (iOffset == c.changeBeforeReadAt) fs::resize_file(path, c.newSize, changeError);
        });
        const ZELFileView view(file.Get());
        // Windows may refuse to change a file that another handle has open:
        // then nobody can cut it short under the reader either.
        if (changeError && kOnWindows)
            GTEST_SKIP() << "the file cannot be changed while it is open: " << changeError.message();
        ASSERT_FALSE(changeError) << changeError.message();
        EXPECT_EQ(view.FileSize(), static_cast<long long>(bytes.size()));
        EXPECT_EQ(view.Complete(), c.expectedComplete);
        ASSERT_EQ(view.Size(), c.expectedSize);
        EXPECT_TRUE(std::memcmp(view.Data(), bytes.data(), view.Size()) == 0);
        // Large pieces: a 9 MiB file is three reads, not thousands.
        EXPECT_LE(readsAt.size(), 4u);
    }
}

TEST_F(HostileFiles, OnlyRegularFilesOpenForReading)
{
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX only: named pipes, sockets and devices in the file system";
#else
    const std::string regular = Path("regular");
    ASSERT_TRUE(WriteWholeFile(regular, "abc"));
    const std::string fifo = Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string linkToFifo = Path("link-to-fifo");
    fs::create_symlink(fifo, linkToFifo);
    const std::string socketPath = Path("socket");
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    struct Case {
        const char* name;
        std::string path;
        long expected;
    };
    const Case cases[] = {
        {"regular file", regular, ZEL_S_OK},
        // None of these may block the caller or stream without end.
        {"named pipe without a writer", fifo, ZEL_E_NOT_REGULAR_FILE},
        {"link to a named pipe", linkToFifo, ZEL_E_NOT_REGULAR_FILE},
        {"/dev/null", "/dev/null", ZEL_E_NOT_REGULAR_FILE},
        {"/dev/zero", "/dev/zero", ZEL_E_NOT_REGULAR_FILE},
        {"directory", _env.TempDir(), ZEL_E_NOT_REGULAR_FILE},
        // A socket cannot be opened at all.
        {"socket", socketPath, ZEL_E_FAIL},
        {"missing", Path("missing"), ZEL_E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZELFileHandle file;
        EXPECT_EQ(ZELFOpen(ZELUnicodeString(c.path.c_str()), "rb", file.Out()), c.expected);
        EXPECT_EQ(file.Get() != 0, c.expected == ZEL_S_OK);
    }
    close(listening);
#endif
}

TEST_F(HostileFiles, EntriesBelowAFolderOpenOnlyWhenTheyStayInside)
{
    const std::string root = Path("part");
    fs::create_directories(root + NativePath("/Contents"));
    fs::create_directories(root + "-2");
    fs::create_directories(Path("elsewhere"));
    ASSERT_TRUE(WriteWholeFile(root + NativePath("/Contents/inside"), "in"));
    ASSERT_TRUE(WriteWholeFile(root + "-2/sibling", "out"));
    ASSERT_TRUE(WriteWholeFile(Path("elsewhere/outside"), "out"));
    VORN_MAKE_LINK_OR_SKIP("inside", root + NativePath("/Contents/link-inside"));
    fs::create_symlink(root + "/Contents/inside", root + "/Contents/absolute-inside");
    fs::create_symlink("../Contents", root + "/Contents/link-to-own-folder");
    fs::create_symlink("../../part/Contents/inside", root + "/Contents/out-and-back-in");
    fs::create_symlink(Path("elsewhere/outside"), root + "/Contents/link-outside");
    fs::create_symlink("../../part-2/sibling", root + "/Contents/link-to-sibling");
    fs::create_symlink(Path("elsewhere"), root + "/Folder");
    fs::create_symlink("Contents", root + "/Kept");
    fs::create_symlink(Path("elsewhere/gone"), root + "/dangling-outside");
    fs::create_symlink("loop-b", root + "/loop-a");
    fs::create_symlink("loop-a", root + "/loop-b");
    fs::create_symlink(root, Path("root-link"));

    struct Case {
        std::string root;
        std::string below;
        bool directory;
        long expected;
    };
    const Case cases[] = {
        {root, "/Contents/inside", false, ZEL_S_OK},
        {root, "/Contents/link-inside", false, ZEL_S_OK},
        {root, "/Contents/absolute-inside", false, ZEL_S_OK},
        {root, "/Contents/link-to-own-folder/inside", false, ZEL_S_OK},
        {root, "/Contents/out-and-back-in", false, ZEL_S_OK},
        {root, "/Kept", true, ZEL_S_OK},
        {root, "/Contents/link-outside", false, ZEL_E_LEADS_OUTSIDE},
        // "part-2" begins with "part" but is not inside it.
        {root, "/Contents/link-to-sibling", false, ZEL_E_LEADS_OUTSIDE},
        {root, "/Folder", true, ZEL_E_LEADS_OUTSIDE},
        {root, "/Folder/outside", false, ZEL_E_LEADS_OUTSIDE},
        {root, "/../elsewhere/outside", false, ZEL_E_LEADS_OUTSIDE},
        // Missing things fail as missing, also behind a link.
        {root, "/Contents/missing", false, ZEL_E_FAIL},
        {root, "/dangling-outside", false, ZEL_E_FAIL},
        // A link loop cannot be judged: doubt counts as outside.
        {root, "/loop-a", false, ZEL_E_LEADS_OUTSIDE},
        {root, "/Contents", false, ZEL_E_NOT_REGULAR_FILE},
        {root, "/Contents/inside", true, ZEL_E_FAIL},
        // The folder may itself be reached through a link.
        {Path("root-link"), "/Contents/inside", false, ZEL_S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root + c.below);
        const ZELUnicodeString folder(c.root.c_str());
        const ZELUnicodeString path((c.root + NativePath(c.below)).c_str());
        if (c.directory) {
            ZELDirectoryHandle directory;
            EXPECT_EQ(ZELOpenDirectoryInside(folder, path, directory.Out()), c.expected);
            ZELListValZELUnicodeString names;
            ZELListDirectory(directory.Get(), names);
            // The listing is that of Contents, which the link names.
            EXPECT_EQ(names.Size(), c.expected == ZEL_S_OK ? 7 : 0);
            continue;
        }
        ZELFileHandle file;
        EXPECT_EQ(ZELFOpenInside(folder, path, file.Out()), c.expected);
        if (c.expected != ZEL_S_OK) continue;
        char bytes[8] = {};
        size_t count = 0;
        ZELFRead(file.Get(), bytes, sizeof bytes, &count);
        EXPECT_EQ(std::string(bytes, count), "in");
    }
}

// Another thread swaps a file of the folder for a link to a file outside and
// back, as fast as it can: no open may ever give the outside file's bytes.
TEST_F(HostileFiles, AFileSwappedForALinkWhileItIsOpenedNeverGivesTheOutsideBytes)
{
    VORN_POSIX_ONLY("symbolic links that a program can make and follow");
    const std::string root = Path("part");
    fs::create_directories(root + "/Attachments");
    ASSERT_TRUE(WriteWholeFile(Path("outside"), "outside"));
    ASSERT_TRUE(WriteWholeFile(Path("inside"), "inside"));
    const std::string entry = root + "/Attachments/Body";
    const std::string swap = root + "/Attachments/.swap";
    ASSERT_TRUE(WriteWholeFile(entry, "inside"));

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (bool toLink = true; !stop; toLink = !toLink) {
            std::error_code ignored;
            fs::remove(swap, ignored);
            if (toLink) {
                fs::create_symlink(Path("outside"), swap, ignored);
            } else {
                fs::copy_file(Path("inside"), swap, ignored);
            }
            fs::rename(swap, entry, ignored);
        }
    });
    int opened = 0;
    int outside = 0;
    int refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < deadline; ++i) {
        ZELFileHandle file;
        const long result = ZELFOpenInside(ZELUnicodeString(root.c_str()), ZELUnicodeString(entry.c_str()), file.Out());
        if (result == ZEL_E_LEADS_OUTSIDE) ++refused;
        if (ZELFailed(result)) continue;
        ++opened;
        char bytes[16] = {};
        size_t count = 0;
        ZELFRead(file.Get(), bytes, sizeof bytes, &count);
        if (std::string(bytes, count) == "outside") ++outside;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(outside, 0);
    // Both sides of the swap were met, so the race was run.
    EXPECT_GT(opened, 0);
    EXPECT_GT(refused, 0);
}

TEST(NarrowNames, EveryByteStringSurvivesTheRoundTrip)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::u16string units;
    };
    const Case cases[] = {
        {"ASCII", "Body1", u"Body1"},
        {"UTF-8", "K\xC3\xB6rper", u"K\u00F6rper"},
        {"four-byte UTF-8", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"Latin-1", "K\xF6rper", u"K\xDCF6rper"},
        {"stray continuation byte", "a\x80" "b", u"a\xDC80" "b"},
        {"overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
        {"encoded surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
        {"cut short", "x\xE2\x82", u"x\xDCE2\xDC82"},
        {"every high byte", "\xFF\xFE", u"\xDCFF\xDCFE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ZELUnicodeString text(c.bytes.c_str());
        EXPECT_TRUE(text.Units() == c.units);
        EXPECT_EQ(std::string(text.CastToCharPtr()), c.bytes);
        ZELUnicodeString joined = ZELUnicodeString("dir/") + text;
        EXPECT_EQ(std::string(joined.CastToCharPtr()), "dir/" + c.bytes);
    }

    // Surrogates that stand for no byte have no narrow form.
    EXPECT_EQ(ZELUtf16ToUtf8(u"\xD800x\xDC7F"), "\xEF\xBF\xBDx\xEF\xBF\xBD");
    // Wide text carries escaped bytes the same way as UTF-16.
    ZELUnicodeString wide;
    wide.BuildFromWChar(L"caf\xDCE9");
    EXPECT_EQ(std::string(wide.CastToCharPtr()), "caf\xE9");
}

TEST(NarrowNames, UndecodableBytesAreShownEscaped)
{
    struct Case {
        std::string bytes;
        std::string shown;
    };
    const Case cases[] = {
        {"K\xC3\xB6rper", "K\xC3\xB6rper"},
        {"K\xF6rper", "K\\xF6rper"},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"x\xE2\x82", "x\\xE2\\x82"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ZELEscapeUndecodableBytes(c.bytes), c.shown) << c.shown;
}

TEST_F(HostileFiles, NamesThatAreNotUtf8AreListedAndOpenedAsTheyAre)
{
    VORN_POSIX_ONLY("names are byte strings there; Windows names are UTF-16 and cannot hold these bytes");
    const std::string folder = Path("Teil-\xE9");
    fs::create_directories(folder);
    ASSERT_TRUE(WriteWholeFile(folder + NativePath("/K\xF6rper"), "latin"));
    ASSERT_TRUE(WriteWholeFile(folder + NativePath("/K\xC3\xB6rper"), "utf-8"));

    ZELDirectoryHandle directory;
    ASSERT_EQ(ZELOpenDirectory(ZELUnicodeString(folder.c_str()), directory.Out()), ZEL_S_OK);
    ZELListValZELUnicodeString names;
    ASSERT_EQ(ZELListDirectory(directory.Get(), names), ZEL_S_OK);
    std::vector<std::string> listed;
    for (const ZELUnicodeString& name : names) {
        listed.push_back(name.CastToCharPtr());
        ZELUnicodeString path(folder.c_str());
        ZELMakePath(&path, &name);
        EXPECT_EQ(std::string(path.CastToCharPtr()), JoinPath(folder, listed.back()));
        ZELFileHandle file;
        EXPECT_EQ(ZELFOpen(path, "rb", file.Out()), ZEL_S_OK) << ZELEscapeUndecodableBytes(listed.back());
    }
    // The two names stay apart and keep their bytes (sorted by them).
    EXPECT_EQ(listed, (std::vector<std::string>{"K\xC3\xB6rper", "K\xF6rper"}));
}

}  // namespace
