// The report's extras of an input run on the library's service object, for
// the workers that hold one rather than a handle of the C interface. Once
// every worker holds a handle, GatherReportExtras (HtmlInputs.h) alone is left.
#pragma once

#include "HtmlInputs.h"

class VornExtractStreamsServices;
struct Input;
struct InputResult;

ReportExtras GatherServiceReportExtras(const VornExtractStreamsServices& iService, const Input& iInput,
                                       const InputResult& iResult);
