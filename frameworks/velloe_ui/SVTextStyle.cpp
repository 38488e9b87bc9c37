/*
 * Turns a paragraph style number into its looks: font, space below and marker text. Each function
 * works from its arguments alone, so a changed zoom or run font means asking again. Styles without
 * a case of their own, lists among them, take the plain body values, except that the three marker
 * styles get a marker.
 */
#include "velloe_ui/SVTextStyle.h"

#include <algorithm>

#include "appkit/NSFont.h"
#include "foundation/NSString.h"
#include "velloe_shared/TTFont.h"
#include "velloe_shared/TTParagraphStyle.h"

int32_t SVTextStyle::noteDefaultNamedStyle() {
    return TTParagraphStyleBody;
}

bool SVTextStyle::isListStyle(int32_t style) {
    return TTParagraphStyle::isListStyle(style);
}

std::shared_ptr<NSFont> SVTextStyle::fontForStyle(int32_t style, CGFloat zoomFactor) {
    return fontForStyle(style, nullptr, zoomFactor);
}

std::shared_ptr<NSFont> SVTextStyle::fontForStyle(int32_t style, const TTFont* font, CGFloat zoomFactor) {
    CGFloat size = 13;
    NSFontTraitMask traits = 0;
    std::string family = NSFont::systemFontFamilyName();
    switch (style) {
    case TTParagraphStyleTitle:
        size = 24, traits = NSBoldFontMask;
        break;
    case TTParagraphStyleHeading:
        size = 18, traits = NSBoldFontMask;
        break;
    case TTParagraphStyleSubheading:
        size = 15, traits = NSBoldFontMask;
        break;
    case TTParagraphStyleMonospaced:
        size = 12, family = "Menlo", traits = NSFixedPitchFontMask;
        break;
    case TTParagraphStyleCaption:
        size = 11;
        break;
    default:
        break;
    }
    if (font) {
        // A run's hint replaces only what it sets: an empty name or a size of 0 keeps the style's.
        // Traits are only added, so a title stays bold whatever the run says.
        if (font->fontName() && !font->fontName()->empty())
            family = *font->fontName();
        if (font->pointSize() > 0)
            size = font->pointSize();
        if (font->isBold())
            traits |= NSBoldFontMask;
        if (font->isItalic())
            traits |= NSItalicFontMask;
    }
    // Zoom comes last so that a run's own size scales too: a heading run of size 20 at zoom 1.5
    // gets 30.
    if (zoomFactor <= 0)
        zoomFactor = 1;
    return std::make_shared<NSFont>(family, size * zoomFactor, traits);
}

CGFloat SVTextStyle::clampedFontSize(CGFloat pointSize) {
    // Written as a negation so NaN also returns here. 0 must not be raised to 6, or it would pass
    // for a real size; 3 becomes 6 and 400 becomes 288.
    if (!(pointSize > 0))
        return pointSize; // no size of its own: the style's size applies
    return std::clamp(pointSize, minimumFontSize, maximumFontSize);
}

CGFloat SVTextStyle::paragraphSpacingForStyle(int32_t style, CGFloat zoomFactor) {
    if (zoomFactor <= 0)
        zoomFactor = 1;
    switch (style) {
    case TTParagraphStyleTitle:
        return 8 * zoomFactor;
    case TTParagraphStyleHeading:
    case TTParagraphStyleSubheading:
        return 4 * zoomFactor;
    default:
        return 0;
    }
}

std::u16string SVTextStyle::listMarkerForStyle(int32_t style, NSUInteger itemNumber) {
    switch (style) {
    case TTParagraphStyleBulletList:
        return u"\u2022";
    case TTParagraphStyleDashedList:
        return u"\u2013";
    case TTParagraphStyleNumberedList:
        return NSUTF16(std::to_string(itemNumber) + ".");
    default:
        return u"";
    }
}
