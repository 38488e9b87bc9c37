#include "appkit/text/NSTextView.h"

#include <algorithm>

#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "appkit/NSGraphicsContext.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSParagraphStyle.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextStorage.h"
#include "foundation/NSString.h"

std::shared_ptr<NSFont> NSTextDefaultFont() {
    static const auto font = NSFont::fontWithName("Helvetica", 12);
    return font;
}

NSTextView::NSTextView(NSRect frame) : NSView(frame) {
    _backgroundColor = NSColor::textBackgroundColor();
    _typingAttributes = {{NSFontAttributeName, NSAny(NSTextDefaultFont())},
                         {NSParagraphStyleAttributeName, NSAny(NSParagraphStyle::defaultParagraphStyle())}};
    _selectedTextAttributes = {{NSBackgroundColorAttributeName, NSAny(NSColor::selectedTextBackgroundColor())}};
    _linkTextAttributes = {{NSForegroundColorAttributeName, NSAny(NSColor::linkColor())},
                           {NSUnderlineStyleAttributeName, NSAny(NSInteger{NSUnderlineStyleSingle})}};
}

NSTextView::~NSTextView() = default;

std::shared_ptr<NSTextView> NSTextView::make(NSRect frame) {
    auto view = std::make_shared<NSTextView>(frame);
    view->initWithTextContainer(nullptr);
    return view;
}

std::shared_ptr<NSTextView> NSTextView::make(NSRect frame, const std::shared_ptr<NSTextContainer>& container) {
    auto view = std::make_shared<NSTextView>(frame);
    view->initWithTextContainer(container);
    return view;
}

void NSTextView::initWithTextContainer(const std::shared_ptr<NSTextContainer>& container) {
    if (container) {
        setTextContainer(container);
        return;
    }
    auto storage = NSTextStorage::make();
    auto layoutManager = NSLayoutManager::make();
    storage->addLayoutManager(layoutManager);
    auto ownContainer = NSTextContainer::make(
        NSMakeSize(std::max<CGFloat>(0, frame().size.width - 2 * _textContainerInset.width), NSTextContainerUnboundedLength));
    ownContainer->setWidthTracksTextView(true);
    layoutManager->addTextContainer(ownContainer);
    setTextContainer(ownContainer);
}

// ---- The text system ----

void NSTextView::setTextContainer(const std::shared_ptr<NSTextContainer>& container) {
    if (_textContainer == container) return;
    auto previous = _textContainer;
    if (previous && previous->textView().get() == this) previous->setTextView(nullptr);
    _textContainer = container;
    if (container) container->setTextView(self<NSTextView>());
    auto layoutManager = this->layoutManager();
    _retainedTextStorage = layoutManager ? layoutManager->textStorage() : nullptr;
    setNeedsDisplay(true);
}

void NSTextView::replaceTextContainer(const std::shared_ptr<NSTextContainer>& container) {
    if (!container || container == _textContainer) return;
    auto layoutManager = this->layoutManager();
    if (layoutManager && _textContainer) {
        const auto& containers = layoutManager->textContainers();
        auto it = std::find(containers.begin(), containers.end(), _textContainer);
        if (it != containers.end()) {
            size_t index = static_cast<size_t>(it - containers.begin());
            layoutManager->removeTextContainerAtIndex(index);
            layoutManager->insertTextContainer(container, index);
        }
    }
    setTextContainer(container);
}

std::shared_ptr<NSLayoutManager> NSTextView::layoutManager() const {
    return _textContainer ? _textContainer->layoutManager() : nullptr;
}

std::shared_ptr<NSTextStorage> NSTextView::textStorage() const {
    auto layoutManager = this->layoutManager();
    if (layoutManager) {
        if (auto storage = layoutManager->textStorage()) return storage;
    }
    return _retainedTextStorage;
}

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

void NSTextView::setString(std::u16string_view text) {
    auto storage = textStorage();
    if (!storage) return;
    storage->replaceCharactersInRange(NSMakeRange(0, storage->length()),
                                      NSAttributedString(std::u16string(text), typingAttributes()));
    setSelectedRange(NSMakeRange(storage->length(), 0));
}

void NSTextView::setTextContainerInset(NSSize inset) {
    if (inset == _textContainerInset) return;
    _textContainerInset = inset;
    updateContainerSizeForFrame();
    setNeedsDisplay(true);
}

NSPoint NSTextView::textContainerOrigin() const {
    return NSMakePoint(_textContainerInset.width, _textContainerInset.height);
}

// ---- Options ----

void NSTextView::setEditable(bool editable) { _editable = editable; }

void NSTextView::setSelectable(bool selectable) {
    _selectable = selectable;
    if (!selectable) _editable = false;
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
    if (!_textContainer) return;
    NSSize size = _textContainer->size();
    if (_textContainer->widthTracksTextView()) {
        size.width = std::max<CGFloat>(0, frame().size.width - 2 * _textContainerInset.width);
    }
    if (_textContainer->heightTracksTextView()) {
        size.height = std::max<CGFloat>(0, frame().size.height - 2 * _textContainerInset.height);
    }
    _textContainer->setSize(size);
}

void NSTextView::setFrameSize(NSSize size) {
    NSView::setFrameSize(size);
    updateContainerSizeForFrame();
}

void NSTextView::setFrame(NSRect frame) {
    NSView::setFrame(frame);
    updateContainerSizeForFrame();
}

void NSTextView::sizeToFit() {
    auto layoutManager = this->layoutManager();
    if (!layoutManager || !_textContainer || _sizing) return;
    _sizing = true;
    NSRect used = layoutManager->usedRectForTextContainer(_textContainer);
    NSSize size = frame().size;
    if (_verticallyResizable) {
        size.height = std::clamp(NSMaxY(used) + 2 * _textContainerInset.height, _minSize.height,
                                 std::max(_minSize.height, _maxSize.height));
    }
    if (_horizontallyResizable) {
        size.width = std::clamp(NSMaxX(used) + 2 * _textContainerInset.width, _minSize.width,
                                std::max(_minSize.width, _maxSize.width));
    }
    if (size != frame().size) setFrameSize(size);
    _sizing = false;
}

void NSTextView::textContainerDidCompleteLayout(bool atEnd) {
    (void)atEnd;
    if (_verticallyResizable || _horizontallyResizable) sizeToFit();
}

// ---- Selection ----

void NSTextView::setSelectedRanges(const std::vector<NSRange>& ranges, NSSelectionAffinity affinity,
                                   bool stillSelecting) {
    NSUInteger length = textStorage() ? textStorage()->length() : 0;
    std::vector<NSRange> clamped;
    for (NSRange range : ranges) {
        if (range.location == NSNotFound) continue;
        clamped.push_back(NSClampRange(range, length));
    }
    if (clamped.empty()) clamped.push_back(NSMakeRange(std::min<NSUInteger>(length, 0), 0));
    std::sort(clamped.begin(), clamped.end(),
              [](NSRange a, NSRange b) { return a.location < b.location || (a.location == b.location && a.length < b.length); });
    std::vector<NSRange> merged;
    for (NSRange range : clamped) {
        if (!merged.empty() && range.location <= NSMaxRange(merged.back()) &&
            (range.length > 0 && merged.back().length > 0 ? true : range.location < NSMaxRange(merged.back()))) {
            merged.back() = NSUnionRange(merged.back(), range);
        } else {
            merged.push_back(range);
        }
    }
    if (merged.size() > 1) {
        std::vector<NSRange> nonEmpty;
        for (NSRange range : merged) {
            if (range.length > 0) nonEmpty.push_back(range);
        }
        if (!nonEmpty.empty()) merged = std::move(nonEmpty);
        else merged.resize(1);
    }
    NSRange old = _selectedRanges.front();
    _selectedRanges = std::move(merged);
    _selectionAffinity = affinity;
    if (stillSelecting) return;
    updateTypingAttributesForSelection();
    setNeedsDisplay(true);
    NSNotification notification{NSTextViewDidChangeSelectionNotification, NSAny(self<NSTextView>()),
                                NSDictionary{{NSOldSelectedCharacterRangeKey, NSAny(NSStringFromRange(old))}}};
    NSNotificationCenter::defaultCenter()->postNotification(notification);
    if (auto delegate = std::dynamic_pointer_cast<NSTextViewDelegateDidChangeSelection>(_delegate.lock())) {
        delegate->textViewDidChangeSelection(notification);
    }
}

void NSTextView::selectAll() {
    NSUInteger length = textStorage() ? textStorage()->length() : 0;
    setSelectedRange(NSMakeRange(0, length));
}

void NSTextView::updateTypingAttributesForSelection() {
    auto storage = textStorage();
    if (!storage || storage->length() == 0) return;
    NSRange selection = selectedRange();
    NSUInteger index = selection.length > 0 ? selection.location : (selection.location > 0 ? selection.location - 1 : 0);
    if (index >= storage->length()) index = storage->length() - 1;
    NSAttributes attributes = storage->attributesAtIndex(index);
    attributes.erase(NSAttachmentAttributeName);
    setTypingAttributes(attributes);
}

// ---- Editing ----

NSRange NSTextView::rangeForUserTextChange() const {
    if (!isEditable()) return NSNotFoundRange;
    return selectedRange();
}

std::vector<NSRange> NSTextView::rangesForUserTextChange() const {
    if (!isEditable()) return {};
    return _selectedRanges;
}

bool NSTextView::shouldChangeTextInRange(NSRange range, const std::optional<std::u16string>& replacementString) {
    std::optional<std::vector<std::u16string>> strings;
    if (replacementString) strings = std::vector<std::u16string>{*replacementString};
    return shouldChangeTextInRanges({range}, strings);
}

bool NSTextView::shouldChangeTextInRanges(const std::vector<NSRange>& ranges,
                                          const std::optional<std::vector<std::u16string>>& replacementStrings) {
    if (!isEditable()) return false;
    auto self = this->self<NSTextView>();
    auto delegate = _delegate.lock();
    if (!_inEditingSession) {
        if (auto asker = std::dynamic_pointer_cast<NSTextDelegateShouldBeginEditing>(delegate)) {
            if (!asker->textShouldBeginEditing(self)) return false;
        }
        _inEditingSession = true;
        NSNotification notification{NSTextDidBeginEditingNotification, NSAny(self), {}};
        NSNotificationCenter::defaultCenter()->postNotification(notification);
        if (auto listener = std::dynamic_pointer_cast<NSTextDelegateDidBeginEditing>(delegate)) {
            listener->textDidBeginEditing(notification);
        }
    }
    if (auto asker = std::dynamic_pointer_cast<NSTextViewDelegateShouldChangeTextInRanges>(delegate)) {
        return asker->textView(self, ranges, replacementStrings);
    }
    if (auto asker = std::dynamic_pointer_cast<NSTextViewDelegateShouldChangeTextInRange>(delegate)) {
        for (size_t i = 0; i < ranges.size(); ++i) {
            std::optional<std::u16string> string;
            if (replacementStrings && i < replacementStrings->size()) string = (*replacementStrings)[i];
            if (!asker->textView(self, ranges[i], string)) return false;
        }
    }
    return true;
}

void NSTextView::didChangeText() {
    NSNotification notification{NSTextDidChangeNotification, NSAny(self<NSTextView>()), {}};
    NSNotificationCenter::defaultCenter()->postNotification(notification);
    if (auto listener = std::dynamic_pointer_cast<NSTextDelegateDidChange>(_delegate.lock())) {
        listener->textDidChange(notification);
    }
}

void NSTextView::replaceCharacters(NSRange range, const NSAttributedString& text) {
    auto storage = textStorage();
    if (!storage) return;
    storage->beginEditing();
    storage->replaceCharactersInRange(range, text);
    storage->endEditing();
}

void NSTextView::insertText(const NSAttributedString& text, NSRange replacementRange) {
    auto storage = textStorage();
    if (!storage) return;
    NSRange range = replacementRange.location == NSNotFound ? rangeForUserTextChange() : replacementRange;
    if (range.location == NSNotFound) return;
    range = NSClampRange(range, storage->length());
    if (!shouldChangeTextInRange(range, text.string())) return;
    replaceCharacters(range, text);
    setSelectedRange(NSMakeRange(range.location + text.length(), 0));
    didChangeText();
}

void NSTextView::insertText(std::u16string_view text, NSRange replacementRange) {
    insertText(NSAttributedString(std::u16string(text), typingAttributes()), replacementRange);
}

void NSTextView::insertText(const std::u16string& text) { insertText(std::u16string_view(text), NSNotFoundRange); }

void NSTextView::deleteBackward(const id& sender) {
    (void)sender;
    auto storage = textStorage();
    if (!storage || !isEditable()) return;
    NSRange range = selectedRange();
    if (range.length == 0) {
        if (range.location == 0) return;
        NSUInteger previous = NSString::previousGraphemeBoundary(storage->string(), range.location);
        range = NSMakeRange(previous, range.location - previous);
    }
    if (!shouldChangeTextInRange(range, std::u16string())) return;
    replaceCharacters(range, NSAttributedString());
    setSelectedRange(NSMakeRange(range.location, 0));
    didChangeText();
}

void NSTextView::deleteForward(const id& sender) {
    (void)sender;
    auto storage = textStorage();
    if (!storage || !isEditable()) return;
    NSRange range = selectedRange();
    if (range.length == 0) {
        if (range.location >= storage->length()) return;
        NSUInteger next = NSString::nextGraphemeBoundary(storage->string(), range.location);
        range = NSMakeRange(range.location, next - range.location);
    }
    if (!shouldChangeTextInRange(range, std::u16string())) return;
    replaceCharacters(range, NSAttributedString());
    setSelectedRange(NSMakeRange(range.location, 0));
    didChangeText();
}

void NSTextView::insertNewline(const id& sender) {
    (void)sender;
    insertText(std::u16string_view(u"\n"), NSNotFoundRange);
}

void NSTextView::doCommandBySelector(const std::string& selector) {
    if (!performAction(selector, nullptr)) NSView::doCommandBySelector(selector);
}

bool NSTextView::respondsToAction(const std::string& selector) const {
    static const std::vector<std::string> actions = {"deleteBackward:", "deleteForward:", "insertNewline:",
                                                     "insertTab:",      "selectAll:",     "moveLeft:",
                                                     "moveRight:"};
    if (std::find(actions.begin(), actions.end(), selector) != actions.end()) return true;
    return NSView::respondsToAction(selector);
}

bool NSTextView::performAction(const std::string& selector, const id& sender) {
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
    } else if (selector == "moveLeft:" || selector == "moveRight:") {
        auto storage = textStorage();
        NSUInteger length = storage ? storage->length() : 0;
        NSRange range = selectedRange();
        NSUInteger location = range.location;
        if (selector == "moveLeft:") {
            location = range.length > 0 ? range.location
                                        : (location > 0 && storage ? NSString::previousGraphemeBoundary(storage->string(), location) : 0);
        } else {
            location = range.length > 0 ? NSMaxRange(range)
                                        : (location < length && storage ? NSString::nextGraphemeBoundary(storage->string(), location) : length);
        }
        setSelectedRange(NSMakeRange(location, 0));
    } else {
        return NSView::performAction(selector, sender);
    }
    return true;
}

bool NSTextView::resignFirstResponder() {
    if (_inEditingSession) {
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
    if (!layoutManager || !_textContainer) return 0;
    NSPoint origin = textContainerOrigin();
    return layoutManager->characterIndexForPoint(NSMakePoint(pointInView.x - origin.x, pointInView.y - origin.y),
                                                 _textContainer);
}

NSUInteger NSTextView::characterIndexForInsertionAtPoint(NSPoint pointInView) {
    auto layoutManager = this->layoutManager();
    auto storage = textStorage();
    if (!layoutManager || !_textContainer || !storage || storage->length() == 0) return 0;
    NSPoint origin = textContainerOrigin();
    CGFloat fraction = 0;
    NSUInteger index = layoutManager->glyphIndexForPoint(
        NSMakePoint(pointInView.x - origin.x, pointInView.y - origin.y), _textContainer, &fraction);
    if (index >= storage->length()) return storage->length();
    char16_t c = storage->string()[index];
    bool separator = c == u'\n' || c == u'\r' || c == NSParagraphSeparatorCharacter || c == NSLineSeparatorCharacter;
    if (fraction > 0.5 && !separator) ++index;
    return index;
}

void NSTextView::scrollRangeToVisible(NSRange range) {
    auto layoutManager = this->layoutManager();
    if (!layoutManager || !_textContainer) return;
    NSRect rect = layoutManager->boundingRectForGlyphRange(range, _textContainer);
    NSPoint origin = textContainerOrigin();
    rect = NSOffsetRect(rect, origin.x, origin.y);
    if (rect.size.width <= 0) rect.size.width = 1;
    scrollRectToVisible(rect);
}

// ---- Drawing ----

void NSTextView::drawViewBackgroundInRect(NSRect rect) {
    if (!_drawsBackground || !_backgroundColor) return;
    if (auto context = NSGraphicsContext::currentContext()) context->fillRect(rect, *_backgroundColor);
}

void NSTextView::drawRect(NSRect dirtyRect) {
    NSRect rect = dirtyRect;
    NSRect visible = visibleRect();
    if (!NSIsEmptyRect(visible)) {
        NSRect clipped = NSIntersectionRect(rect, visible);
        if (!NSIsEmptyRect(clipped)) rect = clipped;
    }
    drawViewBackgroundInRect(rect);
    auto layoutManager = this->layoutManager();
    if (!layoutManager || !_textContainer) return;
    NSPoint origin = textContainerOrigin();
    NSRect inContainer = NSOffsetRect(rect, -origin.x, -origin.y);
    NSRange glyphRange = layoutManager->glyphRangeForBoundingRect(inContainer, _textContainer);
    if (glyphRange.length == 0) return;
    layoutManager->drawBackgroundForGlyphRange(glyphRange, origin);
    layoutManager->drawGlyphsForGlyphRange(glyphRange, origin);
}

std::string NSTextView::viewTreeDumpText() const { return NSUTF8(string()); }

void NSTextView::viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
    if (!_editable) attributes.push_back("editable=NO");
    if (_selectedRanges.size() != 1 || _selectedRanges.front().length > 0 || _selectedRanges.front().location > 0) {
        attributes.push_back("selection=" + NSStringFromRange(selectedRange()));
    }
}

NSAny NSTextView::accessibilityValue() const { return NSAny(NSUTF8(string())); }
