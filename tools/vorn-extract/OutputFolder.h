// Copying results out of the library's work directory into a folder a person
// chose (-o DIR). Every file lands inside DIR: names from the input pass the
// same safety rule the library applies, and nothing is written through a
// symbolic link that a forced, non-empty DIR might hold.
#pragma once

#include <set>
#include <string>

#include "Extraction.h"

// Prepares DIR: creates it when missing; refuses a non-empty one unless
// iForce. False with oError set otherwise.
bool PrepareOutputRoot(const std::string& iRoot, bool iForce, std::string& oError);

class OutputFolder {
public:
    explicit OutputFolder(std::string iRoot) : _root(std::move(iRoot)) {}

    // Writes every buffer of ioResult under DIR/<input name>/ and records
    // each file's relative path in its Blob. On a write failure the input
    // fails (ioResult.ok false, error set).
    void Write(InputResult& ioResult);
    // Writes a text file at the top of the input's folder (after Write).
    bool WriteText(const InputResult& iResult, const std::string& iName, const std::string& iText,
                   std::string& oError);

private:
    // A folder name for the input, unique within this run.
    std::string FolderNameFor(const std::string& iInputPath);

    std::string _root;
    std::set<std::string> _usedNames;
};
