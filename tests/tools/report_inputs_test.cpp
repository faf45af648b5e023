// The HTML report's view of an input, gathered through the C interface from
// the handle that ran it: the sections its scans found, where the cost
// defences stopped a scan, the tree with the sizes of the streams mapped,
// and what it shows when the input has no tree at all.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "FeatureListBuilder.h"
#include "HostileStreamBuilder.h"
#include "HtmlInputs.h"
#include "PartFileBuilder.h"
#include "SectionBuilder.h"
#include "TestPlatform.h"
#include "VornTestEnvironment.h"
#include "vorn_extract.h"

namespace {

namespace sb = section_builder;
using Json = nlohmann::ordered_json;

struct HandleDeleter {
    void operator()(vorn_extractor* iHandle) const { vorn_extractor_destroy(iHandle); }
};

Json RecordOf(vorn_extractor* iHandle, const char* iShown)
{
    char* text = nullptr;
    EXPECT_EQ(vorn_record_json(iHandle, 0, iShown, nullptr, nullptr, &text), VORN_OK);
    const Json record = Json::parse(text ? text : "{}");
    vorn_free(text);
    return record;
}

std::vector<vorn_found_section> FoundSections(vorn_extractor* iHandle)
{
    size_t count = 0;
    EXPECT_EQ(vorn_found_section_count(iHandle, &count), VORN_OK);
    std::vector<vorn_found_section> sections(count);
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(vorn_found_section_at(iHandle, i, &sections[i], sizeof sections[i], nullptr), VORN_OK);
    return sections;
}

TEST(ReportInputs, SectionsStopsAndTreeComeFromTheHandle)
{
    ScopedTestEnvironment environment;
    // A good section, then zero bombs with a transmit tag, as many as make the
    // cost defences stop the scan before the mesh behind them.
    sb::StreamBuilder stream;
    stream.AddSection(sb::MakeSection(sb::Payload("TRAN", 6000, 1)).bytes).Fill(sb::kDefaultGap);
    stream.Append(hostile_stream::TaggedZeroBombs(200)).AddSection(sb::MakeSection(sb::Payload("MESH", 6000, 2)).bytes);
    const std::string partition = stream.Bytes();
    PartFileBuilder part(13169);
    part.Partition(0, partition).FeatureList(0, FeatureListBuilder(13169).Build());
    const std::string path = JoinPath(MakeScratchDirectory("report-inputs"), "stopped.qtxprt");
    ASSERT_TRUE(part.WriteCompound(path));

    std::unique_ptr<vorn_extractor, HandleDeleter> handle;
    vorn_extractor* made = nullptr;
    ASSERT_EQ(vorn_extractor_create(&made), VORN_OK);
    handle.reset(made);
    std::vector<html_report::StreamPoint> points;
    ASSERT_EQ(vorn_set_diagnostic_callback(made, &KeepReportPoint, &points, -1), VORN_OK);
    ASSERT_EQ(vorn_extract_path(made, path.c_str(), -1), VORN_OK);
    long long stoppedAt = -1;
    ASSERT_EQ(vorn_last_outcome(made, nullptr, nullptr, &stoppedAt), VORN_OK);
    const std::vector<vorn_found_section> found = FoundSections(made);
    const Json record = RecordOf(made, "stopped.qtxprt");

    html_report::Input input = ReportInput(record, GatherReportExtras(*made, path, path, nullptr, points));
    EXPECT_EQ(input.name, "stopped.qtxprt");
    EXPECT_EQ(input.outcome, "partial");
    ASSERT_EQ(input.sections.size(), found.size());
    ASSERT_FALSE(found.empty());
    for (size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(input.sections[i].stream, "Config-0-Partition");
        EXPECT_EQ(input.sections[i].offset, found[i].offset);
        EXPECT_EQ(input.sections[i].end, found[i].end);
        EXPECT_EQ(input.sections[i].chunks, found[i].chunks);
    }
    const auto stop = std::find_if(input.points.begin(), input.points.end(), [](const html_report::StreamPoint& p) {
        return p.kind == html_report::PointKind::DefenceStopped;
    });
    ASSERT_NE(stop, input.points.end());
    EXPECT_EQ(stop->stream, "Config-0-Partition");
    EXPECT_EQ(stop->offset, stoppedAt);

    ASSERT_TRUE(input.tree.has_value()) << input.treeError;
    const auto listed = std::find_if(input.tree->begin(), input.tree->end(), [](const html_report::TreeItem& i) {
        return i.path == "Contents/Config-0-Partition";
    });
    ASSERT_NE(listed, input.tree->end());
    EXPECT_EQ(listed->size, partition.size());
    EXPECT_EQ(input.streamSizes,
              (std::vector<std::pair<std::string, unsigned long long>>{{"Config-0-Partition", partition.size()}}));
    EXPECT_EQ(input.configurations.size(), 1u);
    EXPECT_FALSE(input.diagnostics.empty());
}

TEST(ReportInputs, AWholeFileScanMapsTheFileAndSaysWhyThereIsNoTree)
{
    ScopedTestEnvironment environment;
    sb::StreamBuilder stream;
    stream.Fill(sb::kDefaultGap).AddSection(sb::MakeSection(sb::Payload("TRAN", 6000, 1)).bytes).Fill(sb::kDefaultGap);
    const std::string& bytes = stream.Bytes();
    vorn_extractor* handle = nullptr;
    ASSERT_EQ(vorn_extractor_create(&handle), VORN_OK);
    ASSERT_EQ(vorn_scan_memory(handle, bytes.data(), bytes.size(), "raw.bin"), VORN_OK);
    const Json record = RecordOf(handle, "raw.bin");

    const html_report::Input input = ReportInput(record, GatherReportExtras(*handle, "raw.bin", "", &bytes, {}));
    vorn_extractor_destroy(handle);
    ASSERT_EQ(input.sections.size(), 1u);
    EXPECT_EQ(input.sections[0].stream, "raw.bin");
    EXPECT_EQ(input.sections[0].offset, static_cast<long long>(stream.SectionOffsets()[0]));
    EXPECT_FALSE(input.tree.has_value());
    EXPECT_FALSE(input.treeError.empty());
    EXPECT_EQ(input.streamSizes,
              (std::vector<std::pair<std::string, unsigned long long>>{{"raw.bin", bytes.size()}}));
    EXPECT_FALSE(input.extracted);
}

}  // namespace
