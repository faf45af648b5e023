// The service's section readers: inflating attachment sections, the first
// chunk of a section found by the scan, and the brute-force scan of a
// stream. The byte rules are the core's; these adapters name and write the
// section files and fill the object's lists.
#include "VornChunk.h"
#include "VornExtractStreamsServices.h"
#include "VornFiles.h"
#include "VornFormat.h"
#include "VornSectionNames.h"
#include "VornSectionScan.h"
#include "VornServiceAccess.h"
#include "VornServiceEvents.h"
#include "VornText.h"
#include "VornTrace.h"
#include "ZELSystem.h"

namespace {

// Appends chunks to an open file; with no file the bytes are dropped and
// the chunk still counts as kept. Once a write has failed the file can never
// be whole, so nothing more is written to it.
class FileTarget : public VornChunkTarget {
public:
    explicit FileTarget(unsigned int iFile) : _file(iFile) {}
    bool Append(const char* iBytes, unsigned int iSize) override
    {
        if (_file == 0) return true;
        if (_failed) return false;
        size_t written = 0;
        _failed = ZELFailed(ZELFWrite(_file, iBytes, iSize, &written)) || written != iSize;
        if (!_failed) _kept += iSize;
        return !_failed;
    }
    bool Failed() const { return _failed; }
    // Bytes of whole chunks written so far.
    unsigned long long Kept() const { return _kept; }

private:
    unsigned int _file;
    bool _failed = false;
    unsigned long long _kept = 0;
};

// A section file that could not be written whole: traced, kept among the
// extraction's diagnostics, and the driver's result becomes a failure.
void ReportWriteFailed(const VornExtractStreamsServices& iServices, const ZELUnicodeString& iPath)
{
    const std::string name = iPath.CastToCharPtr();
    VornEvent event{VornStep::WriteFailed};
    event.text = name;
    VornServiceEvents(iServices, true).Report(event);
}

// Closes a section file that was written to. A file whose bytes did not all
// reach the disk (a failed write, or a close that could not flush) would be
// served as if whole, so it is deleted and reported instead. True when the
// file is whole and stays.
bool KeepWrittenFile(VornExtractStreamsServices& ioServices, ZELFileHandle& ioFile, const FileTarget& iTarget,
                     const ZELUnicodeString& iPath)
{
    if (ioFile.Get() == 0) return true;
    const bool closed = ZELSucceeded(ioFile.Close());
    if (closed && !iTarget.Failed()) return true;
    _ZELDeleteFile(iPath);
    ReportWriteFailed(ioServices, iPath);
    return false;
}

// The section files of one scanned stream and the two lists the scan returns.
class SectionFiles final : public VornSectionHandler {
public:
    SectionFiles(VornExtractStreamsServices& ioServices, ZELUnicodeString iStem)
        : _services(ioServices), _stem(std::move(iStem))
    {
    }

    VornFirstChunk HandleFirstChunk(const char* iCompressed, unsigned int iLength, unsigned int iUncompressed,
                                    int& ioDataCounter) override
    {
        _path = _stem;
        ZELUnicodeString type;
        VornFirstChunk first;
        _target = FileTarget(0);
        const int result = VornServiceAccess::UncompressCallAndCreateFile(
            _services, const_cast<char*>(iCompressed), iLength, iUncompressed, *_file.Out(), _path, ioDataCounter,
            type, first.isDelta);
        if (result != 0) {
            _file.Close();
            // Only a file this candidate made is removed: the bare stem may
            // name a file of somebody else's, such as an attachment.
            if (!(_path == _stem)) _ZELDeleteFile(_path);
            return VornFirstChunk();
        }
        first.handled = true;
        for (const ZELUnicodeChar unit : type.Units()) first.tag += static_cast<char>(unit);
        first.name = _path.CastToCharPtr();
        _target = FileTarget(_file.Get());
        return first;
    }
    bool Append(const char* iBytes, unsigned int iSize) override { return _target.Append(iBytes, iSize); }
    void EndSection(VornListing iListing) override
    {
        // The rule that a run ending on a failed chunk keeps the chunks before
        // it is for chunks that do not inflate; a failed write keeps nothing.
        if (!KeepWrittenFile(_services, _file, _target, _path)) return;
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
    VornExtractStreamsServices& _services;
    const ZELUnicodeString _stem;
    ZELUnicodeString _path;
    ZELFileHandle _file;
    FileTarget _target{0};
    ZELOmxArray<ZELUnicodeString> _partitions;
    ZELOmxArray<ZELUnicodeString> _meshes;
};

}  // namespace

long VornExtractStreamsServices::Inflate(TypeOfFileToExtract /*iType*/, char* iBuffer, unsigned int iSize,
                                         unsigned int iFile, const ZELUnicodeString& iFilePath, bool iLongHeader)
{
    if (!iBuffer && iFile == 0) ZELFatalErrorSimple("iBuffer || iFile != 0", __FILE__, __LINE__);
    const VornStreamBytes bytes(iBuffer, iSize, iFile);
    VornTraceSourceSize(bytes);
    const ZELUnicodeString attachmentName(ZELOmxFilePath(iFilePath.CastToCharPtr()).GetFileName().c_str());
    VornReportPartialRead(*this, bytes, attachmentName, -1);

    VornChunkInflater chunks(bytes.Data(), bytes.Size());
    const bool shortHeader = _fileVer >= kVornFirstShortAttachmentHeaderVersion && !iLongHeader;
    const VornChunkHeader first =
        VornReadChunkHeader(chunks.Bytes(), shortHeader ? kVornShortAttachmentHeader : kVornLongAttachmentHeader);
    if (first.uncompressed <= first.compressed) return ZEL_E_FAIL;

    const VornStreamScope scope(*this, attachmentName, -1);
    ZELUnicodeString path = iFilePath;
    ZELFileHandle file;
    // A full disk or a failing one ends the attachment without a file; the
    // caller has listed the name already and the host learns of the failure.
    if (ZELFailed(OpenFilePath(&path, "wb+", file.Out()))) {
        ReportWriteFailed(*this, path);
        return ZEL_E_FAIL;
    }

    VornServiceEvents events(*this, false);
    FileTarget target(file.Get());
    const bool firstGood = chunks.Inflate(first, &target, events);
    const VornChunkInflater::Run run =
        chunks.WalkFurtherChunks(first, firstGood, _fileVer, kVornAttachmentRunPolicy, &target, events);
    if (!KeepWrittenFile(*this, file, target, path)) return ZEL_E_FAIL;
    // Not one chunk inflated (a damaged section, or one cut short with its
    // stream): an empty file would be served as a body of 0 bytes.
    if (target.Kept() == 0) {
        _ZELDeleteFile(path);
        return ZEL_E_FAIL;
    }
    return run.lastGood ? ZEL_S_OK : ZEL_E_FAIL;
}

int VornExtractStreamsServices::UncompressCallAndCreateFile(char* iCompressed, unsigned int iCompressedSize,
                                                            unsigned int iUncompressedSize, unsigned int& ioFile,
                                                            ZELUnicodeString& ioFileName, int& ioDataCounter,
                                                            ZELUnicodeString& oType, bool& oIsDelta)
{
    Trace("Entering UncompressCallAndCreateFile\n", 1);
    if (ioFile != 0) return 1;

    // Most candidates of a scan are not sections; they fail here on their
    // zlib header before anything is allocated. The output buffer is reused.
    thread_local VornScratchBuffer payloadBuffer;
    if (!VornDecompressChunk(iCompressed, iCompressedSize, iUncompressedSize, payloadBuffer)) return 1;
    const char* payload = payloadBuffer.Data();
    const VornPayloadClass payloadClass = VornClassifyPayload(payload, iUncompressedSize);
    oType = ZELUnicodeString();
    for (const char byte : payloadClass.tag) oType += static_cast<ZELUnicodeChar>(static_cast<unsigned char>(byte));

    VornServiceEvents events(*this, true);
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
    const long opened = VornOpenFile(ioFileName, "wb+", &ioFile, longPath);
    // The work directory takes the prefix once the scan that opened this file has finished.
    if (longPath) VornServiceAccess::Record(*this).longPathUsed = true;
    size_t written = 0;
    if (ZELSucceeded(opened)) ZELFWrite(ioFile, payload, iUncompressedSize, &written);
    else ioFile = 0;
    if (ZELSucceeded(opened) && written == iUncompressedSize) return 0;
    event = VornEvent{VornStep::WriteFailed};
    event.text = name;
    events.Report(event);
    return 1;
}

ZELOmxArray<ZELOmxArray<ZELUnicodeString>> VornExtractStreamsServices::BruteForceExtraction(
    const ZELUnicodeString& iStreamName, char* iBuffer, unsigned int iSize, unsigned int iFile, int iConfig,
    bool iIgnoreIsConsumed, const char* iKey, unsigned int iKeyLength)
{
    Trace(("    Entering VornExtractStreamsServices::BruteForceExtraction  for " + iStreamName + "\n"), 0);
    if (!iBuffer && iFile == 0) ZELFatalErrorSimple("iBuffer || iFile != 0", __FILE__, __LINE__);
    // Only a key search needs the whole file in memory.
    VornScanBytes bytes(*this, iBuffer, iSize, iFile, iKey != nullptr, iStreamName, iConfig);

    VornScanRules rules;
    rules.fileVersion = _fileVer;
    rules.isConsumedApplies = iStreamName.SearchSubString(kVornFeatureBodies, 0, 1) != -1;
    rules.ignoreIsConsumed = iIgnoreIsConsumed;
    rules.key = iKey;
    rules.keyLength = iKeyLength;

    const VornStreamScope scope(*this, iStreamName, iConfig);
    VornServiceEvents events(*this, true);
    SectionFiles files(*this, VornSectionStem(_extractPath, iStreamName));
    const VornScanSummary summary = VornScanSections(bytes.Source(), rules, files, events);
    VornServiceAccess::ApplyLongPathUse(*this);
    if (summary.anythingRecorded) _importedBodyIds.InsertItem(iConfig, VornToArray(summary.recorded));
    return files.Lists();
}

void VornExtractStreamsServices::BruteForceExtraction(const ZELUnicodeString& iPath)
{
    Trace(("    Entering VornExtractStreamsServices::BruteForceExtraction  for " + iPath + "\n"), 1);
    VornClearDiagnostics(*this);
    if (ZELFailed(Init(iPath))) return;
    ZELUnicodeString path = iPath;
    ZELFileHandle file;
    if (ZELFailed(OpenFilePath(&path, "rb", file.Out()))) {
        Trace("Failed to open!\n", 1);
        return;
    }
    BruteForceExtraction(iPath, nullptr, 0, file.Get(), -1, false, nullptr, 0);
}
