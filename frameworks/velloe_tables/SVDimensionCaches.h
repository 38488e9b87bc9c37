#pragma once
// Keyed dimensions (column widths, row heights, cell heights) with their aggregate kept current:
// SVDimensionSumCache answers the sum of all its keys' dimensions (an estimate for a key not
// measured yet), SVDimensionMaxCache the largest of its values.
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include "foundation/NSUUID.h"
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class SVDimensionSumCache : public NSObject {
public:
    // initWithKeys:andEstimateDimension:
    SVDimensionSumCache(const std::vector<NSUUID>& keys, CGFloat estimate);
    [[nodiscard]] static std::shared_ptr<SVDimensionSumCache> make(const std::vector<NSUUID>& keys,
                                                                   CGFloat estimate) {
        return std::make_shared<SVDimensionSumCache>(keys, estimate);
    }

    CGFloat estimateDimension() const { return _estimate; }
    CGFloat sum() const { return _sum; }
    NSUInteger count() const { return _values.size(); }
    bool containsKey(const NSUUID& key) const { return _values.contains(key); }
    // The measured dimension, else the estimate for a known key; nullopt for an unknown key.
    std::optional<CGFloat> dimensionForKey(const NSUUID& key) const;
    bool isMeasured(const NSUUID& key) const;
    // Adds the key when it is new.
    void setDimension(CGFloat dimension, const NSUUID& key);
    // A new key at its estimate (no change for a known key).
    void addKey(const NSUUID& key);
    void removeKey(const NSUUID& key);
    // Back to the estimate.
    void invalidateKey(const NSUUID& key);
    // The keys whose dimension is not the estimate (measured otherwise): a run of keys sums to
    // its length times the estimate plus what these keys of it differ by.
    const std::unordered_set<NSUUID>& keysOffEstimate() const { return _offEstimate; }

private:
    struct Entry {
        CGFloat value;
        bool measured;
    };
    CGFloat _estimate;
    CGFloat _sum = 0;
    std::unordered_map<NSUUID, Entry> _values;
    std::unordered_set<NSUUID> _offEstimate;
};

class SVDimensionMaxCache : public NSObject {
public:
    // Answers whether a < b (the order `max` follows).
    using Comparator = std::function<bool(CGFloat a, CGFloat b)>;
    // initWithComparator:
    explicit SVDimensionMaxCache(Comparator comparator = {});
    [[nodiscard]] static std::shared_ptr<SVDimensionMaxCache> make(Comparator comparator = {}) {
        return std::make_shared<SVDimensionMaxCache>(std::move(comparator));
    }

    // 0 when empty.
    CGFloat max() const;
    NSUInteger count() const { return _values.size(); }
    std::optional<CGFloat> dimensionForKey(const NSUUID& key) const;
    void setDimension(CGFloat dimension, const NSUUID& key);
    void removeKey(const NSUUID& key);

private:
    Comparator _less;
    std::unordered_map<NSUUID, CGFloat> _values;
    // Values with their counts, in the comparator's order (largest last).
    std::map<CGFloat, NSUInteger, Comparator> _ordered;
};
