// All internal helpers of the service layer at once, for the tests and
// tools that use many of them. Library sources include the headers of the
// concerns they use instead.
#pragma once

#include "VornExtractStreamsServices.h"
#include "service/results/VornFileAccess.h"
#include "core/VornKeySearch.h"
#include "service/events/VornServiceEvents.h"
#include "service/base/VornText.h"
#include "service/events/VornTrace.h"
#include "ZELResult.h"
#include "service/drivers/VornDrivers.h"
