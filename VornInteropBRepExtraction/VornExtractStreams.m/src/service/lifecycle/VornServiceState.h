// The one door into a service object's private state: it builds the narrow
// state the subsystems take, for the object's own members and for the C
// interface, and does nothing else.
#pragma once

#include "VornExtractStreamsServices.h"
#include "service/recovery/VornExtraction.h"

struct VornServiceState {
    // The record of the object's last extraction: its diagnostics, sections,
    // result mode and scan settings.
    static VornExtractionRecord& Record(const VornExtractStreamsServices& iServices)
    {
        return iServices._lastExtraction.Get();
    }
    // The state the object's extractions and accessors work on.
    static VornExtraction Of(VornExtractStreamsServices& ioServices)
    {
        VornExtractStreamsServices& s = ioServices;
        return VornExtraction{Record(s),
                              {*s._workDirectory, s._processId, s._extractRootPath, s._extractPath, s._fileName},
                              {s._fileVer, s._configList, s._importedBodies, s._assemblyBodies, s._cleanupPaths,
                               s._hiddenSolidBodies, s._hiddenSurfaceBodies, s._importedBodyIds}};
    }
};
