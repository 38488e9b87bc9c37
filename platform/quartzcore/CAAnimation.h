#pragma once
// Layer animations, recorded rather than played: an animation added to a layer takes its begin
// time from the process clock (NSClock), so tests move a manual clock and ask what the animated
// value is at that moment and whether the animation has ended.
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include <memory>
#include <string>

class CAAnimation : public NSObject {
public:
    double duration() const { return _duration; }
    void setDuration(double seconds) { _duration = seconds; }
    // Seconds on the process clock; set when the animation is added to a layer.
    double beginTime() const { return _beginTime; }
    void setBeginTime(double time) {
        _beginTime = time;
        _started = true;
    }
    bool hasStarted() const { return _started; }
    // Whether the animation has run its course at `now` (the clock's now when omitted).
    bool isFinished(double now) const { return _started && now >= _beginTime + _duration; }
    bool isFinished() const;
    // Progress from 0 to 1 at the clock's now.
    double progress() const;

private:
    double _duration = 0.25;
    double _beginTime = 0;
    bool _started = false;
};

// An animation of one numeric key path from a value to another.
class CABasicAnimation : public CAAnimation {
public:
    static std::shared_ptr<CABasicAnimation> animationWithKeyPath(std::string keyPath);
    explicit CABasicAnimation(std::string keyPath) : _keyPath(std::move(keyPath)) {}

    const std::string& keyPath() const { return _keyPath; }
    double fromValue() const { return _from; }
    void setFromValue(double value) { _from = value; }
    double toValue() const { return _to; }
    void setToValue(double value) { _to = value; }
    // The value at the clock's now (toValue once finished).
    double presentationValue() const;

    std::string description() const override;

private:
    std::string _keyPath;
    double _from = 0, _to = 0;
};
