// How vorn-extract shows its results: a summary for a person, or a JSON
// document with the same content (plus SHA-256 of every buffer) whose keys
// keep one fixed order.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "Extraction.h"
#include "Listing.h"

using Json = nlohmann::ordered_json;

// "12345 bytes (12.1 KiB)".
std::string SizeText(long long iBytes);
// A name from a file, with control characters (C0, DEL and C1) and bytes
// that are not UTF-8 escaped as \xHH so that it cannot rewrite the terminal.
// Everything else, the backslashes of a Windows path too, is shown as it is.
std::string PrintableName(const std::string& iName);

// The version of the JSON layout, described by docs/vorn-extract.schema.json.
constexpr int kJsonSchemaVersion = 1;

// "part file", "folder", ...; "file" for an input of the scan.
const char* InputKindText(const InputResult& iResult);
// "extracted", "partial" or "failed".
const char* OutcomeText(const InputResult& iResult);
std::string SummaryText(const InputResult& iResult);
// Every input has the same keys in every mode; what a mode does not fill is null.
Json InputJson(const InputResult& iResult);

std::string ListingText(const std::string& iPath, const std::vector<TreeEntry>& iEntries);
Json ListingJson(size_t iIndex, const std::string& iPath, bool iOk, const std::string& iError,
                 const std::vector<TreeEntry>& iEntries);

// The one document of a run: iMode is "extract", "scan" or "list".
Json DocumentJson(const std::string& iMode, const Json& iInputs, int iExitStatus);
// One input as a line of its own (--jsonl), with the schema version.
std::string JsonLine(const Json& iInput);

// The document's text: two-space indentation, invalid UTF-8 in names replaced
// rather than refused.
std::string JsonText(const Json& iDocument);
