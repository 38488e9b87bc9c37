/*
 * Turns RTF bytes into attributed text. The NSData overload passes a view of its bytes to the
 * string_view overload, which parses them with NSRTFRead and hands on its error or gives the
 * document to NSAttributedStringFromRTFDocument. That function appends one attributed piece per
 * run, in document order.
 */
#include "appkit/NSAttributedStringRTF.h"
#include "appkit/NSColor.h"
#include "appkit/NSFont.h"

NSAttributedString NSAttributedStringFromRTFDocument(const NSRTFDocument& document) {
    NSMutableAttributedString result;
    for (const auto& run : document.runs) {
        NSFontTraitMask traits = 0;
        if (run.style.bold)
            traits |= NSBoldFontMask;
        if (run.style.italic)
            traits |= NSItalicFontMask;
        NSAttributes attributes{
            {NSFontAttributeName,
             NSAny(std::make_shared<NSFont>(run.style.fontName.value_or("Helvetica"),
                                            static_cast<CGFloat>(run.style.fontSize), traits))}};
        // Set only when present: a plain run has no underline key at all, not a zero value.
        if (run.style.underline)
            attributes[NSUnderlineStyleAttributeName] = NSAny(int64_t{1});
        if (run.style.strikethrough)
            attributes[NSStrikethroughStyleAttributeName] = NSAny(int64_t{1});
        // Scales components from 0-255 to 0-1, so 51 becomes 0.2. A run without a colour gets no
        // colour attribute.
        if (auto color = run.style.color)
            attributes[NSForegroundColorAttributeName] = NSAny(NSColor::colorWithSRGBRed(
                color->red / 255.0, color->green / 255.0, color->blue / 255.0, 1.0));
        result.appendAttributedString(NSAttributedString(run.text, attributes));
    }
    return result;
}

std::expected<NSAttributedString, NSError> NSAttributedStringFromRTF(std::string_view bytes) {
    auto document = NSRTFRead(bytes);
    if (!document)
        return std::unexpected(document.error());
    return NSAttributedStringFromRTFDocument(*document);
}

std::expected<NSAttributedString, NSError> NSAttributedStringFromRTF(const NSData& data) {
    return NSAttributedStringFromRTF(
        std::string_view(reinterpret_cast<const char*>(data.bytes.data()), data.bytes.size()));
}
