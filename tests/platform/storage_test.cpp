// The structured-storage layer: agreement with an independent reader on real
// files, the order and matching of names, and files built to hurt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CompoundFileWriter.h"
#include "CompoundImageBuilder.h"
#include "TestPlatform.h"
#include "MORLStorage.h"
#include "ZELUnicodeString.h"

namespace {

// Builds a path from the running test's name and the process id, so parallel runs don't share
// files. Slashes, which parameterized test names contain, become underscores to keep the name one
// path component. Within one test the same suffix always gives the same path, so a second write
// there replaces the first.
std::string TestFilePath(const std::string& iSuffix)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    return std::string(VORN_TEST_BINARY_DIR) + NativePath("/storage-") + name + "-" + std::to_string(getpid()) + iSuffix;
}

void WriteBytes(const std::string& iPath, const std::string& iBytes)
{
    // Binary mode keeps newline bytes unchanged on Windows. The stream closes at the end of the
    // function, so the file is complete before anyone opens it.
    std::ofstream out(iPath, std::ios::binary | std::ios::trunc);
    out.write(iBytes.data(), static_cast<std::streamsize>(iBytes.size()));
}

std::string ReadBytes(const std::string& iPath)
{
    // A missing or empty file gives an empty string and no error; callers that need content must
    // check the size.
    std::ifstream in(iPath, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

MORLStoragePtr OpenFile(const std::string& iPath)
{
    // The second argument is an output of the call and is dropped here. A file that is refused
    // comes back as a null pointer.
    MORLFilePath working;
    return MORLStoragePtr(OpenStorage(MORLFilePath(iPath.c_str()), working));
}

// One line of a walk's result. The bytes are kept only for streams; storages and unopened children
// have size 0 and no bytes.
struct Listed {
    std::string kind;
    unsigned long size = 0;
    std::string bytes;
};

// Walks the whole tree as a listing tool would: every storage opened, every
// stream read whole in one call. Keys are "/"-joined paths; a child that is
// listed but does not open shows as "unopened".
void Walk(IStorage* iStorage, const std::string& iPrefix, std::map<std::string, Listed>& oListing)
{
    // The fatal assertions return from this call only, and they need a void function, which is why
    // the listing is an output parameter. A failure deep in the tree is recorded while the callers
    // go on with their remaining children.
    MORLDynamicArray<MORLStStorageElement> elements;
    ASSERT_TRUE(GetChildElements(iStorage, elements));
    // Counts stream names within this one storage; storages leave the loop before the count. With
    // two streams of one name, sizes 10 and 20, both lookups open the first, so comparing the
    // second element's 20 with the opened 10 would fail wrongly.
    std::map<std::u16string, int> namesSeen;
    for (const MORLStStorageElement& element : elements) {
        const std::string path = iPrefix + element.name.toUTF8();
        if (element.kind == MORLElementKind::Storage) {
            // Recorded before the open, so a storage that fails to open still has an entry whose
            // kind can be changed below.
            oListing[path] = Listed{"storage", 0, {}};
            MORLStoragePtr child(OpenStorage(iStorage, element.name));
            if (child)
                Walk(child.get(), path + "/", oListing);
            else
                oListing[path].kind = "unopened";
            continue;
        }
        MORLStreamPtr stream(OpenStream(iStorage, element.name));
        if (!stream) {
            oListing[path] = Listed{"unopened", 0, {}};
            continue;
        }
        unsigned long size = 0;
        GetStreamSize(stream.get(), size);
        // A damaged file may hold two children of one name; the first is opened.
        if (++namesSeen[element.name.units()] == 1) {
            EXPECT_EQ(size, element.size) << path;
        }
        std::string bytes(size, '\0');
        ReadStream(stream.get(), bytes.data(), size);
        // The map holds one entry per path, so children of one name collapse into one. Comparing
        // the listing's size with a number of entries therefore needs distinct names.
        oListing[path] = Listed{"stream", size, std::move(bytes)};
    }
}

std::map<std::string, Listed> WalkFile(const std::string& iPath, bool* oOpened = nullptr)
{
    std::map<std::string, Listed> listing;
    MORLStoragePtr root = OpenFile(iPath);
    // A refused file and an opened file without children both give an empty listing; this flag is
    // what tells them apart.
    if (oOpened) *oOpened = root != nullptr;
    if (root) Walk(root.get(), "", listing);
    return listing;
}

std::vector<std::string> Utf8(const MORLDynamicArray<MORLString>& iNames)
{
    std::vector<std::string> names;
    for (const MORLString& name : iNames) names.push_back(name.toUTF8());
    return names;
}

// ---------------------------------------------------------------------------
// Files written at test time

class StorageFile : public ::testing::Test {
protected:
    // Runs after the test body, whose local handles are closed by then; Windows won't delete a
    // file that is still open. A path listed twice is harmless, since removing a missing file only
    // returns an error.
    void TearDown() override
    {
        for (const std::string& path : _paths) std::remove(path.c_str());
    }

    std::string Write(const CfbNode& iRoot, const std::string& iSuffix = ".cfb")
    {
        const std::string path = TestFilePath(iSuffix);
        // A non-fatal check, because a fatal one can't be used in a function that returns a value.
        // The path is registered for removal even if the write failed.
        EXPECT_TRUE(WriteCompoundFile(path, iRoot));
        _paths.push_back(path);
        return path;
    }

    std::string WriteRaw(const std::string& iBytes, const std::string& iSuffix)
    {
        // Calls with the same suffix in one test overwrite the same file, so any storage opened on
        // the earlier content has to be closed first.
        const std::string path = TestFilePath(iSuffix);
        WriteBytes(path, iBytes);
        _paths.push_back(path);
        return path;
    }

    std::vector<std::string> _paths;
};

TEST_F(StorageFile, ChildrenComeInCompoundFileOrder)
{
    // Written in an order no reader keeps. The compound-file order upper-cases
    // before comparing, so "ax" comes before "_x" although '_' < 'a', and
    // length decides first, so "Z" comes before "a1".
    const std::string path = Write(CfbStorage("", {CfbStream("ab", "1"), CfbStream("_x", "2"), CfbStorage("B2"),
                                                   CfbStorage("Z"), CfbStream("\xC3\xA9", "3"), CfbStream("b", "4"),
                                                   CfbStream("AA", "5"), CfbStorage("a1"), CfbStream("ax", "6")}));
    MORLStoragePtr root = OpenFile(path);
    ASSERT_NE(root, nullptr);

    MORLDynamicArray<MORLStStorageElement> elements;
    ASSERT_TRUE(GetChildElements(root.get(), elements));
    std::vector<std::string> all;
    for (const MORLStStorageElement& element : elements)
        all.push_back((element.kind == MORLElementKind::Storage ? "+" : "") + element.name.toUTF8());
    // Length-one names compare as B, Z, É (0x42, 0x5A, 0xC9); é counts as one unit although it
    // takes two UTF-8 bytes. Length-two names compare as A1, AA, AB, AX, B2, _X.
    EXPECT_EQ(all, (std::vector<std::string>{"b", "+Z", "\xC3\xA9", "+a1", "AA", "ab", "ax", "+B2", "_x"}));

    MORLDynamicArray<MORLString> names;
    ASSERT_TRUE(GetStorageNames(root.get(), names));
    EXPECT_EQ(Utf8(names), (std::vector<std::string>{"Z", "a1", "B2"}));
    // The array still holds the storage names from the call above. The expected list has streams
    // only, so the call must replace the contents and not append.
    ASSERT_TRUE(GetStreamNames(root.get(), names));
    EXPECT_EQ(Utf8(names), (std::vector<std::string>{"b", "\xC3\xA9", "AA", "ab", "ax", "_x"}));
}

TEST_F(StorageFile, NamesMatchExactlyAndByKind)
{
    const std::string path = Write(CfbStorage("", {CfbStorage("Contents", {CfbStream("Config-0", "abc")}),
                                                   CfbStream("LocalBodies", "xyz")}));
    MORLStoragePtr root = OpenFile(path);
    ASSERT_NE(root, nullptr);
    struct Case {
        const char* name;
        bool storageOpens;
        bool streamOpens;
    };
    // The directory order ignores case, so "contents" and "Contents" rank as equal there, yet only
    // the exact spelling may open. The other rows try a name one letter short, one letter long, an
    // empty one, and each real name as the wrong kind.
    const Case cases[] = {
        {"Contents", true, false},    {"contents", false, false}, {"CONTENTS", false, false},
        {"Content", false, false},    {"ContentsX", false, false}, {"LocalBodies", false, true},
        {"localbodies", false, false}, {"", false, false},
    };
    for (const Case& c : cases) {
        MORLStoragePtr storage(OpenStorage(root.get(), c.name));
        MORLStreamPtr stream(OpenStream(root.get(), c.name));
        EXPECT_EQ(storage != nullptr, c.storageOpens) << c.name;
        EXPECT_EQ(stream != nullptr, c.streamOpens) << c.name;
    }
}

TEST_F(StorageFile, NonAsciiNamesRoundTrip)
{
    // The literal is split after \x9C because a hex escape takes every hex digit that follows, and
    // the "be" of "bersicht" would be read as part of it.
    const std::string name = "\xC3\x9C" "bersicht-\xE5\x90\x8D-\xF0\x9F\x98\x80";  // Übersicht-名-😀
    const std::string path = Write(CfbStorage("", {CfbStream(name, "payload")}));
    MORLStoragePtr root = OpenFile(path);
    ASSERT_NE(root, nullptr);

    MORLDynamicArray<MORLString> names;
    GetStreamNames(root.get(), names);
    ASSERT_EQ(names.Size(), 1);
    const MORLString& listed = names[0];
    EXPECT_EQ(listed.toUTF8(), name);
    // Length counts UTF-16 units: 9 for the first word, 1 for the hyphen, 1 for the ideograph, 1
    // for the second hyphen and 2 for the emoji.
    EXPECT_EQ(listed.length(), 14);  // the emoji is a surrogate pair
    EXPECT_EQ(listed.toUnicodeString().Units(), std::u16string(u"\u00DCbersicht-\u540D-\U0001F600"));

    wchar_t wide[64];
    ASSERT_TRUE(listed.convertToWideCharacter(wide, 64));
    ZELUnicodeString fromWide;
    fromWide.BuildFromWChar(wide);
    EXPECT_EQ(std::string(fromWide.CastToCharPtr()), name);

    // Opening by the name that went through wide characters and back shows that the trip lost
    // nothing, since lookup is exact.
    MORLStreamPtr stream(OpenStream(root.get(), MORLString(fromWide.CastToCharPtr())));
    ASSERT_NE(stream, nullptr);
    char bytes[7];
    EXPECT_TRUE(ReadStream(stream.get(), bytes, sizeof bytes));
    EXPECT_EQ(std::string(bytes, 7), "payload");
}

TEST(StorageString, ConversionsStayWithinCapacityAndKeepCharactersWhole)
{
    constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;
    const MORLString text("a\xC3\x9C\xF0\x9F\x98\x80");  // aÜ😀: UTF-8 1+2+4 bytes, 3 code points
    struct Case {
        int capacity;
        const char* utf8;
        int wideCount;
        bool fits;
    };
    // Capacity includes the terminator. In UTF-8, 3 leaves room for "a" but not for the two bytes
    // of Ü, so the result stops at "a"; 4 fits both, and the whole text needs 1+2+4+1 = 8. With
    // UTF-16 wide characters, capacity 4 leaves three units, and the emoji is dropped whole
    // because only half of its pair would fit.
    const Case cases[] = {
        {1, "", 0, false}, {2, "a", 1, false}, {3, "a", 2, false},
        // Where wchar_t is UTF-16 (Windows) the last character takes two units.
        {4, "a\xC3\x9C", kWideIsUtf16 ? 2 : 3, false}, {8, "a\xC3\x9C\xF0\x9F\x98\x80", kWideIsUtf16 ? 4 : 3, true},
    };
    for (const Case& c : cases) {
        char narrow[16];
        // The filler makes an overrun visible: the element just past the stated capacity must
        // still be 'X'. The largest capacity is 8, so that element lies inside the 16-element
        // buffers.
        std::memset(narrow, 'X', sizeof narrow);
        EXPECT_EQ(text.convertToUTF8(narrow, c.capacity), c.fits) << c.capacity;
        EXPECT_STREQ(narrow, c.utf8) << c.capacity;
        EXPECT_EQ(narrow[c.capacity], 'X') << c.capacity;

        wchar_t wide[16];
        std::wmemset(wide, L'X', 16);
        text.convertToWideCharacter(wide, c.capacity);
        const int wideCount = std::min(c.wideCount, c.capacity - 1);
        EXPECT_EQ(std::wcslen(wide), static_cast<size_t>(wideCount)) << c.capacity;
        EXPECT_EQ(wide[c.capacity], L'X') << c.capacity;
    }
    // An exact fit for the wide form: four UTF-16 units or three code points, plus the terminator.
    wchar_t wide[kWideIsUtf16 ? 5 : 4];
    ASSERT_TRUE(text.convertToWideCharacter(wide, kWideIsUtf16 ? 5 : 4));
    EXPECT_EQ(std::wstring(wide), std::wstring(L"a\u00DC\U0001F600"));
    EXPECT_FALSE(text.convertToUTF8(nullptr, 8));

    // What the driver does with a version storage's name.
    const MORLString version("_MO_VERSION_1_2");
    EXPECT_TRUE(version.startsWith("_MO_VERSION_"));
    EXPECT_FALSE(MORLString("_MO_").startsWith("_MO_VERSION_"));
    // The last underscore is at index 13, so the substring starts at 14 and gives "2". A start
    // past the end, as with 99 below, gives an empty string.
    EXPECT_EQ(version.substring(version.lastIndexOf('_') + 1).toUTF8(), "2");
    EXPECT_EQ(version.lastIndexOf('#'), -1);
    EXPECT_EQ(version.substring(99).length(), 0);
}

TEST_F(StorageFile, HandlesCloseInAnyOrderAndNullIsHarmless)
{
    const std::string big(70000, 'q');
    const std::string path = Write(CfbStorage("", {CfbStorage("Contents", {CfbStream("Big", big)})}));
    // Starts non-empty so that the check below proves the open call cleared it.
    MORLFilePath working("left over");
    IStorage* root = OpenStorage(MORLFilePath(path.c_str()), working);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(working.GetPath().length(), 0);  // the layer makes no working file

    // Raw pointers let the test choose the closing order. Both storages are closed before the
    // stream is read, so an open stream must keep alive whatever it needs. A failed open of the
    // storage also shows at the stream check, because opening from null gives null.
    IStorage* contents = OpenStorage(root, "Contents");
    IStream* stream = OpenStream(contents, "Big");
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(CloseStorage(root));
    EXPECT_TRUE(CloseStorage(contents));
    unsigned long size = 0;
    EXPECT_TRUE(GetStreamSize(stream, size));
    ASSERT_EQ(size, big.size());
    std::string bytes(size, '\0');
    EXPECT_TRUE(ReadStream(stream, bytes.data(), size));
    EXPECT_EQ(bytes, big);
    // Asking for more than the stream holds: the rest is zero and it says so.
    std::string more(size + 10, 'x');
    EXPECT_FALSE(ReadStream(stream, more.data(), size + 10));
    EXPECT_EQ(more, big + std::string(10, '\0'));
    EXPECT_TRUE(CloseStream(stream));

    EXPECT_TRUE(CloseStorage(nullptr));
    EXPECT_TRUE(CloseStream(nullptr));
    EXPECT_EQ(OpenStorage(nullptr, "Contents"), nullptr);
    EXPECT_EQ(OpenStream(nullptr, "Big"), nullptr);
    // A non-zero start proves that the failing call itself sets the size to 0.
    size = 7;
    EXPECT_FALSE(GetStreamSize(nullptr, size));
    EXPECT_EQ(size, 0u);
    MORLDynamicArray<MORLString> names;
    EXPECT_FALSE(GetStorageNames(nullptr, names));
}

TEST_F(StorageFile, WhatIsNoCompoundFileDoesNotOpen)
{
    const std::string text = WriteRaw("just some text, not a compound file\n", ".txt");
    const std::string empty = WriteRaw("", ".empty");
    // Four different refusals: text without the signature, a file of no bytes, a directory, and a
    // path that was never written.
    for (const std::string& path : {text, empty, std::string(VORN_TEST_BINARY_DIR), TestFilePath(".missing")})
        EXPECT_EQ(OpenFile(path), nullptr) << path;
}

// ---------------------------------------------------------------------------
// Hostile files

void Put32(std::string& ioBytes, size_t iOffset, uint32_t iValue)
{
    for (size_t i = 0; i < 4; ++i) ioBytes.at(iOffset + i) = static_cast<char>(iValue >> (8 * i));
}

// Serves both as a free slot in the allocation table and as an absent link between directory
// entries.
constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;

// Builds a compound file byte by byte: header, allocation table, directory,
// no stream data. Sector size 2^iShift (9: version 3, 12: version 4).
struct RawEntry {
    // The links below are indexes into the entry vector, which become the directory entry numbers
    // in the file. At most 31 units of the name are written.
    std::u16string name;
    uint8_t type = 2;  // 1 storage, 2 stream, 5 root
    uint32_t left = kNone, right = kNone, child = kNone;
    uint64_t size = 0;
};

std::string BuildRawFile(const std::vector<RawEntry>& iEntries, unsigned iShift)
{
    const size_t sectorSize = size_t(1) << iShift;
    const size_t perSector = sectorSize / 128;
    // Rounds up to whole sectors of 128-byte entries: 3001 entries at four per 512-byte sector
    // need 751.
    const size_t directorySectors = (iEntries.size() + perSector - 1) / perSector;
    // The table must map its own sectors as well as the directory, so it grows until both fit. For
    // 751 directory sectors, 5 table sectors map 640, too few for 756; 6 map 768, enough for 757.
    size_t fatSectors = 1;
    while (fatSectors * (sectorSize / 4) < fatSectors + directorySectors) ++fatSectors;
    if (fatSectors > 109) ADD_FAILURE() << "too large for a header-only allocation table";

    std::string file(sectorSize * (1 + fatSectors + directorySectors), '\0');
    const char signature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    file.replace(0, 8, signature, 8);
    file[24] = 0x3E;                                   // minor version
    file[26] = iShift == 12 ? 4 : 3;                   // major version
    file[28] = '\xFE'; file[29] = '\xFF';              // byte order
    file[30] = static_cast<char>(iShift);              // sector shift
    file[32] = 6;                                      // mini sector shift
    // Only version 4 stores the number of directory sectors; in version 3 the field stays zero.
    if (iShift == 12) Put32(file, 40, static_cast<uint32_t>(directorySectors));
    Put32(file, 44, static_cast<uint32_t>(fatSectors));
    Put32(file, 48, static_cast<uint32_t>(fatSectors));  // directory follows the table
    Put32(file, 56, 4096);                             // mini stream cutoff
    Put32(file, 60, kEndOfChain);                      // no mini table
    Put32(file, 68, kEndOfChain);                      // no further table sectors
    for (size_t i = 0; i < 109; ++i) Put32(file, 76 + 4 * i, i < fatSectors ? uint32_t(i) : kNone);

    // Sector numbers start after the header, which takes up one whole sector, so sector 0 begins
    // at 512 or 4096.
    auto sector = [&](size_t iIndex) { return sectorSize * (1 + iIndex); };
    // Table sectors carry their own marker, directory sectors each point to the next, and the rest
    // are free. With one table sector and two directory sectors, slot 0 is the marker, slot 1
    // holds 2 and slot 2 ends the chain.
    for (size_t i = 0; i < fatSectors * sectorSize / 4; ++i) {
        uint32_t next = kNone;
        if (i < fatSectors) next = 0xFFFFFFFD;
        else if (i + 1 < fatSectors + directorySectors) next = static_cast<uint32_t>(i + 1);
        else if (i + 1 == fatSectors + directorySectors) next = kEndOfChain;
        Put32(file, sector(0) + 4 * i, next);
    }
    for (size_t i = 0; i < directorySectors * perSector; ++i) {
        const size_t offset = sector(fatSectors) + 128 * i;
        // Set for padding entries too. Left at zero, the links of an unused entry would point to
        // entry 0, the root.
        Put32(file, offset + 68, kNone);
        Put32(file, offset + 72, kNone);
        Put32(file, offset + 76, kNone);
        if (i >= iEntries.size()) continue;
        const RawEntry& entry = iEntries[i];
        for (size_t k = 0; k < entry.name.size() && k < 31; ++k) {
            file[offset + 2 * k] = static_cast<char>(entry.name[k] & 0xFF);
            file[offset + 2 * k + 1] = static_cast<char>(entry.name[k] >> 8);
        }
        // The length is in bytes and includes the terminator: "Root Entry" gives 22, and the
        // 31-unit limit gives 64, the full width of the name field.
        file[offset + 64] = static_cast<char>(2 * (std::min<size_t>(entry.name.size(), 31) + 1));
        file[offset + 66] = static_cast<char>(entry.type);
        file[offset + 67] = 1;  // black
        Put32(file, offset + 68, entry.left);
        Put32(file, offset + 72, entry.right);
        Put32(file, offset + 76, entry.child);
        Put32(file, offset + 116, kEndOfChain);
        Put32(file, offset + 120, static_cast<uint32_t>(entry.size));
        Put32(file, offset + 124, static_cast<uint32_t>(entry.size >> 32));
    }
    return file;
}

std::u16string NumberedName(size_t iNumber)
{
    char text[16];
    // Zero padding keeps names up to 999999 equally long, so the length-first order agrees with
    // the numbers: s000009 comes before s000010.
    std::snprintf(text, sizeof text, "s%06zu", iNumber);
    return std::u16string(text, text + std::strlen(text));
}

// Balanced keeps the depth near the logarithm of the count. Chain makes it equal to the count,
// which a reader that recurses over siblings would pay for in stack.
enum class Shape { Balanced, Chain };

// Links entries [iFirst, iFirst + iCount) as siblings; gives the one at the top.
uint32_t LinkSiblings(std::vector<RawEntry>& ioEntries, size_t iFirst, size_t iCount, Shape iShape)
{
    // An empty range has no top, and this also ends the recursion of the balanced case.
    if (iCount == 0) return kNone;
    if (iShape == Shape::Chain) {
        for (size_t i = iFirst; i + 1 < iFirst + iCount; ++i) ioEntries[i].right = static_cast<uint32_t>(i + 1);
        return static_cast<uint32_t>(iFirst);
    }
    // The middle entry goes on top, with earlier entries to its left and later ones to its right,
    // so entry order stays the sorted order. Entries 1 to 5 give 3 on top, 2 on the left with 1
    // under it, and 5 on the right with 4 under it.
    const size_t middle = iCount / 2;
    ioEntries[iFirst + middle].left = LinkSiblings(ioEntries, iFirst, middle, iShape);
    ioEntries[iFirst + middle].right = LinkSiblings(ioEntries, iFirst + middle + 1, iCount - middle - 1, iShape);
    return static_cast<uint32_t>(iFirst + middle);
}

// A root with iCount streams of equal-length names (numbered from 1 in entry
// order), or with iStorages storages of iCount streams each.
std::vector<RawEntry> FlatDirectory(size_t iCount, Shape iShape, size_t iStorages = 0)
{
    const size_t groups = std::max<size_t>(iStorages, 1);
    // Entry 0 is the root, then come the storages, then each storage's streams as one block. With
    // 9 storages of 8000 streams, the second storage is entry 2 and its streams are entries 8010
    // to 16009.
    std::vector<RawEntry> entries(1 + iStorages + groups * iCount);
    entries[0].name = u"Root Entry";
    entries[0].type = 5;
    // Stream numbers start at 1 after the storages. The names given to the storage entries here
    // are placeholders, some from a wrapped subtraction, and the next loop replaces them.
    for (size_t i = 1; i < entries.size(); ++i) entries[i].name = NumberedName(i - iStorages);
    for (size_t i = 1; i <= iStorages; ++i) {
        entries[i].name = u"g" + NumberedName(i);
        entries[i].type = 1;
    }
    if (iStorages > 0) entries[0].child = LinkSiblings(entries, 1, iStorages, Shape::Balanced);
    for (size_t g = 0; g < groups; ++g) {
        // Each block is linked as a tree of its own, and its top goes to the owning storage, or to
        // the root when there are none.
        const uint32_t top = LinkSiblings(entries, 1 + iStorages + g * iCount, iCount, iShape);
        (iStorages > 0 ? entries[1 + g] : entries[0]).child = top;
    }
    return entries;
}

class HostileFile : public StorageFile {
protected:
    void SetUp() override
    {
        // Small is below the format's 4096-byte cutoff and belongs in the mini stream, while the
        // other three use ordinary sectors, so damage can reach both ways of storing data.
        const std::string path =
            Write(CfbStorage("", {CfbStorage("Contents", {CfbStream("Small", std::string(100, 's')),
                                                          CfbStream("Middle", std::string(5000, 'm')),
                                                          CfbStream("Big", std::string(70000, 'b')),
                                                          CfbStream("Zlast", std::string(9000, 'z'))}),
                                  CfbStorage("_MO_VERSION_13169")}),
                  ".base");
        _base.bytes = ReadBytes(path);
        // The streams alone add up to 84100 bytes, so a shorter file means the base was not
        // written whole. A fatal failure here makes the test body be skipped.
        ASSERT_GT(_base.bytes.size(), 80000u);
    }

    // Opens the bytes and walks everything; the walk itself checks that every
    // listed child opens and reads.
    std::map<std::string, Listed> WalkBytes(const std::string& iBytes, bool* oOpened = nullptr)
    {
        return WalkFile(WriteRaw(iBytes, ".hostile"), oOpened);
    }

    // Tests change copies of these bytes, so every case starts from the same intact image.
    CompoundImagePatcher _base;
};

TEST_F(HostileFile, BaseImageReadsWhole)
{
    const auto listing = WalkBytes(_base.bytes);
    // Two storages and the four streams in the first one; the root itself is not listed.
    ASSERT_EQ(listing.size(), 6u);
    EXPECT_EQ(listing.at("Contents/Big").bytes, std::string(70000, 'b'));
    EXPECT_EQ(listing.at("Contents/Small").bytes, std::string(100, 's'));
}

TEST_F(HostileFile, TruncatedFilesGiveNothingOrPart)
{
    const size_t size = _base.bytes.size();
    // The lengths cut at telling places: nothing, the signature alone, one byte short of the
    // header, the header alone, one sector more, then half the file and just before its end.
    // Opening is not required; a listed stream just may not claim more bytes than the file has.
    for (const size_t length : {size_t(0), size_t(8), size_t(511), size_t(512), size_t(1024), size / 2, size - 512,
                                size - 1}) {
        SCOPED_TRACE(length);
        const auto listing = WalkBytes(_base.bytes.substr(0, length));
        for (const auto& [path, item] : listing)
            if (item.kind == "stream") {
                EXPECT_LE(item.size, length) << path;
            }
    }
}

TEST_F(HostileFile, StreamLargerThanTheFileReadsEmptyAndKeepsItsSiblings)
{
    struct Case {
        uint32_t low, high;
    };
    // Beyond the file; beyond 32 bits (version 3 files ignore the high half).
    for (const Case c : {Case{0x7FFFFFF0, 0}, Case{uint32_t(_base.bytes.size() + 1), 0}, Case{0xFFFFFFFF, 0}}) {
        CompoundImagePatcher image = _base;
        const size_t entry = image.EntryOffset("Big");
        Put32(image.bytes, entry + 120, c.low);
        Put32(image.bytes, entry + 124, c.high);
        const auto listing = WalkBytes(image.bytes);
        ASSERT_EQ(listing.size(), 6u) << c.low;
        // The walk also compares the listed size with the opened stream's size, so both have to
        // report 0.
        EXPECT_EQ(listing.at("Contents/Big").size, 0u);
        EXPECT_EQ(listing.at("Contents/Small").bytes, std::string(100, 's'));
        EXPECT_EQ(listing.at("Contents/Middle").bytes, std::string(5000, 'm'));
        EXPECT_EQ(listing.at("Contents/Zlast").bytes, std::string(9000, 'z'));
    }
}

TEST_F(HostileFile, WideTreesOfAnyShapeAreReadAndTangledOnesRefused)
{
    struct Case {
        const char* what;
        std::vector<RawEntry> entries;
        unsigned shift;
        bool opens;
    };
    std::vector<RawEntry> cycle = FlatDirectory(5, Shape::Chain);
    cycle[5].right = 2;
    std::vector<RawEntry> outside = FlatDirectory(5, Shape::Chain);
    outside[3].left = 4000;
    std::vector<Case> cases;
    cases.push_back({"3000 children, balanced", FlatDirectory(3000, Shape::Balanced), 9, true});
    cases.push_back({"1000 children in a chain", FlatDirectory(1000, Shape::Chain), 9, true});
    cases.push_back({"40000 children in a chain", FlatDirectory(40000, Shape::Chain), 9, true});
    cases.push_back({"70000 children, balanced", FlatDirectory(70000, Shape::Balanced), 12, true});
    cases.push_back({"9 storages of 8000 children", FlatDirectory(8000, Shape::Balanced, 9), 12, true});
    cases.push_back({"a sibling cycle", cycle, 9, false});
    cases.push_back({"a link outside the directory, taken as no link", outside, 9, true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool opened = false;
        const auto listing = WalkBytes(BuildRawFile(c.entries, c.shift), &opened);
        EXPECT_EQ(opened, c.opens);
        if (!c.opens) continue;
        ASSERT_EQ(listing.size(), c.entries.size() - 1);
        // Children come sorted however the tree was linked.
        MORLStoragePtr root = OpenFile(_paths.back());
        MORLDynamicArray<MORLString> names;
        GetStreamNames(root.get(), names);
        if (names.IsEmpty()) continue;  // the streams are one level down
        ASSERT_EQ(names.Size(), static_cast<int>(c.entries.size() - 1));
        for (int i = 0; i < names.Size(); ++i) ASSERT_EQ(names[i].units(), NumberedName(static_cast<size_t>(i) + 1));
    }
}

TEST_F(HostileFile, GarbageAndDamagedImagesNeverCrash)
{
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> byte(0, 255);
    // Random bytes behind a valid signature, and a valid header with random sectors.
    for (int round = 0; round < 20; ++round) {
        std::string garbage(512 * static_cast<size_t>(1 + round), '\0');
        for (char& c : garbage) c = static_cast<char>(byte(random));
        garbage.replace(0, 8, _base.bytes, 0, 8);
        WalkBytes(garbage);
        garbage.replace(0, 512, _base.bytes, 0, 512);
        WalkBytes(garbage);
    }
    // About one byte in a hundred of the metadata (header, table, directory)
    // damaged, many times over.
    std::vector<size_t> metadata;
    for (size_t i = 0; i < 512; ++i) metadata.push_back(i);
    for (uint32_t sector = _base.Get32(48); sector < 0xFFFFFFFA; sector = _base.Next(sector))
        for (size_t i = 0; i < 512; ++i) metadata.push_back(_base.SectorOffset(sector) + i);
    for (size_t i = 0; i < 512; ++i) metadata.push_back(_base.SectorOffset(_base.Get32(76)) + i);
    std::uniform_int_distribution<size_t> pick(0, metadata.size() - 1);
    for (int round = 0; round < 300; ++round) {
        std::string damaged = _base.bytes;
        for (size_t k = 0; k < metadata.size() / 100; ++k)
            damaged[metadata[pick(random)]] = static_cast<char>(byte(random));
        WalkBytes(damaged);
    }
}

}  // namespace
