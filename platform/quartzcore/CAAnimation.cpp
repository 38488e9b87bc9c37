/*
 * Computes animation state on demand from the shared clock and keeps each layer's animations by
 * key; no timer runs, and values change only because the clock does.
 */
#include "quartzcore/CAAnimation.h"

#include <algorithm>

#include "foundation/NSClock.h"
#include "quartzcore/CALayer.h"

bool CAAnimation::isFinished() const {
    return isFinished(NSClock::shared().now());
}

double CAAnimation::progress() const {
    if (!_started)
        return 0;
    // A zero duration is complete as soon as it starts, and must not reach the division.
    if (_duration <= 0)
        return 1;
    return std::clamp((NSClock::shared().now() - _beginTime) / _duration, 0.0, 1.0);
}

std::shared_ptr<CABasicAnimation> CABasicAnimation::animationWithKeyPath(std::string keyPath) {
    return std::make_shared<CABasicAnimation>(std::move(keyPath));
}

double CABasicAnimation::presentationValue() const {
    // From 10 to 20, a quarter of the way through, this gives 12.5.
    return _from + (_to - _from) * progress();
}

std::string CABasicAnimation::description() const {
    return "<CABasicAnimation " + _keyPath + ">";
}

void CALayer::addAnimation(const std::shared_ptr<CAAnimation>& animation, const std::string& key) {
    if (!animation)
        return;
    // Adding the same object again restarts it. An animation already under `key` is replaced.
    animation->setBeginTime(NSClock::shared().now());
    _animations[key] = animation;
}

std::shared_ptr<CAAnimation> CALayer::animationForKey(const std::string& key) const {
    auto it = _animations.find(key);
    return it == _animations.end() ? nullptr : it->second;
}

std::vector<std::string> CALayer::animationKeys() const {
    std::vector<std::string> keys;
    for (const auto& [key, animation] : _animations)
        keys.push_back(key);
    return keys;
}
