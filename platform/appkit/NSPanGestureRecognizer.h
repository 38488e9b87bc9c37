#pragma once
// A pan: the mouse pressed on the view and dragged. It begins with the first drag after the
// press (Began, then Changed on every further drag) and ends with the mouse-up (Ended); a press
// released without a drag fails. translationInView is how far the pointer moved since the press.
#include "appkit/NSGestureRecognizer.h"

class NSPanGestureRecognizer : public NSGestureRecognizer {
public:
    using NSGestureRecognizer::NSGestureRecognizer;
    [[nodiscard]] static std::shared_ptr<NSPanGestureRecognizer> make(std::weak_ptr<NSResponder> target,
                                                                      std::string action) {
        return std::make_shared<NSPanGestureRecognizer>(std::move(target), std::move(action));
    }
    // The pointer's movement since the press, in `view`'s coordinates (window coordinates for
    // nullptr).
    NSPoint translationInView(const std::shared_ptr<NSView>& view) const;
    void reset() override;

protected:
    void mouseDown(const std::shared_ptr<NSEvent>& event) override;
    void mouseDragged(const std::shared_ptr<NSEvent>& event) override;
    void mouseUp(const std::shared_ptr<NSEvent>& event) override;

private:
    bool _down = false;
    NSPoint _startInWindow{};
};
