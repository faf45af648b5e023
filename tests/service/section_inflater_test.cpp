// Inflating attachment streams into section files: the header length, runs of
// 1 MiB chunks, the chunks that later versions append, and hostile sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AllocationCeiling.h"
#include "SectionBuilder.h"
#include "VornTestAccess.h"
#include "VornTestEnvironment.h"
#include "ZELResult.h"
#include "ZELSystem.h"

namespace {

namespace sb = section_builder;

// Hands attachment streams built in memory to Inflate and compares the result code and the bytes
// of the section file it writes. The fixture sets the file version before each call, because the
// version decides both the header length and whether chunks behind a run are read. Calls share one
// target path unless a test names another, so a test has to look at the file before it makes the
// next call. The last test repeats a call with an open file as the source and expects the same
// section.
constexpr long kOk = ZEL_S_OK;
constexpr long kFail = ZEL_E_FAIL;

// A chunk whose compressed bytes are damaged in the middle; u > c still holds.
std::string DamagedChunk(const std::string& iUncompressed)
{
    std::string chunk = sb::Chunk(iUncompressed);
    // The first 8 bytes are the chunk's two sizes and are skipped, so the damage hits compressed
    // data: in a chunk of 108 bytes, byte 58 changes. The sizes stay true, which leaves the
    // inflating itself to fail.
    const size_t middle = 8 + (chunk.size() - 8) / 2;
    chunk[middle] = static_cast<char>(chunk[middle] ^ 0x5A);
    return chunk;
}

class InflateTest : public testing::Test {
protected:
    // The trace level goes in through the constructor because the setting is fixed at the first
    // trace call, so it must be in place before Init runs. Null leaves it unset, which silences
    // the trace.
    explicit InflateTest(const char* iTraceLevel = nullptr) : _environment(iTraceLevel)
    {
        VornExtractStreamsTestAccess::Init(_services, "assembly.qtxasm");
        _directory = VornExtractStreamsTestAccess::ExtractPath(_services).CastToCharPtr();
        _target = _directory + NativePath("/Body-1");
    }

    long Inflate(unsigned int iVersion, const std::string& iAttachment, bool iLongHeader = false,
                 const std::string& iTarget = "")
    {
        // The version stays set in the services after the call; the file mode test relies on this
        // for its second, direct call.
        VornExtractStreamsTestAccess::FileVersion(_services) = iVersion;
        // An exactly sized copy, so that a read past the end is caught.
        std::vector<char> bytes(iAttachment.begin(), iAttachment.end());
        // An empty vector may return a null pointer, and null with size 0 is how file mode is
        // called. The dummy keeps empty data a buffer call.
        char dummy = 0;
        return VornExtractStreamsTestAccess::Inflate(_services, bytes.empty() ? &dummy : bytes.data(),
                                                     static_cast<unsigned int>(bytes.size()), 0,
                                                     (iTarget.empty() ? _target : iTarget).c_str(), iLongHeader);
    }

    ScopedTestEnvironment _environment;
    VornExtractStreamsServices _services;
    std::string _directory;
    std::string _target;
};

class InflateTracedTest : public InflateTest {
protected:
    InflateTracedTest() : InflateTest("2") {}
};

TEST_F(InflateTest, HeaderLengthFollowsVersionAndLongHeaderFlag)
{
    struct Case {
        unsigned int version;
        bool longHeader;
        size_t headerLength;
    };
    // The border lies between 9999 and 10000: 25 bytes below it, 20 from it on, and the flag
    // brings back 25 for the newer version. With the wrong length the chunk sizes would be read 5
    // bytes off.
    const Case cases[] = {{9999, false, 25}, {10000, false, 20}, {9999, true, 25}, {10000, true, 25}};
    const std::string payload = sb::Payload("TRAN");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " long header " << c.longHeader);
        EXPECT_EQ(Inflate(c.version, sb::Attachment(c.headerLength, sb::Chunk(payload)), c.longHeader), kOk);
        EXPECT_EQ(ReadWholeFile(_target), payload);
    }
}

TEST_F(InflateTest, ChunkSequences)
{
    // Seeds and lengths differ, so that a chunk that is dropped, repeated or out of order shows in
    // the result. A chunk of exactly kRunChunkSize announces another one; a shorter one ends the
    // run.
    const std::string full1 = sb::Pattern(sb::kRunChunkSize, 1);
    const std::string full2 = sb::Pattern(sb::kRunChunkSize, 2);
    const std::string last = sb::Pattern(600, 3);
    const std::string more1 = sb::Pattern(300, 4);
    const std::string more2 = sb::Pattern(200, 5);
    // Equal bytes compress about as far as deflate can go, which brings this chunk close to the
    // 1032:1 limit that sizes are checked against.
    const std::string zeros(sb::kRunChunkSize, '\0');
    const std::string chunk1 = sb::Chunk(full1);
    const std::string chunk2 = sb::Chunk(full2);
    const std::string lastChunk = sb::Chunk(last);
    const std::string run = chunk1 + lastChunk;
    // Compressed data without a chunk header, put behind forged headers so that real data follows
    // the false sizes.
    const std::string zlibLast = sb::Compress(last);

    struct Case {
        const char* name;
        unsigned int version;
        std::string chunks;
        std::string expected;
        long result;
    };
    // Behind a run, the last chunk tried decides the result: damaged then sound gives kOk, sound
    // then damaged gives kFail. For the size limit, 100 compressed bytes can yield at most 103200,
    // so u = 0xFFFFFFFF is refused. The header (9, 9) ends a run because u must be greater than c.
    // The cut run keeps 100 bytes of its second chunk, 8 of sizes and 92 of data, fewer than its c
    // asks for.
    const Case cases[] = {
        {"a full chunk and a shorter one", 13169, run, full1 + last, kOk},
        {"two full chunks, then no chunk header", 13170, chunk1 + chunk2 + sb::ChunkHeader(9, 9), full1 + full2,
         kOk},
        {"13169 ignores chunks behind a run", 13169, run + sb::Chunk(more1), full1 + last, kOk},
        {"13170 appends them up to the end of the data", 13170, run + sb::Chunk(more1) + sb::Chunk(more2),
         full1 + last + more1 + more2, kOk},
        {"13170 stops at a header with c = 0", 13170, run + sb::Chunk(more1) + sb::ChunkHeader(100, 0) +
         sb::Chunk(more2), full1 + last + more1, kOk},
        {"a failed later chunk does not stop them", 13170, run + DamagedChunk(more1) + sb::Chunk(more2),
         full1 + last + more2, kOk},
        {"a failed last chunk fails the call", 13170, run + sb::Chunk(more1) + DamagedChunk(more2),
         full1 + last + more1, kFail},
        {"a single short chunk reads nothing further", 13170, lastChunk + sb::Chunk(more1), last, kOk},
        {"a chunk that does not inflate", 13170, DamagedChunk(last), "", kFail},
        {"a failed chunk ends a run", 13170, chunk1 + DamagedChunk(full2) + lastChunk, full1, kFail},
        {"a failed first chunk does not end the run", 13169, DamagedChunk(full1) + chunk2 + lastChunk,
         full2 + last, kOk},
        {"deflate's highest ratio is accepted", 13169, sb::Chunk(zeros, "", 9) + lastChunk, zeros + last, kOk},
        // Sizes no deflate data can have, and compressed sizes beyond the data:
        // none of them may size a buffer.
        {"first chunk with u above 1032 times c", 13170, sb::ChunkHeader(0xFFFFFFFFu, 100) + zlibLast, "",
         kFail},
        {"first chunk with c beyond the data", 13170, sb::ChunkHeader(0xFFFFFFFFu, 0xFFFFFFFEu) + zlibLast, "",
         kFail},
        {"run chunk with u above 1032 times c", 13170, chunk1 + sb::ChunkHeader(0xFFFFFFFFu, 100) + zlibLast,
         full1, kFail},
        {"later chunk with c beyond the data", 13170, run + sb::ChunkHeader(0xFFFFFFFFu, 0xFFFFFFF0u) + zlibLast,
         full1 + last, kFail},
        {"run cut inside its second chunk", 13170, (chunk1 + chunk2).substr(0, chunk1.size() + 100), full1,
         kFail},
    };
    const ScopedAllocationCeiling ceiling(64u << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Inflate(c.version, sb::Attachment(20, c.chunks)), c.result);
        // The contents are compared for failures too, since sections written before the failure
        // stay. The target still holds the previous case's bytes when a call starts, so each call
        // has to replace them.
        const std::string written = ReadWholeFile(_target);
        EXPECT_EQ(written.size(), c.expected.size());
        // Compared as a plain condition so that a mismatch does not print a megabyte of binary
        // data; the size check above gives the readable hint.
        EXPECT_TRUE(written == c.expected);
    }
    EXPECT_EQ(ceiling.LargestAboveLimit(), 0u);
}

TEST_F(InflateTest, NoSectionMeansNoFile)
{
    struct Case {
        const char* name;
        std::string attachment;
    };
    // The first two cases have a complete header and enough data, so the relation of u to c is
    // what rejects them. The others end before a chunk header could be read.
    const Case cases[] = {
        {"u equal to c", sb::Attachment(20, sb::ChunkHeader(500, 500) + std::string(500, 'x'))},
        {"u below c", sb::Attachment(20, sb::ChunkHeader(400, 500) + std::string(500, 'x'))},
        {"data shorter than the header", std::string(12, '\x7F')},
        {"data ending where the chunk header would start", sb::Attachment(20, "")},
        {"empty data", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Inflate(13170, c.attachment), kFail);
        EXPECT_FALSE(FileExists(_target));
    }
}

TEST_F(InflateTest, SectionFileThatCannotBeCreatedFailsWithoutWriting)
{
    const std::string attachment = sb::Attachment(20, sb::Chunk(sb::Payload("TRAN")));
    ASSERT_TRUE(WriteWholeFile(_directory + NativePath("/plain"), "x"));
    // The attachment is sound, so the target path alone causes the failure: one parent directory
    // does not exist, the other is a regular file that must keep its contents.
    for (const std::string& target : {_directory + NativePath("/missing/Body-1"), _directory + NativePath("/plain/Body-1")}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(Inflate(13170, attachment, false, target), kFail);
        EXPECT_FALSE(FileExists(target));
    }
    EXPECT_FALSE(FileExists(_directory + NativePath("/missing")));
    EXPECT_EQ(ReadWholeFile(_directory + NativePath("/plain")), "x");
}

TEST_F(InflateTracedTest, FileModeReadsTheSameAsBufferMode)
{
    const std::string full = sb::Pattern(sb::kRunChunkSize, 7);
    const std::string last = sb::Pattern(900, 8);
    // The 25-byte header goes with version 9999. Two chunks make both modes read on past the first
    // one.
    const std::string attachment = sb::Attachment(25, sb::Chunk(full) + sb::Chunk(last));
    const std::string input = _directory + NativePath("/input");
    ASSERT_TRUE(WriteWholeFile(input, attachment));
    const std::string size = std::to_string(attachment.size());

    testing::internal::CaptureStderr();
    EXPECT_EQ(Inflate(9999, attachment), kOk);
    const std::string bufferTrace = testing::internal::GetCapturedStderr();
    // Read now, because the second call writes to the same target.
    const std::string fromBuffer = ReadWholeFile(_target);

    unsigned int file = 0;
    ASSERT_EQ(ZELFOpen(input.c_str(), "rb", &file), kOk);
    testing::internal::CaptureStderr();
    // A null buffer of size 0 together with an open handle selects file mode. The handle stays the
    // caller's to close.
    EXPECT_EQ(VornExtractStreamsTestAccess::Inflate(_services, nullptr, 0, file, _target.c_str(), false), kOk);
    const std::string fileTrace = testing::internal::GetCapturedStderr();
    ZELFClose(file);

    EXPECT_TRUE(fromBuffer == full + last);
    EXPECT_TRUE(ReadWholeFile(_target) == full + last);
    // Searching backwards from position 0 can match nowhere but at the start, so the size has to
    // be the very first thing traced. The wording, stream or file, tells which mode ran.
    EXPECT_EQ(bufferTrace.rfind("Size of stream " + size + "\n", 0), 0u) << bufferTrace;
    EXPECT_EQ(fileTrace.rfind("Size of file " + size + "\n", 0), 0u) << fileTrace;
}

}  // namespace
