// How vorn-extract shows its results: a summary for a person, read from the
// library's record of each input, or the JSON document that gathers the
// records with one fixed order of keys.
#pragma once

#include <string>

#include "Extraction.h"

// "12345 bytes (12.1 KiB)".
std::string SizeText(long long iBytes);
// A name from a file, with control characters (C0, DEL and C1) and bytes
// that are not UTF-8 escaped as \xHH so that it cannot rewrite the terminal.
// Everything else, the backslashes of a Windows path too, is shown as it is.
std::string PrintableName(const std::string& iName);

// The version of the JSON layout, described by docs/vorn-extract.schema.json.
constexpr int kJsonSchemaVersion = 1;

std::string SummaryText(const InputResult& iResult);
// The storages and streams of a listed input, one a line.
std::string ListingText(const InputResult& iResult);

// The one document of a run: iMode is "extract", "scan" or "list".
Json DocumentJson(const std::string& iMode, const Json& iInputs, int iExitStatus);
// One input as a line of its own (--jsonl), with the schema version.
std::string JsonLine(const Json& iInput);

// The document's text: two-space indentation, invalid UTF-8 in names replaced
// rather than refused.
std::string JsonText(const Json& iDocument);
