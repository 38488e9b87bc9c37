/*
 * Reads, compares and prints the value held by an NSAny's variant. The scalar readers try the
 * alternatives they can convert, one after another, and answer the caller's fallback when none
 * fits. Equality treats numbers and objects by rules of their own and leaves the rest to the
 * variant. Arrays and dictionaries are compared and printed by calling the same methods again on
 * their elements.
 */
#include "foundation/NSAny.h"

#include <cmath>
#include <cstdint>
#include <fmt/format.h>

// Text is understood here but not by integerValue or doubleValue. A string outside the four
// spellings reads as false and not as the fallback: "on" with a fallback of true gives false.
bool NSAny::boolValue(bool fallback) const {
    if (auto b = get<bool>())
        return *b;
    if (auto i = get<int64_t>())
        return *i != 0;
    if (auto d = get<double>())
        return *d != 0;
    if (auto s = get<std::string>()) {
        // Property lists and defaults written as text ("YES", "true", "1") read as booleans.
        return *s == "YES" || *s == "yes" || *s == "true" || *s == "1";
    }
    return fallback;
}

int64_t NSAny::integerValue(int64_t fallback) const {
    if (auto b = get<bool>())
        return *b ? 1 : 0;
    if (auto i = get<int64_t>())
        return *i;
    if (auto d = get<double>()) {
        // Converting a double no int64_t holds is undefined: NaN reads as the fallback, the rest
        // as the nearest end of the range.
        if (std::isnan(*d))
            return fallback;
        // This is 2^63, one above INT64_MAX, which a double cannot hold exactly; hence >= here.
        // The lower end, -2^63, is exact in both types and converts normally, hence the strict <
        // below.
        if (*d >= 9223372036854775808.0)
            return INT64_MAX;
        if (*d < -9223372036854775808.0)
            return INT64_MIN;
        // The cast drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<int64_t>(*d);
    }
    return fallback;
}

double NSAny::doubleValue(double fallback) const {
    if (auto b = get<bool>())
        return *b ? 1 : 0;
    if (auto i = get<int64_t>())
        return static_cast<double>(*i);
    if (auto d = get<double>())
        return *d;
    return fallback;
}

std::optional<std::string> NSAny::string() const& {
    if (auto s = get<std::string>())
        return *s;
    return std::nullopt;
}

std::optional<std::string> NSAny::string() && {
    // Reads _storage directly because get() answers a const pointer, and moving from a const
    // string would copy it.
    if (auto s = std::get_if<std::string>(&_storage))
        return std::move(*s);
    return std::nullopt;
}

std::optional<NSDate> NSAny::date() const {
    if (auto d = get<NSDate>())
        return *d;
    return std::nullopt;
}

std::shared_ptr<NSObject> NSAny::object() const {
    if (auto o = get<std::shared_ptr<NSObject>>())
        return *o;
    return nullptr;
}

bool NSAny::operator==(const NSAny& other) const {
    // A bool equals a number of the same value, so true == 1 and 1 == 1.0. Two bools go on to the
    // storage comparison below.
    if (isNumber() && other.isNumber() && !(is<bool>() && other.is<bool>())) {
        return doubleValue() == other.doubleValue();
    }
    if (_storage.index() != other._storage.index())
        return false;
    if (auto a = get<std::shared_ptr<NSObject>>()) {
        auto b = *other.get<std::shared_ptr<NSObject>>();
        // The same pointer, or two nulls, is equal without asking the object; isEqual then runs
        // only with both sides non-null.
        if (*a == b)
            return true;
        return *a && b && (*a)->isEqual(*b);
    }
    // Containers compare their elements with this operator again, so an array of 1 equals an array
    // of 1.0.
    return _storage == other._storage;
}

std::string NSAny::description() const {
    struct Visitor {
        std::string operator()(std::monostate) const { return "nil"; }
        std::string operator()(bool b) const { return b ? "YES" : "NO"; }
        std::string operator()(int64_t i) const { return fmt::format("{}", i); }
        std::string operator()(double d) const { return fmt::format("{}", d); }
        std::string operator()(const std::string& s) const { return fmt::format("\"{}\"", s); }
        std::string operator()(const NSData& d) const { return fmt::format("<{} bytes>", d.length()); }
        std::string operator()(const NSDate& d) const { return d.iso8601String(true); }
        std::string operator()(const NSArray& a) const {
            std::string out = "(";
            for (size_t i = 0; i < a.size(); ++i) {
                out += (i ? ", " : "") + a[i].description();
            }
            return out + ")";
        }
        std::string operator()(const NSDictionary& d) const {
            std::string out = "{";
            bool first = true;
            // The map iterates in key order, so equal keys print in the same order however they
            // were inserted.
            for (const auto& [k, v] : d) {
                out += fmt::format("{}{} = {}", first ? "" : "; ", k, v.description());
                first = false;
            }
            return out + "}";
        }
        std::string operator()(const std::shared_ptr<NSObject>& o) const {
            return o ? o->description() : "nil";
        }
    };
    return std::visit(Visitor{}, _storage);
}

// A missing key is not inserted. The shared nil lives as long as the program, while a found value
// is a reference into the dictionary and ends with its entry.
const NSAny& NSDictionaryValue(const NSDictionary& dictionary, const std::string& key) {
    static const NSAny nil;
    auto it = dictionary.find(key);
    return it == dictionary.end() ? nil : it->second;
}
