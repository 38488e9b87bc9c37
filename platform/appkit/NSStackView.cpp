/*
 * Places arranged views one after another along the stack's axis and works out the size that holds
 * them. _arranged gives the order and is kept apart from the subview list, so inserting, removing
 * and willRemoveSubview have to keep the two in step. Setters and list changes only mark the stack
 * for layout; frames move when layout() runs. Layout and fittingSize both start from
 * visibleArranged, so they agree on which views take room.
 */
#include "appkit/NSStackView.h"

#include <algorithm>

std::shared_ptr<NSStackView>
NSStackView::stackViewWithViews(const std::vector<std::shared_ptr<NSView>>& views) {
    auto stack = std::make_shared<NSStackView>();
    for (const auto& view : views) {
        stack->addArrangedSubview(view);
    }
    // Sized after all the views are in, because fittingSize measures the arranged list.
    stack->setFrameSize(stack->fittingSize());
    return stack;
}

void NSStackView::setOrientation(NSUserInterfaceLayoutOrientation orientation) {
    _orientation = orientation;
    setNeedsLayout(true);
}

void NSStackView::setSpacing(CGFloat spacing) {
    _spacing = spacing;
    setNeedsLayout(true);
}

void NSStackView::setEdgeInsets(NSEdgeInsets insets) {
    _insets = insets;
    setNeedsLayout(true);
}

void NSStackView::setAlignment(NSStackViewAlignment alignment) {
    _alignment = alignment;
    setNeedsLayout(true);
}

void NSStackView::setDetachesHiddenViews(bool detaches) {
    _detachesHidden = detaches;
    setNeedsLayout(true);
}

void NSStackView::addArrangedSubview(const std::shared_ptr<NSView>& view) {
    insertArrangedSubview(view, _arranged.size());
}

void NSStackView::insertArrangedSubview(const std::shared_ptr<NSView>& view, size_t index) {
    if (!view) {
        return;
    }
    // Taking the view out first makes a second insert a move, not a duplicate. The index counts in
    // the shortened list: inserting A at 2 into A, B, C gives B, C, A.
    _arranged.erase(std::remove(_arranged.begin(), _arranged.end(), view), _arranged.end());
    // Needed when addArrangedSubview gets a view already arranged: for A in A, B it passes 2, but
    // only one view is left after the erase.
    index = std::min(index, _arranged.size());
    _arranged.insert(_arranged.begin() + static_cast<std::ptrdiff_t>(index), view);
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    if (view->superview().get() != this) {
        addSubview(view);
    }
    setNeedsLayout(true);
}

void NSStackView::removeArrangedSubview(const std::shared_ptr<NSView>& view) {
    _arranged.erase(std::remove(_arranged.begin(), _arranged.end(), view), _arranged.end());
    setNeedsLayout(true);
}

void NSStackView::willRemoveSubview(const std::shared_ptr<NSView>& subview) {
    // Without this, _arranged would keep the view alive and layout would go on giving it a frame
    // and room.
    _arranged.erase(std::remove(_arranged.begin(), _arranged.end(), subview), _arranged.end());
    setNeedsLayout(true);
}

std::vector<std::shared_ptr<NSView>> NSStackView::visibleArranged() const {
    std::vector<std::shared_ptr<NSView>> out;
    for (const auto& view : _arranged) {
        if (!(_detachesHidden && view->isHidden())) {
            out.push_back(view);
        }
    }
    return out;
}

void NSStackView::layout() {
    NSView::layout();
    auto views = visibleArranged();
    NSRect b = bounds();
    bool vertical = _orientation == NSUserInterfaceLayoutOrientation::Vertical;
    // The view is flipped, so the smallest y is the top and vertical stacks start from the top
    // inset.
    CGFloat position = vertical ? NSMinY(b) + _insets.top : NSMinX(b) + _insets.left;
    CGFloat crossMin = vertical ? NSMinX(b) + _insets.left : NSMinY(b) + _insets.top;
    CGFloat crossLength =
        vertical ? b.size.width - _insets.left - _insets.right : b.size.height - _insets.top - _insets.bottom;
    for (const auto& view : views) {
        NSSize fitting = view->fittingSize();
        CGFloat along = vertical ? fitting.height : fitting.width;
        CGFloat across = vertical ? fitting.width : fitting.height;
        CGFloat crossOrigin = crossMin;
        switch (_alignment) {
        case NSStackViewAlignment::Fill:
            across = crossLength;
            break;
        case NSStackViewAlignment::Leading:
            break;
        case NSStackViewAlignment::Center:
            // A view wider than the room gets a negative offset and sticks out equally on both
            // sides: 40 in 30 starts 5 before crossMin.
            crossOrigin = crossMin + (crossLength - across) / 2;
            break;
        case NSStackViewAlignment::Trailing:
            crossOrigin = crossMin + crossLength - across;
            break;
        }
        NSRect frame = vertical ? NSMakeRect(crossOrigin, position, across, along)
                                : NSMakeRect(position, crossOrigin, along, across);
        view->setFrame(frame);
        // With a top inset of 10, spacing 8 and heights 20 and 30, the views start at y 10 and 38.
        // Nothing is stretched or squeezed along the axis, so spare length stays empty at the end.
        position += along + _spacing;
    }
}

NSSize NSStackView::fittingSize() const {
    auto views = visibleArranged();
    bool vertical = _orientation == NSUserInterfaceLayoutOrientation::Vertical;
    CGFloat along = 0, across = 0;
    for (const auto& view : views) {
        NSSize s = view->fittingSize();
        along += vertical ? s.height : s.width;
        across = std::max(across, vertical ? s.width : s.height);
    }
    // Spacing goes only between views, so three views have two gaps. The check also keeps the
    // unsigned size() - 1 from wrapping for an empty stack, whose size is just its insets.
    if (views.size() > 1) {
        along += _spacing * static_cast<CGFloat>(views.size() - 1);
    }
    if (vertical) {
        return NSMakeSize(across + _insets.left + _insets.right, along + _insets.top + _insets.bottom);
    }
    return NSMakeSize(along + _insets.left + _insets.right, across + _insets.top + _insets.bottom);
}

NSSize NSStackView::intrinsicContentSize() const {
    return fittingSize();
}
