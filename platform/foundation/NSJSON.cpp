#include "foundation/NSJSON.h"

#include "foundation/NSJSONCoder.h"
#include <cmath>
#include <fmt/format.h>

namespace {
template <class Json> NSAny anyFromJSON(const Json& json) {
    switch (json.type()) {
    case nlohmann::json::value_t::null:
        return NSAny();
    case nlohmann::json::value_t::boolean:
        return NSAny(json.template get<bool>());
    case nlohmann::json::value_t::number_integer:
        return NSAny(json.template get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
        auto value = json.template get<uint64_t>();
        if (value <= static_cast<uint64_t>(INT64_MAX))
            return NSAny(static_cast<int64_t>(value));
        return NSAny(static_cast<double>(value));
    }
    case nlohmann::json::value_t::number_float:
        return NSAny(json.template get<double>());
    case nlohmann::json::value_t::string:
        return NSAny(json.template get<std::string>());
    case nlohmann::json::value_t::array: {
        NSArray array;
        array.reserve(json.size());
        for (const auto& element : json)
            array.push_back(anyFromJSON(element));
        return NSAny(std::move(array));
    }
    case nlohmann::json::value_t::object: {
        NSDictionary dictionary;
        for (const auto& [key, value] : json.items())
            dictionary[key] = anyFromJSON(value);
        return NSAny(std::move(dictionary));
    }
    default:
        return NSAny();
    }
}

// The JSON of a value; nullopt for what JSON cannot hold. Dates and data are written through
// `options` when given (record coding), refused otherwise (plain serialization).
template <class Json>
std::optional<Json> jsonFromAny(const NSAny& value, const NSJSONCodingOptions* options,
                                std::string& problem) {
    struct Visitor {
        const NSJSONCodingOptions* options;
        std::string& problem;
        std::optional<Json> operator()(std::monostate) const { return Json(nullptr); }
        std::optional<Json> operator()(bool b) const { return Json(b); }
        std::optional<Json> operator()(int64_t i) const { return Json(i); }
        std::optional<Json> operator()(double d) const {
            if (!std::isfinite(d)) {
                problem = "number is not finite";
                return std::nullopt;
            }
            return Json(d);
        }
        std::optional<Json> operator()(const std::string& s) const { return Json(s); }
        std::optional<Json> operator()(const NSData& data) const {
            if (!options) {
                problem = "data cannot be written as JSON";
                return std::nullopt;
            }
            return Json(data.base64EncodedString());
        }
        std::optional<Json> operator()(const NSDate& date) const {
            if (!options) {
                problem = "a date cannot be written as JSON";
                return std::nullopt;
            }
            auto encoded = NSJSONEncodeDate(date, *options);
            if (!encoded) {
                problem = encoded.error().localizedDescription();
                return std::nullopt;
            }
            return Json(*encoded);
        }
        std::optional<Json> operator()(const NSArray& array) const {
            Json out = Json::array();
            for (const auto& element : array) {
                auto encoded = jsonFromAny<Json>(element, options, problem);
                if (!encoded)
                    return std::nullopt;
                out.push_back(std::move(*encoded));
            }
            return out;
        }
        std::optional<Json> operator()(const NSDictionary& dictionary) const {
            Json out = Json::object();
            for (const auto& [key, element] : dictionary) {
                auto encoded = jsonFromAny<Json>(element, options, problem);
                if (!encoded)
                    return std::nullopt;
                out[key] = std::move(*encoded);
            }
            return out;
        }
        std::optional<Json> operator()(const std::shared_ptr<NSObject>& object) const {
            problem = fmt::format("{} cannot be written as JSON", object ? object->className() : "nil");
            return std::nullopt;
        }
    };
    return std::visit(Visitor{options, problem}, value.storage());
}

template <class Json> bool allNumbersFinite(const Json& json) {
    if (json.is_number_float())
        return std::isfinite(json.template get<double>());
    if (json.is_array() || json.is_object()) {
        for (const auto& element : json) {
            if (!allNumbersFinite(element))
                return false;
        }
    }
    return true;
}

// Slashes can only occur inside strings in JSON text, so escaping every one is safe.
std::string escapeSlashes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '/')
            out += '\\';
        out += c;
    }
    return out;
}

NSError writeError(const std::string& reason) {
    return NSError::withDescription(NSCocoaErrorDomain, NSPropertyListWriteInvalidError,
                                    fmt::format("Invalid value for JSON: {}.", reason));
}
NSError readError(const std::string& reason) {
    return NSError::withDescription(
        NSCocoaErrorDomain, NSPropertyListReadCorruptError,
        fmt::format("The data couldn\u2019t be read because it isn\u2019t in the correct format ({}).",
                    reason));
}
} // namespace

bool NSJSONSerialization::isValidJSONObject(const NSAny& value, bool fragmentsAllowed) {
    if (!fragmentsAllowed && !value.array() && !value.dictionary())
        return false;
    std::string problem;
    return jsonFromAny<nlohmann::json>(value, nullptr, problem).has_value();
}

std::expected<std::string, NSError> NSJSONSerialization::stringWithJSONObject(const NSAny& value,
                                                                              NSJSONWritingOptions options) {
    auto has = [&](NSJSONWritingOptions option) {
        return (static_cast<uint32_t>(options) & static_cast<uint32_t>(option)) != 0;
    };
    if (!has(NSJSONWritingOptions::FragmentsAllowed) && !value.array() && !value.dictionary()) {
        return std::unexpected(writeError("the top-level value must be an array or a dictionary"));
    }
    std::string problem;
    auto json = jsonFromAny<nlohmann::json>(value, nullptr, problem);
    if (!json)
        return std::unexpected(writeError(problem));
    std::string text = json->dump(has(NSJSONWritingOptions::PrettyPrinted) ? 2 : -1, ' ', false,
                                  nlohmann::json::error_handler_t::replace);
    return has(NSJSONWritingOptions::WithoutEscapingSlashes) ? text : escapeSlashes(text);
}

std::expected<NSData, NSError> NSJSONSerialization::dataWithJSONObject(const NSAny& value,
                                                                       NSJSONWritingOptions options) {
    auto text = stringWithJSONObject(value, options);
    if (!text)
        return std::unexpected(text.error());
    return NSData::fromString(*text);
}

bool NSJSONSerialization::nestsTooDeeply(std::string_view text) {
    size_t depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaximumNestingDepth)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::expected<NSAny, NSError> NSJSONSerialization::JSONObjectWithString(std::string_view text,
                                                                        NSJSONReadingOptions options) {
    // Values are built and taken apart recursively: deep nesting would run out of stack.
    if (nestsTooDeeply(text))
        return std::unexpected(readError("nested too deeply"));
    auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded())
        return std::unexpected(readError("malformed JSON"));
    bool fragments =
        (static_cast<uint32_t>(options) & static_cast<uint32_t>(NSJSONReadingOptions::FragmentsAllowed)) != 0;
    if (!fragments && !json.is_array() && !json.is_object()) {
        return std::unexpected(readError("the top-level value is not an array or an object"));
    }
    return anyFromJSON(json);
}

std::expected<NSAny, NSError> NSJSONSerialization::JSONObjectWithData(const NSData& data,
                                                                      NSJSONReadingOptions options) {
    return JSONObjectWithString(std::string_view(reinterpret_cast<const char*>(data.data()), data.length()),
                                options);
}

// ---- record coding ----

NSError NSJSONValueNotFoundError(std::string_view key) {
    return NSError::withDescription(NSCocoaErrorDomain, NSCoderValueNotFoundError,
                                    fmt::format("No value associated with key \"{}\".", key));
}

NSError NSJSONCorruptError(std::string_view key, std::string_view reason) {
    return NSError::withDescription(NSCocoaErrorDomain, NSCoderReadCorruptError,
                                    key.empty() ? std::string(reason)
                                                : fmt::format("Key \"{}\": {}", key, reason));
}

NSError NSJSONInvalidValueError(std::string_view key, std::string_view reason) {
    return NSError::withDescription(NSCocoaErrorDomain, NSPropertyListWriteInvalidError,
                                    key.empty() ? std::string(reason)
                                                : fmt::format("Key \"{}\": {}", key, reason));
}

NSError NSJSONErrorInKey(std::string_view key, const NSError& inner) {
    return NSError::withDescription(inner.domain(), inner.code(),
                                    fmt::format("Key \"{}\": {}", key, inner.localizedDescription()));
}

std::expected<NSJSON, NSError> NSJSONEncodeDate(NSDate date, const NSJSONCodingOptions& options) {
    if (!std::isfinite(date.timeIntervalSinceReferenceDate)) {
        return std::unexpected(NSJSONInvalidValueError("", "date is not finite"));
    }
    switch (options.dates) {
    case NSJSONDateCoding::ISO8601WholeSeconds:
        return NSJSON(date.iso8601String(false));
    case NSJSONDateCoding::SecondsSinceReferenceDate:
        return NSJSON(date.timeIntervalSinceReferenceDate);
    }
    return std::unexpected(NSJSONInvalidValueError("", "unknown date coding"));
}

std::expected<NSDate, NSError> NSJSONDecodeDate(const NSJSON& json, const NSJSONCodingOptions& options) {
    switch (options.dates) {
    case NSJSONDateCoding::ISO8601WholeSeconds: {
        if (!json.is_string())
            return std::unexpected(NSJSONCorruptError("", "expected ISO 8601 date text"));
        auto date = NSDate::fromISO8601(json.get_ref<const std::string&>(), true);
        if (!date)
            return std::unexpected(
                NSJSONCorruptError("", "date text is not in ISO 8601 format with whole seconds"));
        return *date;
    }
    case NSJSONDateCoding::SecondsSinceReferenceDate:
        if (!json.is_number())
            return std::unexpected(NSJSONCorruptError("", "expected a number of seconds"));
        return NSDate(json.get<double>());
    }
    return std::unexpected(NSJSONCorruptError("", "unknown date coding"));
}

std::expected<NSJSON, NSError> NSJSONEncodeAny(const NSAny& value, const NSJSONCodingOptions& options) {
    std::string problem;
    auto json = jsonFromAny<NSJSON>(value, &options, problem);
    if (!json)
        return std::unexpected(NSJSONInvalidValueError("", problem));
    return *json;
}

NSAny NSJSONDecodeAny(const NSJSON& json) {
    return anyFromJSON(json);
}

std::expected<std::string, NSError> NSJSONWriteCompact(const NSJSON& json, bool escape) {
    if (!allNumbersFinite(json))
        return std::unexpected(NSJSONInvalidValueError("", "number is not finite"));
    std::string text = json.dump(-1, ' ', false, NSJSON::error_handler_t::replace);
    return escape ? escapeSlashes(text) : text;
}

std::expected<NSJSON, NSError> NSJSONParse(std::string_view text) {
    if (NSJSONSerialization::nestsTooDeeply(text))
        return std::unexpected(readError("nested too deeply"));
    auto json = NSJSON::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded())
        return std::unexpected(readError("malformed JSON"));
    return json;
}
