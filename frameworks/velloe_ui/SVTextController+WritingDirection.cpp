/*
 * Sets the writing direction of the paragraphs a range touches, as one edit of the text view. The
 * range is widened to whole paragraphs, the view is asked, the stored note styles are replaced,
 * and restyling then carries the direction into the rendered paragraph style. An empty text or a
 * refused edit changes nothing.
 */
#include "appkit/text/NSTextView.h"
#include "foundation/NSString.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/TTTextStorage.h"

void SVTextController::setParagraphWritingDirectionInRange(NSRange range, int32_t direction,
                                                           const std::shared_ptr<NSTextView>& textView) {
    auto storage = textView ? std::dynamic_pointer_cast<TTTextStorage>(textView->textStorage()) : nullptr;
    if (!storage || storage->length() == 0)
        return;
    // This copy stays valid throughout the loop, because only attributes change and no character
    // moves.
    const std::u16string text = storage->string();
    const NSRange paragraphs = NSString::paragraphRangeForRange(text, NSClampRange(range, text.size()));
    if (paragraphs.length == 0)
        return;
    if (!textView->shouldChangeTextInRange(paragraphs, std::nullopt))
        return;
    storage->beginEditing();
    NSUInteger location = paragraphs.location;
    while (location < NSMaxRange(paragraphs)) {
        const NSRange paragraph = NSString::paragraphRangeForRange(text, NSMakeRange(location, 0));
        auto current =
            NSDictionaryValue(storage->attributesAtIndex(paragraph.location), TTAttributeNameParagraphStyle)
                .object<TTParagraphStyle>();
        // Copying keeps the paragraph's list kind, indent and tracking identity; only the
        // direction differs.
        auto style = current ? current->mutableCopy() : TTMutableParagraphStyle::make();
        style->setWritingDirection(direction);
        storage->addAttribute(TTAttributeNameParagraphStyle, NSAny(style->copy()), paragraph);
        // Ends the loop if a paragraph range fails to advance, which would otherwise repeat
        // forever.
        if (NSMaxRange(paragraph) <= location)
            break;
        location = NSMaxRange(paragraph);
    }
    storage->endEditing();
    styleText(*storage, paragraphs);
    setUserChangedWritingDirection(true);
    textView->didChangeText();
}
