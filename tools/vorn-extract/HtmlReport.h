// The HTML report of a run (--html): one self-contained page (inline style
// and script, no reference to anything outside it) that shows, per input,
// its storage tree, a byte map of each scanned stream with its sections to
// scale, the configurations, the assembly bodies and the diagnostics.
//
// The page is drawn from the plain view below, which the tool fills from
// what the library's interface reported for the run; the renderer knows
// nothing of the library. Every text of a view is taken as untrusted (names
// come from the files): it is escaped wherever it lands, and the page's
// content security policy lets no script run but the page's own.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace html_report {

enum class SectionClass { Transmit, Mesh, SkippedDelta, Other };

// One storage or stream of the input (or folder and file of the unpacked form).
struct TreeItem {
    bool isStorage = false;
    unsigned long long size = 0;
    std::string path;  // components joined with "/", a storage's ending in "/"
};

// A section a scan found, whatever became of it.
struct Section {
    std::string stream;
    SectionClass sectionClass = SectionClass::Other;
    int configuration = -1;  // -1: none
    int number = -1;         // transmit and mesh only; -1 for the others
    bool complete = true;    // false: the chunk behind `end` did not inflate
    long long offset = 0;    // of the first chunk header in the stream
    long long compressedLength = 0;
    long long end = 0;       // behind the last chunk taken
    long long chunks = 0;
};

// A point of a stream that is not a section.
enum class PointKind {
    FailedChunk,       // a chunk there did not inflate
    DefenceTightened,  // the scan's waste budget was spent: from here only tagged candidates are tried
    DefenceStopped,    // the scan's waste limit was reached: the rest of the stream was not scanned
};
struct StreamPoint {
    std::string stream;
    PointKind kind = PointKind::FailedChunk;
    long long offset = 0;
    std::string text;  // what happened, for people
};

// A buffer's size, or nothing.
using Size = std::optional<long long>;

struct ImportedBody {
    int index = 0;
    Size partition;
    Size mesh;
};

struct Configuration {
    int number = 0;
    Size transmit;
    Size mesh;
    std::vector<int> hiddenSolid;
    std::vector<int> hiddenSurface;
    std::vector<ImportedBody> imported;
};

struct AssemblyBody {
    int index = 0;
    std::optional<std::string> name;
    Size data;  // nothing: the attachment holds no section
};

struct Diagnostic {
    std::string kind;
    std::string stream;      // "" when none
    int configuration = -1;  // -1 when none
    std::string text;
};

struct Input {
    std::string name;     // as the user named it
    std::string kind;     // "part file", "folder", "file", ...
    std::string outcome;  // "extracted", "partial" or "failed"
    std::string reason;   // why it is partial or failed; "" otherwise
    std::optional<std::vector<TreeItem>> tree;  // nothing: not listed
    std::string treeError;                      // why there is no tree
    // Sizes of the streams the sections and points name, where known.
    std::vector<std::pair<std::string, unsigned long long>> streamSizes;
    std::vector<Section> sections;
    std::vector<StreamPoint> points;
    bool extracted = false;  // configurations and assembly bodies apply
    std::vector<Configuration> configurations;
    std::vector<AssemblyBody> assemblyBodies;
    std::vector<Diagnostic> diagnostics;
    std::vector<std::string> notes;
};

struct Report {
    std::string version;  // of the tool
    std::string mode;     // "extract" or "scan"
    std::vector<Input> inputs;
};

// Columns of a byte map; marks of sections that share a column are merged.
constexpr int kMapColumns = 960;
// Rows of a section table shown at a time.
constexpr int kSectionsPerPage = 200;

// "transmit", "mesh", "skipped-delta" or "other": the data-kind of a section.
const char* SectionClassName(SectionClass iClass);

// The whole page.
std::string RenderReport(const Report& iReport);

// Writes the page to iPath; false with oError when it could not be written whole.
bool WriteReport(const std::string& iPath, const Report& iReport, std::string& oError);

// iText made safe as text or attribute value of an element: & < > " ' as
// character references, bytes that are not UTF-8 as U+FFFD, and control
// characters as references (iVisible false, for attributes that scripts
// read back) or as visible \xHH (iVisible true, for text people read).
std::string Escaped(const std::string& iText, bool iVisible = true);

}  // namespace html_report
