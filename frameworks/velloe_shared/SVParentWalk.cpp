#include "velloe_shared/SVParentWalk.h"

#include "velloe_shared/SVStoreDamage.h"
#include <algorithm>
#include <fmt/format.h>
#include <mutex>
#include <unordered_map>

namespace {
struct SaidLoops {
    std::mutex mutex;
    // By address; an entry whose object is gone says nothing of a new object at that address.
    std::unordered_map<const void*, std::weak_ptr<const void>> members;
    size_t pruneAt = 1024; // twice what lived after the last pruning, and some
};
SaidLoops& saidLoops() {
    static auto* loops = new SaidLoops;
    return *loops;
}
} // namespace

bool SVParentLoopWasSaid(const std::shared_ptr<const void>& member) {
    auto& loops = saidLoops();
    std::lock_guard lock(loops.mutex);
    auto found = loops.members.find(member.get());
    return found != loops.members.end() && found->second.lock() == member;
}

void SVRememberParentLoopSaid(const std::vector<std::shared_ptr<const void>>& members) {
    auto& loops = saidLoops();
    std::lock_guard lock(loops.mutex);
    // Entries of objects that are gone make room first, so the list stays as long as the loops
    // still alive.
    if (loops.members.size() + members.size() > loops.pruneAt) {
        std::erase_if(loops.members, [](const auto& entry) { return entry.second.expired(); });
        loops.pruneAt = 2 * (loops.members.size() + members.size()) + 1024;
    }
    for (const auto& member : members)
        loops.members[member.get()] = member;
}

void SVReportParentLoop(const std::vector<std::string>& identifiers, const std::vector<std::string>& titles) {
    if (identifiers.empty())
        return;
    // The same loop met from any of its members is one damage.
    std::vector<std::string> members = identifiers;
    std::sort(members.begin(), members.end());
    std::string key = "parent loop";
    for (const auto& identifier : members)
        key += " " + identifier;
    // A few names say which folders they are; a long loop is counted.
    constexpr size_t kNamed = 3;
    std::string names;
    for (size_t at = 0; at < titles.size() && at < kNamed; ++at)
        names += (at ? ", \"" : "\"") + titles[at] + "\"";
    if (titles.size() > kNamed)
        names += fmt::format(" and {} more", titles.size() - kNamed);
    std::string message =
        titles.size() == 1
            ? fmt::format("the folder {} is its own parent in the store; its path stops there", names)
            : fmt::format("the folders {} are each other's parents in the store (a loop of {}); each path "
                          "stops where it would repeat",
                          names, titles.size());
    SVRecordStoreDamage(key, std::move(message));
}
