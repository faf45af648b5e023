// The compound-file reader against libgsf's reader on generated trees, and
// its orderly answers to damaged files.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "CfbUpperCase.h"
#include "CompoundFileWriter.h"
#include "CompoundImageBuilder.h"
#include "MORLStorage.h"
#include "StorageListing.h"
#include "VornTestEnvironment.h"

namespace {

// Bytes that differ with their position, so a sector read twice or out of
// place shows.
std::string Pattern(size_t iSize, unsigned iSeed)
{
    // Since 131 is odd, i * 131 runs through all 256 byte values before it repeats, and i / 251
    // shifts each later run. With seed 1, offset 0 holds 17 and offset 512 holds 19, so
    // neighbouring sectors don't look alike. Zero is among the values, which matters to the tests
    // that take a 0 for a lost byte.
    std::string bytes(iSize, '\0');
    for (size_t i = 0; i < iSize; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251 + iSeed * 17) & 0xFF);
    return bytes;
}

// Gives each test its own scratch directory, removed with everything in it at the end. Files
// therefore pile up during a test, and a test may reopen or shorten one by its path.
class CfbReader : public ::testing::Test {
protected:
    void SetUp() override { _dir = MakeScratchDirectory("cfb-reader"); }
    void TearDown() override { std::filesystem::remove_all(_dir); }

    // Returns the path even when the write fails: gtest's ASSERT macros need a void function, so
    // the failure is recorded with EXPECT and the caller carries on.
    std::string Save(const std::string& iBytes)
    {
        const std::string path = _dir + "/file" + std::to_string(_count++) + ".cfb";
        EXPECT_TRUE(WriteWholeFile(path, iBytes));
        return path;
    }

    std::string _dir;
    // Numbers every file made in _dir, by Save and by the libgsf writer's branch alike, so no case
    // overwrites a file of an earlier one.
    int _count = 0;
};

// ---------------------------------------------------------------------------
// Generated trees: the reader lists exactly what libgsf's reader lists, and
// that is what was written.

void ExpectedListing(const CfbNode& iNode, const std::string& iPrefix, StorageListing& oListing)
{
    // The root itself gets no line. Its children are listed under the bare prefix, and each
    // storage adds its name and a slash for the level below, as in "Contents/Config-0".
    for (const CfbNode& child : iNode.children) {
        const std::string path = iPrefix + child.name;
        // The whole flag is not filled in here, because ExpectSameListing asks it of the listing
        // under test and never of the wanted one.
        ListedItem item;
        item.isStorage = child.isStorage;
        item.size = child.bytes.size();
        item.bytes = child.bytes;
        oListing.emplace(path, item);
        if (child.isStorage) ExpectedListing(child, path + "/", oListing);
    }
}

void ExpectSameListing(const StorageListing& iGot, const StorageListing& iWant, const char* iWho)
{
    // Equal counts, together with every wanted path being found below, also rule out extra paths.
    // An ASSERT leaves only this helper, so a caller comparing two listings still gets to the
    // second.
    ASSERT_EQ(iGot.size(), iWant.size()) << iWho;
    for (const auto& [path, want] : iWant) {
        const auto found = iGot.find(path);
        ASSERT_NE(found, iGot.end()) << iWho << " misses " << path;
        const ListedItem& got = found->second;
        EXPECT_EQ(got.isStorage, want.isStorage) << iWho << " " << path;
        EXPECT_EQ(got.size, want.size) << iWho << " " << path;
        // Compared as a bool so that a mismatch doesn't print both contents, which run to
        // megabytes for the largest stream.
        EXPECT_TRUE(got.bytes == want.bytes) << iWho << " " << path;
        EXPECT_TRUE(got.whole) << iWho << " " << path;
    }
}

// Every third child is a storage holding one small stream, the others are streams under 200 bytes.
// Wide(2000) has 667 storages, and some streams come out empty, such as s200, since 200 % 200 is
// 0. All of them stay far below 4096 bytes, so the load falls on the directory and the mini
// stream.
CfbNode Wide(size_t iCount)
{
    std::vector<CfbNode> children;
    for (size_t i = 0; i < iCount; ++i)
        children.push_back(i % 3 == 0 ? CfbStorage("st" + std::to_string(i), {CfbStream("x", Pattern(i % 97, 1))})
                                      : CfbStream("s" + std::to_string(i), Pattern(i % 200, unsigned(i))));
    return CfbStorage("", std::move(children));
}

// Builds from the inside out: the first node is the innermost storage with the leaf, and each turn
// wraps it in another "d" beside a marker stream. Deep(150) wraps 149 times, giving 150 nested
// storages, with "at1" next to the innermost and "at149" in the outermost. A depth of 0 gives the
// same tree as 1.
CfbNode Deep(size_t iDepth)
{
    CfbNode node = CfbStorage("d", {CfbStream("leaf", Pattern(5000, 3))});
    for (size_t i = 1; i < iDepth; ++i)
        node = CfbStorage("d", {std::move(node), CfbStream("at" + std::to_string(i), Pattern(i, 4))});
    return CfbStorage("", {std::move(node)});
}

CfbNode Sizes()
{
    std::vector<CfbNode> children;
    for (const size_t size : {0u, 1u, 63u, 64u, 65u, 511u, 512u, 513u, 4095u, 4096u, 4097u, 70000u})
        children.push_back(CfbStream("n" + std::to_string(size), Pattern(size, unsigned(size))));
    children.push_back(CfbStorage("empty"));
    children.push_back(CfbStorage("Contents", {CfbStream("Config-0", Pattern(9000, 9)),
                                               CfbStream("Config-0-Partition", Pattern(300, 8))}));
    return CfbStorage("", std::move(children));
}

TEST_F(CfbReader, GeneratedTreesListAsLibgsfListsThem)
{
    struct Case {
        const char* what;
        CfbNode root;
        bool libgsfWriter;  // else the project's image builder
        CompoundImageOptions options;
    };
    // The first option is the sector shift: 9 gives sectors of 512 bytes, 12 gives sectors of
    // 4096.
    const CompoundImageOptions v3, v4{12};
    const CompoundImageOptions v3Scattered{9, SiblingShape::Balanced, StreamLayout::Scattered};
    const CompoundImageOptions v4Scattered{12, SiblingShape::LeftChain, StreamLayout::Scattered};
    const CompoundImageOptions v3Interleaved{9, SiblingShape::RightChain, StreamLayout::Interleaved};
    // The cases cross content, sibling shape and sector layout. In the last one, 8 << 20 bytes
    // fill 16384 sectors of 512; at 128 entries of 4 bytes to a table sector, they need 128 table
    // sectors, more than the 109 the header can list. Cases for libgsf's writer carry v3 only to
    // fill the field, as that branch doesn't pass the options on.
    const Case cases[] = {
        {"sizes around the cutoffs, libgsf's writer", Sizes(), true, v3},
        {"sizes around the cutoffs, v3", Sizes(), false, v3},
        {"sizes around the cutoffs, v4", Sizes(), false, v4},
        {"scattered sectors, v3", Sizes(), false, v3Scattered},
        {"scattered sectors, v4", Sizes(), false, v4Scattered},
        {"interleaved sectors, v3", Sizes(), false, v3Interleaved},
        {"2000 children, libgsf's chained siblings", Wide(2000), true, v3},
        {"3000 children, balanced", Wide(3000), false, v3},
        {"3000 children, chained to the right", Wide(3000), false, {9, SiblingShape::RightChain}},
        {"3000 children, chained to the left, v4", Wide(3000), false, {12, SiblingShape::LeftChain}},
        {"storages 150 deep, libgsf's writer", Deep(150), true, v3},
        {"storages 150 deep, v4", Deep(150), false, v4},
        // Over 109 table sectors: the rest are listed in table-index sectors.
        {"an 8 MiB stream, scattered, v3",
         CfbStorage("", {CfbStream("Big", Pattern(8 << 20, 5)), CfbStream("Small", Pattern(10, 6))}), false,
         v3Scattered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path;
        if (c.libgsfWriter) {
            path = _dir + "/gsf" + std::to_string(_count++) + ".cfb";
            ASSERT_TRUE(WriteCompoundFile(path, c.root));
        } else {
            path = Save(BuildCompoundImage(c.root, c.options));
        }
        // Both readers are held against the tree that was written, not just against each other. A
        // mismatch under "libgsf" as well points to the file or the expectation rather than to the
        // reader alone.
        StorageListing want, ours, oracle;
        ExpectedListing(c.root, "", want);
        ASSERT_TRUE(ListWithGsf(path, oracle));
        ASSERT_TRUE(ListWithStorageLayer(path, ours));
        ExpectSameListing(oracle, want, "libgsf");
        ExpectSameListing(ours, want, "reader");
    }
}

TEST_F(CfbReader, LightlyDamagedFilesAgreeWithLibgsfWhereItReadsThemCleanly)
{
    // A few bytes changed, in the tables and directory or anywhere: libgsf
    // refuses a file at the first odd table entry, so heavier damage leaves
    // it nothing to compare.
    const CfbNode root = Sizes();
    // Four seed files, three built here and one from libgsf's writer below, with 150 rounds each,
    // make 600 damaged files.
    std::vector<std::string> seeds{BuildCompoundImage(root), BuildCompoundImage(root, {12, SiblingShape::LeftChain}),
                                   BuildCompoundImage(Wide(40), {9, SiblingShape::RightChain, StreamLayout::Scattered})};
    const std::string written = _dir + "/written.cfb";
    ASSERT_TRUE(WriteCompoundFile(written, root));
    seeds.push_back(ReadWholeFile(written));
    // The fixed seed makes every run damage the same bytes, so a failing round can be repeated.
    std::mt19937 random(20261223);
    size_t compared = 0;
    for (const std::string& seed : seeds) {
        for (int round = 0; round < 150; ++round) {
            std::string damaged = seed;
            // Even rounds hit only the first 8192 bytes, odd rounds the whole file. Round 4, for
            // example, makes 1 + 4 % 3 = 2 changes within the first 8192 bytes.
            const size_t where = round % 2 ? damaged.size() : std::min<size_t>(damaged.size(), 8192);
            for (int change = 0; change < 1 + round % 3; ++change)
                damaged[random() % where] = static_cast<char>(random());
            const std::string path = Save(damaged);
            StorageListing ours, oracle;
            // Runs before the check on libgsf, so the reader has to get through every damaged
            // file, including those that give no reference to compare with.
            const bool weOpened = ListWithStorageLayer(path, ours);
            bool complained = false;
            // A file libgsf refuses or complains about has no dependable listing, so it is dropped
            // and not counted.
            if (!ListWithGsf(path, oracle, &complained) || complained) continue;
            ++compared;
            SCOPED_TRACE(round);
            // Refusing is accepted only where libgsf opened the file but found nothing in it.
            if (!weOpened) {
                EXPECT_TRUE(oracle.empty()) << "refused a file libgsf lists";
                continue;
            }
            EXPECT_EQ(DisagreementWithOracle(oracle, ours), "");
        }
    }
    // Without this floor the test could pass having compared next to nothing. It asks for more
    // than a quarter of the 600 files.
    EXPECT_GT(compared, 150u);
}

// ---------------------------------------------------------------------------
// Damaged files: each corruption of one sound file has one orderly result.

// What becomes of one stream of the base file.
struct StreamFate {
    // Whole means listed with its true size and bytes. Damaged means still listed, but marked as
    // not whole. Missing means absent from the listing.
    enum Kind { Whole, Damaged, Missing } kind;
    size_t soundBytes = 0;  // for Damaged: the leading bytes that must still be right
};

// Keeps one sound file in memory, from which each test patches a copy. Small and Tiny are under
// 4096 bytes and live in the mini stream, while Middle, Big and Zlast have chains in the main
// table, so damage can be aimed at either kind.
class CfbDamage : public CfbReader {
protected:
    void SetUp() override
    {
        // Must come first, since it creates the _dir that the base file is written to. If an
        // ASSERT below fails, gtest skips the test body, so no test patches an empty image.
        CfbReader::SetUp();
        _content = {{"Small", Pattern(100, 1)}, {"Middle", Pattern(5000, 2)}, {"Big", Pattern(70000, 3)},
                    {"Zlast", Pattern(9000, 4)}, {"Tiny", Pattern(300, 5)}};
        std::vector<CfbNode> streams;
        for (const auto& [name, bytes] : _content) streams.push_back(CfbStream(name, bytes));
        const std::string path = _dir + "/base.cfb";
        ASSERT_TRUE(WriteCompoundFile(path, CfbStorage("", {CfbStorage("Contents", std::move(streams)),
                                                             CfbStorage("_MO_VERSION_13169")})));
        _base.bytes = ReadWholeFile(path);
        // The five streams alone add up to 84400 bytes, so a smaller image means the file wasn't
        // written or read back in full.
        ASSERT_GT(_base.bytes.size(), 80000u);
    }

    void ExpectFates(const StorageListing& iListing, const std::map<std::string, StreamFate>& iFates)
    {
        for (const auto& [name, bytes] : _content) {
            // A stream the case doesn't name must read whole, which is how damage spreading to its
            // neighbours is caught.
            const auto fate = iFates.count(name) ? iFates.at(name) : StreamFate{StreamFate::Whole};
            const auto found = iListing.find("Contents/" + name);
            if (fate.kind == StreamFate::Missing) {
                EXPECT_EQ(found, iListing.end()) << name;
                continue;
            }
            ASSERT_NE(found, iListing.end()) << name;
            const ListedItem& item = found->second;
            EXPECT_EQ(item.whole, fate.kind == StreamFate::Whole) << name;
            // For a damaged stream only the leading bytes are checked, and its size is left open.
            // With 1024 sound bytes for Big, the first two sectors must be right and nothing is
            // asked of the rest.
            const size_t sound = fate.kind == StreamFate::Whole ? bytes.size() : fate.soundBytes;
            ASSERT_GE(item.bytes.size(), sound) << name;
            EXPECT_TRUE(item.bytes.compare(0, sound, bytes, 0, sound) == 0) << name;
            if (fate.kind == StreamFate::Whole) {
                EXPECT_EQ(item.size, bytes.size()) << name;
            }
        }
    }

    std::vector<std::pair<std::string, std::string>> _content;
    CompoundImagePatcher _base;
};

TEST_F(CfbDamage, EachCorruptionHasItsOrderlyResult)
{
    using Patch = std::function<void(CompoundImagePatcher&)>;
    const auto entry = [](CompoundImagePatcher& ioImage, const char* iName) { return ioImage.EntryOffset(iName); };
    // The number of the directory entry at iOffset, as a sibling or child link names it.
    const auto entryNumber = [](CompoundImagePatcher& ioImage, size_t iOffset) {
        return static_cast<uint32_t>((iOffset - ioImage.SectorOffset(ioImage.Get32(48))) / 128);
    };
    struct Case {
        const char* what;
        Patch patch;
        bool opens;
        std::map<std::string, StreamFate> fates;  // streams not named read whole
    };
    const Case cases[] = {
        {"FAT chain looping back after two sectors",
         [](CompoundImagePatcher& m) { const uint32_t s = m.FirstSector("Big"); m.Put32(m.FatEntryOffset(m.Next(s)), s); },
         true, {{"Big", {StreamFate::Damaged, 1024}}}},
        {"FAT chain looping on itself",
         [](CompoundImagePatcher& m) { const uint32_t s = m.FirstSector("Big"); m.Put32(m.FatEntryOffset(s), s); },
         true, {{"Big", {StreamFate::Damaged, 512}}}},
        {"FAT chain ending early",
         [](CompoundImagePatcher& m) { const uint32_t s = m.FirstSector("Zlast"); m.Put32(m.FatEntryOffset(m.Next(s)), 0xFFFFFFFE); },
         true, {{"Zlast", {StreamFate::Damaged, 1024}}}},
        {"mini-table chain looping",
         [](CompoundImagePatcher& m) { const uint32_t s = m.FirstSector("Tiny"); m.Put32(m.MiniFatEntryOffset(s), s); },
         true, {{"Tiny", {StreamFate::Damaged, 64}}}},
        {"directory chain looping",
         [](CompoundImagePatcher& m) {
             uint32_t last = m.Get32(48);
             while (m.Next(last) != 0xFFFFFFFE) last = m.Next(last);
             m.Put32(m.FatEntryOffset(last), m.Get32(48));
         },
         false, {}},
        {"start sector out of range",
         [&](CompoundImagePatcher& m) { m.Put32(entry(m, "Big") + 116, 0x00FFFFF0); },
         true, {{"Big", {StreamFate::Damaged, 0}}}},
        {"mini start sector out of range",
         [&](CompoundImagePatcher& m) { m.Put32(entry(m, "Small") + 116, 0x00FFFFF0); },
         true, {{"Small", {StreamFate::Damaged, 0}}}},
        {"declared size past the chain",
         [&](CompoundImagePatcher& m) { m.Put32(entry(m, "Middle") + 120, 20000); },
         true, {{"Middle", {StreamFate::Damaged, 5000}}}},
        {"declared size past the file",
         [&](CompoundImagePatcher& m) { m.Put32(entry(m, "Middle") + 120, 0x7FFFFFF0); },
         true, {{"Middle", {StreamFate::Damaged, 0}}}},
        {"sibling cycle",
         [&](CompoundImagePatcher& m) { m.Put32(entry(m, "Zlast") + 72, entryNumber(m, entry(m, "Small"))); },
         false, {}},
        {"child link to the root", [&](CompoundImagePatcher& m) { m.Put32(entry(m, "Contents") + 76, 0); }, false, {}},
        {"child link to itself",
         [&](CompoundImagePatcher& m) { m.Put32(entry(m, "Contents") + 76, entryNumber(m, entry(m, "Contents"))); },
         false, {}},
        {"sector shift 32", [](CompoundImagePatcher& m) { m.bytes[30] = 32; }, false, {}},
        {"name length over 64", [&](CompoundImagePatcher& m) { m.bytes[entry(m, "Middle") + 64] = 66; },
         true, {{"Middle", {StreamFate::Missing}}}},
        // 11 bytes end inside the sixth unit: the name is still "Middle".
        {"odd name length", [&](CompoundImagePatcher& m) { m.bytes[entry(m, "Middle") + 64] = 11; }, true, {}},
        {"entry of an unknown kind", [&](CompoundImagePatcher& m) { m.bytes[entry(m, "Small") + 66] = 7; },
         true, {{"Small", {StreamFate::Missing}}}},
        {"a storage of the root's kind below the root",
         [&](CompoundImagePatcher& m) { m.bytes[entry(m, "Contents") + 66] = 5; }, true, {}},
        {"a header only", [](CompoundImagePatcher& m) { m.bytes.resize(512); }, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CompoundImagePatcher image = _base;
        c.patch(image);
        StorageListing listing;
        const bool opened = ListWithStorageLayer(Save(image.bytes), listing);
        ASSERT_EQ(opened, c.opens);
        if (opened) ExpectFates(listing, c.fates);
    }
}

TEST_F(CfbDamage, TruncatedFilesReadWhatIsLeftAndSayWhatIsNot)
{
    // libgsf's writer puts the tables last, the image builder first: cuts
    // fall in the tables, the mini stream and the streams' sectors. Whatever
    // opens reads true bytes up to the loss and says when it lost some.
    std::vector<CfbNode> streams;
    for (const auto& [name, bytes] : _content) streams.push_back(CfbStream(name, bytes));
    const std::string builderImage = BuildCompoundImage(CfbStorage("", {CfbStorage("Contents", std::move(streams))}));
    // The cast gives both list elements the same type, const std::string*, without which the
    // loop's list wouldn't compile.
    for (const std::string* base : {static_cast<const std::string*>(&_base.bytes), &builderImage}) {
        size_t damagedButOpen = 0;
        // Cuts run from an empty file to fifteen sixteenths of the image; the uncut length is left
        // out.
        for (size_t sixteenth = 0; sixteenth < 16; ++sixteenth) {
            const size_t length = base->size() * sixteenth / 16;
            SCOPED_TRACE(length);
            StorageListing listing;
            if (!ListWithStorageLayer(Save(base->substr(0, length)), listing)) continue;
            for (const auto& [name, bytes] : _content) {
                const auto found = listing.find("Contents/" + name);
                if (found == listing.end()) continue;
                // Each byte is the true one, or 0 where it was lost; a stream
                // larger than what is left of the file lists as empty.
                const ListedItem& item = found->second;
                damagedButOpen += !item.whole;
                if (!item.whole && item.size == 0) continue;
                ASSERT_EQ(item.bytes.size(), bytes.size()) << name;
                // A 0 in place of the true byte is accepted only if the stream is marked as not
                // whole. A stream that claims to be whole has to match everywhere.
                for (size_t i = 0; i < bytes.size(); ++i)
                    ASSERT_TRUE(item.bytes[i] == bytes[i] || (!item.whole && item.bytes[i] == 0)) << name << " " << i;
            }
        }
        // Asked only of the builder's image, whose tables come first and can outlive a cut. With
        // the tables last, a cut may leave nothing that opens.
        if (base == &builderImage) {
            EXPECT_GT(damagedButOpen, 0u);
        }
    }
}

TEST_F(CfbDamage, StatusTellsDamageFromAskingTooMuch)
{
    CompoundImagePatcher image = _base;
    const uint32_t first = image.FirstSector("Big");
    // Links Big's first sector to itself, so only its first 512 bytes can be reached although
    // 70000 are declared.
    image.Put32(image.FatEntryOffset(first), first);
    MORLFilePath working;
    MORLStoragePtr root(OpenStorage(MORLFilePath(Save(image.bytes).c_str()), working));
    ASSERT_NE(root, nullptr);
    MORLStoragePtr contents(OpenStorage(root.get(), "Contents"));
    MORLStreamPtr big(OpenStream(contents.get(), "Big"));
    MORLStreamPtr small(OpenStream(contents.get(), "Small"));
    struct Case {
        IStream* stream;
        unsigned long size;
        bool result;
        MORLReadStatus status;
    };
    // Asking Small for 150 of its 100 bytes is the caller's mistake, while asking Big for its
    // declared 70000 meets the loop and is damage. Reading 512 from Big stops before the loop and
    // succeeds. Small gives 50 bytes after 100 were read, so each read has to begin at the start
    // of the stream. A null stream counts as one with nothing to give.
    const Case cases[] = {
        {small.get(), 100, true, MORLReadStatus::Complete},     {small.get(), 50, true, MORLReadStatus::Complete},
        {small.get(), 150, false, MORLReadStatus::PastStreamEnd}, {big.get(), 70000, false, MORLReadStatus::Damaged},
        {big.get(), 512, true, MORLReadStatus::Complete},       {nullptr, 10, false, MORLReadStatus::PastStreamEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::string bytes(c.size, 'x');
        MORLReadStatus status = MORLReadStatus::Complete;
        EXPECT_EQ(ReadStream(c.stream, bytes.data(), c.size, status), c.result);
        EXPECT_EQ(status, c.status);
    }
}

TEST_F(CfbDamage, AFileThatShrinksWhileOpenReadsAsDamaged)
{
    const std::string path = Save(_base.bytes);
    MORLFilePath working;
    MORLStoragePtr root(OpenStorage(MORLFilePath(path.c_str()), working));
    ASSERT_NE(root, nullptr);
    MORLStoragePtr contents(OpenStorage(root.get(), "Contents"));
    MORLStreamPtr big(OpenStream(contents.get(), "Big"));
    // The stream was opened while the file was complete, so the loss can show only in the read.
    // The 4096 bytes left are 8 sectors, and Big needs 137.
    ASSERT_EQ(truncate(path.c_str(), 4096), 0);
    std::string bytes(70000, 'x');
    MORLReadStatus status = MORLReadStatus::Complete;
    EXPECT_FALSE(ReadStream(big.get(), bytes.data(), 70000, status));
    EXPECT_EQ(status, MORLReadStatus::Damaged);
}

// Large streams are copied out of the reader's window with stores of their
// own alignment: a buffer at any address and a size that is no multiple of
// the sector both get every byte in place, and a file cut short leaves zeros.
TEST_F(CfbReader, LargeFragmentedStreamsReadIntoBuffersOfAnyAlignment)
{
    const size_t size = (5 << 20) + 1001;
    const std::string want = Pattern(size, 7);
    const CfbNode root =
        CfbStorage("", {CfbStorage("Contents", {CfbStream("Big", want), CfbStream("Other", Pattern(size, 8))})});
    for (const StreamLayout layout : {StreamLayout::Interleaved, StreamLayout::Scattered}) {
        const std::string image = BuildCompoundImage(root, {9, SiblingShape::Balanced, layout});
        for (const size_t keep : {image.size(), image.size() * 3 / 4}) {
            const std::string path = Save(image.substr(0, keep));
            MORLFilePath working;
            MORLStoragePtr file(OpenStorage(MORLFilePath(path.c_str()), working));
            MORLStoragePtr contents(OpenStorage(file.get(), "Contents"));
            MORLStreamPtr big(OpenStream(contents.get(), "Big"));
            ASSERT_NE(big, nullptr);
            // The read into an aligned buffer is the reference for the others.
            std::string reference;
            for (const size_t misalignment : {0u, 1u, 8u, 15u}) {
                SCOPED_TRACE(std::to_string(keep) + " bytes kept, buffer misaligned by " + std::to_string(misalignment));
                std::vector<char> buffer(size + 16, 'x');
                char* const at = buffer.data() + misalignment;
                MORLReadStatus status = MORLReadStatus::Complete;
                unsigned long held = 0;
                ReadStream(big.get(), at, size, status, &held);
                EXPECT_EQ(buffer[misalignment + size], 'x');
                if (misalignment == 0) {
                    reference.assign(at, size);
                    if (keep == image.size()) {
                        EXPECT_EQ(status, MORLReadStatus::Complete);
                        EXPECT_EQ(reference, want);
                        continue;
                    }
                    // Cut short: what the file still holds is in place, the rest zeros.
                    EXPECT_EQ(status, MORLReadStatus::Damaged);
                    EXPECT_LT(held, size);
                    size_t inPlace = 0;
                    for (size_t i = 0; i < size; ++i) {
                        ASSERT_TRUE(reference[i] == want[i] || reference[i] == 0) << i;
                        inPlace += reference[i] == want[i];
                    }
                    EXPECT_GE(inPlace, held);
                } else {
                    EXPECT_EQ(std::string(at, size), reference);
                }
            }
        }
    }
}

// Only sectors shuffled over the file make a stream scattered: a stream in one
// run, or in turns with another (its pieces a sector apart), reads well piece
// by piece; the mini stream's streams are never large enough to matter.
TEST_F(CfbReader, OnlyShuffledSectorsMakeAStreamScattered)
{
    const CfbNode root = CfbStorage("", {CfbStorage("Contents", {CfbStream("Big", Pattern(3 << 20, 1)),
                                                                 CfbStream("Other", Pattern(3 << 20, 2)),
                                                                 CfbStream("Small", Pattern(3000, 3))})});
    const struct {
        StreamLayout layout;
        bool scattered;
    } cases[] = {{StreamLayout::Contiguous, false}, {StreamLayout::Interleaved, false}, {StreamLayout::Scattered, true}};
    for (const auto& one : cases) {
        for (const unsigned shift : {9u, 12u}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(one.layout)) + " sector shift " + std::to_string(shift));
            const std::string path = Save(BuildCompoundImage(root, {shift, SiblingShape::Balanced, one.layout}));
            MORLFilePath working;
            MORLStoragePtr file(OpenStorage(MORLFilePath(path.c_str()), working));
            MORLStoragePtr contents(OpenStorage(file.get(), "Contents"));
            MORLStreamPtr big(OpenStream(contents.get(), "Big"));
            MORLStreamPtr small(OpenStream(contents.get(), "Small"));
            EXPECT_EQ(StreamIsFragmented(big.get()), one.scattered);
            EXPECT_FALSE(StreamIsFragmented(small.get()));
        }
    }
    EXPECT_FALSE(StreamIsFragmented(nullptr));
}

// ---------------------------------------------------------------------------
// Name order: the same upper case as before this reader, for every unit.

TEST(CfbNames, UpperCaseOfEveryUnitMatchesTheUnicodeDatabase)
{
    // The counter is wider than 16 bits so that it can pass 0xFFFF and end the loop.
    for (uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
        char16_t want = static_cast<char16_t>(unit);
        // Surrogates are halves of a pair and no characters, so 0xD800 to 0xDFFF must map to
        // themselves. Other units follow GLib, as 0x61 to 0x41, unless the upper case wouldn't fit
        // in one unit.
        if (unit < 0xD800 || unit > 0xDFFF) {
            const gunichar upper = g_unichar_toupper(unit);
            if (upper <= 0xFFFF) want = static_cast<char16_t>(upper);
        }
        ASSERT_EQ(CfbUpperUnit(static_cast<char16_t>(unit)), want) << std::hex << unit;
    }
}

}  // namespace
