// What --html shows of one input, gathered from what the run already has:
// the input's record (the same JSON the tool prints), the sections and
// stops its scans reported, and the listing of its tree.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "HtmlReport.h"
#include "Listing.h"
#include "Report.h"

class VornExtractStreamsServices;
struct Input;
struct InputResult;

// Gathered on the worker that ran the input, while its results are still
// on the worker's object.
struct ReportExtras {
    std::vector<html_report::Section> sections;
    std::vector<html_report::StreamPoint> points;
    std::optional<std::vector<TreeEntry>> tree;
    std::string treeError;
    unsigned long long inputSize = 0;  // of a file; the whole-file scan maps it as one stream
};

ReportExtras GatherReportExtras(const VornExtractStreamsServices& iService, const Input& iInput,
                                const InputResult& iResult);

// The report's view of an input from its record and its extras.
html_report::Input ReportInput(const Json& iRecord, ReportExtras&& ioExtras);

// Writes the page to iPath; false with oError when it could not be written whole.
bool WriteReport(const std::string& iPath, const html_report::Report& iReport, std::string& oError);
