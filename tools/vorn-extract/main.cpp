// vorn-extract: runs the extraction library on part and assembly files (or
// their unpacked folders) and shows, lists or copies out what it finds.
#include <CLI/CLI.hpp>


#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Batch.h"
#include "Help.h"
#include "Inputs.h"
#include "Outcome.h"
#include "Portable.h"
#include "WorkDirectory.h"

namespace {

struct Options {
    InputRequest request;
    std::string outputDir;
    bool force = false;
    bool json = false;
    bool jsonl = false;
    int config = -1;
    bool list = false;
    bool scan = false;
    std::string htmlReport;
    int jobs = 0;
    std::optional<int> trace;
    std::optional<unsigned long long> scanBudget;
    bool quiet = false;
};

int DefaultJobs()
{
    // The standard allows 0 here when the number of cores cannot be determined.
    const unsigned int cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

void AddOptions(CLI::App& ioApp, Options& ioOptions)
{
    ioApp.add_option("INPUT", ioOptions.request.arguments,
                     "Part or assembly file, a folder in the unpacked form, or - for standard input");
    ioApp.add_flag("-r,--recursive", ioOptions.request.recursive,
                   "Walk folders for .qtxprt and .qtxasm files (any case) and for unpacked folders "
                   "(those holding a Contents folder or an _MO_VERSION_ entry)");
    ioApp.add_option("--files-from", ioOptions.request.filesFrom, "Read input names from FILE, one a line (- for "
                                                                  "standard input)")
        ->type_name("FILE");
    ioApp.add_flag("-0,--null", ioOptions.request.nulSeparated, "Names in the --files-from list end with NUL");
    CLI::Option* outputOption =
        ioApp.add_option("-o,--output", ioOptions.outputDir,
                         "Copy every result into DIR, one folder per input mirroring its path below the "
                         "inputs' common folder; not with --list")
            ->type_name("DIR");
    ioApp.add_flag("-f,--force", ioOptions.force, "With -o: write into a non-empty DIR, replacing the folders of this run's inputs")
        ->needs(outputOption);
    CLI::Option* jsonOption =
        ioApp.add_flag("--json", ioOptions.json, "One JSON document on standard output, with the SHA-256 of every buffer");
    ioApp.add_flag("--jsonl", ioOptions.jsonl, "One JSON line per input on standard output, as soon as it is done; not "
                       "with --json")
        ->excludes(jsonOption);
    CLI::Option* configOption = ioApp.add_option("-c,--config", ioOptions.config, "Extract configuration N only (0 or more)")
                                    ->type_name("N")
                                    ->check(CLI::NonNegativeNumber);
    CLI::Option* listOption =
        ioApp.add_flag("--list", ioOptions.list, "List the storages and streams of each input; extracts nothing (not with -o, "
                       "-c or --scan)");
    listOption->excludes(outputOption)->excludes(configOption);
    ioApp.add_flag("--scan", ioOptions.scan,
                   "Scan each whole file for compressed sections, whatever its name or container, "
                   "and list them; not with -c")
        ->excludes(listOption)
        ->excludes(configOption);
    ioApp.add_option("--html", ioOptions.htmlReport,
                     "Write one self-contained HTML page to REPORT: each input's tree, byte maps of its "
                     "streams with every section found, its bodies and diagnostics (not with --list)")
        ->type_name("REPORT")
        ->excludes(listOption);
    ioApp.add_option("-j,--jobs", ioOptions.jobs, "Extract N inputs at a time, 1 to 4096 (default: the number of cores)")
        ->type_name("N")
        ->check(CLI::Range(1, 4096));
    ioApp.add_option("-t,--trace", ioOptions.trace, "The library's trace level for this run (0 to 3)")
        ->type_name("N")
        ->check(CLI::Range(0, 3));
    ioApp.add_option("--scan-budget", ioOptions.scanBudget,
                     "Inflate output the scans may spend on candidates that are no sections, in bytes per "
                     "byte of stream passed (default 192; 0: no bound, for badly damaged media)")
        ->type_name("N")
        ->check(CLI::NonNegativeNumber);
    ioApp.add_flag("-q,--quiet", ioOptions.quiet, "No summary or listing; failures still go to standard error");
    ioApp.set_version_flag("-V,--version", std::string("vorn-extract ") + VORN_VERSION +
                                               " (library VornExtractStreams " + VORN_VERSION + ")");
}

BatchSettings SettingsOf(const Options& iOptions)
{
    BatchSettings settings;
    settings.mode = iOptions.list ? RunMode::List : iOptions.scan ? RunMode::Scan : RunMode::Extract;
    settings.config = iOptions.config;
    // Listing reads each input's tree only; it is quick, so it runs in order
    // on one thread.
    settings.jobs = iOptions.list ? 1 : iOptions.jobs > 0 ? iOptions.jobs : DefaultJobs();
    settings.json = iOptions.json;
    settings.jsonl = iOptions.jsonl;
    settings.quiet = iOptions.quiet;
    settings.tracing = iOptions.trace.has_value();
    settings.scanBudget = iOptions.scanBudget;
    settings.outputDir = iOptions.outputDir;
    settings.force = iOptions.force;
    settings.htmlReport = iOptions.htmlReport;
    return settings;
}

}  // namespace

int main(int argc, char** argv)
{
    UseBinaryStandardStreams();
    std::vector<std::string> arguments = Utf8Arguments(argc, argv);
    std::vector<char*> argumentPointers;
    for (std::string& argument : arguments) argumentPointers.push_back(argument.data());
    CLI::App app("Extracts the bodies of part (.qtxprt) and assembly (.qtxasm) files, or of their unpacked folders.",
                 "vorn-extract");
    app.footer(
        "Exit status: 0 every input extracted, 1 every input failed, 2 usage error (also a non-empty or unusable "
        "-o DIR), 3 some inputs failed, 4 none failed but some results are partial. An input that yields nothing "
        "has failed. Library traces go to standard error; with -t 1 or more they show what the library did.");
    app.formatter(std::make_shared<HelpFormatter>());
    Options options;
    AddOptions(app, options);
    try {
        app.parse(static_cast<int>(argumentPointers.size()), argumentPointers.data());
        if (options.request.arguments.empty() && options.request.filesFrom.empty())
            throw CLI::RequiredError("INPUT or --files-from");
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : kExitUsage;
    }

    // The library reads its trace level once, at its first trace; without -t
    // it stays silent whatever the environment holds.
    if (options.trace)
        SetVariable("VornBRepExtractTraces", std::to_string(*options.trace));
    else
        UnsetVariable("VornBRepExtractTraces");

    // Declared first so that it goes last, with everything written below it.
    RunDirectory runDirectory;
    runDirectory.Create();
    std::vector<Input> inputs;
    std::string error;
    if (!GatherInputs(options.request, inputs, error)) {
        std::fprintf(stderr, "vorn-extract: %s\n", error.c_str());
        return kExitUsage;
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "vorn-extract: no inputs found\n");
        return kExitAllFailed;
    }
    return RunBatch(inputs, SettingsOf(options));
}
