// vorn-extract when its run is cut short or its input changes under it: a
// signal removes everything the run wrote for itself and the process dies by
// that signal; an input replaced while the run goes on is reported whole,
// as one file or the other, never as a mix of both.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ToolFixture.h"

namespace {

using namespace tool_test;

class Interruptions : public ToolTest {
protected:
    // Everything vorn-extract and the library made under "ZELTemp".
    std::vector<std::string> LeftInTemp() const
    {
        std::vector<std::string> names;
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(_environment.TempDir(), error))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // True once the library has made a per-file directory: "ZELTemp", the
    // tool's run directory, the library's temporary directory in it, the
    // library's root, the per-file directory.
    bool ExtractionUnderWay() const
    {
        std::error_code error;
        for (fs::recursive_directory_iterator it(_environment.TempDir(), error), end; !error && it != end;
             it.increment(error))
            if (it.depth() == 3 && it->is_directory()) return true;
        return false;
    }

    // Starts the tool with standard output on iStdout (opened close-on-exec,
    // so that the child holds no other end of it); standard error is dropped.
    pid_t Start(const std::vector<std::string>& iArgs, int iStdout)
    {
        if (!kTool) return -1;  // not built: the fixture skips before this is reached
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, iStdout, STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // The signals start at their default actions, whatever this test process does with them.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attributes, &all);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        std::vector<char*> argv{const_cast<char*>(kTool)};
        for (const std::string& arg : iArgs) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv.front(), &actions, &attributes, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        return pid;
    }

    // A list naming one part file many times: a run long enough to interrupt.
    std::string LongRunList()
    {
        const std::string part = WritePart();
        std::string names;
        for (int i = 0; i < 20000; ++i) names += part + "\n";
        const std::string list = _scratch + "/inputs.txt";
        EXPECT_TRUE(WriteWholeFile(list, names));
        return list;
    }
};

TEST_F(Interruptions, SignalRemovesTheWorkDirectoryAndEndsTheRunBySignal)
{
    const std::string list = LongRunList();
    const int output = open((_scratch + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(output, 0);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const pid_t pid = Start({"-j", "2", "--files-from", list}, output);
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // A per-file directory lives only while its input is extracted, so the
        // sighting is kept: looking again may fall between two inputs.
        bool underWay = false;
        while (!(underWay = ExtractionUnderWay()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(underWay);
        kill(pid, signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, signal);
        EXPECT_EQ(LeftInTemp(), std::vector<std::string>{});
    }
    close(output);
}

// A reader that stops reading (head -1) ends the run with SIGPIPE, and the
// work directory goes with it.
TEST_F(Interruptions, ClosedOutputPipeEndsTheRunBySigpipe)
{
    const std::string list = LongRunList();
    int channel[2];
    ASSERT_EQ(pipe2(channel, O_CLOEXEC), 0);
    const pid_t pid = Start({"-j", "2", "--jsonl", "--files-from", list}, channel[1]);
    ASSERT_GT(pid, 0);
    close(channel[1]);
    char first[256];
    EXPECT_GT(read(channel[0], first, sizeof first), 0);
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, SIGPIPE);
    EXPECT_EQ(LeftInTemp(), std::vector<std::string>{});
}

// The file is replaced again and again while the run extracts it; each report
// must be exactly that of one of the two files.
TEST_F(Interruptions, InputReplacedDuringTheRunIsReportedAsOneFile)
{
    PartFileBuilder other(kVersion);
    other.Partition(5, Stream({Transmit(90), MeshPayload(91)}))
        .FeatureList(5, FeatureListBuilder(kVersion).Add(FeatureRecordSpec::HiddenSolid(9)).Build());
    const std::string first = WritePart("first.qtxprt");
    const std::string second = _scratch + "/second.qtxprt";
    ASSERT_TRUE(other.WriteCompound(second));
    const auto reportOf = [&](const std::string& iPath) {
        Json input = SchemaCheckedJson(Tool({"--json", iPath}).out)["inputs"][0];
        return Json{{"configurations", input["configurations"]}, {"assembly_bodies", input["assembly_bodies"]}};
    };
    const Json expected[] = {reportOf(first), reportOf(second)};
    ASSERT_NE(expected[0], expected[1]);

    const std::string input = _scratch + "/input.qtxprt";
    fs::copy_file(first, input);
    std::atomic<bool> done{false};
    std::thread replacer([&] {
        // A new file renamed over the name, as editors and copy tools do.
        for (int turn = 0; !done; ++turn) {
            const std::string fresh = input + ".new";
            std::error_code error;
            fs::copy_file(turn % 2 ? first : second, fresh, fs::copy_options::overwrite_existing, error);
            fs::rename(fresh, input, error);
        }
    });
    std::vector<std::string> args{"--json", "-j", "4"};
    for (int i = 0; i < 200; ++i) args.push_back(input);
    const ToolRun run = Tool(args);
    done = true;
    replacer.join();

    const Json document = SchemaCheckedJson(run.out);
    int seen[2] = {0, 0};
    for (const Json& result : document["inputs"]) {
        ASSERT_EQ(result["result"], "extracted") << result.dump();
        const Json report{{"configurations", result["configurations"]}, {"assembly_bodies", result["assembly_bodies"]}};
        const bool isFirst = report == expected[0];
        EXPECT_TRUE(isFirst || report == expected[1]) << report.dump();
        ++seen[isFirst ? 0 : 1];
    }
    EXPECT_EQ(seen[0] + seen[1], 200);
    std::printf("reports of the first file: %d, of the second: %d\n", seen[0], seen[1]);
}

}  // namespace
