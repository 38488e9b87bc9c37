#pragma once
// The one walk up a chain of parents: a folder's parent folders, an object's containers, in
// either store. Folders nest a few levels, but a store written by another device or program may
// hold a folder that is its own parent, or a longer loop; the walk stops at the first object it
// has already met, and the loop is said once (SVStoreDamage), so that no path, menu or move built
// from the chain can run for ever.
//
//   auto ancestors = SVParentChain<SVFolder>(folder, [](const SVFolder& f) { return f.parent(); },
//                                            [](const SVFolder& f) { return f.localizedTitle(); });
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

// Says once that the objects named (the loop, in walk order; the first is where it closed) are
// each other's parents. `identifiers` keys the loop, whatever object the walk started from.
void SVReportParentLoop(const std::vector<std::string>& identifiers, const std::vector<std::string>& titles);

// Every parent of `start`, nearest first, up to one without a parent or to the first one met
// before (`start` included). Linear in the chain's length. `identifierOf` and `titleOf` name the
// objects of a loop when one is met.
template <class T, class ParentOf, class IdentifierOf, class TitleOf>
std::vector<std::shared_ptr<T>> SVParentChain(const T& start, ParentOf parentOf, IdentifierOf identifierOf,
                                              TitleOf titleOf) {
    std::vector<std::shared_ptr<T>> chain;
    // A handful of parents is the rule: a plain scan, and a set only for a long chain.
    constexpr size_t kScanLimit = 16;
    std::unordered_set<const T*> seen;
    auto metBefore = [&](const T* object) {
        if (object == &start)
            return true;
        if (chain.size() <= kScanLimit) {
            for (const auto& earlier : chain)
                if (earlier.get() == object)
                    return true;
            return false;
        }
        if (seen.empty())
            for (const auto& earlier : chain)
                seen.insert(earlier.get());
        return seen.contains(object);
    };
    for (std::shared_ptr<T> parent = parentOf(start); parent; parent = parentOf(*parent)) {
        if (metBefore(parent.get())) {
            std::vector<std::string> identifiers;
            std::vector<std::string> titles;
            size_t first = 0;
            if (parent.get() == &start) {
                identifiers.push_back(identifierOf(start));
                titles.push_back(titleOf(start));
            } else {
                while (chain[first] != parent)
                    ++first;
            }
            for (size_t at = first; at < chain.size(); ++at) {
                identifiers.push_back(identifierOf(*chain[at]));
                titles.push_back(titleOf(*chain[at]));
            }
            SVReportParentLoop(identifiers, titles);
            break;
        }
        chain.push_back(parent);
        if (!seen.empty())
            seen.insert(parent.get());
    }
    return chain;
}
