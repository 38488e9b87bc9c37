#pragma once
// JSON text <-> NSAny values (the platform's JSON serialization). Objects become NSDictionary,
// arrays NSArray, strings, numbers (integers as int64, others as double), booleans, and null
// as nil: a key holding null is present with a nil value, a missing key is absent.
// Record coding with field names lives in foundation/NSJSONCoder.h (for .cpp files).
#include "foundation/NSAny.h"
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

enum class NSJSONWritingOptions : uint32_t {
    None = 0,
    PrettyPrinted = 1u << 0,
    SortedKeys = 1u << 1, // dictionaries are always sorted; kept for callers' intent
    FragmentsAllowed = 1u << 2,
    WithoutEscapingSlashes = 1u << 3,
};
constexpr NSJSONWritingOptions operator|(NSJSONWritingOptions a, NSJSONWritingOptions b) {
    return static_cast<NSJSONWritingOptions>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

enum class NSJSONReadingOptions : uint32_t {
    None = 0,
    FragmentsAllowed = 1u << 2, // a top-level value other than an object or array
};

class NSJSONSerialization {
public:
    // Whether the value can be written: nil, bools, numbers (finite), strings, arrays and
    // dictionaries of such (data, dates and objects cannot).
    static bool isValidJSONObject(const NSAny& value, bool fragmentsAllowed = false);

    // Compact by default; slashes are escaped ("\/") unless WithoutEscapingSlashes.
    // Fails (NSCocoaErrorDomain, NSPropertyListWriteInvalidError) for values that cannot be written.
    [[nodiscard]] static std::expected<std::string, NSError>
    stringWithJSONObject(const NSAny& value, NSJSONWritingOptions options = NSJSONWritingOptions::None);
    [[nodiscard]] static std::expected<NSData, NSError>
    dataWithJSONObject(const NSAny& value, NSJSONWritingOptions options = NSJSONWritingOptions::None);

    // Arrays and objects nest at most this deep; deeper text is refused before it is parsed.
    static constexpr size_t kMaximumNestingDepth = 512;
    // Whether arrays and objects of the text nest deeper than kMaximumNestingDepth (brackets
    // inside strings do not count). For readers of JSON that does not come through here.
    static bool nestsTooDeeply(std::string_view text);

    // Fails (NSCocoaErrorDomain, NSPropertyListReadCorruptError) on malformed text and on text
    // nested deeper than kMaximumNestingDepth.
    [[nodiscard]] static std::expected<NSAny, NSError>
    JSONObjectWithString(std::string_view text, NSJSONReadingOptions options = NSJSONReadingOptions::None);
    [[nodiscard]] static std::expected<NSAny, NSError>
    JSONObjectWithData(const NSData& data, NSJSONReadingOptions options = NSJSONReadingOptions::None);
};

inline constexpr int64_t NSPropertyListReadCorruptError = 3840;
inline constexpr int64_t NSPropertyListWriteInvalidError = 3852;
