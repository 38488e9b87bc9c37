#pragma once
// Reading rich text (RTF) into styled runs: the common subset that programs put on a pasteboard
// or share: paragraphs and line breaks, bold, italic, underline, strikethrough, the colour table,
// font sizes and names, Unicode escapes (\uN with its \ucN fallback count), hexadecimal bytes
// (\'hh, read as Windows-1252), groups, and destinations this reader does not know, which are
// skipped with their contents. Field results are kept, field instructions skipped; objects are
// left out. Pictures (\pict groups, also inside \*\shppict; the \nonshppict stand-in copy is
// skipped) are handed over as bytes with their format and the place in the text they stand at,
// for the caller to decide what it can show; the reader decodes none of them.
//
// The bytes come from other programs and are checked: a document must start with "{\rtf", may
// nest groups at most kNSRTFMaximumDepth deep and be at most kNSRTFMaximumLength bytes long;
// anything else is NSCocoaErrorDomain NSFileReadCorruptFileError with the reason. Text after
// the document's closing brace is ignored; a document that ends before its groups are closed
// keeps what was read.
//
// The styled runs are plain values; turning them into attributes (fonts, colours) is the
// application kit's part (NSAttributedStringFromRTF).
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t kNSRTFMaximumDepth = 200;
inline constexpr size_t kNSRTFMaximumLength = 64u << 20;

struct NSRTFColor {
    uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const NSRTFColor&) const = default;
};

// Character formatting of a run.
struct NSRTFStyle {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikethrough = false;
    // nullopt: the default colour (the colour table's "auto" entry or no \cf).
    std::optional<NSRTFColor> color;
    // Points (RTF counts half-points); 12 when the document says nothing.
    double fontSize = 12.0;
    // The font table's name for the run's font, when it has one.
    std::optional<std::string> fontName;
    bool operator==(const NSRTFStyle&) const = default;
};

struct NSRTFRun {
    std::u16string text; // paragraphs end in "\n"
    NSRTFStyle style;
    bool operator==(const NSRTFRun&) const = default;
};

// The format a picture's control words name.
enum class NSRTFPictureFormat { Unknown, PNG, JPEG, EMF, WMF, PICT, DIB, DDB };
// A readable name of the format ("PNG", "Windows metafile").
std::string NSRTFPictureFormatName(NSRTFPictureFormat format);

struct NSRTFPicture {
    NSRTFPictureFormat format = NSRTFPictureFormat::Unknown;
    std::string bytes;   // from its hexadecimal digits or its \bin data
    size_t location = 0; // UTF-16 offset in the document's text where it stands
    bool operator==(const NSRTFPicture&) const = default;
};

struct NSRTFDocument {
    std::vector<NSRTFRun> runs;         // adjacent runs of one style are joined
    std::vector<NSRTFPicture> pictures; // in the order of the text
    // All the text, for callers that want no styles.
    std::u16string string() const;
};

// Whether the bytes start like an RTF document ("{\rtf", white space before it allowed).
bool NSRTFLooksLikeRTF(std::string_view bytes);
[[nodiscard]] std::expected<NSRTFDocument, NSError> NSRTFRead(std::string_view bytes);
[[nodiscard]] inline std::expected<NSRTFDocument, NSError> NSRTFRead(const NSData& data) {
    return NSRTFRead(std::string_view(reinterpret_cast<const char*>(data.bytes.data()), data.bytes.size()));
}
