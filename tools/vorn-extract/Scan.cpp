/*
 * Reads a whole file into memory and lets the library's section scan run over it with one
 * RecoveredSections object as both handler and event sink. Events supply the position and
 * completeness of a section, while the handler calls supply its bytes. A section opens at its
 * first chunk, grows with each Append and is hashed and stored at EndSection. The two kinds of
 * call share state, so their relative order matters.
 */
#include "Scan.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "VornChunk.h"
#include "VornEvents.h"
#include "VornSectionScan.h"

namespace {

namespace fs = std::filesystem;

// Sizes of buffers are signed 32-bit numbers.
constexpr size_t kMaxSectionSize = 0x7FFFFFFF;

// Keeps the bytes of every transmit and mesh section the scan takes, with
// where its first chunk header lies and whether all of its chunks inflated.
class RecoveredSections final : public VornSectionHandler, public VornEventSink {
public:
    VornFirstChunk HandleFirstChunk(const char* iCompressed, unsigned int iLength, unsigned int iUncompressed,
                                    int& ioDataCounter) override
    {
        VornFirstChunk first;
        // A chunk that does not inflate leaves the answer as default-built and opens no section.
        if (!VornDecompressChunk(iCompressed, iLength, iUncompressed, _firstChunk)) return first;
        const VornPayloadClass payload = VornClassifyPayload(_firstChunk.Data(), iUncompressed);
        first.handled = true;
        first.tag = payload.tag;
        first.isDelta = payload.isDelta;
        // Deltas and other payloads are still answered as handled, with their tag, but take no
        // section number and open no section, so Append lets their further chunks pass without
        // keeping them.
        if (payload.kind == VornPayloadKind::Other || payload.isDelta) return first;
        // Numbered as the library numbers its section files, so that both
        // scans agree on which mesh follows which transmit section.
        VornTakeSectionNumber(payload.kind, ioDataCounter);
        _current.emplace();
        _current->kind = payload.kind == VornPayloadKind::Transmit ? "transmit" : "mesh";
        // Set by the latest CandidateFound event, which therefore has to arrive before this call.
        _current->position = _candidateAt;
        _bytes.assign(_firstChunk.Data(), iUncompressed);
        _current->chunks = 1;
        return first;
    }

    bool Append(const char* iBytes, unsigned int iSize) override
    {
        if (!_current) return true;
        // Beyond the sizes a buffer can have at the interface, the chunk is
        // not kept and the section ends there, marked as cut short.
        if (_bytes.size() + iSize > kMaxSectionSize) return false;
        _bytes.append(iBytes, iSize);
        ++_current->chunks;
        return true;
    }

    void EndSection(VornListing iListing) override
    {
        if (_current && iListing != VornListing::None) {
            // Belongs to this section only if its SectionEnded event was reported before this
            // call.
            _current->complete = _lastEndedComplete;
            Blob& data = _current->data;
            data.present = true;
            data.size = static_cast<int>(_bytes.size());
            data.sha256 = Sha256Hex(_bytes.data(), data.size);
            data.bytes.reset(new char[_bytes.size()]);
            std::memcpy(data.bytes.get(), _bytes.data(), _bytes.size());
            _sections.push_back(std::move(*_current));
        }
        // Also done for a section that is not listed; otherwise the chunks of a following delta
        // would be appended to it.
        _current.reset();
        _bytes.clear();
    }

    void Report(const VornEvent& iEvent) override
    {
        if (iEvent.step == VornStep::CandidateFound) _candidateAt = iEvent.at;
        if (iEvent.step == VornStep::SectionEnded) _lastEndedComplete = iEvent.number == 1;
    }

    // Empties the collection, so it is meant for one call after the scan has ended.
    std::vector<ScannedSection> Take() { return std::move(_sections); }

private:
    VornScratchBuffer _firstChunk;
    std::optional<ScannedSection> _current;
    std::string _bytes;
    long long _candidateAt = 0;
    bool _lastEndedComplete = true;
    std::vector<ScannedSection> _sections;
};

bool ReadInputBytes(const std::string& iPath, std::vector<char>& oBytes, std::string& oError)
{
    // With an error code these checks do not throw; a path whose state cannot be determined is
    // reported as not existing.
    std::error_code status;
    if (!fs::exists(fs::u8path(iPath), status)) {
        oError = "no such file";
        return false;
    }
    if (!fs::is_regular_file(fs::u8path(iPath), status)) {
        oError = "not a file (the scan reads the bytes of one file)";
        return false;
    }
    std::ifstream file(fs::u8path(iPath), std::ios::binary);
    if (!file) {
        oError = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    oBytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) {
        oError = "cannot be read to its end";
        return false;
    }
    return true;
}

}  // namespace

InputResult ScanInput(const std::string& iPath)
{
    InputResult result;
    result.path = iPath;
    result.scanned = true;
    result.kind = InputKind::PartFile;
    std::vector<char> bytes;
    if (!ReadInputBytes(iPath, bytes, result.error)) {
        // Every read failure ends up as Missing, including a folder or a file that cannot be
        // opened; the error text tells them apart.
        result.kind = InputKind::Missing;
        return result;
    }
    RecoveredSections sections;
    VornScanRules rules;
    rules.fileVersion = 0;
    VornScanSections(bytes.data(), static_cast<long long>(bytes.size()), rules, sections, sections);
    result.sections = sections.Take();
    // Success means that the file was read and scanned; the list of sections may still be empty.
    result.ok = true;
    return result;
}
