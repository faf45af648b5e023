// The frame shared by the driver and accessor tests: a fresh "ZELTemp" with
// one service object in it, trace capture, stream contents with known
// payloads, and helpers that take the accessors' buffers over.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FeatureListBuilder.h"
#include "PartFileBuilder.h"
#include "SectionBuilder.h"
#include "VornExtractStreamsServices.h"
#include "service/events/VornCatalogue.h"
#include "service/events/VornTrace.h"
#include "VornTestAccess.h"
#include "VornTestEnvironment.h"
#include "service/lifecycle/VornServiceState.h"

namespace extraction_test {

namespace sb = section_builder;

// Lists of the interface as plain vectors, for comparisons in tests.
inline std::vector<std::string> Names(const ZELOmxArray<ZELUnicodeString>& iList)
{
    std::vector<std::string> names;
    for (const ZELUnicodeString& name : iList) names.push_back(name.CastToCharPtr());
    return names;
}

inline std::vector<int> Numbers(const ZELOmxArray<int>& iList) { return std::vector<int>(iList.begin(), iList.end()); }

// Names of the entries of a directory; empty when it does not exist.
inline std::set<std::string> DirectoryEntries(const std::string& iPath)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(iPath), error))
        names.insert(entry.path().filename().u8string());
    return names;
}

// Payloads are told apart by their seed; a body that comes back is compared
// with the payload of the same tag and seed. Seeds are small numbers made
// from configuration and body numbers, which are ints.
inline std::string Transmit(long long iSeed)
{
    return sb::Payload("TRAN", sb::kDefaultPayloadSize, static_cast<unsigned int>(iSeed));
}
inline std::string Mesh(long long iSeed)
{
    return sb::Payload("MESH", sb::kDefaultPayloadSize, static_cast<unsigned int>(iSeed));
}
inline std::string Compressed(const std::string& iPayload) { return sb::MakeSection(iPayload).bytes; }

// A stream holding one compressed section per payload, in order. iIsConsumed
// gives the isConsumed byte of each section (-1: none written), or is empty.
inline std::string SerializedStream(const std::vector<std::string>& iPayloads,
                                    const std::vector<int>& iIsConsumed = {})
{
    sb::StreamBuilder stream;
    for (size_t i = 0; i < iPayloads.size(); ++i)
        stream.AddSection(Compressed(iPayloads[i]), i < iIsConsumed.size() ? iIsConsumed[i] : -1);
    // The scan stops 4 bytes before the end; filler keeps the last section clear of it.
    stream.Fill(sb::kDefaultGap);
    return stream.Bytes();
}

// An attachment stream whose section inflates to iPayload, behind a header of
// iHeaderLength bytes (20 or 25).
inline std::string AttachmentStream(const std::string& iPayload, size_t iHeaderLength)
{
    return sb::Attachment(iHeaderLength, Compressed(iPayload));
}

// Takes over an accessor's buffer; nullopt for a null pointer.
inline std::optional<std::string> Take(char* iData, int iSize)
{
    if (!iData) return std::nullopt;
    std::string bytes(iData, static_cast<size_t>(iSize));
    delete[] iData;
    return bytes;
}

// A returned body compared with the bytes expected, reported by size and the
// first differing offset instead of printing kilobytes of payload.
inline testing::AssertionResult IsBody(const std::optional<std::string>& iGot, const std::string& iExpected)
{
    if (!iGot) return testing::AssertionFailure() << "null pointer, expected " << iExpected.size() << " bytes";
    if (*iGot == iExpected) return testing::AssertionSuccess();
    size_t at = 0;
    while (at < iGot->size() && at < iExpected.size() && (*iGot)[at] == iExpected[at]) ++at;
    return testing::AssertionFailure() << iGot->size() << " bytes, expected " << iExpected.size()
                                       << ", first difference at " << at;
}

// What one extraction gave: its trace, the files of its per-file directory
// and its diagnostics as text, to compare two ways of extracting the same input.
struct ExtractionOutcome {
    long result = -1;
    std::string trace;
    std::map<std::string, std::string> files;
    std::string diagnostics;
};

class ExtractionTest : public testing::Test {
protected:
    // The files and diagnostics of the last extraction, added to ioOutcome.
    void CollectOutcome(ExtractionOutcome& ioOutcome)
    {
        const std::string directory = VornExtractStreamsTestAccess::ExtractPath(_services).CastToCharPtr();
        for (const std::string& name : DirectoryEntries(directory))
            ioOutcome.files[name] = ReadWholeFile(JoinPath(directory, name));
        for (const VornDiagnostic& diagnostic : VornServiceState::Record(_services).diagnostics)
            ioOutcome.diagnostics += std::to_string(static_cast<int>(diagnostic.kind)) + " " + diagnostic.stream +
                                     " " + std::to_string(diagnostic.configuration) + " " + diagnostic.text + "\n";
    }

    ExtractionTest() : _environment("2") {}

    // Later traces are written up to iLevel.
    static void SetTraceLevel(const char* iLevel)
    {
        SetTestEnvironmentVariable("VornBRepExtractTraces", iLevel);
        VornResetProcessSettingsForTesting();
    }

    template <typename Call>
    static std::string Traced(Call&& iCall)
    {
        testing::internal::CaptureStderr();
        iCall();
        return testing::internal::GetCapturedStderr();
    }

    // A path in the scratch directory ("ZELTemp" itself), outside the work
    // directory of the service.
    std::string Scratch(const std::string& iName) const { return JoinPath(_environment.TempDir(), iName); }

    std::optional<std::string> PartData(int iConfig)
    {
        int size = -1;
        char* data = _services.GetPartData(iConfig, size);
        return Take(data, size);
    }
    std::optional<std::string> MeshData(int iConfig)
    {
        int size = -1;
        char* data = _services.GetMeshData(iConfig, size);
        return Take(data, size);
    }
    std::optional<std::string> ImportedBody(int iConfig, int iIndex)
    {
        int size = -1;
        char* data = _services.GetBinaryImportedBody(iConfig, iIndex, size);
        return Take(data, size);
    }
    std::optional<std::string> AssemblyBody(int iIndex)
    {
        int size = -1;
        char* data = _services.GetBinaryAssemblyBody(iIndex, size);
        return Take(data, size);
    }
    std::optional<std::string> AssemblyBodyFromName(const std::string& iName)
    {
        int size = -1;
        char* data = _services.GetBinaryAssemblyBodyFromName(ZELUnicodeString(iName.c_str()), size);
        return Take(data, size);
    }

    ScopedTestEnvironment _environment;
    VornExtractStreamsServices _services;
};

// The file version of the generated inputs.
constexpr unsigned int kVersion = 13169;

// A feature list that hides one solid body.
inline std::string HiddenSolidList(int iId)
{
    return FeatureListBuilder(kVersion).Add(FeatureRecordSpec::HiddenSolid(iId)).Build();
}

// Every place a driver walks: one attachment (with an iAttachmentHeader-byte
// header) and two configurations, each with a partition stream, a feature
// list and feature bodies.
inline PartFileBuilder WholePart(unsigned int iVersion, size_t iAttachmentHeader)
{
    PartFileBuilder part(iVersion);
    part.Attachment("Body1", AttachmentStream(Transmit(10), iAttachmentHeader));
    for (int n : {0, 1}) {
        part.Partition(n, SerializedStream({Transmit(20 + n), Mesh(30 + n)}))
            .FeatureList(n, HiddenSolidList(7 + n))
            .FeatureBodies(n, SerializedStream({Transmit(40 + n)}, {0}));
    }
    return part;
}

}  // namespace extraction_test
