/*
 * Breaks one paragraph at a time into positioned lines for one text container. For each line,
 * layoutParagraph asks the container for a rectangle, measures characters until one does not fit,
 * derives the height from the fonts and attachments found, and asks again if that changes the
 * request. RunReader supplies attributes and fonts by run, and advance tables cached per font
 * speed up printable ASCII. Glyph indexes serve directly as character indexes throughout the
 * layout. The layout manager, container and paragraph style are stored in members before the first
 * rectangle is requested, because getLineFragmentRect reads the last two from there.
 */
#include "appkit/text/NSTypesetter.h"

#include <algorithm>
#include <cmath>

#include "appkit/NSFont.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextAttachment.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextStorage.h"
#include "appkit/text/NSTextView.h"
#include "foundation/NSString.h"

namespace {

// NSLineSeparatorCharacter is left out on purpose: it ends a line but not the paragraph, and
// layoutParagraph handles it separately.
bool isParagraphSeparator(char16_t c) {
    return c == u'\n' || c == u'\r' || c == NSParagraphSeparatorCharacter;
}

// During layout these characters may run past the line's limit, allow a break after them, and are
// left out of the text width when they end a line.
bool isWhitespace(char16_t c) {
    return c == u' ' || c == u'\t' || c == 0x00A0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200A);
}

bool isStrongRightToLeft(char16_t c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

// Both direction tests look at single UTF-16 units. Surrogates fall in neither set, so characters
// outside the basic plane are passed over like digits and punctuation. The multiplication and
// division signs (00D7, 00F7) are cut out of the Latin range because they have no direction.
bool isStrongLeftToRight(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
           (c >= 0x00C0 && c <= 0x024F && c != 0x00D7 && c != 0x00F7) || (c >= 0x0370 && c <= 0x058F) ||
           (c >= 0x0900 && c <= 0x1FFF) || (c >= 0x3040 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF);
}

// The direction of a paragraph whose style leaves it natural: its first strong character's.
bool paragraphIsRightToLeft(const NSParagraphStyle& style, std::u16string_view text, NSRange range) {
    return NSParagraphIsRightToLeft(style.baseWritingDirection(), text, range);
}

std::shared_ptr<NSFont> fontOf(const NSAttributes& attributes) {
    auto it = attributes.find(NSFontAttributeName);
    if (it != attributes.end()) {
        // An attribute holding some other kind of object is treated like a missing one, so the
        // default font is used.
        if (auto font = it->second.object<NSFont>())
            return font;
    }
    return NSTextDefaultFont();
}

std::shared_ptr<NSParagraphStyle> paragraphStyleOf(const NSAttributes& attributes) {
    auto it = attributes.find(NSParagraphStyleAttributeName);
    if (it != attributes.end()) {
        if (auto style = it->second.object<NSParagraphStyle>())
            return style;
    }
    return NSParagraphStyle::defaultParagraphStyle();
}

// The order decides which setting wins: the multiple first, then the minimum, then the maximum.
// Ascent 12 and descent 4 with multiple 1.5, minimum 20 and maximum 22 go 16, 24, 24, 22. A
// setting of zero is ignored.
CGFloat lineHeightFor(CGFloat ascent, CGFloat descent, const NSParagraphStyle& style) {
    CGFloat height = ascent + descent;
    if (style.lineHeightMultiple() > 0)
        height *= style.lineHeightMultiple();
    if (style.minimumLineHeight() > 0)
        height = std::max(height, style.minimumLineHeight());
    if (style.maximumLineHeight() > 0)
        height = std::min(height, style.maximumLineHeight());
    return height;
}

// Printable ASCII and the space: never a separator, a tab or an attachment; of them only the space
// is white space.
bool isPlainAscii(char16_t c) {
    return c >= u' ' && c < 0x7F;
}

// Where a stretch of plain characters (isPlainAscii) leaves the line being broken.
struct PlainCharacters {
    NSUInteger end;              // the first character not laid out
    CGFloat x;                   // the right edge of the last one laid out
    size_t count;                // offsets written
    NSUInteger breakOpportunity; // after the last space, or as it was
    bool overflows;              // the character at `end` does not fit
};

// Lays out plain characters from `plain.end` up to `stop` or the first other character, with the
// advances of their run's font, writing their right edges to `offsets`. A character other than the
// space that does not fit within `limit` stops the stretch (unless it starts the line at
// `lineStart`). Kept out of line so that its loop runs on registers.
[[gnu::noinline]] void layOutPlainCharacters(PlainCharacters& plain, const char16_t* characters,
                                             NSUInteger stop, NSUInteger lineStart, const CGFloat* advances,
                                             CGFloat limit, CGFloat* offsets) {
    // `characters` is the start of the whole text, not of the stretch, so `p - characters` is a
    // text index that can be compared with `lineStart` and stored as a break opportunity.
    const char16_t* p = characters + plain.end;
    const char16_t* const end = characters + stop;
    CGFloat* out = offsets + plain.count;
    CGFloat x = plain.x;
    NSUInteger breakOpportunity = plain.breakOpportunity;
    bool overflows = false;
    for (; p < end; ++p) {
        // The subtraction is unsigned, so a character below the space wraps to a huge value and
        // one comparison rejects both ends: a newline (0x0A) wraps, "~" gives 94 and passes, 0x7F
        // gives 95 and stops.
        const unsigned index = static_cast<unsigned>(*p) - u' ';
        if (index > 0x7E - u' ')
            break; // not plain
        const CGFloat width = advances[index];
        const CGFloat right = x + width;
        if (index == 0) { // the space: a break opportunity after it, and it never overflows
            x = right;
            *out++ = x;
            breakOpportunity = static_cast<NSUInteger>(p - characters) + 1;
            continue;
        }
        // The first character of a line is accepted however wide it is; otherwise a very narrow
        // line would take nothing and the layout would never advance. A character without width
        // never overflows.
        if (right > limit && width > 0 && static_cast<NSUInteger>(p - characters) > lineStart) {
            overflows = true;
            break;
        }
        x = right;
        *out++ = x;
    }
    // On overflow, `end` is the character that did not fit and `x` excludes it. The caller decides
    // whether to cut there or at the break opportunity.
    plain = {static_cast<NSUInteger>(p - characters), x, static_cast<size_t>(out - offsets), breakOpportunity,
             overflows};
}

} // namespace

// Reads attribute runs front to back without a lookup per character.
class NSTypesetter::RunReader {
public:
    RunReader(NSTypesetter& typesetter, const NSTextStorage& storage)
        : _typesetter(typesetter), _storage(storage) {}
    const NSAttributes& at(NSUInteger index) {
        seek(index);
        return *_attributes;
    }
    // The font of the run holding the character, looked up once per run.
    const NSFont& fontAt(NSUInteger index) {
        seek(index);
        return *_font;
    }
    // The advances of printable ASCII in that font (see isPlainAscii).
    const CGFloat* asciiAdvancesAt(NSUInteger index) {
        // The table is fetched only when a run turns out to hold printable ASCII, so other runs do
        // not pay for building it.
        seek(index);
        if (!_ascii)
            _ascii = _typesetter.asciiAdvances(_font);
        return _ascii->data();
    }
    // The end of the run holding the character.
    NSUInteger runEndAt(NSUInteger index) {
        seek(index);
        return NSMaxRange(_run);
    }

private:
    // Moves to the run holding the index, or does nothing if it is the current one. The reader
    // keeps a pointer to the storage's attributes, so the storage must not be edited while a
    // reader is in use.
    void seek(NSUInteger index) {
        if (_attributes && index >= _run.location && index < NSMaxRange(_run))
            return;
        _attributes = &_storage.attributesAtIndex(index, &_run);
        // An empty run is widened to one character. Otherwise runEndAt would return the index
        // itself, and the line breaker would wait forever at the same character.
        if (_run.length == 0)
            _run = NSMakeRange(index, 1);
        auto font = fontOf(*_attributes);
        // A new run often changes only something like the color. While the font object stays the
        // same, its advance table is kept.
        if (font != _font) {
            _font = std::move(font);
            _ascii = nullptr;
        }
    }

    NSTypesetter& _typesetter;
    const NSTextStorage& _storage;
    const NSAttributes* _attributes = nullptr;
    std::shared_ptr<NSFont> _font;
    std::shared_ptr<const AsciiAdvances> _ascii;
    NSRange _run{};
};

std::shared_ptr<const NSTypesetter::AsciiAdvances>
NSTypesetter::asciiAdvances(const std::shared_ptr<NSFont>& font) {
    // Fonts are matched by object identity, so two equal fonts held as separate objects get
    // separate tables.
    for (const auto& entry : _asciiAdvances) {
        if (entry.font == font)
            return entry.advances;
    }
    auto advances = std::make_shared<AsciiAdvances>();
    // Entry i belongs to the character space + i, the same index that layOutPlainCharacters
    // computes; "A" (0x41) is at 33.
    for (size_t i = 0; i < advances->size(); ++i)
        (*advances)[i] = font->advanceForCharacter(static_cast<char16_t>(u' ' + i));
    // Slots are refilled in turn, so a full cache drops its oldest table. A RunReader still using
    // that table shares ownership of it and is not affected.
    auto& entry = _asciiAdvances[_nextAsciiAdvances];
    _nextAsciiAdvances = (_nextAsciiAdvances + 1) % _asciiAdvances.size();
    entry.font = font;
    entry.advances = advances;
    return advances;
}

// An explicit base direction wins. Otherwise the first strong character decides: in "12 " followed
// by a Hebrew letter, the digits and the space are passed over and the result is true. A range
// without strong characters, including an empty one, counts as left to right.
bool NSParagraphIsRightToLeft(NSWritingDirection base, std::u16string_view text, NSRange paragraphRange) {
    if (base == NSWritingDirectionRightToLeft)
        return true;
    if (base == NSWritingDirectionLeftToRight)
        return false;
    NSUInteger end = std::min<NSUInteger>(NSMaxRange(paragraphRange), text.size());
    for (NSUInteger i = paragraphRange.location; i < end; ++i) {
        char16_t c = text[i];
        if (isStrongRightToLeft(c))
            return true;
        if (isStrongLeftToRight(c))
            return false;
    }
    return false;
}

std::shared_ptr<NSTypesetter> NSTypesetter::sharedSystemTypesetter() {
    return NSATSTypesetter::make();
}

// The layout manager is held weakly, so null is returned once it is gone as well as when it has no
// storage.
std::shared_ptr<NSTextStorage> NSTypesetter::attributedString() const {
    auto layoutManager = _layoutManager.lock();
    return layoutManager ? layoutManager->textStorage() : nullptr;
}

NSRange NSTypesetter::characterRangeForGlyphRange(NSRange glyphRange, NSRange* actualGlyphRange) const {
    auto layoutManager = _layoutManager.lock();
    if (layoutManager)
        return layoutManager->characterRangeForGlyphRange(glyphRange, actualGlyphRange);
    // Without a layout manager, glyphs and characters are taken to match one to one, and the range
    // is returned unchanged.
    if (actualGlyphRange)
        *actualGlyphRange = glyphRange;
    return glyphRange;
}

NSRange NSTypesetter::glyphRangeForCharacterRange(NSRange characterRange,
                                                  NSRange* actualCharacterRange) const {
    auto layoutManager = _layoutManager.lock();
    if (layoutManager)
        return layoutManager->glyphRangeForCharacterRange(characterRange, actualCharacterRange);
    if (actualCharacterRange)
        *actualCharacterRange = characterRange;
    return characterRange;
}

void NSTypesetter::getLineFragmentRect(NSRect* lineFragmentRect, NSRect* lineFragmentUsedRect,
                                       NSRect* remainingRect, NSUInteger startingGlyphIndex,
                                       NSRect proposedRect, CGFloat lineSpacing,
                                       CGFloat paragraphSpacingBefore, CGFloat paragraphSpacingAfter) {
    NSRect proposed = proposedRect;
    // The container is asked for room that includes all the spacing, while the used rectangle
    // below leaves it out. Height 16 with 10 before, 2 of line spacing and 6 after requests 34;
    // the used rectangle then starts 10 below the fragment's top and is 16 high.
    proposed.size.height += paragraphSpacingBefore + lineSpacing + paragraphSpacingAfter;
    NSRect remaining = NSZeroRect;
    NSRect fragment = proposed;
    // Without a container the proposed rectangle is accepted as it is, and nothing remains.
    if (auto container = _currentTextContainer.lock()) {
        NSWritingDirection direction =
            _paragraphStyle ? _paragraphStyle->baseWritingDirection() : NSWritingDirectionNatural;
        fragment =
            container->lineFragmentRectForProposedRect(proposed, startingGlyphIndex, direction, &remaining);
    }
    if (lineFragmentRect)
        *lineFragmentRect = fragment;
    if (lineFragmentUsedRect) {
        *lineFragmentUsedRect = NSMakeRect(fragment.origin.x, fragment.origin.y + paragraphSpacingBefore,
                                           fragment.size.width, proposedRect.size.height);
    }
    if (remainingRect)
        *remainingRect = remaining;
}

NSTypesetter::ParagraphLayout
NSTypesetter::layoutParagraph(const std::shared_ptr<NSLayoutManager>& layoutManager,
                              const std::shared_ptr<NSTextContainer>& textContainer, size_t containerIndex,
                              NSRange paragraphRange, NSUInteger startGlyphIndex, CGFloat top,
                              bool firstInContainer) {
    ParagraphLayout result;
    // Set before the early return, so that a caller without storage or container sees that no
    // glyph was consumed.
    result.nextGlyphIndex = startGlyphIndex;
    auto storage = layoutManager ? layoutManager->textStorage() : nullptr;
    if (!storage || !textContainer)
        return result;

    _layoutManager = layoutManager;
    _currentTextContainer = textContainer;
    _paragraphRange = paragraphRange;

    const std::u16string& text = storage->string();
    // An empty paragraph range stands for the extra line at the end of the text. It has no
    // character to take attributes from and produces exactly one line without glyphs.
    const bool extraLine = paragraphRange.length == 0;
    RunReader runs(*this, *storage);

    // The attributes that style the paragraph: its first character's, or for the extra line the
    // text view's typing attributes (else the last character's).
    NSAttributes extraAttributes;
    if (extraLine) {
        auto textView = layoutManager->firstTextView();
        if (textView) {
            extraAttributes = textView->typingAttributes();
        } else if (!text.empty()) {
            extraAttributes = storage->attributesAtIndex(text.size() - 1);
        }
    }
    const NSAttributes& styleAttributes = extraLine ? extraAttributes : runs.at(paragraphRange.location);
    const auto extraFont = extraLine ? fontOf(extraAttributes) : nullptr;
    _paragraphStyle = paragraphStyleOf(styleAttributes);
    const NSParagraphStyle& style = *_paragraphStyle;
    const bool rightToLeft = paragraphIsRightToLeft(style, text, paragraphRange);

    const CGFloat containerWidth = textContainer->size().width;
    const CGFloat containerHeight = textContainer->size().height;
    const CGFloat padding = textContainer->lineFragmentPadding();
    const NSUInteger paragraphEnd = NSMaxRange(paragraphRange);

    // The line start's attributes are answered only while its line is laid out.
    struct ForgetLineStart {
        NSTypesetter& typesetter;
        // A destructor covers the early return for a full container as well as the normal end. The
        // pointer must not outlive this call, since for the extra line it points to the local
        // `extraAttributes`.
        ~ForgetLineStart() {
            typesetter._lineStartAttributes = nullptr;
            typesetter._lineStartGlyph = NSNotFound;
        }
    } forgetLineStart{*this};

    CGFloat y = top;
    NSUInteger glyph = extraLine ? text.size() : startGlyphIndex;
    // The x offsets of the line being broken, room for the rest of the paragraph; a line takes
    // them over when it uses most of them (the paragraph's last line, mostly) and a copy otherwise,
    // so that no line keeps room for the whole paragraph.
    std::vector<CGFloat> offsets;
    while (true) {
        // Compared with the paragraph's start, not the start of this call: a paragraph continued
        // in another container gets neither the first-line indent nor the spacing before.
        const bool firstLine = glyph == paragraphRange.location;
        const CGFloat head = firstLine ? style.firstLineHeadIndent() : style.headIndent();
        const CGFloat tail = style.tailIndent();
        const CGFloat leadingInset = head;
        // A positive tail indent is measured from the leading edge, a negative one from the
        // trailing edge. In a container 300 wide, 250 leaves an inset of 50 and -20 an inset of
        // 20. With a head indent of 10, the first case gives a width of 240.
        const CGFloat trailingInset = tail > 0 ? std::max<CGFloat>(0, containerWidth - tail) : -tail;
        const CGFloat proposedX = rightToLeft ? trailingInset : leadingInset;
        const CGFloat proposedWidth = std::max<CGFloat>(0, containerWidth - leadingInset - trailingInset);
        const CGFloat spacingBefore = firstLine ? style.paragraphSpacingBefore() : 0;

        _lineStartGlyph = glyph;
        _lineStartAttributes = extraLine ? &extraAttributes : &runs.at(glyph);
        const NSFont& firstFont = extraLine ? *extraFont : runs.fontAt(glyph);
        const CGFloat firstAscent = firstFont.ascender();
        const CGFloat firstDescent = -firstFont.descender();
        // Only a first guess from the font at the line's start; the real height is known once the
        // line has been broken.
        CGFloat proposedHeight = lineHeightFor(firstAscent, firstDescent, style);

        NSRect fragment{}, used{}, remaining{};
        getLineFragmentRect(&fragment, &used, &remaining, glyph,
                            NSMakeRect(proposedX, y, proposedWidth, proposedHeight), style.lineSpacing(),
                            spacingBefore, 0);

        // Break the line within the fragment's width.
        NSUInteger lineEnd = glyph;
        size_t offsetCount = 0;
        std::vector<std::pair<NSUInteger, NSRect>> attachments;
        // Fills `offsets` with 0 and then the right edge of each glyph, so entry k is the left
        // edge of glyph k of the line and n glyphs need n + 1 entries. It starts from scratch on
        // each call, so it can run again for a different width.
        auto breakLine = [&](CGFloat available) {
            // At most one offset per glyph of the paragraph's rest, and one for the start.
            if (offsets.size() < paragraphEnd - glyph + 2)
                offsets.resize(paragraphEnd - glyph + 2);
            CGFloat* out = offsets.data();
            size_t count = 0;
            out[count++] = 0;
            attachments.clear();
            // The small tolerance keeps rounding in the summed advances from pushing out a glyph
            // that fits exactly.
            const CGFloat limit = available + 1e-9;
            CGFloat x = 0;
            NSUInteger lastBreak = NSNotFound;
            NSUInteger i = glyph;
            const bool charWrapping = style.lineBreakMode() == NSLineBreakByCharWrapping;
            // The glyph at `i` does not fit: the line ends at `breakAt`.
            auto cutAt = [&](NSUInteger breakAt) {
                // Drops what was measured past the break. With "ab cd", advances of 10 and a limit
                // of 45, "d" would end at 50, so the cut is at 3, after the space: four offsets
                // remain (0, 10, 20, 30) and "cd" starts the next line.
                count = breakAt - glyph + 1;
                while (!attachments.empty() && attachments.back().first >= breakAt)
                    attachments.pop_back();
                i = breakAt;
            };
            // The advances of the plain characters in the run that ends at `asciiEnd`.
            const CGFloat* ascii = nullptr;
            NSUInteger asciiEnd = 0;
            while (i < paragraphEnd) {
                char16_t c = text[i];
                if (isPlainAscii(c)) {
                    // The table holds for one run only, so it is looked up again once the run's
                    // end is reached. Starting `asciiEnd` at 0 forces the first lookup.
                    if (i >= asciiEnd) {
                        ascii = runs.asciiAdvancesAt(i);
                        asciiEnd = runs.runEndAt(i);
                    }
                    PlainCharacters plain{i, x, count, lastBreak, false};
                    layOutPlainCharacters(plain, text.data(), std::min(asciiEnd, paragraphEnd), glyph, ascii,
                                          limit, out);
                    i = plain.end;
                    x = plain.x;
                    count = plain.count;
                    lastBreak = plain.breakOpportunity;
                    if (plain.overflows) {
                        cutAt((charWrapping || lastBreak == NSNotFound) ? i : lastBreak);
                        break;
                    }
                    continue;
                }
                if (isParagraphSeparator(c)) {
                    // A separator stays on the line it ends and takes an offset without width,
                    // which keeps one offset per glyph. A carriage return and the newline after it
                    // are consumed together so that they end one line, not two.
                    out[count++] = x;
                    ++i;
                    if (c == u'\r' && i < paragraphEnd && text[i] == u'\n') {
                        out[count++] = x;
                        ++i;
                    }
                    break;
                }
                if (c == NSLineSeparatorCharacter) {
                    out[count++] = x;
                    ++i;
                    break;
                }
                CGFloat width = 0;
                bool isAttachment = false;
                NSRect attachmentBounds{};
                if (c == NSAttachmentCharacter) {
                    const NSAttributes& attributes = runs.at(i);
                    auto it = attributes.find(NSAttachmentAttributeName);
                    if (it != attributes.end()) {
                        // An attachment character whose attributes carry no attachment is measured
                        // below like an ordinary character of its font.
                        if (auto attachment = it->second.object<NSTextAttachment>()) {
                            isAttachment = true;
                            attachmentBounds = attachment->attachmentBoundsForTextContainer(
                                textContainer, fragment, NSMakePoint(fragment.origin.x + padding + x, 0), i);
                            width = attachmentBounds.size.width;
                        }
                    }
                }
                if (!isAttachment) {
                    if (c == u'\t') {
                        CGFloat interval = style.defaultTabInterval() > 0 ? style.defaultTabInterval() : 28;
                        // Advances to the next multiple of the interval strictly past x: with 28,
                        // a tab at x 30 is 26 wide and ends at 56, and a tab at exactly 28 is a
                        // full 28 wide.
                        width = (std::floor(x / interval) + 1) * interval - x;
                    } else {
                        width = runs.fontAt(i).advanceForCharacter(c);
                    }
                }
                const bool space = isWhitespace(c);
                if (!space && width > 0 && i > glyph && x + width > limit) {
                    // The glyph does not fit: an attachment (or any glyph when wrapping by
                    // character, or when the line has no break opportunity) goes to the next
                    // line; a word goes there from its start.
                    cutAt((isAttachment || charWrapping || lastBreak == NSNotFound) ? i : lastBreak);
                    break;
                }
                if (isAttachment) {
                    attachments.emplace_back(i, attachmentBounds);
                    if (i > glyph)
                        lastBreak = i;
                }
                x += width;
                out[count++] = x;
                ++i;
                if (space || isAttachment)
                    lastBreak = i;
            }
            offsetCount = count;
            lineEnd = i;
        };
        breakLine(fragment.size.width - 2 * padding);

        // Height of the glyphs on the line.
        CGFloat ascent = 0, descent = 0;
        // Happens for the extra line, which has no glyphs to measure and takes its height from the
        // font chosen for it.
        if (lineEnd == glyph) {
            ascent = firstAscent;
            descent = firstDescent;
        } else {
            // A run at a time: its glyphs share a font; attachments bring their own bounds.
            size_t attachmentCursor = 0;
            for (NSUInteger i = glyph; i < lineEnd;) {
                if (attachmentCursor < attachments.size() && attachments[attachmentCursor].first == i) {
                    const NSRect& bounds = attachments[attachmentCursor].second;
                    // Attachment bounds are relative to the baseline: a bottom at -4 and a height
                    // of 20 give ascent 16 and descent 4.
                    ascent = std::max(ascent, NSMaxY(bounds));
                    descent = std::max(descent, -NSMinY(bounds));
                    ++attachmentCursor;
                    ++i;
                    continue;
                }
                const NSFont& font = runs.fontAt(i);
                ascent = std::max(ascent, font.ascender());
                descent = std::max(descent, -font.descender());
                NSUInteger next = std::min(lineEnd, runs.runEndAt(i));
                // Stops the step at the next attachment even in the middle of a run, so that its
                // bounds are not skipped.
                if (attachmentCursor < attachments.size())
                    next = std::min<NSUInteger>(next, attachments[attachmentCursor].first);
                i = std::max(next, i + 1);
            }
        }
        const CGFloat lineHeight = lineHeightFor(ascent, descent, style);
        const bool lastLine = extraLine || lineEnd >= paragraphEnd;
        const CGFloat spacingAfter = lastLine ? style.paragraphSpacing() : 0;
        // The first request assumed the first font's height and no spacing after. If a taller run
        // turned up, or this line ends a paragraph with spacing, the container is asked again with
        // the real values.
        if (lineHeight != proposedHeight || spacingAfter != 0) {
            CGFloat previousWidth = fragment.size.width;
            getLineFragmentRect(&fragment, &used, &remaining, glyph,
                                NSMakeRect(proposedX, y, proposedWidth, lineHeight), style.lineSpacing(),
                                spacingBefore, spacingAfter);
            if (fragment.size.width < previousWidth)
                breakLine(fragment.size.width - 2 * padding);
        }

        // The first line in a container is kept even if it is too tall, since otherwise a small
        // container would never take any text. A later line that does not fit ends the call, and
        // `nextGlyphIndex` names its first glyph so that layout can resume there.
        if (!(firstInContainer && result.lines.empty()) && NSMaxY(fragment) > containerHeight) {
            result.complete = false;
            result.nextGlyphIndex = glyph;
            return result;
        }

        // Where the glyphs go: the text width leaves out trailing white space and separators.
        CGFloat textWidth = 0;
        for (NSUInteger i = lineEnd; i > glyph; --i) {
            char16_t c = text[i - 1];
            if (!isWhitespace(c) && !isParagraphSeparator(c) && c != NSLineSeparatorCharacter) {
                // `i` is one past the last visible character, so this offset is that character's
                // right edge. For "ab " with advances of 10 the width is 20; a line of white space
                // alone keeps 0.
                textWidth = offsets[i - glyph];
                break;
            }
        }
        const CGFloat available = std::max<CGFloat>(0, fragment.size.width - 2 * padding);
        NSTextAlignment alignment = style.alignment();
        // Natural and justified lines both start from the side given by the paragraph's direction.
        if (alignment == NSTextAlignmentNatural || alignment == NSTextAlignmentJustified) {
            alignment = rightToLeft ? NSTextAlignmentRight : NSTextAlignmentLeft;
        }
        CGFloat glyphOriginX = fragment.origin.x + padding;
        if (alignment == NSTextAlignmentRight) {
            // In a fragment from 0 to 200 with padding 5 and text 80 wide, right alignment starts
            // at 115 and centering at 60. Trailing white space is not counted, so it hangs past
            // the right edge instead of shifting the text.
            glyphOriginX = NSMaxX(fragment) - padding - textWidth;
        } else if (alignment == NSTextAlignmentCenter) {
            glyphOriginX = fragment.origin.x + padding + std::max<CGFloat>(0, (available - textWidth) / 2);
        }

        NSLineFragment line;
        line.glyphRange = NSMakeRange(extraLine ? text.size() : glyph, extraLine ? 0 : lineEnd - glyph);
        line.rect = fragment;
        line.usedRect =
            NSMakeRect(glyphOriginX - padding, used.origin.y, textWidth + 2 * padding, used.size.height);
        // Height beyond ascent plus descent goes above the text. With 10 of spacing before, a line
        // height of 24 and descent 4, the baseline is 10 + 20 = 30 below the fragment's top.
        line.baselineOffset = (used.origin.y - fragment.origin.y) + (lineHeight - descent);
        line.glyphOriginX = glyphOriginX;
        if (extraLine) {
            line.glyphOffsets = {0};
        } else if (offsetCount * 2 >= offsets.size()) {
            offsets.resize(offsetCount);
            line.glyphOffsets = std::move(offsets);
            offsets = {};
        } else {
            line.glyphOffsets.assign(offsets.begin(),
                                     offsets.begin() + static_cast<std::ptrdiff_t>(offsetCount));
        }
        line.attachments = std::move(attachments);
        line.containerIndex = containerIndex;
        line.rightToLeft = rightToLeft;
        result.lines.push_back(std::move(line));

        // The fragment includes line and paragraph spacing, so the next line starts right at its
        // bottom edge.
        y = NSMaxY(fragment);
        glyph = lineEnd;
        result.nextGlyphIndex = extraLine ? text.size() : lineEnd;
        if (lastLine)
            break;
    }
    return result;
}
