/*
 * Orders managed objects by a list of descriptors. NSCompareObjectsUsingDescriptors asks the
 * descriptors in turn; one reads both objects' values at its key path, compares them with its
 * comparator or else NSCompareValues, and flips the result when descending. NSCompareValues ranks
 * the values by kind and looks at their contents only when the ranks match.
 */
#include "coredata/NSSortDescriptor.h"
#include "coredata/NSManagedObject.h"
#include <cstring>
#include <fmt/format.h>

namespace {

// Rank of a value's kind in the store's order: nil, numbers, text, data, anything else.
int rank(const NSAny& value) {
    if (value.isNil()) {
        return 0;
    }
    // Dates share the numbers' rank, so a date and a plain number compare by value through
    // number().
    if (value.isNumber() || value.is<NSDate>()) {
        return 1;
    }
    if (value.is<std::string>()) {
        return 2;
    }
    if (value.is<NSData>()) {
        return 3;
    }
    return 4;
}

double number(const NSAny& value) {
    if (auto date = value.date()) {
        return date->timeIntervalSinceReferenceDate;
    }
    return value.doubleValue();
}

// Only the sign of c counts: memcmp and string compare may return any magnitude.
NSComparisonResult fromInt(int c) {
    return c < 0 ? NSComparisonResult::OrderedAscending
                 : (c > 0 ? NSComparisonResult::OrderedDescending : NSComparisonResult::OrderedSame);
}

NSComparisonResult reversed(NSComparisonResult result) {
    return static_cast<NSComparisonResult>(-static_cast<int>(result));
}

} // namespace

NSComparisonResult NSCompareValues(const NSAny& a, const NSAny& b) {
    const int ra = rank(a);
    const int rb = rank(b);
    if (ra != rb) {
        return fromInt(ra < rb ? -1 : 1);
    }
    switch (ra) {
    case 0:
        return NSComparisonResult::OrderedSame;
    case 1: {
        // Integers compare exactly; anything with a fraction as double.
        if (auto* x = a.get<int64_t>()) {
            if (auto* y = b.get<int64_t>()) {
                // As doubles, 9007199254740992 and 9007199254740993 would round to the same value
                // and tie.
                return fromInt(*x < *y ? -1 : (*x > *y ? 1 : 0));
            }
        }
        const double x = number(a);
        const double y = number(b);
        return fromInt(x < y ? -1 : (x > y ? 1 : 0));
    }
    case 2:
        // Equal ranks of 2 mean both hold strings, so neither pointer is null.
        return fromInt(a.get<std::string>()->compare(*b.get<std::string>()));
    case 3: {
        auto& x = a.get<NSData>()->bytes;
        auto& y = b.get<NSData>()->bytes;
        const size_t n = std::min(x.size(), y.size());
        // An empty vector's data() may be null, which memcmp must not be given.
        int c = n ? std::memcmp(x.data(), y.data(), n) : 0;
        // With a common prefix the shorter value comes first: {1,2} before {1,2,3}.
        if (c == 0) {
            c = x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
        }
        return fromInt(c);
    }
    default:
        return fromInt(a.description().compare(b.description()));
    }
}

NSComparisonResult NSSortDescriptor::compareValues(const NSAny& a, const NSAny& b) const {
    auto result = comparator ? comparator(a, b) : NSCompareValues(a, b);
    // The flip covers a comparator's result and nil too, so descending puts nil last.
    return ascending ? result : reversed(result);
}

NSComparisonResult NSSortDescriptor::compareObject(const NSManagedObject& a, const NSManagedObject& b) const {
    return compareValues(a.valueForKeyPath(key), b.valueForKeyPath(key));
}

std::string NSSortDescriptor::description() const {
    return fmt::format("({}, {}{})", key, ascending ? "ascending" : "descending",
                       comparator ? ", comparator" : "");
}

NSComparisonResult NSCompareObjectsUsingDescriptors(const NSManagedObject& a, const NSManagedObject& b,
                                                    const std::vector<NSSortDescriptor>& descriptors) {
    for (auto& descriptor : descriptors) {
        auto result = descriptor.compareObject(a, b);
        if (result != NSComparisonResult::OrderedSame) {
            return result;
        }
    }
    // Ties on every descriptor, or an empty list, leave a stable sort's input order unchanged.
    return NSComparisonResult::OrderedSame;
}
