// Real compound files written by other software (office suites, other
// libraries), with an independent reader's listing of each. They are kept
// beside the repository, not in it: in ../shared/cfb-corpus by default, or
// wherever VORN_CFB_CORPUS_DIR points (at configure time or when the tests
// run). Tests that compare with them skip where they are missing, except
// under CI (CI=true), where a missing folder must not pass as a green run.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

inline std::string ForeignFilesDirectory()
{
    if (const char* dir = std::getenv("VORN_CFB_CORPUS_DIR"); dir && *dir) return dir;
    return VORN_CFB_CORPUS_DIR;
}

inline bool RunningUnderCi()
{
    const char* ci = std::getenv("CI");
    return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

// The folder's regular files in name order; empty, with why in oMissing,
// when the folder is not there or holds none.
inline std::vector<std::filesystem::path> ForeignFiles(std::string& oMissing)
{
    const std::string dir = ForeignFilesDirectory();
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        oMissing = "no compound files written by other software at " + dir +
                   " (put the cfb-corpus folder there, beside the repository, or set VORN_CFB_CORPUS_DIR)";
    }
    return files;
}

// Fills oFiles or ends the test: skipped with the reason, failed under CI.
#define VORN_FOREIGN_FILES_OR_SKIP(oFiles)                             \
    do {                                                               \
        std::string vornMissing;                                       \
        (oFiles) = ForeignFiles(vornMissing);                          \
        if (!vornMissing.empty()) {                                    \
            if (RunningUnderCi()) FAIL() << vornMissing;               \
            GTEST_SKIP() << vornMissing;                               \
        }                                                              \
    } while (false)
