#include "core/VornKeySearch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ZELBinaryStream.h"

namespace {

unsigned char ReadByte(ZELWOmxBinaryStream& ioStream)
{
    unsigned char value = 0;
    ioStream.ReadBytes(&value, 1);
    return value;
}

// One import-type key: the three UTF-16 units compared, the name used in the
// traces and how far behind the start of the second occurrence the data goes on.
struct ImportTypeKey {
    char16_t units[3];
    const char* traceName;
    long long skip;
};

// "prt.1" is five units long; only "prt" is compared and the skip of 10 passes
// over ".1" unchecked.
constexpr ImportTypeKey kImportTypeKeys[] = {
    {{u'i', u'p', u't'}, "ipt", 6},
    {{u'i', u'g', u's'}, "igs", 6},
    {{u's', u't', u'p'}, "stp", 6},
    {{u'p', u'r', u't'}, "prt", 10},
};

// Reads the 16-bit unit at the reader's position (the reader moves on by 2).
// A unit that does not lie wholly inside [0, iEnd) reads as 0, which is no
// letter of any key: the reader delivers zeros past the end of its bytes, but
// iEnd may lie below their length, and no match may rest on bytes outside
// the data.
char16_t ReadUnit(ZELWOmxBinaryStream& ioStream, long long iEnd)
{
    const long long position = ioStream.GetCurrentPosition();
    short unit = 0;
    ioStream.ReadShort(unit);
    const bool inside = position >= 0 && position <= iEnd - 2;
    return inside ? static_cast<char16_t>(static_cast<unsigned short>(unit)) : u'\0';
}

// Matches the units at the reader's position against the table, reading no
// further than the first unit that fits no key. Null when nothing fits.
const ImportTypeKey* MatchFirstKey(ZELWOmxBinaryStream& ioStream, long long iEnd)
{
    const char16_t first = ReadUnit(ioStream, iEnd);
    if (first == u'\0') return nullptr;
    if (first == u'i') {
        // "ipt" and "igs" share their first unit; the second one decides.
        const char16_t second = ReadUnit(ioStream, iEnd);
        if (second == u'p') return ReadUnit(ioStream, iEnd) == u't' ? &kImportTypeKeys[0] : nullptr;
        if (second == u'g') return ReadUnit(ioStream, iEnd) == u's' ? &kImportTypeKeys[1] : nullptr;
        return nullptr;
    }
    for (const ImportTypeKey& key : kImportTypeKeys) {
        if (key.units[0] == u'i' || first != key.units[0]) continue;
        return ReadUnit(ioStream, iEnd) == key.units[1] && ReadUnit(ioStream, iEnd) == key.units[2] ? &key : nullptr;
    }
    return nullptr;
}

bool MatchSameKey(ZELWOmxBinaryStream& ioStream, long long iEnd, const ImportTypeKey& iKey)
{
    for (const char16_t expected : iKey.units) {
        if (ReadUnit(ioStream, iEnd) != expected) return false;
    }
    return true;
}

}  // namespace

long long SearchSpecificKey(ZELWOmxBinaryStream& ioStream, unsigned int iSize, const char* iKey,
                            unsigned int iKeyLength)
{
    if (!iKey || iKeyLength == 0) return 0;
    // Compared as texts: the scratch keeps a terminating zero behind the bytes read.
    std::vector<char> scratch(static_cast<size_t>(iKeyLength) + 1);
    const unsigned char first = static_cast<unsigned char>(iKey[0]);

    // Every start examined leaves the whole key inside the data, so no read
    // of this search goes past its end; an occurrence that ends at the last
    // byte is never examined.
    const long long limit = static_cast<long long>(iSize) - static_cast<long long>(iKeyLength);
    for (long long position = ioStream.GetCurrentPosition(); position < limit;
         position = ioStream.GetCurrentPosition()) {
        const unsigned char byte = ReadByte(ioStream);
        if (byte == first) {
            ioStream.AbsoluteSeek(position);
            std::fill(scratch.begin(), scratch.end(), '\0');
            ioStream.ReadBytes(scratch.data(), iKeyLength);
            if (std::strcmp(scratch.data(), iKey) == 0) return position + iKeyLength;
            ioStream.AbsoluteSeek(position + 1);
        } else if (byte != 0) {
            // Serialized text is read two bytes at a time: the byte behind a
            // non-zero byte that does not start the key is never looked at.
            ioStream.AbsoluteSeek(position + 2);
        }
    }
    return 0;
}

long long VornSearchImportTypeKey(ZELWOmxBinaryStream& ioStream, long long iEnd, VornEventSink& ioSink)
{
    const ImportTypeKey* key = nullptr;
    for (long long position = ioStream.GetCurrentPosition(); position < iEnd;
         position = ioStream.GetCurrentPosition()) {
        key = MatchFirstKey(ioStream, iEnd);
        if (key) {
            VornEvent found{VornStep::ImportKeyFirstFound};
            found.at = position;
            found.text = key->traceName;
            ioSink.Report(found);
            // The reader stays behind the three units, so the second
            // occurrence may follow back to back.
            break;
        }
        ioStream.AbsoluteSeek(position + 1);
    }
    if (!key) return 0;

    for (long long position = ioStream.GetCurrentPosition(); position < iEnd;
         position = ioStream.GetCurrentPosition()) {
        if (MatchSameKey(ioStream, iEnd, *key)) {
            VornEvent found{VornStep::ImportKeySecondFound};
            found.at = position;
            ioSink.Report(found);
            ioStream.AbsoluteSeek(position + key->skip);
            return position + key->skip;
        }
        ioStream.AbsoluteSeek(position + 1);
    }
    return 0;
}
