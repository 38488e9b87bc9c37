#pragma once
// Note text written as documents of other formats (the storage's dataFromRange:
// documentAttributes:error:): the text model's stored attributes become the text system's ones
// that the document writers render (appkit/NSAttributedStringExport.h).
#include "appkit/NSAttributedStringExport.h"

class TTTextStorage;

// The text with its model attributes also given as the text system's: bold and italic font
// hints (of the font or the hints attribute) as a font with those traits, underline and
// strikethrough as single lines. Links and attachments stay as they are.
NSAttributedString TTAttributedStringForExport(const NSAttributedString& text);

// The range of the storage (its substring as its filter flags give it) as a document.
[[nodiscard]] std::expected<NSData, NSError>
TTTextStorageDataFromRange(const TTTextStorage& storage, NSRange range,
                           const NSDictionary& documentAttributes);
