// The folders a run writes into (-o DIR): one per input, mirroring its path
// below the inputs' common folder. What goes into an input's folder, and
// under which names, is the library's (vorn_write_results); nothing is
// written through a symbolic link that a forced, non-empty DIR might hold.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

// Prepares DIR: creates it when missing; refuses a non-empty one unless
// iForce. False with oError set otherwise.
bool PrepareOutputRoot(const std::string& iRoot, bool iForce, std::string& oError);

// The folder of each input below DIR: its path below the common root of all
// inputs (the folder that holds them all), so that two inputs never share a
// folder and none lies inside another's. Standard input ("-") is "stdin".
// Paths use "/" between components.
std::vector<std::string> MirroredFolders(const std::vector<std::string>& iInputPaths);

// Safe to use from several threads at once for different inputs.
class OutputFolder {
public:
    // iReplace: an input's folder that exists already is removed first.
    OutputFolder(std::string iRoot, bool iReplace) : _root(std::move(iRoot)), _replace(iReplace) {}

    // Makes DIR/iFolder a fresh, real folder (removing this input's old one
    // when replacing) and gives its path. False with oError set.
    bool Prepare(const std::string& iFolder, std::string& oPath, std::string& oError) const;
    // Writes a text file at the top of an input's folder.
    static bool WriteText(const std::string& iFolder, const std::string& iName, const std::string& iText,
                          std::string& oError);

private:
    // Makes the folders above an input's own, each checked once a run: many
    // inputs share them.
    bool PrepareParents(const std::vector<std::string>& iParts, std::string& oError) const;

    std::string _root;
    bool _replace;
    mutable std::mutex _mutex;
    mutable std::set<std::string> _readyParents;  // below _root, "/" between components
};
