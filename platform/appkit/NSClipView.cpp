/*
 * Scrolls a document view by moving the clip view's own bounds origin. Requests come in through
 * scrollToPoint, which lets the document adjust the target and then clamps it with
 * constrainBoundsRect. Changes to either frame go through constrainToDocument and use the same
 * clamp. When the bounds change, an enclosing scroll view is told so that it can follow.
 */
#include "appkit/NSClipView.h"

#include "appkit/NSColor.h"
#include "appkit/NSGraphicsContext.h"
#include "appkit/NSScrollView.h"
#include "appkit/NSViewOptionalHooks.h"
#include "foundation/NSNotificationCenter.h"
#include <algorithm>

NSClipView::~NSClipView() {
    // The observer block holds a raw pointer to this view, so it must be gone before the view is.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

void NSClipView::setDocumentView(const std::shared_ptr<NSView>& view) {
    if (_documentView == view) {
        return;
    }
    auto center = NSNotificationCenter::defaultCenter();
    if (_documentView) {
        // The registration is tied to the old document view, so it has to go while _documentView
        // still names that view.
        center->removeObserver(this, NSViewFrameDidChangeNotification, NSAny(_documentView));
        _documentView->removeFromSuperview();
    }
    _documentView = view;
    if (view) {
        // An expired weak pointer means no shared pointer owns the clip view yet, as during
        // construction, and addSubview cannot be used.
        if (weak_from_this().expired()) {
            adoptSubviewInConstructor(view);
        } else {
            addSubview(view);
        }
        setBoundsOrigin(view->frame().origin);
        // The registration is removed with the document view or in the destructor, so `this`
        // is alive whenever the block runs.
        center->addObserver(this, NSViewFrameDidChangeNotification, NSAny(view),
                            [this](const NSNotification&) { constrainToDocument(); });
    }
    if (auto* scrollView = dynamic_cast<NSScrollView*>(superview().get())) {
        scrollView->reflectScrolledClipView(self<NSClipView>());
    }
}

bool NSClipView::isFlipped() const {
    return _documentView ? _documentView->isFlipped() : false;
}

NSRect NSClipView::documentRect() const {
    if (!_documentView) {
        return bounds();
    }
    NSRect doc = _documentView->frame();
    // The visible area never counts as smaller than the clip view itself.
    doc.size.width = std::max(doc.size.width, bounds().size.width);
    // A document of 300 by 100 in a clip view of 200 by 150 is reported as 300 by 150.
    doc.size.height = std::max(doc.size.height, bounds().size.height);
    return doc;
}

NSRect NSClipView::documentVisibleRect() const {
    if (!_documentView) {
        return bounds();
    }
    // The document's frame is in the clip view's coordinates, like the bounds, so the two can be
    // intersected before converting.
    NSRect visible = NSIntersectionRect(bounds(), _documentView->frame());
    return _documentView->convertRectFromView(visible, this);
}

NSRect NSClipView::constrainBoundsRect(NSRect proposed) const {
    if (!_documentView) {
        return proposed;
    }
    NSRect doc = _documentView->frame();
    auto clamp = [](CGFloat value, CGFloat docMin, CGFloat docSize, CGFloat viewSize) {
        // A document of 500 from 0 in a view of 200 allows origins from 0 to 300, so 400 becomes
        // 300 and -20 becomes 0. The max keeps the upper limit from falling below the lower one
        // when the document is smaller, which std::clamp requires.
        CGFloat maxOrigin = docMin + std::max(docSize - viewSize, 0.0);
        return std::clamp(value, docMin, maxOrigin);
    };
    proposed.origin.x = clamp(proposed.origin.x, NSMinX(doc), doc.size.width, proposed.size.width);
    proposed.origin.y = clamp(proposed.origin.y, NSMinY(doc), doc.size.height, proposed.size.height);
    return proposed;
}

void NSClipView::scrollToPoint(NSPoint point) {
    NSRect proposed{point, bounds().size};
    if (auto adjusting = dynamic_cast<NSViewAdjustingScroll*>(_documentView.get())) {
        // The document view may move the visible rectangle (an editor keeping a line in place).
        NSRect visible = _documentView->convertRectFromView(proposed, this);
        proposed = _documentView->convertRectToView(adjusting->adjustScroll(visible), this);
    }
    // Clamped after the document's adjustment, so that the adjusted place is held inside the
    // document as well.
    NSRect constrained = constrainBoundsRect(proposed);
    if (constrained.origin == bounds().origin) {
        return;
    }
    ++_scrollCount;
    setBoundsOrigin(constrained.origin);
}

void NSClipView::boundsDidChange(NSRect) {
    if (auto* scrollView = dynamic_cast<NSScrollView*>(superview().get())) {
        scrollView->reflectScrolledClipView(self<NSClipView>());
    }
}

void NSClipView::setFrameSize(NSSize size) {
    NSView::setFrameSize(size);
    // A larger view lowers the greatest origin: with a document of 500, growing from 200 to 400
    // moves an origin of 300 back to 100.
    constrainToDocument();
}

void NSClipView::constrainToDocument() {
    NSRect constrained = constrainBoundsRect(bounds());
    // Moves made here are not counted as scrolls, and an origin already inside the document is
    // left untouched.
    if (constrained.origin != bounds().origin) {
        setBoundsOrigin(constrained.origin);
    }
}

void NSClipView::drawRect(NSRect dirtyRect) {
    if (!_drawsBackground || !_backgroundColor) {
        return;
    }
    if (auto context = NSGraphicsContext::currentContext()) {
        context->fillRect(dirtyRect, *_backgroundColor);
    }
}
