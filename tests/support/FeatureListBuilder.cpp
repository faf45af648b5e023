/*
 * Serializes feature records and an imported-body table into byte strings made from explicit
 * little-endian pieces. Add encodes its record at once, while Build assembles the header only when
 * called, so count, marker, prefix and trailer can be set in any order before it. Build changes no
 * state, so one builder can be built repeatedly or extended afterwards. The offset methods add up
 * the lengths of the pieces that Build joins, so a layout change has to be made in both places.
 */
#include "FeatureListBuilder.h"

namespace {

// Header in front of the key: long-form count (its low half), short-form
// count, marker, then four bytes the parser does not read. Those four are
// zero so that the key search walks onto the key byte by byte.
constexpr size_t kHeaderBytes = 10;

std::string Filler(size_t iCount, char iPattern) { return std::string(iCount, iPattern); }

}  // namespace

// Shifting instead of copying memory makes the result independent of the host's byte order: 0x1234
// gives 34 12.
std::string LittleEndian16(unsigned short iValue)
{
    std::string bytes(2, '\0');
    bytes[0] = static_cast<char>(iValue & 0xFF);
    bytes[1] = static_cast<char>((iValue >> 8) & 0xFF);
    return bytes;
}

std::string LittleEndian32(unsigned int iValue)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((iValue >> (8 * i)) & 0xFF);
    return bytes;
}

// Writes neither a byte order mark nor a terminator, so the result is exactly two bytes per unit;
// NumberOffset relies on that.
std::string Utf16Bytes(const std::u16string& iText)
{
    std::string bytes;
    for (const char16_t unit : iText) bytes += LittleEndian16(static_cast<unsigned short>(unit));
    return bytes;
}

FeatureRecordSpec FeatureRecordSpec::HiddenSolid(int iId)
{
    FeatureRecordSpec record;
    record.idFeature = iId;
    record.hidden = 1;
    record.isSolid = 1;
    return record;
}

FeatureRecordSpec FeatureRecordSpec::HiddenSurface(int iId)
{
    FeatureRecordSpec record;
    record.idFeature = iId;
    record.hidden = 1;
    record.isSolid = 0;
    return record;
}

FeatureRecordSpec FeatureRecordSpec::Visible(int iId, bool iSolid)
{
    FeatureRecordSpec record;
    record.idFeature = iId;
    record.hidden = 0;
    record.isSolid = iSolid ? 1 : 0;
    return record;
}

FeatureListBuilder::FeatureListBuilder(unsigned int iRecordVersion) : _recordVersion(iRecordVersion) {}

FeatureListBuilder& FeatureListBuilder::Prefix(const std::string& iBytes)
{
    _prefix = iBytes;
    return *this;
}

FeatureListBuilder& FeatureListBuilder::Count(unsigned int iCount, FeatureCountForm iForm)
{
    // A separate flag lets an explicit count of 0 differ from no count at all.
    _countSet = true;
    _count = iCount;
    _countForm = iForm;
    return *this;
}

FeatureListBuilder& FeatureListBuilder::Marker(short iMarker)
{
    _marker = iMarker;
    return *this;
}

FeatureListBuilder& FeatureListBuilder::Add(const FeatureRecordSpec& iRecord)
{
    // The bytes are fixed here, so changing iRecord afterwards has no effect on the list.
    _records += Record(iRecord);
    ++_recordCount;
    return *this;
}

FeatureListBuilder& FeatureListBuilder::Trailer(const std::string& iBytes)
{
    _trailer = iBytes;
    return *this;
}

// An unnamed record takes 84 bytes from version 9226 on and 80 before; an id of 0 adds 4 for the
// second id.
std::string FeatureListBuilder::Record(const FeatureRecordSpec& iRecord) const
{
    std::string bytes;
    if (iRecord.name.empty()) {
        bytes += LittleEndian16(0);
    } else {
        bytes += LittleEndian16(1);
        bytes += Filler(3, '\x5A');
        // Cutting first keeps the length byte and the units in step: a name of 300 units is
        // written as length 255 and 510 bytes.
        const std::u16string name = iRecord.name.substr(0, 255);  // the length is one byte
        bytes += static_cast<char>(static_cast<unsigned char>(name.size()));
        bytes += Utf16Bytes(name);
    }
    // Each uninterpreted gap has its own fill byte, so a misplaced read shows which gap it landed
    // in.
    bytes += Filler(8, '\x11');
    bytes += LittleEndian32(static_cast<unsigned int>(iRecord.useless));
    bytes += Filler(12, '\x22');
    if (_recordVersion >= 9226) bytes += Filler(4, '\x33');
    bytes += LittleEndian32(static_cast<unsigned int>(iRecord.idFeature));
    if (iRecord.idFeature == 0) bytes += LittleEndian32(static_cast<unsigned int>(iRecord.secondId));
    bytes += LittleEndian32(static_cast<unsigned int>(iRecord.isNotABodyId));
    bytes += Filler(16, '\x44');
    bytes += LittleEndian32(static_cast<unsigned int>(iRecord.hidden));
    bytes += Filler(12, '\x55');
    bytes += LittleEndian32(static_cast<unsigned int>(iRecord.isSolid));
    bytes += Filler(10, '\x66');
    return bytes;
}

std::string FeatureListBuilder::Build() const
{
    // An explicit count wins even when it disagrees with the records added, which allows lists
    // that promise too many or too few.
    const unsigned int count = _countSet ? _count : _recordCount;
    std::string header;
    if (_countForm == FeatureCountForm::Long) {
        // A count of 3 is 03 00 00 00 here and 00 00 03 00 in the short form. 70000 (0x11170)
        // leaves 1 in the short-form field.
        header += LittleEndian32(count);  // its upper half is the short-form field
    } else {
        header += LittleEndian16(0);
        header += LittleEndian16(static_cast<unsigned short>(count & 0xFFFF));
    }
    header += LittleEndian16(static_cast<unsigned short>(_marker));
    // Count, marker and these four bytes must add up to kHeaderBytes, or AtomOffset no longer
    // points at the key.
    header += std::string(4, '\0');
    return _prefix + header + "moAtom_c" + _records + _trailer;
}

long long FeatureListBuilder::AtomOffset() const { return static_cast<long long>(_prefix.size() + kHeaderBytes); }

// The number comes last so that sections can be appended directly behind it.
std::string ImportedBodyTable::Build() const
{
    const std::string key = Utf16Bytes(typeKey);
    return leading + std::string(2, '\0') + "moMBimport_c" + beforeFirstKey + key + betweenKeys + key +
           LittleEndian32(static_cast<unsigned int>(numberOfBodies));
}

// Counts the two zero bytes and the 12 characters of the key, so an empty `leading` gives 14.
long long ImportedBodyTable::TableKeyEnd() const { return static_cast<long long>(leading.size() + 2 + 12); }

// With the default fields this is 14 + 4 + 6 + 4 + 6 = 34.
long long ImportedBodyTable::NumberOffset() const
{
    return TableKeyEnd() +
           static_cast<long long>(beforeFirstKey.size() + 2 * typeKey.size() + betweenKeys.size() + 2 * typeKey.size());
}
