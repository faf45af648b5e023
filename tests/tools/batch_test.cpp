// vorn-extract on batches, run as a process: where inputs come from, the
// order and honesty of what it reports, the JSON it writes (checked against
// the published schema every time), the output folders and the progress line.
#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "ToolFixture.h"

namespace {

using namespace tool_test;

// Runs the built command-line tool as a child process, with inputs planted in a scratch directory
// made for the test, and compares its exit status, captured output, JSON and written files with
// payloads the test knows in advance. PartAt() and Dir() lay out inputs, Tool() runs the program,
// and SchemaCheckedJson() parses what it printed before Paths() or direct lookups examine it. The
// statuses expected here are 0 for success, 1 when no input succeeded, 2 for a usage error or an
// unreadable list, 3 when only some inputs failed, and 4 when results are partial but none failed.
class Batch : public ToolTest {
protected:
    // Missing parents are created too, and a directory that already exists is no error, so the
    // returned path can be written into at once.
    std::string Dir(const std::string& iRelative)
    {
        const std::string path = JoinPath(_scratch, iRelative);
        fs::create_directories(path);
        return path;
    }
    // Unlike WritePart(), this accepts nested paths, so the parent folders must exist before the
    // file is written. The content is the same PartTree() for all callers: two such inputs differ
    // only in their path.
    std::string PartAt(const std::string& iRelative)
    {
        const std::string path = JoinPath(_scratch, iRelative);
        fs::create_directories(fs::path(path).parent_path());
        EXPECT_TRUE(PartTree().WriteCompound(path));
        return path;
    }
    // Keeps document order and repeated paths, so comparing the result with a vector checks both
    // the order and the number of inputs. The document is const, so operator[] cannot add a
    // missing key: it must already hold "inputs".
    std::vector<std::string> Paths(const Json& iDocument)
    {
        std::vector<std::string> paths;
        for (const Json& input : iDocument["inputs"]) paths.push_back(input["path"]);
        return paths;
    }
};

TEST_F(Batch, InputsFromWalksListsAndStandardInput)
{
    const std::string part = PartAt("tree/a/bracket.qtxprt");
    // The upper-case extension must still match. The content remains a part with two
    // configurations, which is why the loop below can expect the same result for this input as for
    // the others.
    fs::copy_file(part, _scratch + "/tree/a/Upper.QTXASM");
    // A valid part under an extension the walk does not take: its absence from the expected list
    // shows that the walk chooses files by name, not by content.
    fs::copy_file(part, _scratch + "/tree/a/notes.txt");
    PartAt("tree/c/deep/d.QtxPrt");
    // An unpacked folder is one input; what lies inside it is not walked.
    ASSERT_TRUE(PartTree().WriteFolder(_scratch + "/tree/b/unpacked"));
    fs::copy_file(part, _scratch + "/tree/b/unpacked/inner.qtxprt");
    // A link to a folder is not followed: the walk would find inputs twice.
    fs::create_directory_symlink(_scratch + "/tree/a", _scratch + "/tree/link");
    const std::string tree = _scratch + "/tree";
    // The expected order is sorted by bytes, whatever order the file system lists entries in:
    // "Upper" comes before "bracket" because 'U' is less than 'b'.
    const std::vector<std::string> walked{tree + "/a/Upper.QTXASM", tree + "/a/bracket.qtxprt", tree + "/b/unpacked",
                                          tree + "/c/deep/d.QtxPrt"};

    const std::string lines = _scratch + "/list.txt";
    // One entry ends in CR LF and an empty line follows it; the tool must drop the CR and skip the
    // empty line, leaving two inputs.
    ASSERT_TRUE(WriteWholeFile(lines, part + "\r\n\n" + tree + "/b/unpacked\n"));
    const std::string nul = _scratch + "/list.nul";
    const std::string oddName = Dir("odd") + "/line\nbreak.qtxprt";
    fs::copy_file(part, oddName);
    // The terminators are built with std::string(1, '\0') because a "\0" literal would be appended
    // as an empty C string. With NUL between entries, the newline in the odd name is part of the
    // path.
    ASSERT_TRUE(WriteWholeFile(nul, oddName + std::string(1, '\0') + part + std::string(1, '\0')));

    // Empty paths mean that the run must end before it writes a document: standard output stays
    // empty and the message goes to standard error.
    struct Case {
        std::vector<std::string> args;
        const char* stdinPath;
        int exitCode;
        std::vector<std::string> paths;
    };
    // Repeated inputs are not merged: the part given both after -r and in the list appears twice,
    // with command-line inputs ahead of listed ones. Standard input can serve as an input or as
    // the list, but not both, hence status 2. A walk that finds nothing is a failed run with
    // status 1, not a usage error.
    const std::vector<Case> cases{
        {{"-r", tree}, "/dev/null", 0, walked},
        {{"--files-from", lines}, "/dev/null", 0, {part, tree + "/b/unpacked"}},
        {{"--files-from", "-", "-0"}, nul.c_str(), 0, {oddName, part}},
        {{"-", part}, part.c_str(), 0, {"-", part}},
        {{"-r", part, "--files-from", lines}, "/dev/null", 0, {part, part, tree + "/b/unpacked"}},
        {{"-", "--files-from", "-"}, part.c_str(), 2, {}},
        {{"--files-from", _scratch + "/no-such-list"}, "/dev/null", 2, {}},
        {{"-r", Dir("empty")}, "/dev/null", 1, {}},
    };
    for (const Case& c : cases) {
        std::string command;
        for (const std::string& arg : c.args) command += " " + arg;
        SCOPED_TRACE(command);
        std::vector<std::string> args{"--json", "-j", "2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The null second member leaves standard error captured in run.err, which the checks below
        // need.
        const ToolRun run = Tool(args, {c.stdinPath, nullptr, {}});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        if (c.paths.empty()) {
            EXPECT_EQ(run.out, "");
            // Searching backwards from position 0 can match only at the very start, so this
            // asserts that the message begins with the tool's name.
            EXPECT_EQ(run.err.rfind("vorn-extract: ", 0), 0u) << run.err;
            continue;
        }
        const Json document = SchemaCheckedJson(run.out);
        EXPECT_EQ(Paths(document), c.paths);
        for (const Json& input : document["inputs"]) {
            EXPECT_EQ(input["result"], "extracted") << input["path"];
            // Configurations 0 and 3 count as two: the gap in the numbering must not produce
            // entries for 1 and 2.
            EXPECT_EQ(input["configurations"].size(), 2u) << input["path"];
        }
    }
}

// Workers finish in any order; what the tool prints does not show it.
// Same-named inputs in two folders are in the batch too: the tool runs them
// one after the other, as their work directories would be the same.
TEST_F(Batch, ParallelRunsReportInInputOrder)
{
    std::vector<std::string> inputs;
    for (int i = 0; i < 12; ++i) {
        const std::string path = PartAt("many/part-" + std::to_string(i) + ".qtxprt");
        inputs.push_back(path);
        // Adds a missing file after parts 0, 3, 6 and 9. With the two same-named parts below, the
        // batch has 18 inputs, of which 4 fail, so the status is 3.
        if (i % 3 == 0) inputs.push_back(_scratch + "/missing-" + std::to_string(i) + ".qtxprt");
    }
    inputs.push_back(PartAt("x/same.qtxprt"));
    inputs.push_back(PartAt("y/same.qtxprt"));

    // Captures the inputs by reference, so the runs share one list and differ only in their
    // options.
    const auto run = [&](const std::vector<std::string>& iOptions) {
        std::vector<std::string> args = iOptions;
        args.insert(args.end(), inputs.begin(), inputs.end());
        return Tool(args);
    };
    const ToolRun serialJson = run({"--json", "-j", "1"});
    const ToolRun parallelJson = run({"--json", "-j", "6"});
    EXPECT_EQ(serialJson.exitCode, 3);
    EXPECT_EQ(parallelJson.exitCode, 3);
    EXPECT_EQ(SchemaCheckedJson(parallelJson.out), SchemaCheckedJson(serialJson.out));
    EXPECT_EQ(Paths(Json::parse(parallelJson.out)), inputs);
    EXPECT_EQ(parallelJson.err, serialJson.err) << "failures come out in input order too";

    const ToolRun serialText = run({"-j", "1"});
    const ToolRun parallelText = run({"-j", "6"});
    EXPECT_EQ(parallelText.out, serialText.out);

    // Lines come as inputs finish; each names its place in the batch.
    const ToolRun lines = run({"--jsonl", "-j", "6"});
    const Json parsed = SchemaCheckedJson(lines.out, true);
    ASSERT_EQ(parsed.size(), inputs.size());
    Json byIndex = Json::array();
    // Filling the slots with null first exposes a lost or repeated index: if two lines both
    // claimed index 3, another slot would stay null and the final comparison would fail.
    for (size_t i = 0; i < parsed.size(); ++i) byIndex.push_back(nullptr);
    // Takes a copy of the line, since "schema" has to be erased: it is present on the separate
    // lines but not on the entries of the "inputs" array they are compared with.
    for (Json line : parsed) {
        line.erase("schema");
        byIndex[line["index"].get<size_t>()] = line;
    }
    EXPECT_EQ(byIndex, Json::parse(serialJson.out)["inputs"]);
}

// Every failure: a line "vorn-extract: INPUT: reason" on standard error,
// nothing on standard output, the reason in the JSON, and an exit status
// that does not pass it off as success.
TEST_F(Batch, FailuresAreReportedWithTheirReason)
{
    const std::string part = WritePart();
    const std::string missing = _scratch + "/missing.qtxprt";
    const std::string notCompound = _scratch + "/text.qtxprt";
    ASSERT_TRUE(WriteWholeFile(notCompound, "not a compound file at all"));
    const std::string plainFolder = Dir("plain");
    const std::string empty = _scratch + "/empty.qtxprt";
    // A compound file with no partition or feature list added: it can be opened, so it fails later
    // than the text file does, for want of anything to extract.
    ASSERT_TRUE(PartFileBuilder(kVersion).WriteCompound(empty));
    const std::string wrongExtension = _scratch + "/bracket.prt";
    // The bytes are those of a good part, so only the extension can be the cause of the refusal.
    fs::copy_file(part, wrongExtension);

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string failed;  // the failing input, or empty
        const char* reason;
    };
    // The same failure gives 1 when it is the only input and 3 when another input succeeds.
    // Configuration 5 does not exist because the part has only 0 and 3. The last row shows that -q
    // does not silence failures.
    const std::vector<Case> cases{
        {{part}, 0, "", nullptr},
        {{missing}, 1, missing, "no such file or folder"},
        {{wrongExtension}, 1, wrongExtension, "not a .qtxprt or .qtxasm file, nor a folder"},
        {{notCompound}, 1, notCompound, "not a readable compound file"},
        {{plainFolder}, 1, plainFolder, "nothing found"},
        {{empty}, 1, empty, "nothing found"},
        {{"-c", "5", part}, 1, part, "no configuration 5"},
        {{part, missing}, 3, missing, "no such file or folder"},
        {{"-q", part, empty}, 3, empty, "nothing found"},
    };
    for (const Case& c : cases) {
        std::string command;
        for (const std::string& arg : c.args) command += " " + arg;
        SCOPED_TRACE(command);
        const ToolRun text = Tool(c.args);
        EXPECT_EQ(text.exitCode, c.exitCode) << text.out << text.err;
        std::vector<std::string> args{"--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Repeats the case with --json so that the two forms can be compared: the status and the
        // text on standard error must not depend on the output format.
        const ToolRun json = Tool(args);
        EXPECT_EQ(json.exitCode, c.exitCode);
        const Json document = SchemaCheckedJson(json.out);
        EXPECT_EQ(document["exit_status"], c.exitCode);
        if (c.failed.empty()) {
            EXPECT_EQ(text.err, "");
            continue;
        }
        const std::string line = "vorn-extract: " + c.failed + ": ";
        const size_t at = text.err.find(line);
        ASSERT_NE(at, std::string::npos) << text.err;
        // The search for the reason starts at the failing input's own line, so a reason printed
        // before it cannot satisfy the check.
        EXPECT_NE(text.err.find(c.reason, at), std::string::npos) << text.err;
        EXPECT_EQ(text.out.find(c.failed + ":"), std::string::npos) << "failures stay off standard output";
        EXPECT_EQ(json.err, text.err);
        for (const Json& input : document["inputs"]) {
            if (input["path"] != c.failed) continue;
            EXPECT_EQ(input["result"], "failed");
            EXPECT_NE(input["error"].get<std::string>().find(c.reason), std::string::npos) << input["error"];
        }
    }
}

TEST_F(Batch, UsageErrors)
{
    const std::string part = WritePart();
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {},
             {"-t", "4", part},
             {"-t", "9", part},
             {"-j", "0", part},
             {"--json", "--jsonl", part},
             {"--scan", "--list", part},
             {"--html", _scratch + "/report.html", "--list", part},
             {"--html", _scratch + "/no-such-folder/report.html", part},
             {"--html", _scratch, part},
             {"--no-such-option", part},
         }) {
        std::string command;
        for (const std::string& arg : args) command += " " + arg;
        SCOPED_TRACE(command);
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err, "") << "a usage error says what is wrong";
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(Tool({"-t", "3", "-q", part}).exitCode, 0);
}

TEST_F(Batch, ListingJsonFollowsTheSchema)
{
    const std::string part = WritePart();
    // The missing second input makes the status 3, while the first must still be listed: one
    // failure does not stop the batch.
    const ToolRun run = Tool({"--list", "--json", part, _scratch + "/missing.qtxprt"});
    EXPECT_EQ(run.exitCode, 3);
    const Json document = SchemaCheckedJson(run.out);
    EXPECT_EQ(document["mode"], "list");
    EXPECT_EQ(document["inputs"][0]["result"], "listed");
    EXPECT_EQ(document["inputs"][1]["result"], "failed");
    const ToolRun lines = Tool({"--list", "--jsonl", part});
    EXPECT_EQ(SchemaCheckedJson(lines.out, true).size(), 1u);
}

// Inputs of the same name in two folders get two folders; a forced run
// replaces its own inputs' folders and nothing else.
TEST_F(Batch, OutputFoldersMirrorInputPaths)
{
    const std::string first = PartAt("in/x/bracket.qtxprt");
    const std::string second = PartAt("in/y/bracket.qtxprt");
    const std::string out = _scratch + "/out";
    // The common root of the two inputs is "in", so the paths below it, x/bracket.qtxprt and
    // y/bracket.qtxprt, become folders under the output directory, with the extension kept in the
    // folder name.
    ASSERT_EQ(Tool({"-q", "-o", out, first, second}).exitCode, 0);
    for (const char* folder : {"x/bracket.qtxprt", "y/bracket.qtxprt"})
        EXPECT_EQ(ReadWholeFile(JoinPath(out, folder) + "/config-0/transmit.bin"), Transmit(1)) << folder;

    // Only this file lies in a folder that the next run owns; the two files after it lie outside
    // and must survive.
    ASSERT_TRUE(WriteWholeFile(out + "/x/bracket.qtxprt/stale.bin", "from an earlier run"));
    ASSERT_TRUE(WriteWholeFile(out + "/y/bracket.qtxprt/kept.bin", "not this run's"));
    ASSERT_TRUE(WriteWholeFile(out + "/other.txt", "not this run's"));
    // Alone, x/bracket.qtxprt has the common root x: its folder is "bracket.qtxprt".
    ASSERT_EQ(Tool({"-q", "-f", "-o", out + "/x", first}).exitCode, 0);
    EXPECT_FALSE(FileExists(out + "/x/bracket.qtxprt/stale.bin")) << "the input's folder is replaced";
    EXPECT_EQ(ReadWholeFile(out + "/x/bracket.qtxprt/config-0/transmit.bin"), Transmit(1));
    EXPECT_EQ(ReadWholeFile(out + "/y/bracket.qtxprt/kept.bin"), "not this run's");
    EXPECT_EQ(ReadWholeFile(out + "/other.txt"), "not this run's");

    // A link in DIR where a folder of the mirror goes is refused: the
    // replacement would otherwise remove what the link points to.
    const std::string elsewhere = Dir("elsewhere/bracket.qtxprt");
    // The linked folder holds a bracket.qtxprt of its own, so out/x/bracket.qtxprt will resolve to
    // the folder with this file in it. Without that match, replacing the output could not reach
    // the file and the test would prove nothing.
    ASSERT_TRUE(WriteWholeFile(elsewhere + "/precious.bin", "keep"));
    // The real folder has to go first, since a link cannot be created where an entry already
    // exists.
    fs::remove_all(out + "/x");
    fs::create_directory_symlink(_scratch + "/elsewhere", out + "/x");
    // Only the first input's folder passes through the link; the second is still written, so the
    // run ends with 3 rather than 1.
    const ToolRun linked = Tool({"-q", "-f", "-o", out, first, second});
    EXPECT_EQ(linked.exitCode, 3);
    EXPECT_NE(linked.err.find("vorn-extract: " + first + ": "), std::string::npos) << linked.err;
    EXPECT_EQ(ReadWholeFile(elsewhere + "/precious.bin"), "keep");

    // With one named input the common root is its own folder, so its output loses the "y" level.
    // The first part arrives on standard input, has no name to mirror, and goes to "stdin".
    const ToolRun json = Tool({"--json", "-f", "-o", out, second, "-"}, {first.c_str(), nullptr, {}});
    const Json document = SchemaCheckedJson(json.out);
    EXPECT_EQ(document["inputs"][0]["output"], out + "/bracket.qtxprt");
    EXPECT_EQ(document["inputs"][1]["output"], out + "/stdin");
    EXPECT_EQ(ReadWholeFile(out + "/stdin/config-3/transmit.bin"), Transmit(21, 6000));
}

// The progress line is for a person watching a terminal: it rewrites itself,
// is erased at the end, never reaches standard output, and is redrawn only a
// few times a second however fast inputs finish.
TEST_F(Batch, ProgressLineOnlyForAPersonAtATerminal)
{
    const std::string part = WritePart();
    std::vector<std::string> many;
    // Repeating one path is enough for a large batch, because repeated inputs are counted
    // separately.
    for (int i = 0; i < 40; ++i) many.push_back(part);
    // A null term removes TERM from the child's environment, which differs from setting it to an
    // empty string.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* term;
        bool shown;
    };
    const std::vector<Case> cases{
        {"two inputs", {part, part}, "xterm", true},
        {"TERM unset", {part, part}, nullptr, true},
        {"one input", {part}, "xterm", false},
        {"quiet", {"-q", part, part}, "xterm", false},
        {"dumb terminal", {part, part}, "dumb", false},
        {"traces", {"-t", "0", part, part}, "xterm", false},
        {"many inputs", many, "xterm", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new terminal for the case keeps what an earlier run drew out of this one's output. It
        // must outlive the child, since the output is read from it afterwards.
        PseudoTerminal terminal;
        // The skip returns from the whole test, not just from this case.
        if (!terminal.Usable()) GTEST_SKIP() << "no pseudo-terminal here";
        const auto start = std::chrono::steady_clock::now();
        // Standard error goes straight to the terminal, so run.err stays empty and the progress
        // line can be read only through Drain().
        const ToolRun run = Tool(c.args, {"/dev/null", terminal.Name(), {{"TERM", c.term}}});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(run.exitCode, 0);
        const std::string shown = terminal.Drain();
        EXPECT_EQ(run.out.find("inputs"), std::string::npos);
        if (!c.shown) {
            EXPECT_EQ(shown.find("inputs"), std::string::npos) << shown;
            continue;
        }
        const size_t total = c.args.size();
        EXPECT_NE(shown.find("/" + std::to_string(total) + " inputs"), std::string::npos) << shown;
        // The four bytes are a carriage return and the escape sequence that clears to the end of
        // the line. The size test keeps the unsigned subtraction from wrapping when less than four
        // bytes were written.
        EXPECT_EQ(shown.substr(shown.size() >= 4 ? shown.size() - 4 : 0), "\r\033[K") << "erased at the end";
        size_t draws = 0;
        for (size_t at = shown.find(" inputs"); at != std::string::npos; at = shown.find(" inputs", at + 1)) ++draws;
        // The limit grows with the measured time: a run of half a second may draw 2 + 4 * 0.5 = 4
        // times, so redrawing for all 40 inputs would fail. Process start-up is included, which
        // makes the limit looser on a slow machine.
        EXPECT_LE(static_cast<double>(draws), 2 + 4 * seconds) << shown;
    }
}

// A part file whose transmit section spans two chunks, the second of them
// damaged: what the first chunk holds comes out, marked as partial.
struct DamagedPart {
    std::string payload = sb::Payload("TRAN", sb::kRunChunkSize + 5000, 77);
    std::string bytes;  // of the stream
    // Offset of the section within the stream. When the stream is saved as a file by itself, it is
    // also the position the scan has to report.
    long long sectionAt = 0;
};

// Builds an intact stream first and then overwrites part of it, so the layout recorded for the
// section still tells where the damage belongs.
DamagedPart DamagedStream()
{
    DamagedPart part;
    const sb::Section section = sb::MakeSection(part.payload);
    sb::StreamBuilder stream;
    stream.AddSection(section.bytes);
    stream.Fill(sb::kDefaultGap);
    part.sectionAt = static_cast<long long>(stream.SectionOffsets()[0]);
    const sb::ChunkLayout& second = section.chunks.at(1);
    // The target is the section's start, plus the chunk's offset within the section, plus 8, plus
    // half the compressed length. For a compressed length of 1000 the damage starts 508 bytes
    // after the chunk's start, well inside its data, and the first chunk is untouched.
    stream.Put(stream.SectionOffsets()[0] + second.offset + 8 + second.compressed / 2, std::string(16, '\x55'));
    part.bytes = stream.Bytes();
    return part;
}

TEST_F(Batch, DamagedStreamGivesPartialResults)
{
    const DamagedPart damaged = DamagedStream();
    const std::string path = _scratch + "/damaged.qtxprt";
    ASSERT_TRUE(PartFileBuilder(kVersion).Partition(0, damaged.bytes).WriteCompound(path));
    const std::string good = WritePart();

    const ToolRun text = Tool({path});
    EXPECT_EQ(text.exitCode, 4) << text.err;
    EXPECT_NE(text.out.find("damaged.qtxprt: partial (part file)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("note: partial: "), std::string::npos) << text.out;

    const ToolRun json = Tool({"--json", good, path});
    // A good input beside the damaged one does not change the status: 4 means that something was
    // partial and nothing failed.
    EXPECT_EQ(json.exitCode, 4);
    const Json document = SchemaCheckedJson(json.out);
    // ordered_json compares objects entry by entry in their stored order, so this fixes the order
    // of the totals as well as their values.
    EXPECT_EQ(document["totals"], (Json{{"inputs", 2}, {"extracted", 1}, {"partial", 1}, {"failed", 0}}));
    const Json& input = document["inputs"][1];
    EXPECT_EQ(input["result"], "partial");
    // The expected hash covers exactly the first kRunChunkSize bytes: nothing from the damaged
    // chunk may be appended, not even as filler.
    EXPECT_EQ(input["configurations"][0]["transmit"]["sha256"], Sha256(damaged.payload.substr(0, sb::kRunChunkSize)))
        << "the chunk before the damage is kept";
    std::set<std::string> kinds;
    for (const Json& diagnostic : input["diagnostics"]) kinds.insert(diagnostic["kind"]);
    // A set holds a kind once however often it is reported, so this asks only that the diagnostic
    // is present.
    EXPECT_EQ(kinds.count("chunk-failed"), 1u) << input["diagnostics"];

    // With one more failing input the run counts a failure, not a partial.
    EXPECT_EQ(Tool({"-q", path, _scratch + "/missing.qtxprt"}).exitCode, 3);
}

// The scan reads a file as bytes: a zeroed container header, a wrong name or
// no container at all does not keep it from finding the sections.
TEST_F(Batch, ScanRecoversSectionsWithoutTheContainer)
{
    const std::string part = WritePart();
    std::string bytes = ReadWholeFile(part);
    // Relies on the part file being at least 512 bytes long; the rest of its bytes keep their
    // positions, which the checks on the section headers use.
    std::fill(bytes.begin(), bytes.begin() + 512, '\0');
    const std::string zeroed = _scratch + "/zeroed.bin";
    ASSERT_TRUE(WriteWholeFile(zeroed, bytes));
    const DamagedPart damaged = DamagedStream();
    const std::string raw = _scratch + "/raw-stream";
    ASSERT_TRUE(WriteWholeFile(raw, damaged.bytes));
    const std::string nothing = _scratch + "/nothing.qtxprt";
    ASSERT_TRUE(WriteWholeFile(nothing, std::string(4096, '\xFF')));

    EXPECT_EQ(Tool({"-q", zeroed}).exitCode, 1) << "extraction needs the container";
    const std::string out = _scratch + "/out";
    const ToolRun run = Tool({"--scan", "--json", "-o", out, zeroed, raw, nothing});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    const Json document = SchemaCheckedJson(run.out);
    EXPECT_EQ(document["mode"], "scan");

    // Every section of the part, found in the zeroed file: its kind, its
    // bytes, a chunk header at its position, and its file below -o.
    std::multiset<std::pair<std::string, std::string>> expected{
        {"transmit", Sha256(Transmit(1))},        {"mesh", Sha256(MeshPayload(2))},
        {"transmit", Sha256(Transmit(11, 4400))}, {"mesh", Sha256(MeshPayload(12))},
        {"transmit", Sha256(Transmit(13))},       {"transmit", Sha256(Transmit(14, 4700))},
        {"transmit", Sha256(Transmit(21, 6000))}};
    // Multisets make the order of sections in the file irrelevant while still counting duplicates.
    // Seven are expected, including Transmit(13), the consumed body that PartFiles() leaves out of
    // a normal extraction: the scan returns it as well.
    std::multiset<std::pair<std::string, std::string>> found;
    const Json& scanned = document["inputs"][0];
    EXPECT_EQ(scanned["result"], "extracted");
    EXPECT_EQ(scanned["kind"], "file");
    for (const Json& section : scanned["sections"]) {
        found.insert({section["kind"].get<std::string>(), section["data"]["sha256"].get<std::string>()});
        const size_t at = section["position"];
        // Stops before a position outside the file could make substr() throw or return a short
        // header.
        ASSERT_LT(at + 8, bytes.size());
        const std::string header = bytes.substr(at, 4);
        const int size = section["data"]["size"];
        // The header's first four bytes must equal the section's size in the machine's byte order;
        // 5000 is 88 13 00 00 on a little-endian one. Comparing them with the whole section's size
        // works because these payloads are small enough for a single chunk.
        EXPECT_EQ(header, std::string(reinterpret_cast<const char*>(&size), 4)) << "a chunk header at " << at;
        const std::string file = out + "/zeroed.bin/" + section["data"]["file"].get<std::string>();
        EXPECT_EQ(Sha256(ReadWholeFile(file)), section["data"]["sha256"]) << file;
    }
    EXPECT_EQ(found, expected);

    const Json& cut = document["inputs"][1];
    EXPECT_EQ(cut["result"], "partial");
    ASSERT_EQ(cut["sections"].size(), 1u);
    // The raw file is the bare stream, so the position in the file equals the offset noted when
    // the stream was built.
    EXPECT_EQ(cut["sections"][0]["position"], damaged.sectionAt);
    EXPECT_EQ(cut["sections"][0]["complete"], false);
    // Only the chunk that could be read is counted, although the section was written with two.
    EXPECT_EQ(cut["sections"][0]["chunks"], 1);

    EXPECT_EQ(document["inputs"][2]["error"], "nothing found");
    // The trailing newline in the pattern makes this an exact match of the line's end: nothing may
    // follow the reason.
    EXPECT_NE(run.err.find("vorn-extract: " + nothing + ": nothing found\n"), std::string::npos) << run.err;
}

}  // namespace
