/*
 * Turns pointer movement into delayed picker calls. Entering the tracking area schedules one keyed
 * request, which ends in showServicePicker; leaving the area or a bounds change of the observed
 * view cancels that request and hides the picker. The picker is not stored: each step asks the
 * weakly held delegate for it again, so a missing delegate or picker makes the step do nothing.
 * Drawing position, hit testing and clicks share the same inset visible rectangle, which keeps the
 * clickable area on the button.
 */
#include "attachments/SVServicesRolloverView.h"

#include <mutex>

#include "appkit/NSClipView.h"
#include "appkit/NSEvent.h"
#include "appkit/NSMenu.h"
#include "appkit/NSScrollView.h"
#include "appkit/NSSharingServicePicker.h"
#include "appkit/NSWindow.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUserDefaults.h"
#include "quartzcore/CATransaction.h"

namespace {
// Entered and exited, active in the key window, over the visible rectangle.
constexpr NSTrackingAreaOptions kRolloverTrackingOptions =
    NSTrackingMouseEnteredAndExited | NSTrackingActiveInKeyWindow | NSTrackingInVisibleRect;
// Scheduling and cancelling must use this same key, or cancelPendingShow would miss the waiting
// request.
const std::string kShowServicePickerKey = "_showServicePicker";
} // namespace

SVServicesRolloverView::SVServicesRolloverView(NSRect frame) : NSView(frame) {
}

std::shared_ptr<SVServicesRolloverView> SVServicesRolloverView::make(NSRect frame) {
    auto view = std::make_shared<SVServicesRolloverView>(frame);
    view->commonInit();
    return view;
}

void SVServicesRolloverView::commonInit() {
    _rolloverViewInset = NSSize{};
    // With NSTrackingInVisibleRect the area follows the visible rectangle by itself, so the zero
    // rectangle given here does not matter.
    _rolloverTrackingArea = NSTrackingArea::make(NSZeroRect, kRolloverTrackingOptions, self<NSResponder>());
    addTrackingArea(_rolloverTrackingArea);
    setWantsLayer(true);
}

// Requests and observers are registered under this object's address. Their callbacks hold only
// weak pointers and would do nothing after destruction, but the entries would stay behind under an
// address that a later object may get.
SVServicesRolloverView::~SVServicesRolloverView() {
    cancelPreviousPerformRequests(static_cast<const void*>(this));
    NSNotificationCenter::defaultCenter()->removeObserver(static_cast<const void*>(this));
}

std::shared_ptr<NSTrackingArea> SVServicesRolloverView::rolloverTrackingArea() const {
    return _rolloverTrackingArea;
}

void SVServicesRolloverView::setRolloverTrackingArea(std::shared_ptr<NSTrackingArea> area) {
    _rolloverTrackingArea = std::move(area);
}

void SVServicesRolloverView::updateTrackingAreas() {
    NSView::updateTrackingAreas();
    // The old area must be removed before the member is overwritten, since the member is the
    // handle used to remove it. The mouse handlers compare events with the member, so from here on
    // only events of the new area count.
    if (_rolloverTrackingArea)
        removeTrackingArea(_rolloverTrackingArea);
    _rolloverTrackingArea = NSTrackingArea::make(bounds(), kRolloverTrackingOptions, self<NSResponder>());
    addTrackingArea(_rolloverTrackingArea);
}

void SVServicesRolloverView::setFrame(NSRect frame) {
    // Runs before the base call, while the geometry the picker was placed by still holds. A
    // pending show is not cancelled; showServicePicker measures the visible rectangle afresh when
    // it fires.
    hideServicePickerWithoutAnimation();
    NSView::setFrame(frame);
}

std::shared_ptr<NSSharingServicePicker> SVServicesRolloverView::picker() {
    auto delegate = _delegate.lock();
    return delegate ? delegate->pickerForRolloverCalloutView(*this) : nullptr;
}

NSRect SVServicesRolloverView::pickerButtonRect(const std::shared_ptr<NSSharingServicePicker>& picker) const {
    return picker ? picker->rectForBounds(insetVisibleRect(), NSMaxYEdge) : NSRect{};
}

void SVServicesRolloverView::cancelPendingShow() {
    cancelPreviousPerformRequests(static_cast<const void*>(this), kShowServicePickerKey);
    _pendingShow = false;
}

void SVServicesRolloverView::mouseEntered(const std::shared_ptr<NSEvent>& event) {
    if (!event || !_rolloverTrackingArea || event->trackingArea() != _rolloverTrackingArea) {
        NSView::mouseEntered(event);
        return;
    }
    // Entering again restarts the delay, so at most one show is waiting.
    cancelPendingShow();
    // The view may be destroyed during the delay; the weak pointer lets the request neither keep
    // it alive nor touch it afterwards.
    std::weak_ptr<SVServicesRolloverView> weakSelf = self<SVServicesRolloverView>();
    _pendingShow = true;
    performSelectorAfterDelay(static_cast<const void*>(this), kShowServicePickerKey,
                              showServicesPickerDelay(), [weakSelf] {
                                  if (auto view = weakSelf.lock())
                                      view->showServicePicker();
                              });
}

void SVServicesRolloverView::mouseExited(const std::shared_ptr<NSEvent>& event) {
    if (!event || !_rolloverTrackingArea || event->trackingArea() != _rolloverTrackingArea) {
        NSView::mouseExited(event);
        return;
    }
    // Cancelling comes first and does not depend on a picker: a pointer that leaves within the
    // delay must not bring the picker up later.
    cancelPendingShow();
    if (auto shown = picker())
        shown->hide();
}

std::shared_ptr<NSView> SVServicesRolloverView::hitTest(NSPoint point) {
    auto superview = this->superview();
    // The point arrives in the superview's coordinates, as NSView::hitTest expects it, while the
    // button rectangle is in this view's own; hence the converted copy for the comparison below.
    const NSPoint converted = convertPointFromView(point, superview.get());
    auto hit = NSView::hitTest(point);
    // Hits on a subview, or none at all, pass through unchanged; only a hit on this view itself is
    // filtered.
    if (hit.get() != this)
        return hit;
    auto picker = this->picker();
    if (!picker)
        return nullptr;
    auto menu = picker->menu();
    if (mouseInRect(converted, pickerButtonRect(picker)) && menu && menu->numberOfItems() > 0)
        return hit;
    return nullptr;
}

void SVServicesRolloverView::mouseDown(const std::shared_ptr<NSEvent>& event) {
    if (!event)
        return;
    auto picker = this->picker();
    const NSRect buttonRect = pickerButtonRect(picker);
    // A null source view means the point is converted from window coordinates.
    const NSPoint location = convertPointFromView(event->locationInWindow(), nullptr);
    if (picker && mouseInRect(location, buttonRect)) {
        picker->rolloverButtonCell().trackMouse(event, buttonRect, self<NSView>(), true);
    }
}

NSRect SVServicesRolloverView::insetVisibleRect() const {
    return NSInsetRect(visibleRect(), _rolloverViewInset.width, _rolloverViewInset.height);
}

void SVServicesRolloverView::stopObservingBounds() {
    // The empty sender matches every observed object, so the view observed last need not be
    // remembered.
    NSNotificationCenter::defaultCenter()->removeObserver(static_cast<const void*>(this),
                                                          NSViewBoundsDidChangeNotification, NSAny());
}

void SVServicesRolloverView::viewDidMoveToWindow() {
    NSView::viewDidMoveToWindow();
    // Dropping the earlier observation first keeps a view that changes windows from being notified
    // twice or by its old scroll view.
    stopObservingBounds();
    std::shared_ptr<NSView> observed;
    auto scrollView = window() ? enclosingScrollView() : nullptr;
    if (scrollView) {
        // A clip view scrolls by moving its bounds origin, so its bounds notification is the
        // scroll signal.
        observed = scrollView->contentView();
    } else {
        observed = superview();
    }
    if (!observed)
        return;
    std::weak_ptr<SVServicesRolloverView> weakSelf = self<SVServicesRolloverView>();
    NSNotificationCenter::defaultCenter()->addObserver(static_cast<const void*>(this),
                                                       NSViewBoundsDidChangeNotification, NSAny(observed),
                                                       [weakSelf](const NSNotification&) {
                                                           if (auto view = weakSelf.lock())
                                                               view->viewDidChangeBounds();
                                                       });
}

void SVServicesRolloverView::viewWillMoveToWindow(const std::shared_ptr<NSWindow>& newWindow) {
    NSView::viewWillMoveToWindow(newWindow);
    if (!newWindow)
        stopObservingBounds();
}

void SVServicesRolloverView::viewDidChangeBounds() {
    cancelPendingShow();
    hideServicePickerWithoutAnimation();
}

double SVServicesRolloverView::showServicesPickerDelay() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        NSUserDefaults::standardUserDefaults()->registerDefaults(
            {{SVServicesRolloverShowMenuDelayKey, NSAny(0.2)}});
    });
    // Read on every call, so a changed default applies from the next entry. Registered defaults
    // are only a fallback: a value set by the user wins over 0.2.
    return NSUserDefaults::standardUserDefaults()->doubleForKey(SVServicesRolloverShowMenuDelayKey);
}

void SVServicesRolloverView::showServicePicker() {
    // Cleared before the early return, because the wait is over whether or not a picker appears.
    _pendingShow = false;
    auto picker = this->picker();
    if (!picker)
        return;
    const NSRect visible = insetVisibleRect();
    const NSRect button = picker->rectForBounds(visible, NSMaxYEdge);
    // Both comparisons are strict. With a 300 × 100 visible rectangle and an inset of 10 × 5, the
    // room is 280 × 90: a 20 × 20 button shows the picker, a button 90 high does not.
    if (button.size.width < visible.size.width && button.size.height < visible.size.height) {
        picker->showRelativeToRect(visible, self<NSView>(), NSMaxYEdge);
    }
}

void SVServicesRolloverView::hideServicePickerWithoutAnimation() {
    auto picker = this->picker();
    if (!picker)
        return;
    CATransaction::begin();
    // Disabling actions applies only to this transaction, so the hide takes effect at once while
    // other layer changes keep their animations.
    CATransaction::setDisableActions(true);
    picker->hide();
    CATransaction::commit();
}
