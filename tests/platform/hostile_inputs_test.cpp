// The three extractions that read files from the host's disk, given inputs
// that change under them or are not what they seem: a stream cut short
// between two reads, named pipes and devices, links that lead out of the
// input folder, and names that are not UTF-8.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#  include <sys/stat.h>
#  include <sys/sysmacros.h>
#  include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ExtractionTest.h"
#include "PartFileBuilder.h"
#include "SectionBuilder.h"
#include "VornTestAccess.h"
#include "ZELFaultInjection.h"
#include "ZELResult.h"

namespace {

using namespace extraction_test;
using Access = VornExtractStreamsTestAccess;
namespace fs = std::filesystem;

// Drives the whole-file scan, the compound-file extraction and the folder extraction through one
// shared services object, then compares the return value, the captured trace and the bodies or
// files that come back. Results are read right after the extraction that made them, because the
// next call works on the same object. Tables that damage a shared folder delete and rebuild it for
// every row. The cut-stream test instead plants a read hook, which shortens the file while the
// extraction is under way.
constexpr size_t kMiB = 1024 * 1024;

bool Contains(const std::string& iText, const std::string& iPart) { return iText.find(iPart) != std::string::npos; }

class HostileInputs : public ExtractionTest {
protected:
    std::string ExtractPath() { return Access::ExtractPath(_services).CastToCharPtr(); }
    std::vector<std::string> AssemblyBodyNames() { return Names(Access::AssemblyBodies(_services)); }

    // Returns the extraction's own result and hands the trace back through oTrace, so that a test
    // can check both from a single run. The lambda writes to the local by reference, which works
    // because Traced has run it by the time the result is returned.
    long FromDirectory(const std::string& iFolder, std::string& oTrace)
    {
        long result = 0;
        oTrace = Traced([&] { result = _services.ExtractStreamsFromDirectory(iFolder.c_str(), -1); });
        return result;
    }
};

// A partition stream of 9 MiB: one section near the start, one behind 6 MiB.
// Cut to 5 MiB after the first piece is read, it holds only the first.
struct LongStream {
    LongStream()
    {
        // The member initializers below run before this body, so both transmits are already filled
        // when they are compressed into the stream.
        section_builder::StreamBuilder stream;
        // The 6 MiB fill keeps the second section behind any cut made at 5 MiB. The trailing 3 MiB
        // bring the total to a little over 9 MiB, so the stream takes several reads.
        stream.AddSection(Compressed(first)).Fill(6 * kMiB).AddSection(Compressed(second)).Fill(3 * kMiB);
        bytes = stream.Bytes();
    }
    std::string first = Transmit(51);
    std::string second = Transmit(52);
    std::string bytes;
};

TEST_F(HostileInputs, StreamCutShortBetweenReadsGivesTheSectionsOfTheBytesRead)
{
    const LongStream stream;
    // The cut has to lie past the first 4 MiB, which are read before the file shrinks, and before
    // the second section, which starts after 6 MiB.
    const size_t cut = 5 * kMiB;
    // The total in the notice is the size before the cut: the reader reports what it set out to
    // read, not what the file holds afterwards.
    const std::string notice = "    File could not be read whole : " + std::to_string(cut) + " of " +
                               std::to_string(stream.bytes.size()) + " bytes read\n";
    struct Case {
        const char* name;
        std::string streamFile;
        std::function<void()> extract;
        std::string firstSectionFile;  // in the per-file directory
    };
    const std::string blob = Scratch("blob.bin");
    const std::string folder = Scratch("part");
    // The folder row needs a part around the stream, so the feature list is written along with it.
    // The row's partition stream is the file that the hook later cuts.
    PartFileBuilder part(kVersion);
    part.Partition(0, stream.bytes).FeatureList(0, HiddenSolidList(7));
    ASSERT_TRUE(part.WriteFolder(folder));
    const std::vector<Case> cases = {
        {"whole-file scan", blob, [&] { _services.BruteForceExtraction(blob.c_str()); }, "blob.bin-Data-1"},
        {"folder partition stream", folder + NativePath("/Contents/Config-0-Partition"),
         [&] { EXPECT_EQ(_services.ExtractStreamsFromDirectory(folder.c_str(), -1), ZEL_S_OK); },
         "Config-0-Partition-Data-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each row: the scan's blob does not exist yet, and the shortened file of
        // one row must not serve as input for another.
        ASSERT_TRUE(WriteWholeFile(c.streamFile, stream.bytes));
        bool cutMade = false;
        // Reads below 4 MiB pass untouched, so the first section arrives whole. The first read at
        // or past that offset shrinks the file, and cutMade then stops further attempts; after a
        // failed resize it stays false and the next read tries again.
        const ZELScopedReadHook hook([&](long long iOffset, size_t) {
            if (iOffset < static_cast<long long>(4 * kMiB) || cutMade) return;
            std::error_code error;
            fs::resize_file(c.streamFile, cut, error);
            cutMade = !error;
        });
        const std::string trace = Traced(c.extract);
        // Windows may refuse to change a file that another handle has open:
        // then nobody can cut it short under the reader either.
        if (!cutMade && kOnWindows) GTEST_SKIP() << "the stream file cannot be changed while it is open";
        EXPECT_TRUE(cutMade);
        EXPECT_TRUE(Contains(trace, notice)) << trace;
        const std::set<std::string> files = DirectoryEntries(ExtractPath());
        EXPECT_TRUE(ReadWholeFile(JoinPath(ExtractPath(), c.firstSectionFile)) == stream.first);
        // One file means that the second section left nothing behind, not even a partial file. In
        // the second row it also means that the first row's output is not in the directory.
        EXPECT_EQ(files.size(), 1u);
    }
}

TEST_F(HostileInputs, PipesAndDevicesAreRefusedWithoutBlocking)
{
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX only: named pipes and devices in the file system";
#else
    const std::string fifo = Scratch("fifo");
    // Opening a pipe for reading normally waits for a writer, and this test provides none. An
    // extraction that simply opened it would hang here instead of failing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string fifoPart = Scratch("fifo.qtxprt");
    ASSERT_EQ(mkfifo(fifoPart.c_str(), 0600), 0);
    const std::string zeroPart = Scratch("zero.qtxasm");
    // The link carries a compound file's extension but ends at a device that yields bytes without
    // end. The refusal is expected to name the link's path, not the device's.
    fs::create_symlink("/dev/zero", zeroPart);
    const std::string refused = "    Not a regular file, not read : ";

    struct Case {
        const char* name;
        std::function<long()> extract;
        long result;
        std::string trace;
    };
    // The scan's rows return a fixed 0L so that all rows fit one function type; for them the trace
    // and the empty output directory are the real checks.
    const std::vector<Case> cases = {
        {"scan of a pipe", [&] { _services.BruteForceExtraction(fifo.c_str()); return 0L; }, 0L,
         refused + fifo + "\nFailed to open!\n"},
        {"scan of /dev/zero", [&] { _services.BruteForceExtraction("/dev/zero"); return 0L; }, 0L,
         refused + "/dev/zero\nFailed to open!\n"},
        {"scan of /dev/null", [&] { _services.BruteForceExtraction("/dev/null"); return 0L; }, 0L,
         refused + "/dev/null\nFailed to open!\n"},
        {"compound file that is a pipe", [&] { return _services.ExtractStreams(fifoPart.c_str(), -1); }, ZEL_E_FAIL,
         refused + fifoPart + "\nOpen Storage Fail\n"},
        {"compound file that is a device", [&] { return _services.ExtractStreams(zeroPart.c_str(), -1); },
         ZEL_E_FAIL, refused + zeroPart + "\nOpen Storage Fail\n"},
        // As for a folder that is not there: nothing found, nothing blocked.
        {"folder that is a pipe", [&] { return _services.ExtractStreamsFromDirectory(fifo.c_str(), -1); },
         ZEL_S_OK, "Exiting VornExtractStreamsServices::ExtractStreamsFromDirectory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from -1 keeps a lambda that never ran from passing for the 0L of the scan rows.
        long result = -1;
        const std::string trace = Traced([&] { result = c.extract(); });
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(Contains(trace, c.trace)) << trace;
        EXPECT_TRUE(DirectoryEntries(ExtractPath()).empty());
    }
#endif
}

TEST_F(HostileInputs, PipeOrDeviceInsideTheFolderIsAnEntryThatCannotBeOpened)
{
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX only: named pipes and devices in the file system";
#else
    const std::string folder = Scratch("part");
    const auto pipe = [](const std::string& iPath) { return mkfifo(iPath.c_str(), 0600) == 0; };
    // Creating a device node needs privileges; without them the rows that
    // need one are skipped.
    const auto zeroDevice = [](const std::string& iPath) {
        return mknod(iPath.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
    };
    struct Case {
        const char* name;
        std::string entry;  // below the folder
        std::function<bool(const std::string&)> make;
        int assemblyBodies;
        long result;  // an attachment is passed over like a missing one; a stream is required
    };
    const std::vector<Case> cases = {
        {"attachment", "Attachments/Body2", pipe, 1, ZEL_S_OK},
        {"attachment device", "Attachments/Body2", zeroDevice, 1, ZEL_S_OK},
        {"partition stream", "Contents/Config-0-Partition", pipe, 1, ZEL_E_FAIL},
        {"feature list", "Contents/Config-0", zeroDevice, 1, ZEL_E_FAIL},
        {"feature bodies", "Config-0-FeatureBodies/LocalBodies", zeroDevice, 1, ZEL_E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code error;
        fs::remove_all(folder, error);
        ASSERT_TRUE(WholePart(kVersion, 25).WriteFolder(folder));
        const std::string entry = JoinPath(folder, c.entry);
        fs::remove(entry, error);
        if (!c.make(entry)) {
            std::printf("cannot create %s here (%s); row skipped\n", entry.c_str(), std::strerror(errno));
            continue;
        }
        std::string trace;
        EXPECT_EQ(FromDirectory(folder, trace), c.result);
        EXPECT_TRUE(Contains(trace, "    Not a regular file, not read : " + entry + "\n")) << trace;
        EXPECT_EQ(static_cast<int>(AssemblyBodyNames().size()), c.assemblyBodies);
    }
#endif
}

TEST_F(HostileInputs, LinksOutOfTheFolderAreMissingAndLinksInsideAreFollowed)
{
    const std::string folder = Scratch("part");
    const std::string outside = Scratch("outside");
    // What lies outside is a whole, valid part: had a link been followed, its
    // bodies would come back.
    const std::string outsideBody = AttachmentStream(Transmit(90), 25);
    // The foreign part uses the same layout as the input folder, so the link targets exist. Its
    // transmits, 90 and 91, are compared below to detect bodies that came from outside.
    PartFileBuilder foreign(kVersion);
    foreign.Attachment("Foreign", outsideBody).Partition(0, SerializedStream({Transmit(91)}));
    foreign.FeatureList(0, HiddenSolidList(9));

    struct Case {
        const char* name;
        std::string link;    // below the folder
        std::string target;  // absolute, or relative to the link
        long result;
        bool leadsOutside;
        std::vector<std::string> assemblyBodies;
        bool partData;
    };
    // A link that leads outside counts as an absent entry, so the result depends on what is
    // absent: without all of Contents the call succeeds with no part data, but without just the
    // partition stream it fails. In the "out and back in" row the target starts from
    // part/Attachments, climbs two levels to the folder that holds part, and descends again to
    // Body1, so only the resolved place decides.
    const std::vector<Case> cases = {
        {"attachment to a file outside", "Attachments/Body2", outside + NativePath("/Attachments/Foreign"), ZEL_S_OK, true,
         {"Body1"}, true},
        {"Contents to a folder outside", "Contents", outside + NativePath("/Contents"), ZEL_S_OK, true, {"Body1"}, false},
        {"partition stream to a file outside", "Contents/Config-0-Partition",
         outside + NativePath("/Contents/Config-0-Partition"), ZEL_E_FAIL, true, {"Body1"}, false},
        {"attachment out and back in", "Attachments/Body2", "../../part/Attachments/Body1", ZEL_S_OK, false,
         {"Body1", "Body2"}, true},
        {"Contents to a folder inside", "Contents", "Kept/Contents", ZEL_S_OK, false, {"Body1"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code error;
        fs::remove_all(folder, error);
        fs::remove_all(outside, error);
        ASSERT_TRUE(foreign.WriteFolder(outside));
        ASSERT_TRUE(WholePart(kVersion, 25).WriteFolder(folder));
        const std::string link = JoinPath(folder, NativePath(c.link));
        if (c.target == "Kept/Contents") {
            // The real Contents moves deeper into the folder; the link stays inside.
            fs::create_directories(folder + NativePath("/Kept"));
            fs::rename(link, JoinPath(folder, NativePath(c.target)));
        }
        // This clears the name for the link. It must follow the rename above, which has already
        // moved the real Contents away in that row; otherwise the folder the link points to would
        // be deleted.
        fs::remove_all(link, error);
        VORN_MAKE_LINK_OR_SKIP(NativePath(c.target), link);

        std::string trace;
        EXPECT_EQ(FromDirectory(folder, trace), c.result);
        // Comparing for equality checks both directions: links that stay inside must not produce
        // the message.
        EXPECT_EQ(Contains(trace, "Entry leads outside the input folder, not read : "), c.leadsOutside) << trace;
        EXPECT_EQ(AssemblyBodyNames(), c.assemblyBodies);
        EXPECT_EQ(PartData(0).has_value(), c.partData);
        // Nothing of the outside part comes back, under any name.
        for (int i = 1; i <= static_cast<int>(c.assemblyBodies.size()); ++i)
            EXPECT_FALSE(AssemblyBody(i) == Transmit(90));
        // A missing part data value also compares unequal, so this holds for the rows without part
        // data too.
        EXPECT_FALSE(PartData(0) == Transmit(91));
        // The next row starts from an empty per-file directory.
        fs::remove_all(ExtractPath(), error);
    }
}

// While another thread keeps swapping an entry of the folder for a link to
// the same entry of a part outside and back, no extraction may ever return
// the outside part's bytes: the entry is judged on what was opened.
TEST_F(HostileInputs, EntriesSwappedForLinksOutsideDuringExtractionNeverGiveTheOutsideBytes)
{
    VORN_POSIX_ONLY("symbolic links that a program can make and follow");
    const std::string folder = Scratch("part");
    const std::string outside = Scratch("outside");
    PartFileBuilder foreign(kVersion);
    foreign.Attachment("Body1", AttachmentStream(Transmit(90), 25)).Partition(0, SerializedStream({Transmit(91)}));
    foreign.FeatureList(0, HiddenSolidList(9));
    ASSERT_TRUE(foreign.WriteFolder(outside));
    ASSERT_TRUE(WholePart(kVersion, 25).WriteFolder(folder));
    const std::string kept = Scratch("kept");
    fs::create_directories(kept);

    // The attachment file, the partition stream file, and the whole Contents folder.
    for (const std::string entry : {"Attachments/Body1", "Contents/Config-0-Partition", "Contents"}) {
        SCOPED_TRACE(entry);
        const std::string inside = JoinPath(folder, entry);
        const std::string original = JoinPath(kept, "original");
        const std::string swap = inside + ".swap";
        std::error_code error;
        fs::remove_all(original, error);
        fs::rename(inside, original);
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            for (bool toLink = true; !stop; toLink = !toLink) {
                std::error_code ignored;
                fs::remove(swap, ignored);
                fs::create_symlink(toLink ? JoinPath(outside, entry) : original, swap, ignored);
                fs::rename(swap, inside, ignored);
            }
        });
        int outsideBytes = 0;
        int tries = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        Traced([&] {
            for (; tries < 2000 && std::chrono::steady_clock::now() < deadline; ++tries) {
                _services.ExtractStreamsFromDirectory(folder.c_str(), 0);
                if (AssemblyBody(1) == Transmit(90) || PartData(0) == Transmit(91)) ++outsideBytes;
                _services.Cleanup();
            }
        });
        stop = true;
        swapper.join();
        EXPECT_EQ(outsideBytes, 0) << "of " << tries;
        fs::remove(inside, error);
        fs::rename(original, inside);
    }
}

TEST_F(HostileInputs, NamesThatAreNotUtf8AreExtractedUnderTheirOwnBytes)
{
    VORN_POSIX_ONLY("names are byte strings there; Windows names are UTF-16 and cannot hold these bytes");
    // The byte F6 cannot occur in valid UTF-8, so a name holding it survives only if undecodable
    // bytes are carried through unchanged.
    const std::string latin1 = "K\xF6rper";
    PartFileBuilder part = WholePart(kVersion, 25);
    part.Attachment(latin1, AttachmentStream(Transmit(60), 25));

    // Folder form: the folder's own name and an attachment's are Latin-1.
    const std::string folder = Scratch("Teil-\xE9");
    ASSERT_TRUE(part.WriteFolder(folder));
    std::string trace;
    ASSERT_EQ(FromDirectory(folder, trace), ZEL_S_OK) << trace;
    EXPECT_EQ(AssemblyBodyNames(), (std::vector<std::string>{"Body1", latin1}));
    // The body is looked up by its raw name and then by position. Positions count from one, and
    // Body1 comes first, so this attachment is number 2.
    EXPECT_TRUE(IsBody(AssemblyBodyFromName(latin1), Transmit(60)));
    EXPECT_TRUE(IsBody(AssemblyBody(2), Transmit(60)));
    // The output file on disk must bear the same raw bytes, not an escaped or replaced form.
    EXPECT_TRUE(FileExists(JoinPath(ExtractPath(), latin1)));
    EXPECT_TRUE(IsBody(PartData(0), Transmit(20)));

    // Compound file and whole-file scan: the input path is Latin-1.
    const std::string compound = Scratch("Teil-\xE9.qtxprt");
    ASSERT_TRUE(WholePart(kVersion, 20).WriteCompound(compound));
    EXPECT_EQ(_services.ExtractStreams(compound.c_str(), -1), ZEL_S_OK);
    EXPECT_TRUE(IsBody(PartData(0), Transmit(20)));

    const std::string blob = Scratch("Strom-\xE9.bin");
    ASSERT_TRUE(WriteWholeFile(blob, SerializedStream({Transmit(70)})));
    _services.BruteForceExtraction(blob.c_str());
    // The output name is built from the input's file name, so the undecodable byte has to survive
    // there as well.
    EXPECT_TRUE(ReadWholeFile(ExtractPath() + NativePath("/Strom-\xE9.bin-Data-1")) == Transmit(70));
}

}  // namespace
