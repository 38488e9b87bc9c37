#pragma once
// A boxed geometry value or range, for the places that hand such values around as objects
// (accessibility attributes, user info). Two values are equal when they hold the same kind and
// the same numbers.
#include "foundation/NSAny.h"
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include "foundation/NSRange.h"
#include <memory>
#include <optional>
#include <string>
#include <variant>

class NSValue : public NSObject {
public:
    using Storage = std::variant<NSPoint, NSSize, NSRect, NSRange>;

    explicit NSValue(Storage value) : _value(value) {}
    static std::shared_ptr<NSValue> valueWithPoint(NSPoint point) { return std::make_shared<NSValue>(point); }
    static std::shared_ptr<NSValue> valueWithSize(NSSize size) { return std::make_shared<NSValue>(size); }
    static std::shared_ptr<NSValue> valueWithRect(NSRect rect) { return std::make_shared<NSValue>(rect); }
    static std::shared_ptr<NSValue> valueWithRange(NSRange range) { return std::make_shared<NSValue>(range); }

    const Storage& storage() const { return _value; }
    // The held value of that kind; nullopt for another kind.
    std::optional<NSPoint> pointValue() const { return get<NSPoint>(); }
    std::optional<NSSize> sizeValue() const { return get<NSSize>(); }
    std::optional<NSRect> rectValue() const { return get<NSRect>(); }
    std::optional<NSRange> rangeValue() const { return get<NSRange>(); }

    bool isEqual(const NSObject& other) const override;
    size_t hash() const override;
    // "NSPoint: {1, 2}", "NSRange: {3, 4}"...
    std::string description() const override;

private:
    template <class T> std::optional<T> get() const {
        if (auto value = std::get_if<T>(&_value))
            return *value;
        return std::nullopt;
    }
    Storage _value;
};

// The value an NSAny holds when it is an NSValue of that kind; nullopt otherwise.
std::optional<NSRange> NSAnyRangeValue(const NSAny& any);
std::optional<NSPoint> NSAnyPointValue(const NSAny& any);
std::optional<NSSize> NSAnySizeValue(const NSAny& any);
std::optional<NSRect> NSAnyRectValue(const NSAny& any);
