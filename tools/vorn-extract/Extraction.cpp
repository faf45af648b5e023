#include "Extraction.h"

#include <new>

namespace {

// The name the bytes of standard input go by inside the library: the
// extension rule takes them for a part file, as a file of that name.
constexpr const char* kStandardInputName = "stdin.qtxprt";

std::string TakenText(char* iText)
{
    const std::string text = iText ? iText : "";
    vorn_free(iText);
    return text;
}

vorn_status CallLibrary(vorn_extractor& ioExtractor, const Input& iInput, const RunRequest& iRequest)
{
    vorn_extractor* handle = &ioExtractor;
    if (iInput.bytes) {
        const std::string& bytes = *iInput.bytes;
        switch (iRequest.mode) {
        case RunMode::Extract:
            return vorn_extract_memory(handle, bytes.data(), bytes.size(), kStandardInputName, iRequest.config);
        case RunMode::Scan: return vorn_scan_memory(handle, bytes.data(), bytes.size(), kStandardInputName);
        case RunMode::List: return vorn_list_memory(handle, bytes.data(), bytes.size(), kStandardInputName);
        }
    }
    switch (iRequest.mode) {
    case RunMode::Extract: return vorn_extract_path(handle, iInput.path.c_str(), iRequest.config);
    case RunMode::Scan: return vorn_scan_file(handle, iInput.path.c_str());
    case RunMode::List: return vorn_list_path(handle, iInput.path.c_str());
    }
    return VORN_E_INVALID_ARGUMENT;
}

}  // namespace

Extractor MakeExtractor()
{
    vorn_extractor* handle = nullptr;
    if (vorn_extractor_create(&handle) != VORN_OK || !handle) throw std::bad_alloc();
    return Extractor(handle);
}

std::string LastError(vorn_extractor& ioExtractor)
{
    char* text = nullptr;
    vorn_last_error(&ioExtractor, &text);
    return TakenText(text);
}

InputResult RunInput(vorn_extractor& ioExtractor, const Input& iInput, size_t iIndex, const RunRequest& iRequest)
{
    InputResult result;
    result.index = iIndex;
    result.name = iInput.name;
    // Results that are copied out stay in memory until they are written
    // where they go: written once, not into the work directory and read back
    // from there, and no per-input folder is made and removed for them.
    // Sections past the library's memory budget still go to files of their own.
    vorn_set_results_in_memory(&ioExtractor, iRequest.resultsInMemory ? 1 : 0);
    vorn_set_scan_data(&ioExtractor, iRequest.sectionData ? 1 : 0);
    if (iRequest.scanBudget) vorn_set_scan_budget(&ioExtractor, *iRequest.scanBudget);
    const vorn_status status = CallLibrary(ioExtractor, iInput, iRequest);
    if (status == VORN_E_OUT_OF_MEMORY) throw std::bad_alloc();
    vorn_last_outcome(&ioExtractor, &result.outcome, nullptr, nullptr);
    if (result.outcome == VORN_OUTCOME_FAILED) result.error = LastError(ioExtractor);
    return result;
}

void TakeRecord(vorn_extractor& ioExtractor, const RunRequest& iRequest, InputResult& ioResult)
{
    char* text = nullptr;
    const vorn_status status = vorn_record_json(&ioExtractor, ioResult.index, ioResult.name.c_str(),
                                                iRequest.hashes ? &Sha256Digest : nullptr, nullptr, &text);
    if (status == VORN_E_OUT_OF_MEMORY) throw std::bad_alloc();
    Json record = Json::parse(TakenText(text), nullptr, false);
    if (status != VORN_OK || record.is_discarded() || !record.is_object()) {
        // Without its record an input still counts, by the outcome alone.
        record = Json::object();
        record["index"] = ioResult.index;
        record["path"] = ioResult.name;
        record["result"] = "failed";
        record["error"] = std::string("the library gave no record: ") + vorn_strerror(status);
        ioResult.outcome = VORN_OUTCOME_FAILED;
        ioResult.error = record["error"];
    }
    record.erase("schema");
    ioResult.record = std::move(record);
}

void MarkFailed(InputResult& ioResult, const std::string& iError)
{
    ioResult.outcome = VORN_OUTCOME_FAILED;
    ioResult.error = iError;
    if (ioResult.record.is_object()) {
        ioResult.record["result"] = "failed";
        ioResult.record["error"] = iError;
    }
}
