/*
 * Supports printing the editor's text: one part turns paper and margins into the area the text may
 * use, the other makes the layout manager lay text out at once instead of when it is next needed.
 */
#include "editor/SVMacTextViewPrintingUtilities.h"
#include "appkit/NSPrintInfo.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextStorage.h"
#include "appkit/text/NSTextView.h"

CGFloat SVMacTextViewPrintingUtilities::defaultTextPadding() {
    // The container is made only to read its default padding, so its size does not matter.
    static const CGFloat padding = NSTextContainer::make(NSMakeSize(100, 100))->lineFragmentPadding();
    return padding;
}

NSSize
SVMacTextViewPrintingUtilities::documentSizeForPrintInfo(const std::shared_ptr<NSPrintInfo>& printInfo) {
    const NSSize paper = printInfo ? printInfo->paperSize() : NSSize{};
    const CGFloat left = printInfo ? printInfo->leftMargin() : 0,
                  right = printInfo ? printInfo->rightMargin() : 0;
    const CGFloat top = printInfo ? printInfo->topMargin() : 0,
                  bottom = printInfo ? printInfo->bottomMargin() : 0;
    // A text container insets its lines by the padding, so adding it back puts the text itself on
    // the margins. With paper 612 wide, side margins of 72 and padding of 5, the width is 612 -
    // (144 - 10) = 478.
    return NSMakeSize(paper.width - (left + right - 2 * defaultTextPadding()), paper.height - (top + bottom));
}

void SVMacTextViewPrintingUtilities::doForegroundLayoutForTextView(
    const std::shared_ptr<NSTextView>& textView, NSUInteger index) {
    auto storage = textView ? textView->textStorage() : nullptr;
    auto layout = textView ? textView->layoutManager() : nullptr;
    const NSUInteger length = storage ? storage->length() : 0;
    if (!layout || index == 0 || length == 0)
        return;
    // An index past the end, NSNotFound included, is clamped to the last character so that the
    // one-character range stays valid.
    const NSUInteger character = index < length ? index : length - 1;
    const NSUInteger glyph = layout->glyphRangeForCharacterRange(NSMakeRange(character, 1)).location;
    // Only the side effect counts: asking which container holds a glyph forces layout through that
    // glyph. With one glyph per character, index 10 asks for glyph 9.
    if (glyph > 0)
        (void)layout->textContainerForGlyphAtIndex(glyph - 1, nullptr);
}
