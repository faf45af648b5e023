// All internal helpers of the service layer at once, for the tests and
// tools that use many of them. Library sources include the headers of the
// concerns they use instead.
#pragma once

#include "VornExtractStreamsServices.h"
#include "VornFiles.h"
#include "VornKeySearch.h"
#include "VornServiceEvents.h"
#include "VornText.h"
#include "VornTrace.h"
#include "ZELResult.h"
#include "VornDrivers.h"
