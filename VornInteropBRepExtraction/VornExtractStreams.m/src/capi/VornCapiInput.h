// What an input is, decided before the library reads it: the record's kind,
// and for an input that cannot be read the reason and its text. The one
// place where inputs are classified; the tool and the Python batch take the
// outcome from here.
#pragma once

#include <string>

#include "vorn_extract.h"

struct VornInputClass {
    std::string kind;                     // the record's "kind"
    vorn_reason reason = VORN_REASON_NONE;  // NONE: the input can be read
    std::string error;                    // why not, for people
    bool isFolder = false;
};

// What a path may be for the call that names it.
enum class VornPathForm {
    FileOrFolder,  // vorn_extract_path: a compound file or its unpacked form
    File,          // vorn_extract_file
    Folder,        // vorn_extract_folder
    Scan,          // any one file, whatever its name
    List           // a compound file whatever its name, or a folder
};

VornInputClass VornClassifyPath(const std::string& iPath, VornPathForm iForm);
// Bytes the host holds, by the name it gave them: the extension rule only.
VornInputClass VornClassifyName(const std::string& iName);
// The record's kind of a file the scan reads, and of a listed input.
constexpr const char* kVornScannedKind = "file";
constexpr const char* kVornListedKind = "compound file or folder";
