#include "common/SVMTypesetter.h"

#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextView.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_ui/SVBaseLayoutManager.h"
#include "velloe_ui/SVMZoomController.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/TTTextStorage.h"

bool SVMTypesetter::isNoteTextLayoutManager(const std::shared_ptr<NSLayoutManager>& layoutManager) {
    // Asked for every line: the cross cast is made once per layout manager.
    if (_checkedLayoutManager.lock() != layoutManager) {
        _checkedLayoutManager = layoutManager;
        _isNoteTextLayoutManager = dynamic_cast<SVMNoteTextLayoutManager*>(layoutManager.get()) != nullptr;
        _baseLayoutManager = dynamic_cast<SVBaseLayoutManager*>(layoutManager.get());
    }
    return _isNoteTextLayoutManager;
}

std::shared_ptr<SVTextController> SVMTypesetter::textController() const {
    auto layoutManager = this->layoutManager();
    auto storage =
        layoutManager ? std::dynamic_pointer_cast<TTTextStorage>(layoutManager->textStorage()) : nullptr;
    return storage ? std::dynamic_pointer_cast<SVTextController>(storage->styler()) : nullptr;
}

void SVMTypesetter::getLineFragmentRect(NSRect* lineFragmentRect, NSRect* lineFragmentUsedRect,
                                        NSRect* remainingRect, NSUInteger startingGlyphIndex,
                                        NSRect proposedRect, CGFloat lineSpacing,
                                        CGFloat paragraphSpacingBefore, CGFloat paragraphSpacingAfter) {
    NSATSTypesetter::getLineFragmentRect(lineFragmentRect, lineFragmentUsedRect, remainingRect,
                                         startingGlyphIndex, proposedRect, lineSpacing,
                                         paragraphSpacingBefore, paragraphSpacingAfter);
    if (!lineFragmentRect)
        return;

    auto layoutManager = this->layoutManager();
    if (!layoutManager || !isNoteTextLayoutManager(layoutManager))
        return;
    // While the line is laid out, its first character's attributes come from the typesetter's
    // own read of the runs (glyphs are UTF-16 units, so the line starts at that character).
    const NSAttributes* lineAttributes = lineStartAttributes(startingGlyphIndex);
    NSRange characterRange = lineAttributes
                                 ? NSMakeRange(startingGlyphIndex, 0)
                                 : characterRangeForGlyphRange(NSMakeRange(startingGlyphIndex, 0), nullptr);
    const NSUInteger first = characterRange.location;
    auto storage = layoutManager->textStorage();
    if (!storage || first > storage->length())
        return;

    // At the end of the text the empty last line takes its style from the typing attributes.
    std::shared_ptr<TTParagraphStyle> style;
    if (first == storage->length()) {
        auto base = std::dynamic_pointer_cast<SVBaseLayoutManager>(layoutManager);
        auto textView = base ? base->textView() : layoutManager->firstTextView();
        if (textView) {
            auto attributes = textView->typingAttributes();
            style = NSDictionaryValue(attributes, TTAttributeNameParagraphStyle).object<TTParagraphStyle>();
        }
    } else {
        // Most lines are not list lines: look at the style before taking a reference to it.
        const NSAny& value =
            NSDictionaryValue(lineAttributes ? *lineAttributes : storage->attributesAtIndex(first),
                              TTAttributeNameParagraphStyle);
        auto object = value.get<std::shared_ptr<NSObject>>();
        if (!object || !*object)
            return;
        // Neighbouring lines share their style object: it is cast once (and held, so that no
        // other object can take its address).
        if (*object != _lastStyleObject) {
            _lastStyleObject = *object;
            _lastNoteStyle = dynamic_cast<const TTParagraphStyle*>(object->get());
        }
        if (!_lastNoteStyle || !_lastNoteStyle->isList())
            return;
        style = std::static_pointer_cast<TTParagraphStyle>(*object);
    }
    if (!style || !style->isList())
        return;

    // The indent goes on the paragraph's leading side, which for a natural direction the text decides.
    // (The cast made with the check above: the layout manager is the one checked.)
    SVBaseLayoutManager* baseLayoutManager = _baseLayoutManager;
    const int32_t direction = style->layoutWritingDirection();
    const bool leftToRight = baseLayoutManager && first < storage->length()
                                 ? baseLayoutManager->paragraphIsLeftToRight(first)
                                 : direction != TTWritingDirectionRightToLeft &&
                                       direction != TTWritingDirectionRightToLeftOverride;

    CGFloat zoomFactor = 0;
    if (auto controller = textController()) {
        if (auto zoom = controller->zoomController())
            zoomFactor = zoom->checklistZoomFactor();
    }
    const CGFloat indent =
        SVTextController::indentForStyle(style.get(), characterRange, storage.get(), nullptr, zoomFactor);

    if (leftToRight) {
        lineFragmentRect->origin.x += indent;
        lineFragmentRect->size.width -= indent;
        if (lineFragmentUsedRect)
            lineFragmentUsedRect->origin.x = lineFragmentRect->origin.x;
    } else {
        lineFragmentRect->size.width -= indent;
    }
}
