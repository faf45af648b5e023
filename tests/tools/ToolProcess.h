// Running a built program as a process, as a person or a script runs it, and
// checking its JSON against the published schema.
#pragma once

#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "VornTestEnvironment.h"

extern char** environ;

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

struct ToolIo {
    const char* stdinPath = "/dev/null";
    // Standard error goes to this file (a terminal, say); err stays empty.
    const char* stderrPath = nullptr;
    // Added to (or, with a null value, removed from) the environment.
    std::map<std::string, const char*> environment;
};

inline std::vector<std::string> ChildEnvironment(const std::map<std::string, const char*>& iChanges)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (iChanges.count(text.substr(0, text.find('='))) == 0) entries.push_back(text);
    }
    for (const auto& [name, value] : iChanges)
        if (value) entries.push_back(name + "=" + value);
    return entries;
}

// Runs iProgram with iArgs; both outputs are kept (files in iScratch).
inline ToolRun RunProgram(const std::string& iProgram, const std::vector<std::string>& iArgs,
                          const std::string& iScratch, const ToolIo& iIo = {})
{
    const std::string outPath = iScratch + "/stdout.txt";
    const std::string errPath = iIo.stderrPath ? iIo.stderrPath : iScratch + "/stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, iIo.stdinPath, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     iIo.stderrPath ? O_WRONLY | O_NOCTTY : O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(iProgram.c_str()));
    for (const std::string& arg : iArgs) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment = ChildEnvironment(iIo.environment);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    ToolRun run;
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, iProgram.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadWholeFile(outPath);
    if (!iIo.stderrPath) run.err = ReadWholeFile(errPath);
    return run;
}

inline std::string Sha256(const std::string& iBytes)
{
    gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(iBytes.data()),
                                             iBytes.size());
    std::string text(hex);
    g_free(hex);
    return text;
}

// A pseudo-terminal whose other end a child can take as its standard error.
class PseudoTerminal {
public:
    PseudoTerminal() : _master(posix_openpt(O_RDWR | O_NOCTTY))
    {
        if (_master >= 0 && (grantpt(_master) != 0 || unlockpt(_master) != 0)) Close();
        if (_master >= 0) _name = ptsname(_master);
    }
    ~PseudoTerminal() { Close(); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool Usable() const { return _master >= 0; }
    const char* Name() const { return _name.c_str(); }
    // What the child wrote so far.
    std::string Drain()
    {
        std::string shown;
        fcntl(_master, F_SETFL, O_NONBLOCK);
        char buffer[4096];
        for (ssize_t n; (n = read(_master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<size_t>(n));
        return shown;
    }

private:
    void Close()
    {
        if (_master >= 0) close(_master);
        _master = -1;
    }
    int _master;
    std::string _name;
};
