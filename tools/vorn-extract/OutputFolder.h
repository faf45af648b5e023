// Copying results out of the library's work directory into a folder a person
// chose (-o DIR). Every file lands inside DIR: attachments go under the file
// names the library gave them in its work directory, and nothing is written
// through a symbolic link that a forced, non-empty DIR might hold.
#pragma once

#include <string>
#include <vector>

#include "Extraction.h"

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

    // Writes every buffer of ioResult under DIR/iFolder/ and records each
    // file's relative path in its Blob. On a write failure the input fails
    // (ioResult.ok false, error set).
    void Write(InputResult& ioResult, const std::string& iFolder) const;
    // Writes a text file at the top of the input's folder (after Write).
    bool WriteText(const InputResult& iResult, const std::string& iName, const std::string& iText,
                   std::string& oError) const;

    // Makes DIR/iFolder a fresh, real folder (removing this input's old one
    // when replacing) and records it in ioResult. False with oError set.
    bool Prepare(InputResult& ioResult, const std::string& iFolder, std::string& oError) const;

private:
    std::string _root;
    bool _replace;
};
