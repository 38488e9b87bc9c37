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
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Says once that the objects named (the loop, in walk order; the first is where it closed) are
// each other's parents. `identifiers` keys the loop, whatever object the walk started from.
void SVReportParentLoop(const std::vector<std::string>& identifiers, const std::vector<std::string>& titles);

// Whether the loop that `member` lies on was said already (the objects of a said loop are kept
// in mind while they live), so that a walk meeting it again names none of its members.
bool SVParentLoopWasSaid(const std::shared_ptr<const void>& member);
void SVRememberParentLoopSaid(const std::vector<std::shared_ptr<const void>>& members);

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
            if (SVParentLoopWasSaid(parent))
                break;
            std::vector<std::string> identifiers;
            std::vector<std::string> titles;
            std::vector<std::shared_ptr<const void>> members;
            size_t first = 0;
            if (parent.get() == &start) {
                identifiers.push_back(identifierOf(start));
                titles.push_back(titleOf(start));
                members.push_back(parent);
            } else {
                while (chain[first] != parent)
                    ++first;
            }
            for (size_t at = first; at < chain.size(); ++at) {
                identifiers.push_back(identifierOf(*chain[at]));
                titles.push_back(titleOf(*chain[at]));
                members.push_back(chain[at]);
            }
            SVReportParentLoop(identifiers, titles);
            SVRememberParentLoopSaid(members);
            break;
        }
        chain.push_back(parent);
        if (!seen.empty())
            seen.insert(parent.get());
    }
    return chain;
}

// Which objects lie on a loop of parents, and how many parents each has, for the span of one read
// of the store (a listing asks it of every folder): each object's chain is walked once however
// many ask, a walk up stopping at the first object an earlier walk met, so the whole read is
// linear in the objects and their chains together. Each loop is said once, as SVParentChain
// says it. The answers hold while no parent changes: a reader keeps one only while it reads.
template <class T> class SVParentLoopMemo {
public:
    using ParentOf = std::function<std::shared_ptr<T>(const T&)>;
    using NameOf = std::function<std::string(const T&)>;

    SVParentLoopMemo(ParentOf parentOf, NameOf identifierOf, NameOf titleOf)
        : _parentOf(std::move(parentOf)), _identifierOf(std::move(identifierOf)),
          _titleOf(std::move(titleOf)) {}

    // Whether `object` is its own ancestor.
    bool isOnLoop(const std::shared_ptr<T>& object) { return answer(object).onLoop; }
    // The number of parents SVParentChain gives for `object`.
    size_t depth(const std::shared_ptr<T>& object) { return answer(object).depth; }
    // The object's parent, as the walk read it.
    std::shared_ptr<T> parentOf(const T& object) const {
        auto found = _answers.find(&object);
        return found == _answers.end() ? _parentOf(object) : found->second.parent;
    }

private:
    struct Answer {
        bool onLoop = false;
        size_t depth = 0;
        std::shared_ptr<T> parent;
    };

    const Answer& answer(const std::shared_ptr<T>& object) {
        if (auto found = _answers.find(object.get()); found != _answers.end())
            return found->second;
        std::vector<std::pair<std::shared_ptr<T>, std::shared_ptr<T>>> walk; // object, its parent
        std::unordered_map<const T*, size_t> onThisWalk;
        std::shared_ptr<T> at = object;
        while (at && !_answers.contains(at.get()) && !onThisWalk.contains(at.get())) {
            onThisWalk.emplace(at.get(), walk.size());
            auto parent = _parentOf(*at);
            walk.emplace_back(at, parent);
            at = std::move(parent);
        }
        // Answered from the top down: from where the walk ended, or from the loop it closed.
        size_t end = walk.size();
        size_t depth = 0;
        if (at && onThisWalk.contains(at.get())) {
            const size_t first = onThisWalk.at(at.get());
            std::vector<std::string> identifiers;
            std::vector<std::string> titles;
            for (size_t index = first; index < walk.size(); ++index) {
                identifiers.push_back(_identifierOf(*walk[index].first));
                titles.push_back(_titleOf(*walk[index].first));
                _answers.emplace(walk[index].first.get(),
                                 Answer{true, walk.size() - first - 1, walk[index].second});
                _held.push_back(walk[index].first);
            }
            SVReportParentLoop(identifiers, titles);
            end = first;
            depth = walk.size() - first;
        } else if (at) {
            depth = _answers.at(at.get()).depth + 1;
        }
        for (size_t index = end; index-- > 0; ++depth) {
            _answers.emplace(walk[index].first.get(), Answer{false, depth, walk[index].second});
            _held.push_back(walk[index].first);
        }
        return _answers.at(object.get());
    }

    ParentOf _parentOf;
    NameOf _identifierOf;
    NameOf _titleOf;
    std::unordered_map<const T*, Answer> _answers;
    std::vector<std::shared_ptr<T>> _held; // the answers' keys stay the objects they were
};

// The objects of a set that lie on a loop of parents (no walk down from the top reaches them),
// each once, in the order of the set, and for each its children outside every loop (in the same
// order; a loop's own objects are each other's parents and children).
template <class T> struct SVParentLoops {
    std::vector<std::shared_ptr<T>> members;
    std::unordered_map<const T*, std::vector<std::shared_ptr<T>>> childrenOutside;
};

// The parent loops of `objects`, linear in the objects and their chains together (one
// SVParentLoopMemo read). Each loop is said once, as SVParentChain says it.
template <class T, class ParentOf, class IdentifierOf, class TitleOf>
SVParentLoops<T> SVObjectsInParentLoops(const std::vector<std::shared_ptr<T>>& objects, ParentOf parentOf,
                                        IdentifierOf identifierOf, TitleOf titleOf) {
    SVParentLoopMemo<T> memo(parentOf, identifierOf, titleOf);
    SVParentLoops<T> loops;
    for (const auto& object : objects)
        if (memo.isOnLoop(object)) {
            loops.members.push_back(object);
            loops.childrenOutside.emplace(object.get(), std::vector<std::shared_ptr<T>>());
        }
    if (loops.members.empty())
        return loops;
    for (const auto& object : objects) {
        if (loops.childrenOutside.contains(object.get()))
            continue;
        auto parent = memo.parentOf(*object);
        if (auto under = parent ? loops.childrenOutside.find(parent.get()) : loops.childrenOutside.end();
            under != loops.childrenOutside.end())
            under->second.push_back(object);
    }
    return loops;
}
