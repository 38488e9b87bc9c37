// The Mac side of dragging columns and rows: a pan recognizer on each handle, the dispatch of its
// states to the drag, and the snapshot image of the dragged part of the grid.
#include "appkit/NSAppearance.h"
#include "appkit/NSBitmapImageRep.h"
#include "appkit/NSColor.h"
#include "appkit/NSImage.h"
#include "appkit/NSImageView.h"
#include "appkit/NSPanGestureRecognizer.h"
#include "tables/SVMacTableAttachmentViewController.h"
#include "tables/SVTableColumnRowButton.h"
#include "tables/SVTableContentView.h"
#include "velloe_tables/SVTableConstants.h"

namespace {

// The recognizers are created with this string and the target compares against it, so a pan
// reaches the controller only while both use the same one.
inline const std::string SVTableDraggedColumnOrRowAction = "draggedColumnOrRow:";

// The recognizers' target: hands their action to the controller.
class DragGestureTarget : public NSResponder {
public:
    explicit DragGestureTarget(std::weak_ptr<SVMacTableAttachmentViewController> controller)
        : _controller(std::move(controller)) {}
    bool respondsToAction(const std::string& selector) const override {
        return selector == SVTableDraggedColumnOrRowAction;
    }
    // Answers false once the controller is gone or for a foreign selector, so the sender can tell
    // that nothing handled the action.
    bool performAction(const std::string& selector, const id& sender) override {
        auto controller = _controller.lock();
        if (!controller || selector != SVTableDraggedColumnOrRowAction)
            return false;
        controller->draggedColumnOrRow(sender);
        return true;
    }

private:
    // Weak, because the controller keeps this target in _dragGestureTarget; a strong reference
    // back would keep both alive forever.
    std::weak_ptr<SVMacTableAttachmentViewController> _controller;
};

} // namespace

// May be called again at no cost: the target is made once, and a handle that already has a pan
// recognizer is skipped. A handle that does not exist yet is passed over and gets its recognizer
// on a later call.
void SVMacTableAttachmentViewController::setupColumnRowButtonsEventHandling() {
    if (!_dragGestureTarget)
        _dragGestureTarget = std::make_shared<DragGestureTarget>(self<SVMacTableAttachmentViewController>());
    for (const auto& button : {columnButton(), rowButton()}) {
        if (!button)
            continue;
        const auto& recognizers = button->gestureRecognizers();
        const bool hasPan = std::any_of(recognizers.begin(), recognizers.end(), [](const auto& recognizer) {
            return std::dynamic_pointer_cast<NSPanGestureRecognizer>(recognizer) != nullptr;
        });
        if (hasPan)
            continue;
        auto pan = NSPanGestureRecognizer::make(_dragGestureTarget, SVTableDraggedColumnOrRowAction);
        pan->setDelegate(selfController());
        button->addGestureRecognizer(pan);
    }
}

// Turns the recognizer's states into one drag: Began opens it, Changed moves it, and the three
// final states close it.
void SVMacTableAttachmentViewController::draggedColumnOrRow(const id& sender) {
    auto recognizer = std::dynamic_pointer_cast<NSGestureRecognizer>(sender);
    if (!recognizer || !isViewLoaded())
        return;
    // A recognizer that does not sit on the column handle is taken to be the row handle's.
    const bool isColumn = recognizer->view() && recognizer->view() == columnButton();
    // Measured in the table's view, not in the handle, so the begin, move and end calls share one
    // coordinate space.
    const NSPoint location = recognizer->locationInView(view());
    switch (recognizer->state()) {
    case NSGestureRecognizerState::Began:
        // Only from a visible handle of a note that can change, over a cell or what it selects.
        if (!canBeginDraggingColumnOrRow(isColumn)) {
            recognizer->setState(NSGestureRecognizerState::Failed);
            return;
        }
        dragBeganOnColumnOrRow(isColumn, location);
        if (auto scroller = tableAutoScroller()) {
            scroller->setTopThresholdDistance(SVTABLE_DRAG_AUTOSCROLL_THRESHOLD);
            scroller->setBottomThresholdDistance(SVTABLE_DRAG_AUTOSCROLL_THRESHOLD);
        }
        break;
    case NSGestureRecognizerState::Changed:
        dragMovedOnColumnOrRow(isColumn, location);
        break;
    case NSGestureRecognizerState::Ended:
    // A cancelled drag is closed like a released one, so what Began opened does not stay open.
    case NSGestureRecognizerState::Cancelled:
    case NSGestureRecognizerState::Failed:
        dragEndedOnColumnOrRow(isColumn, location);
        break;
    default:
        break;
    }
}

// The rectangle is in the grid's coordinates. Without a grid the base class makes the snapshot.
std::shared_ptr<NSView> SVMacTableAttachmentViewController::dragSnapshotFromRect(NSRect rect, bool) {
    auto grid = tableContentView();
    if (!grid)
        return SVTableAttachmentViewController::dragSnapshotFromRect(rect, false);
    auto rep = grid->bitmapImageRepForCachingDisplayInRect(rect);
    // The same columns from the grid's top edge down to the rectangle's bottom edge.
    grid->cacheDisplayInRect(NSMakeRect(NSMinX(rect), 0, rect.size.width, NSMaxY(rect)), rep);
    // Image and image view take the rectangle's size with a zero origin, so the caller is free to
    // place the snapshot where the drag is.
    auto image = NSImage::imageWithSize(rect.size);
    image->addRepresentation(rep);
    auto imageView = std::make_shared<NSImageView>(NSMakeRect(0, 0, rect.size.width, rect.size.height));
    // Must come before layer() is asked for below: a view that is not layer-backed has none, and
    // the background and border would be skipped.
    imageView->setWantsLayer(true);
    imageView->setImage(image);
    if (auto layer = imageView->layer()) {
        auto appearance = imageView->effectiveAppearance();
        const bool dark = appearance && appearance->isDark();
        // Both fills are translucent (alpha 0.6 dark, 0.7 light), so the grid stays visible under
        // the dragged part.
        layer->setBackgroundColor(dark ? CGColor{0.15, 0.15, 0.15, 0.6} : CGColor{0.98, 0.98, 0.98, 0.7});
        layer->setBorderWidth(SVTableContentView::innerBorderWidth);
        if (auto border = SVTableContentView::innerBorderColor())
            layer->setBorderColor(border->cgColor());
    }
    return imageView;
}
