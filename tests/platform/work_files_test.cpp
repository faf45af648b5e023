// The platform's side of writing into the work directory: failed writes,
// flushes and closes reported as such (through the fault seam and on a real
// full file system), files created exclusively and never through a link,
// directories created exclusively, and the judgement of a directory found at
// a predictable name.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#  include <sys/mount.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "VornPathBuilder.h"
#include "VornTestEnvironment.h"
#include "ZELFaultInjection.h"
#include "ZELSystem.h"

namespace {

namespace fs = std::filesystem;

// What a test puts at a file's name before the platform makes the file there.
enum class Kind { Nothing, EarlierFile, LinkToFile, DanglingLink, HardLink, Directory, Device };

class WorkFiles : public testing::Test {
protected:
    ~WorkFiles() override { ZELClearWriteFaults(); }
    std::string Path(const std::string& iName) const { return JoinPath(_env.TempDir(), iName); }

    // Puts iKind at iPath: iEarlier as an earlier file, a link to the file
    // "outside" or to a name that does not exist, a hard link, a folder
    // (a device name is there already). False where the case cannot be set
    // up: a failure, or symbolic links that this Windows cannot make (said
    // on the output and not counted).
    bool Plant(Kind iKind, const std::string& iPath, const std::string& iEarlier, const char* iCase) const
    {
        switch (iKind) {
        case Kind::Nothing:
        case Kind::Device: return true;
        case Kind::EarlierFile: {
            const bool written = WriteWholeFile(iPath, iEarlier);
            EXPECT_TRUE(written);
            return written;
        }
        case Kind::LinkToFile:
        case Kind::DanglingLink: {
            const std::string why =
                MakeSymbolicLink(iKind == Kind::LinkToFile ? Path("outside") : Path("nowhere"), iPath);
            if (!why.empty() && kOnWindows) {
                std::printf("not checked (%s): symbolic links cannot be made here: %s\n", iCase, why.c_str());
                return false;
            }
            EXPECT_EQ(why, "");
            return why.empty();
        }
        case Kind::HardLink: fs::create_hard_link(Path("outside"), iPath); return true;
        case Kind::Directory: {
            const bool made = MakeDirectories(iPath);
            EXPECT_TRUE(made);
            return made;
        }
        }
        return false;
    }

    ScopedTestEnvironment _env;
};

TEST_F(WorkFiles, InjectedWriteFlushAndCloseFailuresAreReported)
{
    struct Case {
        const char* name;
        ZELWriteOperation operation;
        // Counts from 1, and only operations of the same kind. The explicit flush is flush 1 and
        // the one inside the close is flush 2, which is why the fourth case shows its error in the
        // last result.
        int nth;
        // An errno value. ENOSPC has to come back as ZEL_E_DISK_FULL and EIO as the general
        // ZEL_E_FAIL.
        int error;
        // Results of: write, write, flush, close.
        std::vector<long> expected;
    };
    // A fault fires once and is reported by the call it hits, not by a later one. In the second
    // case the results are 0, ZEL_E_FAIL, 0, 0: the flush and the close after the failed write
    // succeed again.
    const Case cases[] = {
        {"first write, disk full", ZELWriteOperation::Write, 1, ENOSPC, {ZEL_E_DISK_FULL, 0, 0, 0}},
        {"second write, I/O error", ZELWriteOperation::Write, 2, EIO, {0, ZEL_E_FAIL, 0, 0}},
        {"explicit flush, disk full", ZELWriteOperation::Flush, 1, ENOSPC, {0, 0, ZEL_E_DISK_FULL, 0}},
        {"flush inside the close, disk full", ZELWriteOperation::Flush, 2, ENOSPC, {0, 0, 0, ZEL_E_DISK_FULL}},
        {"close, I/O error", ZELWriteOperation::Close, 1, EIO, {0, 0, 0, ZEL_E_FAIL}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZELFileHandle file;
        ASSERT_EQ(ZELFOpen(ZELUnicodeString(Path("section").c_str()), "wb+", file.Out()), ZEL_S_OK);
        // Armed after the open, so that the count covers the two writes, the flush and the close
        // below.
        ZELFailNthWriteOperation(c.operation, c.nth, c.error);
        std::vector<long> results;
        size_t count = 0;
        results.push_back(ZELFWrite(file.Get(), "abc", 3, &count));
        // A failed write must report no bytes written: 0 in the first case, 3 in the others.
        EXPECT_EQ(count, results.back() == ZEL_S_OK ? 3u : 0u);
        results.push_back(ZELFWrite(file.Get(), "def", 3, &count));
        results.push_back(ZELFFlush(file.Get()));
        // The number is copied before the close, so that the same handle can be tried again after
        // it.
        const unsigned int handle = file.Get();
        results.push_back(file.Close());
        EXPECT_EQ(results, c.expected);
        EXPECT_EQ(ZELFClose(handle), ZEL_E_FAIL);  // released even when the close failed
        ZELClearWriteFaults();
    }
}

// A file created for writing is new: what stood at its name is taken away,
// never written through, and nothing outside changes.
TEST_F(WorkFiles, FileForWritingReplacesWhatStandsAtItsNameWithoutFollowingIt)
{
    struct Case {
        const char* name;
        Kind kind;
        bool opens;
    };
    const Case cases[] = {
        {"nothing there", Kind::Nothing, true},
        {"earlier file of the same name", Kind::EarlierFile, true},
        {"link to a file outside", Kind::LinkToFile, true},
        {"dangling link", Kind::DanglingLink, true},
        {"hard link to a file outside", Kind::HardLink, true},
        {"directory", Kind::Directory, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string outside = Path("outside");
        const std::string path = Path("Config-0-Partition-Data-1");
        ASSERT_TRUE(WriteWholeFile(outside, "keep"));
        if (!Plant(c.kind, path, "earlier section, longer", c.name)) continue;

        ZELFileHandle file;
        const long result = ZELFCreateReplacing(ZELUnicodeString(path.c_str()), file.Out());
        EXPECT_EQ(ZELSucceeded(result), c.opens);
        if (c.opens) {
            size_t count = 0;
            EXPECT_EQ(ZELFWrite(file.Get(), "new", 3, &count), ZEL_S_OK);
            EXPECT_EQ(file.Close(), ZEL_S_OK);
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
            // A Windows file takes its access list from its directory (the
            // private work directory in use), not from how it was created.
            if (!kOnWindows) {
                EXPECT_EQ(PermissionBits(path), 0600);
            }
            EXPECT_EQ(ReadWholeFile(path), "new");
        }
        EXPECT_EQ(ReadWholeFile(outside), "keep");
        EXPECT_FALSE(FileExists(Path("nowhere")));
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
}

// A new file of the work directory: created only where nothing holds the
// name, so that nothing is ever deleted, followed or written through, and
// never a device, whatever the name opens on Windows.
TEST_F(WorkFiles, NewFileIsCreatedOnlyWhereNothingHoldsTheName)
{
    struct Case {
        const char* name;
        Kind kind;
        long result;
    };
    std::vector<Case> cases = {
        {"nothing there", Kind::Nothing, ZEL_S_OK},
        {"an earlier file", Kind::EarlierFile, ZEL_E_ALREADY_EXISTS},
        {"a link to a file outside", Kind::LinkToFile, ZEL_E_ALREADY_EXISTS},
        {"a dangling link", Kind::DanglingLink, ZEL_E_ALREADY_EXISTS},
        {"a directory", Kind::Directory, ZEL_E_ALREADY_EXISTS},
    };
    if (kOnWindows) {
        // Windows opens a device for these names in any folder: refused,
        // whether the device opens (ZEL_E_NOT_REGULAR_FILE) or the system
        // says it is there already or cannot be had.
        for (const char* device : {"nul.txt", "CON", "COM1", "aux.dat"})
            cases.push_back({device, Kind::Device, ZEL_E_NOT_REGULAR_FILE});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string outside = Path("outside");
        const std::string path = Path(c.kind == Kind::Device ? c.name : "Body");
        ASSERT_TRUE(WriteWholeFile(outside, "keep"));
        if (!Plant(c.kind, path, "earlier", c.name)) continue;

        ZELFileHandle file;
        const long result = ZELFCreateNew(ZELUnicodeString(path.c_str()), file.Out());
        if (c.kind == Kind::Device) {
            EXPECT_TRUE(ZELFailed(result)) << std::hex << result;
            EXPECT_EQ(file.Get(), 0u);
            continue;
        }
        EXPECT_EQ(result, c.result);
        if (ZELSucceeded(result)) {
            size_t count = 0;
            EXPECT_EQ(ZELFWrite(file.Get(), "new", 3, &count), ZEL_S_OK);
            EXPECT_EQ(file.Close(), ZEL_S_OK);
            EXPECT_EQ(ReadWholeFile(path), "new");
        } else {
            EXPECT_EQ(file.Get(), 0u);
        }
        if (c.kind == Kind::EarlierFile) {
            EXPECT_EQ(ReadWholeFile(path), "earlier");
        }
        EXPECT_EQ(ReadWholeFile(outside), "keep");
        EXPECT_FALSE(FileExists(Path("nowhere")));
        std::error_code ignored;
        if (c.kind != Kind::Device) fs::remove_all(path, ignored);
    }
}

TEST_F(WorkFiles, ExclusiveDirectoryCreationFailsOnAnyTakenName)
{
    ASSERT_TRUE(MakeDirectories(Path("dir")));
    ASSERT_TRUE(WriteWholeFile(Path("file"), "x"));
    const std::string linkError = MakeSymbolicLink(Path("dir"), Path("link"));
    // Outside Windows the link has to be made, so its cases below cannot drop out unnoticed.
    if (!kOnWindows) {
        ASSERT_EQ(linkError, "");
    }
    struct Case {
        const char* name;
        std::string path;
        long expected;
    };
    // Only the last part of a path is created, so a missing parent is a plain failure and not a
    // taken name. A name of 256 characters is one more than the 255 that common file systems allow
    // for a single part.
    std::vector<Case> cases = {
        {"new", Path("new"), ZEL_S_OK},
        {"new with the prefix", LongPathPrefix() + Path("prefixed"), ZEL_S_OK},
        {"a directory", Path("dir"), ZEL_E_ALREADY_EXISTS},
        {"a regular file", Path("file"), ZEL_E_ALREADY_EXISTS},
        {"missing parent", Path(NativePath("no/sub")), ZEL_E_FAIL},
        {"name of 256 characters", Path(std::string(256, 'n')), ZEL_E_PATH_TOO_LONG},
    };
    if (linkError.empty())
        cases.push_back({"a link to a directory", Path("link"), ZEL_E_ALREADY_EXISTS});
    else
        std::printf("not checking a link to a directory: symbolic links cannot be made here: %s\n", linkError.c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZELCreateDirectoryExclusive(ZELUnicodeString(c.path.c_str())), c.expected);
    }
    EXPECT_EQ(PermissionBits(Path("new")), 0700);

    // Renaming a directory exclusively refuses the same names, the empty
    // directory too, which a plain rename would replace.
    std::vector<Case> targets = {
        {"new", Path("renamed"), ZEL_S_OK},
        {"an empty directory", Path("dir"), ZEL_E_ALREADY_EXISTS},
        {"a regular file", Path("file"), ZEL_E_ALREADY_EXISTS},
        {"missing parent", Path(NativePath("no/sub")), ZEL_E_FAIL},
    };
    if (linkError.empty()) targets.push_back({"a link to a directory", Path("link"), ZEL_E_ALREADY_EXISTS});
    // Each round needs a full source directory. After a success "from" has gone and is made again;
    // after a refusal it is still there, and MakeDirectories has to accept that.
    for (const Case& c : targets) {
        SCOPED_TRACE(std::string("renamed onto ") + c.name);
        const std::string from = Path("from");
        ASSERT_TRUE(MakeDirectories(from));
        ASSERT_TRUE(WriteWholeFile(JoinPath(from, "inside"), "moved"));
        EXPECT_EQ(ZELRenameDirectoryExclusive(ZELUnicodeString(from.c_str()), ZELUnicodeString(c.path.c_str())),
                  c.expected);
        // The directory that must hold the file now: the target after a rename that worked, the
        // source after a refused one. A refusal may not lose or move anything.
        const std::string holder = c.expected == ZEL_S_OK ? c.path : from;
        EXPECT_EQ(ReadWholeFile(JoinPath(holder, "inside")), "moved");
        EXPECT_EQ(FileExists(from), c.expected != ZEL_S_OK);
    }
    // Neither the rename onto "dir" nor the one onto the link to it may have put the source inside
    // that directory.
    EXPECT_TRUE(fs::is_empty(Path("dir")));

    // Unique directories: new names each time, private, in the stem's form.
    const ZELUnicodeString stem((LongPathPrefix() + Path("root")).c_str());
    ZELUnicodeString first;
    ZELUnicodeString second;
    ASSERT_EQ(ZELCreateUniqueDirectory(stem, first), ZEL_S_OK);
    ASSERT_EQ(ZELCreateUniqueDirectory(stem, second), ZEL_S_OK);
    // The same stem was given twice, so only the part added after "root-" can tell the two apart.
    EXPECT_NE(first, second);
    for (const ZELUnicodeString& made : {first, second}) {
        const std::string text = made.CastToCharPtr();
        EXPECT_TRUE(StartsWith(text, LongPathPrefix() + Path("root-"))) << text;
        // The stem carried the long path prefix and the result keeps it; it is cut off here to get
        // the plain path.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(text.substr(LongPathPrefix().size()))));
        EXPECT_EQ(PermissionBits(text.substr(LongPathPrefix().size())), 0700);
    }
    ZELUnicodeString untouched("untouched");
    // Only a negative result is asked for, not a certain code. The output string must keep its old
    // value on failure.
    EXPECT_LT(ZELCreateUniqueDirectory(ZELUnicodeString(Path(NativePath("no/root")).c_str()), untouched), 0);
    EXPECT_EQ(untouched, ZELUnicodeString("untouched"));
}

TEST_F(WorkFiles, DirectoryAtAPredictableNameIsJudgedBeforeItIsTrusted)
{
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX only: modes and owners set with chmod and chown";
#else
    struct Case {
        const char* name;
        std::string path;
        ZELDirectoryState expected;
    };
    const std::string own = Path("own");
    ASSERT_TRUE(MakeDirectories(own));
    ASSERT_EQ(chmod(own.c_str(), 0700), 0);
    for (const auto& [name, mode] : {std::pair{"group", mode_t{0770}}, std::pair{"others", mode_t{0707}}, std::pair{"all", mode_t{0777}}}) {
        ASSERT_TRUE(MakeDirectories(Path(name)));
        ASSERT_EQ(chmod(Path(name).c_str(), mode), 0);
    }
    ASSERT_EQ(symlink(own.c_str(), Path("link").c_str()), 0);
    ASSERT_TRUE(WriteWholeFile(Path("file"), "x"));
    std::vector<Case> cases = {
        {"own 0700 directory", own, ZELDirectoryState::Private},
        {"writable by the group", Path("group"), ZELDirectoryState::OpenToOthers},
        {"writable by others", Path("others"), ZELDirectoryState::OpenToOthers},
        {"mode 0777", Path("all"), ZELDirectoryState::OpenToOthers},
        {"link to an own directory", Path("link"), ZELDirectoryState::Link},
        {"regular file", Path("file"), ZELDirectoryState::NotDirectory},
        {"missing", Path("missing"), ZELDirectoryState::Missing},
    };
    if (geteuid() == 0) {
        ASSERT_TRUE(MakeDirectories(Path("foreign")));
        ASSERT_EQ(chmod(Path("foreign").c_str(), 0700), 0);
        ASSERT_EQ(chown(Path("foreign").c_str(), 12345, 12345), 0);
        cases.push_back({"directory of another user", Path("foreign"), ZELDirectoryState::OtherOwner});
    } else {
        std::printf("not checking a directory of another user: only root can give one away\n");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZELInspectDirectory(ZELUnicodeString(c.path.c_str())), c.expected);
    }
#endif
}

// A real file system that fills up: the write path must say so, at the
// write or at the close, and never report the file as whole.
TEST_F(WorkFiles, FullFileSystemIsReportedAsDiskFull)
{
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX only: a small file system is mounted as a tmpfs";
#else
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::string mountPoint = Path("small");
    ASSERT_TRUE(MakeDirectories(mountPoint));
    // Root may still be refused a mount, in a container for instance, so this skips the test. The
    // size of 16k gives 16384 bytes.
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);

    struct Case {
        const char* name;
        size_t chunk;  // bytes per write
        int writes;
    };
    // 65536 bytes cannot fit in one write. The small writes come to 40000 bytes and pass 16384
    // with the seventeenth, but buffering can delay the error to a later write or to the close.
    const Case cases[] = {
        {"one write larger than the disk", 64 * 1024, 1},
        {"small writes that fill it in the buffer", 1000, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = mountPoint + "/section";
        ZELFileHandle file;
        ASSERT_EQ(ZELFOpen(ZELUnicodeString(path.c_str()), "wb+", file.Out()), ZEL_S_OK);
        const std::string bytes(c.chunk, 'x');
        long failure = ZEL_S_OK;
        // Stops at the first failure, so that its code is the one compared below.
        for (int i = 0; i < c.writes && failure == ZEL_S_OK; ++i) {
            size_t count = 0;
            failure = ZELFWrite(file.Get(), bytes.data(), bytes.size(), &count);
        }
        // Closed even after a failed write: an open file would keep its space and make the umount
        // fail as busy. The result of the close counts only if every write reported success.
        const long closed = file.Close();
        EXPECT_EQ(failure == ZEL_S_OK ? closed : failure, ZEL_E_DISK_FULL);
        std::error_code ignored;
        // Gives the space back, so the next case starts with an empty file system.
        fs::remove(path, ignored);
    }
    EXPECT_EQ(umount(mountPoint.c_str()), 0);
#endif
}

}  // namespace
