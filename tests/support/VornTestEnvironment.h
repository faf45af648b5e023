// Per-test environment: a fresh temporary directory as "ZELTemp", a chosen
// trace level, and stderr capture. Every test process starts from a fresh
// reading of both variables.
#pragma once

#include <string>

#include "TestPlatform.h"

class ScopedTestEnvironment {
public:
    // iTraceLevel null leaves "VornBRepExtractTraces" unset.
    explicit ScopedTestEnvironment(const char* iTraceLevel = nullptr);
    ~ScopedTestEnvironment();
    ScopedTestEnvironment(const ScopedTestEnvironment&) = delete;
    ScopedTestEnvironment& operator=(const ScopedTestEnvironment&) = delete;

    // The directory given as "ZELTemp"; removed with everything in it at the end.
    const std::string& TempDir() const { return _tempDir; }

private:
    std::string _tempDir;
};

// Paths are UTF-8 (as the library takes them) on every platform.
// Makes a fresh directory under the system's temporary directory.
std::string MakeScratchDirectory(const std::string& iStem);
// Reads a whole file; empty when it does not exist.
std::string ReadWholeFile(const std::string& iPath);
bool WriteWholeFile(const std::string& iPath, const std::string& iBytes);
bool FileExists(const std::string& iPath);
