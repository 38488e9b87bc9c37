/*
 * Maps C++ values to and from NSJSONValue by picking an NSJSONValueCoder specialization from the
 * static type of the value. Writing a record goes from NSJSONEncodeRecord through encodeJSON into
 * an encoder, whose result then becomes compact text; reading parses the text first, wraps it in a
 * decoder and hands that to decodeJSON. Vectors, optionals and nested records recurse through the
 * same coders, carrying one set of options along. Failures travel differently in each direction:
 * the encoder remembers its first error until result() is asked, while each decoding call returns
 * its own error at once.
 */
#pragma once
// Record coding for .cpp files.
//
// A record writes itself field by field with an NSJSONObjectEncoder and reads itself with an
// NSJSONObjectDecoder, which tells a missing key from a key holding null:
//
//   void SVThing::encodeJSON(NSJSONObjectEncoder& e) const {
//       e.encode("identifier", identifier);
//       e.encodeIfPresent("title", title);          // left out when empty; null never written
//   }
//   std::expected<SVThing, NSError> SVThing::decodeJSON(const NSJSONObjectDecoder& d) {
//       auto identifier = d.decode<std::string>("identifier");   // missing or null: error
//       auto title = d.decodeIfPresent<std::string>("title");    // missing or null: nullopt
//       ...
//   }
//
// Values: bool, integers (range-checked), floating point (non-finite fails the encoding),
// std::string, NSDate (ISO 8601 whole seconds, or seconds since 2001 as a number, per
// options), NSData (base64), NSUUID (upper case; read in either case), std::vector<T>,
// std::optional<T> (null), NSAny, and nested records with encodeJSON/decodeJSON.
#include "foundation/NSAny.h"
#include "foundation/NSData.h"
#include "foundation/NSDate.h"
#include "foundation/NSError.h"
#include "foundation/NSJSONValue.h"
#include "foundation/NSUUID.h"
#include <cmath>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

enum class NSJSONDateCoding {
    ISO8601WholeSeconds,       // "2024-03-05T14:07:09Z"; reading refuses fractions
    SecondsSinceReferenceDate, // a floating-point number
};

// The options are handed down unchanged to nested records and elements, so one choice governs a
// whole document. The choice is not written into the JSON, so text has to be read with the same
// options it was written with.
struct NSJSONCodingOptions {
    NSJSONDateCoding dates = NSJSONDateCoding::SecondsSinceReferenceDate;
};

// Declared ahead because the concept below names both classes by reference before they are
// defined.
class NSJSONObjectEncoder;
class NSJSONObjectDecoder;

// Satisfied when encodeJSON can be called on a const record and decodeJSON, called on the type
// itself, returns exactly std::expected<T, NSError>. The record type must be complete where this
// is tested, since an incomplete type has no members to find and does not satisfy it.
template <class T>
concept NSJSONRecord = requires(const T& value, NSJSONObjectEncoder& encoder,
                                const NSJSONObjectDecoder& decoder) {
    {value.encodeJSON(encoder)};
    { T::decodeJSON(decoder) } -> std::same_as<std::expected<T, NSError>>;
};

// Errors of record coding (NSCocoaErrorDomain): a missing required value is
// NSCoderValueNotFoundError, anything else unreadable NSCoderReadCorruptError, a value that
// cannot be written NSPropertyListWriteInvalidError (3852).
NSError NSJSONValueNotFoundError(std::string_view key);
// The key may be empty: a value coder does not know where its value sits, so it passes "" and the
// caller that knows the key adds it with NSJSONErrorInKey.
NSError NSJSONCorruptError(std::string_view key, std::string_view reason);
NSError NSJSONInvalidValueError(std::string_view key, std::string_view reason);
// The error of a value inside `key`, with the key put in front of its description (code kept).
NSError NSJSONErrorInKey(std::string_view key, const NSError& inner);

// Single values.
[[nodiscard]] std::expected<NSJSONValue, NSError> NSJSONEncodeDate(NSDate date,
                                                                   const NSJSONCodingOptions& options);
[[nodiscard]] std::expected<NSDate, NSError> NSJSONDecodeDate(const NSJSONValue& json,
                                                              const NSJSONCodingOptions& options);
[[nodiscard]] std::expected<NSJSONValue, NSError> NSJSONEncodeAny(const NSAny& value,
                                                                  const NSJSONCodingOptions& options);
// Returns a plain value rather than std::expected, so it has no error to report to its callers.
NSAny NSJSONDecodeAny(const NSJSONValue& json);

// Compact text (no spaces or line breaks), "/" written as "\/" unless told otherwise; fails
// for non-finite numbers.
[[nodiscard]] std::expected<std::string, NSError> NSJSONWriteCompact(const NSJSONValue& json,
                                                                     bool escapeSlashes = true);
[[nodiscard]] std::expected<NSJSONValue, NSError> NSJSONParse(std::string_view text);
// NSJSONValue::parseHandingOutGrid with NSJSONParse's errors.
[[nodiscard]] std::expected<NSJSONValue, NSError>
NSJSONParseHandingOutGrid(std::string_view text, std::string_view key, const NSJSONValue::GridReader& reader);

// Left undefined on purpose of dispatch: a type without a specialization below fails to compile
// instead of being written in some default form.
template <class T> struct NSJSONValueCoder;

class NSJSONObjectEncoder {
public:
    // Explicit, so a bare options value does not silently turn into an encoder.
    explicit NSJSONObjectEncoder(NSJSONCodingOptions options = {}) : _options(options) {}

    // Returns nothing, so that encodeJSON can list its fields without checking each one; failures
    // surface in result().
    template <class T> void encode(std::string_view key, const T& value) {
        // After a failure later fields are skipped, which keeps the first error from being
        // overwritten by one that follows it.
        if (_error)
            return;
        auto encoded = NSJSONValueCoder<T>::encode(value, _options);
        if (!encoded) {
            _error = NSJSONErrorInKey(key, encoded.error());
            return;
        }
        // Reached only with a successfully encoded value, so its contents can be moved into the
        // object.
        _object[std::string(key)] = std::move(*encoded);
    }
    template <class T> void encodeIfPresent(std::string_view key, const std::optional<T>& value) {
        if (value)
            encode(key, *value);
    }
    // Writes the key with an explicit null, unlike encodeIfPresent, which leaves the key out.
    void encodeNull(std::string_view key) { _object[std::string(key)] = nullptr; }

    const NSJSONCodingOptions& options() const { return _options; }
    // The object written so far, or the first failure.
    [[nodiscard]] std::expected<NSJSONValue, NSError> result() const {
        // Fields stored before the failure are still in _object, but the error is returned in
        // their place, so a caller never receives a partial record.
        if (_error)
            return std::unexpected(*_error);
        // Copies the object, since the method is const and the encoder keeps its own.
        return _object;
    }

private:
    NSJSONCodingOptions _options;
    // Starts as an object rather than a default value, so a record that writes no fields still
    // yields an object, which the decoder's make requires.
    NSJSONValue _object = NSJSONValue::object();
    // Empty while all encoding has succeeded; set at most once, by encode.
    std::optional<NSError> _error;
};

class NSJSONObjectDecoder {
public:
    // Fails unless the JSON is an object. The decoder reads the JSON in place: keep the JSON
    // alive while the decoder is used (a temporary is refused at compile time).
    [[nodiscard]] static std::expected<NSJSONObjectDecoder, NSError>
    make(NSJSONValue&& json, NSJSONCodingOptions options = {}) = delete;
    // The only way to get a decoder from JSON, as the constructor is private; every decoder
    // therefore refers to an object, and the key lookups below rely on that.
    [[nodiscard]] static std::expected<NSJSONObjectDecoder, NSError> make(const NSJSONValue& json,
                                                                          NSJSONCodingOptions options = {}) {
        if (!json.isObject())
            return std::unexpected(NSJSONCorruptError("", "expected an object"));
        // Only a reference to json is kept, while the options are copied.
        return NSJSONObjectDecoder(json, options);
    }

    bool contains(std::string_view key) const { return _json.contains(key); }
    bool isMissing(std::string_view key) const { return !contains(key); }
    // Tests for the key first, so at() is asked only for a key that is present. A missing key
    // gives false here, not true.
    bool isNull(std::string_view key) const { return contains(key) && _json.at(std::string(key)).isNull(); }
    // Present and not null.
    bool hasValue(std::string_view key) const { return contains(key) && !isNull(key); }

    // Required: a missing key or null fails.
    template <class T> std::expected<T, NSError> decode(std::string_view key) const {
        // Null is refused before the coder is chosen, so this holds even for
        // decode<std::optional<T>>. A field that may be null is read with decodeIfPresent<T>.
        if (!hasValue(key))
            return std::unexpected(NSJSONValueNotFoundError(key));
        auto value = NSJSONValueCoder<T>::decode(_json.at(std::string(key)), _options);
        // Adds this key to whatever the coder reported. With nested records the keys pile up
        // outwards: a missing "name" inside "author" is first reported for "name", then gets
        // "author" put in front.
        if (!value)
            return std::unexpected(NSJSONErrorInKey(key, value.error()));
        return value;
    }
    // Optional: missing or null give nullopt; a value of the wrong form fails.
    template <class T> std::expected<std::optional<T>, NSError> decodeIfPresent(std::string_view key) const {
        if (!hasValue(key))
            return std::optional<T>();
        auto value = decode<T>(key);
        // Passed on as it is, because decode has already put the key into the error.
        if (!value)
            return std::unexpected(value.error());
        return std::optional<T>(std::move(*value));
    }
    // For reading an inner object by hand, without a record type for it. A missing key or null
    // gives the not-found error, any other value that is not an object the corrupt one.
    [[nodiscard]] std::expected<NSJSONObjectDecoder, NSError> nestedObject(std::string_view key) const {
        if (!hasValue(key))
            return std::unexpected(NSJSONValueNotFoundError(key));
        // The new decoder refers into the same JSON tree, so it depends on the root JSON staying
        // alive, not on this decoder.
        return make(_json.at(std::string(key)), _options);
    }

    const NSJSONValue& json() const { return _json; }
    const NSJSONCodingOptions& options() const { return _options; }

private:
    NSJSONObjectDecoder(const NSJSONValue& json, NSJSONCodingOptions options)
        : _json(json), _options(options) {}
    // A reference, not a copy: copies of a decoder all read the same JSON, and none of them
    // extends its lifetime.
    const NSJSONValue& _json;
    NSJSONCodingOptions _options;
};

// Whole records to and from text.
template <NSJSONRecord T>
[[nodiscard]] std::expected<std::string, NSError>
NSJSONEncodeRecord(const T& record, NSJSONCodingOptions options = {}, bool escapeSlashes = true) {
    NSJSONObjectEncoder encoder(options);
    record.encodeJSON(encoder);
    // Must come after encodeJSON, which reports failures only through the encoder.
    auto json = encoder.result();
    if (!json)
        return std::unexpected(json.error());
    return NSJSONWriteCompact(*json, escapeSlashes);
}
template <NSJSONRecord T>
[[nodiscard]] std::expected<T, NSError> NSJSONDecodeRecord(std::string_view text,
                                                           NSJSONCodingOptions options = {}) {
    auto json = NSJSONParse(text);
    if (!json)
        return std::unexpected(json.error());
    // json is a named local so that it outlives the decoder. Passing the parse result directly
    // would select the deleted overload of make.
    auto decoder = NSJSONObjectDecoder::make(*json, options);
    if (!decoder)
        return std::unexpected(decoder.error());
    // The parsed JSON is destroyed on return, so decodeJSON must build a record that owns its
    // values and keeps no reference to the decoder or its JSON.
    return T::decodeJSON(*decoder);
}

// ---- value coders ----

template <> struct NSJSONValueCoder<bool> {
    [[nodiscard]] static std::expected<NSJSONValue, NSError> encode(bool value, const NSJSONCodingOptions&) {
        return NSJSONValue(value);
    }
    [[nodiscard]] static std::expected<bool, NSError> decode(const NSJSONValue& json,
                                                             const NSJSONCodingOptions&) {
        // No conversion from other kinds: a number such as 1 or the string "true" is an error.
        if (!json.isBoolean())
            return std::unexpected(NSJSONCorruptError("", "expected a boolean"));
        return json.get<bool>();
    }
};

// bool is an integral type in C++, so it is excluded here to keep its own coder and its true/false
// form.
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct NSJSONValueCoder<T> {
    [[nodiscard]] static std::expected<NSJSONValue, NSError> encode(T value, const NSJSONCodingOptions&) {
        return NSJSONValue(value);
    }
    [[nodiscard]] static std::expected<T, NSError> decode(const NSJSONValue& json,
                                                          const NSJSONCodingOptions&) {
        // Each number kind is read in its own widest type and range-checked before narrowing. For
        // a uint8_t field, 200 passes since it is at most 255, while 300 falls through to the
        // "does not fit" error.
        if (json.isNumberUnsigned()) {
            auto v = json.get<uint64_t>();
            if (v <= static_cast<uint64_t>(std::numeric_limits<T>::max()))
                return static_cast<T>(v);
        } else if (json.isNumberInteger()) {
            auto v = json.get<int64_t>();
            // std::in_range compares by mathematical value. A plain comparison could convert the
            // sign, letting -1 pass for a uint32_t as 4294967295.
            if (std::in_range<T>(v))
                return static_cast<T>(v);
        } else if (json.isNumberFloat()) {
            double v = json.get<double>();
            // A whole number written with a fraction part still fits an integer field.
            if (std::isfinite(v) && v == std::trunc(v) &&
                v >= static_cast<double>(std::numeric_limits<T>::min()) &&
                v < static_cast<double>(std::numeric_limits<T>::max())) {
                // The checks above make this cast well defined: 3.0 becomes 3, while 3.5 differs
                // from its truncation and is refused. For int64_t the maximum rounds up to 2^63 as
                // a double, which no longer fits, hence the strict upper comparison.
                return static_cast<T>(v);
            }
        } else {
            return std::unexpected(NSJSONCorruptError("", "expected a number"));
        }
        // Shared end of the three number branches when their range check fails; values that are
        // not numbers have already returned.
        return std::unexpected(NSJSONCorruptError("", "number does not fit"));
    }
};

template <class T>
requires std::is_floating_point_v<T>
struct NSJSONValueCoder<T> {
    [[nodiscard]] static std::expected<NSJSONValue, NSError> encode(T value, const NSJSONCodingOptions&) {
        // JSON has no notation for NaN or infinity, so they are stopped here, while the encoder
        // can still attach the field's key to the error.
        if (!std::isfinite(value))
            return std::unexpected(NSJSONInvalidValueError("", "number is not finite"));
        return NSJSONValue(static_cast<double>(value));
    }
    [[nodiscard]] static std::expected<T, NSError> decode(const NSJSONValue& json,
                                                          const NSJSONCodingOptions&) {
        if (!json.isNumber())
            return std::unexpected(NSJSONCorruptError("", "expected a number"));
        // Takes any number kind, so a whole number reads into a floating-point field. A float
        // field gets the double rounded to float precision.
        return static_cast<T>(json.get<double>());
    }
};

template <> struct NSJSONValueCoder<std::string> {
    [[nodiscard]] static std::expected<NSJSONValue, NSError> encode(const std::string& value,
                                                                    const NSJSONCodingOptions&) {
        return NSJSONValue(value);
    }
    [[nodiscard]] static std::expected<std::string, NSError> decode(const NSJSONValue& json,
                                                                    const NSJSONCodingOptions&) {
        if (!json.isString())
            return std::unexpected(NSJSONCorruptError("", "expected a string"));
        return json.get<std::string>();
    }
};

template <> struct NSJSONValueCoder<NSDate> {
    [[nodiscard]] static std::expected<NSJSONValue, NSError> encode(NSDate value,
                                                                    const NSJSONCodingOptions& options) {
        return NSJSONEncodeDate(value, options);
    }
    [[nodiscard]] static std::expected<NSDate, NSError> decode(const NSJSONValue& json,
                                                               const NSJSONCodingOptions& options) {
        return NSJSONDecodeDate(json, options);
    }
};

template <> struct NSJSONValueCoder<NSData> {
    [[nodiscard]] static std::expected<NSJSONValue, NSError> encode(const NSData& value,
                                                                    const NSJSONCodingOptions&) {
        return NSJSONValue(value.base64EncodedString());
    }
    [[nodiscard]] static std::expected<NSData, NSError> decode(const NSJSONValue& json,
                                                               const NSJSONCodingOptions&) {
        if (!json.isString())
            return std::unexpected(NSJSONCorruptError("", "expected base64 text"));
        // Decoding may fail on a string that is not base64, so the result is tested before it is
        // dereferenced.
        auto data = NSData::fromBase64(json.string());
        if (!data)
            return std::unexpected(NSJSONCorruptError("", "invalid base64 text"));
        return *data;
    }
};

template <> struct NSJSONValueCoder<NSUUID> {
    [[nodiscard]] static std::expected<NSJSONValue, NSError> encode(const NSUUID& value,
                                                                    const NSJSONCodingOptions&) {
        return NSJSONValue(value.UUIDString());
    }
    [[nodiscard]] static std::expected<NSUUID, NSError> decode(const NSJSONValue& json,
                                                               const NSJSONCodingOptions&) {
        if (!json.isString())
            return std::unexpected(NSJSONCorruptError("", "expected UUID text"));
        auto uuid = NSUUID::fromString(json.string());
        if (!uuid)
            return std::unexpected(NSJSONCorruptError("", "invalid UUID text"));
        return *uuid;
    }
};

template <> struct NSJSONValueCoder<NSAny> {
    [[nodiscard]] static std::expected<NSJSONValue, NSError> encode(const NSAny& value,
                                                                    const NSJSONCodingOptions& options) {
        return NSJSONEncodeAny(value, options);
    }
    [[nodiscard]] static std::expected<NSAny, NSError> decode(const NSJSONValue& json,
                                                              const NSJSONCodingOptions&) {
        // Ignores the options: dates are not recognized by their look, and the value's form comes
        // from the JSON alone.
        return NSJSONDecodeAny(json);
    }
};

// Gives an empty optional a place in the JSON, which matters in arrays: a vector holding 1,
// nothing and 3 is written as [1,null,3] and keeps its length and positions when read back.
template <class T> struct NSJSONValueCoder<std::optional<T>> {
    [[nodiscard]] static std::expected<NSJSONValue, NSError> encode(const std::optional<T>& value,
                                                                    const NSJSONCodingOptions& options) {
        if (!value)
            return NSJSONValue(nullptr);
        // A present value is written exactly as a plain T, with no wrapper around it.
        return NSJSONValueCoder<T>::encode(*value, options);
    }
    [[nodiscard]] static std::expected<std::optional<T>, NSError> decode(const NSJSONValue& json,
                                                                         const NSJSONCodingOptions& options) {
        // Null is handled before T's coder sees it, since coders such as those for numbers and
        // strings refuse null.
        if (json.isNull())
            return std::optional<T>();
        auto value = NSJSONValueCoder<T>::decode(json, options);
        if (!value)
            return std::unexpected(value.error());
        return std::optional<T>(std::move(*value));
    }
};

template <class T> struct NSJSONValueCoder<std::vector<T>> {
    [[nodiscard]] static std::expected<NSJSONValue, NSError> encode(const std::vector<T>& values,
                                                                    const NSJSONCodingOptions& options) {
        // Created as an array up front, so an empty vector is written as an empty array rather
        // than null.
        NSJSONValue array = NSJSONValue::array();
        for (const auto& value : values) {
            auto encoded = NSJSONValueCoder<T>::encode(value, options);
            // The first element that cannot be written ends the whole array, as skipping it would
            // shift the ones after it.
            if (!encoded)
                return encoded;
            array.push_back(std::move(*encoded));
        }
        return array;
    }
    [[nodiscard]] static std::expected<std::vector<T>, NSError> decode(const NSJSONValue& json,
                                                                       const NSJSONCodingOptions& options) {
        if (!json.isArray())
            return std::unexpected(NSJSONCorruptError("", "expected an array"));
        std::vector<T> values;
        // The element count is known once the value is an array, so the vector is allocated once.
        values.reserve(json.size());
        for (const auto& element : json) {
            auto value = NSJSONValueCoder<T>::decode(element, options);
            // The error carries no element index; the enclosing decode adds only the key of the
            // array.
            if (!value)
                return std::unexpected(value.error());
            values.push_back(std::move(*value));
        }
        return values;
    }
};

// Lets a record be a field, a vector element or an optional of another record with no extra code.
template <NSJSONRecord T> struct NSJSONValueCoder<T> {
    [[nodiscard]] static std::expected<NSJSONValue, NSError> encode(const T& value,
                                                                    const NSJSONCodingOptions& options) {
        // Each nested record gets an encoder of its own, so its keys and its error stay apart from
        // the outer record's. The outer encode then sees the failure in result() and records it
        // under its own key.
        NSJSONObjectEncoder encoder(options);
        value.encodeJSON(encoder);
        return encoder.result();
    }
    [[nodiscard]] static std::expected<T, NSError> decode(const NSJSONValue& json,
                                                          const NSJSONCodingOptions& options) {
        // The decoder lives only for this call and reads json in place, which the caller keeps
        // alive meanwhile.
        auto decoder = NSJSONObjectDecoder::make(json, options);
        if (!decoder)
            return std::unexpected(decoder.error());
        return T::decodeJSON(*decoder);
    }
};
