#pragma once
// Gesture recognizers: a click recognizer (a number of clicks) and a press recognizer (a mouse
// button held for a minimum duration). A recognizer is added to a view; the view's owner hands
// it the mouse events that hit the view (handleEvent), and it sends its action to its target
// (by name, with itself as sender) when it recognizes the gesture.
//
// Before it looks at a mouse-down, a recognizer asks its delegate
// (gestureRecognizer:shouldAttemptToRecognizeWithEvent:); NO makes it fail for that gesture.
// The press recognizer begins after the minimum duration on the main run loop's clock.
#include "appkit/NSEvent.h"
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include <memory>
#include <string>

class NSGestureRecognizer;
class NSResponder;
class NSView;

enum class NSGestureRecognizerState : NSInteger {
    Possible = 0,
    Began = 1,
    Changed = 2,
    Ended = 3,
    Cancelled = 4,
    Failed = 5,
};
inline constexpr NSGestureRecognizerState NSGestureRecognizerStateRecognized =
    NSGestureRecognizerState::Ended;

// gestureRecognizer:shouldAttemptToRecognizeWithEvent: (optional: a delegate without it lets
// every attempt go on).
class NSGestureRecognizerDelegate {
public:
    virtual ~NSGestureRecognizerDelegate() = default;
    virtual bool gestureRecognizer(const std::shared_ptr<NSGestureRecognizer>& recognizer,
                                   const std::shared_ptr<NSEvent>& shouldAttemptToRecognizeWithEvent) = 0;
};

class NSGestureRecognizer : public NSObject {
public:
    // initWithTarget:action: (the target is held weakly; the action is a selector name).
    NSGestureRecognizer(std::weak_ptr<NSResponder> target, std::string action)
        : _target(std::move(target)), _action(std::move(action)) {}

    std::shared_ptr<NSView> view() const { return _view.lock(); }
    std::shared_ptr<NSObject> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<NSObject>& delegate) { _delegate = delegate; }
    std::shared_ptr<NSResponder> target() const { return _target.lock(); }
    const std::string& action() const { return _action; }
    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled) { _enabled = enabled; }

    NSGestureRecognizerState state() const { return _state; }
    // Setting Cancelled (or Failed) ends a gesture in progress; a cancelled gesture that had
    // begun sends its action once more so the target sees the state.
    void setState(NSGestureRecognizerState state);
    // Where the gesture's last event was, in `view`'s coordinates (window coordinates for nullptr).
    NSPoint locationInView(const std::shared_ptr<NSView>& view) const;

    // Offers an event; answers whether the recognizer took part (it was tracking a gesture).
    bool handleEvent(const std::shared_ptr<NSEvent>& event);
    // Sends `event` to every enabled recognizer of `view`.
    static bool sendEventToRecognizersOfView(const std::shared_ptr<NSView>& view,
                                             const std::shared_ptr<NSEvent>& event);

    // Forgets any gesture in progress (the next mouse-down starts afresh).
    virtual void reset();

protected:
    virtual void mouseDown(const std::shared_ptr<NSEvent>& event) = 0;
    virtual void mouseUp(const std::shared_ptr<NSEvent>& event) = 0;
    virtual void mouseDragged(const std::shared_ptr<NSEvent>& event) { (void)event; }
    bool shouldAttempt(const std::shared_ptr<NSEvent>& event);
    void sendAction();
    void transition(NSGestureRecognizerState state);

private:
    friend class NSView;
    std::weak_ptr<NSView> _view;
    std::weak_ptr<NSObject> _delegate;
    std::weak_ptr<NSResponder> _target;
    std::string _action;
    bool _enabled = true;
    NSGestureRecognizerState _state = NSGestureRecognizerState::Possible;
    NSPoint _locationInWindow{};
};

// Recognizes a click made of numberOfClicksRequired clicks (the mouse-up whose click count
// reaches it).
class NSClickGestureRecognizer : public NSGestureRecognizer {
public:
    using NSGestureRecognizer::NSGestureRecognizer;
    [[nodiscard]] static std::shared_ptr<NSClickGestureRecognizer> make(std::weak_ptr<NSResponder> target,
                                                                        std::string action) {
        return std::make_shared<NSClickGestureRecognizer>(std::move(target), std::move(action));
    }
    NSInteger numberOfClicksRequired() const { return _clicks; }
    void setNumberOfClicksRequired(NSInteger clicks) { _clicks = clicks; }

protected:
    void mouseDown(const std::shared_ptr<NSEvent>& event) override;
    void mouseUp(const std::shared_ptr<NSEvent>& event) override;

private:
    NSInteger _clicks = 1;
    bool _tracking = false;
};

// Recognizes a press held for minimumPressDuration seconds: Began when the time has passed with
// the button down, Changed on drags, Ended on the mouse-up; a mouse-up before the time fails it.
class NSPressGestureRecognizer : public NSGestureRecognizer {
public:
    using NSGestureRecognizer::NSGestureRecognizer;
    [[nodiscard]] static std::shared_ptr<NSPressGestureRecognizer> make(std::weak_ptr<NSResponder> target,
                                                                        std::string action) {
        return std::make_shared<NSPressGestureRecognizer>(std::move(target), std::move(action));
    }
    NSTimeInterval minimumPressDuration() const { return _duration; }
    void setMinimumPressDuration(NSTimeInterval duration) { _duration = duration; }
    void reset() override;

protected:
    void mouseDown(const std::shared_ptr<NSEvent>& event) override;
    void mouseUp(const std::shared_ptr<NSEvent>& event) override;
    void mouseDragged(const std::shared_ptr<NSEvent>& event) override;

private:
    NSTimeInterval _duration = 0.5;
    uint64_t _press = 0; // the press the pending timer belongs to
    bool _down = false;
};
