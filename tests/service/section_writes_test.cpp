// Section files that cannot be written whole: a failed write, flush or close
// of a section or an attachment deletes its file, so that no accessor serves
// it cut short, and the driver fails while everything else stays available.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "ExtractionTest.h"
#include "PartFileBuilder.h"
#include "service/events/VornCatalogue.h"
#include "service/results/VornResultStore.h"
#include "VornTestAccess.h"
#include "ZELFaultInjection.h"
#include "ZELResult.h"
#include "service/lifecycle/VornServiceState.h"

namespace {

using namespace extraction_test;
using Access = VornExtractStreamsTestAccess;

// A section of two chunks: one of 1 MiB and a shorter one behind it.
std::string LongTransmit() { return sb::Payload("TRAN", sb::kRunChunkSize + 5000, 50); }

// Writes happen in this order: the attachment (first chunk, then the rest),
// then partition stream 0, whose transmit section comes before its mesh.
PartFileBuilder PartWith(const std::string& iAttachment, const std::string& iTransmit)
{
    PartFileBuilder part(kVersion);
    if (!iAttachment.empty()) part.Attachment("Body1", AttachmentStream(iAttachment, 20));
    part.Partition(0, SerializedStream({iTransmit, Mesh(30)})).FeatureList(0, HiddenSolidList(7));
    return part;
}

enum class Form { Compound, Folder };

class SectionWrites : public ExtractionTest {
protected:
    // Faults are set through free functions and outlive the fixture, so they are cleared here even
    // if a test ends early. This runs before the base class is torn down.
    ~SectionWrites() override { ZELClearWriteFaults(); }

    long Extract(const PartFileBuilder& iPart, Form iForm, std::string& oTrace)
    {
        const std::string path = Scratch(iForm == Form::Compound ? "part.qtxprt" : "part");
        // The fault is already armed when the part is written, so the counts in the cases hold as
        // long as the builder's own writes are not counted.
        EXPECT_TRUE(iForm == Form::Compound ? iPart.WriteCompound(path) : iPart.WriteFolder(path));
        long result = -1;
        oTrace = Traced([&] {
            result = iForm == Form::Compound ? _services.ExtractStreams(ZELUnicodeString(path.c_str()), -1)
                                             : _services.ExtractStreamsFromDirectory(ZELUnicodeString(path.c_str()), -1);
        });
        return result;
    }

    std::set<std::string> WrittenFiles() { return DirectoryEntries(Access::ExtractPath(_services).CastToCharPtr()); }

    std::set<std::string> WriteFailures()
    {
        std::set<std::string> streams;
        for (const VornDiagnostic& diagnostic : VornServiceState::Record(_services).diagnostics)
            if (diagnostic.kind == VornEventKind::WriteFailed) streams.insert(diagnostic.stream);
        return streams;
    }
};

TEST_F(SectionWrites, SectionThatCannotBeWrittenWholeIsDeletedAndFailsTheDriver)
{
    SetTraceLevel("1");
    enum class Body { Attachment, Transmit, Mesh };
    struct Case {
        const char* name;
        Form form;
        std::string attachment;  // payload of Body1, none when empty
        std::string transmit;
        ZELWriteOperation operation;
        int nth;  // 0: no fault
        std::optional<Body> lost;
        // Results in memory, which hold no more than the budget: past it a
        // section moves to a file, written first with what memory held.
        bool inMemory = false;
        unsigned long long budget = 0;
    };
    const std::string shortAttachment = Transmit(10);
    const std::string longAttachment = sb::Payload("TRAN", sb::kRunChunkSize + 4000, 11);
    const Case cases[] = {
        {"nothing fails", Form::Compound, shortAttachment, Transmit(20), ZELWriteOperation::Write, 0, std::nullopt},
        {"one-chunk section, its write", Form::Compound, "", Transmit(20), ZELWriteOperation::Write, 1, Body::Transmit},
        {"one-chunk section, the flush of its close", Form::Compound, "", Transmit(20), ZELWriteOperation::Flush, 1,
         Body::Transmit},
        {"one-chunk section, its close", Form::Compound, "", Transmit(20), ZELWriteOperation::Close, 1, Body::Transmit},
        {"mesh section after a whole one, its close", Form::Compound, "", Transmit(20), ZELWriteOperation::Close, 2,
         Body::Mesh},
        {"continued section, its later chunk", Form::Compound, "", LongTransmit(), ZELWriteOperation::Write, 2,
         Body::Transmit},
        {"continued section, its close", Form::Compound, "", LongTransmit(), ZELWriteOperation::Close, 1,
         Body::Transmit},
        {"attachment, its write", Form::Compound, shortAttachment, Transmit(20), ZELWriteOperation::Write, 1,
         Body::Attachment},
        {"attachment, its close", Form::Compound, shortAttachment, Transmit(20), ZELWriteOperation::Close, 1,
         Body::Attachment},
        {"continued attachment, its later chunk", Form::Compound, longAttachment, Transmit(20),
         ZELWriteOperation::Write, 2, Body::Attachment},
        {"folder input, one-chunk section, its write", Form::Folder, "", Transmit(20), ZELWriteOperation::Write, 1,
         Body::Transmit},
        {"in memory, one-chunk section, its move", Form::Compound, "", Transmit(20), ZELWriteOperation::Write, 1,
         Body::Transmit, true},
        {"in memory, one-chunk section, its close", Form::Compound, "", Transmit(20), ZELWriteOperation::Close, 1,
         Body::Transmit, true},
        {"in memory, continued section, its later chunk", Form::Compound, "", LongTransmit(), ZELWriteOperation::Write,
         2, Body::Transmit, true},
        {"in memory, continued section, its move after the first chunk", Form::Compound, "", LongTransmit(),
         ZELWriteOperation::Write, 1, Body::Transmit, true, sb::kRunChunkSize * 3 / 2},
        {"in memory, attachment, its move", Form::Compound, shortAttachment, Transmit(20), ZELWriteOperation::Write, 1,
         Body::Attachment, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VornServiceState::Record(_services).results.requestMemory = c.inMemory;
        VornServiceState::Record(_services).results.memoryBudget = c.budget;
        if (c.nth > 0) ZELFailNthWriteOperation(c.operation, c.nth, ENOSPC);
        std::string trace;
        const long result = Extract(PartWith(c.attachment, c.transmit), c.form, trace);
        ZELClearWriteFaults();

        EXPECT_EQ(result, c.lost ? ZEL_E_FAIL : ZEL_S_OK);
        const auto expect = [&](Body iBody, const std::optional<std::string>& iGot, const std::string& iWhole) {
            if (c.lost == iBody) EXPECT_EQ(iGot, std::nullopt);
            else EXPECT_TRUE(IsBody(iGot, iWhole));
        };
        // A lost section is not among those the scan counts as found.
        const std::string found = "nbConf : 0 Partition stream found : " + std::to_string(c.lost == Body::Transmit ? 0 : 1) +
                                  ", Mesh stream found : " + std::to_string(c.lost == Body::Mesh ? 0 : 1) + "\n";
        if (c.form == Form::Compound) {
            EXPECT_NE(trace.find(found), std::string::npos) << found;
        }
        if (!c.attachment.empty()) expect(Body::Attachment, AssemblyBody(1), c.attachment);
        expect(Body::Transmit, PartData(0), c.transmit);
        expect(Body::Mesh, MeshData(0), Mesh(30));

        const std::set<std::string> written = WrittenFiles();
        const std::map<Body, std::string> fileOf = {{Body::Attachment, "Body1"},
                                                    {Body::Transmit, "Config-0-Partition-Data-1"},
                                                    {Body::Mesh, "Config-0-Partition-Mesh-1"}};
        if (c.lost) {
            const std::string& file = fileOf.at(*c.lost);
            EXPECT_EQ(written.count(file), 0u);
            EXPECT_EQ(WriteFailures(), std::set<std::string>{*c.lost == Body::Attachment ? "Body1" : "Config-0-Partition"});
            EXPECT_NE(trace.find("Section file could not be written, not kept : "), std::string::npos);
            EXPECT_NE(trace.find(file + "\n"), std::string::npos);
        } else {
            EXPECT_TRUE(WriteFailures().empty());
        }
        _services.Cleanup();
    }
}

}  // namespace
