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
#include "HtmlServiceInputs.h"
#include "OutputFolder.h"
#include "Outcome.h"
#include "Portable.h"
#include "Progress.h"
#include "Report.h"
#include "Runner.h"
#include "Scan.h"
#include "VornCatalogue.h"
#include "VornExtractStreamsServices.h"
#include "ZELUnicodeString.h"

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kTickPeriod(100);

// The name of the input's work directory, as the library derives it: the
// last path component (empty for a path that ends in "/"), blanks taken off.
// Never empty, so that inputs of an empty name wait for each other too.
std::string WorkDirectoryKey(const Input& iInput)
{
    ZELUnicodeString name(ZELOmxFilePath(iInput.path).GetFileName().c_str());
    name.Strip(3);
    return std::string("name:") + name.CastToCharPtr();
}

unsigned long long InputSize(const Input& iInput)
{
    std::error_code error;
    const auto size = fs::file_size(fs::u8path(iInput.path), error);
    return error ? 0 : static_cast<unsigned long long>(size);
}

void CopyDiagnostics(const VornExtractStreamsServices& iService, InputResult& ioResult)
{
    for (const VornDiagnostic& diagnostic : VornLastExtractionDiagnostics(iService))
        ioResult.diagnostics.push_back(
            {VornEventKindName(diagnostic.kind), diagnostic.stream, diagnostic.configuration, diagnostic.text});
}

template <typename BlobFn>
void ForEachBlob(InputResult& ioResult, BlobFn iFn)
{
    for (ConfigurationResult& configuration : ioResult.configurations) {
        iFn(configuration.transmit);
        iFn(configuration.mesh);
        for (ImportedBody& body : configuration.imported) {
            iFn(body.partition);
            iFn(body.mesh);
        }
    }
    for (AssemblyBody& body : ioResult.assemblyBodies) iFn(body.data);
    for (ScannedSection& section : ioResult.sections) iFn(section.data);
}

// Only the JSON reports (on standard output or in the output folder) show
// hashes; the text summary and -q do not, and hashing every buffer is a large
// share of an extraction's time.
void HashBlobs(InputResult& ioResult)
{
    ForEachBlob(ioResult, [](Blob& ioBlob) {
        if (ioBlob.present && ioBlob.sha256.empty()) ioBlob.sha256 = Sha256Hex(ioBlob.bytes.get(), ioBlob.size);
    });
}

// Once written and hashed, a result keeps only sizes and hashes: a batch
// holds results that finished early until their turn comes.
void DropBytes(InputResult& ioResult)
{
    ForEachBlob(ioResult, [](Blob& ioBlob) { ioBlob.bytes.reset(); });
}

void WriteResults(const std::optional<OutputFolder>& iOutput, const std::string& iFolder, InputResult& ioResult)
{
    if (!iOutput || !ioResult.ok) return;
    iOutput->Write(ioResult, iFolder);
    std::string error;
    if (ioResult.ok && !iOutput->WriteText(ioResult, "summary.json", JsonText(InputJson(ioResult)), error)) {
        ioResult.ok = false;
        ioResult.error = error;
    }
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
        unsigned long long totalBytes = 0;
        for (const Input& input : iInputs) {
            _plan.exclusiveKeys.push_back(WorkDirectoryKey(input));
            _sizes.push_back(InputSize(input));
            totalBytes += _sizes.back();
        }
        _plan.count = iInputs.size();
        if (!iSettings.htmlReport.empty()) {
            _extras.resize(iInputs.size());
            _report.version = VORN_VERSION;
            _report.mode = iSettings.mode == BatchMode::Scan ? "scan" : "extract";
        }
        _plan.workers = iSettings.jobs;
        const bool wanted = ProgressWanted({iInputs.size(), iSettings.quiet, iSettings.tracing,
                                            StandardErrorIsTerminal(), std::getenv("TERM")});
        _progress.emplace(wanted ? stderr : nullptr, iInputs.size(), totalBytes);
    }

    int Run()
    {
        const WorkFn work = [this](VornExtractStreamsServices& ioService, size_t iIndex) {
            return Process(ioService, iIndex);
        };
        const DoneFn done = [this](size_t iIndex, InputResult&& ioResult) { Finished(iIndex, std::move(ioResult)); };
        RunInputs(_plan, work, done, [this] { _progress->Refresh(); }, kTickPeriod);
        _progress->Clear();
        int status = ExitStatus(_tally);
        std::string error;
        if (!_settings.htmlReport.empty() && !html_report::WriteReport(_settings.htmlReport, _report, error)) {
            ReportFailure(_settings.htmlReport, error);
            status = kExitUsage;
        }
        if (_settings.json)
            std::cout << JsonText(DocumentJson(_settings.mode == BatchMode::Scan ? "scan" : "extract", _document,
                                               status))
                      << std::flush;
        return status;
    }

private:
    // On a worker thread.
    InputResult Process(VornExtractStreamsServices& ioService, size_t iIndex)
    {
        const Input& input = _inputs[iIndex];
        InputResult result;
        if (_settings.mode == BatchMode::Scan) {
            result = ScanInput(input.path);
            JudgeScan(result);
        } else {
            result = ExtractInput(ioService, input.path, _settings.config);
            if (result.libraryCalled) CopyDiagnostics(ioService, result);
            JudgeExtraction(result, _settings.config);
        }
        result.index = iIndex;
        result.name = input.name;
        // Each worker fills only its own input's slot.
        if (!_extras.empty()) _extras[iIndex] = GatherServiceReportExtras(ioService, input, result);
        if (_settings.json || _settings.jsonl || _output) HashBlobs(result);
        WriteResults(_output, _folders.empty() ? std::string() : _folders[iIndex], result);
        ioService.Cleanup();
        DropBytes(result);
        return result;
    }

    // On the calling thread, as each input finishes.
    void Finished(size_t iIndex, InputResult&& ioResult)
    {
        // A worker that failed before it named the result.
        ioResult.index = iIndex;
        if (ioResult.name.empty()) ioResult.name = _inputs[iIndex].name;
        _progress->InputDone(_sizes[iIndex]);
        if (_settings.jsonl) {
            _progress->Clear();
            std::cout << JsonLine(InputJson(ioResult)) << std::flush;
        }
        _inOrder.Add(iIndex, std::move(ioResult), [this](InputResult& ioNext) { Emit(ioNext); });
    }

    void Emit(const InputResult& iResult)
    {
        _tally.Add(iResult);
        _progress->Clear();
        if (!iResult.ok) ReportFailure(iResult.name, iResult.error);
        if (!_extras.empty()) _report.inputs.push_back(ReportInput(InputJson(iResult), std::move(_extras[iResult.index])));
        if (_settings.json) {
            _document.push_back(InputJson(iResult));
        } else if (!_settings.jsonl && !_settings.quiet && iResult.ok) {
            std::cout << SummaryText(iResult) << std::flush;
        }
    }

    const std::vector<Input>& _inputs;
    const BatchSettings& _settings;
    RunPlan _plan;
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
