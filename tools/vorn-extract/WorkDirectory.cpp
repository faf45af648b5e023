#include "WorkDirectory.h"

#if defined(_WIN32)
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <pthread.h>
#  include <signal.h>
#  include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "Portable.h"

namespace fs = std::filesystem;

namespace {

// The library's temporary directory inside the run directory: every path
// the library makes or writes runs through it.
constexpr const char* kLibraryDirectory = "work";

// Workers may still be writing below iPath while it goes: removing in place
// would race them, each pass stopping at a directory a worker has just filled
// again. The library's directory is renamed first (inside the private run
// directory, where no other user can put a name), so that from then on every
// path of theirs names nothing and what they try to make fails; what is left
// to remove holds still. Once iPath itself has gone it stays gone, since the
// library makes directories only inside it, its own temporary directory
// included (which it makes again for each handle it starts).
void RemoveTree(const std::string& iPath)
{
    const fs::path path = fs::u8path(iPath);
    std::error_code error;
    fs::rename(path / kLibraryDirectory, path / "removed", error);
    for (int pass = 0; pass < 20; ++pass) {
        fs::remove_all(path, error);
        if (!fs::exists(fs::symlink_status(path, error))) return;
    }
}

#if defined(_WIN32)

// Set once, before the handler is installed.
std::string gWatchedPath;

// Console events (Ctrl+C, Ctrl+Break, the console closed, log-off, shut-down)
// arrive on a thread of their own: the directory goes there, and the default
// handler then ends the process as it would have.
BOOL WINAPI OnConsoleEvent(DWORD)
{
    RemoveTree(gWatchedPath);
    return FALSE;
}

bool StartWatcher(const std::string& iPath)
{
    gWatchedPath = iPath;
    return SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
}

#else

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Written by the signal handler, read by the watcher thread.
int gSignalPipe[2] = {-1, -1};

sigset_t EndingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kEndingSignals) sigaddset(&set, signal);
    return set;
}

// Runs on whichever thread the signal interrupts, so it only makes
// async-signal-safe calls: the removal itself is the watcher's.
extern "C" void OnEndingSignal(int iSignal)
{
    const unsigned char number = static_cast<unsigned char>(iSignal);
    if (write(gSignalPipe[1], &number, 1) != 1) {
        signal(iSignal, SIG_DFL);
        raise(iSignal);
    }
    // The interrupted thread waits here for the end: were it to go on, it
    // would report inputs whose results are being removed under it.
    for (;;) pause();
}

void Watch(std::string iPath)
{
    unsigned char number = 0;
    for (;;) {
        const ssize_t got = read(gSignalPipe[0], &number, 1);
        if (got == 1) break;
        if (got < 0 && errno == EINTR) continue;
        return;
    }
    RemoveTree(iPath);
    // Die by the same signal: its default action ends the whole process.
    signal(number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(number);
    _exit(128 + number);
}

// A signal the run was started with ignored (nohup, a background job, a
// pipeline that ignores SIGPIPE) stays ignored.
bool Ignored(int iSignal)
{
    struct sigaction current;
    return sigaction(iSignal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// The watcher is started with the signals blocked, so a handler never runs
// on it; the other threads keep the mask they had.
bool StartWatcher(const std::string& iPath)
{
    if (pipe2(gSignalPipe, O_CLOEXEC) != 0) return false;
    const sigset_t ending = EndingSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &ending, &previous);
    try {
        std::thread(Watch, iPath).detach();
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnEndingSignal;
    action.sa_mask = ending;
    for (const int signal : kEndingSignals)
        if (!Ignored(signal)) sigaction(signal, &action, nullptr);
    return true;
}

#endif

}  // namespace

RunDirectory::~RunDirectory()
{
    if (!_path.empty()) RemoveTree(_path);
}

bool RunDirectory::Create()
{
    if (!MakePrivateDirectory((fs::u8path(TemporaryBase()) / "vorn-extract").u8string(), _path)) return false;
    // The library writes below a directory inside it, never beside it: were
    // the library's temporary directory the watched one, a worker starting
    // after the removal would make it again just before the process ends.
    const std::string libraryDirectory = (fs::u8path(_path) / kLibraryDirectory).u8string();
    std::error_code error;
    fs::create_directory(fs::u8path(libraryDirectory), error);
    SetVariable("ZELTemp", libraryDirectory);
    SetVariable("TMPDIR", libraryDirectory);
    // Without the watcher the directory still goes at the end of a run.
    StartWatcher(_path);
    return true;
}
