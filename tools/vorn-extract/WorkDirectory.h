// The one private directory under which a run of vorn-extract writes for
// itself: the library's work directory (section files, up to many MiB). It
// goes when the run ends, and also when
// SIGINT, SIGTERM, SIGHUP or SIGPIPE ends it; the process then dies by that
// same signal, so that a shell or a pipeline sees how it ended.
#pragma once

#include <string>

class RunDirectory {
public:
    RunDirectory() = default;
    // Removes the directory with everything in it.
    ~RunDirectory();
    RunDirectory(const RunDirectory&) = delete;
    RunDirectory& operator=(const RunDirectory&) = delete;

    // Makes vorn-extract-XXXXXX (mode 0700) under the temporary directory the
    // library would use ("ZELTemp", else TMPDIR, else /tmp) with "work" in it,
    // and points both variables at "work"; from then on the four signals
    // remove vorn-extract-XXXXXX. Call before
    // any library object exists and before any other thread starts. False
    // when it cannot be made: the run then goes on without it, and the
    // library reports for each input that it cannot make its work directory.
    bool Create();
    const std::string& Path() const { return _path; }

private:
    std::string _path;
};
