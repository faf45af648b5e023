// What the tool needs of its process on POSIX and Windows alike.
#pragma once

#include <string>
#include <vector>

// Sets a variable for this process and the library in it.
void SetVariable(const char* iName, const std::string& iValue);
void UnsetVariable(const char* iName);
bool StandardErrorIsTerminal();
// Standard input and output carry bytes: no line-end translation on Windows.
void UseBinaryStandardStreams();
// Where the library would make its work directory: "ZELTemp" when it is set
// and not empty, else the system's temporary directory.
std::string TemporaryBase();
// A new private directory iStem-XXXXXX (owner only), made exclusively.
bool MakePrivateDirectory(const std::string& iStem, std::string& oPath);
// The command line as UTF-8: on Windows argv is in the ANSI code page, which
// cannot hold every file name, so the wide command line is read instead.
std::vector<std::string> Utf8Arguments(int argc, char** argv);
