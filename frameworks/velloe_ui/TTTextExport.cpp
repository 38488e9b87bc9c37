/*
 * Turns note text into attributes that document writers understand, then into document data.
 * TTTextStorageDataFromRange cuts the wanted part out of the storage, passes it through
 * TTAttributedStringForExport and hands the result to the writer. The changes go into a copy, so
 * exporting leaves the note's text as it was.
 */
#include "velloe_ui/TTTextExport.h"
#include "appkit/NSFont.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTFont.h"
#include "velloe_ui/TTTextStorage.h"

NSAttributedString TTAttributedStringForExport(const NSAttributedString& text) {
    NSMutableAttributedString out(text);
    text.enumerateAttributesInRange(
        NSMakeRange(0, text.length()), NSAttributedStringEnumerationOptions{},
        [&](const NSAttributes& attributes, NSRange run, bool&) {
            // A negative stored value counts as no hints. Cast to unsigned as it is, -1 would set
            // every bit and so ask for both bold and italic.
            uint32_t hints = static_cast<uint32_t>(
                std::max<int64_t>(0, NSDictionaryValue(attributes, TTAttributeNameFontHints).integerValue()));
            CGFloat size = NSFont::systemFontSize();
            if (auto font = NSDictionaryValue(attributes, TTAttributeNameFont).object<TTFont>()) {
                hints |= font->fontHints();
                if (font->pointSize() > 0)
                    size = font->pointSize();
            }
            NSFontTraitMask traits = 0;
            if (hints & TTFontHintBold)
                traits |= NSBoldFontMask;
            if (hints & TTFontHintItalic)
                traits |= NSItalicFontMask;
            // A run that already has a platform font keeps it. Otherwise the system family is
            // used, at the model font's size when that is above zero.
            if (traits != 0 && !attributes.count(NSFontAttributeName))
                out.addAttribute(
                    NSFontAttributeName,
                    NSAny(std::make_shared<NSFont>(NSFont::systemFontFamilyName(), size, traits)), run);
            if (NSDictionaryValue(attributes, TTAttributeNameUnderline).boolValue())
                out.addAttribute(NSUnderlineStyleAttributeName, NSAny(NSInteger{NSUnderlineStyleSingle}),
                                 run);
            if (NSDictionaryValue(attributes, TTAttributeNameStrikethrough).boolValue())
                out.addAttribute(NSStrikethroughStyleAttributeName, NSAny(NSInteger{NSUnderlineStyleSingle}),
                                 run);
        });
    return NSAttributedString(out);
}

std::expected<NSData, NSError> TTTextStorageDataFromRange(const TTTextStorage& storage, NSRange range,
                                                          const NSDictionary& documentAttributes) {
    const NSAttributedString part =
        TTAttributedStringForExport(sv_attributedSubstringFromRange(storage, range));
    // The part is a string of its own, so its range starts at 0 and not at range.location.
    return NSAttributedStringDataFromRange(part, NSMakeRange(0, part.length()), documentAttributes);
}
