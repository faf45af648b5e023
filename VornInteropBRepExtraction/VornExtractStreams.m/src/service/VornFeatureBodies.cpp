// Feature list of a configuration: which bodies are hidden, split into solid
// and surface bodies. The list is not parsed as a whole object graph; it is
// found behind the atom definition key and read record by record.
#include <climits>
#include <memory>

#include "VornInternal.h"
#include "ZELBinaryStream.h"
#include "ZELSystem.h"

namespace {

constexpr char kAtomDefinitionKey[] = "moAtom_c";
constexpr unsigned int kAtomDefinitionKeyLength = 8;

// The header in front of the atom definition, as offsets from its first byte.
constexpr long long kLongCountOffset = -10;   // unsigned 32-bit, used when the short form is 0
constexpr long long kShortCountOffset = -8;   // signed 16-bit
constexpr long long kMarkerOffset = -6;       // signed 16-bit, -1 in every list seen

// Fixed parts of a feature record that are not interpreted.
constexpr long long kNamePrefixBytes = 3;
constexpr long long kAfterNameBytes = 8;
constexpr long long kAfterUselessBytes = 12;
constexpr long long kVersionedExtraBytes = 4;  // only from version 9226 on
constexpr long long kAfterBodyFlagBytes = 16;
constexpr long long kAfterHiddenBytes = 12;
constexpr long long kRecordTailBytes = 10;

// Lists written by versions up to 3800 have another layout.
constexpr unsigned int kLastUnsupportedVersion = 3800;
constexpr unsigned int kFirstVersionWithExtraField = 9226;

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

// Reads one record at the reader's position. False when the record breaks
// the format; the parse then ends and the configuration records nothing.
//
// A count far beyond the data (a short form of 0x8000 or more widens to
// 0xFFFF8000 and up) cannot make this loop for long: the reader delivers
// zeros past the end, a zero `useless` field is never -1, so the first record
// that runs out of data fails. The explicit end test below says the same
// without leaning on that. Every record that passes consumes at least 80
// bytes of data, so the loop makes at most one pass per 80 bytes plus one.
bool ReadFeatureRecord(ZELWOmxBinaryStream& ioReader, long long iDataLength, unsigned int iFileVersion,
                       FeatureRecord& oRecord)
{
    unsigned short nameFlag = 0;
    ioReader.ReadUShort(nameFlag);
    if (nameFlag != 0) {
        Skip(ioReader, kNamePrefixBytes);
        unsigned char nameLength = 0;
        ioReader.ReadBytes(&nameLength, 1);
        Skip(ioReader, 2LL * nameLength);  // UTF-16 code units
    }
    Skip(ioReader, kAfterNameBytes);

    const int useless = ReadInt(ioReader);
    if (useless != -1 || ioReader.GetCurrentPosition() > iDataLength) {
        Trace("useless!=0xFFFFFFFF \n", 2);
        return false;
    }
    Skip(ioReader, kAfterUselessBytes);
    if (iFileVersion >= kFirstVersionWithExtraField) Skip(ioReader, kVersionedExtraBytes);

    oRecord.idFeature = ReadInt(ioReader);
    if (oRecord.idFeature == 0) oRecord.idFeature = ReadInt(ioReader);
    if (oRecord.idFeature == 0) {
        // A body id is never 0; such a list cannot be trusted for any record.
        Trace("idFeature==0 \n", 2);
        return false;
    }

    const int isNotABodyId = ReadInt(ioReader);
    if (isNotABodyId == 0) {
        Trace("Is a body \n", 2);
    } else if (isNotABodyId != 1) {
        Trace("isNotABodyId!=0 && isNotABodyId!=1 \n", 2);
        return false;
    }
    oRecord.isBody = isNotABodyId == 0;
    Skip(ioReader, kAfterBodyFlagBytes);

    const unsigned int hidden = static_cast<unsigned int>(ReadInt(ioReader));
    if (hidden != 0 && hidden != 1) {
        Trace("hidden!=0 && hidden!=1 \n", 2);
        return false;
    }
    oRecord.hidden = hidden == 1;
    Skip(ioReader, kAfterHiddenBytes);

    oRecord.isSolid = ReadInt(ioReader) != 0;
    Skip(ioReader, kRecordTailBytes);
    return true;
}

// The count rule: a non-zero 16-bit value at K-8 is the count, widened with
// its sign; otherwise the unsigned 32-bit value at K-10 (whose upper half is
// that same zero) is.
unsigned int ReadFeatureCount(ZELWOmxBinaryStream& ioReader, long long iAtomStart)
{
    ioReader.AbsoluteSeek(iAtomStart + kShortCountOffset);
    short shortCount = 0;
    ioReader.ReadShort(shortCount);
    if (shortCount != 0) {
        Trace("found nbFeature as a short \n", 2);
        return static_cast<unsigned int>(static_cast<int>(shortCount));
    }
    ioReader.AbsoluteSeek(iAtomStart + kLongCountOffset);
    unsigned int longCount = 0;
    ioReader.ReadUInt(longCount);
    Trace("found nbFeature as an int \n", 2);
    return longCount;
}

}  // namespace

void VornExtractStreamsServices::ExtractBodiesInformationFromConfig(char* iBuffer, unsigned int iSize,
                                                                    unsigned int iFile, int iConfig)
{
    Trace("    Entering VornExtractStreamsServices::ExtractBodiesInformationFromConfig \n", 1);
    if (_fileVer >= 1 && _fileVer <= kLastUnsupportedVersion) {
        Trace("invalid file version \n", 1);
        return;
    }
    if (!iBuffer && iFile == 0) ZELFatalErrorSimple("iBuffer || iFile!=0", __FILE__, __LINE__);

    Trace(iFile != 0 ? "iFile not null \n" : "iBuffer not null \n", 2);
    const VornStreamBytes bytes(iBuffer, iSize, iFile);
    if (bytes.FromFile()) {
        if (TraceEnabled(2))
            Trace(("Size of file " + VornNumber(static_cast<unsigned int>(bytes.FileSize())) + "\n"), 2);
        if (bytes.FileSize() <= 0) return;
    }
    const char* data = bytes.Data();
    const long long dataLength = bytes.Size();

    std::unique_ptr<ZELIOmxBinaryStream, ZELBinaryStreamReleaser> stream(
        ZELWOmxBinaryStream::CreateMemoryStream(data, dataLength));
    ZELWOmxBinaryStream reader(stream.get());

    // The key search takes a 32-bit size; a longer stream is searched in its
    // first 4 GiB only, which is where the list header lies.
    const unsigned int searchSize = dataLength > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(dataLength);
    const long long atomEnd = SearchSpecificKey(reader, searchSize, kAtomDefinitionKey, kAtomDefinitionKeyLength);
    if (atomEnd == 0) {
        Trace("no atom definition found \n", 1);
        return;
    }
    if (TraceEnabled(2)) Trace(("atom definition found at " + VornNumber(atomEnd) + " \n"), 2);
    const long long atomStart = atomEnd - kAtomDefinitionKeyLength;

    // Offsets below the start of the data read as zero.
    reader.AbsoluteSeek(atomStart + kMarkerOffset);
    short marker = 0;
    reader.ReadShort(marker);
    if (marker != -1 && TraceEnabled(1))
        Trace(("should be -1 and is " + VornNumber(static_cast<int>(marker)) + " \n"), 1);

    const unsigned int featureCount = ReadFeatureCount(reader, atomStart);
    if (featureCount == 0) {
        Trace("no feature found \n", 2);
        return;
    }
    if (TraceEnabled(2)) Trace(("nb features found " + VornNumber(featureCount) + "\n"), 2);
    reader.AbsoluteSeek(atomEnd);

    ZELOmxArray<int> hiddenSolids;
    ZELOmxArray<int> hiddenSurfaces;
    // A 64-bit counter: a count of 0xFFFFFFFF must not wrap it.
    for (unsigned long long index = 1; index <= featureCount; ++index) {
        if (TraceEnabled(2))
            Trace(("Current feature " + VornNumber(static_cast<unsigned int>(index)) + "\n"), 2);
        FeatureRecord record;
        if (!ReadFeatureRecord(reader, dataLength, _fileVer, record)) return;
        if (!record.isBody || !record.hidden) continue;
        if (record.isSolid) {
            Trace("Found hidden solid body\n", 2);
            hiddenSolids.Append(record.idFeature);
        } else {
            Trace("Found hidden surface body\n", 2);
            hiddenSurfaces.Append(record.idFeature);
        }
    }
    _hiddenSolidBodies.InsertItem(iConfig, hiddenSolids);
    _hiddenSurfaceBodies.InsertItem(iConfig, hiddenSurfaces);
}
