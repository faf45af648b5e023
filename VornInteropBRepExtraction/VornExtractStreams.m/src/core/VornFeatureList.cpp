#include "core/VornFeatureList.h"

#include <climits>
#include <memory>

#include "core/VornFormat.h"
#include "core/VornKeySearch.h"
#include "ZELBinaryStream.h"

namespace {

void Skip(ZELWOmxBinaryStream& ioReader, long long iCount)
{
    ioReader.AbsoluteSeek(ioReader.GetCurrentPosition() + iCount);
}

int ReadInt(ZELWOmxBinaryStream& ioReader)
{
    int value = 0;
    ioReader.ReadInt(value);
    return value;
}

struct FeatureRecord {
    int idFeature = 0;
    bool isBody = false;
    bool hidden = false;
    bool isSolid = false;
};

// The name, the fixed fields and the "useless" field, which is -1 in every
// record of a list that can be trusted.
bool ReadRecordHead(ZELWOmxBinaryStream& ioReader, long long iDataLength, VornEventSink& ioSink)
{
    unsigned short nameFlag = 0;
    ioReader.ReadUShort(nameFlag);
    if (nameFlag != 0) {
        Skip(ioReader, kVornRecordNamePrefixBytes);
        unsigned char nameLength = 0;
        ioReader.ReadBytes(&nameLength, 1);
        Skip(ioReader, 2LL * nameLength);  // UTF-16 code units
    }
    Skip(ioReader, kVornRecordAfterNameBytes);
    const int useless = ReadInt(ioReader);
    if (useless != -1 || ioReader.GetCurrentPosition() > iDataLength) {
        VornReportStep(ioSink, VornStep::MalformedUseless, ioReader.GetCurrentPosition());
        return false;
    }
    return true;
}

// Reads one record at the reader's position. False when the record breaks
// the format; the parse then ends and the configuration records nothing.
//
// A count far beyond the data (a short form of 0x8000 or more widens to
// 0xFFFF8000 and up) cannot make this loop for long: the reader delivers
// zeros past the end, a zero `useless` field is never -1, so the first record
// that runs out of data fails. The explicit end test says the same without
// leaning on that. Every record that passes consumes at least 80 bytes of
// data, so the loop makes at most one pass per 80 bytes plus one.
bool ReadFeatureRecord(ZELWOmxBinaryStream& ioReader, long long iDataLength, unsigned int iVersion,
                       VornEventSink& ioSink, FeatureRecord& oRecord)
{
    if (!ReadRecordHead(ioReader, iDataLength, ioSink)) return false;
    Skip(ioReader, kVornRecordAfterUselessBytes);
    if (iVersion >= kVornFirstVersionWithExtraField) Skip(ioReader, kVornRecordVersionedExtraBytes);

    oRecord.idFeature = ReadInt(ioReader);
    if (oRecord.idFeature == 0) oRecord.idFeature = ReadInt(ioReader);
    if (oRecord.idFeature == 0) {
        // A body id is never 0; such a list cannot be trusted for any record.
        VornReportStep(ioSink, VornStep::MalformedZeroId, ioReader.GetCurrentPosition());
        return false;
    }
    const int isNotABodyId = ReadInt(ioReader);
    if (isNotABodyId == 0) {
        VornReportStep(ioSink, VornStep::FeatureIsBody);
    } else if (isNotABodyId != 1) {
        VornReportStep(ioSink, VornStep::MalformedBodyFlag, ioReader.GetCurrentPosition(), isNotABodyId);
        return false;
    }
    oRecord.isBody = isNotABodyId == 0;
    Skip(ioReader, kVornRecordAfterBodyFlagBytes);

    const unsigned int hidden = static_cast<unsigned int>(ReadInt(ioReader));
    if (hidden != 0 && hidden != 1) {
        VornReportStep(ioSink, VornStep::MalformedHiddenFlag, ioReader.GetCurrentPosition(), hidden);
        return false;
    }
    oRecord.hidden = hidden == 1;
    Skip(ioReader, kVornRecordAfterHiddenBytes);
    oRecord.isSolid = ReadInt(ioReader) != 0;
    Skip(ioReader, kVornRecordTailBytes);
    return true;
}

// The count rule: a non-zero 16-bit value at K-8 is the count, widened with
// its sign; otherwise the unsigned 32-bit value at K-10 (whose upper half is
// that same zero) is.
unsigned int ReadFeatureCount(ZELWOmxBinaryStream& ioReader, long long iAtomStart, VornEventSink& ioSink)
{
    ioReader.AbsoluteSeek(iAtomStart + kVornFeatureShortCountOffset);
    short shortCount = 0;
    ioReader.ReadShort(shortCount);
    if (shortCount != 0) {
        VornReportStep(ioSink, VornStep::CountIsShort);
        return static_cast<unsigned int>(static_cast<int>(shortCount));
    }
    ioReader.AbsoluteSeek(iAtomStart + kVornFeatureLongCountOffset);
    unsigned int longCount = 0;
    ioReader.ReadUInt(longCount);
    VornReportStep(ioSink, VornStep::CountIsInt);
    return longCount;
}

// The record count of the list; 0 when there is no key or no record. The
// reader is left at the first record.
unsigned int FindRecords(ZELWOmxBinaryStream& ioReader, long long iSize, VornEventSink& ioSink)
{
    // The key search takes a 32-bit size; a longer stream is searched in its
    // first 4 GiB only, which is where the list header lies.
    const unsigned int searchSize = iSize > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(iSize);
    const long long atomEnd =
        SearchSpecificKey(ioReader, searchSize, kVornAtomDefinitionKey, kVornAtomDefinitionKeyLength);
    if (atomEnd == 0) {
        VornReportStep(ioSink, VornStep::AtomNotFound);
        return 0;
    }
    VornReportStep(ioSink, VornStep::AtomFound, atomEnd);
    const long long atomStart = atomEnd - kVornAtomDefinitionKeyLength;

    // Offsets below the start of the data read as zero.
    ioReader.AbsoluteSeek(atomStart + kVornFeatureMarkerOffset);
    short marker = 0;
    ioReader.ReadShort(marker);
    if (marker != -1) VornReportStep(ioSink, VornStep::MarkerUnexpected, atomStart + kVornFeatureMarkerOffset, marker);

    const unsigned int featureCount = ReadFeatureCount(ioReader, atomStart, ioSink);
    if (featureCount == 0) {
        VornReportStep(ioSink, VornStep::NoFeature);
        return 0;
    }
    VornReportStep(ioSink, VornStep::FeatureCount, 0, featureCount);
    ioReader.AbsoluteSeek(atomEnd);
    return featureCount;
}

}  // namespace

bool VornFeatureListVersionSupported(unsigned int iVersion)
{
    return !(iVersion >= 1 && iVersion <= kVornLastUnsupportedFeatureListVersion);
}

VornFeatureList VornParseFeatureList(const char* iData, long long iSize, unsigned int iVersion,
                                     VornEventSink& ioSink)
{
    const std::unique_ptr<ZELIOmxBinaryStream, ZELBinaryStreamReleaser> stream(
        ZELWOmxBinaryStream::CreateMemoryStream(iData, iSize));
    ZELWOmxBinaryStream reader(stream.get());
    VornFeatureList list;
    const unsigned int featureCount = FindRecords(reader, iSize, ioSink);
    if (featureCount == 0) return list;
    // A 64-bit counter: a count of 0xFFFFFFFF must not wrap it.
    for (unsigned long long index = 1; index <= featureCount; ++index) {
        VornReportStep(ioSink, VornStep::CurrentFeature, 0, static_cast<long long>(index));
        FeatureRecord record;
        if (!ReadFeatureRecord(reader, iSize, iVersion, ioSink, record)) return VornFeatureList();
        if (!record.isBody || !record.hidden) continue;
        VornReportStep(ioSink, record.isSolid ? VornStep::HiddenSolidFound : VornStep::HiddenSurfaceFound, 0,
                   record.idFeature);
        (record.isSolid ? list.hiddenSolids : list.hiddenSurfaces).push_back(record.idFeature);
    }
    list.complete = true;
    return list;
}
