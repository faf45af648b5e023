#include "Batch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <system_error>

#include "Extraction.h"
#include "HtmlInputs.h"
#include "OutputFolder.h"
#include "Outcome.h"
#include "Portable.h"
#include "Progress.h"
#include "Report.h"
#include "Runner.h"

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kTickPeriod(100);

unsigned long long InputSize(const Input& iInput)
{
    if (iInput.bytes) return iInput.bytes->size();
    std::error_code error;
    const auto size = fs::file_size(fs::u8path(iInput.path), error);
    return error ? 0 : static_cast<unsigned long long>(size);
}

const char* ModeName(RunMode iMode)
{
    switch (iMode) {
    case RunMode::Extract: return "extract";
    case RunMode::Scan: return "scan";
    case RunMode::List: return "list";
    }
    return "extract";
}

// A record that the worker could not take: the input still counts, failed.
void EnsureRecord(InputResult& ioResult)
{
    if (ioResult.record.is_object()) return;
    ioResult.record = Json::object();
    ioResult.record["index"] = ioResult.index;
    ioResult.record["path"] = ioResult.name;
    ioResult.record["result"] = "failed";
    ioResult.record["error"] = ioResult.error;
}

class Batch {
public:
    Batch(const std::vector<Input>& iInputs, const BatchSettings& iSettings)
        : _inputs(iInputs), _settings(iSettings)
    {
        std::vector<std::string> names;
        for (const Input& input : iInputs) names.push_back(input.fromStandardInput ? "-" : input.name);
        if (!iSettings.outputDir.empty()) {
            _output.emplace(iSettings.outputDir, iSettings.force);
            _folders = MirroredFolders(names);
        }
        // A listing is quick: it has no progress line.
        const bool progress = iSettings.mode != RunMode::List &&
                              ProgressWanted({iInputs.size(), iSettings.quiet, iSettings.tracing,
                                              StandardErrorIsTerminal(), std::getenv("TERM")});
        // Only the progress line counts bytes: without it no input is looked at
        // before its turn.
        unsigned long long totalBytes = 0;
        _sizes.assign(iInputs.size(), 0);
        for (size_t i = 0; progress && i < iInputs.size(); ++i) {
            _sizes[i] = InputSize(iInputs[i]);
            totalBytes += _sizes[i];
        }
        _plan.count = iInputs.size();
        if (!iSettings.htmlReport.empty()) {
            _extras.resize(iInputs.size());
            _report.version = VORN_VERSION;
            _report.mode = ModeName(iSettings.mode);
        }
        _plan.workers = iSettings.jobs;
        _request.mode = iSettings.mode;
        _request.config = iSettings.config;
        _request.scanBudget = iSettings.scanBudget;
        _request.resultsInMemory = _output || iSettings.mode == RunMode::Scan;
        // Only the JSON reports (on standard output or in the output folder)
        // and the scan's summary show hashes; hashing every buffer is a large
        // share of an extraction's time.
        _request.hashes = iSettings.json || iSettings.jsonl || _output || (iSettings.mode == RunMode::Scan && !iSettings.quiet);
        // Without hashes or an output folder nothing reads a scan's bytes.
        _request.sectionData = _request.hashes || _output;
        // What shows each record once its input is done: JSON, the report or
        // the summary. An output folder needs it on the worker only, for
        // summary.json; a quiet run without either asks the library for none.
        _recordShown = iSettings.json || iSettings.jsonl || !iSettings.htmlReport.empty() || !iSettings.quiet;
        _recordWanted = _recordShown || _output;
        _progress.emplace(progress ? stderr : nullptr, iInputs.size(), totalBytes);
    }

    int Run()
    {
        const WorkFn work = [this](vorn_extractor& ioExtractor, size_t iIndex) { return Process(ioExtractor, iIndex); };
        const DoneFn done = [this](size_t iIndex, InputResult&& ioResult) { Finished(iIndex, std::move(ioResult)); };
        RunInputs(_plan, work, done, [this] { _progress->Refresh(); }, kTickPeriod);
        _progress->Clear();
        int status = ExitStatus(_tally);
        std::string error;
        if (!_settings.htmlReport.empty() && !html_report::WriteReport(_settings.htmlReport, _report, error)) {
            ReportFailure(_settings.htmlReport, error);
            status = kExitUsage;
        }
        if (_settings.json) std::cout << JsonText(DocumentJson(ModeName(_settings.mode), _document, status)) << std::flush;
        return status;
    }

private:
    // On a worker thread.
    InputResult Process(vorn_extractor& ioExtractor, size_t iIndex)
    {
        // The report marks where the scan's cost defences acted, from the
        // events of the input's call.
        std::vector<html_report::StreamPoint> points;
        if (!_extras.empty()) vorn_set_diagnostic_callback(&ioExtractor, &KeepReportPoint, &points, -1);
        InputResult result = RunInput(ioExtractor, _inputs[iIndex], iIndex, _request);
        vorn_set_diagnostic_callback(&ioExtractor, nullptr, nullptr, -1);
        std::string outputError;
        const bool written = WriteResults(ioExtractor, iIndex, result, outputError);
        if (_recordWanted) TakeRecord(ioExtractor, _request, result);
        if (!written) MarkFailed(result, outputError);
        // Each worker fills only its own input's slot; the listing it makes
        // comes last, as it replaces the results on the handle.
        if (!_extras.empty()) {
            const Input& input = _inputs[iIndex];
            _extras[iIndex] = GatherReportExtras(ioExtractor, input.name, input.path, input.bytes.get(), std::move(points));
        }
        if (written && !result.outputFolder.empty() &&
            !OutputFolder::WriteText(result.outputFolder, "summary.json", JsonText(result.record), outputError))
            MarkFailed(result, outputError);
        // Freed here, on the worker, rather than on the thread that reports.
        if (!_recordShown) result.record = Json();
        return result;
    }

    // The input's results into its folder below DIR, in the library's layout;
    // false with oError when they could not all be written.
    bool WriteResults(vorn_extractor& ioExtractor, size_t iIndex, InputResult& ioResult, std::string& oError) const
    {
        if (!_output || ioResult.outcome == VORN_OUTCOME_FAILED || _settings.mode == RunMode::List) return true;
        std::string folder;
        if (!_output->Prepare(_folders[iIndex], folder, oError)) return false;
        ioResult.outputFolder = folder;
        if (vorn_write_results(&ioExtractor, folder.c_str()) == VORN_OK) return true;
        oError = LastError(ioExtractor);
        return false;
    }

    // On the calling thread, as each input finishes.
    void Finished(size_t iIndex, InputResult&& ioResult)
    {
        // A worker that failed before it named the result.
        ioResult.index = iIndex;
        if (ioResult.name.empty()) ioResult.name = _inputs[iIndex].name;
        if (_recordShown) EnsureRecord(ioResult);
        _progress->InputDone(_sizes[iIndex]);
        if (_settings.jsonl) {
            _progress->Clear();
            std::cout << JsonLine(ioResult.record) << std::flush;
        }
        _inOrder.Add(iIndex, std::move(ioResult), [this](InputResult& ioNext) { Emit(ioNext); });
    }

    void Emit(InputResult& ioResult)
    {
        _tally.Add(ioResult);
        _progress->Clear();
        const bool failed = ioResult.outcome == VORN_OUTCOME_FAILED;
        if (failed) ReportFailure(ioResult.name, ioResult.error);
        if (!_extras.empty()) _report.inputs.push_back(ReportInput(ioResult.record, std::move(_extras[ioResult.index])));
        if (_settings.json) {
            _document.push_back(std::move(ioResult.record));
        } else if (!_settings.jsonl && !_settings.quiet && !failed) {
            std::cout << (_settings.mode == RunMode::List ? ListingText(ioResult) : SummaryText(ioResult)) << std::flush;
        }
    }

    const std::vector<Input>& _inputs;
    const BatchSettings& _settings;
    RunPlan _plan;
    RunRequest _request;
    bool _recordShown = true;
    bool _recordWanted = true;
    std::vector<std::string> _folders;
    std::vector<unsigned long long> _sizes;
    std::optional<OutputFolder> _output;
    std::optional<ProgressLine> _progress;
    InOrder _inOrder;
    RunTally _tally;
    Json _document = Json::array();
    std::vector<ReportExtras> _extras;  // one per input with --html, empty without
    html_report::Report _report;
};

}  // namespace

void ReportFailure(const std::string& iInput, const std::string& iReason)
{
    std::fprintf(stderr, "vorn-extract: %s: %s\n", PrintableName(iInput).c_str(), PrintableName(iReason).c_str());
    std::fflush(stderr);
}

int RunBatch(const std::vector<Input>& iInputs, const BatchSettings& iSettings)
{
    if (!iSettings.outputDir.empty()) {
        std::string error;
        if (!PrepareOutputRoot(iSettings.outputDir, iSettings.force, error)) {
            std::fprintf(stderr, "vorn-extract: %s\n", error.c_str());
            return kExitUsage;
        }
    }
    // A report that cannot be written is found out before any work is done.
    if (!iSettings.htmlReport.empty()) {
        std::ofstream probe(fs::u8path(iSettings.htmlReport), std::ios::binary | std::ios::app);
        if (!probe) {
            std::fprintf(stderr, "vorn-extract: %s: cannot write the report: %s\n",
                         PrintableName(iSettings.htmlReport).c_str(), std::strerror(errno));
            return kExitUsage;
        }
    }
    Batch batch(iInputs, iSettings);
    return batch.Run();
}
