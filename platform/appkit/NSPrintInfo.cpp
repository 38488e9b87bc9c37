/*
 * Cuts a view into page rectangles from top to bottom, using the paper size and margins of a print
 * info. While it runs, the operation is published as the current one for its thread, so code
 * called during pagination can find it. Text views may pull a page's bottom edge upward.
 */
#include "appkit/NSPrintInfo.h"
#include "appkit/NSView.h"
#include "appkit/text/NSTextView.h"
#include <algorithm>

namespace {
// Weak, so being current does not keep an operation alive.
thread_local std::weak_ptr<NSPrintOperation> gCurrentOperation;
} // namespace

std::shared_ptr<NSPrintInfo> NSPrintInfo::sharedPrintInfo() {
    static auto shared = NSPrintInfo::make();
    return shared;
}

// Margins wider than the paper give a zero size, not a negative one. The defaults give 468 by 648
// at (72, 72).
NSRect NSPrintInfo::imageablePageBounds() const {
    return NSMakeRect(_left, _bottom, std::max(0.0, _paperSize.width - _left - _right),
                      std::max(0.0, _paperSize.height - _top - _bottom));
}

std::shared_ptr<NSPrintOperation>
NSPrintOperation::printOperationWithView(const std::shared_ptr<NSView>& view,
                                         const std::shared_ptr<NSPrintInfo>& printInfo) {
    // The shared info is held by pointer, so later changes to it affect this operation too.
    return std::make_shared<NSPrintOperation>(view, printInfo ? printInfo : NSPrintInfo::sharedPrintInfo());
}

std::shared_ptr<NSPrintOperation> NSPrintOperation::currentOperation() {
    return gCurrentOperation.lock();
}

bool NSPrintOperation::runOperation() {
    _pages.clear();
    if (!_view)
        return false;
    // Saved so that a nested run hands the outer operation back; Restore does this on every return
    // path.
    auto previous = gCurrentOperation;
    gCurrentOperation = std::static_pointer_cast<NSPrintOperation>(shared_from_this());
    struct Restore {
        std::weak_ptr<NSPrintOperation> previous;
        ~Restore() { gCurrentOperation = previous; }
    } restore{previous};

    auto textView = std::dynamic_pointer_cast<NSTextView>(_view);
    NSRange pageRange{1, 0};
    const bool knows = textView ? textView->knowsPageRange(&pageRange) : false;
    // Fitting may change the height, so it has to come before the bounds are read.
    if (textView && textView->isVerticallyResizable())
        textView->sizeToFit();

    const NSRect bounds = _view->bounds();
    const CGFloat pageHeight = _printInfo->imageablePageBounds().size.height;
    if (pageHeight <= 0)
        return false;
    CGFloat top = bounds.origin.y;
    // Counting at least one point of height gives an empty view one page.
    const CGFloat end = bounds.origin.y + std::max<CGFloat>(bounds.size.height, 1);
    while (top < end) {
        CGFloat proposed = std::min(top + pageHeight, end);
        CGFloat bottom = proposed;
        if (!knows && textView && proposed < end) {
            // With a page height of 648, a first page proposed to end at 648 gets the limit 518.4.
            // The last page is not offered for adjustment.
            const CGFloat limit = proposed - pageHeight * _printInfo->heightAdjustLimit();
            textView->adjustPageHeightNew(&bottom, top, proposed, limit);
            // A page never grows past the proposed bottom, and always moves on.
            if (bottom > proposed || bottom <= top)
                bottom = proposed;
        }
        _pages.push_back(NSMakeRect(bounds.origin.x, top, bounds.size.width, bottom - top));
        // The next page starts where this one ended, so nothing is skipped or repeated: an
        // unadjusted height of 1500 gives pages of 648, 648 and 204.
        top = bottom;
    }
    return true;
}
