// vorn-extract run as a process, as a person runs it: on the bundled samples
// and on inputs built here with known payloads, so that every byte it reports
// or writes can be checked against what went in and what the library's
// accessors hand over in this process.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ToolFixture.h"
#include "VornExtractStreamsServices.h"

namespace {

using namespace tool_test;

// Drives the tool from the command line and holds its exit status, both output streams and the
// files it leaves against known values. Most tests build their inputs in the scratch folder from
// seeded payloads, start a run through Tool, and rebuild the same payloads to get the expected
// bytes or hashes. The JSON test also runs a service object on the same inputs and compares buffer
// by buffer. The tests share no results, so each makes the inputs it needs and can run alone.
class Cli : public ToolTest {};

TEST_F(Cli, SummaryOfTheBundledSamples)
{
#ifndef VORN_EXAMPLES_DIR
    GTEST_SKIP();
#else
    const std::string dir = VORN_EXAMPLES_DIR;
    // Both inputs go through one run, so the summary of the second must come out after the first
    // without disturbing the exit status.
    const ToolRun run = Tool({dir + "/bracket.qtxprt", dir + "/gearbox.qtxasm"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Nothing on standard error: no traces without -t, no progress line when
    // it is not a terminal.
    EXPECT_EQ(run.err, "");
    // Each line is searched for by itself, so extra lines and a different order pass, but leading
    // spaces and the line end must match. KiB figures are rounded to one decimal: 9000 / 1024 =
    // 8.79 gives 8.8. Imported bodies are numbered as listed, so the 5100-byte one is 2 although a
    // consumed body lies before it in the stream.
    for (const char* line : {
             "bracket.qtxprt: extracted (part file)\n",
             "  configurations extracted  0, 1\n",
             "    transmit data           9000 bytes (8.8 KiB)\n",
             "    hidden solid bodies     2, 5\n",
             "    hidden surface bodies   4\n",
             "    imported body 1         partition 4600 bytes (4.5 KiB), mesh 4400 bytes (4.3 KiB)\n",
             "    imported body 2         partition 5100 bytes (5.0 KiB), mesh none\n",
             "gearbox.qtxasm: extracted (assembly file)\n",
             "  assembly bodies           3\n",
             "    1  Gear-Body            8200 bytes (8.0 KiB)\n",
             "    2  Cover-Body           no section\n",
         })
        EXPECT_NE(run.out.find(line), std::string::npos) << "missing: " << line << "in:\n" << run.out;
#endif
}

TEST_F(Cli, BundledSamplesAreWhatTheGeneratorWrites)
{
#if !defined(VORN_MAKE_SAMPLES_TOOL) || !defined(VORN_EXAMPLES_DIR)
    GTEST_SKIP() << "the generator is not built";
#else
    // The generator writes into the scratch folder, so the committed samples are only read.
    const std::string fresh = _scratch + "/samples";
    const ToolRun run = RunProgram(VORN_MAKE_SAMPLES_TOOL, {fresh}, _scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char* name : {"bracket.qtxprt", "gearbox.qtxasm"}) {
        const std::string committed = ReadWholeFile(JoinPath(std::string(VORN_EXAMPLES_DIR), name));
        // Checked on its own, because two empty reads would compare equal below.
        EXPECT_FALSE(committed.empty()) << name;
        EXPECT_LT(committed.size(), 1u << 20) << name;
        // Compared inside EXPECT_TRUE so that a mismatch prints the hint and not two binary files.
        EXPECT_TRUE(committed == ReadWholeFile(JoinPath(fresh, name)))
            << name << " differs from the generator's output: run make-samples examples";
    }
#endif
}

// The JSON document against the accessors of a service object in this
// process, run on the same inputs; the folder form must give the same results.
TEST_F(Cli, JsonMatchesTheAccessors)
{
    const std::string part = WritePart();
    const std::string folder = _scratch + "/bracket-folder";
    ASSERT_TRUE(PartTree().WriteFolder(folder));
    const std::string assembly = WriteAssembly({{"Gear-Body", Transmit(31)}, {"Cover-Body", ""}, {"Pin", Transmit(32)}});

    const ToolRun run = Tool({"--json", part, folder, assembly});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json document = Json::parse(run.out);  // standard output holds the document and nothing else
    std::vector<std::string> topKeys;
    for (const auto& item : document.items()) topKeys.push_back(item.key());
    EXPECT_EQ(topKeys, (std::vector<std::string>{"schema", "tool", "version", "mode", "inputs", "totals", "exit_status"}));
    EXPECT_EQ(document["schema"], 1);
    ASSERT_EQ(document["inputs"].size(), 3u);

    const auto blobMatches = [](const Json& iBlob, char* iData, int iSize) {
        if (!iData) return iBlob.is_null();
        const std::string bytes(iData, static_cast<size_t>(iSize));
        delete[] iData;
        return !iBlob.is_null() && iBlob["size"] == iSize && iBlob["sha256"] == Sha256(bytes);
    };
    VornExtractStreamsServices service;
    const std::vector<std::string> inputs{part, folder, assembly};
    for (size_t k = 0; k < inputs.size(); ++k) {
        SCOPED_TRACE(inputs[k]);
        const Json& input = document["inputs"][k];
        std::vector<std::string> keys;
        for (const auto& item : input.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"index", "path", "kind", "result", "error", "hresult",
                                                  "configurations", "assembly_bodies", "sections", "entries",
                                                  "diagnostics", "notes", "output"}));
        EXPECT_EQ(input["index"], k) << "inputs come out in the order given";
        EXPECT_EQ(input["result"], "extracted");
        const ZELUnicodeString path(inputs[k].c_str());
        ASSERT_EQ(k == 1 ? service.ExtractStreamsFromDirectory(path, -1) : service.ExtractStreams(path, -1), 0);

        std::vector<int> numbers;
        for (const Json& configuration : input["configurations"]) {
            const int n = configuration["number"];
            numbers.push_back(n);
            int size = 0;
            char* data = service.GetPartData(n, size);
            EXPECT_TRUE(blobMatches(configuration["transmit"], data, size)) << "transmit of " << n;
            size = 0;
            data = service.GetMeshData(n, size);
            EXPECT_TRUE(blobMatches(configuration["mesh"], data, size)) << "mesh of " << n;
            const ZELOmxArray<int> solid = service.GetHiddenSolidBodies(n);
            const ZELOmxArray<int> surface = service.GetHiddenSurfaceBodies(n);
            EXPECT_EQ(configuration["hidden_solid_bodies"], std::vector<int>(solid.begin(), solid.end()));
            EXPECT_EQ(configuration["hidden_surface_bodies"], std::vector<int>(surface.begin(), surface.end()));
            const Json& imported = configuration["imported_bodies"];
            for (int i = 1; i <= static_cast<int>(imported.size()) + 1; ++i) {
                char* partition = nullptr;
                char* mesh = nullptr;
                int partitionSize = 0;
                int meshSize = 0;
                const long result =
                    service.GetBinaryImportedBodyPartitionAndMesh(n, i, partition, partitionSize, mesh, meshSize);
                if (i > static_cast<int>(imported.size())) {
                    EXPECT_NE(result, 0) << "the tool lists every imported body";
                    break;
                }
                EXPECT_TRUE(blobMatches(imported.at(static_cast<size_t>(i - 1))["partition"], partition, partitionSize));
                EXPECT_TRUE(blobMatches(imported.at(static_cast<size_t>(i - 1))["mesh"], mesh, meshSize));
            }
        }
        EXPECT_EQ(numbers, (k < 2 ? std::vector<int>{0, 3} : std::vector<int>{0}));

        const Json& bodies = input["assembly_bodies"];
        ASSERT_EQ(static_cast<int>(bodies.size()), service.GetNumOfAssemblyBodies());
        for (int i = 1; i <= service.GetNumOfAssemblyBodies(); ++i) {
            int size = 0;
            char* data = service.GetBinaryAssemblyBody(i, size);
            EXPECT_TRUE(blobMatches(bodies.at(static_cast<size_t>(i - 1))["data"], data, size)) << "assembly body " << i;
            const std::string name = bodies.at(static_cast<size_t>(i - 1))["name"];
            size = 0;
            data = service.GetBinaryAssemblyBodyFromName(ZELUnicodeString(name.c_str()), size);
            EXPECT_TRUE(blobMatches(bodies.at(static_cast<size_t>(i - 1))["data"], data, size)) << "the name belongs to body " << i;
        }
        service.Cleanup();
    }
    // The inputs as built: the consumed imported body is left out.
    const Json& first = document["inputs"][0]["configurations"][0];
    EXPECT_EQ(first["imported_bodies"].size(), 2u);
    EXPECT_EQ(first["imported_bodies"][1]["partition"]["sha256"], Sha256(Transmit(14, 4700)));
    std::map<std::string, Json> byName;
    for (const Json& body : document["inputs"][2]["assembly_bodies"]) byName[body["name"]] = body["data"];
    ASSERT_EQ(byName.size(), 3u);
    EXPECT_TRUE(byName["Cover-Body"].is_null());
    EXPECT_EQ(byName["Gear-Body"]["sha256"], Sha256(Transmit(31)));
    EXPECT_EQ(byName["Pin"]["sha256"], Sha256(Transmit(32)));

    const ToolRun one = Tool({"--json", "-c", "3", part});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    const Json only = Json::parse(one.out)["inputs"][0]["configurations"];
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0]["number"], 3);
    EXPECT_EQ(only[0]["hidden_solid_bodies"], std::vector<int>{7});
}

// Compares complete maps of relative path to content, so a surplus file fails the test just as a
// missing or altered one does.
TEST_F(Cli, OutputFolderHoldsEveryBufferAndIsNotOverwritten)
{
    const std::string part = WritePart();
    const std::string assembly = WriteAssembly({{"Gear-Body", Transmit(31)}, {"Cover-Body", ""}});
    const std::string out = _scratch + "/out";

    const ToolRun run = Tool({"-q", "-o", out, part, assembly});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    std::map<std::string, std::string> expected;
    for (const auto& [name, bytes] : PartFiles()) expected["bracket.qtxprt/" + name] = bytes;
    // Attachment files carry the bare attachment name. Cover-Body gets no entry, since a body
    // without a section must leave no file.
    expected["gearbox.qtxasm/assembly/Gear-Body"] = Transmit(31);
    expected["gearbox.qtxasm/config-0/transmit.bin"] = Transmit(41);
    std::map<std::string, std::string> written = FilesBelow(out);
    // Each input's folder also carries its part of the JSON document.
    for (const char* input : {"bracket.qtxprt", "gearbox.qtxasm"}) {
        const std::string summary = std::string(input) + "/summary.json";
        // Asserted first, because operator[] on a missing path would add an empty string, and
        // parsing that throws.
        ASSERT_EQ(written.count(summary), 1u) << summary;
        const Json json = Json::parse(written[summary]);
        EXPECT_EQ(json["result"], "extracted");
        for (const Json& configuration : json["configurations"]) {
            if (configuration["transmit"].is_null()) continue;
            // The path is relative to the input's own folder, such as config-3/transmit.bin, so it
            // does not contain DIR or the input's name.
            EXPECT_EQ(configuration["transmit"]["file"],
                      "config-" + std::to_string(configuration["number"].get<int>()) + "/transmit.bin");
        }
        // Taken out once checked, so that the comparison below covers only the extracted buffers.
        written.erase(summary);
    }
    EXPECT_EQ(written, expected);

    // A non-empty folder is refused before anything is extracted or written.
    ASSERT_TRUE(WriteWholeFile(out + "/bracket.qtxprt/config-0/transmit.bin", "changed"));
    // The text put into transmit.bin is a marker: had this run written anything there, the file
    // would hold Transmit(1) again.
    const ToolRun again = Tool({"-o", out, part});
    EXPECT_EQ(again.exitCode, 2);
    EXPECT_NE(again.err.find("not empty"), std::string::npos) << again.err;
    EXPECT_EQ(ReadWholeFile(out + "/bracket.qtxprt/config-0/transmit.bin"), "changed");

    // The same folder is accepted with -f, and the marker has to give way to the extracted bytes.
    const ToolRun forced = Tool({"-q", "-f", "-o", out, part});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(ReadWholeFile(out + "/bracket.qtxprt/config-0/transmit.bin"), Transmit(1));
}

// Attachment names come from the file; none of them may put a file outside
// DIR, in either input form. Each lands under the library's file name.
TEST_F(Cli, HostileAttachmentNamesLandNowhereOutsideTheFolder)
{
    const std::vector<std::string> hostile{"../escape", "..", "sub\\..\\up", "c:drive", "esc\x1B[2Jcsi\xC2\x9B"};
    const std::vector<std::string> fileNames{"%..%2Fescape", "%.%2E", "%sub%5C..%5Cup", "%c%3Adrive",
                                             "%esc%1B%5B2%4Acsi%u009B"};
    struct Case {
        const char* what;
        bool folder;
    };
    for (const Case& c : {Case{"compound file", false}, Case{"folder", true}}) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, std::string>> attachments{{"Good-Body", Transmit(51)}};
        for (size_t i = 0; i < hostile.size(); ++i) {
            // The folder form cannot hold "/" or ".." as file names at all.
            if (c.folder && (hostile[i].find('/') != std::string::npos || hostile[i] == "..")) continue;
            attachments.push_back({hostile[i], Transmit(60 + static_cast<unsigned int>(i))});
        }
        const std::string base = _scratch + (c.folder ? "/folder-case" : "/file-case");
        fs::create_directories(base);
        std::string input;
        if (c.folder) {
            input = base + "/gearbox";
            ASSERT_TRUE(AssemblyTree(attachments, 25).WriteFolder(input));
        } else {
            input = base + "/gearbox.qtxasm";
            ASSERT_TRUE(AssemblyTree(attachments).WriteCompound(input));
        }
        const std::string out = base + "/out/inner";
        const ToolRun run = Tool({"-o", out, input});
        EXPECT_EQ(run.exitCode, 0) << run.err;

        // Everything that exists below base is the input, or inside DIR.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(base)) {
            const std::string path = entry.path().string();
            const bool inInput = path.rfind(input, 0) == 0;
            const bool inOut = path.rfind(out + "/", 0) == 0 || path == out || path == base + "/out";
            EXPECT_TRUE(inInput || inOut) << path << " was written outside DIR";
        }
        const std::string bodies = c.folder ? "gearbox/assembly" : "gearbox.qtxasm/assembly";
        std::map<std::string, std::string> expected{{"Good-Body", Transmit(51)}};
        for (size_t i = 0; i < hostile.size(); ++i)
            if (!c.folder || (hostile[i].find('/') == std::string::npos && hostile[i] != ".."))
                expected[fileNames[i]] = Transmit(60 + static_cast<unsigned int>(i));
        EXPECT_EQ(FilesBelow(JoinPath(out, bodies)), expected);
        // The bodies are shown under their own names, a backslash as it is,
        // and only what would change the terminal escaped.
        EXPECT_NE(run.out.find("c:drive"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("sub\\..\\up"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("esc\\x1B[2Jcsi\\xC2\\x9B"), std::string::npos) << run.out;
    }
}

TEST_F(Cli, ListShowsTheTreeWithoutExtracting)
{
    const std::string part = WritePart();
    const ToolRun run = Tool({"--list", part});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The builder makes the same stream again, so the expected size follows the payloads instead
    // of being written down here.
    const std::string partitionSize = std::to_string(Stream({Transmit(1), MeshPayload(2)}).size());
    // The layer's order: shorter names first, a storage's children right behind it.
    const std::vector<std::string> lines{
        "  storage            -  Contents/\n",
        "  stream  " + std::string(12 - partitionSize.size(), ' ') + partitionSize + "  Contents/Config-0-Partition\n",
        "  storage            -  _MO_VERSION_13169/\n",
        "  storage            -  Config-0-FeatureBodies/\n",
        "  stream  ",  // LocalBodies' size line
    };
    size_t at = 0;
    for (const std::string& line : lines) {
        // The search resumes behind the previous match, so the lines must come in this order,
        // though others may stand between them.
        const size_t found = run.out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "in:\n" << run.out;
        at = found + line.size();
    }
    EXPECT_NE(run.out.find("Config-0-FeatureBodies/LocalBodies\n"), std::string::npos);
    // Finding the text at position 0 means the output starts with the path as it was given.
    EXPECT_EQ(run.out.rfind(part + ":\n", 0), 0u);
    // No extraction: the library made no work directory.
    EXPECT_TRUE(fs::is_empty(_environment.TempDir()));

    const ToolRun json = Tool({"--list", "--json", part});
    ASSERT_EQ(json.exitCode, 0);
    const Json entries = Json::parse(json.out)["inputs"][0]["entries"];
    // The JSON gives a storage size 0 where the text shows a dash, and keeps the slash at the end
    // of its name.
    EXPECT_EQ(entries[0], (Json{{"kind", "storage"}, {"size", 0}, {"name", "Contents/"}}));
}

TEST_F(Cli, LibraryTracesOnlyWithTheTraceOption)
{
    const std::string part = WritePart();
    // A level in the environment does not reach the tool's output by itself.
    SetTestEnvironmentVariable("VornBRepExtractTraces", "3");
    // This output is kept as the reference for the traced run at the end.
    const ToolRun silent = Tool({part});
    EXPECT_EQ(silent.exitCode, 0);
    EXPECT_EQ(silent.err, "");
    // The variable is still set to 3 here, so the absent level 1 message also shows that the
    // option decides the level.
    const ToolRun outline = Tool({"-t", "0", part});
    EXPECT_EQ(outline.exitCode, 0);
    EXPECT_NE(outline.err.find("Entering VornExtractStreamsServices::ExtractStreams for "), std::string::npos);
    EXPECT_EQ(outline.err.find("Zipped file BF possible"), std::string::npos) << "level 1 is not written at -t 0";
    const ToolRun traced = Tool({"-t", "1", part});
    EXPECT_NE(traced.err.find("Zipped file BF possible"), std::string::npos) << traced.err;
    EXPECT_EQ(traced.out, silent.out) << "traces stay on standard error";
    // Cleared so that later tests do not inherit it. An ASSERT added above would return before
    // this line.
    UnsetTestEnvironmentVariable("VornBRepExtractTraces");
}

}  // namespace

namespace {

// How often the traced run opened iPath, from an strace log of open calls.
int OpensOf(const std::string& iLog, const std::string& iPath)
{
    int opens = 0;
    // The quotes that strace prints around a path make the match exact: a longer path starting
    // with iPath is not counted. Failed opens count as well, and a path that strace has to escape
    // would not be found.
    const std::string quoted = "\"" + iPath + "\"";
    for (size_t at = iLog.find(quoted); at != std::string::npos; at = iLog.find(quoted, at + 1)) ++opens;
    return opens;
}

// Everything the tool shows of an input comes from one extraction: it does
// not open the input again to learn configuration numbers or attachment names.
TEST_F(Cli, OpensEachInputOnce)
{
    // A trial run covers both a missing strace and a system that forbids tracing; either gives a
    // non-zero status.
    if (std::system("strace -o /dev/null true > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace cannot trace here";
    const std::string part = WritePart();
    const std::string assembly = WriteAssembly({{"Body1", Transmit(51)}, {"Body2", Transmit(52)}});
    const std::string log = _scratch + "/opens.log";
    // -f follows threads and child processes, so an open made by a worker is counted too. The
    // trace goes to a log file, which leaves standard output to the JSON document, and strace
    // passes on the exit status of the tool.
    const ToolRun run = RunProgram("/usr/bin/strace", {"-f", "-e", "trace=open,openat,creat", "-o", log, kTool, "--json",
                                                       part, assembly},
                                   _scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json document = Json::parse(run.out);
    ASSERT_EQ(document["inputs"].size(), 2u);
    // The run must really have delivered configuration numbers and attachment names, or a single
    // open would prove nothing.
    EXPECT_EQ(document["inputs"][0]["configurations"].size(), 2u);
    EXPECT_EQ(document["inputs"][1]["assembly_bodies"][1]["name"], "Body2");
    const std::string opens = ReadWholeFile(log);
    // Exactly one: 0 would mean the log never named the input, 2 that something went back to it.
    EXPECT_EQ(OpensOf(opens, part), 1) << opens;
    EXPECT_EQ(OpensOf(opens, assembly), 1) << opens;
}

}  // namespace
