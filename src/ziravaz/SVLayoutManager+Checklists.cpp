// SVLayoutManager: the checklist buttons beside checklist paragraphs, and what pressing them does.
#include "ziravaz/SVLayoutManager.h"

#include <cmath>
#include <limits>
#include <utility>

#include "appkit/NSApplication.h"
#include "appkit/NSColor.h"
#include "appkit/NSEvent.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextView.h"
#include "foundation/NSError.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_support/SVAssert.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager+Internal.h"
#include "ziravaz/SVMacBaseTextView.h"

namespace {

// A null style is accepted and counts as no checklist.
bool isChecklistStyle(const TTParagraphStyle* style) {
    return style && style->isList() && style->isChecklist();
}

// The filter of the checklist enumerations below: a run that passes it holds a style, which is why
// their callbacks use the style without testing it for null.
bool isChecklistStyleValue(const NSAny& value) {
    return isChecklistStyle(value.object<TTParagraphStyle>().get());
}

// The author highlight of a check mark: its alpha (1.0 when it gives none or 0) and colour.
struct CheckmarkHighlight {
    CGFloat foregroundAlpha = 1.0;
    std::shared_ptr<NSColor> highlightColor;
};

// A value that is not a dictionary gives the defaults, so a run without the attribute resets a
// reused button to alpha 1.0 and no highlight colour.
CheckmarkHighlight checkmarkHighlight(const NSAny& value) {
    CheckmarkHighlight highlight;
    const NSDictionary* values = value.dictionary();
    if (!values)
        return highlight;
    const NSDictionary& dictionary = *values;
    CGFloat alpha = NSDictionaryValue(dictionary, SVAuthorHighlightValueForegroundAlphaKey).doubleValue();
    if (alpha != 0)
        highlight.foregroundAlpha = alpha;
    highlight.highlightColor =
        NSDictionaryValue(dictionary, SVAuthorHighlightValueHighlightColorKey).object<NSColor>();
    return highlight;
}

} // namespace

// The origin has to be stored first, because the overload below places the buttons relative to the
// cached origin. It stays stored, so a later update without an origin uses it too.
void SVLayoutManager::updateSubviewsForCharacterRange(NSRange characterRange, NSPoint atPoint) {
    setCachedOrigin(atPoint);
    updateSubviewsForCharacterRange(characterRange);
}

// Works in two passes: the checklist runs are collected first and the buttons placed afterwards,
// so that adding subviews and asking for layout do not happen inside the enumeration of the
// storage.
void SVLayoutManager::updateSubviewsForCharacterRange(NSRange characterRange) {
    auto storage = textStorage();
    if (!storage)
        return;
    // Taken from the member and given back emptied (its storage kept); an update nested in a
    // button's placing finds it taken and makes its own.
    auto runs = std::exchange(_checklistRuns, {});
    runs.clear();
    SVLayoutManagerSupport::enumerateUnclampedAttribute(
        *storage, TTAttributeNameParagraphStyle, characterRange, isChecklistStyleValue,
        [&](const NSAny& value, NSRange run, bool&) {
            runs.push_back({value.object<TTParagraphStyle>(), run});
        });
    for (const auto& run : runs) {
        // The highlight is read at the first character of the run and applied to the whole button.
        NSAny highlight =
            storage->attribute(TTPresentationAttributeNameCheckmarkAuthorHighlightValue, run.range.location);
        drawTodoViewForListRange(run.range, run.style, highlight, _cachedOrigin);
    }
    // Emptied before it goes back to the member, because kept runs would hold their paragraph
    // styles alive until the next update.
    runs.clear();
    _checklistRuns = std::move(runs);
}

// Finds or makes the button of one checklist paragraph, brings its state up to date and then
// places it beside the first line. The result is null without a style, or for an untracked
// paragraph outside manual rendering. When the line has no usable rectangle, the button is
// returned with its state set and its frame as it was.
std::shared_ptr<SVTodoButton>
SVLayoutManager::drawTodoViewForListRange(NSRange listRange,
                                          const std::shared_ptr<TTParagraphStyle>& paragraphStyle,
                                          const NSAny& checkmarkHighlightValue, NSPoint atPoint) {
    if (!paragraphStyle)
        return nullptr;
    const std::string& trackingUUID = paragraphStyle->trackingUUID();
    auto trackedParagraph = trackedToDoParagraphForTrackingUUID(trackingUUID);
    // A paragraph that is not tracked gets a button only while the subviews are rendered by hand.
    if (!trackedParagraph && !_shouldManuallyRenderSeparateSubviews)
        return nullptr;

    std::shared_ptr<SVTodoButton> button;
    if (trackedParagraph && trackedParagraph->paragraph()) {
        auto it = _todoButtonsByTrackingUUID.find(trackedParagraph->paragraph()->trackingUUID());
        if (it != _todoButtonsByTrackingUUID.end())
            button = it->second;
    }
    if (!button) {
        button = SVTodoButton::make();
        button->setTrackedParagraph(trackedParagraph);
        _todoButtonsByTrackingUUID[trackingUUID] = button;
        // An empty identifier could not tell one view from another, so such a button stays out of
        // the supplemental views.
        if (!trackingUUID.empty())
            _activeSupplementalViews[trackingUUID] = button;
        // Weak, because this object's own map holds the button: a strong capture in the button's
        // action would form a cycle and keep both alive.
        std::weak_ptr<SVLayoutManager> weakSelf = self<SVLayoutManager>();
        button->setAction([weakSelf](const std::shared_ptr<SVTodoButton>& pressed) {
            if (auto strongSelf = weakSelf.lock())
                strongSelf->didPressTodoButton(pressed);
        });
        button->setDragDelegate(self<SVLayoutManager>());
    }
    // Tested for reused buttons as well, since one may have been taken out of its superview after
    // it was made.
    if (!button->superview()) {
        if (auto container = containerViewForAttachments())
            container->addSubview(button);
    }
    auto todo = paragraphStyle->todo();
    button->setDone(todo && todo->isDone(), false);

    const CheckmarkHighlight highlight = checkmarkHighlight(checkmarkHighlightValue);
    button->setAlphaValue(highlight.foregroundAlpha);
    button->setHighlightColor(highlight.highlightColor);

    // The fragment of the first glyph alone decides the place, so in an item that wraps over
    // several lines the button stands beside the first one.
    NSRange glyphRange = glyphRangeForCharacterRange(listRange);
    NSRange effective{};
    NSRect used = lineFragmentUsedRectForGlyphAtIndex(glyphRange.location, &effective);
    // No fragment is laid out for this glyph, so there is no line to place the button against.
    if (effective.location == NSNotFound)
        return button;
    auto container = textContainer();
    const CGFloat padding = container ? container->lineFragmentPadding() : 0;
    // The used rectangle is in container coordinates and includes the line fragment padding at
    // both ends. The offset moves it to where the text is drawn and the inset leaves the extent of
    // the text itself. A line narrower than twice the padding becomes the null rectangle, whose
    // infinite origin must not reach the button's frame.
    NSRect line = CGRectInset(NSOffsetRect(used, atPoint.x, atPoint.y), padding, 0);
    if (CGRectIsNull(line))
        return button;

    SVAssert(_checklistZoomFactor > 0, "todo zoom factor not greater than 0");
    NSSize size = SVTodoButton::defaultSize();
    size.width *= _checklistZoomFactor;
    size.height *= _checklistZoomFactor;
    button->setZoomFactor(_checklistZoomFactor);

    const bool leftToRight = paragraphIsLeftToRight(listRange.location);
    // Left-to-right text has the button before the line with a gap of 4: a line starting at 40 and
    // a button 16 wide give x = 40 - 16 - 4 = 20. Right-to-left text has it after the line's right
    // edge with a gap of 1, so a line ending at 300 gives x = 301.
    const CGFloat x = leftToRight ? NSMinX(line) - size.width - 4.0 : NSMaxX(line) + 1.0;
    const CGFloat y = std::round(NSMidY(line) - button->frame().size.height / 2);
    button->setFrame(NSMakeRect(x, y, size.width, size.height), leftToRight);
    return button;
}

void SVLayoutManager::didPressTodoButton(const std::shared_ptr<SVTodoButton>& button) {
    // While the editor drags a checklist item, a press is part of the drag.
    auto noteTextView = svTextView();
    if (noteTextView && noteTextView->isDraggingChecklistItem())
        return;
    handleTodoButtonPress(button);
}

// A text view that does not implement SVChecklistEditorTextView cannot host the drag, and the
// gesture is ignored.
void SVLayoutManager::todoButtonDidDrag(const std::shared_ptr<SVTodoButton>& button) {
    if (auto dragHost = std::dynamic_pointer_cast<SVChecklistEditorTextView>(textView())) {
        dragHost->beginDragForChecklistButton(button);
    }
}

// Toggles the pressed item, or with Command held a whole set of items. The text is changed first
// and the button second, so when the controller refuses the change the button still shows what the
// text says.
void SVLayoutManager::handleTodoButtonPress(const std::shared_ptr<SVTodoButton>& button) {
    if (!button)
        return;
    auto textView = this->textView();
    // Editing has to be granted: without a text view, or with a delegate that does not answer the
    // question, the press does nothing.
    bool mayEdit = false;
    if (textView) {
        if (auto delegate =
                std::dynamic_pointer_cast<NSTextDelegateShouldBeginEditing>(textView->delegate())) {
            mayEdit = delegate->textShouldBeginEditing(textView);
        }
    }
    // A text view that may not be edited (the read-only preview, a note that may not change)
    // changes nothing, whichever keys are held.
    if (!mayEdit)
        return;
    auto trackedParagraph = button->trackedParagraph();
    auto controller = textController();
    auto storage = ttTextStorage();
    if (!trackedParagraph || !controller || !storage)
        return;
    const NSRange range = trackedParagraph->characterRange();

    auto application = NSApplication::sharedApplication();
    // A press that comes without a current event counts as one without modifier keys.
    auto event = application ? application->currentEvent() : nullptr;
    const NSEventModifierFlags modifiers = event ? event->modifierFlags() : 0;
    const bool commandPressed = (modifiers & NSEventModifierFlagCommand) != 0;
    if (commandPressed) {
        // Whether an unchecked item exists is passed on as the new state. With two items done and
        // one open the answer is true and the items are marked done; once none is open, the same
        // press gives false and they are marked not done.
        const bool uncheckedItemExists =
            controller->checklistItemExistsMarkedCompleted(false, textView, {range});
        controller->markAllChecklistItemsCompleted(uncheckedItemExists, textView, {range});
        return;
    }
    // The new state is the opposite of what the button shows, so the button has to be in step with
    // the text before it is pressed.
    const bool done = !button->isDone();
    if (!controller->setDone(done, range, *storage))
        return;
    button->setDone(done);
    button->wasPressed();
    // The controller changed the storage directly and was not given the text view, so the delegate
    // is told of the change here.
    if (auto delegate = std::dynamic_pointer_cast<NSTextDelegateDidChange>(textView->delegate())) {
        delegate->textDidChange(NSNotification{
            NSTextDidChangeNotification, NSAny(std::static_pointer_cast<NSObject>(textView)), {}});
    }
    // Holding Control leaves the item where it is. Sorting comes last because it may move the
    // paragraph, and the new state must be in the text by then.
    const bool controlPressed = (modifiers & NSEventModifierFlagControl) != 0;
    if (!controlPressed) {
        if (auto sorter = std::dynamic_pointer_cast<SVChecklistEditorTextView>(textView)) {
            sorter->autoSortChecklistIfNecessaryForTrackedParagraph(trackedParagraph);
        }
    }
}

// Tells whether a selection touches the range. An insertion point needs its own test, because an
// empty range has no intersection of positive length. The end is exclusive: for the range {5, 3}
// an insertion point at 5 or 7 counts and one at 8 does not.
bool SVLayoutManager::selectedRangesIntersectWithRange(NSRange range) const {
    auto textView = this->textView();
    if (!textView)
        return false;
    for (NSRange selected : textView->selectedRanges()) {
        if (selected.length == 0) {
            if (selected.location >= range.location && selected.location < NSMaxRange(range))
                return true;
        } else if (NSIntersectionRange(selected, range).length > 0) {
            return true;
        }
    }
    return false;
}

// A pure lookup: the result is null when the paragraph has no tracking identifier, and nothing is
// created for it.
std::shared_ptr<SVTrackedParagraph>
SVLayoutManager::trackedTodoParagraphAtIndexIfExists(NSUInteger characterIndex) const {
    auto style = paragraphStyleForCharacterIndex(characterIndex);
    if (!style || style->trackingUUID().empty())
        return nullptr;
    return trackedToDoParagraphForTrackingUUID(style->trackingUUID());
}

// Unlike drawTodoViewForListRange this makes no button, so the result is null for a paragraph that
// has not been placed yet.
std::shared_ptr<SVTodoButton> SVLayoutManager::todoButtonForTrackedParagraphIfExists(
    const std::shared_ptr<SVTrackedParagraph>& trackedParagraph) const {
    if (!trackedParagraph || !trackedParagraph->paragraph())
        return nullptr;
    auto it = _todoButtonsByTrackingUUID.find(trackedParagraph->paragraph()->trackingUUID());
    return it == _todoButtonsByTrackingUUID.end() ? nullptr : it->second;
}

// Goes from the style to its tracked paragraph and from there to the button, so an untracked style
// has no button here even if the map holds one under its identifier.
std::shared_ptr<SVTodoButton>
SVLayoutManager::svaxTodoButtonForParagraphStyle(const std::shared_ptr<TTParagraphStyle>& style) const {
    if (!style)
        return nullptr;
    return todoButtonForTrackedParagraphIfExists(trackedToDoParagraphForTrackingUUID(style->trackingUUID()));
}

// Checklist paragraphs in the range whose button has not been made yet are left out, so the result
// can be shorter than the number of items. Two runs that share an identifier give the same button
// twice.
std::vector<std::shared_ptr<SVTodoButton>>
SVLayoutManager::todoButtonsForCharacterRange(NSRange range) const {
    std::vector<std::shared_ptr<SVTodoButton>> buttons;
    auto storage = textStorage();
    if (!storage)
        return buttons;
    SVLayoutManagerSupport::enumerateUnclampedAttribute(
        *storage, TTAttributeNameParagraphStyle, range, isChecklistStyleValue,
        [&](const NSAny& value, NSRange, bool&) {
            auto it = _todoButtonsByTrackingUUID.find(value.object<TTParagraphStyle>()->trackingUUID());
            if (it != _todoButtonsByTrackingUUID.end() && it->second)
                buttons.push_back(it->second);
        });
    return buttons;
}

// Steps from fragment to fragment, jumping to the end of each one. The end is included in the
// loop, so an empty range still counts its line: for {4, 0} in a fragment {0, 10} the count
// becomes 1 and the next index, 10, ends the loop.
NSUInteger SVLayoutManager::lineCountForCharacterRange(NSRange range) {
    // The sum below would wrap around for such a range and give an end before its start.
    if (range.location > std::numeric_limits<NSUInteger>::max() - range.length)
        return 0;
    const NSUInteger end = range.location + range.length;
    NSUInteger count = 0;
    NSUInteger glyph = range.location;
    while (glyph <= end) {
        NSRange effective{};
        lineFragmentRectForGlyphAtIndex(glyph, &effective);
        // Past the last laid-out glyph there is no further fragment.
        if (effective.location == NSNotFound || NSMaxRange(effective) <= glyph)
            break;
        ++count;
        glyph = NSMaxRange(effective);
    }
    return count;
}

// Nothing to do: the button is made when the paragraph is next placed by drawTodoViewForListRange.
void SVLayoutManager::textControllerAddedTrackedAttribute(SVTextController&,
                                                          const std::shared_ptr<SVTrackedParagraph>&) {
}

// Nothing to do: an existing button gets its state and frame again at the next placing.
void SVLayoutManager::textControllerUpdatedTrackedAttribute(SVTextController&,
                                                            const std::shared_ptr<SVTrackedParagraph>&) {
}

void SVLayoutManager::textControllerRemovedTrackedAttribute(
    SVTextController& controller, const std::shared_ptr<SVTrackedParagraph>& trackedAttribute) {
    (void)controller;
    if (!trackedAttribute || !trackedAttribute->paragraph())
        return;
    // A copy, because the identifier is still needed after the button and its map entry are gone.
    const std::string uuid = trackedAttribute->paragraph()->trackingUUID();
    if (auto it = _todoButtonsByTrackingUUID.find(uuid); it != _todoButtonsByTrackingUUID.end()) {
        if (it->second)
            it->second->removeFromSuperview();
        _todoButtonsByTrackingUUID.erase(it);
    }
    clearSupplementalViewForIdentifier(uuid);
}

// The map is moved out and emptied before the views are removed, so code that runs during the
// removal finds no entry for a button that is going away. The explicit clear is needed because a
// moved-from container is not guaranteed to be empty.
void SVLayoutManager::clearAllTodos() {
    auto buttons = std::move(_todoButtonsByTrackingUUID);
    _todoButtonsByTrackingUUID.clear();
    for (const auto& [uuid, button] : buttons) {
        if (button)
            button->removeFromSuperview();
        clearSupplementalViewForIdentifier(uuid);
    }
}

// Starts from the supplemental views instead of the button map, so it also reaches buttons that
// the map no longer lists. They are collected first because removing a view can change the
// dictionaries being walked.
void SVLayoutManager::clearAllTodoSupplementalViews() {
    invalidateSupplementalViewVisibility();
    std::vector<std::shared_ptr<NSView>> buttons;
    for (const auto* dictionary : {&_activeSupplementalViews, &_hiddenSupplementalViews}) {
        for (const auto& [identifier, view] : *dictionary) {
            if (std::dynamic_pointer_cast<SVTodoButton>(view))
                buttons.push_back(view);
        }
    }
    for (const auto& button : buttons)
        removeClearingControllerForView(button);
    _todoButtonsByTrackingUUID.clear();
}

// A button is stale once its view identifier is empty. Both dictionaries are searched and then the
// container itself, since a button can still be a subview without being listed in either.
void SVLayoutManager::cleanupStaleTodoButtons() {
    invalidateSupplementalViewVisibility();
    cleanupStaleTodoButtonsAndUpdateSupplementalViewsForDictionary(_activeSupplementalViews);
    cleanupStaleTodoButtonsAndUpdateSupplementalViewsForDictionary(_hiddenSupplementalViews);
    if (auto container = containerViewForAttachments()) {
        // A separate list, so removing a button does not disturb the loop over the subviews.
        auto subviews = container->subviews();
        for (const auto& subview : subviews) {
            auto button = std::dynamic_pointer_cast<SVTodoButton>(subview);
            if (button && button->viewIdentifier().empty())
                button->removeFromSuperview();
        }
    }
}

// Attachment views share these dictionaries and stay. Erasing hands back the next valid iterator,
// so the loop advances by itself only when nothing was erased.
void SVLayoutManager::cleanupStaleTodoButtonsAndUpdateSupplementalViewsForDictionary(
    ViewDictionary<NSView>& dictionary) {
    for (auto it = dictionary.begin(); it != dictionary.end();) {
        auto button = std::dynamic_pointer_cast<SVTodoButton>(it->second);
        if (button && button->viewIdentifier().empty()) {
            button->removeFromSuperview();
            it = dictionary.erase(it);
        } else {
            ++it;
        }
    }
}

// Remembers just the buttons it hides itself. One that was hidden before for another reason is not
// recorded, and unHideVisibleTodoButtons leaves it hidden.
void SVLayoutManager::hideVisibleTodoButtons() {
    std::set<std::shared_ptr<SVTodoButton>> hidden;
    for (const auto& [uuid, button] : _todoButtonsByTrackingUUID) {
        if (button && !button->isHidden()) {
            button->setHidden(true);
            hidden.insert(button);
        }
    }
    _hiddenTodosForManualLayout = std::move(hidden);
}

void SVLayoutManager::unHideVisibleTodoButtons() {
    for (const auto& button : _hiddenTodosForManualLayout) {
        if (button)
            button->setHidden(false);
    }
    _hiddenTodosForManualLayout.clear();
}

// Adds the buttons whose paragraph starts inside the range. The entries refer to the map's key and
// to the button's slot cache instead of copying them, so they must be used before the map entry is
// erased.
void SVLayoutManager::appendAnchoredSupplementalViewsInCharacterRange(
    NSRange range, std::vector<AnchoredSupplementalView>& views) {
    auto storage = textStorage();
    if (!storage || _todoButtonsByTrackingUUID.empty())
        return;
    SVLayoutManagerSupport::enumerateUnclampedAttribute(
        *storage, TTAttributeNameParagraphStyle, range, isChecklistStyleValue,
        [&](const NSAny& value, NSRange, bool&) {
            auto it = _todoButtonsByTrackingUUID.find(value.object<TTParagraphStyle>()->trackingUUID());
            if (it == _todoButtonsByTrackingUUID.end() || it->first.empty() || !it->second)
                return;
            auto trackedParagraph = it->second->trackedParagraph();
            if (!trackedParagraph)
                return;
            // The anchor is where the tracked paragraph starts, not where the run was found. A
            // paragraph starting at 40 is therefore left out for the range {45, 10}, even though
            // its text reaches into it.
            const NSUInteger location = trackedParagraph->characterRange().location;
            if (NSLocationInRange(location, range))
                views.push_back({std::string_view(it->first), it->second, location,
                                 &it->second->supplementalSlotCache()});
        });
}

// The same for the whole text, taken from the map without walking the storage. The entries come in
// the map's order, which need not be the order of the text.
void SVLayoutManager::appendAnchoredSupplementalViews(std::vector<AnchoredSupplementalView>& views) {
    views.reserve(views.size() + _todoButtonsByTrackingUUID.size());
    for (const auto& [uuid, button] : _todoButtonsByTrackingUUID) {
        auto trackedParagraph = button ? button->trackedParagraph() : nullptr;
        if (!trackedParagraph || uuid.empty())
            continue;
        views.push_back({std::string_view(uuid), button, trackedParagraph->characterRange().location,
                         &button->supplementalSlotCache()});
    }
}
