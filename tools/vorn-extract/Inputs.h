// Which inputs a run works on: the paths on the command line, the names in a
// list file (--files-from), the files and unpacked folders below directories
// (-r), and the bytes of standard input ("-").
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct Input {
    // As the user wrote it (or as the walk found it); shown in every report.
    std::string name;
    // What the library opens: name, or the private copy of standard input.
    std::string path;
    bool fromStandardInput = false;
};

struct InputRequest {
    std::vector<std::string> arguments;  // "-" stands for standard input
    std::string filesFrom;               // empty: none; "-": standard input
    bool nulSeparated = false;           // -0: names in the list end with NUL
    bool recursive = false;              // -r
};

// The private copy of standard input: a file in a directory only this user
// can enter, removed with the object.
class StandardInputCopy {
public:
    StandardInputCopy() = default;
    ~StandardInputCopy();
    StandardInputCopy(const StandardInputCopy&) = delete;
    StandardInputCopy& operator=(const StandardInputCopy&) = delete;

    // Copies all of iSource into <private dir>/<iFileName>. oError says why not.
    bool Fill(std::FILE* iSource, const std::string& iFileName, std::string& oError);
    const std::string& Path() const { return _path; }

private:
    std::string _directory;
    std::string _path;
};

// A directory holds the unpacked form of a part or assembly when it has an
// entry whose name begins with "_MO_VERSION_" (every stored file carries its
// version that way) or a "Contents" sub-directory.
bool IsUnpackedFolder(const std::string& iPath);

// True for the two extensions of part and assembly files, in any letter case.
bool HasInputExtension(const std::string& iPath);

// Gathers the inputs in the order given: arguments first, then the list
// file's names. With -r a directory that is not itself an unpacked folder is
// walked in name order for part and assembly files and unpacked folders;
// symbolic links to directories are not followed. iStdinFileName names the
// private copy of standard input ("-"). False with oError on a usage error
// (standard input asked for twice, an unreadable list file).
bool GatherInputs(const InputRequest& iRequest, const std::string& iStdinFileName, StandardInputCopy& ioStdin,
                  std::vector<Input>& oInputs, std::string& oError);
