// What vorn-extract learns about one input: it runs the library's public
// interface once, reads the library's catalogue of that extraction for
// configuration numbers, attachment names and imported-body counts, and keeps
// every buffer the accessors hand over, so that the summary, the JSON
// document and the output folder all show the same bytes.
#pragma once

#include <memory>
#include <string>
#include <vector>

class VornExtractStreamsServices;

// One buffer from an accessor. The tool owns it from the moment the accessor
// returns it, as the library's contract says.
struct Blob {
    bool present = false;
    std::unique_ptr<char[]> bytes;
    int size = 0;
    std::string sha256;  // filled only where a report shows it
    // Path relative to the input's output folder once written; empty otherwise.
    std::string file;
};

struct ImportedBody {
    int index = 0;  // from 1, as the accessor counts
    Blob partition;
    Blob mesh;
};

struct ConfigurationResult {
    int number = 0;
    Blob transmit;
    Blob mesh;
    std::vector<int> hiddenSolid;
    std::vector<int> hiddenSurface;
    std::vector<ImportedBody> imported;
};

struct AssemblyBody {
    int index = 0;  // from 1
    // The attachment name as stored, from the library's catalogue of the
    // same extraction; always known.
    bool nameKnown = true;
    std::string name;
    // The library's file name of the attachment, which is also its name
    // below assembly/ in an output folder: unique there, and safe on every
    // file system (VornAttachmentNames.h).
    std::string fileName;
    Blob data;
};

enum class InputKind { PartFile, AssemblyFile, Folder, Unsupported, Missing };

// A notable event the library reported while it extracted the input.
struct InputDiagnostic {
    std::string kind;  // "stream-damaged", "write-failed", ...
    std::string stream;
    int configuration = -1;
    std::string text;
};

// A section the whole-file scan found (--scan).
struct ScannedSection {
    std::string kind;  // "transmit" or "mesh"
    long long position = 0;  // of its first chunk header in the file
    int chunks = 0;
    bool complete = true;  // false: a later chunk failed, the bytes stop there
    Blob data;
};

struct InputResult {
    std::string path;
    InputKind kind = InputKind::Missing;
    bool ok = false;
    // Why the input failed, for a person; empty when it did not.
    std::string error;
    // The library's HRESULT; only meaningful when the library was called.
    long hresult = 0;
    bool libraryCalled = false;
    std::vector<ConfigurationResult> configurations;
    std::vector<AssemblyBody> assemblyBodies;
    // Things a person should know that did not make the input fail.
    std::vector<std::string> notes;
    // The input's folder under -o DIR, empty without -o.
    std::string outputFolder;
    // Of a batch run: the input as the user named it (path is what was
    // opened), its place in the run, and what the library reported.
    size_t index = 0;
    std::string name;
    bool partial = false;  // results came out, but some data was lost
    std::vector<InputDiagnostic> diagnostics;
    bool scanned = false;  // the input went through the whole-file scan
    std::vector<ScannedSection> sections;
};

const char* KindText(InputKind iKind);
// The extension with its dot, in lower case: ".qtxprt".
std::string LoweredExtension(const std::string& iPath);
// An HRESULT as "0x80004005".
std::string HresultText(long iResult);

// What the path is, decided from the file system alone: a folder, a file
// with one of the two extensions (letter case ignored, as the library does),
// something else, or nothing readable. oError says why for the last two.
InputKind ClassifyInput(const std::string& iPath, std::string& oError);

// Runs the extraction of one input on iService and fills the result.
// iRequestedConfig is -1 for every configuration. The caller calls Cleanup.
InputResult ExtractInput(VornExtractStreamsServices& iService, const std::string& iPath, int iRequestedConfig);


// SHA-256 of a byte range as lower-case hex.
std::string Sha256Hex(const char* iBytes, int iSize);
