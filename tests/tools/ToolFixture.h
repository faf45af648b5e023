// What the tests of vorn-extract share: the built tool's path, inputs with
// known payloads, and a fixture with a fresh work directory and scratch
// folder per test.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "FeatureListBuilder.h"
#include "PartFileBuilder.h"
#include "SectionBuilder.h"
#include "ToolProcess.h"
#include "VornTestEnvironment.h"

namespace tool_test {

namespace fs = std::filesystem;
namespace sb = section_builder;
using Json = nlohmann::ordered_json;

#ifdef VORN_EXTRACT_TOOL
constexpr const char* kTool = VORN_EXTRACT_TOOL;
#else
constexpr const char* kTool = nullptr;
#endif

inline std::string Transmit(unsigned int iSeed, size_t iSize = 5000) { return sb::Payload("TRAN", iSize, iSeed); }
inline std::string MeshPayload(unsigned int iSeed, size_t iSize = 5000) { return sb::Payload("MESH", iSize, iSeed); }

inline std::string Stream(const std::vector<std::string>& iPayloads, const std::vector<int>& iIsConsumed = {})
{
    sb::StreamBuilder stream;
    for (size_t i = 0; i < iPayloads.size(); ++i)
        stream.AddSection(sb::MakeSection(iPayloads[i]).bytes, i < iIsConsumed.size() ? iIsConsumed[i] : -1);
    stream.Fill(sb::kDefaultGap);
    return stream.Bytes();
}

constexpr unsigned int kVersion = 13169;

// Configurations 0 and 3. Configuration 0 has hidden bodies and three
// imported bodies, of which the second is consumed by a feature.
inline PartFileBuilder PartTree()
{
    PartFileBuilder part(kVersion);
    part.Partition(0, Stream({Transmit(1), MeshPayload(2)}))
        .FeatureList(0, FeatureListBuilder(kVersion)
                            .Add(FeatureRecordSpec::Visible(1))
                            .Add(FeatureRecordSpec::HiddenSolid(2))
                            .Add(FeatureRecordSpec::HiddenSurface(4))
                            .Build())
        .FeatureBodies(0, Stream({Transmit(11, 4400), MeshPayload(12), Transmit(13), Transmit(14, 4700)}, {0, 0, 1, 0}))
        .Partition(3, Stream({Transmit(21, 6000)}))
        .FeatureList(3, FeatureListBuilder(kVersion).Add(FeatureRecordSpec::HiddenSolid(7)).Build());
    return part;
}

// What -o must write for PartTree, relative to the input's folder.
inline std::map<std::string, std::string> PartFiles()
{
    return {{"config-0/transmit.bin", Transmit(1)},
            {"config-0/mesh.bin", MeshPayload(2)},
            {"config-0/imported-1.bin", Transmit(11, 4400)},
            {"config-0/imported-1-mesh.bin", MeshPayload(12)},
            {"config-0/imported-2.bin", Transmit(14, 4700)},
            {"config-3/transmit.bin", Transmit(21, 6000)}};
}

// An empty payload stands for an attachment without a compressed section.
// The folder form reads attachment headers of 25 bytes, compound files of 20.
inline PartFileBuilder AssemblyTree(const std::vector<std::pair<std::string, std::string>>& iAttachments,
                             size_t iHeaderLength = 20)
{
    PartFileBuilder assembly(kVersion);
    for (const auto& [name, payload] : iAttachments) {
        const std::string chunks =
            payload.empty() ? sb::ChunkHeader(16, 64) + std::string(64, 'x') : sb::MakeSection(payload).bytes;
        assembly.Attachment(name, sb::Attachment(iHeaderLength, chunks));
    }
    assembly.Partition(0, Stream({Transmit(41)}))
        .FeatureList(0, FeatureListBuilder(kVersion).Add(FeatureRecordSpec::Visible(1)).Build());
    return assembly;
}

// Every regular file below iRoot, by its path relative to iRoot.
inline std::map<std::string, std::string> FilesBelow(const std::string& iRoot)
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(iRoot))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), iRoot).generic_string()] = ReadWholeFile(entry.path().string());
    return files;
}

class ToolTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!kTool) GTEST_SKIP() << "the tool is not built (VORN_BUILD_TOOLS=OFF)";
    }

    ToolRun Tool(const std::vector<std::string>& iArgs, const ToolIo& iIo = {})
    {
        return RunProgram(kTool, iArgs, _scratch, iIo);
    }

    // iText parsed, after a check against the published schema: one document,
    // or with iLines one per line (the lines come back as an array).
    Json SchemaCheckedJson(const std::string& iText, bool iLines = false)
    {
#if defined(VORN_JSON_SCHEMA) && defined(VORN_SCHEMA_CHECK)
        const std::string path = _scratch + "/checked.json";
        EXPECT_TRUE(WriteWholeFile(path, iText));
        std::vector<std::string> args{VORN_SCHEMA_CHECK, VORN_JSON_SCHEMA, path};
        if (iLines) args.push_back("--lines");
        const ToolRun check = RunProgram("python3", args, _scratch);
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err << "in:\n" << iText;
#endif
        if (!iLines) return Json::parse(iText);
        Json lines = Json::array();
        for (size_t at = 0, end; (end = iText.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(Json::parse(iText.substr(at, end - at)));
        return lines;
    }

    std::string WritePart(const std::string& iName = "bracket.qtxprt")
    {
        const std::string path = JoinPath(_scratch, iName);
        EXPECT_TRUE(PartTree().WriteCompound(path));
        return path;
    }
    std::string WriteAssembly(const std::vector<std::pair<std::string, std::string>>& iAttachments,
                              const std::string& iName = "gearbox.qtxasm")
    {
        const std::string path = JoinPath(_scratch, iName);
        EXPECT_TRUE(AssemblyTree(iAttachments).WriteCompound(path));
        return path;
    }

    // The work directory of the tool goes under "ZELTemp" as well.
    ScopedTestEnvironment _environment;
    const std::string _scratch = MakeScratchDirectory("vorn-cli");

    ~ToolTest() override
    {
        std::error_code error;
        fs::remove_all(_scratch, error);
    }
};

}  // namespace tool_test
