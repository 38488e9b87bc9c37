// Layout of the text system: exact line fragments, indents and spacing, attachments, the
// typesetter hook, hit testing and incremental re-layout.
#include <gtest/gtest.h>

#include "TextSystemTestSupport.h"

#include "appkit/NSFont.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSParagraphStyle.h"
#include "appkit/text/NSTextAttachment.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextStorage.h"
#include "foundation/NSString.h"

namespace {

struct Network {
    std::shared_ptr<NSTextStorage> storage;
    std::shared_ptr<NSLayoutManager> layoutManager;
    std::shared_ptr<NSTextContainer> container;
};

// Font 12: advance 6, ascender 9, descender -3, line height 12.
Network makeNetwork(const std::u16string& text, CGFloat width = 110, NSAttributes attributes = plain()) {
    Network network;
    network.storage = NSTextStorage::make(NSAttributedString(text, attributes));
    network.layoutManager = NSLayoutManager::make();
    network.storage->addLayoutManager(network.layoutManager);
    network.container = NSTextContainer::make(NSMakeSize(width, NSTextContainerUnboundedLength));
    network.layoutManager->addTextContainer(network.container);
    return network;
}

struct LineCase {
    NSRange glyphRange;
    NSRect rect;
    NSRect used;
};

std::vector<LineCase> linesOf(const Network& network) {
    std::vector<LineCase> lines;
    network.layoutManager->enumerateLineFragmentsForGlyphRange(
        NSMakeRange(0, network.storage->length()),
        [&](NSRect rect, NSRect used, const std::shared_ptr<NSTextContainer>&, NSRange glyphRange, bool&) {
            lines.push_back({glyphRange, rect, used});
        });
    return lines;
}

void expectLines(const Network& network, const std::vector<LineCase>& expected) {
    auto lines = linesOf(network);
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        EXPECT_EQ(lines[i].glyphRange, expected[i].glyphRange);
        EXPECT_EQ(lines[i].rect, expected[i].rect) << NSStringFromRect(lines[i].rect);
        EXPECT_EQ(lines[i].used, expected[i].used) << NSStringFromRect(lines[i].used);
    }
}

} // namespace

TEST(TextLayout, WrapsWordsWithinTheContainerWidthLessPadding) {
    // 100 points of room between the paddings: 16 glyphs of 6 points.
    auto network = makeNetwork(u"aaaa bbbb cccc dddd\nxx");
    expectLines(network, {
                             {{0, 15}, {{0, 0}, {110, 12}}, {{0, 0}, {94, 12}}}, // trailing space not counted
                             {{15, 5}, {{0, 12}, {110, 12}}, {{0, 12}, {34, 12}}},
                             {{20, 2}, {{0, 24}, {110, 12}}, {{0, 24}, {22, 12}}},
                         });
    EXPECT_EQ(network.layoutManager->usedRectForTextContainer(network.container), NSMakeRect(0, 0, 94, 36));
    EXPECT_EQ(network.layoutManager->extraLineFragmentRect(), NSZeroRect);
    EXPECT_EQ(network.layoutManager->locationForGlyphAtIndex(16), NSMakePoint(11, 9));
}

TEST(TextLayout, WordLongerThanTheLineBreaksByCharacter) {
    auto network = makeNetwork(u"abcdefghijklmnopqrstuvwxyz");
    expectLines(network, {
                             {{0, 16}, {{0, 0}, {110, 12}}, {{0, 0}, {106, 12}}},
                             {{16, 10}, {{0, 12}, {110, 12}}, {{0, 12}, {70, 12}}},
                         });
}

TEST(TextLayout, TextEndingWithANewlineHasAnExtraLineFragment) {
    auto network = makeNetwork(u"ab\n");
    EXPECT_EQ(network.layoutManager->extraLineFragmentRect(), NSMakeRect(0, 12, 110, 12));
    EXPECT_EQ(network.layoutManager->extraLineFragmentUsedRect(), NSMakeRect(0, 12, 10, 12));
    EXPECT_EQ(network.layoutManager->usedRectForTextContainer(network.container), NSMakeRect(0, 0, 22, 24));

    auto empty = makeNetwork(u"");
    EXPECT_EQ(empty.layoutManager->extraLineFragmentRect(), NSMakeRect(0, 0, 110, 12));
    EXPECT_EQ(empty.layoutManager->lineFragmentRectForGlyphAtIndex(0), NSZeroRect);
}

TEST(TextLayout, ParagraphStyleIndentsAndSpacing) {
    auto style = NSMutableParagraphStyle::make();
    style->setFirstLineHeadIndent(20);
    style->setHeadIndent(10);
    style->setTailIndent(-10);
    style->setParagraphSpacingBefore(4);
    style->setParagraphSpacing(6);
    style->setLineSpacing(2);
    NSAttributes attributes = plain();
    attributes[NSParagraphStyleAttributeName] = NSAny(style->copy());
    // First line: 110 - 20 - 10 = 80 wide, 70 for glyphs (11 glyphs); others 90 wide, 80 for glyphs.
    auto network = makeNetwork(u"aaaa bbbb cccc dddd", 110, attributes);
    expectLines(network, {
                             // before 4 + line 12 + lineSpacing 2
                             {{0, 10}, {{20, 0}, {80, 18}}, {{20, 4}, {64, 12}}},
                             // line 12 + lineSpacing 2 + paragraph spacing 6
                             {{10, 9}, {{10, 18}, {90, 20}}, {{10, 18}, {64, 12}}},
                         });
    EXPECT_EQ(network.layoutManager->boundingRectForGlyphRange(NSMakeRange(10, 4), network.container),
              NSMakeRect(15, 18, 24, 20));
}

TEST(TextLayout, RightToLeftParagraphLeadsFromTheRightEdge) {
    auto style = NSMutableParagraphStyle::make();
    style->setBaseWritingDirection(NSWritingDirectionRightToLeft);
    style->setHeadIndent(10);
    style->setFirstLineHeadIndent(10);
    NSAttributes attributes = plain();
    attributes[NSParagraphStyleAttributeName] = NSAny(style->copy());
    auto network = makeNetwork(u"abc", 110, attributes);
    expectLines(network, {{{0, 3}, {{0, 0}, {100, 12}}, {{72, 0}, {28, 12}}}});

    // Natural direction follows the first strong character.
    auto hebrew = makeNetwork(u"\u05d0\u05d1", 110);
    expectLines(hebrew, {{{0, 2}, {{0, 0}, {110, 12}}, {{88, 0}, {22, 12}}}});
}

TEST(TextLayout, AttachmentTakesItsBoundsAndWrapsAsAUnit) {
    auto attachment = NSTextAttachment::make();
    attachment->setBounds(NSMakeRect(0, -4, 50, 30));
    NSAttributedString text(u"aaaaaaaaaa\ufffcb", plain());
    NSMutableAttributedString styled(text);
    styled.addAttribute(NSAttachmentAttributeName, NSAny(attachment), NSMakeRange(10, 1));
    auto network = makeNetwork(u"");
    network.storage->setAttributedString(styled);
    // 60 points of text leave 40: the 50-point attachment starts the next line.
    expectLines(network, {
                             {{0, 10}, {{0, 0}, {110, 12}}, {{0, 0}, {70, 12}}},
                             // ascent max(9, 26), descent max(3, 4): 30 points
                             {{10, 2}, {{0, 12}, {110, 30}}, {{0, 12}, {66, 30}}},
                         });
    EXPECT_EQ(network.layoutManager->attachmentFrameForGlyphAtIndex(10), NSMakeRect(5, 12, 50, 30));
    EXPECT_EQ(network.layoutManager->attachmentSizeForGlyphAtIndex(10), NSMakeSize(50, 30));
    EXPECT_TRUE(CGRectIsNull(network.layoutManager->attachmentFrameForGlyphAtIndex(11)));
}

namespace {
// A typesetter that moves every line fragment 30 points in and answers where it was asked.
class NarrowingTypesetter : public NSATSTypesetter {
public:
    void getLineFragmentRect(NSRect* lineFragmentRect, NSRect* usedRect, NSRect* remainingRect,
                             NSUInteger startingGlyphIndex, NSRect proposedRect, CGFloat lineSpacing,
                             CGFloat before, CGFloat after) override {
        NSATSTypesetter::getLineFragmentRect(lineFragmentRect, usedRect, remainingRect, startingGlyphIndex,
                                             proposedRect, lineSpacing, before, after);
        asked.push_back(startingGlyphIndex);
        lineFragmentRect->origin.x += 30;
        lineFragmentRect->size.width -= 30;
    }
    std::vector<NSUInteger> asked;
};
} // namespace

TEST(TextLayout, TypesetterHookNarrowsLineFragments) {
    auto network = makeNetwork(u"aaaa bbbb cccc\n");
    auto typesetter = std::make_shared<NarrowingTypesetter>();
    network.layoutManager->setTypesetter(typesetter);
    // 80 wide less padding: 11 glyphs, so "cccc" goes to the second line.
    expectLines(network, {
                             {{0, 10}, {{30, 0}, {80, 12}}, {{30, 0}, {64, 12}}},
                             {{10, 5}, {{30, 12}, {80, 12}}, {{30, 12}, {34, 12}}},
                         });
    EXPECT_EQ(network.layoutManager->extraLineFragmentRect(), NSMakeRect(30, 24, 80, 12));
    // The end of the text is asked about as the start of the extra line.
    EXPECT_NE(std::find(typesetter->asked.begin(), typesetter->asked.end(), 15u), typesetter->asked.end());
}

TEST(TextLayout, HitTestingAndRangesForRectangles) {
    auto network = makeNetwork(u"aaaa bbbb cccc dddd\nxx");
    auto& lm = *network.layoutManager;
    struct Case {
        NSPoint point;
        NSUInteger index;
        CGFloat fraction;
    } cases[] = {
        {{5, 5}, 0, 0},     // first glyph's left edge
        {{14, 5}, 1, 0.5},  // middle of the second glyph
        {{108, 5}, 14, 1},  // right of the line: its last glyph
        {{2, 30}, 20, 0},   // third line
        {{50, 500}, 21, 1}, // below the text: the last line
    };
    for (const auto& c : cases) {
        CGFloat fraction = -1;
        EXPECT_EQ(lm.glyphIndexForPoint(c.point, network.container, &fraction), c.index)
            << NSStringFromPoint(c.point);
        EXPECT_DOUBLE_EQ(fraction, c.fraction) << NSStringFromPoint(c.point);
    }
    EXPECT_EQ(lm.glyphRangeForBoundingRect(NSMakeRect(0, 13, 10, 2), network.container), NSMakeRange(15, 5));
    EXPECT_EQ(lm.glyphRangeForBoundingRect(NSMakeRect(0, 5, 10, 10), network.container), NSMakeRange(0, 20));
    NSRange effective{};
    EXPECT_EQ(lm.textContainerForGlyphAtIndex(21, &effective), network.container);
    EXPECT_EQ(effective, NSMakeRange(0, 22));
    // Past the laid-out glyphs there is no fragment.
    EXPECT_EQ(lm.lineFragmentRectForGlyphAtIndex(22, &effective), NSZeroRect);
    EXPECT_EQ(effective.location, NSNotFound);
}

// A click lands where the glyphs stand in the line's visual order: in right-to-left runs a
// glyph's leading edge is its right one, and beyond the text lies the end of the line on the side
// the paragraph writes towards. The caret of each index stands where a click puts it.
TEST(TextLayout, HitTestingFollowsTheVisualOrderOfBidirectionalText) {
    auto rightToLeft = NSMutableParagraphStyle::make();
    rightToLeft->setBaseWritingDirection(NSWritingDirectionRightToLeft);
    auto rightAligned = NSMutableParagraphStyle::make();
    rightAligned->setAlignment(NSTextAlignmentRight);
    auto styled = [](const std::shared_ptr<NSMutableParagraphStyle>& style) {
        NSAttributes attributes = plain();
        if (style)
            attributes[NSParagraphStyleAttributeName] = NSAny(style->copy());
        return attributes;
    };
    // Glyphs are 6 wide; the text runs from 5 to 105 across the container.
    struct Case {
        const char* name;
        std::u16string text;
        std::shared_ptr<NSMutableParagraphStyle> style;
        CGFloat x;
        NSUInteger insertion; // the index a click there puts the caret at
    };
    const std::u16string hebrew = u"\u05d0\u05d1\u05d2\u05d3"; // four letters, right to left
    const std::vector<Case> cases = {
        {"left to right, before the text", u"abcd", nullptr, 2, 0},
        {"left to right, first glyph's right half", u"abcd", nullptr, 9, 1},
        {"left to right, after the text", u"abcd", nullptr, 60, 4},
        {"right-aligned left to right, left of the text", u"abcd", rightAligned, 40, 0},
        {"right-aligned left to right, last glyph's right half", u"abcd", rightAligned, 104, 4},
        // Hebrew from 81: the first letter stands at 99..105, the last at 81..87.
        {"right to left, right of the text", hebrew, nullptr, 107, 0},
        {"right to left, first letter's right half", hebrew, nullptr, 103, 0},
        {"right to left, first letter's left half", hebrew, nullptr, 100, 1},
        {"right to left, last letter's left half", hebrew, nullptr, 82, 4},
        {"right to left, left of the text", hebrew, nullptr, 40, 4},
        // Digits in a right-to-left paragraph read left to right, right-aligned from 81.
        {"right-to-left paragraph of digits, left of them", u"0640", rightToLeft, 40, 4},
        {"right-to-left paragraph of digits, right of them", u"0640", rightToLeft, 107, 0},
        {"right-to-left paragraph of digits, first digit's left half", u"0640", rightToLeft, 82, 0},
        // "ab " from 5, then the two letters reversed (\u05d1 at 23..29, \u05d0 at 29..35), " cd".
        {"mixed, the first letter's left half", u"ab \u05d0\u05d1 cd", nullptr, 30, 4},
        {"mixed, the first letter's right half", u"ab \u05d0\u05d1 cd", nullptr, 34, 3},
        {"mixed, the second letter's left half", u"ab \u05d0\u05d1 cd", nullptr, 24, 5},
        {"mixed, after the letters", u"ab \u05d0\u05d1 cd", nullptr, 42, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto network = makeNetwork(c.text, 110, styled(c.style));
        auto& lm = *network.layoutManager;
        CGFloat fraction = -1;
        NSUInteger glyph = lm.glyphIndexForPoint(NSMakePoint(c.x, 5), network.container, &fraction);
        EXPECT_EQ(glyph + (fraction > 0.5 ? 1 : 0), c.insertion)
            << "glyph " << glyph << ", fraction " << fraction;
    }
    // The caret of each index of the Hebrew line, and of its ends, where a click put it.
    auto network = makeNetwork(hebrew, 110);
    auto& lm = *network.layoutManager;
    EXPECT_DOUBLE_EQ(lm.insertionPointXForGlyph(0, false), 105);
    EXPECT_DOUBLE_EQ(lm.insertionPointXForGlyph(1, false), 99);
    EXPECT_DOUBLE_EQ(lm.insertionPointXForGlyph(3, true), 81);
    auto digits = makeNetwork(u"0640", 110, styled(rightToLeft));
    EXPECT_DOUBLE_EQ(digits.layoutManager->insertionPointXForGlyph(3, true), 81);
    EXPECT_DOUBLE_EQ(digits.layoutManager->insertionPointXForGlyph(1, false), 87);
    // Left to right, as before: the glyph offsets.
    auto latin = makeNetwork(u"abcd", 110);
    EXPECT_DOUBLE_EQ(latin.layoutManager->insertionPointXForGlyph(3, true), 29);
}

TEST(TextLayout, ContainersOfBoundedHeightFlowIntoTheNext) {
    auto network = makeNetwork(u"a\nb\nc\nd");
    network.container->setSize(NSMakeSize(110, 25));
    auto second = NSTextContainer::make(NSMakeSize(60, 100));
    network.layoutManager->addTextContainer(second);
    EXPECT_EQ(network.layoutManager->glyphRangeForTextContainer(network.container), NSMakeRange(0, 4));
    EXPECT_EQ(network.layoutManager->glyphRangeForTextContainer(second), NSMakeRange(4, 3));
    EXPECT_EQ(network.layoutManager->lineFragmentRectForGlyphAtIndex(4), NSMakeRect(0, 0, 60, 12));
}

TEST(TextLayout, EditsLayOutOnlyTheParagraphsTheyTouch) {
    std::u16string text;
    for (int i = 0; i < 2000; ++i)
        text += u"paragraph text\n";
    auto network = makeNetwork(text, 400);
    auto& lm = *network.layoutManager;

    // Showing the top needs only the top.
    EXPECT_EQ(lm.glyphRangeForBoundingRect(NSMakeRect(0, 0, 400, 30), network.container), NSMakeRange(0, 45));
    EXPECT_LT(lm.numberOfLaidOutParagraphs(), 10u);

    EXPECT_EQ(lm.lineFragmentRectForGlyphAtIndex(text.size() - 1), NSMakeRect(0, 1999 * 12, 400, 12));
    size_t typeset = lm.numberOfTypesetParagraphs();
    EXPECT_EQ(typeset, 2000u);

    // A line break inside paragraph 1000 makes it two; everything below moves down one line.
    network.storage->replaceCharactersInRange(NSMakeRange(1000 * 15 + 4, 0), u"\n");
    EXPECT_EQ(lm.lineFragmentRectForGlyphAtIndex(text.size()), NSMakeRect(0, 2000 * 12, 400, 12));
    EXPECT_EQ(lm.lineFragmentRectForGlyphAtIndex(1000 * 15 + 5), NSMakeRect(0, 1001 * 12, 400, 12));
    EXPECT_EQ(lm.numberOfTypesetParagraphs(), typeset + 2);

    // Deleting it joins them again.
    network.storage->deleteCharactersInRange(NSMakeRange(1000 * 15 + 4, 1));
    EXPECT_EQ(lm.lineFragmentRectForGlyphAtIndex(text.size() - 1), NSMakeRect(0, 1999 * 12, 400, 12));
    EXPECT_EQ(lm.numberOfTypesetParagraphs(), typeset + 3);

    // An attribute change re-lays only its paragraph, and a taller font moves what follows.
    network.storage->addAttribute(NSFontAttributeName, NSAny(NSFont::fontWithName("Helvetica", 24)),
                                  NSMakeRange(15, 3));
    EXPECT_EQ(lm.lineFragmentRectForGlyphAtIndex(15), NSMakeRect(0, 12, 400, 24));
    EXPECT_EQ(lm.lineFragmentRectForGlyphAtIndex(30), NSMakeRect(0, 36, 400, 12));
    EXPECT_EQ(lm.lineFragmentRectForGlyphAtIndex(text.size() - 1), NSMakeRect(0, 2000 * 12, 400, 12));
    EXPECT_EQ(lm.numberOfTypesetParagraphs(), typeset + 4);
}

TEST(TextLayout, EachCharacterIsFoundOnItsOwnLineInAnyOrderOfAskingAndAfterEdits) {
    // Fifty one-line paragraphs of five units: character c lies on the line at 12 * (c / 5).
    std::u16string text;
    for (int i = 0; i < 50; ++i)
        text += u"para\n";
    auto network = makeNetwork(text, 400);
    auto& lm = *network.layoutManager;
    // Along the text, back, to each neighbour, far off and back again.
    const NSUInteger asked[] = {0, 4, 5, 11, 10, 9, 249, 0, 125, 124, 130, 129, 3, 245, 244};
    const auto expectLinesAt = [&](NSUInteger offset, NSUInteger paragraphsBefore, const char* when) {
        for (NSUInteger c : asked) {
            EXPECT_EQ(lm.lineFragmentRectForGlyphAtIndex(c + offset),
                      NSMakeRect(0, 12 * static_cast<CGFloat>(c / 5 + paragraphsBefore), 400, 12))
                << when << ", character " << c + offset;
        }
    };
    expectLinesAt(0, 0, "as made");
    // Two paragraphs of four units in front: every character moves by eight and two lines down.
    network.storage->replaceCharactersInRange(NSMakeRange(0, 0), u"new\nnew\n");
    EXPECT_EQ(lm.lineFragmentRectForGlyphAtIndex(5), NSMakeRect(0, 12, 400, 12));
    expectLinesAt(8, 2, "after the insertion");
    // Gone again, with the paragraph asked last among them.
    lm.lineFragmentRectForGlyphAtIndex(6);
    network.storage->deleteCharactersInRange(NSMakeRange(0, 8));
    expectLinesAt(0, 0, "after the deletion");
}

TEST(TextLayout, ContainerWidthChangeLaysEverythingOutAgain) {
    auto network = makeNetwork(u"aaaa bbbb cccc dddd");
    EXPECT_EQ(linesOf(network).size(), 2u);
    network.container->setSize(NSMakeSize(300, NSTextContainerUnboundedLength));
    EXPECT_EQ(linesOf(network).size(), 1u);
    network.container->setLineFragmentPadding(0);
    EXPECT_EQ(network.layoutManager->lineFragmentUsedRectForGlyphAtIndex(0), NSMakeRect(0, 0, 114, 12));
}
