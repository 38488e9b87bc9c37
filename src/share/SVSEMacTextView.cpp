/*
 * Lets a text view grow with its text, hand Command-Return to a delegate and draw a placeholder
 * while it is empty. After a key event keyDown measures the whole text in a layout of its own and
 * writes the height into the constraint the owner supplied; text changed by other means needs a
 * call to adjustHeightConstraintIfNecessary from the owner. Commands go first to a delegate that
 * can take them, then to NSTextView. The scroll view class passes wheel events on and answers a
 * fitting height that honours its at-least constraints.
 */
#include "share/SVSEMacTextView.h"
#include "appkit/NSColor.h"
#include "appkit/NSEvent.h"
#include "appkit/NSFont.h"
#include "appkit/NSGraphicsContext.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextStorage.h"
#include "foundation/NSBundle.h"

std::shared_ptr<SVSEMacTextView> SVSEMacTextView::make(NSRect frame) {
    auto view = std::make_shared<SVSEMacTextView>(MakeKey{}, frame);
    view->initWithTextContainer(nullptr);
    return view;
}

void SVSEMacTextView::setShowsPlaceholderText(bool shows) {
    if (_showsPlaceholderText == shows)
        return;
    _showsPlaceholderText = shows;
    setNeedsDisplay(true);
}

// Measures in a storage, layout manager and container made for this one call, so the layout of a
// view on screen is not touched. An empty text gives 0, so another constraint has to keep an empty
// view open.
CGFloat SVSEMacTextView::heightOfText(const NSAttributedString& text, CGFloat width) {
    if (text.length() == 0)
        return 0;
    auto storage = NSTextStorage::make(text);
    auto layoutManager = NSLayoutManager::make();
    auto container = NSTextContainer::make(NSMakeSize(width, NSTextContainerUnboundedLength));
    container->setLineFragmentPadding(0);
    layoutManager->addTextContainer(container);
    storage->addLayoutManager(layoutManager);
    // Layout is lazy: without this the used rectangle would cover just the glyphs laid out so far.
    layoutManager->ensureLayoutForTextContainer(container);
    return layoutManager->usedRectForTextContainer(container).size.height;
}

NSRect SVSEMacTextView::firstSelectionRect(NSTextView& textView) {
    auto layoutManager = textView.layoutManager();
    auto container = textView.textContainer();
    if (!layoutManager || !container)
        return NSRect{};
    NSRange glyphs = layoutManager->glyphRangeForCharacterRange(textView.selectedRange(), nullptr);
    NSRect rect = layoutManager->boundingRectForGlyphRange(glyphs, container);
    // The glyph rectangle is in the container's coordinates. With a container origin of (0, 5), a
    // selection at y 40 there lies at y 45 in the view.
    NSPoint origin = textView.textContainerOrigin();
    rect.origin.x += origin.x;
    rect.origin.y += origin.y;
    return rect;
}

void SVSEMacTextView::adjustHeightConstraintIfNecessary() {
    auto scrollView = enclosingScrollView();
    auto storage = textStorage();
    if (!scrollView || !storage || !_heightConstraint)
        return;
    _heightConstraint->setConstant(heightOfText(*storage, scrollView->frame().size.width));
}

void SVSEMacTextView::keyDown(const std::shared_ptr<NSEvent>& event) {
    if (!event)
        return;
    const auto& characters = event->charactersIgnoringModifiers();
    const NSEventModifierFlags flags = event->modifierFlags() & NSEventModifierFlagDeviceIndependentFlagsMask;
    // The flags must equal Command alone: with Shift or Option also down they differ, and the key
    // goes on to the text view.
    if (!characters.empty() && characters.front() == u'\r' && flags == NSEventModifierFlagCommand) {
        if (auto delegate = _shareSheetDelegate.lock())
            delegate->commandEnterPressed(self<SVSEMacTextView>());
        return;
    }
    // The text view's own key handling: its key bindings, or the characters typed.
    interpretKeyEvents({event});
    // Comes after the event was interpreted, when the storage holds the new text.
    adjustHeightConstraintIfNecessary();
}

void SVSEMacTextView::doCommandBySelector(const std::string& selector) {
    // With no delegate, or one without this interface, the cast gives null and the command goes
    // straight to NSTextView.
    if (auto* delegate = dynamic_cast<SVSETextViewDoCommandBySelectorDelegate*>(this->delegate().get())) {
        if (delegate->textView(self<NSTextView>(), selector))
            return;
    }
    NSTextView::doCommandBySelector(selector);
}

void SVSEMacTextView::drawRect(NSRect dirtyRect) {
    auto storage = textStorage();
    // Set before the drawing, so it is true even when no graphics context is there to draw the
    // placeholder.
    _drewPlaceholder = (!storage || storage->length() == 0) && _showsPlaceholderText;
    if (!_drewPlaceholder) {
        NSTextView::drawRect(dirtyRect);
        return;
    }
    if (!_placeholderCell) {
        _placeholderCell = std::make_unique<PlaceholderCell>();
        _placeholderCell->stringValue = NSLocalizedString("Add text to your note\u2026");
        _placeholderCell->shouldNotClipToBounds = true;
        _placeholderCell->textColor = NSColor::disabledControlTextColor();
    }
    auto context = NSGraphicsContext::currentContext();
    if (!context)
        return;
    const CGFloat padding = textContainer() ? textContainer()->lineFragmentPadding() : 0;
    // Inset by the line padding less 2 across, and 2 points larger above and below.
    NSRect frame = NSInsetRect(bounds(), padding - 2, -2);
    auto font = NSTextDefaultFont();
    // The 2 undoes the enlargement above, and the ascender leads from the top of the line to its
    // baseline: with bounds starting at 0 and an ascender of 12, the text is drawn at y 12.
    context->drawText(std::string_view(_placeholderCell->stringValue),
                      NSMakePoint(NSMinX(frame), NSMinY(frame) + 2 + font->ascender()), *font,
                      *_placeholderCell->textColor);
}

bool SVSEMacTextView::validateUserInterfaceItemAction(const std::string& action) const {
    if (action == "changeLayoutOrientation:")
        return false;
    return respondsToAction(action);
}

std::optional<std::string> SVSEMacTextView::placeholderString() const {
    if (!_placeholderCell)
        return std::nullopt;
    return _placeholderCell->stringValue;
}

std::string SVSEMacTextView::accessibilityHelp() const {
    return placeholderString().value_or(std::string());
}

void SVSEMacTextView::standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
    NSTextView::standin_viewTreeDumpAttributes(attributes);
    auto storage = textStorage();
    // Worked out from the setting and the text, not from _drewPlaceholder, so a view that was not
    // drawn yet is described correctly too.
    if (_showsPlaceholderText && (!storage || storage->length() == 0))
        attributes.push_back("placeholder=\"" + NSLocalizedString("Add text to your note\u2026") + "\"");
}

void SVSEMacTextViewScrollView::scrollWheel(const std::shared_ptr<NSEvent>& event) {
    if (auto next = nextResponder())
        next->scrollWheel(event);
}

NSSize SVSEMacTextViewScrollView::fittingSize() const {
    NSSize size = NSScrollView::fittingSize();
    for (const auto& constraint : constraints()) {
        if (!constraint->isActive() || constraint->secondItem() || constraint->firstItem().get() != this ||
            constraint->firstAttribute() != NSLayoutAttribute::Height)
            continue;
        // A fitting height of 40 with at-least constants of 24 and 64 becomes 64.
        if (constraint->relation() == NSLayoutRelation::GreaterThanOrEqual)
            size.height = std::max(size.height, constraint->constant());
    }
    return size;
}
