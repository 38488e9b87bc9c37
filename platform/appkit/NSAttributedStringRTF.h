#pragma once
// Rich text (RTF) as an attributed string: the foundation reader's runs with fonts (the
// document's font name, or Helvetica, in its size, bold and italic as font traits), underline
// and strikethrough (single), and foreground colours from the colour table. Paragraphs end in
// "\n"; nothing else of the document's layout is kept.
#include "foundation/NSAttributedString.h"
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include "foundation/NSRTFReader.h"
#include <expected>
#include <string_view>

NSAttributedString NSAttributedStringFromRTFDocument(const NSRTFDocument& document);
// NSCocoaErrorDomain NSFileReadCorruptFileError for bytes that are no RTF document (see NSRTFRead).
[[nodiscard]] std::expected<NSAttributedString, NSError> NSAttributedStringFromRTF(std::string_view bytes);
[[nodiscard]] std::expected<NSAttributedString, NSError> NSAttributedStringFromRTF(const NSData& data);
