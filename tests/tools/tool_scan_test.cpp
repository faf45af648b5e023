// vorn-extract --scan is the library's scan: the sections it shows, their
// places and chunk counts, the diagnostics and the outcome are the ones the C
// interface gives for the same file, also for a chunk larger than the scan's
// window and a stream on which the cost defences stop the scan.
#include <tuple>

#include "HostileStreamBuilder.h"
#include "BenchInputs.h"
#include "ToolFixture.h"
#include "vorn_extract.h"

namespace {

using namespace tool_test;

struct LibraryScan {
    std::vector<std::tuple<std::string, long long, long long, bool, size_t>> sections;  // kind, at, chunks, complete, size
    std::vector<std::pair<std::string, std::string>> diagnostics;                      // kind, text
    std::string result;
};

void NoteDiagnostic(void* iContext, const vorn_diagnostic* iDiagnostic)
{
    if (iDiagnostic->kind == VORN_EVENT_TRACE) return;
    static_cast<LibraryScan*>(iContext)->diagnostics.emplace_back(iDiagnostic->kind_name, iDiagnostic->text);
}

LibraryScan ScanThroughTheInterface(const std::string& iPath)
{
    LibraryScan scan;
    vorn_extractor* handle = nullptr;
    EXPECT_EQ(vorn_extractor_create(&handle), VORN_OK);
    vorn_set_diagnostic_callback(handle, &NoteDiagnostic, &scan, -1);
    EXPECT_EQ(vorn_scan_file(handle, iPath.c_str()), VORN_OK);
    size_t found = 0;
    vorn_found_section_count(handle, &found);
    size_t kept = 0;
    vorn_section_count(handle, &kept);
    for (size_t i = 0; i < found; ++i) {
        vorn_found_section section{};
        EXPECT_EQ(vorn_found_section_at(handle, i, &section, sizeof section, nullptr), VORN_OK);
        if (section.section_class != VORN_CLASS_TRANSMIT && section.section_class != VORN_CLASS_MESH) continue;
        const vorn_section_kind kind = section.section_class == VORN_CLASS_MESH ? VORN_SECTION_MESH : VORN_SECTION_TRANSMIT;
        size_t size = 0;
        for (size_t k = 0; k < kept; ++k) {
            vorn_section_kind keptKind{};
            int number = -1;
            unsigned char* data = nullptr;
            size_t keptSize = 0;
            vorn_section(handle, k, &keptKind, &number, &data, &keptSize);
            vorn_free(data);
            if (keptKind == kind && number == section.number) size = keptSize;
        }
        scan.sections.emplace_back(kind == VORN_SECTION_MESH ? "mesh" : "transmit", section.offset, section.chunks,
                                   section.complete != 0, size);
    }
    vorn_outcome outcome = VORN_OUTCOME_FAILED;
    vorn_last_outcome(handle, &outcome, nullptr, nullptr);
    scan.result = outcome == VORN_OUTCOME_EXTRACTED ? "extracted" : outcome == VORN_OUTCOME_PARTIAL ? "partial" : "failed";
    vorn_extractor_destroy(handle);
    std::sort(scan.sections.begin(), scan.sections.end(),
              [](const auto& iLeft, const auto& iRight) { return std::get<1>(iLeft) < std::get<1>(iRight); });
    return scan;
}

class ToolScan : public ToolTest {};

TEST_F(ToolScan, ShowsTheLibrarysSectionsDiagnosticsAndOutcome)
{
    // A run of a 1 MiB chunk and a 6 MiB one, larger than the scan's window:
    // two chunks, however many pieces the second inflates in.
    const std::string runOfTwo =
        sb::Chunk(sb::Payload("TRAN", sb::kRunChunkSize, 1)) + sb::Chunk(sb::Payload("TRAN", 6u << 20, 2));
    sb::Section cut = sb::MakeSection(sb::Payload("MESH", sb::kRunChunkSize + 3000, 3));
    cut.bytes[cut.chunks[1].offset + 12] ^= 0x55;
    sb::StreamBuilder large;
    large.AddSection(runOfTwo).AddSection(cut.bytes).Fill(sb::kDefaultGap);
    const struct {
        const char* name;
        std::string bytes;
        const char* result;
        int exitCode;
    } cases[] = {
        {"sections.bin", Stream({Transmit(1), MeshPayload(2), Transmit(3)}), "extracted", 0},
        {"large-chunk.bin", large.Bytes(), "partial", 4},
        // Spends the cost defences' allowance before the sections behind.
        {"bombs.bin", hostile_stream::TaggedZeroBombs(40) + Stream({Transmit(5), Transmit(6)}), "partial", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = JoinPath(_scratch, c.name);
        ASSERT_TRUE(WriteWholeFile(path, c.bytes));
        const LibraryScan expected = ScanThroughTheInterface(path);
        const ToolRun run = Tool({"--scan", "--json", path});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        const Json input = SchemaCheckedJson(run.out)["inputs"][0];
        EXPECT_EQ(input["result"], c.result);
        EXPECT_EQ(input["result"], expected.result);
        LibraryScan shown;
        for (const Json& section : input["sections"])
            shown.sections.emplace_back(section["kind"], section["position"], section["chunks"], section["complete"],
                                        section["data"]["size"]);
        std::sort(shown.sections.begin(), shown.sections.end(),
                  [](const auto& iLeft, const auto& iRight) { return std::get<1>(iLeft) < std::get<1>(iRight); });
        EXPECT_EQ(shown.sections, expected.sections);
        for (const Json& diagnostic : input["diagnostics"]) shown.diagnostics.emplace_back(diagnostic["kind"], diagnostic["text"]);
        EXPECT_EQ(shown.diagnostics, expected.diagnostics);
        EXPECT_FALSE(expected.sections.empty());
    }
}

// --scan-budget 0 lifts the defences: the sections behind the bombs are
// found and nothing is reported; the flag is the library's setting.
TEST_F(ToolScan, AScanBudgetOfZeroReadsOnBehindAFlood)
{
    const std::string path = JoinPath(_scratch, "bombs.bin");
    ASSERT_TRUE(WriteWholeFile(path, hostile_stream::TaggedZeroBombs(40) + Stream({Transmit(5), Transmit(6)})));
    const ToolRun defended = Tool({"--scan", "--json", path});
    EXPECT_EQ(defended.exitCode, 4) << defended.err;
    const ToolRun lifted = Tool({"--scan", "--json", "--scan-budget", "0", path});
    EXPECT_EQ(lifted.exitCode, 0) << lifted.err;
    const Json input = SchemaCheckedJson(lifted.out)["inputs"][0];
    EXPECT_EQ(input["result"], "extracted");
    EXPECT_EQ(input["sections"].size(), 2u);
    EXPECT_TRUE(input["diagnostics"].empty());
    EXPECT_EQ(Tool({"--scan", "--scan-budget", "-1", path}).exitCode, 2);
}

// -j also shares one large input among its jobs: what the tool shows, and
// the library's trace, are those of one job.
TEST_F(ToolScan, JobsShareALargeInputAndShowWhatOneJobShows)
{
    const std::string path = JoinPath(_scratch, "large.bin");
    ASSERT_TRUE(WriteWholeFile(path, MakeBenchInput(BenchKind::SerializedObjects, 12u << 20, 16, 4).bytes));
    const ToolRun alone = Tool({"--scan", "--json", "-t", "0", "-j", "1", path});
    ASSERT_EQ(alone.exitCode, 0) << alone.err;
    EXPECT_EQ(SchemaCheckedJson(alone.out)["inputs"][0]["sections"].size(), 16u);
    const ToolRun shared = Tool({"--scan", "--json", "-t", "0", "-j", "6", path});
    EXPECT_EQ(shared.exitCode, 0) << shared.err;
    EXPECT_EQ(shared.out, alone.out);
    EXPECT_EQ(shared.err, alone.err);
}

}  // namespace
