// What the last extraction of a service object found, as the catalogue the
// tool and the C interface show.
#pragma once

#include "service/events/VornCatalogue.h"
#include "service/recovery/VornExtraction.h"

// Of the last extraction of iState's object (empty before the first, cleared by Init).
VornCatalogue VornLastExtractionCatalogue(const VornExtraction& iState);
