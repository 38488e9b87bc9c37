/*
 * Set arithmetic on a sorted list of ranges, each read as half-open, from its location up to
 * endOf. Additions go through addIndexesInRange, which merges whatever overlaps or touches, so the
 * list stays sorted, disjoint and non-adjacent; removals cut ranges and keep that order. The
 * queries lean on it: containsIndex searches by halves, containsIndexesInRange looks for one
 * covering range, firstIndex and lastIndex read the two ends. Adding and removing build a new list
 * in a local vector and move it in at the end.
 */
#include "foundation/NSIndexSet.h"
#include <algorithm>

namespace {
// End of a range, saturating so that ranges reaching the top of the index space stay valid.
NSUInteger endOf(NSRange r) {
    // Comparing the length with the room left, instead of adding first, keeps the sum from
    // wrapping. A range at NSNotFound - 2 with length 10 ends at NSNotFound, so the highest index
    // a set can hold is NSNotFound - 1.
    return r.length > NSNotFound - r.location ? NSNotFound : r.location + r.length;
}
} // namespace

NSUInteger NSIndexSet::count() const {
    NSUInteger total = 0;
    for (auto r : _ranges)
        total += r.length;
    return total;
}

bool NSIndexSet::containsIndex(NSUInteger index) const {
    auto it = std::upper_bound(_ranges.begin(), _ranges.end(), index,
                               [](NSUInteger i, const NSRange& r) { return i < r.location; });
    // The search finds the first range starting above the index. The one before it is the last to
    // start at or below the index, hence the sole candidate; with no range before it the index
    // lies below the whole set.
    if (it == _ranges.begin())
        return false;
    --it;
    return index < endOf(*it);
}

bool NSIndexSet::containsIndexesInRange(NSRange range) const {
    if (range.length == 0)
        return false;
    // One stored range must cover the whole of the asked range. Two neighbours can't cover it
    // together, because there is a gap of at least one index between them.
    for (auto r : _ranges)
        if (r.location <= range.location && endOf(range) <= endOf(r))
            return true;
    return false;
}

bool NSIndexSet::containsIndexes(const NSIndexSet& other) const {
    for (auto r : other._ranges)
        if (!containsIndexesInRange(r))
            return false;
    return true;
}

bool NSIndexSet::intersectsIndexesInRange(NSRange range) const {
    return countOfIndexesInRange(range) > 0;
}

NSUInteger NSIndexSet::firstIndex() const {
    return _ranges.empty() ? NSNotFound : _ranges.front().location;
}
NSUInteger NSIndexSet::lastIndex() const {
    return _ranges.empty() ? NSNotFound : endOf(_ranges.back()) - 1;
}

NSUInteger NSIndexSet::indexGreaterThanIndex(NSUInteger index) const {
    // Nothing can lie above NSNotFound - 1, and leaving here also keeps index + 1 below NSNotFound
    // in the loop.
    if (index >= NSNotFound - 1)
        return NSNotFound;
    for (auto r : _ranges) {
        if (endOf(r) <= index + 1)
            continue;
        return std::max(r.location, index + 1);
    }
    return NSNotFound;
}

NSUInteger NSIndexSet::indexLessThanIndex(NSUInteger index) const {
    if (index == 0)
        return NSNotFound;
    for (auto it = _ranges.rbegin(); it != _ranges.rend(); ++it) {
        if (it->location >= index)
            continue;
        return std::min(endOf(*it) - 1, index - 1);
    }
    return NSNotFound;
}

NSUInteger NSIndexSet::countOfIndexesInRange(NSRange range) const {
    NSUInteger total = 0;
    const NSUInteger end = endOf(range);
    for (auto r : _ranges) {
        NSUInteger lo = std::max(r.location, range.location), hi = std::min(endOf(r), end);
        if (hi > lo)
            total += hi - lo;
    }
    return total;
}

void NSIndexSet::addIndexesInRange(NSRange range) {
    if (range.length == 0 || range.location >= NSNotFound)
        return;
    // [lo, hi) grows as it swallows ranges. The comparisons are strict, so a range that merely
    // touches is merged too: with [2, 4) and [6, 8) stored, adding [4, 6) first takes lo to 2,
    // then hi to 8, and leaves the single range [2, 8).
    NSUInteger lo = range.location, hi = endOf(range);
    std::vector<NSRange> out;
    out.reserve(_ranges.size() + 1);
    bool placed = false;
    for (auto r : _ranges) {
        if (endOf(r) < lo) {
            out.push_back(r);
        } else if (r.location > hi) {
            // The grown range goes in just before the first range that lies wholly above it; if
            // none does, it is appended after the loop.
            if (!placed)
                out.push_back(NSMakeRange(lo, hi - lo)), placed = true;
            out.push_back(r);
        } else {
            lo = std::min(lo, r.location);
            hi = std::max(hi, endOf(r));
        }
    }
    if (!placed)
        out.push_back(NSMakeRange(lo, hi - lo));
    _ranges = std::move(out);
}

void NSIndexSet::addIndexes(const NSIndexSet& other) {
    for (auto r : other._ranges)
        addIndexesInRange(r);
}

void NSIndexSet::removeIndexesInRange(NSRange range) {
    if (range.length == 0)
        return;
    const NSUInteger lo = range.location, hi = endOf(range);
    std::vector<NSRange> out;
    out.reserve(_ranges.size() + 1);
    for (auto r : _ranges) {
        if (endOf(r) <= lo || r.location >= hi) {
            out.push_back(r);
            continue;
        }
        // A range cut in the middle leaves two pieces: removing [4, 7) from [2, 10) keeps [2, 4)
        // and [7, 10).
        if (r.location < lo)
            out.push_back(NSMakeRange(r.location, lo - r.location));
        if (endOf(r) > hi)
            out.push_back(NSMakeRange(hi, endOf(r) - hi));
    }
    _ranges = std::move(out);
}

void NSIndexSet::removeIndexes(const NSIndexSet& other) {
    for (auto r : other._ranges)
        removeIndexesInRange(r);
}

void NSIndexSet::shiftIndexesStartingAtIndex(NSUInteger index, NSInteger delta) {
    if (delta == 0 || _ranges.empty())
        return;
    NSIndexSet below, above;
    for (auto r : _ranges) {
        if (endOf(r) <= index) {
            below._ranges.push_back(r);
        } else if (r.location >= index) {
            above._ranges.push_back(r);
        } else {
            // A range that straddles the index is split there, so that its lower part stays where
            // it is.
            below._ranges.push_back(NSMakeRange(r.location, index - r.location));
            above._ranges.push_back(NSMakeRange(index, endOf(r) - index));
        }
    }
    // Example: [2, 8) shifted at 5 by -2 splits into [2, 5) and [5, 8). Dropping [3, 5) from the
    // lower part leaves [2, 3), the upper part lands on [3, 6), and the two merge into [2, 6).
    if (delta < 0) {
        const NSUInteger d = static_cast<NSUInteger>(-delta);
        const NSUInteger start = index > d ? index - d : 0;
        below.removeIndexesInRange(NSMakeRange(start, index - start));
    }
    for (auto r : above._ranges) {
        NSInteger loc = static_cast<NSInteger>(r.location) + delta;
        NSUInteger length = r.length;
        // Indexes that would fall below zero are dropped. [1, 5) moved by -3 would start at -2, so
        // two indexes are cut and [0, 2) remains.
        if (loc < 0) {
            const NSUInteger cut = static_cast<NSUInteger>(-loc);
            if (cut >= length)
                continue;
            length -= cut;
            loc = 0;
        }
        below.addIndexesInRange(NSMakeRange(static_cast<NSUInteger>(loc), length));
    }
    _ranges = std::move(below._ranges);
}

void NSIndexSet::enumerateIndexesUsingBlock(const std::function<void(NSUInteger, bool&)>& block,
                                            bool reverse) const {
    bool stop = false;
    if (!reverse) {
        for (auto r : _ranges)
            for (NSUInteger i = r.location; i < endOf(r); ++i) {
                block(i, stop);
                if (stop)
                    return;
            }
    } else {
        // The inner loop compares before it decrements, so it ends properly for a range starting
        // at 0, where an unsigned counter tested with >= would never stop.
        for (auto it = _ranges.rbegin(); it != _ranges.rend(); ++it)
            for (NSUInteger i = endOf(*it); i-- > it->location;) {
                block(i, stop);
                if (stop)
                    return;
            }
    }
}

void NSIndexSet::enumerateRangesUsingBlock(const std::function<void(NSRange, bool&)>& block,
                                           bool reverse) const {
    bool stop = false;
    if (!reverse) {
        for (auto r : _ranges) {
            block(r, stop);
            if (stop)
                return;
        }
    } else {
        for (auto it = _ranges.rbegin(); it != _ranges.rend(); ++it) {
            block(*it, stop);
            if (stop)
                return;
        }
    }
}

std::vector<NSUInteger> NSIndexSet::allIndexes() const {
    std::vector<NSUInteger> out;
    enumerateIndexesUsingBlock([&](NSUInteger i, bool&) { out.push_back(i); });
    return out;
}
