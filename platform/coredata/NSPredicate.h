#pragma once
// A predicate: a callable test of an object with a readable description.
//
// Fetches evaluate the callable on every candidate. A predicate may also carry index hints:
// conditions "key == value" that every object it accepts satisfies, where key is an attribute
// or a to-one relationship of the fetched entity. The SQLite store narrows the candidates with
// them (through its index of relationships and of `indexed` attributes) before the callable runs.
// A hint that the callable does not imply makes fetches miss objects: give hints only for what
// the predicate requires. keyPathEquals and andPredicate set the hints themselves.
//
//   auto visible = NSPredicate::andPredicate({
//       NSPredicate::keyPathEquals("folder", folder),
//       NSPredicate::withBlock<SVNote>("markedForDeletion == NO", [](SVNote& n) { return
//       !n.markedForDeletion(); }),
//   });
#include "coredata/Forward.h"
#include "foundation/NSAny.h"
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

// The order a comparison asks for.
enum class NSPredicateOperatorType { LessThan, LessThanOrEqualTo, GreaterThan, GreaterThanOrEqualTo };

// "key == value": value is an attribute value, or for a to-one relationship the related
// NSManagedObject (or its NSManagedObjectID), nil for none.
// With `contains`: "key CONTAINS value" for a string attribute, compared as rangeOfString does
// under `options` (NSStringCompareOptions). The SQLite store matches the folded texts in SQL,
// which can only keep more objects than the test itself (never fewer); the block decides.
// With `comparison`: "key < value" (and the other orders) for an attribute and a value that is
// not nil; an empty key compares the object itself with the object whose NSManagedObjectID is
// the value, by the key its store keeps it under (the order in which a store breaks ties).
struct NSFetchIndexHint {
    std::string key;
    NSAny value;
    bool contains = false;
    NSUInteger options = 0;
    std::optional<NSPredicateOperatorType> comparison;
};

class NSPredicate : public NSObject {
public:
    using Block = std::function<bool(NSObject& object)>;

    NSPredicate(std::string format, Block block, std::vector<NSFetchIndexHint> hints = {},
                bool hintsAreExact = false);

    static std::shared_ptr<NSPredicate> withBlock(std::string format, Block block,
                                                  std::vector<NSFetchIndexHint> hints = {});
    // A block on one class (withBlock<SVNote>(...)): other objects do not match.
    template <class T, class F>
    requires std::is_invocable_r_v<bool, F, T&>
    static std::shared_ptr<NSPredicate> withBlock(std::string format, F block,
                                                  std::vector<NSFetchIndexHint> hints = {}) {
        return withBlock(
            std::move(format),
            [block = std::move(block)](NSObject& object) {
                auto* typed = dynamic_cast<T*>(&object);
                return typed && block(*typed);
            },
            std::move(hints));
    }

    // "keyPath == value" on managed objects (valueForKeyPath; to-one relationships compare the
    // related object, or its ID when value holds an NSManagedObjectID). A plain key is also an
    // index hint.
    static std::shared_ptr<NSPredicate> keyPathEquals(const std::string& keyPath, NSAny value);
    // "keyPath CONTAINS text" on a string attribute, compared as rangeOfString does under the
    // options (NSCaseInsensitiveSearch, NSDiacriticInsensitiveSearch, ...). An empty text matches
    // nothing. A plain key is also a hint, which the SQLite store runs in SQL.
    static std::shared_ptr<NSPredicate> keyPathContainsString(const std::string& keyPath, std::string text,
                                                              NSUInteger options);
    // "keyPath < value" (or <=, >, >=) on managed objects, compared as a sort descriptor without
    // comparator orders the two values. As in SQL, nil is in no order: a nil value on either side
    // matches nothing (ask for the nil ones with keyPathEquals(keyPath, nil)). A plain key is also
    // a hint, which the SQLite store runs in SQL, through the attribute's index when it has one.
    static std::shared_ptr<NSPredicate> keyPathCompares(const std::string& keyPath,
                                                        NSPredicateOperatorType op, NSAny value);
    // "SELF < object" (or <=, >, >=): the object compared with the object of that ID by the key
    // its store keeps it under, which is the order in which a fetch's ties come from the store
    // (in the direction of the first sort descriptor). Objects of other stores and objects not
    // saved yet are in no order with it: they never match.
    static std::shared_ptr<NSPredicate> objectIDCompares(NSPredicateOperatorType op,
                                                         std::shared_ptr<NSManagedObjectID> objectID);
    static std::shared_ptr<NSPredicate> truePredicate();
    static std::shared_ptr<NSPredicate> falsePredicate();
    // Conjunction: hints of all parts.
    static std::shared_ptr<NSPredicate> andPredicate(std::vector<std::shared_ptr<NSPredicate>> predicates);
    // Disjunction and negation carry no hints.
    static std::shared_ptr<NSPredicate> orPredicate(std::vector<std::shared_ptr<NSPredicate>> predicates);
    static std::shared_ptr<NSPredicate> notPredicate(std::shared_ptr<NSPredicate> predicate);

    bool evaluateWithObject(NSObject& object) const;
    bool evaluateWithObject(const std::shared_ptr<NSObject>& object) const {
        return object && evaluateWithObject(*object);
    }

    // Made when first asked for: most predicates are made for one fetch and never described.
    const std::string& predicateFormat() const;
    std::string description() const override { return predicateFormat(); }

    const std::vector<NSFetchIndexHint>& hints() const { return _hints; }
    // Whether the hints say all there is to the predicate (so a store may count without
    // evaluating the block).
    bool hintsAreExact() const { return _hintsAreExact; }
    // The test of what the hints leave unsaid, for an object a store found by every hint in its
    // query: true at once where the hints are exact, a conjunction's parts each so, otherwise the
    // whole test.
    bool evaluateBeyondHints(NSObject& object) const;

    // What a predicate made by one of the functions above is; its description is made from it.
    enum class Kind { Block, Equals, Compare, And, Or, Not };
    class Made {
        friend class NSPredicate;
        explicit Made(Kind made) : kind(made) {}
        Kind kind;
    };
    NSPredicate(Made made, Block block, std::vector<NSFetchIndexHint> hints = {}, bool hintsAreExact = false);

private:
    std::string makeFormat() const;

    Kind _kind = Kind::Block;
    mutable std::string _format; // a Block's as given; the others' once made
    mutable std::once_flag _formatMade;
    Block _block;
    std::vector<NSFetchIndexHint> _hints;
    bool _hintsAreExact = false;
    std::vector<std::shared_ptr<NSPredicate>> _parts; // an AND's, OR's or NOT's
    // "keyPath == value", "keyPath < value": tested here rather than by a block (no copy of
    // either per predicate). An empty key path compares the object itself (objectIDCompares).
    std::string _keyPath;
    NSAny _value;
    NSPredicateOperatorType _operator = NSPredicateOperatorType::LessThan;
};

// Keeps the objects of a list that the predicate accepts (all of them for a nil predicate).
template <class T>
std::vector<std::shared_ptr<T>> NSFilteredArrayUsingPredicate(const std::vector<std::shared_ptr<T>>& objects,
                                                              const std::shared_ptr<NSPredicate>& predicate) {
    if (!predicate) {
        return objects;
    }
    std::vector<std::shared_ptr<T>> result;
    for (auto& object : objects) {
        if (object && predicate->evaluateWithObject(*object)) {
            result.push_back(object);
        }
    }
    return result;
}
