// The feature list of a configuration: which bodies are hidden, split into
// solid and surface bodies. The list is not parsed as a whole object graph; it
// is found behind the atom definition key and read record by record.
#pragma once

#include <vector>

#include "core/VornEvents.h"

// False for versions whose lists have another layout; they are not read.
bool VornFeatureListVersionSupported(unsigned int iVersion);

struct VornFeatureList {
    // True when the parse went through every record the list counts; a list
    // without a key or a count, or with a record that breaks the format,
    // gives nothing at all.
    bool complete = false;
    std::vector<int> hiddenSolids;
    std::vector<int> hiddenSurfaces;
};

// Parses the list in iData. Every step is reported to ioSink.
VornFeatureList VornParseFeatureList(const char* iData, long long iSize, unsigned int iVersion,
                                     VornEventSink& ioSink);
