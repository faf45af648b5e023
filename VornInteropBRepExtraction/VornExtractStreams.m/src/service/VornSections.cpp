// Compressed-section recovery: inflating attachment sections, decompressing
// and classifying a section's first chunk, and the brute-force scan that
// finds sections inside serialized stream bytes.
#include <algorithm>
#include <memory>

#include "VornChunkFormat.h"
#include "VornInternal.h"
#include "VornScan.h"
#include "ZELBinaryStream.h"
#include "ZELSystem.h"

namespace {

using StreamPtr = std::unique_ptr<ZELIOmxBinaryStream, ZELBinaryStreamReleaser>;

// Zero bytes past the end that a chunk's compressed data may still use. A
// real stream never ends inside a chunk's data by more than this; the bound
// only keeps a hostile size field from sizing the copy.
constexpr long long kMaxZeroPadding = 64 * 1024;

// Traces the size of a stream source as the section readers report it.
void TraceSourceSize(const VornStreamBytes& iBytes)
{
    if (iBytes.FromFile())
        Trace(("Size of file " + VornNumber(static_cast<unsigned int>(iBytes.FileSize())) + "\n"), 2);
    else
        Trace(("Size of stream " + VornNumber(static_cast<unsigned int>(iBytes.Size())) + "\n"), 2);
}

// The c compressed bytes at iOffset: in place when they lie inside the data,
// otherwise a copy whose bytes past the end are zero.
const char* CompressedBytesAt(const char* iData, long long iSize, long long iOffset, unsigned int iCompressed,
                              VornScratchBuffer& ioPadded, unsigned int& oLength)
{
    oLength = iCompressed;
    if (iOffset >= 0 && iOffset <= iSize && iCompressed <= iSize - iOffset) return iData + iOffset;
    const long long available = std::max(0LL, iSize - std::max(0LL, iOffset));
    oLength = static_cast<unsigned int>(std::min<long long>(iCompressed, available + kMaxZeroPadding));
    char* copy = ioPadded.Reserve(oLength);
    std::fill(copy, copy + oLength, '\0');
    if (available > 0 && iOffset >= 0)
        std::copy(iData + iOffset, iData + iOffset + std::min<long long>(available, oLength), copy);
    return copy;
}

// Decompresses one chunk into ioOutput. True only when it gave exactly u bytes.
bool DecompressChunk(const char* iCompressed, unsigned int iCompressedLength, unsigned int iUncompressed,
                     VornScratchBuffer& ioOutput)
{
    if (iCompressedLength < 2 || !VornChunkRatioPossible(iUncompressed, iCompressedLength)) return false;
    if (!ZELSysUncompressHeaderPlausible(static_cast<unsigned char>(iCompressed[0]),
                                         static_cast<unsigned char>(iCompressed[1])))
        return false;
    unsigned long long length = iUncompressed;
    return ZELSysUncompress(iCompressed, iCompressedLength, ioOutput.Reserve(iUncompressed), &length) == 0 &&
           length == iUncompressed;
}

// One chunk whose header was read at iHeaderAt: decompress it and, when a
// file is open, append its bytes. With no file (a delta or another tag) the
// bytes are dropped and the chunk still counts as good.
class ChunkWriter {
public:
    ChunkWriter(const char* iData, long long iSize) : _data(iData), _size(iSize) {}

    bool Process(long long iHeaderAt, unsigned int iUncompressed, unsigned int iCompressed, unsigned int iFile)
    {
        if (!VornChunkRatioPossible(iUncompressed, iCompressed)) return false;
        unsigned int length = 0;
        const char* compressed =
            CompressedBytesAt(_data, _size, iHeaderAt + kVornChunkHeaderSize, iCompressed, _padded, length);
        if (!DecompressChunk(compressed, length, iUncompressed, _output)) return false;
        if (iFile == 0) return true;
        size_t written = 0;
        ZELFWrite(iFile, _output.Data(), iUncompressed, &written);
        return written == iUncompressed;
    }

private:
    const char* _data;
    long long _size;
    VornScratchBuffer _output;
    VornScratchBuffer _padded;
};

struct ChunkHeader {
    long long at;
    unsigned int uncompressed;
    unsigned int compressed;
};

ChunkHeader ReadChunkHeader(ZELWOmxBinaryStream& ioReader)
{
    ChunkHeader header{ioReader.GetCurrentPosition(), 0, 0};
    ioReader.ReadUInt(header.uncompressed);
    ioReader.ReadUInt(header.compressed);
    return header;
}

// Weaker than the scan's candidate test: no upper limit on u and no
// comparison with the remaining data.
bool PassesContinuationTest(const ChunkHeader& iHeader)
{
    return iHeader.uncompressed > iHeader.compressed && iHeader.uncompressed != 0 && iHeader.compressed != 0;
}

}  // namespace

ZELUnicodeString VornSectionCountsText(const ZELOmxArray<ZELOmxArray<ZELUnicodeString>>& iLists)
{
    return " Partition stream found : " + VornNumber(iLists.GetR(1).Size()) + ", Mesh stream found : " +
           VornNumber(iLists.GetR(2).Size()) + "\n\n";
}

namespace {

ZELUnicodeString ChunkPositionText(const char* iLabel, const ChunkHeader& iHeader, const char* iEnd)
{
    return iLabel + VornNumber(iHeader.at) + " size Uncompressed : " + VornNumber(iHeader.uncompressed) +
           " size Compressed : " + VornNumber(iHeader.compressed) + iEnd;
}

// The stem of section file names. Drivers pass a bare stream name; the
// public wrapper passes a whole path, of which only the file name is kept so
// that its section files stay inside the per-file directory.
ZELUnicodeString SectionStem(const ZELUnicodeString& iExtractPath, const ZELUnicodeString& iStreamName)
{
    const ZELOmxFilePath splitter(iStreamName.CastToCharPtr());
    return VornJoinPath(iExtractPath, ZELUnicodeString(splitter.GetFileName().c_str()));
}

}  // namespace

long VornExtractStreamsServices::Inflate(TypeOfFileToExtract /*iType*/, char* iBuffer, unsigned int iSize,
                                         unsigned int iFile, const ZELUnicodeString& iFilePath, bool iLongHeader)
{
    if (!iBuffer && iFile == 0) ZELFatalErrorSimple("iBuffer || iFile != 0", __FILE__, __LINE__);
    const VornStreamBytes bytes(iBuffer, iSize, iFile);
    TraceSourceSize(bytes);

    const StreamPtr stream(ZELWOmxBinaryStream::CreateMemoryStream(bytes.Data(), bytes.Size()));
    ZELWOmxBinaryStream reader(stream.get());
    const long long headerLength = (_fileVer >= 10000 && !iLongHeader) ? 20 : 25;
    reader.AbsoluteSeek(headerLength);

    ChunkHeader chunk = ReadChunkHeader(reader);
    if (chunk.uncompressed <= chunk.compressed) return ZEL_E_FAIL;

    ZELUnicodeString path = iFilePath;
    ZELFileHandle file;
    // A name the file system refuses or a full disk ends the attachment
    // without a file; the caller has listed the name already.
    if (ZELFailed(OpenFilePath(&path, "wb+", file.Out()))) return ZEL_E_FAIL;

    ChunkWriter writer(bytes.Data(), bytes.Size());
    const auto process = [&](const ChunkHeader& iChunk) {
        const bool good = writer.Process(iChunk.at, iChunk.uncompressed, iChunk.compressed, file.Get());
        reader.AbsoluteSeek(iChunk.at + kVornChunkHeaderSize + iChunk.compressed);
        return good;
    };

    bool lastGood = process(chunk);
    if (chunk.uncompressed == kVornRunChunkSize) {
        // The first chunk of a run is followed whether or not it inflated.
        ChunkHeader lastProcessed = chunk;
        for (;;) {
            chunk = ReadChunkHeader(reader);
            if (chunk.uncompressed <= chunk.compressed) break;
            lastGood = process(chunk);
            lastProcessed = chunk;
            if (!lastGood || chunk.uncompressed != kVornRunChunkSize) break;
        }
        // Behind a run that ended on a good shorter chunk, later versions
        // may carry further chunks; a failed one does not end them.
        if (lastGood && lastProcessed.uncompressed != kVornRunChunkSize && _fileVer >= 13170) {
            for (chunk = ReadChunkHeader(reader); PassesContinuationTest(chunk); chunk = ReadChunkHeader(reader))
                lastGood = process(chunk);
        }
    }
    file.Close();
    return lastGood ? ZEL_S_OK : ZEL_E_FAIL;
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
    if (!DecompressChunk(iCompressed, iCompressedSize, iUncompressedSize, payloadBuffer)) return 1;
    const char* payload = payloadBuffer.Data();

    const StreamPtr stream(ZELWOmxBinaryStream::CreateMemoryStream(payload, iUncompressedSize));
    ZELWOmxBinaryStream reader(stream.get());
    reader.AbsoluteSeek(kVornPayloadTagOffset);
    const auto readText = [&reader](unsigned int iCount) {
        ZELUnicodeString text;
        for (unsigned int i = 0; i < iCount; ++i) {
            unsigned char byte = 0;
            reader.ReadBytes(&byte, 1);
            text += static_cast<ZELUnicodeChar>(byte);
        }
        return text;
    };
    oType = readText(kVornPayloadTagSize);
    const bool isTransmit = oType == "TRAN";
    const bool isMesh = oType == "MESH";
    if (!isTransmit && !isMesh) {
        if (TraceEnabled(2)) Trace((" File not of Type TRAN or MESH : " + oType + "\n"), 2);
        return 0;
    }
    reader.AbsoluteSeek(kVornPayloadDeltaOffset);
    if (readText(kVornPayloadDeltaSize) == "deltas") {
        Trace(" Delta File to ignore\n", 2);
        oIsDelta = true;
        return 0;
    }
    if (isTransmit) {
        Trace(" Data stream\n", 2);
        const int number = ioDataCounter++;
        ioFileName += kVornDataInfix + VornNumber(number);
    } else {
        Trace(" Mesh stream\n", 2);
        ioFileName += kVornMeshInfix + VornNumber(ioDataCounter - 1);
    }
    if (ZELFailed(OpenFilePath(&ioFileName, "wb+", &ioFile))) {
        ioFile = 0;
        return 1;
    }
    size_t written = 0;
    ZELFWrite(ioFile, payload, iUncompressedSize, &written);
    return written == iUncompressedSize ? 0 : 1;
}

ZELOmxArray<ZELOmxArray<ZELUnicodeString>> VornExtractStreamsServices::BruteForceExtraction(
    const ZELUnicodeString& iStreamName, char* iBuffer, unsigned int iSize, unsigned int iFile, int iConfig,
    bool iIgnoreIsConsumed, const char* iKey, unsigned int iKeyLength)
{
    Trace(("    Entering VornExtractStreamsServices::BruteForceExtraction  for " + iStreamName + "\n"), 0);
    if (!iBuffer && iFile == 0) ZELFatalErrorSimple("iBuffer || iFile != 0", __FILE__, __LINE__);
    const VornStreamBytes bytes(iBuffer, iSize, iFile);
    TraceSourceSize(bytes);

    const StreamPtr stream(ZELWOmxBinaryStream::CreateMemoryStream(bytes.Data(), bytes.Size()));
    ZELWOmxBinaryStream reader(stream.get());
    const long long d = bytes.Size();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.Data());

    ZELOmxArray<ZELUnicodeString> partitions;
    ZELOmxArray<ZELUnicodeString> meshes;
    ZELOmxArray<int> recorded;
    bool anythingRecorded = false;
    int dataCounter = 1;
    int processed = 0;
    int consumed = 0;
    int numberOfBodies = 0;
    bool scan = true;

    if (iKey) {
        Trace("Search specific Key\n", 2);
        const long long keyEnd = SearchSpecificKey(reader, static_cast<unsigned int>(d), iKey, iKeyLength);
        if (keyEnd == 0) {
            Trace("Key not found, ignore the whole file\n", 2);
            scan = false;
        } else {
            Trace(("Key found at " + VornNumber(keyEnd) + " search for import type key \n"), 2);
            const long long countAt = SearchImportTypeKey(reader, d);
            if (countAt == 0) {
                Trace("Import type key not found, ignore the whole file\n", 2);
                scan = false;
            } else {
                Trace(("Number of bodies to read at " + VornNumber(countAt) + "\n"), 2);
                reader.ReadInt(numberOfBodies);
                Trace(("Number of bodies : " + VornNumber(numberOfBodies) + "\n"), 2);
            }
        }
    } else {
        reader.AbsoluteSeek(0);
    }

    const bool inFeatureBodies = iStreamName.SearchSubString(kVornFeatureBodies, 0, 1) != -1;
    const ZELUnicodeString stem = SectionStem(_extractPath, iStreamName);
    ChunkWriter chunkWriter(bytes.Data(), d);
    VornScratchBuffer paddedFirstChunk;

    // While candidates are not traced, those whose data cannot start a zlib
    // stream are passed over without a visit: they could only fail.
    const bool zlibHeaderFilter = !TraceEnabled(1);
    const VornScanPath scanPath = VornBestScanPath();
    long long position = reader.GetCurrentPosition();
    while (scan && position < d - 4) {
        if (numberOfBodies > 0 && processed == numberOfBodies) break;
        VornCandidate candidate{};
        const long long h = VornNextCandidate(data, d, position, d - 4, zlibHeaderFilter, scanPath, candidate);
        if (h >= d - 4) break;
        const unsigned int u = candidate.uncompressed;
        const unsigned int c = candidate.compressed;

        if (TraceEnabled(1))
            Trace(("\nZipped file BF possible at position " + VornNumber(h + 8) + " size Uncompressed : " +
                   VornNumber(u) + " size Compressed : " + VornNumber(c) + "!\n"),
                  1);
        const bool continued = u == kVornRunChunkSize;
        ZELUnicodeString sectionPath = stem;
        unsigned int file = 0;
        ZELUnicodeString type;
        bool isDelta = false;
        unsigned int compressedLength = 0;
        const char* compressed =
            CompressedBytesAt(bytes.Data(), d, h + kVornChunkHeaderSize, c, paddedFirstChunk, compressedLength);
        const int result = UncompressCallAndCreateFile(const_cast<char*>(compressed), compressedLength, u, file,
                                                       sectionPath, dataCounter, type, isDelta);
        if (result != 0) {
            Trace("   UncompressCall failed, not a valid stream !\n", 2);
            if (file != 0) ZELFClose(file);
            // Only a file this candidate made is removed: the bare stem may
            // name a file of somebody else's, such as an attachment.
            if (!(sectionPath == stem)) _ZELDeleteFile(sectionPath);
            position = h + 1;
            continue;
        }
        ++processed;

        bool recordingApplies = false;
        unsigned char isConsumed = 0;
        if (iIgnoreIsConsumed) {
            Trace("ignore isConsumed information\n", 2);
            recordingApplies = true;
        } else if (inFeatureBodies) {
            recordingApplies = true;
            // Before the start of the data the byte reads as 0.
            const long long at = h - kVornIsConsumedDistance;
            isConsumed = (at >= 0 && at < d) ? data[at] : 0;
            if (isConsumed == 0) {
                Trace("isConsumed false\n", 2);
            } else if (isConsumed == 1) {
                ++consumed;
                Trace("isConsumed true\n", 2);
            } else {
                Trace("isConsumed > 1 can be problematic for partition don't care for Delta or Mesh!\n", 2);
            }
        }

        ChunkHeader last{h, u, c};
        if (continued) {
            reader.AbsoluteSeek(h + kVornChunkHeaderSize + c);
            const auto step = [&](const ChunkHeader& iChunk) {
                const bool good = chunkWriter.Process(iChunk.at, iChunk.uncompressed, iChunk.compressed, file);
                reader.AbsoluteSeek(iChunk.at + kVornChunkHeaderSize + iChunk.compressed);
                if (!good) Trace("Failed to uncompress\n", 2);
                return good;
            };
            bool laterVersion = false;
            for (int part = 0;; ++part) {
                if (TraceEnabled(2)) Trace(("Big file part " + VornNumber(part) + "\n"), 2);
                last = ReadChunkHeader(reader);
                if (!PassesContinuationTest(last)) break;
                if (TraceEnabled(3)) Trace(ChunkPositionText("Position: ", last, "!\n"), 3);
                if (!step(last)) break;
                if (last.uncompressed == kVornRunChunkSize) continue;
                laterVersion = _fileVer > 13169;
                break;
            }
            if (laterVersion) {
                Trace("_fileVer > 13169 special handling!\n", 2);
                for (bool first = true;; first = false) {
                    last = ReadChunkHeader(reader);
                    if (!PassesContinuationTest(last)) {
                        if (TraceEnabled(2))
                            Trace(ChunkPositionText("End of uncompress Position: ", last, "\n"), 2);
                        break;
                    }
                    if (TraceEnabled(3)) Trace(ChunkPositionText(first ? "Position: " : "More!! Position: ", last, "!\n"), 3);
                    if (!step(last)) break;
                }
            }
        }
        if (file != 0) ZELFClose(file);

        if (type == "TRAN") {
            Trace("    Transmit file found (partition or delta)\n", 1);
            if (isDelta) {
                if (isConsumed > 1) Trace("   isConsumed > 1 for Delta, do not care !\n", 1);
                Trace("    Delta file found, ignore\n\n", 1);
            } else if (isConsumed != 1) {
                if (recordingApplies) {
                    recorded.Append(dataCounter - 1);
                    anythingRecorded = true;
                }
                partitions.Append(sectionPath);
            }
        } else if (type == "MESH") {
            if (isConsumed > 1) Trace("    isConsumed > 1 for Mesh, probably not an issue ?\n", 2);
            // A mesh delta made no file, so there is nothing to list.
            if (!isDelta) {
                Trace(("    Mesh file found file created " + sectionPath + "\n\n"), 1);
                meshes.Append(sectionPath);
            }
        } else {
            ++dataCounter;
            Trace("    !!!! Unknown file type found \n\n", 1);
        }
        // Stored files rely on the scan resuming at the last chunk header read
        // plus its compressed size plus one: for a one-chunk section that is
        // 7 bytes before the end of its compressed bytes, not behind them.
        position = last.at + static_cast<long long>(last.compressed) + 1;
    }

    if (consumed > 0)
        Trace(("Found some consumed imported bodies, total: " + VornNumber(processed) + " and consumed: " +
               VornNumber(consumed) + "\n"),
              1);
    if (anythingRecorded) _importedBodyIds.InsertItem(iConfig, recorded);

    ZELOmxArray<ZELOmxArray<ZELUnicodeString>> lists;
    lists.Append(partitions);
    lists.Append(meshes);
    return lists;
}

void VornExtractStreamsServices::BruteForceExtraction(const ZELUnicodeString& iPath)
{
    Trace(("    Entering VornExtractStreamsServices::BruteForceExtraction  for " + iPath + "\n"), 1);
    if (ZELFailed(Init(iPath))) return;
    ZELUnicodeString path = iPath;
    ZELFileHandle file;
    if (ZELFailed(OpenFilePath(&path, "rb", file.Out()))) {
        Trace("Failed to open!\n", 1);
        return;
    }
    BruteForceExtraction(iPath, nullptr, 0, file.Get(), -1, false, nullptr, 0);
}
