#pragma once
// `velloe-store show ID --archive-record` and `--round-trip`: a note's archive record as it
// would be written, and the differences after applying it to a new note of an in-memory
// account (none but identifiers when the record carries the note whole).
#include "VelloeStoreStores.h"
#include <expected>
#include <string>

enum class VelloeArchiveShow { Record, RoundTrip };

// Every archive setting is on (activities, attributions, view dates). Errors are one line.
[[nodiscard]] std::expected<std::string, std::string>
VelloeShowArchiveRecord(VelloeStores& stores, const std::string& identifier, VelloeArchiveShow what);
