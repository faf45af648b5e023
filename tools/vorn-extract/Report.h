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
// A name from a file, with control characters, backslashes and bytes that
// are not UTF-8 escaped as \xHH so that it cannot rewrite the terminal.
std::string PrintableName(const std::string& iName);

std::string SummaryText(const InputResult& iResult);
Json InputJson(const InputResult& iResult);

std::string ListingText(const std::string& iPath, const std::vector<TreeEntry>& iEntries);
Json ListingJson(const std::string& iPath, bool iOk, const std::string& iError, const std::vector<TreeEntry>& iEntries);

// The document's text: two-space indentation, invalid UTF-8 in names replaced
// rather than refused.
std::string JsonText(const Json& iDocument);
