#include "appkit/NSAnimationContext.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/Dispatch.h"

namespace {

thread_local std::vector<NSAnimationContext*> groups;

// A group whose completion has not run: the delayed block and finishAnimationGroupsInFlight both
// hold it, and whichever comes first takes the handler.
struct InFlight {
    uint64_t started = 0; // its place in the order the groups started
    std::function<void()> completion;
};

struct InFlightGroups {
    std::mutex mutex;
    uint64_t nextStart = 0;
    std::map<uint64_t, std::shared_ptr<InFlight>> started;
};

InFlightGroups& inFlight() {
    static InFlightGroups* groups = new InFlightGroups; // used by delayed blocks until exit
    return *groups;
}

// The group's handler, taken off the list of groups in flight: empty when it already ran.
std::function<void()> takeCompletion(const std::shared_ptr<InFlight>& group) {
    auto& all = inFlight();
    std::lock_guard lock(all.mutex);
    if (!group->completion)
        return {};
    all.started.erase(group->started);
    return std::exchange(group->completion, {});
}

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
    if (!completionHandler)
        return;
    auto group = std::make_shared<InFlight>();
    group->completion = std::move(completionHandler);
    {
        auto& all = inFlight();
        std::lock_guard lock(all.mutex);
        group->started = all.nextStart++;
        all.started.emplace(group->started, group);
    }
    DispatchQueue::main()->asyncAfter(context.duration(), [group] {
        if (auto completion = takeCompletion(group))
            completion();
    });
}

size_t NSAnimationContext::finishAnimationGroupsInFlight() {
    std::vector<std::shared_ptr<InFlight>> finishing;
    {
        auto& all = inFlight();
        std::lock_guard lock(all.mutex);
        finishing.reserve(all.started.size());
        for (const auto& [start, group] : all.started)
            finishing.push_back(group);
    }
    size_t ran = 0;
    for (const auto& group : finishing)
        if (auto completion = takeCompletion(group)) {
            completion();
            ++ran;
        }
    return ran;
}

size_t NSAnimationContext::animationGroupsInFlight() {
    auto& all = inFlight();
    std::lock_guard lock(all.mutex);
    return all.started.size();
}
