/*
 * Checks NSIndexSet, a set of indexes seen both as sorted, separate ranges and as single indexes.
 * Each test builds a small set, changes or queries it, and compares the result with a list worked
 * out by hand. Ranges are given as start and length, not start and end.
 */
#include "foundation/NSIndexSet.h"
#include <gtest/gtest.h>

TEST(NSIndexSet, AddingMergesTouchingAndOverlappingRanges) {
    NSIndexSet set;
    set.addIndexesInRange(NSMakeRange(10, 3)); // 10..12
    set.addIndex(3);
    set.addIndex(13);                         // touches 10..12
    set.addIndexesInRange(NSMakeRange(4, 2)); // touches 3
    // 3..5 and 10..13: ranges that merely touch are joined, so equal sets list equal ranges.
    EXPECT_EQ(set.ranges(), (std::vector<NSRange>{NSMakeRange(3, 3), NSMakeRange(10, 4)}));
    EXPECT_EQ(set.count(), 7u);
    // Fills 6..9, the whole gap, leaving 3..13, which is 11 long.
    set.addIndexesInRange(NSMakeRange(6, 4)); // bridges both
    EXPECT_EQ(set.ranges(), (std::vector<NSRange>{NSMakeRange(3, 11)}));
    EXPECT_EQ(set.firstIndex(), 3u);
    EXPECT_EQ(set.lastIndex(), 13u);
}

TEST(NSIndexSet, RemovingSplitsRanges) {
    NSIndexSet set(NSMakeRange(0, 10));
    set.removeIndexesInRange(NSMakeRange(3, 2));
    set.removeIndex(9);
    EXPECT_EQ(set.allIndexes(), (std::vector<NSUInteger>{0, 1, 2, 5, 6, 7, 8}));
    EXPECT_FALSE(set.containsIndex(3));
    EXPECT_TRUE(set.containsIndex(5));
    EXPECT_TRUE(set.containsIndexesInRange(NSMakeRange(5, 4)));
    // 2..5 has both ends in the set but lacks 3 and 4.
    EXPECT_FALSE(set.containsIndexesInRange(NSMakeRange(2, 4)));
    // Of 2..6 only 2, 5 and 6 are left.
    EXPECT_EQ(set.countOfIndexesInRange(NSMakeRange(2, 5)), 3u);
}

TEST(NSIndexSet, NeighbourLookups) {
    NSIndexSet set{2, 5, 6, 9};
    struct Case {
        NSUInteger index, greater, less;
    };
    // The index itself never counts and need not be in the set, as with 7 and 20.
    const Case cases[] = {{0, 2, NSNotFound}, {2, 5, NSNotFound}, {5, 6, 2},
                          {7, 9, 6},          {9, NSNotFound, 6}, {20, NSNotFound, 9}};
    for (auto c : cases) {
        EXPECT_EQ(set.indexGreaterThanIndex(c.index), c.greater) << c.index;
        EXPECT_EQ(set.indexLessThanIndex(c.index), c.less) << c.index;
    }
    EXPECT_EQ(NSIndexSet().firstIndex(), NSNotFound);
    EXPECT_EQ(NSIndexSet().lastIndex(), NSNotFound);
}

TEST(NSIndexSet, ShiftingMovesTheUpperPart) {
    NSIndexSet set{1, 4, 5, 8};
    set.shiftIndexesStartingAtIndex(4, 2);
    EXPECT_EQ(set.allIndexes(), (std::vector<NSUInteger>{1, 6, 7, 10}));
    // A negative shift drops what it moves over.
    set.shiftIndexesStartingAtIndex(6, -5);
    // Moving 6 down to 1 passes over 1..5, so the old 1 is dropped; 6, 7 and 10 become 1, 2 and 5.
    EXPECT_EQ(set.allIndexes(), (std::vector<NSUInteger>{1, 2, 5}));
    // Index 1 would fall below zero and is dropped; 2 and 5 become 0 and 3.
    set.shiftIndexesStartingAtIndex(0, -2);
    EXPECT_EQ(set.allIndexes(), (std::vector<NSUInteger>{0, 3}));
}

TEST(NSIndexSet, EnumerationStopsAndReverses) {
    NSIndexSet set{1, 2, 7};
    std::vector<NSUInteger> seen;
    set.enumerateIndexesUsingBlock([&](NSUInteger i, bool& stop) {
        seen.push_back(i);
        // Stop is read after the block returns, so 2 is still seen and 7 is not.
        stop = i == 2;
    });
    EXPECT_EQ(seen, (std::vector<NSUInteger>{1, 2}));
    seen.clear();
    set.enumerateIndexesUsingBlock([&](NSUInteger i, bool&) { seen.push_back(i); }, true);
    EXPECT_EQ(seen, (std::vector<NSUInteger>{7, 2, 1}));
}
