#include "appkit/NSAnimationContext.h"

#include <vector>

#include "foundation/Dispatch.h"

namespace {

thread_local std::vector<NSAnimationContext*> groups;

} // namespace

NSAnimationContext& NSAnimationContext::currentContext() {
    thread_local NSAnimationContext outside;
    return groups.empty() ? outside : *groups.back();
}

void NSAnimationContext::runAnimationGroup(const std::function<void(NSAnimationContext& context)>& changes,
                                           std::function<void()> completionHandler) {
    NSAnimationContext context;
    groups.push_back(&context);
    if (changes)
        changes(context);
    groups.pop_back();
    if (completionHandler)
        DispatchQueue::main()->asyncAfter(context.duration(), std::move(completionHandler));
}
