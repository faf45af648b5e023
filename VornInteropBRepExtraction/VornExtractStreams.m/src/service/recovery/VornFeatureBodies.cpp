// The feature list of a configuration, read for its hidden bodies. The
// parse is the core's; this adapter picks the stream source and keeps what
// the parse found.
#include "service/recovery/VornFeatureBodies.h"

#include "core/VornFeatureList.h"
#include "service/results/VornFileAccess.h"
#include "service/results/VornSectionFileNames.h"
#include "service/events/VornServiceEvents.h"
#include "service/base/VornNumbers.h"
#include "service/events/VornTrace.h"
#include "ZELSystem.h"

void VornReadFeatureList(const VornExtraction& iState, char* iBuffer, unsigned int iSize, unsigned int iFile,
                         int iConfig)
{
    VornExtractionRecord& record = iState.record;
    const unsigned int fileVersion = iState.lists.fileVersion;
    Trace("    Entering VornExtractStreamsServices::ExtractBodiesInformationFromConfig \n", 1);
    if (!VornFeatureListVersionSupported(fileVersion)) {
        Trace("invalid file version \n", 1);
        VornReportStream(record, VornStep::StreamSkipped, VornFeatureListStreamName(iConfig), iConfig,
                         "feature lists of this file version have another layout; not read");
        return;
    }
    if (!iBuffer && iFile == 0) ZELFatalErrorSimple("iBuffer || iFile!=0", __FILE__, __LINE__);

    Trace(iFile != 0 ? "iFile not null \n" : "iBuffer not null \n", 2);
    const VornStreamBytes bytes(iBuffer, iSize, iFile);
    VornReportPartialRead(record, bytes, VornFeatureListStreamName(iConfig), iConfig);
    if (bytes.FromFile()) {
        if (TraceEnabled(2))
            Trace(("Size of file " + VornNumber(bytes.FileSize()) + "\n"), 2);
        if (bytes.FileSize() <= 0) return;
    }
    const VornStreamScope scope(record, VornFeatureListStreamName(iConfig), iConfig);
    VornServiceEvents events(record, true);
    const VornFeatureList list = VornParseFeatureList(bytes.Data(), bytes.Size(), fileVersion, events);
    if (!list.complete) return;
    iState.lists.hiddenSolidBodies.InsertItem(iConfig, VornToArray(list.hiddenSolids));
    iState.lists.hiddenSurfaceBodies.InsertItem(iConfig, VornToArray(list.hiddenSurfaces));
}
