// Key searches over serialized streams: the 8-bit key search with its
// two-byte stride, and the UTF-16 import-type search.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FeatureListBuilder.h"
#include "core/VornKeySearch.h"
#include "service/events/VornServiceEvents.h"
#include "VornTestEnvironment.h"
#include "ZELBinaryStream.h"

namespace {

using namespace std::string_literals;

// A reader over an exactly sized heap copy, so that a read outside the data
// shows up under the address sanitizer even though the reader is careful.
class ReaderOver {
public:
    // The bytes go into a vector because a std::string keeps a terminating zero behind its data
    // and may hold short data inside itself, and either could hide a read past the end.
    explicit ReaderOver(const std::string& iData)
        : _bytes(iData.begin(), iData.end()),
          _stream(ZELWOmxBinaryStream::CreateMemoryStream(_bytes.data(), static_cast<long long>(_bytes.size()))),
          _reader(_stream.get())
    {
    }
    ZELWOmxBinaryStream& Get() { return _reader; }

private:
    // Declaration order is initialisation order: the stream is created from a pointer into _bytes
    // and the reader from the stream's pointer. Moving a member ahead of its source would use that
    // source before it is constructed.
    std::vector<char> _bytes;
    std::unique_ptr<ZELIOmxBinaryStream, ZELBinaryStreamReleaser> _stream;
    ZELWOmxBinaryStream _reader;
};

struct SpecificKeyCase {
    const char* name;
    std::string data;
    long long start;
    long long sizeCut;  // bytes left out of the size passed in (the data stays readable)
    long long expected;
};

TEST(SearchSpecificKey, FollowsTheStride)
{
    const std::string key = "moAtom_c";
    // The s suffix keeps zero bytes that a plain literal would end at. The expected offsets trace
    // the walk: in X, 0, 0, key it goes from 0 to 2 past the non-zero X, then by one past the zero
    // to 3, and the key ends at 3 + 8 = 11. With X alone in front, the same first step lands on 2
    // and misses the key at 1. The key must also end before the last byte of the size: two zeros
    // plus key are 10 bytes and give 0, one more byte gives 10.
    const SpecificKeyCase cases[] = {
        {"behind a zero byte", "\0"s + key + "\0"s, 0, 0, 9},
        {"passed over behind a non-zero byte", "X"s + key + "\0"s, 0, 0, 0},
        {"reached again behind two zero bytes", "X\0\0"s + key + "\0"s, 0, 0, 11},
        {"false start on the first letter", "m"s + key + "\0"s, 0, 0, 9},
        {"occurrence behind a false start passed over", "mo"s + key + "\0"s, 0, 0, 0},
        {"at offset 0", key + "\0"s, 0, 0, 8},
        {"ending at the last byte", "\0\0"s + key, 0, 0, 0},
        {"one byte behind it", "\0\0"s + key + "\0"s, 0, 0, 10},
        {"the size bounds the search, not the bytes", "\0\0"s + key + "\0"s, 0, 1, 0},
        {"data shorter than the key", "moAt", 0, 0, 0},
        {"truncated key at the end", "\0\0\0moAtom"s, 0, 0, 0},
        {"start behind the occurrence", "\0"s + key + "\0\0\0\0"s, 2, 0, 0},
        {"start at size minus key length", "\0\0"s + key + "\0"s, 3, 0, 0},
        {"start beyond the size", "\0\0"s + key + "\0"s, 50, 0, 0},
    };
    for (const SpecificKeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderOver reader(c.data);
        reader.Get().AbsoluteSeek(c.start);
        const unsigned int size = static_cast<unsigned int>(static_cast<long long>(c.data.size()) - c.sizeCut);
        const long long found = SearchSpecificKey(reader.Get(), size, key.c_str(), 8);
        EXPECT_EQ(found, c.expected);
        // A hit must also leave the reader just behind the key, because the import-type search
        // goes on from there. After a miss the position is not checked.
        if (found != 0) {
            EXPECT_EQ(reader.Get().GetCurrentPosition(), found);
        }
    }
}

TEST(SearchSpecificKey, StartAtOrBeyondTheLastStartDoesNotRead)
{
    const std::string data = "\0\0moMBimport_c\0\0"s;
    // The data is 16 bytes and the key 12, so 4 is the first start that is refused. The key sits
    // at 2, ahead of all three starts, so a result of 0 alone would prove little; the unmoved
    // position shows that nothing was consumed.
    for (const long long start : {4LL, 5LL, 100LL}) {
        ReaderOver reader(data);
        reader.Get().AbsoluteSeek(start);
        EXPECT_EQ(SearchSpecificKey(reader.Get(), static_cast<unsigned int>(data.size()), "moMBimport_c", 12), 0);
        EXPECT_EQ(reader.Get().GetCurrentPosition(), start);
    }
}

TEST(SearchSpecificKey, FindsTheBuildersKeysBehindAnyPrefix)
{
    // Prefixes of odd and even length, ending in non-zero bytes or in an 'm'.
    for (const std::string& prefix : {""s, "A"s, "AB"s, "ABC"s, "\x01\x02\x03\x04\x05"s, "mmm"s}) {
        SCOPED_TRACE(prefix);
        FeatureListBuilder list(9226);
        list.Prefix(prefix).Add(FeatureRecordSpec::Visible(1));
        const std::string bytes = list.Build();
        ReaderOver features(bytes);
        EXPECT_EQ(SearchSpecificKey(features.Get(), static_cast<unsigned int>(bytes.size()), "moAtom_c", 8),
                  list.AtomEnd());

        ImportedBodyTable table;
        table.leading = prefix;
        const std::string tableBytes = table.Build();
        ReaderOver imported(tableBytes);
        EXPECT_EQ(SearchSpecificKey(imported.Get(), static_cast<unsigned int>(tableBytes.size()), "moMBimport_c", 12),
                  table.TableKeyEnd());
        // Uses the same reader without a seek, so it starts where the table-key search stopped and
        // depends on that search having succeeded.
        EXPECT_EQ(SearchImportTypeKey(imported.Get(), static_cast<long long>(tableBytes.size())),
                  table.NumberOffset());
    }
}

struct ImportKeyCase {
    const char* name;
    std::string data;
    long long endCut;  // bytes of the data left out of the bound
    long long expected;
    const char* traces;
};

TEST(SearchImportTypeKey, FindsTheSecondOccurrence)
{
    ScopedTestEnvironment environment("2");
    // The second match must be the same key as the first. With stp at 1, the key ends at 7, one
    // filler byte follows, and the second runs from 8 to 14. For prt.1 the last two units are not
    // compared in the second occurrence, so prtXY at 12 counts and gives 22. Unlike the 8-bit key,
    // the second key may end exactly at the bound: iptipt is 12 bytes and gives 12, while a bound
    // of 11 or 10 gives 0.
    const ImportKeyCase cases[] = {
        {"ipt back to back", Utf16Bytes(u"iptipt"), 0, 12, "First key ipt found at 0\nSecond key found at 6 \n"},
        {"igs only once", "\0\0"s + Utf16Bytes(u"igs") + "\0\0\0\0"s, 0, 0, "First key igs found at 2\n"},
        {"stp at odd offsets", "\x01"s + Utf16Bytes(u"stp") + "\x07"s + Utf16Bytes(u"stp") + "\0\0\0\0"s, 0, 14,
         "First key stp found at 1\nSecond key found at 8 \n"},
        {"prt skips two unchecked units", Utf16Bytes(u"prt.1") + "\x09\x09" + Utf16Bytes(u"prtXY") + "\0\0\0\0"s, 0,
         12 + 10, "First key prt found at 0\nSecond key found at 12 \n"},
        {"another key is no second occurrence", Utf16Bytes(u"iptigs") + "\0\0"s, 0, 0, "First key ipt found at 0\n"},
        {"near misses are skipped", Utf16Bytes(u"ipxigxstxprxi") + Utf16Bytes(u"gsigs"), 0, 36,
         "First key igs found at 24\nSecond key found at 30 \n"},
        {"nothing", Utf16Bytes(u"abcdefgh"), 0, 0, ""},
        // The reader still holds the bytes behind the bound; a unit that does
        // not lie wholly inside the bound must not match on them.
        {"last unit beyond the bound", Utf16Bytes(u"iptipt"), 2, 0, "First key ipt found at 0\n"},
        {"last unit straddling the bound", Utf16Bytes(u"iptipt"), 1, 0, "First key ipt found at 0\n"},
        {"first key straddling the bound", Utf16Bytes(u"ipt"), 1, 0, ""},
        {"second key cut by the end of the data", Utf16Bytes(u"iptip") + "t", 0, 0, "First key ipt found at 0\n"},
    };
    for (const ImportKeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderOver reader(c.data);
        testing::internal::CaptureStderr();
        const long long found = SearchImportTypeKey(reader.Get(), static_cast<long long>(c.data.size()) - c.endCut);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.traces);
        EXPECT_EQ(found, c.expected);
        if (found != 0) {
            EXPECT_EQ(reader.Get().GetCurrentPosition(), found);
        }
    }
}

TEST(SearchImportTypeKey, StartsAtTheReadersPosition)
{
    // Behind the table key the search begins where the 8-bit search left off.
    const std::string data = Utf16Bytes(u"stp") + "\0\0"s + Utf16Bytes(u"iptipt");
    ReaderOver reader(data);
    // Offset 6 is just past stp. A search from 0 would take stp as its first key and not meet it
    // again; from 6 it takes ipt at 8. The result counts from the start of the data, not from 6.
    reader.Get().AbsoluteSeek(6);
    EXPECT_EQ(SearchImportTypeKey(reader.Get(), static_cast<long long>(data.size())), 8 + 12);
}

TEST(SearchImportTypeKey, TableOfEveryKeyGivesTheNumberOffset)
{
    for (const std::u16string& key : {u"ipt"s, u"igs"s, u"stp"s, u"prt.1"s}) {
        ImportedBodyTable table;
        table.typeKey = key;
        table.numberOfBodies = 3;
        const std::string bytes = table.Build() + std::string(16, '\0');
        ReaderOver reader(bytes);
        ASSERT_EQ(SearchSpecificKey(reader.Get(), static_cast<unsigned int>(bytes.size()), "moMBimport_c", 12),
                  table.TableKeyEnd());
        const long long number = SearchImportTypeKey(reader.Get(), static_cast<long long>(bytes.size()));
        ASSERT_EQ(number, table.NumberOffset());
        int bodies = 0;
        // No seek comes first: the int is read where the search left the reader, so this also
        // checks that position. Starting from 0 keeps a read that stores nothing from passing as
        // 3.
        reader.Get().ReadInt(bodies);
        EXPECT_EQ(bodies, 3);
    }
}

}  // namespace
