// Opening files with the long-path rule, and reading whole files into
// buffers the caller owns.
#include <gtest/gtest.h>
#if defined(_WIN32)
#  include <windows.h>
#endif

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VornExtractStreamsServices.h"
#include "service/base/VornPaths.h"
#include "service/results/VornFileAccess.h"
#include "ZELResult.h"
#include "VornPathBuilder.h"
#include "VornTestAccess.h"
#include "VornTestEnvironment.h"
#include "ZELSystem.h"

namespace {

namespace fs = std::filesystem;
using Access = VornExtractStreamsTestAccess;

std::string Text(const ZELUnicodeString& iText) { return iText.CastToCharPtr(); }

// Open descriptors (handles on Windows) of this process; a helper that
// leaves a file open shows up as one more.
int OpenDescriptors()
{
#if defined(_WIN32)
    // Counts handles of all kinds and not just files, so it is useful only for comparing two
    // moments.
    DWORD handles = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handles);
    return static_cast<int>(handles);
#endif
    // The iterator holds a descriptor of its own while it runs, which is counted too. Each call
    // has the same surplus, so it cancels out when two counts are compared.
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// A file at a path of exactly iLength characters below iBase.
std::string MakeFileOfLength(const std::string& iBase, size_t iLength, const std::string& iBytes)
{
    const std::string path = PathOfLength(iBase, iLength);
    // The folders above the file have to be there first, since opening a file for writing does not
    // create them.
    MakeDirectories(fs::path(path).parent_path().string());
    WriteWholeFile(path, iBytes);
    return path;
}

// Init gives the service its two work directories. SetUp keeps their text as the unprefixed
// reference that rows restore and compare with.
class FileAccess : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Access::Init(_services, ZELUnicodeString("/in/part.qtxprt")), ZEL_S_OK);
        _root = Text(Access::ExtractRootPath(_services));
        _perFile = Text(Access::ExtractPath(_services));
    }

    ScopedTestEnvironment _env{"1"};
    VornExtractStreamsServices _services;
    std::string _root;
    std::string _perFile;
};

TEST_F(FileAccess, OpenFilePathAppliesTheLongPathRuleToThePathAndTheWorkDirectory)
{
    const std::string& prefix = LongPathPrefix();
    const std::string longNotice = "OpenFilePath path length > MAX_PATH on windows needs to add extra string \n";
    // 259 and 260 are the two sides of the limit: the longer path is the first that gets the
    // prefix.
    const std::string p259 = MakeFileOfLength(_env.TempDir() + NativePath("/a"), 259, "x");
    const std::string p260 = MakeFileOfLength(_env.TempDir() + NativePath("/b"), 260, "x");
    // Only the folders are made here. The file must come from the row that opens with "wb+", and
    // the last check of the test looks for it.
    const std::string fresh260 = PathOfLength(_env.TempDir() + NativePath("/c"), 260);
    MakeDirectories(fs::path(fresh260).parent_path().string());
    const std::string missing = _env.TempDir() + NativePath("/missing");

    struct Case {
        const char* name;
        std::string path;
        const char* mode;
        bool rootHadPrefix;  // the root was prefixed before the call
        long expectedResult;
        std::string expectedTraces;
        bool membersPrefixed;
    };
    // A long path that already has the prefix is opened as it is, without the notice, and leaves
    // the work directories alone. A root prefixed earlier does not get a second one, while the
    // per-file path still gets its first.
    const std::vector<Case> cases = {
        {"259 characters", p259, "rb", false, ZEL_S_OK, "    ZELFOpen: " + p259 + "\n", false},
        {"260 characters", p260, "rb", false, ZEL_S_OK, longNotice + "    ZELFOpen: " + prefix + p260 + "\n", true},
        {"260 characters written", fresh260, "wb+", false, ZEL_S_OK,
         longNotice + "    ZELFOpen: " + prefix + fresh260 + "\n", true},
        {"260 characters with the prefix", prefix + p260, "rb", false, ZEL_S_OK,
         "    ZELFOpen: " + prefix + p260 + "\n", false},
        {"260 characters, root prefixed before", p260, "rb", true, ZEL_S_OK,
         longNotice + "    ZELFOpen: " + prefix + p260 + "\n", true},
        {"missing file", missing, "rb", false, ZEL_E_FAIL,
         "    ZELFOpen: " + missing + "\n    Failed to Open \n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A long path changes both members, so each row puts them back. Otherwise the prefix from
        // one row would be taken for the work of the next.
        Access::ExtractRootPath(_services) = ZELUnicodeString(((c.rootHadPrefix ? prefix : "") + _root).c_str());
        Access::ExtractPath(_services) = ZELUnicodeString(_perFile.c_str());
        ZELUnicodeString path(c.path.c_str());
        // Starts as something other than 0, so the row with the missing file proves that a failure
        // sets the handle to 0.
        unsigned int file = 12345;

        testing::internal::CaptureStderr();
        const long result = Access::OpenFilePath(_services, &path, ZELUnicodeString(c.mode), &file);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expectedTraces);
        EXPECT_EQ(result, c.expectedResult);
        EXPECT_EQ(file != 0, c.expectedResult == ZEL_S_OK);
        if (file != 0) ZELFClose(file);
        EXPECT_EQ(Text(path), c.path);  // the prefix goes on a copy
        // Either cause leaves exactly one prefix on the root, so the two are joined with "or".
        const bool rootPrefixed = c.membersPrefixed || c.rootHadPrefix;
        EXPECT_EQ(Text(Access::ExtractRootPath(_services)), (rootPrefixed ? prefix : "") + _root);
        EXPECT_EQ(Text(Access::ExtractPath(_services)), (c.membersPrefixed ? prefix : "") + _perFile);
    }
    EXPECT_TRUE(FileExists(fresh260));
}

TEST_F(FileAccess, ReadFileHandsOverEveryByteOrNullAndClosesTheFile)
{
    const std::string longNotice = "ReadFile path length > MAX_PATH on windows needs to add extra string \n";
    // The length is given because the data contains a zero byte, at which the string would
    // otherwise end after "a". The five bytes also include one outside ASCII and a line break,
    // which a text mode might alter.
    const std::string bytes("a\0b\xff\n", 5);
    const std::string empty = _env.TempDir() + NativePath("/empty");
    WriteWholeFile(empty, "");
    const std::string content = _env.TempDir() + NativePath("/content");
    WriteWholeFile(content, bytes);
    const std::string long260 = MakeFileOfLength(_env.TempDir() + NativePath("/l"), 260, bytes);
    const std::string missing = _env.TempDir() + NativePath("/missing");
    // Neither the file nor its folders are made, so the long path takes the prefix and still
    // fails.
    const std::string missing260 = PathOfLength(_env.TempDir() + NativePath("/m"), 260);

    struct Case {
        const char* name;
        std::string path;
        bool expectedData;
        int expectedSize;  // -7: left as the caller set it
        std::string expectedBytes;
        std::string expectedTraces;
    };
    std::vector<Case> cases = {
        {"missing", missing, false, -7, "", "    FAILED to Open " + missing + "\n"},
        // The failure names the caller's path, not the prefixed one.
        {"missing, 260 characters", missing260, false, -7, "",
         longNotice + "    FAILED to Open " + missing260 + "\n"},
        {"a directory", _env.TempDir(), false, -7, "", "    FAILED to Open " + _env.TempDir() + "\n"},
        // An empty file is data of no bytes, not a failure.
        {"empty", empty, true, 0, "", ""},
        {"content", content, true, 5, bytes, ""},
        {"260 characters", long260, true, 5, bytes, longNotice},
    };
    // A sysfs attribute reports a size of one page and reads far less: the
    // one ordinary file whose read comes up short.
    const std::string shortRead = "/sys/devices/system/cpu/online";
    std::error_code error;
    // The form with an error code does not throw where the file is missing. The case is then left
    // out, as it is on Windows, where the size is set to 0.
    const auto shortSize = kOnWindows ? 0 : fs::file_size(shortRead, error);
    if (!error && shortSize > ReadWholeFile(shortRead).size())
        cases.push_back({"short read", shortRead, false, static_cast<int>(shortSize), "", ""});
    else
        std::printf("no file with a short read here; that case is skipped\n");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted afresh for each row, so a file left open is blamed on the row that did it, the
        // failing ones included.
        const int descriptors = OpenDescriptors();
        int size = -7;
        testing::internal::CaptureStderr();
        // The array now belongs to the caller and has to be released with delete[], which this
        // pointer type does.
        const std::unique_ptr<char[]> data(ReadFile(ZELUnicodeString(c.path.c_str()), size));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expectedTraces);
        EXPECT_EQ(data != nullptr, c.expectedData);
        EXPECT_EQ(size, c.expectedSize);
        if (data) {
            // Built from pointer and size, because the bytes may contain zeros and would be cut
            // short as a C string.
            EXPECT_EQ(std::string(data.get(), static_cast<size_t>(size)), c.expectedBytes);
        }
        EXPECT_EQ(OpenDescriptors(), descriptors);
    }
}

}  // namespace
