// What the last extraction of a service object found, for the tool and the C
// interface: the catalogue of configurations, attachments and imported
// bodies, and the notable events. Internal: nothing here is exported from the
// shared library.
#pragma once
#include <string>
#include <vector>

#include "core/VornEvents.h"  // VornEventKind, VornEventKindName

struct VornDiagnostic {
    VornEventKind kind;
    std::string stream;       // UTF-8 stream (or file) name, "" when none
    int configuration = -1;   // -1 when none
    std::string text;         // one line for people, no trailing newline
    // The step that made it, and the position it names (-1 when none): the
    // outcome tells a scan stopped by the cost defences from other damage.
    VornStep step = VornStep::StreamDamaged;
    long long at = -1;
};

// A section the scans of an extraction found, whatever became of it.
enum class VornSectionClass { Transmit, Mesh, SkippedDelta, Other };
struct VornFoundSection {
    VornSectionClass sectionClass = VornSectionClass::Other;
    std::string stream;       // UTF-8 stream (or file) name
    int configuration = -1;   // -1 when none
    int number = -1;          // of a transmit or mesh section; -1 for the others
    long long offset = 0;     // of its first chunk header in the stream
    long long compressedLength = 0;  // compressed bytes of the chunks taken
    long long end = 0;        // behind the compressed bytes of the last chunk taken
    long long chunks = 0;     // chunks that inflated
    bool complete = true;     // false: a chunk failed, the section ends before it
    std::string file;         // its section file (transmit and mesh), "" for the others
};

struct VornImportedBodies {
    int configuration;
    int count;                // number of imported bodies of that configuration
};

struct VornCatalogue {
    std::vector<int> configurations;            // in the order of _configList
    std::vector<std::string> attachmentNames;   // UTF-8, in the order of _assemblyBodies (index i+1 at the interface)
    std::vector<std::string> attachmentFiles;   // UTF-8 file name of each (VornAttachmentNames.h)
    std::vector<VornImportedBodies> importedBodies;
};
