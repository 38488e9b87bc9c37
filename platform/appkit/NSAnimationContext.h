#pragma once
// Animation groups. Headless, the changes apply at once; the completion handler runs on the main
// queue once the group's duration has passed on the process clock (a manual clock in tests), or
// sooner when the groups in flight are finished (finishAnimationGroupsInFlight), never twice.
#include "foundation/NSTypes.h"
#include <cstddef>
#include <functional>

class NSAnimationContext {
public:
    // The group being set up by the innermost runAnimationGroup (a default one outside).
    static NSAnimationContext& currentContext();
    static void runAnimationGroup(const std::function<void(NSAnimationContext& context)>& changes,
                                  std::function<void()> completionHandler = {});

    // Ends every group whose completion has not run yet, as if its duration had passed: each
    // completion runs once, in the order the groups started, on the calling (main) thread. Groups
    // those completions start stay in flight. Answers how many completions ran. A program that
    // shows its views' final state at once (a printed preview) calls it before it reads them.
    static size_t finishAnimationGroupsInFlight();
    // The groups whose completion has not run yet.
    static size_t animationGroupsInFlight();

    double duration() const { return _duration; }
    void setDuration(double seconds) { _duration = seconds; }
    bool allowsImplicitAnimation() const { return _allowsImplicitAnimation; }
    void setAllowsImplicitAnimation(bool allows) { _allowsImplicitAnimation = allows; }

private:
    double _duration = 0.25;
    bool _allowsImplicitAnimation = false;
};
