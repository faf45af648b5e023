#include "Inputs.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "vorn_extract.h"

namespace fs = std::filesystem;

namespace {

// Deeper trees than this are not walked: no real collection nests so far,
// and the bound keeps a hostile tree from exhausting the stack.
constexpr int kMaxWalkDepth = 64;

// Follows links. An error counts as "not a directory".
bool IsDirectory(const fs::path& iPath)
{
    std::error_code error;
    return fs::is_directory(fs::status(iPath, error));
}

// Entries of one directory sorted by name, so that a walk gives the same
// order on every file system. Each keeps the type the directory listing
// gave, so that most entries need no further look.
std::vector<fs::directory_entry> SortedEntries(const fs::path& iDirectory)
{
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    for (fs::directory_iterator it(iDirectory, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& iA, const fs::directory_entry& iB) { return iA.path() < iB.path(); });
    return entries;
}

// Which paths are inputs is the library's rule: the extension of a file's
// name, and for a folder whether it is in the unpacked form.
vorn_input_kind InputKind(const std::string& iPath)
{
    vorn_input_kind kind = VORN_INPUT_NONE;
    return vorn_classify_input(iPath.c_str(), &kind) == VORN_OK ? kind : VORN_INPUT_NONE;
}

bool IsUnpackedFolder(const std::string& iPath) { return InputKind(iPath) == VORN_INPUT_UNPACKED_FOLDER; }

bool HasInputExtension(const std::string& iPath)
{
    const vorn_input_kind kind = InputKind(iPath);
    return kind == VORN_INPUT_PART_FILE || kind == VORN_INPUT_ASSEMBLY_FILE;
}

void Walk(const fs::path& iDirectory, int iDepth, std::vector<Input>& ioInputs)
{
    for (const fs::directory_entry& entry : SortedEntries(iDirectory)) {
        std::error_code error;
        // A link is never taken for a directory; one to a file is followed.
        const bool link = entry.is_symlink(error);
        if (error) continue;
        const std::string name = entry.path().u8string();
        if (!link && entry.is_directory(error)) {
            if (IsUnpackedFolder(name))
                ioInputs.push_back({name, name, false, nullptr});
            else if (iDepth < kMaxWalkDepth)
                Walk(entry.path(), iDepth + 1, ioInputs);
        } else if (!error && entry.is_regular_file(error) && HasInputExtension(name)) {
            ioInputs.push_back({name, name, false, nullptr});
        }
    }
}

// Reads the names of a list: one a line (a trailing CR is dropped), or
// NUL-terminated with -0. Empty names are skipped.
std::vector<std::string> ReadNames(std::istream& iList, bool iNulSeparated)
{
    std::vector<std::string> names;
    for (std::string name; std::getline(iList, name, iNulSeparated ? '\0' : '\n');) {
        // The CR goes before the test for an empty name, so a blank line ending in CR LF is
        // skipped as well. With NUL separation a CR belongs to the name.
        if (!iNulSeparated && !name.empty() && name.back() == '\r') name.pop_back();
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

bool ReadListFile(const InputRequest& iRequest, std::vector<std::string>& oNames, std::string& oError)
{
    if (iRequest.filesFrom == "-") {
        oNames = ReadNames(std::cin, iRequest.nulSeparated);
        return true;
    }
    // Binary, so that no line-end translation changes the bytes of a name.
    std::ifstream list(fs::u8path(iRequest.filesFrom), std::ios::binary);
    if (!list) {
        oError = "cannot read the list " + iRequest.filesFrom + ": " + std::strerror(errno);
        return false;
    }
    oNames = ReadNames(list, iRequest.nulSeparated);
    return true;
}

// Standard input whole, in memory: the library reads it from there.
bool ReadStandardInput(std::shared_ptr<const std::string>& oBytes, std::string& oError)
{
    auto bytes = std::make_shared<std::string>();
    char buffer[1 << 16];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) bytes->append(buffer, n);
    if (std::ferror(stdin)) {
        oError = std::string("cannot read standard input: ") + std::strerror(errno ? errno : EIO);
        return false;
    }
    oBytes = std::move(bytes);
    return true;
}

}  // namespace

bool GatherInputs(const InputRequest& iRequest, std::vector<Input>& oInputs, std::string& oError)
{
    std::vector<std::string> names = iRequest.arguments;
    if (!iRequest.filesFrom.empty()) {
        std::vector<std::string> listed;
        if (!ReadListFile(iRequest, listed, oError)) return false;
        names.insert(names.end(), listed.begin(), listed.end());
    }
    const auto stdinUses = std::count(names.begin(), names.end(), "-") + (iRequest.filesFrom == "-" ? 1 : 0);
    if (stdinUses > 1) {
        oError = "standard input can be read only once (\"-\" and --files-from -)";
        return false;
    }

    oInputs.clear();
    for (const std::string& name : names) {
        if (name == "-") {
            Input input{"-", "", true, nullptr};
            if (!ReadStandardInput(input.bytes, oError)) return false;
            oInputs.push_back(std::move(input));
        } else if (iRequest.recursive && IsDirectory(fs::u8path(name)) && !IsUnpackedFolder(name)) {
            Walk(fs::u8path(name), 1, oInputs);
        } else {
            oInputs.push_back({name, name, false, nullptr});
        }
    }
    return true;
}
