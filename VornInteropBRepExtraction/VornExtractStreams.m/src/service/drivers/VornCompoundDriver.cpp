// Extraction of a compound file: the version, the attachments, the
// configurations named in "Contents" and their feature bodies. Also the
// configuration numbers read from stream names, which the folder driver shares.
#include <climits>
#include <cstdlib>

#include "MORLStorage.h"
#include "service/results/VornAttachmentNames.h"
#include "service/drivers/VornDrivers.h"
#include "service/results/VornFileAccess.h"
#include "service/results/VornSectionFileNames.h"
#include "service/recovery/VornFeatureBodies.h"
#include "service/recovery/VornScanAdapter.h"
#include "service/events/VornServiceEvents.h"
#include "service/base/VornNumbers.h"
#include "service/base/VornPaths.h"
#include "service/events/VornTrace.h"
#include "ZELResult.h"
#include "ZELSystem.h"

namespace {

// A stream's bytes as the interface takes them: a buffer and a 32-bit size.
struct StreamBytes {
    char* data = nullptr;
    unsigned int size = 0;
    bool empty() const { return size == 0; }
};

// Reads the streams of one extraction, one after the other, into the
// object's one buffer, which grows to the largest of them (a partition stream
// larger than a few scan windows is read piece by piece instead, see
// ReadsWhole) and rests when the extraction ends. The buffer is not
// zero-filled: only the bytes the stream really held are handed on, so
// clearing it first would only cost a memset per stream.
class StreamReader {
public:
    explicit StreamReader(VornExtractionRecord& ioRecord) : _record(ioRecord), _buffer(ioRecord.streamBuffer) {}
    ~StreamReader() { _buffer.Rest(); }
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // Empty when the stream is missing, holds nothing, or declares a size that
    // cannot be read or passed on; the last is reported, with iConfig (-1 for
    // a stream of no configuration). A stream of which some bytes could not be
    // read (a broken sector chain, a file shorter than its directory says) is
    // never passed off as whole: only the bytes its chain held are handed on,
    // so a section reaching into the missing part fails as at the end of any
    // stream, and the stream is traced and kept in the diagnostics as
    // damaged, named iShown.
    StreamBytes Read(IStorage* iParent, const MORLString& iName, const ZELUnicodeString& iShown, int iConfig)
    {
        unsigned long size = 0;
        const MORLStreamPtr stream = Open(iParent, iName, iShown, iConfig, size);
        return stream ? ReadWhole(stream.get(), size, iShown, iConfig) : StreamBytes{};
    }

    // The stream read piece by piece, for the scan's window. Damage is told
    // once: a chain shorter than the stream before the scan, a file that
    // comes short while it is read when it is noticed.
    class StreamPieces final : public VornStreamReader {
    public:
        StreamPieces(StreamReader& iOwner, IStream* iStream, const ZELUnicodeString& iShown, int iConfig)
            : _owner(iOwner), _stream(iStream), _shown(iShown), _config(iConfig)
        {
            MORLReadStatus status = MORLReadStatus::Complete;
            _held = StreamBytesHeld(iStream, status);
            if (status == MORLReadStatus::Damaged) ReportDamage();
        }
        long long Held() const { return static_cast<long long>(_held); }
        size_t ReadAt(long long iOffset, char* oBuffer, size_t iLength) override
        {
            const size_t read = ReadStreamAt(_stream, static_cast<unsigned long long>(iOffset), oBuffer,
                                             static_cast<unsigned long>(iLength));
            if (read < iLength && static_cast<unsigned long long>(iOffset) + read < _held) ReportDamage();
            return read;
        }
        bool ReadsConcurrently() const override { return StreamReadsConcurrently(_stream); }
        size_t ReadAtConcurrently(long long iOffset, char* oBuffer, size_t iLength) override
        {
            return ReadStreamAtConcurrently(_stream, static_cast<unsigned long long>(iOffset), oBuffer,
                                            static_cast<unsigned long>(iLength));
        }

    private:
        void ReportDamage()
        {
            if (_reported) return;
            _reported = true;
            _owner.ReportDamaged(_shown, _config);
        }
        StreamReader& _owner;
        IStream* const _stream;
        const ZELUnicodeString& _shown;
        const int _config;
        unsigned long _held = 0;
        bool _reported = false;
    };

    // The stream named iName with its size; null when it is missing, holds
    // nothing, or declares a size that cannot be read or passed on (the last
    // is reported).
    MORLStreamPtr Open(IStorage* iParent, const MORLString& iName, const ZELUnicodeString& iShown, int iConfig,
                       unsigned long& oSize)
    {
        MORLStreamPtr stream(OpenStream(iParent, iName));
        if (!stream) return nullptr;
        GetStreamSize(stream.get(), oSize);
        if (oSize == 0) {
            if (DeclaresUnreadableSize(stream.get()))
                Refuse(iShown, iConfig, "declares more bytes than the file or a 32-bit size holds; not scanned");
            return nullptr;
        }
        if (oSize > UINT_MAX) {
            Refuse(iShown, iConfig, "too large for a 32-bit size; not scanned");
            return nullptr;
        }
        return stream;
    }

    // An exhausted heap throws here, as any allocation of the library does.
    StreamBytes ReadWhole(IStream* iStream, unsigned long iSize, const ZELUnicodeString& iShown, int iConfig)
    {
        char* const bytes = _buffer.Take(iSize);
        MORLReadStatus status = MORLReadStatus::Complete;
        unsigned long held = 0;
        ReadStream(iStream, bytes, iSize, status, &held);
        if (status == MORLReadStatus::Damaged) {
            ReportDamaged(iShown, iConfig);
            iSize = held;
        }
        return {bytes, static_cast<unsigned int>(iSize)};
    }

    void ReportDamaged(const ZELUnicodeString& iShown, int iConfig) const
    {
        Trace(("    Stream could not be read whole : " + iShown + "\n"), 1);
        VornReportStream(_record, VornStep::StreamDamaged, iShown, iConfig,
                         "stream could not be read whole; only the bytes read were scanned");
    }

    // Streams larger than a few scan windows are scanned piece by piece
    // through the window: neither a buffer of their size nor the first touch
    // of its pages is paid for. A stream whose sectors are scattered over
    // the file is read whole up to a larger size all the same: piece by
    // piece it would cost a system call per sector, whole its sectors are
    // read in file order, joined into large reads.
    bool ReadsWhole(IStream* iStream, unsigned long iSize) const
    {
        if (iSize <= 4 * _record.scanWindow) return true;
        return iSize <= VornExtractionRecord::kLargestScatteredWhole && StreamIsFragmented(iStream);
    }

private:
    // The storage layer gives such a stream size 0, as for an empty one; only
    // a read tells them apart, and a read of no bytes costs nothing.
    static bool DeclaresUnreadableSize(IStream* iStream)
    {
        char unused = 0;
        MORLReadStatus status = MORLReadStatus::Complete;
        ReadStream(iStream, &unused, 0, status);
        return status == MORLReadStatus::Damaged;
    }

    // A stream that would otherwise read as empty without a word.
    StreamBytes Refuse(const ZELUnicodeString& iShown, int iConfig, const char* iWhy) const
    {
        Trace(("Stream " + iShown + " " + iWhy + "\n"), 1);
        VornReportStream(_record, VornStep::StreamDamaged, iShown, iConfig, iWhy);
        return {};
    }

    VornExtractionRecord& _record;
    ZELReusedBuffer& _buffer;
};

MORLString ToStorageName(const ZELUnicodeString& iName) { return MORLString(std::u16string(iName.Units())); }

// Reads the version from the first child storage named "_MO_VERSION_…": the
// text after its last "_", as atoi reads it (leading digits, 0 when none).
// oKnown tells whether there was such a storage with a number in its name.
int ReadFileVersion(IStorage* iRoot, bool& oKnown)
{
    oKnown = false;
    MORLDynamicArray<MORLString> names;
    GetStorageNames(iRoot, names);
    const MORLString prefix(kVornVersionPrefix.CastToCharPtr());
    for (const MORLString& name : names) {
        if (!name.startsWith(prefix)) continue;
        // At most 15 bytes of the number text are read.
        char text[16] = {};
        name.substring(name.lastIndexOf(u'_') + 1).convertToUTF8(text, sizeof text);
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        oKnown = end != text;
        return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
    }
    return 0;
}

}  // namespace

ZELUnicodeString VornSectionCountsText(const ZELOmxArray<ZELOmxArray<ZELUnicodeString>>& iLists)
{
    return " Partition stream found : " + VornNumber(iLists.GetR(1).Size()) + ", Mesh stream found : " +
           VornNumber(iLists.GetR(2).Size()) + "\n\n";
}

namespace {

struct CompoundDriver {
    // Everything after the root storage is open; a null root is not a
    // compound file.
    static long ExtractRoot(const VornExtraction& iState, IStorage* iRoot, int iRequestedConfig);

    // BruteForceExtraction of a stream; false when there is nothing to scan.
    static bool ScanStream(const VornExtraction& iState, StreamReader& ioReader, IStorage* iParent,
                           const MORLString& iName, const ZELUnicodeString& iShown, int iConfig,
                           ZELOmxArray<ZELOmxArray<ZELUnicodeString>>& oLists)
    {
        unsigned long size = 0;
        const MORLStreamPtr stream = ioReader.Open(iParent, iName, iShown, iConfig, size);
        if (!stream) return false;
        if (ioReader.ReadsWhole(stream.get(), size)) {
            const StreamBytes bytes = ioReader.ReadWhole(stream.get(), size, iShown, iConfig);
            if (bytes.empty()) return false;
            oLists = VornScanStream(iState, iShown, bytes.data, bytes.size, 0, iConfig, false, nullptr, 0);
            return true;
        }
        StreamReader::StreamPieces pieces(ioReader, stream.get(), iShown, iConfig);
        if (pieces.Held() == 0) return false;
        oLists = VornScanStreamPieces(iState, iShown, pieces, pieces.Held(), iConfig);
        return true;
    }

    static void ExtractAttachments(const VornExtraction& iState, StreamReader& ioReader, IStorage* iRoot)
    {
        const MORLStoragePtr attachments(OpenStorage(iRoot, ToStorageName(kVornAttachments)));
        if (!attachments) {
            Trace("Attachments Storage Failed  or Missing\n", 2);
            return;
        }
        MORLDynamicArray<MORLStStorageElement> elements;
        GetChildElements(attachments.get(), elements);
        std::vector<ZELUnicodeString> names;
        for (const MORLStStorageElement& element : elements) names.push_back(element.name.toUnicodeString());
        const std::vector<ZELUnicodeString> files = VornAttachmentFileNames(names);
        for (size_t i = 0; i < names.size(); ++i) {
            const StreamBytes bytes = ioReader.Read(attachments.get(), elements[static_cast<int>(i)].name, names[i], -1);
            if (bytes.empty()) continue;
            iState.ListAttachment(names[i], files[i]);
            VornInflateAttachment(iState, bytes.data, bytes.size, 0, VornJoinPath(iState.paths.extractPath, files[i]),
                                  false);
        }
    }

    static void ExtractConfiguration(const VornExtraction& iState, StreamReader& ioReader, IStorage* iContents,
                                     int iConfig)
    {
        const ZELUnicodeString partitionName = VornPartitionStreamName(iConfig);
        Trace(("streamName for BruteForceExtraction : " + partitionName + "\n"), 2);
        ZELOmxArray<ZELOmxArray<ZELUnicodeString>> lists;
        if (ScanStream(iState, ioReader, iContents, ToStorageName(partitionName), partitionName, iConfig, lists))
            Trace(("nbConf : " + VornNumber(iConfig) + VornSectionCountsText(lists)), 0);

        const ZELUnicodeString featureListName = VornFeatureListStreamName(iConfig);
        const StreamBytes featureList =
            ioReader.Read(iContents, ToStorageName(featureListName), featureListName, iConfig);
        Trace(("streamName2 for ExtractBodiesInformationFromConfig : " + featureListName + "\n"), 2);
        if (!featureList.empty())
            VornReadFeatureList(iState, featureList.data, featureList.size, 0, iConfig);
        else
            Trace("Failed to retrieve Stream for Bodies information extraction\n", 2);
    }

    static void ExtractContents(const VornExtraction& iState, StreamReader& ioReader, IStorage* iRoot,
                                int iRequestedConfig)
    {
        const MORLStoragePtr contents(OpenStorage(iRoot, ToStorageName(kVornContents)));
        if (!contents) {
            Trace("Contents Storage Failed\n", 1);
            VornReportStream(iState.record, VornStep::StreamSkipped, kVornContents, -1, "no Contents storage");
            return;
        }
        MORLDynamicArray<MORLString> names;
        GetStreamNames(contents.get(), names);
        if (iRequestedConfig != -1) Trace(("Specific Config requested " + VornNumber(iRequestedConfig) + "\n"), 0);
        for (const MORLString& name : names)
            VornTakeConfigurationNumber(iState.lists.configurations, name.toUnicodeString(), iRequestedConfig);
        for (int i = 1; i <= iState.lists.configurations.Size(); ++i)
            ExtractConfiguration(iState, ioReader, contents.get(), iState.lists.configurations.GetR(i));
    }

    // False when a feature-bodies storage holds no bodies stream, which ends the extraction.
    static bool ExtractFeatureBodies(const VornExtraction& iState, StreamReader& ioReader, IStorage* iRoot)
    {
        for (int i = 1; i <= iState.lists.configurations.Size(); ++i) {
            const int n = iState.lists.configurations.GetR(i);
            const ZELUnicodeString featureBodiesName = VornFeatureBodiesName(n);
            const MORLStoragePtr featureBodies(OpenStorage(iRoot, ToStorageName(featureBodiesName)));
            if (!featureBodies) {
                Trace((featureBodiesName + " Storage Failed or Missing\n"), 2);
                continue;
            }
            const StreamBytes localBodies =
                ioReader.Read(featureBodies.get(), ToStorageName(kVornLocalBodies), featureBodiesName, n);
            if (localBodies.empty()) {
                Trace("Fail to open stream\n", 1);
                VornReportStream(iState.record, VornStep::StreamDamaged, featureBodiesName, n,
                                 "feature bodies without a LocalBodies stream; extraction stopped");
                return false;
            }
            const auto lists =
                VornScanStream(iState, featureBodiesName, localBodies.data, localBodies.size, 0, n, false, nullptr, 0);
            Trace((VornNumber(n) + "-FeatureBodies extraction :" + VornSectionCountsText(lists)), 0);
            iState.lists.importedBodies.Append(lists.GetR(1));
        }
        return true;
    }
};

}  // namespace

int VornTakeConfigurationNumber(ZELOmxArray<int>& ioConfigurations, const ZELUnicodeString& iFileName,
                                int iRequestedConfig)
{
    int number = 0;
    // The suffix stands at the end of a partition stream name; the last
    // occurrence is the one that counts.
    const int suffixAt = iFileName.SearchSubString(kVornPartitionSuffix, 0, 2);
    if (suffixAt <= 0) return 0;
    const int dashAt = iFileName.SearchSubString("-", 0, 1);
    // A name without a "-" before the suffix ("Config5-Partition") carries no
    // number and must not add configuration 0.
    if (dashAt <= 0 || dashAt >= suffixAt) return 0;
    const ZELUnicodeString numberText = iFileName.SubString(dashAt + 1, suffixAt - dashAt - 1);
    Trace(("Config for current file " + numberText + "\n"), 1);
    numberText.ConvertToNum(&number, "%d");
    if (iRequestedConfig == -1 || iRequestedConfig == number) {
        Trace("Add Config \n", 1);
        ioConfigurations.Append(number);
    }
    return number;
}

VornCompoundKind VornCompoundKindOf(const ZELUnicodeString& iName)
{
    const ZELOmxUTF8String extension(ZELOmxFilePath(iName.CastToCharPtr()).GetExtension());
    if (extension.iCompare("qtxprt")) return VornCompoundKind::Part;
    if (extension.iCompare("qtxasm")) return VornCompoundKind::Assembly;
    return VornCompoundKind::None;
}

namespace {

// The extension rule of both compound-file forms: the name of the input, a
// path or the name a host gave bytes of its own.
bool HasCompoundFileExtension(const ZELUnicodeString& iName)
{
    if (VornCompoundKindOf(iName) != VornCompoundKind::None) return true;
    Trace("Wrong extension\n", 1);
    return false;
}

long CompoundDriver::ExtractRoot(const VornExtraction& iState, IStorage* iRoot, int iRequestedConfig)
{
    if (!iRoot) {
        Trace("Open Storage Fail\n", 1);
        VornReportStream(iState.record, VornStep::StreamDamaged, "", -1, kVornNotCompoundFileText);
        return ZEL_E_FAIL;
    }
    bool versionKnown = false;
    iState.lists.fileVersion = static_cast<unsigned int>(ReadFileVersion(iRoot, versionKnown));
    Trace(("File Version : " + VornNumber(iState.lists.fileVersion) + " \n"), 1);
    // Header lengths and chunk rules depend on the version: a host or the
    // tool must be able to tell why such a file yields little or nothing.
    if (!versionKnown)
        VornReportStream(iState.record, VornStep::StreamSkipped, kVornVersionPrefix, -1,
                         "unknown file version (no _MO_VERSION_ storage with a number); read as version 0");
    StreamReader reader(iState.record);
    ExtractAttachments(iState, reader, iRoot);
    ExtractContents(iState, reader, iRoot, iRequestedConfig);
    if (!ExtractFeatureBodies(iState, reader, iRoot)) return ZEL_E_FAIL;
    iState.lists.cleanupPaths.Append(iState.paths.fileName);
    return VornDriverResult(iState.record, ZEL_S_OK);
}

}  // namespace

long VornExtractCompoundFile(const VornExtraction& iState, const ZELUnicodeString& iPath, int iRequestedConfig)
{
    if (!HasCompoundFileExtension(iPath)) return ZEL_E_FAIL;
    // The storage reader opens the path by name; a named pipe or a device
    // there would block it or never end, so only a regular file goes on.
    const long regular = ZELCheckRegularFile(iPath);
    VornTraceRefusedOpen(regular, iPath);
    if (regular == ZEL_E_NOT_REGULAR_FILE) {
        Trace("Open Storage Fail\n", 1);
        return ZEL_E_FAIL;
    }
    MORLFilePath workingPath;
    const MORLStoragePtr root(OpenStorage(MORLFilePath(iPath.CastToCharPtr(), false), workingPath));
    return CompoundDriver::ExtractRoot(iState, root.get(), iRequestedConfig);
}

long VornExtractCompoundReader(const VornExtraction& iState, const ZELUnicodeString& iName, unsigned long long iSize,
                               const VornByteReader& iReader, int iRequestedConfig)
{
    if (!HasCompoundFileExtension(iName)) return ZEL_E_FAIL;
    const MORLStoragePtr root(OpenStorage(iSize, iReader));
    return CompoundDriver::ExtractRoot(iState, root.get(), iRequestedConfig);
}
