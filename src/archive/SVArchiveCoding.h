#pragma once
// The archive's one JSON coding. Records are written compactly on the foundation record coder
// (ISO 8601 dates in whole seconds, base64 data, upper-case UUIDs, "\/" for slashes, optional
// fields left out); a non-finite number fails the whole record. Reading refuses input larger or
// deeper than the limits below and tells four kinds of failure apart (SVArchiveDecodingErrorKind
// is the code of an error of SVArchiveDecodingErrorDomain).
#include "foundation/NSError.h"
#include "velloe_tables/SVTableCellLimit.h"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

extern const NSErrorDomain SVArchiveDecodingErrorDomain;

enum class SVArchiveDecodingErrorKind : int64_t {
    keyNotFound = 1,   // a required key is missing
    valueNotFound = 2, // a required key holds null
    typeMismatch = 3,  // a value of the wrong JSON type
    dataCorrupted = 4, // malformed text, enumeration, date, UUID, URL or base64, or too large/deep
};

// The kind of a decoding error of this coding; nothing for any other error.
std::optional<SVArchiveDecodingErrorKind> SVArchiveDecodingErrorKindOf(const NSError& error);

// Limits on a record read from a package.
inline constexpr size_t kSVArchiveMaximumRecordBytes = 64u * 1024 * 1024;
// A table's record carries a rich-text record for every cell. Beside what any record may hold (the
// cells' text above all), it has room, for every cell a table may have, for the cell's frame and a
// run of text naming its author and time. Only an attachment's record that holds rows may be this
// large: anything the editor can hold then travels.
inline constexpr size_t kSVArchiveMaximumTableCellFrameBytes = 256;
inline constexpr size_t kSVArchiveMaximumTableRecordBytes =
    kSVArchiveMaximumRecordBytes + SVTableMaximumCellCount * kSVArchiveMaximumTableCellFrameBytes;
inline constexpr size_t kSVArchiveMaximumRecordDepth = 64;

// Encoding and decoding of any record of this area (see SVArchiveRecords.h):
//   std::expected<std::string, NSError> SVArchiveEncode(const Record&);
//   std::expected<Record, NSError> SVArchiveDecode<Record>(std::string_view bytes);
// declared with the records.
