#pragma once
// The typesetter: breaks the paragraphs of a layout manager's text into line fragments.
//
// Every line goes through getLineFragmentRect(...), the hook a subclass overrides to adjust the
// rectangles the platform computes (a narrower fragment moves and narrows the line's glyphs).
// Metrics are fixed (NSFont): a glyph is one UTF-16 unit, its advance the font's advance of the
// character; lines wrap at word boundaries (after white space, around attachments) within the
// fragment's width less the container's line fragment padding at both ends.
//
// Paragraph geometry, for a container of width W and padding p, with the paragraph style's
// indents: the proposed fragment of a line starts at the head indent (firstLineHeadIndent on
// the first line, headIndent on the others) from the leading edge and ends at the tail indent;
// its height is the line height (tallest font ascent + descent, or attachment above and below
// the baseline, within the style's minimum/maximum and times its multiple). The fragment also
// holds paragraphSpacingBefore (first line), lineSpacing (every line) and paragraphSpacing (last
// line); the used rectangle excludes them and covers only the glyphs plus p at both ends. Right
// to left paragraphs (baseWritingDirection, or natural with a right-to-left first strong
// character) lead from the right edge.
#include "appkit/text/NSParagraphStyle.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include "foundation/NSRange.h"
#include <array>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

class NSFont;
class NSLayoutManager;
class NSTextContainer;

// Whether a paragraph lays out right to left: its base direction, or when that is natural, the
// direction of its first strong character (left to right when it has none). Views placed beside
// a paragraph's text use it too, so they sit on the side the text starts.
bool NSParagraphIsRightToLeft(NSWritingDirection base, std::u16string_view text, NSRange paragraphRange);
class NSTextStorage;

// One laid-out line: container coordinates (y down from the container's top).
struct NSLineFragment {
    NSRange glyphRange{};
    NSRect rect{};
    NSRect usedRect{};
    // From the top of `rect` to the baseline.
    CGFloat baselineOffset = 0;
    // x of the first glyph; glyphOffsets[i] is the x of glyph glyphRange.location + i from there
    // (glyphOffsets has one more entry: the end of the last glyph).
    CGFloat glyphOriginX = 0;
    std::vector<CGFloat> glyphOffsets;
    // Attachment glyphs of the line and their bounds (relative to the baseline, as the attachment
    // answered them).
    std::vector<std::pair<NSUInteger, NSRect>> attachments;
    size_t containerIndex = 0;
    bool rightToLeft = false;
};

class NSTypesetter : public NSObject {
public:
    NSTypesetter() = default;
    ~NSTypesetter() override = default;
    // The typesetter layout managers start with.
    static std::shared_ptr<NSTypesetter> sharedSystemTypesetter();

    // While laying out: the layout manager served, its text and the current container.
    std::shared_ptr<NSLayoutManager> layoutManager() const { return _layoutManager.lock(); }
    std::shared_ptr<NSTextContainer> currentTextContainer() const { return _currentTextContainer.lock(); }
    std::shared_ptr<NSTextStorage> attributedString() const;
    // The paragraph being laid out.
    NSRange paragraphCharacterRange() const { return _paragraphRange; }
    std::shared_ptr<NSParagraphStyle> currentParagraphStyle() const { return _paragraphStyle; }

    // While a line is laid out: the attributes of its first character (for the extra line, the
    // attributes that style it), when `glyphIndex` is where that line starts; nullptr otherwise.
    const NSAttributes* lineStartAttributes(NSUInteger glyphIndex) const {
        return glyphIndex == _lineStartGlyph ? _lineStartAttributes : nullptr;
    }

    // Glyph and character ranges (glyphs are UTF-16 units, so these are the same range clamped).
    virtual NSRange characterRangeForGlyphRange(NSRange glyphRange, NSRange* actualGlyphRange) const;
    virtual NSRange glyphRangeForCharacterRange(NSRange characterRange, NSRange* actualCharacterRange) const;

    // The rectangles of the line that starts at `startingGlyphIndex`: the container's fragment
    // for the proposed rectangle, grown by the spacings; the used rectangle is the fragment less
    // the spacings (its width is later cut to the glyphs). Any pointer may be null.
    virtual void getLineFragmentRect(NSRect* lineFragmentRect, NSRect* lineFragmentUsedRect,
                                     NSRect* remainingRect, NSUInteger startingGlyphIndex,
                                     NSRect proposedRect, CGFloat lineSpacing, CGFloat paragraphSpacingBefore,
                                     CGFloat paragraphSpacingAfter);

    struct ParagraphLayout {
        std::vector<NSLineFragment> lines;
        NSUInteger nextGlyphIndex = 0; // where layout stopped
        bool complete = true;          // false: the next line did not fit in the container
    };
    // Lays out the lines of `paragraphRange` from `startGlyphIndex` at y = `top` of the container.
    // An empty range at the end of the text lays out the extra line fragment. A line that does not
    // fit below `top` ends the pass (complete = false), unless it is the container's first line.
    virtual ParagraphLayout layoutParagraph(const std::shared_ptr<NSLayoutManager>& layoutManager,
                                            const std::shared_ptr<NSTextContainer>& textContainer,
                                            size_t containerIndex, NSRange paragraphRange,
                                            NSUInteger startGlyphIndex, CGFloat top, bool firstInContainer);

private:
    class RunReader;
    // The advances of printable ASCII and the space (U+0020 to U+007E) in `font`, kept for the few
    // fonts a text uses, so that breaking a line asks the font once per character, not per glyph.
    using AsciiAdvances = std::array<CGFloat, 0x7F - 0x20>;
    std::shared_ptr<const AsciiAdvances> asciiAdvances(const std::shared_ptr<NSFont>& font);

    std::weak_ptr<NSLayoutManager> _layoutManager;
    std::weak_ptr<NSTextContainer> _currentTextContainer;
    NSRange _paragraphRange{};
    std::shared_ptr<NSParagraphStyle> _paragraphStyle;
    const NSAttributes* _lineStartAttributes = nullptr;
    NSUInteger _lineStartGlyph = NSNotFound;
    // Fonts are immutable; an entry holds its font, so no other font can take its address. A reader
    // holds the table it uses, which another font taking the entry cannot change.
    struct AsciiAdvancesEntry {
        std::shared_ptr<NSFont> font;
        std::shared_ptr<const AsciiAdvances> advances;
    };
    std::array<AsciiAdvancesEntry, 4> _asciiAdvances;
    size_t _nextAsciiAdvances = 0;
};

// The platform's concrete typesetter.
class NSATSTypesetter : public NSTypesetter {
public:
    NSATSTypesetter() = default;
    [[nodiscard]] static std::shared_ptr<NSATSTypesetter> make() {
        return std::make_shared<NSATSTypesetter>();
    }
};
