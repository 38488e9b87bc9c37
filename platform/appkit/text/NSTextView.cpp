/*
 * Implements a text view on top of a container, its layout manager and a text storage, covering
 * editing, selection, formatting, pasteboard, marked text and drawing. User edits follow one path:
 * shouldChangeTextInRanges asks the delegate, the storage changes, the selection is set, and
 * didChangeText tells the listeners. The selection comes after the storage because it is clamped
 * to the current length. Commands arrive as selector strings through performAction. Layout works
 * in container coordinates, so points and rectangles are shifted by textContainerOrigin on the way
 * in and out. Views are created with make, which connects the text system after construction.
 */
#include "appkit/text/NSTextView.h"
#include "foundation/ConstantInitialization.h"

#include <algorithm>

#include "appkit/NSAccessibility.h"
#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "appkit/NSGraphicsContext.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSParagraphStyle.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextStorage.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSString.h"
#include "foundation/NSURL.h"

#include <cmath>
#include <map>
#include <mutex>

// Made on the first call and shared afterwards. It is the fallback wherever attributes carry no
// font, as in changeFont and caretRectAtIndex.
std::shared_ptr<NSFont> NSTextDefaultFont() {
    static const auto font = NSFont::fontWithName("Helvetica", 12);
    return font;
}

// Sets colours and attributes but connects no text system. That waits for initWithTextContainer,
// because setTextContainer hands the container a reference to the finished view.
NSTextView::NSTextView(NSRect frame) : NSView(frame) {
    _backgroundColor = NSColor::textBackgroundColor();
    _insertionPointColor = NSColor::blackColor();
    // An empty view has no character to take attributes from, and
    // updateTypingAttributesForSelection leaves these alone while the storage is empty, so the
    // first typed text gets this font and paragraph style.
    _typingAttributes = {{NSFontAttributeName, NSAny(NSTextDefaultFont())},
                         {NSParagraphStyleAttributeName, NSAny(NSParagraphStyle::defaultParagraphStyle())}};
    _selectedTextAttributes = {
        {NSBackgroundColorAttributeName, NSAny(NSColor::selectedTextBackgroundColor())}};
    _linkTextAttributes = {{NSForegroundColorAttributeName, NSAny(NSColor::linkColor())},
                           {NSUnderlineStyleAttributeName, NSAny(NSInteger{NSUnderlineStyleSingle})}};
}

NSTextView::~NSTextView() = default;

std::shared_ptr<NSTextView> NSTextView::make(NSRect frame) {
    auto view = std::make_shared<NSTextView>(frame);
    view->initWithTextContainer(nullptr);
    return view;
}

std::shared_ptr<NSTextView> NSTextView::make(NSRect frame,
                                             const std::shared_ptr<NSTextContainer>& container) {
    auto view = std::make_shared<NSTextView>(frame);
    view->initWithTextContainer(container);
    return view;
}

// A given container brings its own layout manager and storage. Without one the view builds the
// whole chain: storage, layout manager, container.
void NSTextView::initWithTextContainer(const std::shared_ptr<NSTextContainer>& container) {
    if (container) {
        setTextContainer(container);
        return;
    }
    auto storage = NSTextStorage::make();
    auto layoutManager = NSLayoutManager::make();
    storage->addLayoutManager(layoutManager);
    // The container is the frame's width less the inset on both sides, and unbounded in height: a
    // frame 200 wide with an inset of 5 gives 190. The maximum with 0 covers frames narrower than
    // their insets.
    auto ownContainer = NSTextContainer::make(
        NSMakeSize(std::max<CGFloat>(0, frame().size.width - 2 * _textContainerInset.width),
                   NSTextContainerUnboundedLength));
    ownContainer->setWidthTracksTextView(true);
    layoutManager->addTextContainer(ownContainer);
    // This comes last because setTextContainer reaches the storage through the container and its
    // layout manager and keeps a strong reference to it. The layout manager holds its storage
    // weakly, so without that reference the new storage would die with this method's local
    // variable.
    setTextContainer(ownContainer);
}

// ---- The text system ----

void NSTextView::setTextContainer(const std::shared_ptr<NSTextContainer>& container) {
    if (_textContainer == container)
        return;
    auto previous = _textContainer;
    // The old container is released only if it still points to this view; another view may have
    // taken it over, and that link must stay.
    if (previous && previous->textView().get() == this)
        previous->setTextView(nullptr);
    _textContainer = container;
    if (container)
        container->setTextView(self<NSTextView>());
    // Read after _textContainer has been assigned, since layoutManager() goes through it. `this->`
    // is needed because the local variable of the same name hides the method in its own
    // initialiser.
    auto layoutManager = this->layoutManager();
    _retainedTextStorage = layoutManager ? layoutManager->textStorage() : nullptr;
    setNeedsDisplay(true);
}

// Exchanges the container in place: the new one takes the old one's position in the layout
// manager, so text flowing through several containers keeps its order.
void NSTextView::replaceTextContainer(const std::shared_ptr<NSTextContainer>& container) {
    if (!container || container == _textContainer)
        return;
    auto layoutManager = this->layoutManager();
    if (layoutManager && _textContainer) {
        const auto& containers = layoutManager->textContainers();
        auto it = std::find(containers.begin(), containers.end(), _textContainer);
        if (it != containers.end()) {
            // The position is saved as a number because removing the container may invalidate the
            // iterator.
            size_t index = static_cast<size_t>(it - containers.begin());
            layoutManager->removeTextContainerAtIndex(index);
            layoutManager->insertTextContainer(container, index);
        }
    }
    // By now the new container belongs to the layout manager, so setTextContainer can find the
    // storage through it.
    setTextContainer(container);
}

std::shared_ptr<NSLayoutManager> NSTextView::layoutManager() const {
    return _textContainer ? _textContainer->layoutManager() : nullptr;
}

// Prefers the layout manager's current storage and falls back on the retained one when there is no
// layout manager or it has lost its storage. The result can still be null, and the callers test
// for that.
std::shared_ptr<NSTextStorage> NSTextView::textStorage() const {
    auto layoutManager = this->layoutManager();
    if (layoutManager) {
        if (auto storage = layoutManager->textStorage())
            return storage;
    }
    return _retainedTextStorage;
}

// Keeps the new storage alive and sets the present selection again, which fits it to the new
// text's length. The final `true` makes this quiet: no selection notice is posted and the typing
// attributes stay.
void NSTextView::layoutManagerDidReplaceTextStorage() {
    auto layoutManager = this->layoutManager();
    _retainedTextStorage = layoutManager ? layoutManager->textStorage() : nullptr;
    std::vector<NSRange> ranges = _selectedRanges;
    setSelectedRanges(ranges, _selectionAffinity, true);
}

std::u16string NSTextView::string() const {
    auto storage = textStorage();
    return storage ? storage->string() : std::u16string();
}

// Replaces the whole text from code, not as a user edit: the delegate is not asked, didChangeText
// is not called, and it works on a view that is not editable. The caret ends after the new text.
void NSTextView::setString(std::u16string_view text) {
    auto storage = textStorage();
    if (!storage)
        return;
    storage->replaceCharactersInRange(NSMakeRange(0, storage->length()),
                                      NSAttributedString(std::u16string(text), typingAttributes()));
    setSelectedRange(NSMakeRange(storage->length(), 0));
}

void NSTextView::setTextContainerInset(NSSize inset) {
    if (inset == _textContainerInset)
        return;
    _textContainerInset = inset;
    // The inset takes part in the container's width and height, so the container is resized with
    // it.
    updateContainerSizeForFrame();
    setNeedsDisplay(true);
}

// The distance from the view's corner to the container's. Subtract it to go from view to container
// coordinates, add it to come back.
NSPoint NSTextView::textContainerOrigin() const {
    return NSMakePoint(_textContainerInset.width, _textContainerInset.height);
}

// ---- Options ----

void NSTextView::setEditable(bool editable) {
    _editable = editable;
}

void NSTextView::setSelectable(bool selectable) {
    _selectable = selectable;
    // A view that cannot be selected cannot be edited either. Making it selectable again does not
    // bring editing back; setEditable has to be called.
    if (!selectable)
        _editable = false;
}

void NSTextView::setDrawsBackground(bool draws) {
    _drawsBackground = draws;
    setNeedsDisplay(true);
}

void NSTextView::setBackgroundColor(std::shared_ptr<NSColor> color) {
    _backgroundColor = std::move(color);
    setNeedsDisplay(true);
}

// ---- Sizing ----

void NSTextView::updateContainerSizeForFrame() {
    if (!_textContainer)
        return;
    NSSize size = _textContainer->size();
    if (_textContainer->widthTracksTextView()) {
        // A frame 300 wide with an inset of 10 gives 280. One 15 wide would give -5 and is held at
        // 0.
        size.width = std::max<CGFloat>(0, frame().size.width - 2 * _textContainerInset.width);
    }
    if (_textContainer->heightTracksTextView()) {
        size.height = std::max<CGFloat>(0, frame().size.height - 2 * _textContainerInset.height);
    }
    _textContainer->setSize(size);
}

void NSTextView::setFrameSize(NSSize size) {
    // The base class goes first, because updateContainerSizeForFrame reads the new size back from
    // frame().
    NSView::setFrameSize(size);
    updateContainerSizeForFrame();
}

void NSTextView::setFrame(NSRect frame) {
    NSView::setFrame(frame);
    updateContainerSizeForFrame();
}

// Makes the frame fit the laid-out text, in the directions that are resizable, within the minimum
// and maximum sizes.
void NSTextView::sizeToFit() {
    auto layoutManager = this->layoutManager();
    // Resizing the frame can resize the container, and the layout that follows can report back
    // through textContainerDidCompleteLayout to this method. The _sizing flag stops that circle.
    if (!layoutManager || !_textContainer || _sizing)
        return;
    _sizing = true;
    NSRect used = layoutManager->usedRectForTextContainer(_textContainer);
    NSSize size = frame().size;
    if (_verticallyResizable) {
        // Text ending at 180 with an inset of 10 asks for 200; a minimum of 250 would make it 250.
        // The upper bound is raised to at least the minimum because std::clamp is undefined when
        // its bounds are reversed.
        size.height = std::clamp(NSMaxY(used) + 2 * _textContainerInset.height, _minSize.height,
                                 std::max(_minSize.height, _maxSize.height));
    }
    if (_horizontallyResizable) {
        size.width = std::clamp(NSMaxX(used) + 2 * _textContainerInset.width, _minSize.width,
                                std::max(_minSize.width, _maxSize.width));
    }
    // An unchanged size is not set again, which spares another resize of the container and another
    // layout.
    if (size != frame().size)
        setFrameSize(size);
    _sizing = false;
}

void NSTextView::textContainerDidCompleteLayout(bool atEnd) {
    (void)atEnd;
    if (_verticallyResizable || _horizontallyResizable)
        sizeToFit();
}

// ---- Selection ----

void NSTextView::setSelectedRanges(const std::vector<NSRange>& ranges, NSSelectionAffinity affinity,
                                   bool stillSelecting) {
    // Turns whatever ranges it is given into a valid selection: clamped to the text, sorted,
    // merged, and in the end either one range or several non-empty ones. It also has to leave at
    // least one range, since other code calls front() without a test.
    NSUInteger length = textStorage() ? textStorage()->length() : 0;
    std::vector<NSRange> clamped;
    for (NSRange range : ranges) {
        if (range.location == NSNotFound)
            continue;
        clamped.push_back(NSClampRange(range, length));
    }
    // With no usable range the selection becomes a caret at 0.
    if (clamped.empty())
        clamped.push_back(NSMakeRange(std::min<NSUInteger>(length, 0), 0));
    // At the same location the shorter range comes first, so a caret is placed before the range
    // that starts there.
    std::sort(clamped.begin(), clamped.end(), [](NSRange a, NSRange b) {
        return a.location < b.location || (a.location == b.location && a.length < b.length);
    });
    std::vector<NSRange> merged;
    for (NSRange range : clamped) {
        // Two non-empty ranges merge when they overlap or just touch: {0,3} and {3,2} become
        // {0,5}. If either is empty, the new range has to start strictly inside the previous one:
        // {2,0} is absorbed by {0,3}, while {3,0} stays separate.
        if (!merged.empty() && range.location <= NSMaxRange(merged.back()) &&
            (range.length > 0 && merged.back().length > 0 ? true
                                                          : range.location < NSMaxRange(merged.back()))) {
            merged.back() = NSUnionRange(merged.back(), range);
        } else {
            merged.push_back(range);
        }
    }
    // Carets beside real ranges are dropped, and when all of them are carets the first one is
    // kept.
    if (merged.size() > 1) {
        std::vector<NSRange> nonEmpty;
        for (NSRange range : merged) {
            if (range.length > 0)
                nonEmpty.push_back(range);
        }
        if (!nonEmpty.empty())
            merged = std::move(nonEmpty);
        else
            merged.resize(1);
    }
    NSRange old = _selectedRanges.front();
    _selectedRanges = std::move(merged);
    _selectionAffinity = affinity;
    // While the user is still dragging, the ranges and the affinity are stored and the rest is
    // left to the closing call, so listeners hear of the finished selection and not of each step.
    if (stillSelecting)
        return;
    // The typing attributes are updated before anyone is told, so a listener that reads them sees
    // those of the new selection.
    updateTypingAttributesForSelection();
    setNeedsDisplay(true);
    NSNotification notification{
        NSTextViewDidChangeSelectionNotification, NSAny(self<NSTextView>()),
        NSDictionary{{NSOldSelectedCharacterRangeKey, NSAny(NSStringFromRange(old))}}};
    NSNotificationCenter::defaultCenter()->postNotification(notification);
    // The delegate's methods are separate interfaces. The cast gives null when the delegate is
    // gone or does not implement this one, and the call is then skipped.
    if (auto delegate = std::dynamic_pointer_cast<NSTextViewDelegateDidChangeSelection>(_delegate.lock())) {
        delegate->textViewDidChangeSelection(notification);
    }
    accessibilityPostNotification(NSAccessibilitySelectedTextChangedNotification);
}

void NSTextView::selectAll() {
    NSUInteger length = textStorage() ? textStorage()->length() : 0;
    setSelectedRange(NSMakeRange(0, length));
}

// Makes the next typed character look like its surroundings by copying the attributes of one
// character into the typing attributes.
void NSTextView::updateTypingAttributesForSelection() {
    auto storage = textStorage();
    // Empty text has nothing to copy from, so the present typing attributes, perhaps just chosen
    // by the user, are kept.
    if (!storage || storage->length() == 0)
        return;
    // A selection supplies its first character, a caret the character before it: a caret at 5
    // reads index 4, and a caret at 0 reads index 0.
    NSRange selection = selectedRange();
    NSUInteger index =
        selection.length > 0 ? selection.location : (selection.location > 0 ? selection.location - 1 : 0);
    // At the start of a paragraph the caret types in that paragraph: the attributes (its
    // paragraph style above all) are those of its first character, not of the paragraph before.
    const std::u16string& text = storage->string();
    if (selection.length == 0 && selection.location > 0 && selection.location < text.size() &&
        (text[selection.location - 1] == u'\n' || text[selection.location - 1] == u'\r' ||
         text[selection.location - 1] == NSParagraphSeparatorCharacter))
        index = selection.location;
    if (index >= storage->length())
        index = storage->length() - 1;
    NSAttributes attributes = storage->attributesAtIndex(index);
    // These two belong to particular characters. Left in, they would make newly typed text carry a
    // copy of the attachment or look like marked text.
    attributes.erase(NSAttachmentAttributeName);
    attributes.erase(NSMarkedClauseSegmentAttributeName);
    setTypingAttributes(attributes);
}

// ---- Editing ----

NSRange NSTextView::rangeForUserTextChange() const {
    // The not-found range is the signal that the user may not change the text; insertText and
    // readSelectionFromPasteboard test its location before they go on.
    if (!isEditable())
        return NSNotFoundRange;
    return selectedRange();
}

std::vector<NSRange> NSTextView::rangesForUserTextChange() const {
    // An empty list plays the same part for the formatting commands: changeSelectedParagraphStyles
    // stops at it.
    if (!isEditable())
        return {};
    return _selectedRanges;
}

// Wraps one range for the plural form. No replacement string means that only attributes change,
// which is different from an empty string, a deletion.
bool NSTextView::shouldChangeTextInRange(NSRange range,
                                         const std::optional<std::u16string>& replacementString) {
    std::optional<std::vector<std::u16string>> strings;
    if (replacementString)
        strings = std::vector<std::u16string>{*replacementString};
    return shouldChangeTextInRanges({range}, strings);
}

// The gate that user edits pass before they touch the storage. It returns false when the view is
// not editable or the delegate refuses, and the caller must then leave the text alone. The first
// change also opens an editing session, which resignFirstResponder closes.
bool NSTextView::shouldChangeTextInRanges(
    const std::vector<NSRange>& ranges,
    const std::optional<std::vector<std::u16string>>& replacementStrings) {
    if (!isEditable())
        return false;
    auto self = this->self<NSTextView>();
    auto delegate = _delegate.lock();
    // The delegate can refuse the session as a whole. The flag then stays false, so the question
    // is put again at the next attempt.
    if (!_inEditingSession) {
        if (auto asker = std::dynamic_pointer_cast<NSTextDelegateShouldBeginEditing>(delegate)) {
            if (!asker->textShouldBeginEditing(self))
                return false;
        }
        // Set before the notification goes out, so that an edit made by an observer does not open
        // the session a second time.
        _inEditingSession = true;
        NSNotification notification{NSTextDidBeginEditingNotification, NSAny(self), {}};
        NSNotificationCenter::defaultCenter()->postNotification(notification);
        if (auto listener = std::dynamic_pointer_cast<NSTextDelegateDidBeginEditing>(delegate)) {
            listener->textDidBeginEditing(notification);
        }
    }
    // A delegate that handles several ranges at once decides alone; the one-range question below
    // is put only to a delegate without that interface.
    if (auto asker = std::dynamic_pointer_cast<NSTextViewDelegateShouldChangeTextInRanges>(delegate)) {
        return asker->textView(self, ranges, replacementStrings);
    }
    if (auto asker = std::dynamic_pointer_cast<NSTextViewDelegateShouldChangeTextInRange>(delegate)) {
        // One refused range rejects the entire change. Ranges beyond the end of the string list
        // are asked about without a string.
        for (size_t i = 0; i < ranges.size(); ++i) {
            std::optional<std::u16string> string;
            if (replacementStrings && i < replacementStrings->size())
                string = (*replacementStrings)[i];
            if (!asker->textView(self, ranges[i], string))
                return false;
        }
    }
    return true;
}

// Tells the notification centre, then the delegate, then accessibility that the text has changed.
// Call it once for a whole user action, after the storage and the selection are final, because
// listeners may read both.
void NSTextView::didChangeText() {
    NSNotification notification{NSTextDidChangeNotification, NSAny(self<NSTextView>()), {}};
    NSNotificationCenter::defaultCenter()->postNotification(notification);
    if (auto listener = std::dynamic_pointer_cast<NSTextDelegateDidChange>(_delegate.lock())) {
        listener->textDidChange(notification);
    }
    accessibilityPostNotification(NSAccessibilityValueChangedNotification);
}

// The bare replacement: it neither asks the delegate nor moves the selection nor reports the
// change. Callers do those steps around it, as insertText does.
void NSTextView::replaceCharacters(NSRange range, const NSAttributedString& text) {
    auto storage = textStorage();
    if (!storage)
        return;
    storage->beginEditing();
    storage->replaceCharactersInRange(range, text);
    storage->endEditing();
}

// Puts text in place of a range as a user edit. A location of NSNotFound lets the view choose the
// range.
void NSTextView::insertText(const NSAttributedString& text, NSRange replacementRange) {
    auto storage = textStorage();
    if (!storage)
        return;
    NSRange range = replacementRange;
    // Marked text is provisional, so new input replaces it first; otherwise the selection is
    // replaced.
    if (range.location == NSNotFound)
        range = hasMarkedText() ? _markedRange : rangeForUserTextChange();
    if (range.location == NSNotFound || !isEditable())
        return;
    range = NSClampRange(range, storage->length());
    // Inserted text commits the marked text it replaces.
    _markedRange = NSNotFoundRange;
    if (!shouldChangeTextInRange(range, text.string()))
        return;
    replaceCharacters(range, text);
    // The caret goes after the inserted text: two characters over {3,4} put it at 5. This has to
    // follow the replacement, because the selection is clamped to the length the storage has at
    // that moment.
    setSelectedRange(NSMakeRange(range.location + text.length(), 0));
    didChangeText();
}

void NSTextView::insertText(std::u16string_view text, NSRange replacementRange) {
    // Plain text gets the typing attributes here, the ones updateTypingAttributesForSelection took
    // from around the caret.
    insertText(NSAttributedString(std::u16string(text), typingAttributes()), replacementRange);
}

void NSTextView::insertText(const std::u16string& text) {
    insertText(std::u16string_view(text), NSNotFoundRange);
}

void NSTextView::deleteBackward(const id& sender) {
    (void)sender;
    // Deletes the selection or, at a bare caret, the character before it.
    auto storage = textStorage();
    if (!storage || !isEditable())
        return;
    NSRange range = selectedRange();
    if (range.length == 0) {
        // At the start of the text there is nothing to delete, so it returns before the delegate
        // is asked.
        if (range.location == 0)
            return;
        // A whole visible character goes at once. For an emoji stored as two units at 4 and 5, a
        // caret at 6 gives the range {4,2}; removing a single unit would leave half a surrogate
        // pair.
        NSUInteger previous = NSString::previousGraphemeBoundary(storage->string(), range.location);
        range = NSMakeRange(previous, range.location - previous);
    }
    if (!shouldChangeTextInRange(range, std::u16string()))
        return;
    replaceCharacters(range, NSAttributedString());
    setSelectedRange(NSMakeRange(range.location, 0));
    didChangeText();
}

void NSTextView::deleteForward(const id& sender) {
    (void)sender;
    auto storage = textStorage();
    if (!storage || !isEditable())
        return;
    NSRange range = selectedRange();
    if (range.length == 0) {
        // The forward form stops at the end of the text, as deleteBackward does at the start.
        if (range.location >= storage->length())
            return;
        NSUInteger next = NSString::nextGraphemeBoundary(storage->string(), range.location);
        range = NSMakeRange(range.location, next - range.location);
    }
    if (!shouldChangeTextInRange(range, std::u16string()))
        return;
    replaceCharacters(range, NSAttributedString());
    // Text was removed after this location, so the caret stays where it was, or falls to the start
    // of the deleted selection.
    setSelectedRange(NSMakeRange(range.location, 0));
    didChangeText();
}

void NSTextView::insertNewline(const id& sender) {
    (void)sender;
    insertText(std::u16string_view(u"\n"), NSNotFoundRange);
}

// Commands made from keys have no sender, so the actions receive null. What the view does not
// handle goes up to NSView.
void NSTextView::doCommandBySelector(const std::string& selector) {
    if (!performAction(selector, nullptr))
        NSView::doCommandBySelector(selector);
}

namespace {
// Actions of the text view that take only the sender.
using TextViewAction = void (NSTextView::*)(const id&);
// Both respondsToAction and performAction look here, so an entry added to the table is announced
// and carried out alike.
const std::map<std::string, TextViewAction>& senderActions() {
    static const std::map<std::string, TextViewAction> actions = {
        {"copy:", &NSTextView::copy},
        {"paste:", &NSTextView::paste},
        {"pasteAsPlainText:", &NSTextView::pasteAsPlainText},
        {"pasteAsRichText:", &NSTextView::pasteAsRichText},
        {"copyFont:", &NSTextView::copyFont},
        {"pasteFont:", &NSTextView::pasteFont},
        {"copyRuler:", &NSTextView::copyRuler},
        {"pasteRuler:", &NSTextView::pasteRuler},
        {"changeFont:", &NSTextView::changeFont},
        {"changeAttributes:", &NSTextView::changeAttributes},
        {"changeColor:", &NSTextView::changeColor},
        {"underline:", &NSTextView::underline},
        {"alignLeft:", &NSTextView::alignLeft},
        {"alignCenter:", &NSTextView::alignCenter},
        {"alignRight:", &NSTextView::alignRight},
        {"alignJustified:", &NSTextView::alignJustified},
        {"makeBaseWritingDirectionNatural:", &NSTextView::makeBaseWritingDirectionNatural},
        {"makeBaseWritingDirectionLeftToRight:", &NSTextView::makeBaseWritingDirectionLeftToRight},
        {"makeBaseWritingDirectionRightToLeft:", &NSTextView::makeBaseWritingDirectionRightToLeft},
        {"makeTextWritingDirectionNatural:", &NSTextView::makeTextWritingDirectionNatural},
        {"makeTextWritingDirectionLeftToRight:", &NSTextView::makeTextWritingDirectionLeftToRight},
        {"makeTextWritingDirectionRightToLeft:", &NSTextView::makeTextWritingDirectionRightToLeft},
    };
    return actions;
}
} // namespace

// Has to agree with performAction: a selector answered by a branch there needs an entry in the
// list here, or menus that ask first would treat the command as unavailable.
bool NSTextView::respondsToAction(const std::string& selector) const {
    if (isEditingAction(selector))
        return true;
    static const std::vector<std::string> actions = {
        "deleteBackward:", "deleteForward:", "insertNewline:", "insertTab:",
        "selectAll:",      "moveLeft:",      "moveRight:"};
    if (std::find(actions.begin(), actions.end(), selector) != actions.end())
        return true;
    if (senderActions().count(selector))
        return true;
    return NSView::respondsToAction(selector);
}

// Runs the command named by a selector. True means that the selector was recognised, even if the
// command found nothing to do; unknown selectors get NSView's answer.
bool NSTextView::performAction(const std::string& selector, const id& sender) {
    // The table of editing commands is asked first, and a hit there ends the search.
    if (performEditingAction(selector, sender))
        return true;
    if (selector == "deleteBackward:") {
        deleteBackward(sender);
    } else if (selector == "deleteForward:") {
        deleteForward(sender);
    } else if (selector == "insertNewline:") {
        insertNewline(sender);
    } else if (selector == "insertTab:") {
        insertText(std::u16string_view(u"\t"), NSNotFoundRange);
    } else if (selector == "selectAll:") {
        selectAll();
    } else if (auto action = senderActions().find(selector); action != senderActions().end()) {
        (this->*(action->second))(sender);
    } else if (selector == "moveLeft:" || selector == "moveRight:") {
        auto storage = textStorage();
        NSUInteger length = storage ? storage->length() : 0;
        NSRange range = selectedRange();
        NSUInteger location = range.location;
        if (selector == "moveLeft:") {
            location = range.length > 0
                           ? range.location
                           : (location > 0 && storage
                                  ? NSString::previousGraphemeBoundary(storage->string(), location)
                                  : 0);
        } else {
            location = range.length > 0 ? NSMaxRange(range)
                                        : (location < length && storage
                                               ? NSString::nextGraphemeBoundary(storage->string(), location)
                                               : length);
        }
        setSelectedRange(NSMakeRange(location, 0));
    } else {
        return NSView::performAction(selector, sender);
    }
    return true;
}

// Losing the keyboard focus closes the editing session. If no change was attempted since the last
// one, no session is open and no end notice is sent.
bool NSTextView::resignFirstResponder() {
    if (_inEditingSession) {
        // Cleared first, so a change made by a listener starts a new session and the delegate is
        // asked again.
        _inEditingSession = false;
        NSNotification notification{NSTextDidEndEditingNotification, NSAny(self<NSTextView>()), {}};
        NSNotificationCenter::defaultCenter()->postNotification(notification);
        if (auto listener = std::dynamic_pointer_cast<NSTextDelegateDidEndEditing>(_delegate.lock())) {
            listener->textDidEndEditing(notification);
        }
    }
    return NSView::resignFirstResponder();
}

// ---- Geometry helpers ----

NSUInteger NSTextView::characterIndexForPoint(NSPoint pointInView) {
    auto layoutManager = this->layoutManager();
    if (!layoutManager || !_textContainer)
        return 0;
    // The layout manager knows nothing of the view's inset, so the point is moved into the
    // container's coordinates.
    NSPoint origin = textContainerOrigin();
    return layoutManager->characterIndexForPoint(
        NSMakePoint(pointInView.x - origin.x, pointInView.y - origin.y), _textContainer);
}

// Gives the caret position nearest to a point, where characterIndexForPoint gives the character
// under it. Clicks, drops and the moves by line all need a position between characters.
NSUInteger NSTextView::characterIndexForInsertionAtPoint(NSPoint pointInView) {
    auto layoutManager = this->layoutManager();
    auto storage = textStorage();
    if (!layoutManager || !_textContainer || !storage || storage->length() == 0)
        return 0;
    NSPoint origin = textContainerOrigin();
    CGFloat fraction = 0;
    NSUInteger index = layoutManager->glyphIndexForPoint(
        NSMakePoint(pointInView.x - origin.x, pointInView.y - origin.y), _textContainer, &fraction);
    if (index >= storage->length())
        return storage->length();
    char16_t c = storage->string()[index];
    bool separator =
        c == u'\n' || c == u'\r' || c == NSParagraphSeparatorCharacter || c == NSLineSeparatorCharacter;
    // Past the middle of a glyph the caret goes after it: glyph 4 at 0.7 gives 5. A line or
    // paragraph break is the exception, because the place after it is on the next line, not the
    // one that was pointed at.
    if (fraction > 0.5 && !separator)
        ++index;
    return index;
}

void NSTextView::scrollRangeToVisible(NSRange range) {
    auto layoutManager = this->layoutManager();
    if (!layoutManager || !_textContainer)
        return;
    NSRect rect = layoutManager->boundingRectForGlyphRange(range, _textContainer);
    NSPoint origin = textContainerOrigin();
    rect = NSOffsetRect(rect, origin.x, origin.y);
    // An empty range has a rectangle without width; one point gives the scrolling something to
    // bring into view.
    if (rect.size.width <= 0)
        rect.size.width = 1;
    scrollRectToVisible(rect);
}

// ---- Drawing ----

void NSTextView::drawViewBackgroundInRect(NSRect rect) {
    // A view that draws no background leaves what lies behind it showing.
    if (!_drawsBackground || !_backgroundColor)
        return;
    if (auto context = NSGraphicsContext::currentContext())
        context->fillRect(rect, *_backgroundColor);
}

void NSTextView::drawRect(NSRect dirtyRect) {
    NSRect rect = dirtyRect;
    NSRect visible = visibleRect();
    // Drawing is cut down to the visible part, so a long text does not fetch glyphs that cannot be
    // seen. If the two areas do not meet, the dirty rectangle is used as it came.
    if (!NSIsEmptyRect(visible)) {
        NSRect clipped = NSIntersectionRect(rect, visible);
        if (!NSIsEmptyRect(clipped))
            rect = clipped;
    }
    drawViewBackgroundInRect(rect);
    auto layoutManager = this->layoutManager();
    if (!layoutManager || !_textContainer)
        return;
    NSPoint origin = textContainerOrigin();
    // The layout is queried in container coordinates, while the drawing calls receive the origin
    // and shift the glyphs back themselves.
    NSRect inContainer = NSOffsetRect(rect, -origin.x, -origin.y);
    NSRange glyphRange = layoutManager->glyphRangeForBoundingRect(inContainer, _textContainer);
    if (glyphRange.length == 0)
        return;
    // Backgrounds go first; drawn after the glyphs they would cover the text.
    layoutManager->drawBackgroundForGlyphRange(glyphRange, origin);
    layoutManager->drawGlyphsForGlyphRange(glyphRange, origin);
}

std::string NSTextView::standin_viewTreeDumpText() const {
    return NSUTF8(string());
}

void NSTextView::standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
    if (!_editable)
        attributes.push_back("editable=NO");
    // A caret at 0 is the usual state and is left out, so the dump mentions a selection only when
    // it says something.
    if (_selectedRanges.size() != 1 || _selectedRanges.front().length > 0 ||
        _selectedRanges.front().location > 0) {
        attributes.push_back("selection=" + NSStringFromRange(selectedRange()));
    }
}

NSAny NSTextView::accessibilityValue() const {
    return NSAny(NSUTF8(string()));
}

// ---- Keyboard input sources ----

namespace {
// State shared by the whole program. The mutex covers both the current context and the locale
// table, so each access below takes it first.
struct InputContextState {
    std::mutex mutex;
    std::shared_ptr<NSTextInputContext> current;
    std::map<std::string, std::string> locales;
};
InputContextState& inputContextState() {
    static InputContextState state;
    return state;
}
// One switch for all text views; shouldDrawInsertionPoint reads it before anything else.
bool gInsertionPointDisabled = false;
} // namespace

// The shared pointer is copied while the lock is held, so the caller keeps the context alive even
// if another one is made current right afterwards.
std::shared_ptr<NSTextInputContext> NSTextInputContext::currentInputContext() {
    auto& state = inputContextState();
    std::lock_guard lock(state.mutex);
    return state.current;
}

void NSTextInputContext::setCurrentInputContext(std::shared_ptr<NSTextInputContext> context) {
    auto& state = inputContextState();
    std::lock_guard lock(state.mutex);
    state.current = std::move(context);
}

void NSTextInputContext::setSelectedKeyboardInputSource(std::string inputSource) {
    // Choosing the source that is already selected posts nothing.
    if (inputSource == _selectedKeyboardInputSource)
        return;
    // Stored before the notification, so observers that ask the context get the new source.
    _selectedKeyboardInputSource = std::move(inputSource);
    NSNotificationCenter::defaultCenter()->postNotificationName(
        NSTextInputContextKeyboardSelectionDidChangeNotification, NSAny(self<NSTextInputContext>()));
}

std::string NSTextInputContext::localeForInputSource(const std::string& inputSource) {
    auto& state = inputContextState();
    std::lock_guard lock(state.mutex);
    auto it = state.locales.find(inputSource);
    // A source that was not registered gives an empty string. The copy is made before the lock is
    // released.
    return it == state.locales.end() ? std::string() : it->second;
}

void NSTextInputContext::standin_registerInputSource(const std::string& inputSource,
                                                     const std::string& localeIdentifier) {
    auto& state = inputContextState();
    std::lock_guard lock(state.mutex);
    // Registering the same source again replaces its locale.
    state.locales[inputSource] = localeIdentifier;
}

// ---- Marked text ----

void NSTextView::setMarkedText(const NSAttributedString& text, NSRange selectedRange,
                               NSRange replacementRange) {
    // Shows provisional text from an input method. It replaces the earlier marked text, or the
    // first selected range, and is remembered in _markedRange until it is replaced or committed.
    auto storage = textStorage();
    if (!storage || !isEditable())
        return;
    NSRange range = replacementRange;
    // The parameter `selectedRange` hides the method of that name here, which is why the selection
    // is read through selectedRanges().
    if (range.location == NSNotFound)
        range = hasMarkedText() ? _markedRange : selectedRanges().front();
    range = NSClampRange(range, storage->length());
    if (!shouldChangeTextInRange(range, text.string()))
        return;
    // Marked text takes the typing attributes where it has none of its own.
    NSMutableAttributedString marked(text);
    NSAttributes typing = typingAttributes();
    if (marked.length() > 0) {
        marked.enumerateAttributesInRange(NSMakeRange(0, marked.length()),
                                          NSAttributedStringEnumerationOptions{},
                                          [&](const NSAttributes& attributes, NSRange run, bool&) {
                                              // The merge starts from the typing attributes and
                                              // lets the run's own values overwrite them, so a
                                              // colour set by the input method wins while the font
                                              // is still filled in.
                                              NSAttributes merged = typing;
                                              for (const auto& [name, value] : attributes)
                                                  merged[name] = value;
                                              marked.setAttributes(merged, run);
                                          });
    }
    // Marked characters carry the clause attribute until they are committed.
    if (marked.length() > 0) {
        marked.addAttribute(NSMarkedClauseSegmentAttributeName, NSAny(NSInteger{0}),
                            NSMakeRange(0, marked.length()));
    }
    replaceCharacters(range, marked);
    // Empty marked text ends the marking, so hasMarkedText must not find a range of length 0 left
    // behind.
    _markedRange = marked.length() > 0 ? NSMakeRange(range.location, marked.length()) : NSNotFoundRange;
    // The requested selection counts from the start of the marked text, not of the document. With
    // the text placed at 10 and four units long, {1,2} selects {11,2}.
    NSRange inside = NSClampRange(selectedRange, marked.length());
    setSelectedRange(NSMakeRange(range.location + inside.location, inside.length));
    didChangeText();
}

// Commits the marked text: the characters stay and lose the clause attribute that set them apart.
void NSTextView::unmarkText() {
    auto storage = textStorage();
    if (storage && hasMarkedText()) {
        // The text may have become shorter since the range was noted, so it is clamped before use.
        NSRange marked = NSClampRange(_markedRange, storage->length());
        if (marked.length > 0) {
            storage->beginEditing();
            storage->removeAttribute(NSMarkedClauseSegmentAttributeName, marked);
            storage->endEditing();
        }
    }
    _markedRange = NSNotFoundRange;
}

// ---- Formatting ----

bool NSTextView::replaceRangeAsUserEdit(NSRange range, const NSAttributedString& text) {
    // The full user edit in one call: ask, replace, set the caret, report. Paste, drop and the
    // word deletes use it. There is no test for an editable view here because
    // shouldChangeTextInRange makes it; false means that the text was not changed.
    auto storage = textStorage();
    if (!storage || range.location == NSNotFound)
        return false;
    range = NSClampRange(range, storage->length());
    if (!shouldChangeTextInRange(range, text.string()))
        return false;
    replaceCharacters(range, text);
    setSelectedRange(NSMakeRange(range.location + text.length(), 0));
    didChangeText();
    return true;
}

// Applies a function from old to new attributes to each run of the selection. Working by runs lets
// a mixed selection keep its other differences: a new colour leaves bold and plain parts as they
// were.
void NSTextView::changeSelectedAttributes(const std::function<NSAttributes(const NSAttributes&)>& change) {
    auto storage = textStorage();
    if (!storage)
        return;
    std::vector<NSRange> ranges = rangesForUserTextChange();
    bool anyText = false;
    for (NSRange range : ranges)
        anyText = anyText || range.length > 0;
    if (!anyText) {
        // An empty selection (or a view that does not edit) changes what is typed next.
        if (isEditable())
            setTypingAttributes(change(typingAttributes()));
        return;
    }
    // No strings are passed, which tells the delegate that the characters stay and only attributes
    // change.
    if (!shouldChangeTextInRanges(ranges, std::nullopt))
        return;
    storage->beginEditing();
    for (NSRange range : ranges) {
        range = NSClampRange(range, storage->length());
        // The runs are gathered first and written afterwards, because setting attributes during
        // the enumeration would alter the very runs being walked.
        std::vector<std::pair<NSRange, NSAttributes>> runs;
        storage->enumerateAttributesInRange(range, NSAttributedStringEnumerationOptions{},
                                            [&](const NSAttributes& attributes, NSRange run, bool&) {
                                                runs.emplace_back(run, change(attributes));
                                            });
        for (const auto& [run, attributes] : runs)
            storage->setAttributes(attributes, run);
    }
    storage->endEditing();
    // The selection has not moved, so setSelectedRanges does not run and the typing attributes
    // have to be refreshed here; otherwise the next typed text would have the old look.
    updateTypingAttributesForSelection();
    didChangeText();
}

// Paragraph styles hold for whole paragraphs, so each selected range is widened to the paragraphs
// it touches; a bare caret restyles the paragraph it stands in.
void NSTextView::changeSelectedParagraphStyles(const std::function<void(NSMutableParagraphStyle&)>& change) {
    auto storage = textStorage();
    if (!storage)
        return;
    std::vector<NSRange> ranges = rangesForUserTextChange();
    if (ranges.empty())
        return;
    // A style object may be shared by many runs, so the change is made on a mutable copy. Text
    // without a style starts from the default one.
    auto restyle = [&](const NSAny& value) {
        auto style = value.object<NSParagraphStyle>();
        auto copy = style ? style->mutableCopy() : NSParagraphStyle::defaultParagraphStyle()->mutableCopy();
        change(*copy);
        return copy->copy();
    };
    std::vector<NSRange> paragraphs;
    for (NSRange range : ranges) {
        if (storage->length() == 0)
            break;
        NSRange paragraph =
            NSString::paragraphRangeForRange(storage->string(), NSClampRange(range, storage->length()));
        // A caret after the last newline lies in a paragraph without characters. There is nothing
        // to restyle, and the typing attributes below carry the change instead.
        if (paragraph.length > 0)
            paragraphs.push_back(paragraph);
    }
    if (!paragraphs.empty()) {
        if (!shouldChangeTextInRanges(paragraphs, std::nullopt))
            return;
        storage->beginEditing();
        for (NSRange paragraph : paragraphs) {
            // As in changeSelectedAttributes, the runs are collected before they are written. Each
            // keeps its own style apart from what `change` sets.
            std::vector<std::pair<NSRange, std::shared_ptr<NSParagraphStyle>>> runs;
            storage->enumerateAttribute(
                NSParagraphStyleAttributeName, paragraph, NSAttributedStringEnumerationOptions{},
                [&](const NSAny& value, NSRange run, bool&) { runs.emplace_back(run, restyle(value)); });
            for (const auto& [run, style] : runs)
                storage->addAttribute(NSParagraphStyleAttributeName, NSAny(style), run);
        }
        storage->endEditing();
    }
    // The typing attributes change as well, so that text typed into an empty document or an empty
    // last paragraph has the new style.
    NSAttributes typing = typingAttributes();
    typing[NSParagraphStyleAttributeName] =
        NSAny(restyle(NSDictionaryValue(typing, NSParagraphStyleAttributeName)));
    setTypingAttributes(typing);
    // If only the typing attributes changed, the text did not, and no change is reported.
    if (!paragraphs.empty())
        didChangeText();
}

void NSTextView::changeFont(const id& sender) {
    // The sender does the converting, typically a font panel or manager. One without this
    // interface is ignored.
    auto converter = std::dynamic_pointer_cast<NSFontConversion>(sender);
    if (!converter)
        return;
    changeSelectedAttributes([&](const NSAttributes& attributes) {
        NSAttributes changed = attributes;
        auto font = NSDictionaryValue(attributes, NSFontAttributeName).object<NSFont>();
        // Each run is converted from its own font, so a command such as "bold" keeps sizes and
        // families apart. A null result leaves the run's font alone.
        if (auto converted = converter->convertFont(font ? font : NSTextDefaultFont())) {
            changed[NSFontAttributeName] = NSAny(converted);
        }
        return changed;
    });
}

void NSTextView::changeAttributes(const id& sender) {
    auto converter = std::dynamic_pointer_cast<NSAttributesConversion>(sender);
    if (!converter)
        return;
    changeSelectedAttributes([&](const NSAttributes& attributes) {
        NSAttributes changed = converter->convertAttributes(attributes);
        // The attachment of an attachment character is not the converter's to change.
        auto attachment = attributes.find(NSAttachmentAttributeName);
        // The original attachment is put back, or removed if the converter added one where there
        // was none.
        if (attachment != attributes.end())
            changed[NSAttachmentAttributeName] = attachment->second;
        else
            changed.erase(NSAttachmentAttributeName);
        return changed;
    });
}

void NSTextView::changeAttributesWithModifier(const id& sender) {
    changeAttributes(sender);
}

void NSTextView::changeColor(const id& sender) {
    auto source = std::dynamic_pointer_cast<NSColorSource>(sender);
    if (!source)
        return;
    // Read once, so all runs receive the same colour. A source without a colour removes the
    // attribute, and the text falls back to its default colour.
    auto color = source->color();
    changeSelectedAttributes([&](const NSAttributes& attributes) {
        NSAttributes changed = attributes;
        if (color)
            changed[NSForegroundColorAttributeName] = NSAny(color);
        else
            changed.erase(NSForegroundColorAttributeName);
        return changed;
    });
}

void NSTextView::underline(const id& sender) {
    (void)sender;
    auto storage = textStorage();
    if (!storage)
        return;
    // The first selected character, or the typing attributes at a caret, decides for the whole
    // selection. If it is underlined the underline is removed everywhere, otherwise it is set
    // everywhere, so a mixed selection becomes uniform.
    NSRange first = selectedRange();
    const NSAny current = first.length > 0 && first.location < storage->length()
                              ? storage->attribute(NSUnderlineStyleAttributeName, first.location)
                              : NSDictionaryValue(typingAttributes(), NSUnderlineStyleAttributeName);
    const bool underlined = current.integerValue() != NSUnderlineStyleNone;
    changeSelectedAttributes([&](const NSAttributes& attributes) {
        NSAttributes changed = attributes;
        if (underlined)
            changed.erase(NSUnderlineStyleAttributeName);
        else
            changed[NSUnderlineStyleAttributeName] = NSAny(NSInteger{NSUnderlineStyleSingle});
        return changed;
    });
}

// The alignment commands set this one property on a copy of each paragraph's style, so indents,
// spacing and tabs survive.
void NSTextView::alignLeft(const id&) {
    changeSelectedParagraphStyles(
        [](NSMutableParagraphStyle& style) { style.setAlignment(NSTextAlignmentLeft); });
}
void NSTextView::alignCenter(const id&) {
    changeSelectedParagraphStyles(
        [](NSMutableParagraphStyle& style) { style.setAlignment(NSTextAlignmentCenter); });
}
void NSTextView::alignRight(const id&) {
    changeSelectedParagraphStyles(
        [](NSMutableParagraphStyle& style) { style.setAlignment(NSTextAlignmentRight); });
}
void NSTextView::alignJustified(const id&) {
    changeSelectedParagraphStyles(
        [](NSMutableParagraphStyle& style) { style.setAlignment(NSTextAlignmentJustified); });
}
// The base direction belongs to the paragraph style and so covers whole paragraphs. The
// makeTextWritingDirection commands further down set a character attribute on the selected text
// alone.
void NSTextView::makeBaseWritingDirectionNatural(const id&) {
    changeSelectedParagraphStyles(
        [](NSMutableParagraphStyle& style) { style.setBaseWritingDirection(NSWritingDirectionNatural); });
}
void NSTextView::makeBaseWritingDirectionLeftToRight(const id&) {
    changeSelectedParagraphStyles(
        [](NSMutableParagraphStyle& style) { style.setBaseWritingDirection(NSWritingDirectionLeftToRight); });
}
void NSTextView::makeBaseWritingDirectionRightToLeft(const id&) {
    changeSelectedParagraphStyles(
        [](NSMutableParagraphStyle& style) { style.setBaseWritingDirection(NSWritingDirectionRightToLeft); });
}

namespace {
// The writing-direction attribute holds the directions of nested embeddings (one here).
std::function<NSAttributes(const NSAttributes&)> textDirectionChange(NSWritingDirection direction) {
    // The direction is captured by value because the returned function outlives this call. Natural
    // means no override, so it removes the attribute instead of storing a value.
    return [direction](const NSAttributes& attributes) {
        NSAttributes changed = attributes;
        if (direction == NSWritingDirectionNatural)
            changed.erase(NSWritingDirectionAttributeName);
        else
            changed[NSWritingDirectionAttributeName] = NSAny(NSArray{NSAny(NSInteger{direction})});
        return changed;
    };
}

// Character formatting: everything but the paragraph style, the attachment and the link.
bool isCharacterFormatting(const std::string& name) {
    // copyFont and pasteFont share this test, so both agree on what counts as formatting. The
    // names left out belong to the paragraph or to the content, and pasting a font must not remove
    // a link or an attachment.
    return name != NSParagraphStyleAttributeName && name != NSAttachmentAttributeName &&
           name != NSLinkAttributeName;
}
} // namespace

void NSTextView::makeTextWritingDirectionNatural(const id&) {
    changeSelectedAttributes(textDirectionChange(NSWritingDirectionNatural));
}
void NSTextView::makeTextWritingDirectionLeftToRight(const id&) {
    changeSelectedAttributes(textDirectionChange(NSWritingDirectionLeftToRight));
}
void NSTextView::makeTextWritingDirectionRightToLeft(const id&) {
    changeSelectedAttributes(textDirectionChange(NSWritingDirectionRightToLeft));
}

void NSTextView::copyFont(const id&) {
    auto storage = textStorage();
    NSRange first = selectedRange();
    // Takes the look of the first selected character, or what would be typed at a caret.
    NSAttributes attributes = storage && first.length > 0 && first.location < storage->length()
                                  ? storage->attributesAtIndex(first.location)
                                  : typingAttributes();
    NSAttributes font;
    for (const auto& [name, value] : attributes) {
        if (isCharacterFormatting(name))
            font[name] = value;
    }
    // Formatting has a pasteboard of its own, so copying a font does not displace text copied
    // before.
    auto pasteboard = NSPasteboard::pasteboardWithName(NSPasteboardNameFont);
    pasteboard->declareTypes({NSPasteboardTypeFont});
    // Attributes need a character to carry them, so they travel on a single space; pasteFont reads
    // them back from index 0.
    pasteboard->setData(NSRichTextArchiveData(NSAttributedString(u" ", font), false), NSPasteboardTypeFont);
}

void NSTextView::pasteFont(const id&) {
    auto data = NSPasteboard::pasteboardWithName(NSPasteboardNameFont)->dataForType(NSPasteboardTypeFont);
    auto archived = data ? NSAttributedStringFromRichTextArchive(*data) : std::nullopt;
    // A missing, unreadable or empty archive leaves the selection as it is.
    if (!archived || archived->length() == 0)
        return;
    const NSAttributes font = archived->attributesAtIndex(0);
    changeSelectedAttributes([&](const NSAttributes& attributes) {
        // The old character formatting is replaced, not merged. A red underlined run that receives
        // a copied set holding just a font ends up with that font alone, while its paragraph
        // style, link and attachment are kept.
        NSAttributes changed;
        for (const auto& [name, value] : attributes) {
            if (!isCharacterFormatting(name))
                changed[name] = value;
        }
        // Filtered again because the pasteboard's archive may hold more than copyFont would have
        // written.
        for (const auto& [name, value] : font) {
            if (isCharacterFormatting(name))
                changed[name] = value;
        }
        return changed;
    });
}

void NSTextView::copyRuler(const id&) {
    auto storage = textStorage();
    NSRange first = selectedRange();
    // A caret is enough here, unlike in copyFont, since a paragraph style applies wherever the
    // caret stands. At the end of the text the typing attributes supply it.
    NSAny style = storage && first.location < storage->length()
                      ? storage->attribute(NSParagraphStyleAttributeName, first.location)
                      : NSDictionaryValue(typingAttributes(), NSParagraphStyleAttributeName);
    NSAttributes ruler;
    if (!style.isNil())
        ruler[NSParagraphStyleAttributeName] = style;
    auto pasteboard = NSPasteboard::pasteboardWithName(NSPasteboardNameRuler);
    pasteboard->declareTypes({NSPasteboardTypeRuler});
    // The style also travels on a single space, for the same reason as in copyFont.
    pasteboard->setData(NSRichTextArchiveData(NSAttributedString(u" ", ruler), false), NSPasteboardTypeRuler);
}

void NSTextView::pasteRuler(const id&) {
    auto data = NSPasteboard::pasteboardWithName(NSPasteboardNameRuler)->dataForType(NSPasteboardTypeRuler);
    auto archived = data ? NSAttributedStringFromRichTextArchive(*data) : std::nullopt;
    if (!archived || archived->length() == 0)
        return;
    auto style = archived->attribute(NSParagraphStyleAttributeName, 0).object<NSParagraphStyle>();
    // An archive without a paragraph style changes nothing, rather than resetting the paragraphs
    // to the default.
    if (!style)
        return;
    // The whole copied style is taken over, so each paragraph's former settings give way to it.
    changeSelectedParagraphStyles(
        [&](NSMutableParagraphStyle& paragraph) { paragraph.setParagraphStyle(*style); });
}

// Applies a set of replacements to the text, each with its own question to the delegate but with
// one change notice at the end.
void NSTextView::handleTextCheckingResults(const std::vector<NSTextCheckingResult>& results, NSRange forRange,
                                           uint64_t, const NSDictionary&, const std::string&, NSInteger) {
    auto storage = textStorage();
    if (!storage || !isEditable())
        return;
    std::vector<NSTextCheckingResult> corrections;
    for (const auto& result : results) {
        // The text may have changed since it was checked, so results that no longer lie inside it
        // are skipped.
        if (result.range.location == NSNotFound || !NSRangeIsWithin(result.range, storage->length()))
            continue;
        // A result must lie wholly inside the checked range. With {0,10} checked, {8,4} shares
        // just 2 of its 4 characters and is skipped. A location of NSNotFound sets no limit.
        if (forRange.location != NSNotFound &&
            NSIntersectionRange(result.range, forRange).length != result.range.length)
            continue;
        corrections.push_back(result);
    }
    // Sorted from the end of the text to its start, so a replacement of another length does not
    // shift the ranges still to come.
    std::sort(corrections.begin(), corrections.end(),
              [](const NSTextCheckingResult& a, const NSTextCheckingResult& b) {
                  return a.range.location > b.range.location;
              });
    bool changed = false;
    NSUInteger previousStart = NSNotFound;
    for (const auto& correction : corrections) {
        // Overlapping corrections after the first are left out.
        if (previousStart != NSNotFound && NSMaxRange(correction.range) > previousStart)
            continue;
        // A refusal skips this correction alone. previousStart is not updated, so an overlapping
        // one further on still gets its chance.
        if (!shouldChangeTextInRange(correction.range, correction.replacementString))
            continue;
        // The replacement takes the look of the first character it replaces; a pure insertion has
        // none and uses the typing attributes.
        NSAttributes attributes = correction.range.length > 0
                                      ? storage->attributesAtIndex(correction.range.location)
                                      : typingAttributes();
        replaceCharacters(correction.range, NSAttributedString(correction.replacementString, attributes));
        // Later corrections have to end at or before this point. After {10,4} has been applied,
        // {8,3} ends at 11 and is left out.
        previousStart = correction.range.location;
        changed = true;
    }
    if (changed)
        didChangeText();
}

// Decides whether a menu item is enabled. The listed commands need an editable view, copying needs
// selected text, and other actions are enabled if the view responds to them.
bool NSTextView::validateUserInterfaceItem(const NSValidatedUserInterfaceItem& item) {
    const std::string action = item.action();
    static const std::vector<std::string> editingActions = {
        "paste:", "pasteAsPlainText:", "pasteAsRichText:", "pasteFont:", "pasteRuler:", "underline:"};
    if (std::find(editingActions.begin(), editingActions.end(), action) != editingActions.end())
        return isEditable();
    if (action == "copy:")
        return selectedRange().length > 0;
    return respondsToAction(action);
}

// ---- Pasteboard ----

std::vector<NSPasteboardType> NSTextView::writablePasteboardTypes() const {
    // Richest first, the order in which the types are declared on the pasteboard when copying.
    return {NSPasteboardTypeRTFD, NSPasteboardTypeRTF, NSPasteboardTypeString};
}

std::vector<NSPasteboardType> NSTextView::readablePasteboardTypes() const {
    // The order is a preference. File names stand before plain strings, so files dropped together
    // with their paths as text become attachments and not typed paths.
    return {NSPasteboardTypeRTFD, NSPasteboardTypeRTF, NSFilenamesPboardType, NSPasteboardTypeString,
            NSStringPboardType};
}

std::vector<NSPasteboardType> NSTextView::acceptableDragTypes() const {
    return readablePasteboardTypes();
}

// Joins the selected ranges with a newline between them and none after the last: "ab" and "cd"
// give "ab\ncd".
NSAttributedString NSTextView::attributedStringOfSelection() const {
    auto storage = textStorage();
    if (!storage)
        return {};
    NSMutableAttributedString joined;
    const auto& ranges = selectedRanges();
    for (size_t i = 0; i < ranges.size(); ++i) {
        joined.appendAttributedString(
            storage->attributedSubstringFromRange(NSClampRange(ranges[i], storage->length())));
        if (i + 1 < ranges.size())
            joined.appendAttributedString(NSAttributedString(u"\n"));
    }
    return NSAttributedString(joined);
}

// Writes the selection in one format without declaring it. The form below, which takes a list,
// declares the types first and then calls this one for each.
bool NSTextView::writeSelectionToPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard,
                                            const NSPasteboardType& type) {
    if (!pasteboard)
        return false;
    NSAttributedString selection = attributedStringOfSelection();
    if (type == NSPasteboardTypeString || type == NSStringPboardType) {
        return pasteboard->setString(NSUTF8(selection.string()), NSPasteboardTypeString);
    }
    if (type == NSPasteboardTypeRTFD || type == NSPasteboardTypeRTF) {
        return pasteboard->setData(NSRichTextArchiveData(selection, type == NSPasteboardTypeRTFD), type);
    }
    return false;
}

bool NSTextView::writeSelectionToPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard,
                                            const std::vector<NSPasteboardType>& types) {
    if (!pasteboard || types.empty())
        return false;
    std::vector<NSPasteboardType> declared = types;
    // The plain string is stored under the modern name also when the older one is asked for.
    for (auto& type : declared) {
        if (type == NSStringPboardType)
            type = NSPasteboardTypeString;
    }
    pasteboard->declareTypes(declared);
    bool wrote = false;
    // The write stands to the left of the `||` so that it runs for each type; the other way round,
    // the first success would skip the remaining formats.
    for (const auto& type : types)
        wrote = writeSelectionToPasteboard(pasteboard, type) || wrote;
    return wrote;
}

std::optional<NSAttributedString>
NSTextView::attributedStringFromPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard,
                                           const NSPasteboardType& type) const {
    // Turns one pasteboard type into text ready for insertion, without changing the view. No value
    // means that nothing usable was there, and the callers then leave the selection alone.
    if (!pasteboard)
        return std::nullopt;
    if (type == NSPasteboardTypeString || type == NSStringPboardType) {
        auto string = pasteboard->stringForType(type);
        // writeSelectionToPasteboard stores plain text under the modern name, so a request for the
        // older one looks there too.
        if (!string && type == NSStringPboardType)
            string = pasteboard->stringForType(NSPasteboardTypeString);
        if (!string || !NSIsValidUTF8(*string))
            return std::nullopt;
        return NSAttributedString(NSUTF16(*string), typingAttributes());
    }
    if (type == NSPasteboardTypeRTFD || type == NSPasteboardTypeRTF) {
        auto data = pasteboard->dataForType(type);
        if (!data)
            return std::nullopt;
        auto text = NSAttributedStringFromRichTextArchive(*data);
        if (!text)
            return std::nullopt;
        // A view for plain text keeps the characters of rich input and gives them its own typing
        // attributes.
        if (!isRichText())
            return NSAttributedString(text->string(), typingAttributes());
        return text;
    }
    if (type == NSFilenamesPboardType) {
        // The value is held in a local variable because `paths` points into it.
        const NSAny list = pasteboard->propertyListForType(type);
        const NSArray* paths = list.array();
        if (!paths)
            return std::nullopt;
        NSMutableAttributedString files;
        // Each file that can be read becomes one attachment character; the others are passed over.
        // Three paths with one unreadable file give two characters.
        for (const auto& item : *paths) {
            auto path = item.string();
            if (!path || path->empty())
                continue;
            auto contents = NSDataWithContentsOfPlainFile(*path, fileReadingOptions());
            if (!contents)
                continue;
            NSURL url = NSURL::fileURLWithPath(*path);
            auto attachment = NSFileWrapperTextAttachment::make(std::move(*contents), std::string(),
                                                                url.lastPathComponent());
            NSAttributes attributes = typingAttributes();
            attributes[NSAttachmentAttributeName] = NSAny(attachment);
            files.appendAttributedString(
                NSAttributedString(std::u16string(1, NSAttachmentCharacter), attributes));
        }
        // If no file could be read there is nothing to insert. Returning the empty string instead
        // would delete the selection on paste.
        if (files.length() == 0)
            return std::nullopt;
        return NSAttributedString(files);
    }
    return std::nullopt;
}

bool NSTextView::readSelectionFromPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard,
                                             const NSPasteboardType& type) {
    // Checked before the pasteboard is read, so a view that is not editable does no work and
    // reports failure.
    NSRange range = rangeForUserTextChange();
    if (range.location == NSNotFound)
        return false;
    auto text = attributedStringFromPasteboard(pasteboard, type);
    if (!text)
        return false;
    // The marking is dropped only once there is text to insert, so a failed read leaves an input
    // in progress untouched.
    _markedRange = NSNotFoundRange;
    return replaceRangeAsUserEdit(range, *text);
}

bool NSTextView::readSelectionFromPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard) {
    if (!pasteboard)
        return false;
    // An empty restriction means that all readable types are candidates.
    auto type = preferredPasteboardTypeFromArray(pasteboard->types(), {});
    return type && readSelectionFromPasteboard(pasteboard, *type);
}

std::optional<NSPasteboardType>
NSTextView::preferredPasteboardTypeFromArray(const std::vector<NSPasteboardType>& availableTypes,
                                             const std::vector<NSPasteboardType>& restrictedTypes) const {
    const std::vector<NSPasteboardType> preference =
        restrictedTypes.empty() ? readablePasteboardTypes() : restrictedTypes;
    // The outer loop runs over the preference, so the view's order decides and not the
    // pasteboard's: with a string and RTF on offer, in that order, RTF is chosen.
    for (const auto& type : preference) {
        if (std::find(availableTypes.begin(), availableTypes.end(), type) != availableTypes.end())
            return type;
    }
    return std::nullopt;
}

void NSTextView::copy(const id&) {
    // With nothing selected it returns before the pasteboard is touched, so an earlier copy is
    // kept.
    if (selectedRange().length == 0 && selectedRanges().size() < 2)
        return;
    (void)writeSelectionToPasteboard(NSPasteboard::generalPasteboard(), writablePasteboardTypes());
}

void NSTextView::paste(const id&) {
    (void)readSelectionFromPasteboard(NSPasteboard::generalPasteboard()); // nothing readable: nothing pasted
}

void NSTextView::pasteAsPlainText(const id&) {
    auto pasteboard = NSPasteboard::generalPasteboard();
    // Only the two plain types are allowed here, so the text arrives without formatting even when
    // a rich version lies beside it.
    if (auto type = preferredPasteboardTypeFromArray(pasteboard->types(),
                                                     {NSPasteboardTypeString, NSStringPboardType})) {
        readSelectionFromPasteboard(pasteboard, *type);
    }
}

void NSTextView::pasteAsRichText(const id& sender) {
    paste(sender);
}

bool NSTextView::performDragOperation(const NSDraggingInfo& sender) {
    if (!sender.draggingPasteboard || !isEditable())
        return false;
    auto type = preferredPasteboardTypeFromArray(sender.draggingPasteboard->types(), acceptableDragTypes());
    if (!type)
        return false;
    // Reading replaces the current selection, so a caret is first put at the drop point.
    // draggingUpdated finds its index with the same method, so the text lands where the indicator
    // stood.
    setSelectedRange(NSMakeRange(characterIndexForInsertionAtPoint(sender.draggingLocation), 0));
    return readSelectionFromPasteboard(sender.draggingPasteboard, *type);
}

// ---- Insertion point ----

void NSTextView::setInsertionPointDisabled(bool disabled) {
    gInsertionPointDisabled = disabled;
}
bool NSTextView::isInsertionPointDisabled() {
    return gInsertionPointDisabled;
}

// The caret shows only in an editable view with a single empty range, and only while the view has
// its window's keyboard focus.
bool NSTextView::shouldDrawInsertionPoint() const {
    if (gInsertionPointDisabled || !isEditable() || _selectedRanges.size() != 1 || selectedRange().length > 0)
        return false;
    auto window = this->window();
    return window && window->firstResponder().get() == this;
}

// Drawing the caret "off" paints the background colour over it. Outside a drawing context nothing
// happens.
void NSTextView::drawInsertionPointInRect(NSRect rect, const std::shared_ptr<NSColor>& color, bool turnedOn) {
    auto context = NSGraphicsContext::currentContext();
    if (!context)
        return;
    if (turnedOn && color)
        context->fillRect(rect, *color);
    else if (!turnedOn && _backgroundColor)
        context->fillRect(rect, *_backgroundColor);
}

NSRect NSTextView::insertionPointRect() {
    return caretRectAtIndex(selectedRange().location);
}

// Returns the caret's rectangle in view coordinates for three cases: no usable layout, the empty
// line at the end of the text, and an ordinary place beside a glyph.
NSRect NSTextView::caretRectAtIndex(NSUInteger index) {
    auto layoutManager = this->layoutManager();
    auto storage = textStorage();
    NSPoint origin = textContainerOrigin();
    CGFloat padding = _textContainer ? _textContainer->lineFragmentPadding() : 0;
    auto font = NSDictionaryValue(typingAttributes(), NSFontAttributeName).object<NSFont>();
    CGFloat lineHeight = (font ? font : NSTextDefaultFont())->lineHeight();
    // The fallback is a caret in the top left corner, as high as a line in the typing font, so an
    // empty view still shows where text will appear.
    NSRect caret = NSMakeRect(origin.x + padding, origin.y, 1, lineHeight);
    if (!layoutManager || !storage || !_textContainer)
        return caret;
    NSUInteger location = std::min<NSUInteger>(index, storage->length());
    // The line positions read below are right only after layout has run.
    layoutManager->ensureLayoutForTextContainer(_textContainer);
    const std::u16string& text = storage->string();
    const bool afterLastNewline =
        location == text.size() && location > 0 &&
        (text[location - 1] == u'\n' || text[location - 1] == NSParagraphSeparatorCharacter);
    // In empty text, or after a final newline, the caret's line has no glyph to measure. The
    // layout manager describes that line by its extra line fragment.
    if (location == text.size() && (location == 0 || afterLastNewline)) {
        NSRect extra = layoutManager->extraLineFragmentRect();
        if (!NSIsEmptyRect(extra) || extra.size.height > 0) {
            return NSMakeRect(origin.x + extra.origin.x + padding, origin.y + extra.origin.y, 1,
                              extra.size.height);
        }
        if (location == 0)
            return caret;
    }
    const bool atEnd = location >= text.size();
    // At the end of the text the caret is measured from the last glyph: in five characters, index
    // 5 uses character 4 and passes atEnd as true, while index 3 uses character 3 itself. Empty
    // text has returned above, so location - 1 cannot wrap.
    NSUInteger glyph = layoutManager->glyphIndexForCharacterAtIndex(atEnd ? location - 1 : location);
    NSRect line = layoutManager->lineFragmentRectForGlyphAtIndex(glyph);
    // Where a click puts this index: the same visual order.
    CGFloat x = layoutManager->insertionPointXForGlyph(glyph, atEnd);
    return NSMakeRect(origin.x + x, origin.y + line.origin.y, 1, line.size.height);
}

void NSTextView::updateInsertionPointStateAndRestartTimer(bool restartFlag) {
    (void)restartFlag;
    const bool wasOn = _insertionPointOn;
    _insertionPointOn = shouldDrawInsertionPoint();
    // Drawn also when the caret has just gone off, because the old one has to be painted over. If
    // it was off and stays off there is nothing to do.
    if (_insertionPointOn || wasOn)
        drawInsertionPointInRect(insertionPointRect(), _insertionPointColor, _insertionPointOn);
}

void NSTextView::blinkCaret(const id& timer) {
    (void)timer;
    // Flips the caret on each call while it may be shown. Once it may not, the result is false
    // whatever it was before, so the next tick paints it out.
    _insertionPointOn = shouldDrawInsertionPoint() && !_insertionPointOn;
    drawInsertionPointInRect(insertionPointRect(), _insertionPointColor, _insertionPointOn);
}

// The constants NSTextView.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const NSNotificationName NSTextDidBeginEditingNotification =
    "NSTextDidBeginEditingNotification";
VELLOE_CONSTANT_INIT const NSNotificationName NSTextDidEndEditingNotification =
    "NSTextDidEndEditingNotification";
VELLOE_CONSTANT_INIT const NSNotificationName NSTextDidChangeNotification = "NSTextDidChangeNotification";
VELLOE_CONSTANT_INIT const NSNotificationName NSTextViewDidChangeSelectionNotification =
    "NSTextViewDidChangeSelectionNotification";
// The key under which setSelectedRanges passes on the first range of the previous selection,
// written as a string.
VELLOE_CONSTANT_INIT const std::string NSOldSelectedCharacterRangeKey = "NSOldSelectedCharacterRange";
VELLOE_CONSTANT_INIT const NSNotificationName NSSystemColorsDidChangeNotification =
    "NSSystemColorsDidChangeNotification";
// Posted by setSelectedKeyboardInputSource, with the input context as its object.
VELLOE_CONSTANT_INIT const NSNotificationName NSTextInputContextKeyboardSelectionDidChangeNotification =
    "NSTextInputContextKeyboardSelectionDidChangeNotification";
