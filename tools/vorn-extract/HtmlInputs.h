// What --html shows of one input, gathered through the library's C interface
// from the handle that ran it: the input's record (the same JSON the tool
// prints), every section the scans found, the events that name a place in a
// stream, and the listing of the input's tree.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "HtmlReport.h"
#include "vorn_extract.h"

// Gathered on the worker that ran the input, while its results are still on
// the worker's handle.
struct ReportExtras {
    std::vector<html_report::Section> sections;
    std::vector<html_report::StreamPoint> points;
    std::optional<std::vector<html_report::TreeItem>> tree;
    std::string treeError;              // why there is no tree
    unsigned long long inputSize = 0;  // of a file; the whole-file scan maps it as one stream
};

// A diagnostics callback (vorn_diagnostic_fn) whose context is a
// std::vector<html_report::StreamPoint>: it keeps the events that mark a
// place on a byte map, where the scan's cost defences acted. Set it on the
// handle, trace level -1, for the call that runs the input.
void KeepReportPoint(void* ioPoints, const vorn_diagnostic* iDiagnostic);

// Reads every section the handle's last extraction or scan found, then lists
// the input's tree on the same handle, which replaces the handle's results:
// call it once the results are written and the record taken. iPath is what
// the library opens; iBytes, when not null, the bytes it read from memory
// under iName instead.
ReportExtras GatherReportExtras(vorn_extractor& ioExtractor, const std::string& iName, const std::string& iPath,
                                const std::string* iBytes, std::vector<html_report::StreamPoint> iPoints);

// The report's view of an input from its record (the library's keys) and
// its extras.
html_report::Input ReportInput(const nlohmann::ordered_json& iRecord, ReportExtras&& ioExtras);
