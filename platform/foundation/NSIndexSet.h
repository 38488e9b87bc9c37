#pragma once
// A set of unsigned indexes kept as sorted, disjoint, non-adjacent ranges. NSIndexSet is the
// value; NSMutableIndexSet adds the changes (the two are one type here: a value with mutators).
#include "foundation/NSRange.h"
#include "foundation/NSTypes.h"
#include <functional>
#include <initializer_list>
#include <vector>

class NSIndexSet {
public:
    NSIndexSet() = default;
    explicit NSIndexSet(NSUInteger index) { addIndex(index); }
    explicit NSIndexSet(NSRange range) { addIndexesInRange(range); }
    NSIndexSet(std::initializer_list<NSUInteger> indexes) {
        for (NSUInteger i : indexes)
            addIndex(i);
    }
    static NSIndexSet indexSetWithIndexesInRange(NSRange range) { return NSIndexSet(range); }

    NSUInteger count() const;
    bool isEmpty() const { return _ranges.empty(); }
    bool containsIndex(NSUInteger index) const;
    bool containsIndexesInRange(NSRange range) const;
    bool containsIndexes(const NSIndexSet& other) const;
    bool intersectsIndexesInRange(NSRange range) const;
    // NSNotFound when empty.
    NSUInteger firstIndex() const;
    NSUInteger lastIndex() const;
    // The nearest index strictly above / below; NSNotFound when none.
    NSUInteger indexGreaterThanIndex(NSUInteger index) const;
    NSUInteger indexLessThanIndex(NSUInteger index) const;
    // How many indexes of the set lie in the range.
    NSUInteger countOfIndexesInRange(NSRange range) const;

    void addIndex(NSUInteger index) { addIndexesInRange(NSMakeRange(index, 1)); }
    void addIndexesInRange(NSRange range);
    void addIndexes(const NSIndexSet& other);
    void removeIndex(NSUInteger index) { removeIndexesInRange(NSMakeRange(index, 1)); }
    void removeIndexesInRange(NSRange range);
    void removeIndexes(const NSIndexSet& other);
    void removeAllIndexes() { _ranges.clear(); }
    // Indexes at or above `index` move by `delta`; a negative delta first drops the indexes
    // that the shift would move onto [index + delta, index) (as the platform does).
    void shiftIndexesStartingAtIndex(NSUInteger index, NSInteger delta);

    // In ascending order (descending with `reverse`); set `stop` to end early.
    void enumerateIndexesUsingBlock(const std::function<void(NSUInteger index, bool& stop)>& block,
                                    bool reverse = false) const;
    void enumerateRangesUsingBlock(const std::function<void(NSRange range, bool& stop)>& block,
                                   bool reverse = false) const;
    std::vector<NSUInteger> allIndexes() const;
    const std::vector<NSRange>& ranges() const { return _ranges; }

    bool operator==(const NSIndexSet&) const = default;

private:
    std::vector<NSRange> _ranges;
};
using NSMutableIndexSet = NSIndexSet;
