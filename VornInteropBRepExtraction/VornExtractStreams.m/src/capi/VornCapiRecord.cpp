// The rules that turn what an extraction, scan or listing gave into its
// outcome, its output folder and its record: which diagnostics mean that
// data was lost, which failure text an input gets, the folder layout of the
// results and the keys of the record. Every client (the tool, the Python
// batch, any host) takes them from here, so that they cannot drift apart.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "capi/VornCapiBoundary.h"
#include "capi/VornCapiHandle.h"
#include "service/accessors/VornLastExtraction.h"
#include "service/events/VornCatalogue.h"
#include "service/results/VornSectionFileNames.h"
#include "service/events/VornServiceEvents.h"
#include "service/accessors/VornWholeResults.h"
#include "ZELTextCodec.h"
#include "ZELUnicodeString.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The version of the record's layout, described by docs/vorn-extract.schema.json.
constexpr int kRecordSchema = 1;

// --- What the last call gave, buffer by buffer. ---------------------------------

struct Blob {
    bool present = false;
    // Whole, also past the class's int sizes.
    unsigned long long size = 0;
    std::string key;     // names the buffer in the handle's list of written files
    std::string sha256;  // when hashed
    bool hashed = false;  // a scan that only measured its sections hashes none
};

struct ImportedBody {
    int index = 0;  // from 1
    Blob partition;
    Blob mesh;
};

struct Configuration {
    int number = 0;
    Blob transmit;
    Blob mesh;
    std::vector<int> hiddenSolid;
    std::vector<int> hiddenSurface;
    std::vector<ImportedBody> imported;
};

struct AssemblyBody {
    int index = 0;  // from 1
    std::string name;
    // Its file in the work directory, and below assembly/ in the output
    // folder: unique even where letter case is ignored, and a file name on
    // every file system (VornAttachmentNames.h).
    std::string fileName;
    Blob data;
};

struct Section {
    std::string kind;  // "transmit" or "mesh"
    long long position = 0;
    long long chunks = 0;
    bool complete = true;
    Blob data;
};

struct Inventory {
    std::vector<Configuration> configurations;
    std::vector<AssemblyBody> assemblyBodies;
    std::vector<Section> sections;
};

// Called with the bytes of each buffer there is; they live during the call only.
using BytesFn = std::function<void(Blob& ioBlob, const char* iBytes, size_t iSize)>;

void Take(Blob& ioBlob, std::string iKey, char* iBytes, size_t iSize, const BytesFn& iOnBytes)
{
    const std::unique_ptr<char[]> owned(iBytes);
    ioBlob.key = std::move(iKey);
    if (!owned) return;
    ioBlob.present = true;
    ioBlob.size = iSize;
    if (iOnBytes) iOnBytes(ioBlob, owned.get(), iSize);
}

// A buffer known by its size alone: nothing is read or copied.
void Measure(Blob& ioBlob, std::string iKey, bool iFound, size_t iSize)
{
    ioBlob.key = std::move(iKey);
    ioBlob.present = iFound;
    if (iFound) ioBlob.size = iSize;
}

std::vector<int> Ints(const ZELOmxArray<int>& iIds) { return std::vector<int>(iIds.begin(), iIds.end()); }

// The catalogue lists a configuration as often as the library extracted it;
// each is shown once, with the count of its latest extraction.
std::vector<VornImportedBodies> ConfigurationsOnce(const VornCatalogue& iCatalogue)
{
    std::vector<VornImportedBodies> once;
    for (const VornImportedBodies& entry : iCatalogue.importedBodies) {
        const auto known = std::find_if(once.begin(), once.end(), [&](const VornImportedBodies& iKnown) {
            return iKnown.configuration == entry.configuration;
        });
        if (known == once.end()) once.push_back(entry);
        else known->count = entry.count;
    }
    return once;
}

// The part and mesh data of a configuration: their bytes go to iOnBytes;
// without it only their sizes are asked for.
void TakeConfigurationData(const VornExtraction& iState, const std::string& iKey, Configuration& ioResult,
                           const BytesFn& iOnBytes)
{
    size_t size = 0;
    if (!iOnBytes) {
        const bool transmit = VornWholePartSize(iState, ioResult.number, size);
        Measure(ioResult.transmit, iKey + "/t", transmit, size);
        size = 0;
        const bool mesh = VornWholeMeshSize(iState, ioResult.number, size);
        Measure(ioResult.mesh, iKey + "/m", mesh, size);
        return;
    }
    char* bytes = VornWholePartData(iState, ioResult.number, size);
    Take(ioResult.transmit, iKey + "/t", bytes, size, iOnBytes);
    size = 0;
    bytes = VornWholeMeshData(iState, ioResult.number, size);
    Take(ioResult.mesh, iKey + "/m", bytes, size, iOnBytes);
}

// Imported body iIndex of configuration iNumber; false when it cannot be addressed.
bool TakeImportedBody(const VornExtraction& iState, int iNumber, int iIndex, const std::string& iKey,
                      ImportedBody& oBody, const BytesFn& iOnBytes)
{
    oBody.index = iIndex;
    size_t partitionSize = 0;
    size_t meshSize = 0;
    if (!iOnBytes) {
        bool partition = false;
        bool mesh = false;
        if (!VornWholeImportedBodySizes(iState, iNumber, iIndex, partition, partitionSize, mesh, meshSize))
            return false;
        Measure(oBody.partition, iKey + "/p", partition, partitionSize);
        Measure(oBody.mesh, iKey + "/m", mesh, meshSize);
        return true;
    }
    char* partition = nullptr;
    char* mesh = nullptr;
    if (!VornWholeImportedBody(iState, iNumber, iIndex, partition, partitionSize, mesh, meshSize)) return false;
    Take(oBody.partition, iKey + "/p", partition, partitionSize, iOnBytes);
    Take(oBody.mesh, iKey + "/m", mesh, meshSize, iOnBytes);
    return true;
}

Configuration TakeConfiguration(vorn_extractor& ioExtractor, int iNumber, int iImportedBodies,
                                const BytesFn& iOnBytes)
{
    VornExtractStreamsServices& services = ioExtractor.Services();
    const VornExtraction state = ioExtractor.State();
    Configuration result;
    result.number = iNumber;
    const std::string key = "c" + std::to_string(iNumber);
    TakeConfigurationData(state, key, result, iOnBytes);
    result.hiddenSolid = Ints(services.GetHiddenSolidBodies(iNumber));
    result.hiddenSurface = Ints(services.GetHiddenSurfaceBodies(iNumber));
    for (int index = 1; index <= iImportedBodies; ++index) {
        ImportedBody body;
        if (!TakeImportedBody(state, iNumber, index, key + "/i" + std::to_string(index), body, iOnBytes)) break;
        result.imported.push_back(std::move(body));
    }
    return result;
}

void TakeAssemblyBodyData(const VornExtraction& iState, AssemblyBody& ioBody, const BytesFn& iOnBytes)
{
    std::string key = "a" + std::to_string(ioBody.index);
    size_t size = 0;
    if (!iOnBytes) {
        const bool found = VornWholeAssemblyBodySize(iState, ioBody.index, size);
        Measure(ioBody.data, std::move(key), found, size);
        return;
    }
    char* bytes = VornWholeAssemblyBody(iState, ioBody.index, size);
    Take(ioBody.data, std::move(key), bytes, size, iOnBytes);
}

// What the last call gave. iOnBytes gets the bytes of every buffer; without
// it none is read, and the inventory has their sizes alone.
Inventory TakeInventory(vorn_extractor& ioExtractor, const BytesFn& iOnBytes)
{
    Inventory inventory;
    if (ioExtractor.last.mode == VornLastInput::Mode::Scan) {
        for (size_t i = 0; i < ioExtractor.sections.size(); ++i) {
            const VornScannedSection& scanned = ioExtractor.sections[i];
            Section section;
            section.kind = scanned.kind == VORN_SECTION_MESH ? "mesh" : "transmit";
            section.position = scanned.position;
            section.chunks = scanned.chunks;
            section.complete = scanned.complete;
            section.data.key = "s" + std::to_string(i);
            section.data.present = true;
            section.data.size = scanned.size;
            if (iOnBytes) {
                // One section's bytes at a time: the scan's results stay
                // where the budget put them. A scan that only measured its
                // sections has none.
                size_t size = 0;
                const std::unique_ptr<char[]> bytes(VornScannedBytes(ioExtractor, scanned, size));
                if (bytes) iOnBytes(section.data, bytes.get(), size);
            }
            inventory.sections.push_back(std::move(section));
        }
        return inventory;
    }
    if (ioExtractor.last.mode != VornLastInput::Mode::Extract || !ioExtractor.last.libraryCalled) return inventory;
    // Everything comes from this one extraction: the input is not opened
    // again to learn names or numbers.
    const VornExtraction state = ioExtractor.State();
    const VornCatalogue catalogue = VornLastExtractionCatalogue(state);
    for (const VornImportedBodies& entry : ConfigurationsOnce(catalogue))
        inventory.configurations.push_back(TakeConfiguration(ioExtractor, entry.configuration, entry.count, iOnBytes));
    for (size_t i = 0; i < catalogue.attachmentNames.size(); ++i) {
        AssemblyBody body;
        body.index = static_cast<int>(i) + 1;
        body.name = catalogue.attachmentNames[i];
        body.fileName = catalogue.attachmentFiles[i];
        TakeAssemblyBodyData(state, body, iOnBytes);
        inventory.assemblyBodies.push_back(std::move(body));
    }
    return inventory;
}

bool FoundAnything(const Inventory& iInventory)
{
    for (const Configuration& configuration : iInventory.configurations) {
        if (configuration.transmit.present || configuration.mesh.present) return true;
        for (const ImportedBody& body : configuration.imported)
            if (body.partition.present || body.mesh.present) return true;
    }
    for (const AssemblyBody& body : iInventory.assemblyBodies)
        if (body.data.present) return true;
    return !iInventory.sections.empty();
}

// --- Outcome. --------------------------------------------------------------------

// Kinds of diagnostics that mean bytes of the input did not come out.
bool LosesData(const VornDiagnostic& iDiagnostic)
{
    return iDiagnostic.kind == VornEventKind::ChunkFailed || iDiagnostic.kind == VornEventKind::StreamDamaged ||
           iDiagnostic.kind == VornEventKind::WriteFailed || iDiagnostic.kind == VornEventKind::SectionEnded;
}

bool Explains(const VornDiagnostic& iDiagnostic)
{
    return LosesData(iDiagnostic) || iDiagnostic.kind == VornEventKind::StreamSkipped;
}

std::string Told(const VornDiagnostic& iDiagnostic)
{
    return iDiagnostic.stream.empty() ? iDiagnostic.text : iDiagnostic.stream + ": " + iDiagnostic.text;
}

vorn_reason ReasonOf(const VornDiagnostic& iDiagnostic)
{
    if (iDiagnostic.step == VornStep::WasteLimitReached) return VORN_REASON_SCAN_STOPPED;
    if (iDiagnostic.kind == VornEventKind::WriteFailed) return VORN_REASON_WRITE_FAILED;
    if (iDiagnostic.kind == VornEventKind::StreamDamaged && iDiagnostic.stream.empty() &&
        iDiagnostic.text == kVornNotCompoundFileText)
        return VORN_REASON_NOT_COMPOUND_FILE;
    return VORN_REASON_DAMAGED_STREAM;
}

// The code of a loss or failure that diagnostics explain: a scan that the
// cost defences stopped is named as such wherever it comes among them.
void SetReasonFrom(const std::vector<VornDiagnostic>& iDiagnostics, const VornDiagnostic& iFirst, VornLastInput& ioLast)
{
    ioLast.reason = ReasonOf(iFirst);
    for (const VornDiagnostic& diagnostic : iDiagnostics) {
        if (diagnostic.step != VornStep::WasteLimitReached) continue;
        ioLast.reason = VORN_REASON_SCAN_STOPPED;
        ioLast.offset = diagnostic.at;
        return;
    }
}

const VornDiagnostic* FirstExplaining(const std::vector<VornDiagnostic>& iDiagnostics)
{
    const auto found = std::find_if(iDiagnostics.begin(), iDiagnostics.end(), Explains);
    return found == iDiagnostics.end() ? nullptr : &*found;
}

void Fail(VornLastInput& ioLast, vorn_reason iReason, std::string iError)
{
    ioLast.outcome = VORN_OUTCOME_FAILED;
    ioLast.reason = iReason;
    ioLast.error = std::move(iError);
}

// Marks the losses of an input that yielded something; iTold: the kinds of
// losses a note of the caller's tells already.
void MarkLosses(const std::vector<VornDiagnostic>& iDiagnostics, VornLastInput& ioLast,
                const std::function<bool(const VornDiagnostic&)>& iTold)
{
    for (const VornDiagnostic& diagnostic : iDiagnostics) {
        if (!LosesData(diagnostic)) continue;
        if (ioLast.outcome != VORN_OUTCOME_PARTIAL) {
            ioLast.outcome = VORN_OUTCOME_PARTIAL;
            ioLast.error = Told(diagnostic);
            SetReasonFrom(iDiagnostics, diagnostic, ioLast);
        }
        if (!iTold || !iTold(diagnostic)) ioLast.notes.push_back("partial: " + Told(diagnostic));
    }
}

std::string HresultText(long iResult)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(iResult) & 0xFFFFFFFFul);
    return code;
}

void JudgeExtraction(vorn_extractor& ioExtractor, const std::vector<VornDiagnostic>& iDiagnostics)
{
    VornLastInput& last = ioExtractor.last;
    const VornDiagnostic* reason = FirstExplaining(iDiagnostics);
    if (last.hresult != 0) {
        Fail(last, VORN_REASON_DAMAGED_STREAM,
             "the library could not extract it (" + HresultText(last.hresult) + "); -t 2 shows its trace");
        if (!reason) return;
        last.error = Told(*reason);
        SetReasonFrom(iDiagnostics, *reason, last);
        return;
    }
    const Inventory inventory = TakeInventory(ioExtractor, nullptr);
    if (FoundAnything(inventory)) {
        last.outcome = VORN_OUTCOME_EXTRACTED;
        MarkLosses(iDiagnostics, last, nullptr);
        return;
    }
    Fail(last, VORN_REASON_NOTHING_FOUND, "nothing found");
    if (last.requestedConfig >= 0 && inventory.configurations.empty()) {
        last.error = "no configuration " + std::to_string(last.requestedConfig);
    } else if (last.isFolder && inventory.configurations.empty() && inventory.assemblyBodies.empty()) {
        last.error = "nothing found (not an unpacked part or assembly folder; -r walks a folder of inputs)";
    } else if (reason) {
        last.error = "nothing found: " + Told(*reason);
        // A stream passed over explains the emptiness; a loss is its reason.
        if (LosesData(*reason)) SetReasonFrom(iDiagnostics, *reason, last);
    }
}

void JudgeScan(vorn_extractor& ioExtractor, const std::vector<VornDiagnostic>& iDiagnostics)
{
    VornLastInput& last = ioExtractor.last;
    if (ioExtractor.sections.empty()) {
        Fail(last, VORN_REASON_NOTHING_FOUND, "nothing found");
        const VornDiagnostic* reason = FirstExplaining(iDiagnostics);
        if (reason && LosesData(*reason)) SetReasonFrom(iDiagnostics, *reason, last);
        return;
    }
    last.outcome = VORN_OUTCOME_EXTRACTED;
    for (const VornScannedSection& section : ioExtractor.sections) {
        if (section.complete) continue;
        const std::string note = "the " + std::string(section.kind == VORN_SECTION_MESH ? "mesh" : "transmit") +
                                 " section at " + std::to_string(section.position) + " ends early on a chunk that failed";
        if (last.outcome != VORN_OUTCOME_PARTIAL) {
            last.outcome = VORN_OUTCOME_PARTIAL;
            last.reason = VORN_REASON_DAMAGED_STREAM;
            last.error = note;
        }
        last.notes.push_back("partial: " + note);
    }
    // Chunks that failed end sections, which the notes above tell.
    MarkLosses(iDiagnostics, last, [](const VornDiagnostic& iDiagnostic) {
        return iDiagnostic.kind == VornEventKind::ChunkFailed || iDiagnostic.kind == VornEventKind::SectionEnded;
    });
}

}  // namespace

vorn_reason VornEventReason(const VornDiagnostic& iDiagnostic)
{
    return LosesData(iDiagnostic) ? ReasonOf(iDiagnostic) : VORN_REASON_NONE;
}

void VornJudgeLastInput(vorn_extractor& ioExtractor)
{
    VornLastInput& last = ioExtractor.last;
    if (last.judged) return;
    last.judged = true;
    last.notes.clear();
    if (last.mode == VornLastInput::Mode::None && !last.failed) return Fail(last, VORN_REASON_NONE, "");
    if (last.failed) return Fail(last, last.reason, last.error);
    last.error.clear();
    last.reason = VORN_REASON_NONE;
    last.offset = -1;
    const VornDiagnosticScope diagnostics(ioExtractor.diagnostics);
    const std::vector<VornDiagnostic>& found = VornServiceState::Record(ioExtractor.Services()).diagnostics;
    switch (last.mode) {
    case VornLastInput::Mode::Extract: JudgeExtraction(ioExtractor, found); break;
    case VornLastInput::Mode::Scan: JudgeScan(ioExtractor, found); break;
    default: last.outcome = VORN_OUTCOME_EXTRACTED; break;
    }
}

namespace {

// --- SHA-256, by the host. --------------------------------------------------------

// The host's digest; a failed one fails the record rather than leave a
// value out.
std::string HostDigest(vorn_digest_fn iDigest, void* iContext, const char* iBytes, size_t iSize)
{
    static const char kEmpty = 0;
    char hex[65] = {};
    if (iDigest(iContext, iBytes ? iBytes : &kEmpty, iSize, hex) != 0 || hex[64] != '\0')
        throw std::runtime_error("the host's digest failed");
    return std::string(hex, 64);
}

// --- The output folder. ----------------------------------------------------------

// Makes iPath a real folder: an existing symbolic link or file there is
// refused, so a folder that is not empty cannot redirect writes elsewhere.
// A folder made now takes one call; one that was there is looked at.
bool EnsureFolder(const fs::path& iPath, std::string& oError)
{
    std::error_code made;
    if (fs::create_directory(iPath, made)) return true;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(iPath, error);
    if (fs::is_directory(status)) return true;
    // The reason is the creation's, not the look's afterwards.
    oError = fs::exists(status) ? iPath.u8string() + " exists and is not a folder"
                                : "cannot create " + iPath.u8string() + ": " + made.message();
    return false;
}

#if !defined(_WIN32)
// The file iPath holding iBytes. A new file takes one call to open; what is
// there already must be a regular file, and is never followed: a link
// planted at the name fails the open itself.
bool WriteFile(const fs::path& iPath, const char* iBytes, size_t iSize, std::string& oError)
{
    int descriptor = ::open(iPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0 && errno == EEXIST) {
        // O_NONBLOCK: a named pipe without a reader fails instead of waiting.
        descriptor = ::open(iPath.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat status {};
        const bool link = descriptor < 0 && errno == ELOOP;
        if (link || (descriptor >= 0 && (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)))) {
            if (descriptor >= 0) ::close(descriptor);
            oError = iPath.u8string() + " exists and is not a regular file";
            return false;
        }
        if (descriptor >= 0 && ::ftruncate(descriptor, 0) != 0) {
            ::close(descriptor);
            descriptor = -1;
        }
    }
    bool written = descriptor >= 0;
    for (size_t done = 0; written && done < iSize;) {
        const ssize_t count = ::write(descriptor, iBytes + done, iSize - done);
        if (count < 0 && errno == EINTR) continue;
        written = count > 0;
        if (written) done += static_cast<size_t>(count);
    }
    if (descriptor >= 0 && ::close(descriptor) != 0) written = false;
    if (!written) oError = "cannot write " + iPath.u8string();
    return written;
}
#else
bool WriteFile(const fs::path& iPath, const char* iBytes, size_t iSize, std::string& oError)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(iPath, error);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        oError = iPath.u8string() + " exists and is not a regular file";
        return false;
    }
    std::ofstream out(iPath, std::ios::binary | std::ios::trunc);
    if (iSize != 0) out.write(iBytes, static_cast<std::streamsize>(iSize));
    out.close();
    if (!out) {
        oError = "cannot write " + iPath.u8string();
        return false;
    }
    return true;
}
#endif

std::string Joined(const std::vector<std::string>& iParts)
{
    std::string text;
    for (const std::string& part : iParts) text += (text.empty() ? "" : "/") + part;
    return text;
}

// ioFolders holds the folders made or checked already for this input.
bool WriteBytes(const fs::path& iFolder, const std::vector<std::string>& iRelative, const char* iBytes, size_t iSize,
                std::set<fs::path>& ioFolders, std::string& oError)
{
    fs::path path = iFolder;
    for (size_t i = 0; i + 1 < iRelative.size(); ++i) {
        path /= fs::u8path(iRelative[i]);
        if (ioFolders.count(path) == 0 && !EnsureFolder(path, oError)) return false;
        ioFolders.insert(path);
    }
    return WriteFile(path / fs::u8path(iRelative.back()), iBytes, iSize, oError);
}

// The layout of the results below an input's folder, by buffer key.
std::vector<std::pair<std::string, std::vector<std::string>>> Layout(const Inventory& iInventory)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> files;
    const auto place = [&](const Blob& iBlob, std::vector<std::string> iRelative) {
        if (iBlob.present) files.emplace_back(iBlob.key, std::move(iRelative));
    };
    for (const Configuration& configuration : iInventory.configurations) {
        const std::string dir = "config-" + std::to_string(configuration.number);
        place(configuration.transmit, {dir, "transmit.bin"});
        place(configuration.mesh, {dir, "mesh.bin"});
        for (const ImportedBody& body : configuration.imported) {
            const std::string stem = "imported-" + std::to_string(body.index);
            place(body.partition, {dir, stem + ".bin"});
            place(body.mesh, {dir, stem + "-mesh.bin"});
        }
    }
    // Scanned sections are named by their place in the file, which is what
    // tells two of them apart.
    for (size_t i = 0; i < iInventory.sections.size(); ++i) {
        const Section& section = iInventory.sections[i];
        place(section.data, {"sections", std::to_string(i + 1) + "-" + section.kind + "-at-" +
                                             std::to_string(section.position) + ".bin"});
    }
    for (const AssemblyBody& body : iInventory.assemblyBodies) place(body.data, {"assembly", body.fileName});
    return files;
}

vorn_status WriteResults(vorn_extractor& ioExtractor, const std::string& iFolder)
{
    VornJudgeLastInput(ioExtractor);
    VornLastInput& last = ioExtractor.last;
    if (last.outcome == VORN_OUTCOME_FAILED || last.mode == VornLastInput::Mode::List) return VORN_E_NO_DATA;
    const VornDiagnosticScope diagnostics(ioExtractor.diagnostics);
    last.outputFolder = iFolder;
    last.files.clear();
    const auto layout = Layout(TakeInventory(ioExtractor, nullptr));
    std::string error;
    bool good = true;
    std::set<fs::path> folders;
    TakeInventory(ioExtractor, [&](Blob& iBlob, const char* iBytes, size_t iSize) {
        if (!good) return;
        const auto file = std::find_if(layout.begin(), layout.end(), [&](const auto& iFile) { return iFile.first == iBlob.key; });
        if (file == layout.end()) return;
        good = WriteBytes(fs::u8path(iFolder), file->second, iBytes, iSize, folders, error);
        if (good) last.files.emplace_back(iBlob.key, Joined(file->second));
    });
    if (good) return VORN_OK;
    Fail(last, VORN_REASON_WRITE_FAILED, error);
    return VORN_E_EXTRACTION_FAILED;
}

// --- The record. ---------------------------------------------------------------

Json TextOrNull(const std::string& iText) { return iText.empty() ? Json(nullptr) : Json(iText); }

class RecordWriter {
public:
    RecordWriter(const VornLastInput& iLast, bool iHashes) : _last(iLast), _hashes(iHashes) {}

    Json BlobJson(const Blob& iBlob) const
    {
        if (!iBlob.present) return nullptr;
        Json blob;
        blob["size"] = iBlob.size;
        blob["sha256"] = _hashes && iBlob.hashed ? Json(iBlob.sha256) : Json(nullptr);
        std::string file;
        for (const auto& written : _last.files)
            if (written.first == iBlob.key) file = written.second;
        blob["file"] = TextOrNull(file);
        return blob;
    }

    Json Configurations(const Inventory& iInventory) const
    {
        Json array = Json::array();
        for (const Configuration& configuration : iInventory.configurations) {
            Json item;
            item["number"] = configuration.number;
            item["transmit"] = BlobJson(configuration.transmit);
            item["mesh"] = BlobJson(configuration.mesh);
            item["hidden_solid_bodies"] = configuration.hiddenSolid;
            item["hidden_surface_bodies"] = configuration.hiddenSurface;
            Json imported = Json::array();
            for (const ImportedBody& body : configuration.imported) {
                Json entry;
                entry["index"] = body.index;
                entry["partition"] = BlobJson(body.partition);
                entry["mesh"] = BlobJson(body.mesh);
                imported.push_back(entry);
            }
            item["imported_bodies"] = imported;
            array.push_back(item);
        }
        return array;
    }

    Json AssemblyBodies(const Inventory& iInventory) const
    {
        Json array = Json::array();
        for (const AssemblyBody& body : iInventory.assemblyBodies) {
            Json item;
            item["index"] = body.index;
            item["name"] = body.name;
            item["data"] = BlobJson(body.data);
            array.push_back(item);
        }
        return array;
    }

    Json Sections(const Inventory& iInventory) const
    {
        Json array = Json::array();
        for (const Section& section : iInventory.sections) {
            Json item;
            item["kind"] = section.kind;
            item["position"] = section.position;
            item["chunks"] = section.chunks;
            item["complete"] = section.complete;
            item["data"] = BlobJson(section.data);
            array.push_back(item);
        }
        return array;
    }

private:
    const VornLastInput& _last;
    const bool _hashes;
};

Json DiagnosticsJson(const std::vector<VornDiagnostic>& iDiagnostics)
{
    Json array = Json::array();
    for (const VornDiagnostic& diagnostic : iDiagnostics) {
        Json item;
        item["kind"] = VornEventKindName(diagnostic.kind);
        item["stream"] = TextOrNull(diagnostic.stream);
        item["configuration"] = diagnostic.configuration < 0 ? Json(nullptr) : Json(diagnostic.configuration);
        item["text"] = diagnostic.text;
        array.push_back(item);
    }
    return array;
}

const char* ResultText(const VornLastInput& iLast)
{
    if (iLast.outcome == VORN_OUTCOME_FAILED) return "failed";
    if (iLast.mode == VornLastInput::Mode::List) return "listed";
    return iLast.outcome == VORN_OUTCOME_PARTIAL ? "partial" : "extracted";
}

// Every key an input has in any mode, in their fixed order; the mode fills
// its own and leaves the others null.
Json RecordJson(vorn_extractor& ioExtractor, size_t iIndex, const std::string& iShown, vorn_digest_fn iDigest,
                void* iDigestContext)
{
    VornJudgeLastInput(ioExtractor);
    const VornLastInput& last = ioExtractor.last;
    const bool failed = last.outcome == VORN_OUTCOME_FAILED;
    Json record;
    record["schema"] = kRecordSchema;
    record["index"] = iIndex;
    record["path"] = iShown;
    record["kind"] = last.kind;
    record["result"] = ResultText(last);
    record["error"] = failed ? Json(last.error) : Json(nullptr);
    record["hresult"] = last.libraryCalled ? Json(HresultText(last.hresult)) : Json(nullptr);
    record["configurations"] = nullptr;
    record["assembly_bodies"] = nullptr;
    record["sections"] = nullptr;
    record["entries"] = nullptr;
    record["diagnostics"] = Json::array();
    record["notes"] = Json::array();
    record["output"] = nullptr;
    if (last.mode == VornLastInput::Mode::List) {
        if (failed) return record;
        Json entries = Json::array();
        for (const VornListedEntry& entry : last.entries)
            entries.push_back({{"kind", entry.isStorage ? "storage" : "stream"}, {"size", entry.size}, {"name", entry.path}});
        record["entries"] = entries;
        return record;
    }
    const VornDiagnosticScope diagnostics(ioExtractor.diagnostics);
    // Without a digest no buffer's bytes are needed, and none is read.
    BytesFn hash;
    if (iDigest) {
        hash = [&](Blob& ioBlob, const char* iBytes, size_t iSize) {
            ioBlob.sha256 = HostDigest(iDigest, iDigestContext, iBytes, iSize);
            ioBlob.hashed = true;
        };
    }
    const Inventory inventory = TakeInventory(ioExtractor, hash);
    const RecordWriter writer(last, iDigest != nullptr);
    if (last.mode == VornLastInput::Mode::Scan) {
        record["sections"] = writer.Sections(inventory);
    } else {
        record["configurations"] = writer.Configurations(inventory);
        record["assembly_bodies"] = writer.AssemblyBodies(inventory);
    }
    if (last.libraryCalled || last.mode == VornLastInput::Mode::Scan)
        record["diagnostics"] = DiagnosticsJson(VornServiceState::Record(ioExtractor.Services()).diagnostics);
    record["notes"] = last.notes;
    record["output"] = TextOrNull(last.outputFolder);
    return record;
}

std::string RecordText(const Json& iRecord)
{
    // Names from files need not be UTF-8: they are replaced rather than refused.
    return iRecord.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// --- Many inputs into folders of their own. ------------------------------------------

// A name that stays in the folder it is written into.
bool IsPlainFileName(const char* iName)
{
    if (!iName || !*iName) return false;
    const std::string_view name(iName);
    return name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

// The host's members for the end of a record, as an object; discarded when
// the text is not the members of one object (text that closes the object
// and opens another is not).
Json HostMembers(const char* iMembers)
{
    if (!iMembers) return Json::object();
    Json members = Json::parse(std::string("{") + iMembers + "}", nullptr, false);
    return members.is_object() ? members : Json(Json::value_t::discarded);
}

// False, adding nothing, when a member's key is the record's already.
bool AddMembers(Json& ioRecord, const Json& iMembers)
{
    for (const auto& member : iMembers.items())
        if (ioRecord.contains(member.key())) return false;
    for (const auto& member : iMembers.items()) ioRecord[member.key()] = member.value();
    return true;
}

// The record of an input whose results or record could not be written: it
// says why, and names no folder, for it is written nowhere.
std::string UnwrittenRecord(vorn_extractor& ioExtractor, const vorn_folder_input& iInput, const std::string& iShown,
                            vorn_digest_fn iDigest, void* iDigestContext)
{
    Json record = RecordJson(ioExtractor, iInput.index, iShown, iDigest, iDigestContext);
    record["output"] = nullptr;
    return RecordText(record);
}

struct FolderRequest {
    int configuration = -1;
    std::string recordName;
    vorn_digest_fn digest = nullptr;
    void* digestContext = nullptr;
};

// One input: extracted, its results written into its folder, and its record
// there last.
vorn_status ExtractToFolder(vorn_extractor& ioExtractor, const vorn_folder_input& iInput, const FolderRequest& iRequest,
                            std::string& oRecord)
{
    const Json members = HostMembers(iInput.extra_members);
    if (members.is_discarded()) return VORN_E_INVALID_ARGUMENT;
    const vorn_status extracted =
        iInput.data ? vorn_extract_memory(&ioExtractor, iInput.data, iInput.size, iInput.path, iRequest.configuration)
                    : vorn_extract_path(&ioExtractor, iInput.path, iRequest.configuration);
    if (extracted == VORN_E_OUT_OF_MEMORY || extracted == VORN_E_INVALID_ARGUMENT) return extracted;
    const std::string folder = iInput.folder;
    const std::string shown = iInput.shown ? iInput.shown : ioExtractor.last.name;
    // A failed input has nothing to write (VORN_E_NO_DATA) and gets its record alone.
    if (WriteResults(ioExtractor, folder) == VORN_E_EXTRACTION_FAILED) {
        oRecord = UnwrittenRecord(ioExtractor, iInput, shown, iRequest.digest, iRequest.digestContext);
        return VORN_E_EXTRACTION_FAILED;
    }
    Json record = RecordJson(ioExtractor, iInput.index, shown, iRequest.digest, iRequest.digestContext);
    record["output"] = iInput.shown_folder ? iInput.shown_folder : folder;
    if (!AddMembers(record, members)) return VORN_E_INVALID_ARGUMENT;
    oRecord = RecordText(record);
    const std::string line = oRecord + "\n";
    std::string error;
    if (WriteFile(fs::u8path(folder) / fs::u8path(iRequest.recordName), line.data(), line.size(), error))
        return VORN_OK;
    Fail(ioExtractor.last, VORN_REASON_WRITE_FAILED, error);
    oRecord = UnwrittenRecord(ioExtractor, iInput, shown, iRequest.digest, iRequest.digestContext);
    return VORN_E_EXTRACTION_FAILED;
}

}  // namespace

extern "C" {

vorn_status vorn_last_outcome(vorn_extractor* ioExtractor, vorn_outcome* oOutcome, vorn_reason* oReason,
                              long long* oOffset)
{
    if (oOutcome) *oOutcome = VORN_OUTCOME_FAILED;
    if (oReason) *oReason = VORN_REASON_NONE;
    if (oOffset) *oOffset = -1;
    if (!ioExtractor) return VORN_E_INVALID_ARGUMENT;
    return VornGuarded([&] {
        VornJudgeLastInput(*ioExtractor);
        const VornLastInput& last = ioExtractor->last;
        if (oOutcome) *oOutcome = last.outcome;
        if (oReason) *oReason = last.reason;
        if (oOffset) *oOffset = last.reason == VORN_REASON_SCAN_STOPPED ? last.offset : -1;
        return VORN_OK;
    });
}

vorn_status vorn_last_error(vorn_extractor* ioExtractor, char** oText)
{
    if (oText) *oText = nullptr;
    if (!ioExtractor || !oText) return VORN_E_INVALID_ARGUMENT;
    return VornGuarded([&] {
        VornJudgeLastInput(*ioExtractor);
        const VornLastInput& last = ioExtractor->last;
        if (last.outcome == VORN_OUTCOME_EXTRACTED || last.error.empty()) return VORN_OK;
        return VornHandOverText(last.error.data(), last.error.size(), oText);
    });
}

vorn_status vorn_write_results(vorn_extractor* ioExtractor, const char* iFolder)
{
    if (!ioExtractor || !iFolder) return VORN_E_INVALID_ARGUMENT;
    return VornGuarded([&] { return WriteResults(*ioExtractor, iFolder); });
}

vorn_status vorn_record_json(vorn_extractor* ioExtractor, size_t iIndex, const char* iShown, vorn_digest_fn iDigest,
                             void* iDigestContext, char** oJson)
{
    if (oJson) *oJson = nullptr;
    if (!ioExtractor || !oJson) return VORN_E_INVALID_ARGUMENT;
    return VornGuarded([&] {
        const std::string shown = iShown ? iShown : ioExtractor->last.name;
        const std::string text = RecordText(RecordJson(*ioExtractor, iIndex, shown, iDigest, iDigestContext));
        return VornHandOverText(text.data(), text.size(), oJson);
    });
}

vorn_status vorn_extract_to_folders(vorn_extractor* ioExtractor, const vorn_folder_input* iInputs, size_t iCount,
                                    int iConfiguration, const char* iRecordName, vorn_digest_fn iDigest,
                                    void* iDigestContext, vorn_status* oStatuses, char** oRecords)
{
    if (oStatuses) std::fill(oStatuses, oStatuses + iCount, VORN_E_INVALID_ARGUMENT);
    if (oRecords) std::fill(oRecords, oRecords + iCount, nullptr);
    if (!ioExtractor || (iCount != 0 && (!iInputs || !oStatuses || !oRecords)) || !IsPlainFileName(iRecordName))
        return VORN_E_INVALID_ARGUMENT;
    const FolderRequest request{iConfiguration, iRecordName, iDigest, iDigestContext};
    for (size_t i = 0; i < iCount; ++i) {
        const vorn_folder_input& input = iInputs[i];
        if (!input.path || !input.folder) continue;
        std::string record;
        oStatuses[i] = VornGuarded([&] { return ExtractToFolder(*ioExtractor, input, request, record); });
        if (!record.empty() && VornHandOverText(record.data(), record.size(), &oRecords[i]) != VORN_OK)
            oStatuses[i] = VORN_E_OUT_OF_MEMORY;
    }
    return VORN_OK;
}

}  // extern "C"
