// The feature-list parser and the hidden-body queries that read its result.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "FeatureListBuilder.h"
#include "VornExtractStreamsServices.h"
#include "VornTestAccess.h"
#include "VornTestEnvironment.h"
#include "ZELSystem.h"

namespace {

using Access = VornExtractStreamsTestAccess;
using Ids = std::vector<int>;

// Copies into a plain vector, so that results can be compared with literal lists and are printed
// when a check fails.
Ids ToVector(const ZELOmxArray<int>& iArray) { return Ids(iArray.begin(), iArray.end()); }

// Drives the parser directly, without an extraction around it. Parse hands it a buffer and
// ParseFile an open file; Solids, Surfaces, Hidden and Recorded then read what it left in the
// service.
class FeatureBodies : public testing::Test {
protected:
    // Parses iBytes from a buffer as configuration iConfig of a file of
    // version iVersion; returns the traces written.
    std::string Parse(const std::string& iBytes, unsigned int iVersion, int iConfig = 0)
    {
        // The parser takes the version from the service and not from the data, so it has to be set
        // before each call.
        Access::FileVersion(_services) = iVersion;
        // A buffer of no bytes is still a buffer: never pass null here.
        std::string buffer = iBytes;
        // Only one capture of stderr can be active at a time, so each start here needs the
        // matching GetCapturedStderr before the next parse.
        testing::internal::CaptureStderr();
        // The 0 in the place of the file selects the buffer.
        Access::ExtractBodiesInformationFromConfig(_services, buffer.data(), static_cast<unsigned int>(iBytes.size()),
                                                   0, iConfig);
        return testing::internal::GetCapturedStderr();
    }

    // Writes iBytes to a file and parses it through an open handle, with
    // iBuffer given as well (the file must win).
    std::string ParseFile(const std::string& iBytes, unsigned int iVersion, const std::string& iBuffer = "")
    {
        const std::string path = _environment.TempDir() + NativePath("/Config-0");
        EXPECT_TRUE(WriteWholeFile(path, iBytes));
        ZELFileHandle file;
        EXPECT_EQ(ZELFOpen(ZELUnicodeString(path.c_str()), "rb", file.Out()), ZEL_S_OK);
        Access::FileVersion(_services) = iVersion;
        std::vector<char> buffer(iBuffer.begin(), iBuffer.end());
        testing::internal::CaptureStderr();
        // Without buffer content a null pointer goes in, because data() of an empty vector need
        // not be null. The parser then has the file as its only source.
        Access::ExtractBodiesInformationFromConfig(_services, buffer.empty() ? nullptr : buffer.data(),
                                                   static_cast<unsigned int>(buffer.size()), file.Get(), 0);
        return testing::internal::GetCapturedStderr();
    }

    // Empties both maps so that a table of cases can share one service object.
    void Forget()
    {
        Access::HiddenSolidBodies(_services).RemoveAll();
        Access::HiddenSurfaceBodies(_services).RemoveAll();
    }

    // Tells "no entry" from "an entry without bodies", which the public queries cannot do, since
    // they return an empty list for both. Each call also checks that the two maps agree.
    bool Recorded(int iConfig = 0)
    {
        const bool solid = Access::HiddenSolidBodies(_services).LocateItem(iConfig) != nullptr;
        const bool surface = Access::HiddenSurfaceBodies(_services).LocateItem(iConfig) != nullptr;
        EXPECT_EQ(solid, surface) << "the two maps are filled together";
        return solid;
    }
    Ids Solids(int iConfig = 0) { return ToVector(_services.GetHiddenSolidBodies(iConfig)); }
    Ids Surfaces(int iConfig = 0) { return ToVector(_services.GetHiddenSurfaceBodies(iConfig)); }
    Ids Hidden(int iConfig = 0) { return ToVector(_services.GetHiddenBodies(iConfig)); }

    // Declared before the service, so the environment is in place when the service is constructed
    // and is still there when it is destroyed.
    ScopedTestEnvironment _environment{"2"};
    VornExtractStreamsServices _services;
};

// A list that exercises every kind of record: visible, hidden solid and
// surface, a named record, the two-value id, and a hidden non-body.
FeatureListBuilder MixedList(unsigned int iVersion)
{
    // A hidden solid in all but this flag, so id 4 must appear in none of the results.
    FeatureRecordSpec notABody = FeatureRecordSpec::HiddenSolid(4);
    notABody.isNotABodyId = 1;
    FeatureRecordSpec named = FeatureRecordSpec::HiddenSolid(5);
    // The name makes this record longer than its neighbours. If its length were misread, the
    // records behind it would start at the wrong place and id 7 would be lost.
    named.name = u"Boss-Extrude1";
    // A first value of 0 makes the parser take the id from the second value, so this record counts
    // as surface body 7.
    FeatureRecordSpec twoValueId = FeatureRecordSpec::HiddenSurface(0);
    twoValueId.secondId = 7;

    FeatureListBuilder list(iVersion);
    // Bytes before the key and after the last record must not disturb the parse: the key is
    // searched for, and the count says where the records end.
    list.Prefix("serialized objects\x01\x02\x03")
        .Add(FeatureRecordSpec::Visible(1))
        .Add(FeatureRecordSpec::HiddenSolid(2))
        .Add(FeatureRecordSpec::HiddenSurface(3))
        .Add(notABody)
        .Add(named)
        .Add(twoValueId)
        .Add(FeatureRecordSpec::Visible(8, false))
        .Trailer(std::string(16, '\x77'));
    return list;
}

TEST_F(FeatureBodies, CollectsHiddenBodiesInRecordOrder)
{
    Parse(MixedList(9226).Build(), 9226);
    // The parentheses are for the macro: the preprocessor does not group by braces and would split
    // the list at its comma.
    EXPECT_EQ(Solids(), (Ids{2, 5}));
    EXPECT_EQ(Surfaces(), (Ids{3, 7}));
    // Surfaces come first and then solids, each in the order of the records: 3, 7 and then 2, 5.
    EXPECT_EQ(Hidden(), (Ids{3, 7, 2, 5}));
    EXPECT_EQ(Hidden(), (Ids{3, 7, 2, 5})) << "queries change nothing";
    EXPECT_TRUE(Hidden(1).empty());
    EXPECT_TRUE(Solids(1).empty());
    EXPECT_TRUE(Surfaces(1).empty());
}

TEST_F(FeatureBodies, ConfigurationsAreKeptApart)
{
    Parse(FeatureListBuilder(9226).Add(FeatureRecordSpec::HiddenSolid(2)).Build(), 9226, 0);
    // Parsing configuration 3 must neither replace nor extend what configuration 0 recorded.
    Parse(FeatureListBuilder(9226).Add(FeatureRecordSpec::HiddenSurface(9)).Build(), 9226, 3);
    EXPECT_EQ(Hidden(0), (Ids{2}));
    EXPECT_EQ(Hidden(3), (Ids{9}));
    // A list with no hidden body still records (empty) entries.
    Parse(FeatureListBuilder(9226).Add(FeatureRecordSpec::Visible(1)).Build(), 9226, 4);
    EXPECT_TRUE(Recorded(4));
    EXPECT_TRUE(Hidden(4).empty());
}

TEST_F(FeatureBodies, WritesTheParsersSteps)
{
    FeatureListBuilder list(9226);
    list.Add(FeatureRecordSpec::HiddenSolid(2)).Add(FeatureRecordSpec::Visible(3, false));
    const std::string traces = Parse(list.Build(), 9226);
    // Compared as a whole, so the order of the steps is fixed too. The offset is the end of the
    // key, and the visible body gets no line beyond "Is a body".
    EXPECT_EQ(traces,
              "    Entering VornExtractStreamsServices::ExtractBodiesInformationFromConfig \n"
              "iBuffer not null \n"
              "atom definition found at " + std::to_string(list.AtomEnd()) + " \n"
              "found nbFeature as a short \n"
              "nb features found 2\n"
              "Current feature 1\n"
              "Is a body \n"
              "Found hidden solid body\n"
              "Current feature 2\n"
              "Is a body \n");
}

TEST_F(FeatureBodies, VersionGate)
{
    struct Case {
        unsigned int version;
        bool parsed;
    };
    // The values stand at the edges of the refused range: 1 and 3800 are turned away, 3801 is
    // accepted, and so is 0.
    for (const Case& c : {Case{0, true}, Case{1, false}, Case{3800, false}, Case{3801, true}, Case{9225, true}}) {
        SCOPED_TRACE(c.version);
        // Needed because all rows use configuration 0: an entry left by an accepted row would make
        // a refused one look recorded.
        Forget();
        // The list is written for the same version it is read as, so the layout fits and only the
        // gate can refuse it.
        const std::string traces = Parse(FeatureListBuilder(c.version).Add(FeatureRecordSpec::HiddenSolid(2)).Build(),
                                         c.version);
        EXPECT_EQ(Solids(), c.parsed ? Ids{2} : Ids{});
        EXPECT_EQ(Recorded(), c.parsed);
        EXPECT_EQ(traces.find("invalid file version \n") != std::string::npos, !c.parsed);
    }
}

TEST_F(FeatureBodies, RecordLayoutChangesAtVersion9226)
{
    struct Case {
        unsigned int writtenAs;
        unsigned int readAs;
        bool parsed;
    };
    // The first three rows read a list as the version it was written for. The last two cross the
    // border in either direction, and the misplaced fields must then end the parse with nothing
    // recorded instead of giving wrong ids.
    for (const Case& c : {Case{9225, 9225, true}, Case{9226, 9226, true}, Case{13170, 13170, true},
                          Case{9225, 9226, false}, Case{9226, 9225, false}}) {
        SCOPED_TRACE(std::to_string(c.writtenAs) + " read as " + std::to_string(c.readAs));
        Forget();
        Parse(MixedList(c.writtenAs).Build(), c.readAs);
        EXPECT_EQ(Recorded(), c.parsed);
        EXPECT_EQ(Hidden(), c.parsed ? (Ids{3, 7, 2, 5}) : Ids{});
    }
}

TEST_F(FeatureBodies, CountForms)
{
    struct Case {
        const char* name;
        unsigned int count;
        FeatureCountForm form;
        Ids solids;  // records: hidden solid 1, 2, 3
        const char* trace;
    };
    const Case cases[] = {
        {"long form 3", 3, FeatureCountForm::Long, {1, 2, 3}, "found nbFeature as an int \n"},
        {"short form 2 reads two records", 2, FeatureCountForm::Short, {1, 2}, "found nbFeature as a short \n"},
        {"long form 1", 1, FeatureCountForm::Long, {1}, "found nbFeature as an int \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Forget();
        FeatureListBuilder list(9226);
        list.Count(c.count, c.form);
        // All three records are written whatever the count says. With a count of 2 the third stays
        // unread, so the ids 1 and 2 show that the count is the limit and not the data.
        for (int id = 1; id <= 3; ++id) list.Add(FeatureRecordSpec::HiddenSolid(id));
        const std::string traces = Parse(list.Build(), 9226);
        EXPECT_EQ(Solids(), c.solids);
        EXPECT_NE(traces.find(c.trace), std::string::npos) << traces;
    }
}

// Every record that breaks the format ends the parse, and the configuration
// then records nothing, not even the hidden bodies of the records before.
TEST_F(FeatureBodies, MalformedRecordRecordsNothing)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough, as the lambdas capture nothing.
        void (*damage)(FeatureRecordSpec&);
        const char* trace;  // what record 2 writes behind "Current feature 2\n"
    };
    const Case cases[] = {
        {"useless not -1", [](FeatureRecordSpec& r) { r.useless = 0; }, "useless!=0xFFFFFFFF \n"},
        {"isNotABodyId 2", [](FeatureRecordSpec& r) { r.isNotABodyId = 2; },
         "isNotABodyId!=0 && isNotABodyId!=1 \n"},
        {"isNotABodyId -1", [](FeatureRecordSpec& r) { r.isNotABodyId = -1; },
         "isNotABodyId!=0 && isNotABodyId!=1 \n"},
        {"id 0 twice", [](FeatureRecordSpec& r) {
             // Both values have to be 0 for the error: a first value of 0 alone is the two-value
             // form that MixedList uses.
             r.idFeature = 0;
             r.secondId = 0;
         }, "idFeature==0 \n"},
        {"hidden 2", [](FeatureRecordSpec& r) { r.hidden = 2; }, "Is a body \nhidden!=0 && hidden!=1 \n"},
        {"hidden -1", [](FeatureRecordSpec& r) { r.hidden = -1; }, "Is a body \nhidden!=0 && hidden!=1 \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Forget();
        // A sound record before the damage, so whatever goes wrong comes from the one field that
        // the row changes.
        FeatureRecordSpec broken = FeatureRecordSpec::HiddenSurface(6);
        c.damage(broken);
        FeatureListBuilder list(9226);
        // The broken record stands between two good ones. Id 2 was already found when the parse
        // stops and id 5 is never reached, yet neither may be recorded.
        list.Add(FeatureRecordSpec::HiddenSolid(2)).Add(broken).Add(FeatureRecordSpec::HiddenSolid(5));
        const std::string traces = Parse(list.Build(), 9226);
        EXPECT_FALSE(Recorded());
        EXPECT_TRUE(Hidden().empty());
        const std::string expectedEnd = std::string("Current feature 2\n") + c.trace;
        EXPECT_GE(traces.size(), expectedEnd.size());
        // The text must be the very end of the trace, which proves that nothing was read after the
        // bad record. The check above does not stop the test, so the minimum keeps substr within
        // the string: for a trace that is too short the offset becomes 0 and the comparison fails
        // without an exception.
        EXPECT_EQ(traces.substr(traces.size() - std::min(traces.size(), expectedEnd.size())), expectedEnd) << traces;
    }
}

TEST_F(FeatureBodies, HeaderProblems)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool recorded;
        const char* trace;
    };
    FeatureListBuilder oneHidden(9226);
    oneHidden.Add(FeatureRecordSpec::HiddenSolid(2));
    std::string misspelt = oneHidden.Build();
    // AtomEnd lies just behind the key, so the byte before it is the last letter of the key.
    // Changing that one letter shows that a near match is not accepted.
    misspelt[static_cast<size_t>(oneHidden.AtomEnd() - 1)] = 'd';
    const Case cases[] = {
        {"no atom definition", misspelt, false, "no atom definition found \n"},
        {"empty buffer", "", false, "no atom definition found \n"},
        {"count 0", FeatureListBuilder(9226).Count(0, FeatureCountForm::Long).Add(FeatureRecordSpec::HiddenSolid(2)).Build(),
         false, "found nbFeature as an int \nno feature found \n"},
        // The header reads before the start of the data as zeros.
        {"key at offset 0", "moAtom_c" + FeatureListBuilder(9226).Record(FeatureRecordSpec::HiddenSolid(2)), false,
         "should be -1 and is 0 \nfound nbFeature as an int \nno feature found \n"},
        {"marker other than -1 is only traced",
         FeatureListBuilder(9226).Marker(5).Add(FeatureRecordSpec::HiddenSolid(2)).Build(), true,
         "should be -1 and is 5 \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Forget();
        const std::string traces = Parse(c.bytes, 9226);
        // Only the row with the odd marker records anything. The marker is reported but does not
        // stop the parse, while a missing key or a count of 0 does.
        EXPECT_EQ(Recorded(), c.recorded);
        EXPECT_NE(traces.find(c.trace), std::string::npos) << traces;
    }
}

// A short-form count of 0x8000 widens to 0xFFFF8000. The records behind the
// data read as zeros, whose `useless` field is not -1, so the parse ends at
// the first record past the end instead of running billions of times.
TEST_F(FeatureBodies, HugeCountEndsAtTheEndOfTheData)
{
    FeatureListBuilder list(9226);
    list.Count(0x8000, FeatureCountForm::Short)
        .Add(FeatureRecordSpec::HiddenSolid(2))
        .Add(FeatureRecordSpec::HiddenSurface(3));
    const auto start = std::chrono::steady_clock::now();
    const std::string traces = Parse(list.Build(), 9226);
    // A generous limit, meant to tell an early stop from a loop over billions of records and not
    // to measure speed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // 0xFFFF8000 is 4294967296 - 32768 = 4294934528, so the widened count is accepted as it is and
    // not cut down.
    EXPECT_NE(traces.find("nb features found 4294934528\n"), std::string::npos) << traces;
    // Two records exist, so the third is the first one behind the data. Stopping there counts as a
    // malformed record, and the two good ones are dropped as well.
    const std::string expectedEnd = "Current feature 3\nuseless!=0xFFFFFFFF \n";
    ASSERT_GE(traces.size(), expectedEnd.size());
    EXPECT_EQ(traces.substr(traces.size() - expectedEnd.size()), expectedEnd);
    EXPECT_FALSE(Recorded());
}

TEST_F(FeatureBodies, FileModeMatchesBufferModeAndWins)
{
    const std::string bytes = MixedList(9226).Build();
    // The buffer holds a valid list with id 99, so if it were read instead of the file, Hidden
    // would give 99 and not the ids of the mixed list.
    const std::string traces = ParseFile(bytes, 9226, FeatureListBuilder(9226).Add(FeatureRecordSpec::HiddenSolid(99)).Build());
    EXPECT_EQ(Hidden(), (Ids{3, 7, 2, 5}));
    EXPECT_NE(traces.find("iFile not null \nSize of file " + std::to_string(bytes.size()) + "\n"), std::string::npos)
        << traces;
    EXPECT_EQ(traces.find("iBuffer not null"), std::string::npos);

    // Clears the result of the file first, so that the second check can only pass through the
    // buffer.
    Forget();
    Parse(bytes, 9226);
    EXPECT_EQ(Hidden(), (Ids{3, 7, 2, 5}));
}

TEST_F(FeatureBodies, EmptyFileRecordsNothing)
{
    // No buffer goes along, so nothing could make up for the empty file. An empty buffer behaves
    // differently: it gets as far as the search and reports that there is no atom definition.
    const std::string traces = ParseFile("", 9226);
    EXPECT_FALSE(Recorded());
    EXPECT_NE(traces.find("Size of file 0\n"), std::string::npos) << traces;
    EXPECT_EQ(traces.find("no atom definition"), std::string::npos) << "an empty file returns before the search";
}

TEST_F(FeatureBodies, NeitherBufferNorFileIsAProgrammerError)
{
    // This style starts the test program afresh for the child process instead of continuing from a
    // bare fork, which matters if other threads are running.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    Access::FileVersion(_services) = 9226;
    // The pattern is a regular expression, so the bars are escaped to stand for themselves. It
    // matches the text of the failed condition on stderr, which ties the death to this check and
    // not to a later crash.
    EXPECT_DEATH(Access::ExtractBodiesInformationFromConfig(_services, nullptr, 0, 0, 0), "iBuffer \\|\\| iFile!=0");
}

}  // namespace
