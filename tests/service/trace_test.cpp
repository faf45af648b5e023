// The trace channel: level filtering by "VornBRepExtractTraces", messages
// written unchanged, and the setting fixed at the first call.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#if defined(_WIN32)
#  include <io.h>
#  define VORN_DUP _dup
#  define VORN_DUP2 _dup2
#  define VORN_CLOSE _close
#  define VORN_FILENO _fileno
#else
#  include <unistd.h>
#  define VORN_DUP dup
#  define VORN_DUP2 dup2
#  define VORN_CLOSE close
#  define VORN_FILENO fileno
#endif

#include "service/events/VornTrace.h"
#include "VornTestEnvironment.h"

namespace {

TEST(Trace, SettingDecidesWhichLevelsAreWritten)
{
    struct Case {
        const char* setting;  // null: unset
        int level;
        bool written;
    };
    const Case cases[] = {
        {nullptr, 0, false},  // unset: nothing, not even the outline
        {"", 0, true},        // set but not a number: threshold 0
        {"", 1, false},
        {"verbose", 0, true},
        {"verbose", 1, false},
        {"2", 2, true},
        {"2", 3, false},
        {"3", 3, true},
        {"-1", 0, false},
        {" 1", 1, true},  // leading blanks, as "%d" reads them
        {"1x", 1, true},  // what follows the number is ignored
        {"1x", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("setting ") + (c.setting ? "\"" + std::string(c.setting) + "\"" : "unset") +
                     ", level " + std::to_string(c.level));
        ScopedTestEnvironment env(c.setting);
        testing::internal::CaptureStderr();
        Trace("message\n", c.level);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.written ? "message\n" : "");
    }
}

TEST(Trace, MessagesAreWrittenUnchanged)
{
    ScopedTestEnvironment env("3");
    testing::internal::CaptureStderr();
    // No line break is added, and format characters in a message are text.
    Trace("no line break", 0);
    Trace(" then 100% of %s %d\n", 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no line break then 100% of %s %d\n");
}

// Standard error as a file, read back as bytes: a capture that reads in text
// mode would hide the CR of a CR LF.
class StandardErrorToFile {
public:
    explicit StandardErrorToFile(const std::string& iPath) : _path(iPath)
    {
        std::fflush(stderr);
        _saved = VORN_DUP(VORN_FILENO(stderr));
        std::FILE* file = std::fopen(iPath.c_str(), "wb");
        VORN_DUP2(VORN_FILENO(file), VORN_FILENO(stderr));
        std::fclose(file);
    }
    std::string Bytes()
    {
        std::fflush(stderr);
        VORN_DUP2(_saved, VORN_FILENO(stderr));
        VORN_CLOSE(_saved);
        std::ifstream in(_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string _path;
    int _saved = -1;
};

TEST(Trace, LineEndsReachStandardErrorAsTheyAre)
{
    ScopedTestEnvironment env("1");
    StandardErrorToFile capture(env.TempDir() + "/stderr.bin");
    Trace("first\nsecond\r\n\n", 1);
    Trace("last\n", 0);
    EXPECT_EQ(capture.Bytes(), "first\nsecond\r\n\nlast\n");
}

TEST(Trace, SettingIsFixedAtTheFirstCall)
{
    struct Case {
        const char* before;  // null: unset
        const char* after;
        int level;
        bool written;
    };
    const Case cases[] = {
        {"0", "3", 1, false},
        {nullptr, "3", 0, false},
        {"3", nullptr, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        ScopedTestEnvironment env(c.before);
        Trace("", 0);  // the first call reads the setting
        if (c.after)
            SetTestEnvironmentVariable("VornBRepExtractTraces", c.after);
        else
            UnsetTestEnvironmentVariable("VornBRepExtractTraces");
        testing::internal::CaptureStderr();
        Trace("message\n", c.level);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.written ? "message\n" : "");
    }
}

}  // namespace
