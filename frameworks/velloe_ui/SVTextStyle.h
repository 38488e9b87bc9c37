#pragma once
// The named styles of note paragraphs and what they look like: the font of each style, the
// default style of new text, and which styles are lists.
#include "foundation/NSTypes.h"
#include "velloe_shared/TTParagraphLevels.h"
#include <cstdint>
#include <memory>
#include <string>

class NSFont;
class TTFont;

class SVTextStyle {
public:
    // Whether typing "* " or "1. " starts a list (class-wide; on by default).
    static bool autoListInsertionEnabled();
    static void setAutoListInsertionEnabled(bool enabled);
    // The style new paragraphs get (body).
    static int32_t noteDefaultNamedStyle();
    static bool isListStyle(int32_t style);
    // The font of a style at a zoom factor: title bold 24, heading bold 18, subheading bold 15,
    // body 13, monospaced 12, caption 11; list styles use the body font. Unknown styles: body.
    static std::shared_ptr<NSFont> fontForStyle(int32_t style, CGFloat zoomFactor = 1);
    // The style's font changed by a run's font attribute of the note model (its name, size and
    // bold/italic hints win over the style's).
    static std::shared_ptr<NSFont> fontForStyle(int32_t style, const TTFont* font, CGFloat zoomFactor = 1);
    // Space below a paragraph of the style.
    static CGFloat paragraphSpacingForStyle(int32_t style, CGFloat zoomFactor = 1);
    // The ranges the editor works in: list levels 0 ... maximumListIndent (deeper levels would
    // leave lines no room in a window), and font sizes minimumFontSize ... maximumFontSize
    // points. Text that comes from outside (pasted, dropped, font pasted) is brought into them.
    static constexpr NSUInteger maximumListIndent = TTMaximumParagraphIndent;
    static constexpr CGFloat minimumFontSize = 6;
    static constexpr CGFloat maximumFontSize = 288;
    static NSUInteger clampedListIndent(NSUInteger indent) {
        return indent > maximumListIndent ? maximumListIndent : indent;
    }
    static CGFloat clampedFontSize(CGFloat pointSize);
    // The text of a list marker: "•" (bullet), "–" (dash), "<n>." (numbered), "" otherwise.
    static std::u16string listMarkerForStyle(int32_t style, NSUInteger itemNumber);
};
