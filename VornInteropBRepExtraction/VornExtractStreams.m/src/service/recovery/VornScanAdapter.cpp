// The service's section readers: inflating attachment sections, the first
// chunk of a section found by the scan, and the brute-force scan of a
// stream. The byte rules are the core's; these adapters name and write the
// section files and fill the object's lists.
#include "service/recovery/VornScanAdapter.h"

#include <climits>

#include "core/VornChunk.h"
#include "service/results/VornFileAccess.h"
#include "core/VornFormat.h"
#include "service/results/VornResultStore.h"
#include "service/results/VornSectionFileNames.h"
#include "core/VornSectionScan.h"
#include "service/events/VornServiceEvents.h"
#include "service/base/VornNumbers.h"
#include "service/base/VornPaths.h"
#include "service/events/VornTrace.h"
#include "ZELSystem.h"
#include "ZELThreadLocal.h"

namespace {

// A section file that could not be written whole: traced, kept among the
// extraction's diagnostics, and the driver's result becomes a failure.
void ReportWriteFailed(VornEventRecord& ioEvents, const ZELUnicodeString& iPath)
{
    const std::string name = iPath.CastToCharPtr();
    VornEvent event{VornStep::WriteFailed};
    event.text = name;
    VornServiceEvents(ioEvents, true).Report(event);
}

int StartSection(VornExtractionRecord& ioRecord, const char* iPayload, unsigned int iUncompressedSize,
                 VornScratchBuffer* ioPayloadBuffer, VornSectionWriter& ioWriter, ZELUnicodeString& ioFileName,
                 int& ioDataCounter, ZELUnicodeString& oType, bool& oIsDelta);

// The attachment whose section file iPath is, for the diagnostics: the file
// name may be the escaped form of the name (VornAttachmentNames.h).
ZELUnicodeString AttachmentNameOfFile(const VornExtraction& iState, const ZELUnicodeString& iPath)
{
    const ZELUnicodeString file(ZELOmxFilePath(iPath.CastToCharPtr()).GetFileName().c_str());
    const std::vector<ZELUnicodeString>& files = iState.record.attachmentFiles;
    const ZELOmxArray<ZELUnicodeString>& names = iState.lists.assemblyBodies;
    for (size_t i = files.size(); i-- > 0;)
        if (files[i] == file && static_cast<int>(i) < names.Size()) return names.GetR(static_cast<int>(i) + 1);
    return file;
}

// Unpacks a section's first chunk, classifies and names it, and starts the
// section with its bytes through ioWriter: 0 when handled (started and
// written, or skipped as a delta or another tag), 1 when it failed.
int CreateSection(VornExtractionRecord& ioRecord, const char* iCompressed, unsigned int iCompressedSize,
                  unsigned int iUncompressedSize, VornSectionWriter& ioWriter, ZELUnicodeString& ioFileName,
                  int& ioDataCounter, ZELUnicodeString& oType, bool& oIsDelta)
{
    Trace("Entering UncompressCallAndCreateFile\n", 1);
    // Most candidates of a scan are not sections; they fail here on their
    // zlib header before anything is allocated. The output buffer is reused.
    VornScratchBuffer* const payloadBuffer = ZELThreadLocal<VornScratchBuffer>();
    if (payloadBuffer == nullptr) return 1;
    if (!VornDecompressChunk(iCompressed, iCompressedSize, iUncompressedSize, *payloadBuffer)) return 1;
    return StartSection(ioRecord, payloadBuffer->Data(), iUncompressedSize, payloadBuffer, ioWriter, ioFileName,
                        ioDataCounter, oType, oIsDelta);
}

// The same for a first chunk a threaded scan inflated already (iPayload null:
// it did not inflate exactly).
int CreateInflatedSection(VornExtractionRecord& ioRecord, const char* iPayload,
                          unsigned int iUncompressedSize, VornSectionWriter& ioWriter, ZELUnicodeString& ioFileName,
                          int& ioDataCounter, ZELUnicodeString& oType, bool& oIsDelta)
{
    Trace("Entering UncompressCallAndCreateFile\n", 1);
    if (!iPayload) return 1;
    return StartSection(ioRecord, iPayload, iUncompressedSize, nullptr, ioWriter, ioFileName, ioDataCounter, oType,
                        oIsDelta);
}

// Classifies and names an inflated first chunk and starts its section. The
// writer may take over ioPayloadBuffer, where the payload is (null: the
// payload is somebody else's).
int StartSection(VornExtractionRecord& ioRecord, const char* iPayload, unsigned int iUncompressedSize,
                 VornScratchBuffer* ioPayloadBuffer, VornSectionWriter& ioWriter, ZELUnicodeString& ioFileName,
                 int& ioDataCounter, ZELUnicodeString& oType, bool& oIsDelta)
{
    const char* payload = iPayload;
    const VornPayloadClass payloadClass = VornClassifyPayload(payload, iUncompressedSize);
    oType = ZELUnicodeString();
    for (const char byte : payloadClass.tag) oType += static_cast<ZELUnicodeChar>(static_cast<unsigned char>(byte));

    VornServiceEvents events(ioRecord, true);
    VornEvent event{VornStep::PayloadTagUnknown};
    if (payloadClass.kind == VornPayloadKind::Other) {
        event.text = payloadClass.tag;
        events.Report(event);
        return 0;
    }
    if (payloadClass.isDelta) {
        events.Report(VornEvent{VornStep::PayloadDelta});
        oIsDelta = true;
        return 0;
    }
    const int number = VornTakeSectionNumber(payloadClass.kind, ioDataCounter);
    ioFileName = VornSectionFileName(ioFileName, payloadClass.kind, number);
    const std::string name = ioFileName.CastToCharPtr();
    event = VornEvent{VornStep::SectionStarted};
    event.number = number;
    event.count = payloadClass.kind == VornPayloadKind::Mesh ? 1 : 0;
    event.text = name;
    events.Report(event);

    bool longPath = false;
    const long opened = ioWriter.Create(ioFileName, longPath);
    // The work directory takes the prefix once the scan that opened this file has finished.
    if (longPath) ioRecord.longPathUsed = true;
    if (ZELSucceeded(opened) && (ioPayloadBuffer ? ioWriter.AppendTaking(*ioPayloadBuffer, iUncompressedSize)
                                                 : ioWriter.Append(payload, iUncompressedSize)))
        return 0;
    event = VornEvent{VornStep::WriteFailed};
    event.text = name;
    events.Report(event);
    return 1;
}

// The section files of one scanned stream and the two lists the scan returns.
class SectionFiles final : public VornSectionHandler {
public:
    SectionFiles(const VornExtraction& iState, ZELUnicodeString iStem)
        : _state(iState), _stem(std::move(iStem)), _writer(iState.record, iState.record.results, iState.paths)
    {
    }

    VornFirstChunk HandleFirstChunk(const char* iCompressed, unsigned int iLength, unsigned int iUncompressed,
                                    int& ioDataCounter) override
    {
        _path = _stem;
        ZELUnicodeString type;
        VornFirstChunk first;
        const int result =
            CreateSection(_state.record, iCompressed, iLength, iUncompressed, _writer,
                          _path, ioDataCounter, type, first.isDelta);
        return Handled(result, type, first);
    }
    bool TakesInflated() const override { return true; }
    VornFirstChunk HandleInflatedFirstChunk(const char* iInflated, unsigned int iUncompressed,
                                            int& ioDataCounter) override
    {
        _path = _stem;
        ZELUnicodeString type;
        VornFirstChunk first;
        const int result = CreateInflatedSection(_state.record, iInflated, iUncompressed,
                                                 _writer, _path, ioDataCounter, type, first.isDelta);
        return Handled(result, type, first);
    }
private:
    VornFirstChunk Handled(int iResult, const ZELUnicodeString& iType, VornFirstChunk iFirst)
    {
        if (iResult != 0) {
            // Only a section this candidate started is removed: the bare
            // stem may name a file of somebody else's, such as an attachment.
            _writer.Discard();
            return VornFirstChunk();
        }
        iFirst.handled = true;
        for (const ZELUnicodeChar unit : iType.Units()) iFirst.tag += static_cast<char>(unit);
        iFirst.name = _path.CastToCharPtr();
        return iFirst;
    }

public:
    bool Append(const char* iBytes, unsigned int iSize) override { return _writer.Append(iBytes, iSize); }
    bool AppendTaking(VornScratchBuffer& ioBuffer, unsigned int iSize) override
    {
        return _writer.AppendTaking(ioBuffer, iSize);
    }
    void EndSection(VornListing iListing) override
    {
        // The rule that a run ending on a failed chunk keeps the chunks before
        // it is for chunks that do not inflate; a failed write keeps nothing.
        if (!_writer.Finish()) {
            ReportWriteFailed(_state.record, _path);
            return;
        }
        if (iListing == VornListing::Partition) _partitions.Append(_path);
        if (iListing == VornListing::Mesh) _meshes.Append(_path);
    }

    ZELOmxArray<ZELOmxArray<ZELUnicodeString>> Lists() const
    {
        ZELOmxArray<ZELOmxArray<ZELUnicodeString>> lists;
        lists.Append(_partitions);
        lists.Append(_meshes);
        return lists;
    }

private:
    const VornExtraction& _state;
    const ZELUnicodeString _stem;
    ZELUnicodeString _path;
    VornSectionWriter _writer;
    ZELOmxArray<ZELUnicodeString> _partitions;
    ZELOmxArray<ZELUnicodeString> _meshes;
};

}  // namespace

long VornInflateAttachment(const VornExtraction& iState, char* iBuffer, unsigned int iSize, unsigned int iFile,
                           const ZELUnicodeString& iFilePath, bool iLongHeader)
{
    if (!iBuffer && iFile == 0) ZELFatalErrorSimple("iBuffer || iFile != 0", __FILE__, __LINE__);
    VornExtractionRecord& record = iState.record;
    const unsigned int fileVersion = iState.lists.fileVersion;
    const VornStreamBytes bytes(iBuffer, iSize, iFile);
    VornTraceSourceSize(bytes);
    const ZELUnicodeString attachmentName = AttachmentNameOfFile(iState, iFilePath);
    VornReportPartialRead(record, bytes, attachmentName, -1);

    VornChunkInflater chunks(bytes.Data(), bytes.Size());
    const bool shortHeader = fileVersion >= kVornFirstShortAttachmentHeaderVersion && !iLongHeader;
    const VornChunkHeader first =
        VornReadChunkHeader(chunks.Bytes(), shortHeader ? kVornShortAttachmentHeader : kVornLongAttachmentHeader);
    if (first.uncompressed <= first.compressed) return ZEL_E_FAIL;

    const VornStreamScope scope(record, attachmentName, -1);
    const ZELUnicodeString& path = iFilePath;
    VornSectionWriter writer(record, record.results, iState.paths);
    bool longPath = false;
    const long opened = writer.Create(path, longPath);
    if (longPath) iState.paths.AddLongPathPrefix();
    // A full disk or a failing one ends the attachment without a file; the
    // caller has listed the name already and the host learns of the failure.
    if (ZELFailed(opened)) {
        ReportWriteFailed(record, path);
        return ZEL_E_FAIL;
    }

    VornServiceEvents events(record, false);
    const bool firstGood = chunks.Inflate(first, &writer, events);
    const VornChunkInflater::Run run =
        chunks.WalkFurtherChunks(first, firstGood, fileVersion, kVornAttachmentRunPolicy, &writer, events);
    const unsigned long long kept = writer.Kept();
    if (!writer.Finish()) {
        ReportWriteFailed(record, path);
        return ZEL_E_FAIL;
    }
    // Not one chunk inflated (a damaged section, or one cut short with its
    // stream): an empty file would be served as a body of 0 bytes.
    if (kept == 0) {
        VornRemoveResult(record.results, path);
        return ZEL_E_FAIL;
    }
    return run.lastGood ? ZEL_S_OK : ZEL_E_FAIL;
}

int VornCreateSectionFile(const VornExtraction& iState, char* iCompressed, unsigned int iCompressedSize,
                          unsigned int iUncompressedSize, unsigned int& ioFile, ZELUnicodeString& ioFileName,
                          int& ioDataCounter, ZELUnicodeString& oType, bool& oIsDelta)
{
    if (ioFile != 0) {
        Trace("Entering UncompressCallAndCreateFile\n", 1);
        return 1;
    }
    // The file, when one was made, stays open for the caller, who closes it;
    // results kept in memory have no handle.
    VornSectionWriter writer(iState.record, iState.record.results, iState.paths);
    const int result = CreateSection(iState.record, iCompressed, iCompressedSize, iUncompressedSize, writer,
                                     ioFileName, ioDataCounter, oType, oIsDelta);
    ioFile = writer.ReleaseFile();
    return result;
}

namespace {

void TraceScanEntry(const ZELUnicodeString& iStreamName)
{
    Trace(("    Entering VornExtractStreamsServices::BruteForceExtraction  for " + iStreamName + "\n"), 0);
}

// The scan of a stream over bytes already opened, with its rules, section
// files and imported-body record.
ZELOmxArray<ZELOmxArray<ZELUnicodeString>> ScanSections(const VornExtraction& iState,
                                                        const ZELUnicodeString& iStreamName, VornScanBytes& ioBytes,
                                                        int iConfig, bool iIgnoreIsConsumed, const char* iKey,
                                                        unsigned int iKeyLength)
{
    VornExtractionRecord& record = iState.record;
    VornScanRules rules;
    rules.fileVersion = iState.lists.fileVersion;
    rules.isConsumedApplies = iStreamName.SearchSubString(kVornFeatureBodies, 0, 1) != -1;
    rules.ignoreIsConsumed = iIgnoreIsConsumed;
    rules.key = iKey;
    rules.keyLength = iKeyLength;
    rules.waste.perScannedByte = record.scanBudget;
    rules.threads = record.scanThreads;
    rules.threadPiece = record.scanThreadPiece;

    const VornStreamScope scope(record, iStreamName, iConfig);
    VornServiceEvents events(record, true);
    SectionFiles files(iState, VornSectionStem(iState.paths.extractPath, iStreamName));
    const VornScanSummary summary = VornScanSections(ioBytes.Source(), rules, files, events);
    iState.ApplyLongPathUse();
    if (summary.anythingRecorded) iState.lists.importedBodyIds.InsertItem(iConfig, VornToArray(summary.recorded));
    return files.Lists();
}

// An input of the host's as the scan's window reads it.
class HostBytes final : public VornStreamReader {
public:
    explicit HostBytes(const VornByteReader& iReader) : _reader(iReader) {}
    size_t ReadAt(long long iOffset, char* oBuffer, size_t iLength) override
    {
        size_t done = 0;
        while (done < iLength) {
            const size_t got = _reader(static_cast<unsigned long long>(iOffset) + done, iLength - done, oBuffer + done);
            if (got == 0 || got > iLength - done) break;
            done += got;
        }
        return done;
    }

private:
    const VornByteReader& _reader;
};

}  // namespace

ZELOmxArray<ZELOmxArray<ZELUnicodeString>> VornScanStream(const VornExtraction& iState,
                                                          const ZELUnicodeString& iStreamName, char* iBuffer,
                                                          unsigned int iSize, unsigned int iFile, int iConfig,
                                                          bool iIgnoreIsConsumed, const char* iKey,
                                                          unsigned int iKeyLength)
{
    TraceScanEntry(iStreamName);
    if (!iBuffer && iFile == 0) ZELFatalErrorSimple("iBuffer || iFile != 0", __FILE__, __LINE__);
    // Only a key search needs the whole file in memory.
    VornScanBytes bytes(iState.record, iState.record.scanWindow, iBuffer, iSize, iFile, iKey != nullptr, iStreamName,
                        iConfig);
    return ScanSections(iState, iStreamName, bytes, iConfig, iIgnoreIsConsumed, iKey, iKeyLength);
}

ZELOmxArray<ZELOmxArray<ZELUnicodeString>> VornScanStreamPieces(const VornExtraction& iState,
                                                                const ZELUnicodeString& iStreamName,
                                                                VornStreamReader& ioStream, long long iSize,
                                                                int iConfig)
{
    TraceScanEntry(iStreamName);
    VornScanBytes bytes(iState.record, iState.record.scanWindow, ioStream, iSize);
    return ScanSections(iState, iStreamName, bytes, iConfig, false, nullptr, 0);
}

void VornScanHostInput(const VornExtraction& iState, const ZELUnicodeString& iName, unsigned long long iSize,
                       const VornByteReader& iReader)
{
    HostBytes bytes(iReader);
    const long long size = iSize > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(iSize);
    VornScanStreamPieces(iState, iName, bytes, size, -1);
}
