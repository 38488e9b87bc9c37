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
#include <unordered_map>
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

// The objects of a set that lie on a loop of parents (no walk down from the top reaches them),
// each once, in the order of the set, and for each its children outside every loop (in the same
// order; a loop's own objects are each other's parents and children).
template <class T> struct SVParentLoops {
    std::vector<std::shared_ptr<T>> members;
    std::unordered_map<const T*, std::vector<std::shared_ptr<T>>> childrenOutside;
};

// The parent loops of `objects`, linear in the objects and their chains together: a walk up stops
// at the first object an earlier walk met. Each loop is said once, as SVParentChain says it.
template <class T, class ParentOf, class IdentifierOf, class TitleOf>
SVParentLoops<T> SVObjectsInParentLoops(const std::vector<std::shared_ptr<T>>& objects, ParentOf parentOf,
                                        IdentifierOf identifierOf, TitleOf titleOf) {
    enum class Mark { onThisWalk, walked };
    std::unordered_map<const T*, Mark> marks;
    SVParentLoops<T> loops;
    for (const auto& object : objects) {
        std::vector<std::shared_ptr<T>> walk;
        std::shared_ptr<T> at = object;
        while (at && !marks.contains(at.get())) {
            marks.emplace(at.get(), Mark::onThisWalk);
            walk.push_back(at);
            at = parentOf(*at);
        }
        if (at && marks.at(at.get()) == Mark::onThisWalk) {
            // This walk closed a loop: from where it met itself to its end.
            size_t first = 0;
            while (walk[first].get() != at.get())
                ++first;
            std::vector<std::string> identifiers;
            std::vector<std::string> titles;
            for (size_t index = first; index < walk.size(); ++index) {
                loops.childrenOutside.emplace(walk[index].get(), std::vector<std::shared_ptr<T>>());
                identifiers.push_back(identifierOf(*walk[index]));
                titles.push_back(titleOf(*walk[index]));
            }
            SVReportParentLoop(identifiers, titles);
        }
        for (const auto& walked : walk)
            marks[walked.get()] = Mark::walked;
    }
    if (loops.childrenOutside.empty())
        return loops;
    for (const auto& object : objects) {
        auto member = loops.childrenOutside.find(object.get());
        if (member != loops.childrenOutside.end()) {
            loops.members.push_back(object);
            continue;
        }
        auto parent = parentOf(*object);
        if (auto under = parent ? loops.childrenOutside.find(parent.get()) : loops.childrenOutside.end();
            under != loops.childrenOutside.end())
            under->second.push_back(object);
    }
    return loops;
}
