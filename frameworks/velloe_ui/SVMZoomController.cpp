/*
 * Gives back a copy of the text with its font sizes divided by the zoom factor, leaving the source
 * text unchanged.
 */
#include "velloe_ui/SVMZoomController.h"

#include "appkit/NSFont.h"

NSAttributedString SVMZoomController::unzoomAttributedString(const NSAttributedString& text) const {
    NSMutableAttributedString result(text);
    if (_zoomFactor == 1)
        return result;
    text.enumerateAttribute(
        NSFontAttributeName, NSMakeRange(0, text.length()), NSAttributedStringEnumerationOptions{},
        [&](const NSAny& value, NSRange range, bool&) {
            auto font = value.object<NSFont>();
            // Runs without a font stay as they are.
            if (!font)
                return;
            // At a factor of 2, a 24-point font becomes 12. The setter keeps the factor above 0,
            // so this never divides by zero.
            result.addAttribute(NSFontAttributeName,
                                NSAny(font->fontWithSize(font->pointSize() / _zoomFactor)), range);
        });
    return result;
}
