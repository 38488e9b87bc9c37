#include "velloe_shared/SVParentWalk.h"

#include "velloe_shared/SVStoreDamage.h"
#include <algorithm>
#include <fmt/format.h>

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
