// vorn-extract: runs the extraction library on part and assembly files (or
// their unpacked folders) and shows, lists or copies out what it finds.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "Extraction.h"
#include "Listing.h"
#include "OutputFolder.h"
#include "Report.h"
#include "VornExtractStreamsServices.h"

namespace {

constexpr int kExitAllExtracted = 0;
constexpr int kExitAllFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSomeFailed = 3;

struct Options {
    std::vector<std::string> inputs;
    std::string outputDir;
    bool force = false;
    bool json = false;
    int config = -1;
    bool list = false;
    std::optional<int> trace;
    bool quiet = false;
};

// The one JSON document of a run, with the results of every input.
void PrintJsonDocument(const Json& iInputs)
{
    Json document;
    document["tool"] = "vorn-extract";
    document["version"] = VORN_VERSION;
    document["inputs"] = iInputs;
    std::cout << JsonText(document) << std::flush;
}

int ExitCode(int iInputs, int iFailures)
{
    if (iFailures == 0) return kExitAllExtracted;
    return iFailures == iInputs ? kExitAllFailed : kExitSomeFailed;
}

// One line on standard error that rewrites itself; only on a terminal, where
// a person watches several inputs go by.
class Progress {
public:
    Progress(bool iEnabled, size_t iTotal) : _enabled(iEnabled), _total(iTotal) {}
    ~Progress() { Clear(); }

    void Show(size_t iIndex, const std::string& iPath)
    {
        if (!_enabled) return;
        std::string line = "[" + std::to_string(iIndex + 1) + "/" + std::to_string(_total) + "] " + PrintableName(iPath);
        if (line.size() > 76) line = line.substr(0, 73) + "...";
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
        std::fflush(stderr);
        _shown = true;
    }
    void Clear()
    {
        if (!_shown) return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        _shown = false;
    }

private:
    bool _enabled;
    size_t _total;
    bool _shown = false;
};

void ReportFailure(const std::string& iPath, const std::string& iError)
{
    std::fprintf(stderr, "vorn-extract: %s: %s\n", PrintableName(iPath).c_str(), iError.c_str());
}

int RunList(const Options& iOptions)
{
    int failures = 0;
    Json inputs = Json::array();
    for (const std::string& path : iOptions.inputs) {
        std::string error;
        InputKind kind = ClassifyInput(path, error);
        // Listing reads any compound file, whatever its extension.
        std::error_code status;
        if (kind == InputKind::Unsupported && std::filesystem::is_regular_file(std::filesystem::u8path(path), status))
            kind = InputKind::PartFile;
        std::vector<TreeEntry> entries;
        const bool ok = kind != InputKind::Missing && kind != InputKind::Unsupported &&
                        ListTree(path, kind == InputKind::Folder, entries, error);
        if (!ok) ++failures;
        if (iOptions.json) {
            inputs.push_back(ListingJson(path, ok, error, entries));
        } else if (!ok) {
            ReportFailure(path, error);
        } else if (!iOptions.quiet) {
            std::cout << ListingText(path, entries) << std::flush;
        }
    }
    if (iOptions.json) PrintJsonDocument(inputs);
    return ExitCode(static_cast<int>(iOptions.inputs.size()), failures);
}

int RunExtract(const Options& iOptions)
{
    std::optional<OutputFolder> output;
    if (!iOptions.outputDir.empty()) {
        std::string error;
        if (!PrepareOutputRoot(iOptions.outputDir, iOptions.force, error)) {
            std::fprintf(stderr, "vorn-extract: %s\n", error.c_str());
            return kExitUsage;
        }
        output.emplace(iOptions.outputDir);
    }

    // Library traces and the progress line would share standard error.
    const bool showProgress = !iOptions.quiet && !iOptions.trace && iOptions.inputs.size() > 1 && isatty(STDERR_FILENO);
    Progress progress(showProgress, iOptions.inputs.size());

    int failures = 0;
    Json inputs = Json::array();
    // One service object for the run: every object of a process shares one
    // work directory, and destroying one removes it.
    VornExtractStreamsServices service;
    for (size_t i = 0; i < iOptions.inputs.size(); ++i) {
        const std::string& path = iOptions.inputs[i];
        progress.Show(i, path);
        InputResult result;
        try {
            result = ExtractInput(service, path, iOptions.config);
            if (result.ok && output) {
                output->Write(result);
                std::string error;
                if (result.ok && !output->WriteText(result, "summary.json", JsonText(InputJson(result)), error)) {
                    result.ok = false;
                    result.error = error;
                }
            }
        } catch (const std::bad_alloc&) {
            result = InputResult();
            result.path = path;
            result.error = "out of memory";
        }
        service.Cleanup();
        if (!result.ok) ++failures;

        progress.Clear();
        if (iOptions.json) {
            inputs.push_back(InputJson(result));
            if (!result.ok) ReportFailure(path, result.error);
        } else if (!iOptions.quiet) {
            std::cout << SummaryText(result) << std::flush;
        } else if (!result.ok) {
            ReportFailure(path, result.error);
        }
    }
    progress.Clear();

    if (iOptions.json) PrintJsonDocument(inputs);
    return ExitCode(static_cast<int>(iOptions.inputs.size()), failures);
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app("Extracts the bodies of part (.qtxprt) and assembly (.qtxasm) files, or of their unpacked folders.",
                 "vorn-extract");
    app.footer(
        "Exit status: 0 every input extracted, 1 every input failed, 2 usage error (also a non-empty or unusable\n"
        "-o DIR), 3 some inputs failed.\n"
        "Library traces go to standard error; with -t 1 or more they show what the library did.");
    Options options;
    app.add_option("INPUT", options.inputs, "Part or assembly file, or a folder in the unpacked form")->required();
    CLI::Option* outputOption =
        app.add_option("-o,--output", options.outputDir, "Copy every result into DIR, one folder per input")
            ->type_name("DIR");
    app.add_flag("-f,--force", options.force, "Write into a non-empty DIR (files of the same names are replaced)")
        ->needs(outputOption);
    app.add_flag("--json", options.json, "One JSON document on standard output (with SHA-256 of every buffer)");
    CLI::Option* configOption = app.add_option("-c,--config", options.config, "Extract configuration N only")
                                    ->type_name("N")
                                    ->check(CLI::NonNegativeNumber);
    CLI::Option* listOption =
        app.add_flag("--list", options.list, "List the storages and streams of each input; extracts nothing");
    listOption->excludes(outputOption)->excludes(configOption);
    app.add_option("-t,--trace", options.trace, "The library's trace level for this run (0 to 3)")
        ->type_name("N")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("-q,--quiet", options.quiet, "No summary or listing; failures still go to standard error");
    app.set_version_flag("-V,--version", std::string("vorn-extract ") + VORN_VERSION + " (library VornExtractStreams " +
                                             VORN_VERSION + ")");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : kExitUsage;
    }

    // The library reads its trace level once, at its first trace; without -t
    // it stays silent whatever the environment holds.
    if (options.trace)
        setenv("VornBRepExtractTraces", std::to_string(*options.trace).c_str(), 1);
    else
        unsetenv("VornBRepExtractTraces");

    return options.list ? RunList(options) : RunExtract(options);
}
