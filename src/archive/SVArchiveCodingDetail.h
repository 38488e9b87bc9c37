/*
 * Turns JSON values into the C++ types of the archive's records and back, and reads the fields of
 * a record one after another. SVArchiveFieldReader passes each field to SVArchiveRequired or
 * SVArchiveOptional, which look at presence, null and JSON type before they let an
 * NSJSONValueCoder convert the value, so each failure gets its own kind. The reader holds the
 * first error, and finish() at the end returns either that error or the filled record.
 */
#pragma once
// Field coding of the archive's records, for the .cpp files of this area.
#include "archive/SVArchiveRecords.h"
#include "foundation/NSJSONCoder.h"
#include <concepts>

// A value coder is not told which field it reads, so the enumeration coder below passes an empty
// key; SVArchiveRequired passes the key at hand.
NSError SVArchiveDecodingError(SVArchiveDecodingErrorKind kind, std::string_view key,
                               std::string_view reason);

// ---- value coders of the archive's own forms ----

template <class E>
requires requires {
    // Only types for which SVArchiveEnumCases has a `cases` member take this coder; for others the
    // constraint fails quietly and another coder is chosen.
    SVArchiveEnumCases<E>::cases;
}
struct NSJSONValueCoder<E> {
    [[nodiscard]] static std::expected<NSJSONValue, NSError> encode(E value, const NSJSONCodingOptions&) {
        return NSJSONValue(std::string(SVArchiveRawValue(value)));
    }
    [[nodiscard]] static std::expected<E, NSError> decode(const NSJSONValue& json,
                                                          const NSJSONCodingOptions&) {
        if (!json.isString())
            return std::unexpected(
                SVArchiveDecodingError(SVArchiveDecodingErrorKind::typeMismatch, "", "expected text"));
        // Text that names no case has the right JSON type, so it counts as corrupt data and not as
        // a type mismatch.
        auto value = SVArchiveEnumFromRawValue<E>(json.string());
        if (!value)
            return std::unexpected(
                SVArchiveDecodingError(SVArchiveDecodingErrorKind::dataCorrupted, "",
                                       "unknown value \"" + json.get<std::string>() + "\""));
        return *value;
    }
};

template <> struct NSJSONValueCoder<NSURL> {
    [[nodiscard]] static std::expected<NSJSONValue, NSError> encode(const NSURL& url,
                                                                    const NSJSONCodingOptions&);
    [[nodiscard]] static std::expected<NSURL, NSError> decode(const NSJSONValue& json,
                                                              const NSJSONCodingOptions&);
};
// This coder and those for NSSize, NSRect and SVArchiveUUIDMap must write JSON arrays, since
// SVArchiveJSONShape refuses anything else on reading. The shape check does not look at the
// array's length or elements.
template <> struct NSJSONValueCoder<NSPoint> {
    [[nodiscard]] static std::expected<NSJSONValue, NSError> encode(const NSPoint& point,
                                                                    const NSJSONCodingOptions&);
    [[nodiscard]] static std::expected<NSPoint, NSError> decode(const NSJSONValue& json,
                                                                const NSJSONCodingOptions&);
};
template <> struct NSJSONValueCoder<NSSize> {
    [[nodiscard]] static std::expected<NSJSONValue, NSError> encode(const NSSize& size,
                                                                    const NSJSONCodingOptions&);
    [[nodiscard]] static std::expected<NSSize, NSError> decode(const NSJSONValue& json,
                                                               const NSJSONCodingOptions&);
};
template <> struct NSJSONValueCoder<NSRect> {
    [[nodiscard]] static std::expected<NSJSONValue, NSError> encode(const NSRect& rect,
                                                                    const NSJSONCodingOptions&);
    [[nodiscard]] static std::expected<NSRect, NSError> decode(const NSJSONValue& json,
                                                               const NSJSONCodingOptions&);
};
template <> struct NSJSONValueCoder<SVArchiveUUIDMap> {
    [[nodiscard]] static std::expected<NSJSONValue, NSError> encode(const SVArchiveUUIDMap& map,
                                                                    const NSJSONCodingOptions&);
    [[nodiscard]] static std::expected<SVArchiveUUIDMap, NSError> decode(const NSJSONValue& json,
                                                                         const NSJSONCodingOptions&);
};

// ---- the JSON type a field must hold (a wrong one is a type mismatch) ----

template <class T> struct SVArchiveJSONShape {
    static bool matches(const NSJSONValue& json) {
        // bool must be tested first because it is also an arithmetic type: otherwise a bool field
        // would refuse true and accept 1. For other arithmetic types only "is a number" is checked
        // here, not whether it fits T. A type without a branch of its own is expected to be text,
        // so a new type with another JSON form needs a branch, or its values fail as type
        // mismatches.
        if constexpr (std::is_same_v<T, bool>)
            return json.isBoolean();
        else if constexpr (std::is_arithmetic_v<T>)
            return json.isNumber();
        else if constexpr (NSJSONRecord<T>)
            return json.isObject();
        else if constexpr (std::is_same_v<T, NSPoint> || std::is_same_v<T, NSSize> ||
                           std::is_same_v<T, NSRect> || std::is_same_v<T, SVArchiveUUIDMap>)
            return json.isArray();
        else
            return json.isString(); // text, dates, data, UUIDs, URLs, enumerations
    }
};
// Checks the elements too, recursively for nested vectors. For a vector of strings, ["a", 1] and
// ["a", null] are both type mismatches under the vector's key, while an empty array matches.
// Elements that are records are only checked to be objects; their fields are checked when they are
// decoded.
template <class T> struct SVArchiveJSONShape<std::vector<T>> {
    static bool matches(const NSJSONValue& json) {
        if (!json.isArray())
            return false;
        for (const auto& element : json)
            if (!SVArchiveJSONShape<T>::matches(element))
                return false;
        return true;
    }
};

// The error of a value under `key`: kept when it is already of this coding (its kind travels up
// through nested records), otherwise a corrupt value.
NSError SVArchiveErrorInKey(std::string_view key, const NSError& inner);

// Required field: missing key, null, wrong JSON type and unreadable value are told apart.
template <class T>
[[nodiscard]] std::expected<T, NSError> SVArchiveRequired(const NSJSONObjectDecoder& decoder,
                                                          std::string_view key) {
    if (decoder.isMissing(key))
        return std::unexpected(
            SVArchiveDecodingError(SVArchiveDecodingErrorKind::keyNotFound, key, "key not found"));
    const NSJSONValue& json = decoder.json().at(std::string(key));
    // Tested before the shape, because null matches no shape and would otherwise be reported as a
    // type mismatch.
    if (json.isNull())
        return std::unexpected(
            SVArchiveDecodingError(SVArchiveDecodingErrorKind::valueNotFound, key, "value is null"));
    if (!SVArchiveJSONShape<T>::matches(json))
        return std::unexpected(
            SVArchiveDecodingError(SVArchiveDecodingErrorKind::typeMismatch, key, "value of the wrong type"));
    auto value = NSJSONValueCoder<T>::decode(json, decoder.options());
    if (!value)
        return std::unexpected(SVArchiveErrorInKey(key, value.error()));
    return value;
}

// Optional field: missing or null give no value.
template <class T>
[[nodiscard]] std::expected<std::optional<T>, NSError> SVArchiveOptional(const NSJSONObjectDecoder& decoder,
                                                                         std::string_view key) {
    // Only a missing key or null gives an empty result. A value that is present but wrong still
    // fails, so a damaged optional field is not silently dropped.
    if (!decoder.hasValue(key))
        return std::optional<T>();
    auto value = SVArchiveRequired<T>(decoder, key);
    if (!value)
        return std::unexpected(value.error());
    return std::optional<T>(std::move(*value));
}

// Reading many fields: the first failure is kept and later reads are skipped.
class SVArchiveFieldReader {
public:
    explicit SVArchiveFieldReader(const NSJSONObjectDecoder& decoder) : _decoder(decoder) {}
    // On failure, or after an earlier one, `out` keeps what it held before.
    template <class T> void required(std::string_view key, T& out) {
        if (!_error)
            take(SVArchiveRequired<T>(_decoder, key), out);
    }
    // A missing or null field assigns an empty optional, so a default set in `out` beforehand is
    // lost.
    template <class T> void optional(std::string_view key, std::optional<T>& out) {
        if (!_error)
            take(SVArchiveOptional<T>(_decoder, key), out);
    }
    // A rarely present value kept in an allocation of its own.
    template <class T> void optional(std::string_view key, SVArchiveBox<T>& out) {
        if (!_error)
            take(SVArchiveOptional<T>(_decoder, key), out);
    }
    // Lets a caller report a check of its own; an error already held wins over the new one.
    void fail(NSError error) {
        if (!_error)
            _error = std::move(error);
    }
    // Pass the record as an rvalue, as in finish(std::move(record)): an lvalue would make R a
    // reference, which std::expected cannot hold.
    template <class R> std::expected<R, NSError> finish(R&& record) {
        if (_error)
            return std::unexpected(*_error);
        return std::forward<R>(record);
    }
    // For reads made outside this class. Their errors must be handed to fail(), or finish() will
    // return the record as if they had succeeded.
    const NSJSONObjectDecoder& decoder() const { return _decoder; }
    // Ask this before using fields already read, for instance to compare two of them, since after
    // a failure some may not have been filled.
    bool failed() const { return _error.has_value(); }

private:
    // Callers make sure that no error is held yet, so the assignment cannot replace an earlier
    // one.
    template <class V, class Out> void take(std::expected<V, NSError>&& value, Out& out) {
        if (!value)
            _error = value.error();
        else
            out = std::move(*value);
    }
    // Held by reference, so the decoder must outlive the reader.
    const NSJSONObjectDecoder& _decoder;
    std::optional<NSError> _error;
};
