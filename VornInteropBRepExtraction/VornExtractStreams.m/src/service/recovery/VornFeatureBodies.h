// The feature list of a configuration, read for its hidden bodies.
#pragma once

#include "service/recovery/VornExtraction.h"

// ExtractBodiesInformationFromConfig: the feature list of iConfig in iBuffer
// (or the open file iFile); its hidden solid and surface bodies go to the lists.
void VornReadFeatureList(const VornExtraction& iState, char* iBuffer, unsigned int iSize, unsigned int iFile,
                         int iConfig);
