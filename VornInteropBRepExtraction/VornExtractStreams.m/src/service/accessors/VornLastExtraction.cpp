// The catalogue of the last extraction, built from the object's lists.
#include "service/accessors/VornLastExtraction.h"

VornCatalogue VornLastExtractionCatalogue(const VornExtraction& iState)
{
    VornCatalogue catalogue;
    for (const int configuration : iState.lists.configurations) {
        catalogue.configurations.push_back(configuration);
        const ZELOmxArray<int>* numbers = iState.lists.importedBodyIds.LocateItem(configuration);
        catalogue.importedBodies.push_back({configuration, numbers ? numbers->Size() : 0});
    }
    for (const ZELUnicodeString& name : iState.lists.assemblyBodies)
        catalogue.attachmentNames.push_back(name.CastToCharPtr());
    for (const ZELUnicodeString& file : iState.record.attachmentFiles)
        catalogue.attachmentFiles.push_back(file.CastToCharPtr());
    return catalogue;
}
