#pragma once
// The one variant value of the project: user info, property lists, defaults, pasteboard
// property lists and text attributes all hold NSAny. nil is the empty state.
#include "foundation/NSData.h"
#include "foundation/NSDate.h"
#include "foundation/NSObject.h"
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

class NSAny;
using NSArray = std::vector<NSAny>;
using NSDictionary = std::map<std::string, NSAny>;

class NSAny {
public:
    using Storage = std::variant<std::monostate, bool, int64_t, double, std::string, NSData, NSDate, NSArray,
                                 NSDictionary, std::shared_ptr<NSObject>>;

    NSAny() = default;
    NSAny(std::nullptr_t) {}
    NSAny(bool value) : _storage(value) {}
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) NSAny(I value)
        : _storage(static_cast<int64_t>(value)) {}
    NSAny(double value) : _storage(value) {}
    NSAny(float value) : _storage(static_cast<double>(value)) {}
    NSAny(std::string value) : _storage(std::move(value)) {}
    NSAny(const char* value) : _storage(std::string(value)) {}
    NSAny(std::string_view value) : _storage(std::string(value)) {}
    NSAny(NSData value) : _storage(std::move(value)) {}
    NSAny(NSDate value) : _storage(value) {}
    NSAny(NSArray value) : _storage(std::move(value)) {}
    NSAny(NSDictionary value) : _storage(std::move(value)) {}
    template <class T>
    requires std::is_base_of_v<NSObject, T> NSAny(std::shared_ptr<T> object)
        : _storage(object ? Storage(std::in_place_type<std::shared_ptr<NSObject>>, std::move(object))
                          : Storage()) {}

    bool isNil() const { return std::holds_alternative<std::monostate>(_storage); }
    explicit operator bool() const { return !isNil(); }
    const Storage& storage() const { return _storage; }

    template <class T> bool is() const { return std::holds_alternative<T>(_storage); }
    template <class T> const T* get() const { return std::get_if<T>(&_storage); }

    // Number coercions as a property list reader expects: bool, integer and double convert
    // into each other; anything else answers the fallback.
    bool boolValue(bool fallback = false) const;
    int64_t integerValue(int64_t fallback = 0) const;
    double doubleValue(double fallback = 0) const;
    bool isNumber() const { return is<bool>() || is<int64_t>() || is<double>(); }

    // Typed reads: nullopt / nullptr when the value holds something else. A caller that only
    // reads the string takes get<std::string>(); a value about to go (a function's result) gives
    // its string away instead of copying it.
    std::optional<std::string> string() const&;
    std::optional<std::string> string() &&;
    const NSData* data() const { return get<NSData>(); }
    std::optional<NSDate> date() const;
    const NSArray* array() const { return get<NSArray>(); }
    const NSDictionary* dictionary() const { return get<NSDictionary>(); }
    std::shared_ptr<NSObject> object() const;
    template <class T> std::shared_ptr<T> object() const { return std::dynamic_pointer_cast<T>(object()); }

    // Objects compare with isEqual:, everything else by value; 1 == 1.0 as numbers.
    bool operator==(const NSAny& other) const;

    // A readable, stable rendering (for logs, dumps and test failure messages).
    std::string description() const;

private:
    Storage _storage;
};

// Reads a key of a dictionary; nil when missing.
const NSAny& NSDictionaryValue(const NSDictionary& dictionary, const std::string& key);
