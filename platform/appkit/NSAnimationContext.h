#pragma once
// Animation groups. Headless, the changes apply at once; the completion handler runs on the main
// queue once the group's duration has passed on the process clock (a manual clock in tests).
#include "foundation/NSTypes.h"
#include <functional>

class NSAnimationContext {
public:
    // The group being set up by the innermost runAnimationGroup (a default one outside).
    static NSAnimationContext& currentContext();
    static void runAnimationGroup(const std::function<void(NSAnimationContext& context)>& changes,
                                  std::function<void()> completionHandler = {});

    double duration() const { return _duration; }
    void setDuration(double seconds) { _duration = seconds; }
    bool allowsImplicitAnimation() const { return _allowsImplicitAnimation; }
    void setAllowsImplicitAnimation(bool allows) { _allowsImplicitAnimation = allows; }

private:
    double _duration = 0.25;
    bool _allowsImplicitAnimation = false;
};
