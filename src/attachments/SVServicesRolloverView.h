#pragma once
// An invisible, flipped view laid over an attachment view. While the pointer rests over it, it
// shows its delegate's sharing-service picker after the delay of the user default
// "ServicesRolloverShowMenuDelay" (0.2 s unless set); it hides the picker when the pointer
// leaves, the enclosing view scrolls or its frame changes. It takes only clicks on the picker's
// button (handing them to the button's cell); every other click goes through to the attachment
// view below.
#include "appkit/NSView.h"
#include <memory>
#include <string>

class NSSharingServicePicker;
class SVServicesRolloverView;

inline const std::string SVServicesRolloverShowMenuDelayKey = "ServicesRolloverShowMenuDelay";

class SVServicesRolloverViewDelegate {
public:
    virtual ~SVServicesRolloverViewDelegate() = default;
    // pickerForRolloverCalloutView: the picker to show (nullptr: nothing to show).
    virtual std::shared_ptr<NSSharingServicePicker>
    pickerForRolloverCalloutView(SVServicesRolloverView& view) = 0;
};

class SVServicesRolloverView : public NSView {
public:
    explicit SVServicesRolloverView(NSRect frame = {});
    // initWithFrame: with the common set-up (the tracking area needs the finished object).
    [[nodiscard]] static std::shared_ptr<SVServicesRolloverView> make(NSRect frame = {});
    // Cancels a pending show and leaves the default notification centre.
    ~SVServicesRolloverView() override;

    bool isFlipped() const override { return true; }
    std::shared_ptr<NSTrackingArea> rolloverTrackingArea() const;
    void setRolloverTrackingArea(std::shared_ptr<NSTrackingArea> area);
    std::shared_ptr<SVServicesRolloverViewDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<SVServicesRolloverViewDelegate>& delegate) {
        _delegate = delegate;
    }
    NSInteger style() const { return _style; }
    void setStyle(NSInteger style) { _style = style; }
    // Inset of the visible rectangle in which the picker's button is placed.
    NSSize rolloverViewInset() const { return _rolloverViewInset; }
    void setRolloverViewInset(NSSize inset) { _rolloverViewInset = inset; }

    // The tracking area is replaced by one over the bounds.
    void updateTrackingAreas() override;
    // Hides the picker without animation first.
    void setFrame(NSRect frame) override;
    void mouseEntered(const std::shared_ptr<NSEvent>& event) override;
    void mouseExited(const std::shared_ptr<NSEvent>& event) override;
    // Itself only over the picker's button while the picker has a menu; otherwise nullptr.
    std::shared_ptr<NSView> hitTest(NSPoint point) override;
    // A click on the button is tracked by the button's cell; others are swallowed.
    void mouseDown(const std::shared_ptr<NSEvent>& event) override;
    // The visible rectangle inset by rolloverViewInset on each side.
    NSRect insetVisibleRect() const;

    // Observes the bounds changes of the enclosing scroll view's content view (else of the
    // superview) while in a window.
    void viewDidMoveToWindow() override;
    void viewWillMoveToWindow(const std::shared_ptr<NSWindow>& newWindow) override;
    // The observed bounds changed: cancel a pending show and hide the picker.
    void viewDidChangeBounds();

    // The delay of the user default, registered with 0.2 s once per process.
    static double showServicesPickerDelay();
    // Shows the picker when its button fits strictly inside the inset visible rectangle.
    void showServicePicker();
    void hideServicePickerWithoutAnimation();
    void svaxShowServicePicker() { showServicePicker(); }
    // Whether a show is waiting for its delay.
    bool hasPendingShow() const { return _pendingShow; }

private:
    void commonInit();
    std::shared_ptr<NSSharingServicePicker> picker();
    // The picker's button rectangle in the inset visible rectangle (zero without a picker).
    NSRect pickerButtonRect(const std::shared_ptr<NSSharingServicePicker>& picker) const;
    void cancelPendingShow();
    void stopObservingBounds();

    std::shared_ptr<NSTrackingArea> _rolloverTrackingArea;
    std::weak_ptr<SVServicesRolloverViewDelegate> _delegate;
    NSInteger _style = 0;
    NSSize _rolloverViewInset{};
    bool _pendingShow = false;
    std::shared_ptr<NSObject> _boundsObservation;
};
