/*
 * Keeps a running sum and a running maximum of row or column sizes, so that neither has to be
 * recomputed over all keys after a change. The sum cache counts a key at an estimate until its
 * size is set, and changes the total by differences. The maximum cache counts how many keys have
 * each size in an ordered map, so the largest remaining size is at hand when a key goes.
 */
#include "velloe_tables/SVDimensionCaches.h"

SVDimensionSumCache::SVDimensionSumCache(const std::vector<NSUUID>& keys, CGFloat estimate)
    : _estimate(estimate) {
    for (const auto& key : keys)
        addKey(key);
}

std::optional<CGFloat> SVDimensionSumCache::dimensionForKey(const NSUUID& key) const {
    auto it = _values.find(key);
    if (it == _values.end())
        return std::nullopt;
    return it->second.value;
}

bool SVDimensionSumCache::isMeasured(const NSUUID& key) const {
    auto it = _values.find(key);
    return it != _values.end() && it->second.measured;
}

void SVDimensionSumCache::setDimension(CGFloat dimension, const NSUUID& key) {
    // A new key starts at 0, so its full size is added to the sum; a key going from 20 to 35 adds
    // just 15.
    auto [it, inserted] = _values.try_emplace(key, Entry{0, false});
    _sum += dimension - it->second.value;
    it->second = Entry{dimension, true};
    // _offEstimate holds the keys whose size differs from the estimate. A key measured at exactly
    // the estimate is measured but not in this set.
    if (dimension != _estimate)
        _offEstimate.insert(key);
    else
        _offEstimate.erase(key);
}

void SVDimensionSumCache::addKey(const NSUUID& key) {
    // A key already present keeps its size and is not added to the sum twice.
    if (_values.try_emplace(key, Entry{_estimate, false}).second)
        _sum += _estimate;
}

void SVDimensionSumCache::removeKey(const NSUUID& key) {
    auto it = _values.find(key);
    if (it == _values.end())
        return;
    _sum -= it->second.value;
    _offEstimate.erase(key);
    _values.erase(it);
    if (_values.empty())
        _sum = 0; // no drift from rounding once nothing is left
}

void SVDimensionSumCache::invalidateKey(const NSUUID& key) {
    auto it = _values.find(key);
    if (it == _values.end())
        return;
    // Puts the estimate back in place of the size: with an estimate of 20 and a size of 35, the
    // sum changes by -15. The key itself stays.
    _sum += _estimate - it->second.value;
    it->second = Entry{_estimate, false};
    _offEstimate.erase(key);
}

SVDimensionMaxCache::SVDimensionMaxCache(Comparator comparator)
    : _less(comparator ? std::move(comparator) : Comparator([](CGFloat a, CGFloat b) { return a < b; })),
      _ordered(_less) {
}

CGFloat SVDimensionMaxCache::max() const {
    // The last entry is the greatest by the comparator in use, so a custom comparator changes what
    // counts as the maximum.
    return _ordered.empty() ? 0 : _ordered.rbegin()->first;
}

std::optional<CGFloat> SVDimensionMaxCache::dimensionForKey(const NSUUID& key) const {
    auto it = _values.find(key);
    if (it == _values.end())
        return std::nullopt;
    return it->second;
}

void SVDimensionMaxCache::setDimension(CGFloat dimension, const NSUUID& key) {
    // The key's old size must be uncounted first. With sizes 10, 10 and 30, changing the 30 to 10
    // drops the entry for 30, leaves 10 counted three times and makes the maximum 10.
    removeKey(key);
    _values.emplace(key, dimension);
    ++_ordered[dimension];
}

void SVDimensionMaxCache::removeKey(const NSUUID& key) {
    auto it = _values.find(key);
    if (it == _values.end())
        return;
    auto o = _ordered.find(it->second);
    // The entry goes only with its last key; left behind at a count of 0, it would still be
    // reported by max().
    if (o != _ordered.end() && --o->second == 0)
        _ordered.erase(o);
    _values.erase(it);
}
