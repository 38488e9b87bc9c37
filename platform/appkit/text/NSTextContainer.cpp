/*
 * Holds the size of a text region and tells the layout manager when that geometry changes. Size
 * changes from the tracking options go through setSize, so they reach the layout manager by the
 * same path as direct ones. Line layout asks lineFragmentRectForProposedRect how much of a
 * proposed line fits. The links to the layout manager and text view are weak, so each is locked
 * before use and skipped when gone.
 */
#include "appkit/text/NSTextContainer.h"

#include <algorithm>

#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextView.h"

void NSTextContainer::setSize(NSSize size) {
    // An unchanged size returns early, so it causes no new layout.
    if (size == _size)
        return;
    _size = size;
    if (auto layoutManager = _layoutManager.lock()) {
        layoutManager->textContainerChangedGeometry(self<NSTextContainer>());
    }
}

void NSTextContainer::setLineFragmentPadding(CGFloat padding) {
    if (padding == _lineFragmentPadding)
        return;
    _lineFragmentPadding = padding;
    if (auto layoutManager = _layoutManager.lock()) {
        layoutManager->textContainerChangedGeometry(self<NSTextContainer>());
    }
}

// Passing true recomputes the width even when the flag was already set; setTextView relies on
// this. Turning tracking off keeps the current size.
void NSTextContainer::setWidthTracksTextView(bool tracks) {
    _widthTracksTextView = tracks;
    if (tracks) {
        if (auto textView = _textView.lock()) {
            NSSize size = _size;
            // The inset counts on both sides: a frame 200 wide with an inset of 5 gives 190. A
            // frame narrower than both insets gives 0, not a negative width.
            size.width =
                std::max<CGFloat>(0, textView->frame().size.width - 2 * textView->textContainerInset().width);
            setSize(size);
        }
    }
}

void NSTextContainer::setHeightTracksTextView(bool tracks) {
    _heightTracksTextView = tracks;
    if (tracks) {
        if (auto textView = _textView.lock()) {
            NSSize size = _size;
            size.height = std::max<CGFloat>(0, textView->frame().size.height -
                                                   2 * textView->textContainerInset().height);
            setSize(size);
        }
    }
}

void NSTextContainer::replaceLayoutManager(const std::shared_ptr<NSLayoutManager>& layoutManager) {
    // This strong reference keeps the container alive between its removal from the old manager's
    // list and its addition to the new one.
    auto self = this->self<NSTextContainer>();
    auto current = _layoutManager.lock();
    if (current == layoutManager)
        return;
    if (current) {
        // The list is a reference into the manager, so the index is worked out before the removal
        // changes it.
        const auto& containers = current->textContainers();
        auto it = std::find(containers.begin(), containers.end(), self);
        if (it != containers.end())
            current->removeTextContainerAtIndex(static_cast<size_t>(it - containers.begin()));
    }
    if (layoutManager)
        layoutManager->addTextContainer(self);
}

void NSTextContainer::setTextView(const std::shared_ptr<NSTextView>& textView) {
    // Stored before the tracking setters run, because they read the view's frame through this
    // pointer.
    _textView = textView;
    if (textView) {
        if (_widthTracksTextView)
            setWidthTracksTextView(true);
        if (_heightTracksTextView)
            setHeightTracksTextView(true);
    }
}

NSRect NSTextContainer::lineFragmentRectForProposedRect(NSRect proposedRect, NSUInteger characterIndex,
                                                        NSWritingDirection baseWritingDirection,
                                                        NSRect* remainingRect) const {
    (void)characterIndex, (void)baseWritingDirection;
    if (remainingRect)
        *remainingRect = NSZeroRect;
    NSRect rect = proposedRect;
    // Clips horizontally only; y and height pass through. With a container width of 100, a
    // proposal at x -10 and 50 wide becomes x 0, width 40. One starting at x 120 keeps its x and
    // gets width 0.
    CGFloat minX = std::max<CGFloat>(0, rect.origin.x);
    CGFloat maxX = std::min<CGFloat>(_size.width, NSMaxX(rect));
    rect.origin.x = minX;
    rect.size.width = std::max<CGFloat>(0, maxX - minX);
    return rect;
}

bool NSTextContainer::containsPoint(NSPoint point) const {
    // The right and bottom edges are outside: at width 100, x 99.5 is in and x 100 is not.
    return point.x >= 0 && point.y >= 0 && point.x < _size.width && point.y < _size.height;
}
