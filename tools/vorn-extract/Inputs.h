// Which inputs a run works on: the paths on the command line, the names in a
// list file (--files-from), the files and unpacked folders below directories
// (-r), and the bytes of standard input ("-"), held in memory.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct Input {
    // As the user wrote it (or as the walk found it); shown in every report.
    std::string name;
    // What the library opens; empty for standard input.
    std::string path;
    bool fromStandardInput = false;
    // The bytes of standard input, which the library reads from memory.
    std::shared_ptr<const std::string> bytes;
};

struct InputRequest {
    std::vector<std::string> arguments;  // "-" stands for standard input
    std::string filesFrom;               // empty: none; "-": standard input
    bool nulSeparated = false;           // -0: names in the list end with NUL
    bool recursive = false;              // -r
};

// Gathers the inputs in the order given: arguments first, then the list
// file's names. With -r a directory that is not itself an unpacked folder is
// walked in name order for part and assembly files and unpacked folders
// (as the library tells them, vorn_classify_input);
// symbolic links to directories are not followed. Standard input ("-") is
// read whole. False with oError on a usage error (standard input asked for
// twice, an unreadable list file or standard input).
bool GatherInputs(const InputRequest& iRequest, std::vector<Input>& oInputs, std::string& oError);
