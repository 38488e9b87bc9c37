#pragma once
// A sort descriptor: a key path of managed objects, a direction and an optional comparator.
//
// Without a comparator, values compare as a SQL store orders them: nil first, then numbers
// (booleans, integers, doubles and dates by value), then strings (by UTF-8 bytes), then data
// (by bytes). A descriptor on a plain attribute without comparator lets the SQLite store sort;
// key paths through relationships and comparators sort in memory.
#include "coredata/Forward.h"
#include "foundation/NSAny.h"
#include "foundation/NSTypes.h"
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using NSComparator = std::function<NSComparisonResult(const NSAny& a, const NSAny& b)>;

struct NSSortDescriptor {
    std::string key; // key path
    bool ascending = true;
    NSComparator comparator; // empty: the default order above

    NSSortDescriptor() = default;
    NSSortDescriptor(std::string key, bool ascending, NSComparator comparator = {})
        : key(std::move(key)), ascending(ascending), comparator(std::move(comparator)) {}

    // Orders two objects' values at the key path (reversed when descending).
    NSComparisonResult compareObject(const NSManagedObject& a, const NSManagedObject& b) const;
    // Orders two values (reversed when descending).
    NSComparisonResult compareValues(const NSAny& a, const NSAny& b) const;

    std::string description() const; // "(key, ascending)"
};

// The default order of two values described above.
NSComparisonResult NSCompareValues(const NSAny& a, const NSAny& b);
// The first descriptor that tells the objects apart decides.
NSComparisonResult NSCompareObjectsUsingDescriptors(const NSManagedObject& a, const NSManagedObject& b,
                                                    const std::vector<NSSortDescriptor>& descriptors);

// A stable sort of managed objects (nil entries last).
template <class T>
std::vector<std::shared_ptr<T>>
NSSortedArrayUsingDescriptors(std::vector<std::shared_ptr<T>> objects,
                              const std::vector<NSSortDescriptor>& descriptors) {
    std::stable_sort(objects.begin(), objects.end(),
                     [&](const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
                         if (!a || !b) {
                             return a && !b;
                         }
                         return NSCompareObjectsUsingDescriptors(*a, *b, descriptors) ==
                                NSComparisonResult::OrderedAscending;
                     });
    return objects;
}
