// What tests need from the system beyond the library's own platform layer:
// paths in the form the library writes them, environment changes, symbolic
// links, and skipping what a platform cannot show.
#pragma once

#include <gtest/gtest.h>

#include <string>

#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
constexpr bool kOnWindows = true;
#else
constexpr char kPathSeparator = '/';
constexpr bool kOnWindows = false;
#endif

// iDirectory and iName joined with the separator the library itself appends,
// so that expected paths compare equal to the ones it builds.
std::string JoinPath(const std::string& iDirectory, const std::string& iName);
// iRelative ("a/b") with each "/" turned into the platform's separator.
std::string NativePath(std::string iRelative);

// Sets (also to an empty text) or removes a variable for the library's
// readers. On Windows both the C runtime's copy and the process's own block
// change: the C runtime drops a variable set to "", the process block keeps it.
void SetTestEnvironmentVariable(const char* iName, const char* iValue);
void UnsetTestEnvironmentVariable(const char* iName);

// The permission bits of iPath, not following a link, or -1 when nothing is
// there. On Windows, where an access list takes their place, 0700 when every
// entry that allows access names the current user (or the system or the
// administrators, who stand for root), and 0777 otherwise.
int PermissionBits(const std::string& iPath);

// Makes a symbolic link at iLink to iTarget (a file or a directory, relative
// or absolute). Empty on success, otherwise why it could not be made.
std::string MakeSymbolicLink(const std::string& iTarget, const std::string& iLink);

// Makes the link or ends the test: failed on POSIX, where links always work;
// skipped with the reason on Windows, where making one needs a privilege or
// a file system Wine and many hosts do not give.
#define VORN_MAKE_LINK_OR_SKIP(iTarget, iLink)                                              \
    do {                                                                                    \
        const std::string vornLinkError = MakeSymbolicLink((iTarget), (iLink));             \
        if (!vornLinkError.empty()) {                                                       \
            if (kOnWindows) GTEST_SKIP() << "symbolic links cannot be made here: " << vornLinkError; \
            FAIL() << "cannot make the link " << (iLink) << ": " << vornLinkError;          \
        }                                                                                   \
    } while (false)

// Ends a test that shows a POSIX-only behaviour (modes, owners, devices,
// fork) with the reason, on Windows.
#define VORN_POSIX_ONLY(iReason)                                  \
    do {                                                          \
        if (kOnWindows) GTEST_SKIP() << "POSIX only: " << iReason; \
    } while (false)
