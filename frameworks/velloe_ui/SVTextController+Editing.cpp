// The text controller's special cases of Return and Delete in lists, and named styles.
#include "appkit/text/NSTextView.h"
#include "foundation/NSString.h"
#include "foundation/NSUUID.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/SVTextStyle.h"
#include "velloe_ui/TTTextStorage.h"
#include <atomic>

namespace {
std::shared_ptr<TTParagraphStyle> noteStyleAtIndex(const TTTextStorage& storage, NSUInteger index) {
    // A caret at the end of the text has no character to read, so the caller gets nullptr, as it
    // does for a character without a note style.
    if (index >= storage.length())
        return nullptr;
    return NSDictionaryValue(storage.attributesAtIndex(index), TTAttributeNameParagraphStyle)
        .object<TTParagraphStyle>();
}

// The paragraph around a caret: its range with the terminator, and the end of its contents.
NSRange paragraphAt(const std::u16string& text, NSUInteger location, NSUInteger* contentsEnd) {
    // Only a newline separates paragraphs here. In "ab\ncd" location 1 gives {0, 3} with the
    // contents ending at 2; location 4 gives {3, 2}, as the last paragraph has no terminator to
    // include.
    NSUInteger start = location;
    while (start > 0 && text[start - 1] != u'\n')
        --start;
    NSUInteger end = location;
    while (end < text.size() && text[end] != u'\n')
        ++end;
    if (contentsEnd)
        *contentsEnd = end;
    return NSMakeRange(start, (end < text.size() ? end + 1 : end) - start);
}

std::shared_ptr<TTParagraphStyle> styleNamed(int32_t style,
                                             const std::shared_ptr<TTParagraphStyle>& previous) {
    auto named = TTMutableParagraphStyle::paragraphStyleNamed(style);
    if (previous)
        named->setIndent(TTParagraphStyle::isListStyle(style) ? previous->indent() : 0);
    named->setTrackingUUID(NSUUID::UUID().UUIDString());
    if (style == TTParagraphStyleChecklist)
        named->setTodo(TTTodo::todo());
    return named->copy();
}

// Gives the paragraph at `paragraph` the style, as one edit of the view.
bool restyleParagraph(SVTextController& controller, const std::shared_ptr<NSTextView>& textView,
                      NSRange paragraph, int32_t style) {
    auto storage = std::dynamic_pointer_cast<TTTextStorage>(textView->textStorage());
    if (!storage)
        return false;
    controller.setTextStyle(style, false, paragraph, *storage, textView);
    NSAttributes typing = textView->typingAttributes();
    // Read back from the storage so that typing continues with the very style the paragraph
    // carries, tracking UUID included. If the view refused the edit, this is the old style, and
    // typing stays in step with the text.
    if (auto applied = noteStyleAtIndex(*storage, paragraph.location))
        typing[TTAttributeNameParagraphStyle] = NSAny(applied);
    else
        typing[TTAttributeNameParagraphStyle] = NSAny(styleNamed(style, nullptr));
    textView->setTypingAttributes(typing);
    return true;
}
} // namespace

// Handles Return for a lone caret inside a list paragraph. False means nothing was touched and the
// key is still to be handled; true means it is dealt with, even where the view refused the edit.
bool SVTextController::insertNewlineForSpecialCasesInTextView(const std::shared_ptr<NSTextView>& textView) {
    auto storage = textView ? std::dynamic_pointer_cast<TTTextStorage>(textView->textStorage()) : nullptr;
    if (!storage || !textView->isEditable() || textView->selectedRanges().size() != 1)
        return false;
    NSRange selection = textView->selectedRange();
    if (selection.length != 0)
        return false;
    const std::u16string text = storage->string();
    NSUInteger contentsEnd = 0;
    NSRange paragraph = paragraphAt(text, selection.location, &contentsEnd);
    // The empty last line has no character to hold a style, so whether it is a list item is known
    // only from the typing attributes.
    auto style = paragraph.location < text.size()
                     ? noteStyleAtIndex(*storage, paragraph.location)
                     : NSDictionaryValue(textView->typingAttributes(), TTAttributeNameParagraphStyle)
                           .object<TTParagraphStyle>();
    if (!style || !style->isList())
        return false;
    if (contentsEnd == paragraph.location) {
        // An empty item: Return leaves the list.
        if (paragraph.location >= text.size()) {
            // With no character to restyle, leaving the list changes only what is typed next; the
            // storage is not edited.
            NSAttributes typing = textView->typingAttributes();
            typing[TTAttributeNameParagraphStyle] = NSAny(styleNamed(TTParagraphStyleBody, nullptr));
            textView->setTypingAttributes(typing);
            return true;
        }
        return restyleParagraph(*this, textView, paragraph, TTParagraphStyleBody);
    }
    // A new item of the same list, with an identity of its own: the inserted newline ends the
    // old item, and what followed the caret (with the old terminator) becomes the new item.
    NSAttributes attributes =
        storage->attributesAtIndex(contentsEnd > paragraph.location ? contentsEnd - 1 : paragraph.location);
    // Same kind and indent as the old item, but a new tracking UUID. The newline inserted below
    // carries the old style instead, so the text before the caret and its terminator remain one
    // paragraph with one identity.
    auto newStyle = styleNamed(style->style(), style);
    attributes[TTAttributeNameParagraphStyle] = NSAny(style);
    if (!textView->shouldChangeTextInRange(selection, std::u16string(u"\n")))
        return true;
    // Decides whether the new item's range takes in the old terminator. For "ab\n" with the caret
    // at 1, the text becomes "a\nb\n" and the new style covers 2 - 1 + 1 = 2 characters from 2,
    // "b\n". With the caret at the end of an unterminated text the length is 0, and only the
    // typing attributes carry the new item.
    const bool hadTerminator = NSMaxRange(paragraph) > contentsEnd;
    storage->beginEditing();
    storage->replaceCharactersInRange(selection, NSAttributedString(u"\n", attributes));
    storage->addAttribute(
        TTAttributeNameParagraphStyle, NSAny(newStyle),
        NSMakeRange(selection.location + 1, contentsEnd - selection.location + (hadTerminator ? 1 : 0)));
    storage->endEditing();
    if (_trackAddedExtraNewlines)
        _addedExtraNewlines.push_back(NSMakeRange(selection.location, 1));
    textView->setSelectedRange(NSMakeRange(selection.location + 1, 0));
    // Set after the selection has moved, since moving a text view's caret can replace its typing
    // attributes.
    NSAttributes typing = textView->typingAttributes();
    typing[TTAttributeNameParagraphStyle] = NSAny(newStyle);
    textView->setTypingAttributes(typing);
    textView->didChangeText();
    updateTrackedParagraphs(*storage);
    return true;
}

// Turns a list paragraph into body text when the caret stands at its start, leaving the preceding
// newline in place so that the item does not join the one above.
bool SVTextController::deleteBackwardForSpecialCasesInTextView(const std::shared_ptr<NSTextView>& textView) {
    auto storage = textView ? std::dynamic_pointer_cast<TTTextStorage>(textView->textStorage()) : nullptr;
    if (!storage || !textView->isEditable() || textView->selectedRanges().size() != 1)
        return false;
    NSRange selection = textView->selectedRange();
    if (selection.length != 0)
        return false;
    const std::u16string text = storage->string();
    NSRange paragraph = paragraphAt(text, selection.location, nullptr);
    // The empty last line is declined too, as it holds no character to restyle.
    if (paragraph.location != selection.location || paragraph.location >= text.size())
        return false;
    auto style = noteStyleAtIndex(*storage, paragraph.location);
    if (!style || !style->isList())
        return false;
    return restyleParagraph(*this, textView, paragraph, TTParagraphStyleBody);
}

// At an item's start there is no word of that item to the left, so a word delete acts as a single
// one; elsewhere it returns false.
bool SVTextController::deleteWordBackwardForSpecialCasesInTextView(
    const std::shared_ptr<NSTextView>& textView) {
    return deleteBackwardForSpecialCasesInTextView(textView);
}

void SVTextController::setTextStyle(int32_t style, bool removeExtraStyling, NSRange range,
                                    TTTextStorage& textStorage, const std::shared_ptr<NSTextView>& textView) {
    const std::u16string text = textStorage.string();
    range = NSClampRange(range, text.size());
    // A caret on the empty line the text ends with (the whole of an empty note) has no character
    // to restyle: what is typed or pasted there next takes the style.
    if (textView && range.length == 0 && range.location == text.size() &&
        (text.empty() || text.back() == u'\n')) {
        NSAttributes typing = textView->typingAttributes();
        auto previous = NSDictionaryValue(typing, TTAttributeNameParagraphStyle).object<TTParagraphStyle>();
        typing[TTAttributeNameParagraphStyle] = NSAny(styleNamed(style, previous));
        if (removeExtraStyling)
            for (const auto& name :
                 {TTAttributeNameFontHints, TTAttributeNameUnderline, TTAttributeNameStrikethrough})
                typing.erase(name);
        textView->setTypingAttributes(typing);
        return;
    }
    std::vector<std::pair<NSRange, std::shared_ptr<TTParagraphStyle>>> edits;
    NSUInteger location = range.location;
    // The test comes last so that a bare caret still takes its paragraph. A range ending where a
    // paragraph starts leaves that one out: {0, 2} in "a\nb" restyles only "a\n".
    do {
        if (location >= text.size())
            break;
        NSRange paragraph = paragraphAt(text, location, nullptr);
        auto previous = noteStyleAtIndex(textStorage, paragraph.location);
        edits.emplace_back(paragraph, styleNamed(style, previous));
        location = NSMaxRange(paragraph);
    } while (location < NSMaxRange(range));
    if (edits.empty())
        return;
    // No replacement string tells the view that only attributes change. The new styles are worked
    // out beforehand, so a refusal leaves the storage untouched.
    if (textView && !textView->shouldChangeTextInRange(range, std::nullopt))
        return;
    textStorage.beginEditing();
    for (const auto& [paragraph, paragraphStyle] : edits) {
        // Clears the whole paragraph, even where the range covers only part of it.
        if (removeExtraStyling) {
            for (const auto& name :
                 {TTAttributeNameFontHints, TTAttributeNameUnderline, TTAttributeNameStrikethrough})
                textStorage.removeAttribute(name, paragraph);
        }
        textStorage.addAttribute(TTAttributeNameParagraphStyle, NSAny(paragraphStyle), paragraph);
    }
    textStorage.endEditing();
    // Fonts and spacing are derived from the stored note style, so this must follow the edit that
    // writes it. The stretch runs from the first restyled paragraph to the end of the last.
    styleText(textStorage, NSMakeRange(edits.front().first.location,
                                       NSMaxRange(edits.back().first) - edits.front().first.location));
    updateTrackedParagraphs(textStorage);
    if (textView)
        textView->didChangeText();
}

namespace {
// One switch for the whole process, on until turned off; being atomic, it can be read and set from
// different threads without a lock.
std::atomic<bool> gAutoListInsertion{true};
} // namespace

bool SVTextStyle::autoListInsertionEnabled() {
    return gAutoListInsertion.load();
}
void SVTextStyle::setAutoListInsertionEnabled(bool enabled) {
    gAutoListInsertion.store(enabled);
}
