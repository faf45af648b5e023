// What the last extraction of a service object found, for the tool and the C
// interface: the catalogue of configurations, attachments and imported
// bodies, and the notable events. Internal: nothing here is exported from the
// shared library.
#pragma once
#include <string>
#include <vector>

#include "VornEvents.h"  // VornEventKind, VornEventKindName

class VornExtractStreamsServices;

struct VornDiagnostic {
    VornEventKind kind;
    std::string stream;       // UTF-8 stream (or file) name, "" when none
    int configuration = -1;   // -1 when none
    std::string text;         // one line for people, no trailing newline
};

struct VornImportedBodies {
    int configuration;
    int count;                // number of imported bodies of that configuration
};

struct VornCatalogue {
    std::vector<int> configurations;            // in the order of _configList
    std::vector<std::string> attachmentNames;   // UTF-8, in the order of _assemblyBodies (index i+1 at the interface)
    std::vector<VornImportedBodies> importedBodies;
};

// Of the last extraction of iServices (empty before the first, cleared by Init).
VornCatalogue VornLastExtractionCatalogue(const VornExtractStreamsServices& iServices);
// Notable events of the last extraction (not per-candidate noise: chunk failed,
// section ended early, stream skipped or damaged, write failed, malformed record),
// bounded in number.
const std::vector<VornDiagnostic>& VornLastExtractionDiagnostics(const VornExtractStreamsServices& iServices);
