/*
 * Compares, hashes and prints a boxed point, size, rectangle or range, and unboxes one from an
 * NSAny. Comparison and hashing both take in which kind the variant holds, so a point and a size
 * with the same numbers are unequal. The free functions ask the NSAny for an NSValue and then the
 * box for one kind; a miss at either step gives nullopt.
 */
#include "foundation/NSValue.h"
#include <functional>

namespace {

size_t combine(size_t seed, double value) {
    return seed * 31 + std::hash<double>{}(value);
}

} // namespace

bool NSValue::isEqual(const NSObject& other) const {
    auto value = dynamic_cast<const NSValue*>(&other);
    return value && value->_value == _value;
}

size_t NSValue::hash() const {
    // The variant's index is the seed: 0 point, 1 size, 2 rectangle, 3 range. A size therefore
    // hashes 31 * 31 = 961 above a point with the same numbers, modulo the range of size_t.
    // Whatever is hashed here must also count in isEqual(), or equal values would get different
    // hashes.
    return std::visit(
        [&](const auto& v) -> size_t {
            using T = std::decay_t<decltype(v)>;
            size_t seed = _value.index();
            if constexpr (std::is_same_v<T, NSPoint>) {
                return combine(combine(seed, v.x), v.y);
            } else if constexpr (std::is_same_v<T, NSSize>) {
                return combine(combine(seed, v.width), v.height);
            } else if constexpr (std::is_same_v<T, NSRect>) {
                seed = combine(combine(seed, v.origin.x), v.origin.y);
                return combine(combine(seed, v.size.width), v.size.height);
            } else {
                // The seed is 3 here, so the sum starts at 93; the factor 17 weights location
                // apart from length.
                return seed * 31 + std::hash<NSUInteger>{}(v.location) * 17 +
                       std::hash<NSUInteger>{}(v.length);
            }
        },
        _value);
}

std::string NSValue::description() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, NSPoint>) {
                return "NSPoint: " + NSStringFromPoint(v);
            } else if constexpr (std::is_same_v<T, NSSize>) {
                return "NSSize: " + NSStringFromSize(v);
            } else if constexpr (std::is_same_v<T, NSRect>) {
                return "NSRect: " + NSStringFromRect(v);
            } else {
                return "NSRange: " + NSStringFromRange(v);
            }
        },
        _value);
}

std::optional<NSRange> NSAnyRangeValue(const NSAny& any) {
    auto value = any.object<NSValue>();
    return value ? value->rangeValue() : std::nullopt;
}

std::optional<NSPoint> NSAnyPointValue(const NSAny& any) {
    auto value = any.object<NSValue>();
    return value ? value->pointValue() : std::nullopt;
}

std::optional<NSSize> NSAnySizeValue(const NSAny& any) {
    auto value = any.object<NSValue>();
    return value ? value->sizeValue() : std::nullopt;
}

std::optional<NSRect> NSAnyRectValue(const NSAny& any) {
    auto value = any.object<NSValue>();
    return value ? value->rectValue() : std::nullopt;
}
