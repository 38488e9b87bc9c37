/*
 * Converts between NSAny values, the NSJSONValue tree and JSON text. Writing goes from NSAny
 * through jsonFromAny to the tree, then through libraryValue into the JSON library, whose dump
 * makes the text. Reading runs the other way: readEvents checks the nesting depth and feeds the
 * library's parser events to a handler (ValueBuilder, GridHandingBuilder or Checker), whose take()
 * must be called afterwards for the result or the error; NSJSONDecodeAny then turns the tree into
 * NSAny. Failures come back as std::expected errors, and exceptions thrown during parsing are
 * caught in readEvents.
 */
#include "foundation/NSJSON.h"

#include "foundation/NSJSONCoder.h"
#include "foundation/NSJSONValue.h"
#include <cmath>
#include <fmt/format.h>
#include <optional>
#include <unordered_map>
#include <vector>
// The one file that includes the JSON library: everything else reads and writes NSJSONValue.
#include <nlohmann/json.hpp>

namespace {
// The JSON of a value; nullopt for what JSON cannot hold. Dates and data are written through
// `options` when given (record coding), refused otherwise (plain serialization).
using Json = NSJSONValue;
// Visits the stored alternative and recurses into arrays and dictionaries. The first element that
// can't be written ends the whole conversion: nullopt travels up unchanged, and `problem` keeps
// the reason set at the innermost level. `problem` is left untouched on success.
std::optional<Json> jsonFromAny(const NSAny& value, const NSJSONCodingOptions* options,
                                std::string& problem) {
    struct Visitor {
        const NSJSONCodingOptions* options;
        std::string& problem;
        std::optional<Json> operator()(std::monostate) const { return Json(nullptr); }
        std::optional<Json> operator()(bool b) const { return Json(b); }
        std::optional<Json> operator()(int64_t i) const { return Json(i); }
        std::optional<Json> operator()(double d) const {
            // JSON has no notation for NaN or infinity, and the library would write them as null
            // without a word, so they are refused here.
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
            // The form of the date depends on options.dates. On failure just the description of
            // the error is kept, since this function reports reasons as text and its callers build
            // the NSError.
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
                auto encoded = jsonFromAny(element, options, problem);
                if (!encoded)
                    return std::nullopt;
                out.push_back(std::move(*encoded));
            }
            return out;
        }
        std::optional<Json> operator()(const NSDictionary& dictionary) const {
            Json out = Json::object();
            for (const auto& [key, element] : dictionary) {
                auto encoded = jsonFromAny(element, options, problem);
                if (!encoded)
                    return std::nullopt;
                // Appending directly skips the search for an existing key that assigning by key
                // would need.
                out.mutableItems().emplace_back(key, std::move(*encoded)); // keys are unique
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

// Walks the tree down to its numbers and stops at the first NaN or infinity. It is for trees
// handed in ready-made, which have not been through the check in jsonFromAny.
bool allNumbersFinite(const NSJSONValue& json) {
    if (json.isNumberFloat())
        return std::isfinite(json.get<double>());
    if (json.isStructured()) {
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
        // "a/b" becomes "a\/b", which a JSON reader takes as the same string.
        if (c == '/')
            out += '\\';
        out += c;
    }
    return out;
}

// Used by the plain serialization. Record coding reports the same code through
// NSJSONInvalidValueError, which can name a key.
NSError writeError(const std::string& reason) {
    return NSError::withDescription(NSCocoaErrorDomain, NSPropertyListWriteInvalidError,
                                    fmt::format("Invalid value for JSON: {}.", reason));
}
// Used for text that can't be parsed and for a top-level value of the wrong kind.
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
    // Does the full conversion and discards the result, so the answer agrees with what
    // stringWithJSONObject accepts, at the cost of building the tree. Without coding options, a
    // date or data anywhere inside makes the value invalid.
    return jsonFromAny(value, nullptr, problem).has_value();
}

std::expected<std::string, NSError> NSJSONSerialization::stringWithJSONObject(const NSAny& value,
                                                                              NSJSONWritingOptions options) {
    auto has = [&](NSJSONWritingOptions option) {
        return (static_cast<uint32_t>(options) & static_cast<uint32_t>(option)) != 0;
    };
    // Checked before converting, so a bare string or number is refused for its place at the top
    // even though it could be written.
    if (!has(NSJSONWritingOptions::FragmentsAllowed) && !value.array() && !value.dictionary()) {
        return std::unexpected(writeError("the top-level value must be an array or a dictionary"));
    }
    std::string problem;
    auto json = jsonFromAny(value, nullptr, problem);
    if (!json)
        return std::unexpected(writeError(problem));
    // An indent of -1 gives one line without added spaces, 2 puts members on lines of their own,
    // two spaces deeper per level. Slashes are escaped unless the option turns that off.
    return json->dump(
        NSJSONWriteOptions{.indent = has(NSJSONWritingOptions::PrettyPrinted) ? 2 : -1,
                           .escapeSlashes = !has(NSJSONWritingOptions::WithoutEscapingSlashes)});
}

std::expected<NSData, NSError> NSJSONSerialization::dataWithJSONObject(const NSAny& value,
                                                                       NSJSONWritingOptions options) {
    auto text = stringWithJSONObject(value, options);
    if (!text)
        return std::unexpected(text.error());
    return NSData::fromString(*text);
}

// Counts open brackets in one pass without parsing, and answers true at the first bracket that
// goes past the limit. It does not judge whether the text is JSON; a text with mismatched brackets
// still gets an answer, and the parser finds the fault later.
bool NSJSONSerialization::nestsTooDeeply(std::string_view text) {
    size_t depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        // Brackets inside strings are no nesting. A backslash covers just the next character: in
        // "\\" the second backslash clears `escaped`, so the quote after it ends the string, while
        // in "\"" the middle quote does not.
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
            // The guard on `depth` for closing brackets keeps a stray one from wrapping the
            // unsigned count round to a huge value.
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
    auto json = NSJSONValue::parse(text);
    if (!json)
        return std::unexpected(
            readError(json.error().nestedTooDeeply ? "nested too deeply" : "malformed JSON"));
    bool fragments =
        (static_cast<uint32_t>(options) & static_cast<uint32_t>(NSJSONReadingOptions::FragmentsAllowed)) != 0;
    // The kind of the top-level value is looked at after the whole text has been read, so
    // malformed text is reported as malformed whatever it starts with.
    if (!fragments && !json->isStructured()) {
        return std::unexpected(readError("the top-level value is not an array or an object"));
    }
    return NSJSONDecodeAny(*json);
}

std::expected<NSAny, NSError> NSJSONSerialization::JSONObjectWithData(const NSData& data,
                                                                      NSJSONReadingOptions options) {
    // The view reads the bytes in place, without a copy; `data` outlives the call, and the result
    // holds values of its own.
    return JSONObjectWithString(std::string_view(reinterpret_cast<const char*>(data.data()), data.length()),
                                options);
}

// ---- record coding ----

NSError NSJSONValueNotFoundError(std::string_view key) {
    return NSError::withDescription(NSCocoaErrorDomain, NSCoderValueNotFoundError,
                                    fmt::format("No value associated with key \"{}\".", key));
}

// An empty key leaves the reason standing alone. The date functions below use that, as they don't
// know which key they work for; a caller that does can add it with NSJSONErrorInKey.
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

// Domain and code stay those of the inner error, so callers can still test them. Wrapping
// repeatedly on the way out builds a path: an error wrapped with "b" and then with "a" reads Key
// "a": Key "b": and then the reason.
NSError NSJSONErrorInKey(std::string_view key, const NSError& inner) {
    return NSError::withDescription(inner.domain(), inner.code(),
                                    fmt::format("Key \"{}\": {}", key, inner.localizedDescription()));
}

std::expected<NSJSONValue, NSError> NSJSONEncodeDate(NSDate date, const NSJSONCodingOptions& options) {
    // Checked before the switch, so neither form of writing meets a NaN or infinite date.
    if (!std::isfinite(date.timeIntervalSinceReferenceDate)) {
        return std::unexpected(NSJSONInvalidValueError("", "date is not finite"));
    }
    switch (options.dates) {
    case NSJSONDateCoding::ISO8601WholeSeconds:
        return NSJSONValue(date.iso8601String(false));
    case NSJSONDateCoding::SecondsSinceReferenceDate:
        return NSJSONValue(date.timeIntervalSinceReferenceDate);
    }
    // Reached when options.dates holds a value outside the enumeration; it becomes an error, not a
    // guessed format.
    return std::unexpected(NSJSONInvalidValueError("", "unknown date coding"));
}

// Accepts just the form that options.dates names: a number is refused where text is expected and
// the other way round. Writer and reader must therefore use the same options.
std::expected<NSDate, NSError> NSJSONDecodeDate(const NSJSONValue& json, const NSJSONCodingOptions& options) {
    switch (options.dates) {
    case NSJSONDateCoding::ISO8601WholeSeconds: {
        if (!json.isString())
            return std::unexpected(NSJSONCorruptError("", "expected ISO 8601 date text"));
        auto date = NSDate::fromISO8601(json.string(), true);
        if (!date)
            return std::unexpected(
                NSJSONCorruptError("", "date text is not in ISO 8601 format with whole seconds"));
        return *date;
    }
    case NSJSONDateCoding::SecondsSinceReferenceDate:
        if (!json.isNumber())
            return std::unexpected(NSJSONCorruptError("", "expected a number of seconds"));
        return NSDate(json.get<double>());
    }
    return std::unexpected(NSJSONCorruptError("", "unknown date coding"));
}

std::expected<NSJSONValue, NSError> NSJSONEncodeAny(const NSAny& value, const NSJSONCodingOptions& options) {
    std::string problem;
    // Passing the options at all is what lets dates and data through; the plain serialization
    // passes nullptr instead.
    auto json = jsonFromAny(value, &options, problem);
    if (!json)
        return std::unexpected(NSJSONInvalidValueError("", problem));
    return *json;
}

// The way back from jsonFromAny, but not an exact mirror: dates and data were written as plain
// strings or numbers and stay so here, because JSON has no mark to tell them apart. Their readers
// must decode them knowingly.
NSAny NSJSONDecodeAny(const NSJSONValue& json) {
    switch (json.type()) {
    case NSJSONValue::Type::null:
        return NSAny();
    case NSJSONValue::Type::boolean:
        return NSAny(json.get<bool>());
    case NSJSONValue::Type::integer:
        return NSAny(json.get<int64_t>());
    case NSJSONValue::Type::unsignedInteger: {
        auto value = json.get<uint64_t>();
        // NSAny holds signed 64-bit integers. 9223372036854775807 still fits and stays an integer;
        // 9223372036854775808 becomes a double, and larger values may lose their last digits that
        // way.
        if (value <= static_cast<uint64_t>(INT64_MAX))
            return NSAny(static_cast<int64_t>(value));
        return NSAny(static_cast<double>(value));
    }
    case NSJSONValue::Type::floating:
        return NSAny(json.get<double>());
    case NSJSONValue::Type::string:
        return NSAny(json.string());
    case NSJSONValue::Type::array: {
        NSArray array;
        array.reserve(json.size());
        for (const auto& element : json.arrayValue())
            array.push_back(NSJSONDecodeAny(element));
        return NSAny(std::move(array));
    }
    case NSJSONValue::Type::object: {
        NSDictionary dictionary;
        // Assigning by key means that if a key occurs twice in the tree, the later value stays.
        for (const auto& [key, value] : json.items())
            dictionary[key] = NSJSONDecodeAny(value);
        return NSAny(std::move(dictionary));
    }
    }
    return NSAny();
}

std::expected<std::string, NSError> NSJSONWriteCompact(const NSJSONValue& json, bool escape) {
    // Must come before dump, which would write null for a number that is not finite and so lose it
    // silently.
    if (!allNumbersFinite(json))
        return std::unexpected(NSJSONInvalidValueError("", "number is not finite"));
    return json.dump(NSJSONWriteOptions{.escapeSlashes = escape});
}

namespace {
// Turns a parser's error into an NSError. The message tells too-deep nesting from other failures;
// the parser's own text and position are not carried over.
std::expected<NSJSONValue, NSError> parsed(std::expected<NSJSONValue, NSJSONParseError> json) {
    if (!json) {
        return std::unexpected(
            readError(json.error().nestedTooDeeply ? "nested too deeply" : "malformed JSON"));
    }
    return std::move(*json);
}
} // namespace

std::expected<NSJSONValue, NSError> NSJSONParse(std::string_view text) {
    return parsed(NSJSONValue::parse(text));
}

std::expected<NSJSONValue, NSError> NSJSONParseHandingOutGrid(std::string_view text, std::string_view key,
                                                              const NSJSONValue::GridReader& reader) {
    // A stop asked for by the reader comes back as a read error like the others, so a reader that
    // wants to report its own reason has to keep it itself.
    return parsed(NSJSONValue::parseHandingOutGrid(text, key, reader));
}

// ---- NSJSONValue's text ----

namespace {
// The library's value of ours: objects as ordered_json (as written) or json (sorted by key).
template <class Library> Library libraryValue(const NSJSONValue& value) {
    // Copies the whole tree recursively. Integers keep their signed or unsigned type, so large
    // unsigned values are written with all their digits.
    switch (value.type()) {
    case NSJSONValue::Type::null:
        return Library(nullptr);
    case NSJSONValue::Type::boolean:
        return Library(value.get<bool>());
    case NSJSONValue::Type::integer:
        return Library(value.get<int64_t>());
    case NSJSONValue::Type::unsignedInteger:
        return Library(value.get<uint64_t>());
    case NSJSONValue::Type::floating:
        return Library(value.get<double>());
    case NSJSONValue::Type::string:
        return Library(value.string());
    case NSJSONValue::Type::array: {
        Library array = Library::array();
        // The array's underlying storage is filled directly, so that room for the elements can be
        // reserved first.
        auto& elements = array.template get_ref<typename Library::array_t&>();
        elements.reserve(value.size());
        for (const auto& element : value.arrayValue())
            elements.push_back(libraryValue<Library>(element));
        return array;
    }
    case NSJSONValue::Type::object: {
        Library object = Library::object();
        for (const auto& [key, member] : value.items())
            object[key] = libraryValue<Library>(member);
        return object;
    }
    }
    return Library();
}

// Builds our value from the parser's events as it reads: parsing into the library's value first
// and copying that into ours took twice the time and memory. Values are as the library's own
// parser makes them; a key given twice keeps its first place and its last value.
class ValueBuilder {
public:
    using Library = nlohmann::ordered_json;

    // The parser calls these in the order of the text, and a false answer would stop it. A scalar
    // goes through put(), a container through open() and later close(), and in an object key()
    // comes before each value.
    bool null() { return put(NSJSONValue()); }
    bool boolean(bool value) { return put(NSJSONValue(value)); }
    bool number_integer(Library::number_integer_t value) { return put(NSJSONValue(int64_t(value))); }
    bool number_unsigned(Library::number_unsigned_t value) { return put(NSJSONValue(uint64_t(value))); }
    bool number_float(Library::number_float_t value, const Library::string_t&) {
        return put(NSJSONValue(double(value)));
    }
    // The parser hands its string over as a changeable reference, so the text can be moved out
    // instead of copied.
    bool string(Library::string_t& value) { return put(NSJSONValue(std::move(value))); }
    bool binary(Library::binary_t&) { return put(NSJSONValue()); } // JSON text carries none
    bool start_object(std::size_t) { return open(NSJSONValue::object()); }
    bool start_array(std::size_t) { return open(NSJSONValue::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // Points _member at the slot that the next value fills. For {"a":1,"b":2,"a":3} the second "a"
    // finds the first slot again, which gives "a" as 3, then "b" as 2.
    bool key(Library::string_t& key) {
        auto& members = _open.back()->mutableItems();
        auto& index = _indexes.back();
        // Small objects are searched; a large one (a map of thousands of entries) keeps its keys
        // hashed, so that reading it costs what its members are.
        if (members.size() >= kIndexedMembers && index.size() < members.size()) {
            // Runs once per large object: the 17th key finds 16 members and an empty index, and
            // enters them. From then on a new key adds one entry to both, so their sizes stay
            // equal. Positions are stored, not pointers, because the members move when their list
            // grows.
            for (size_t i = index.size(); i < members.size(); ++i)
                index.try_emplace(members[i].first, i);
        }
        if (!index.empty()) {
            if (auto found = index.find(key); found != index.end()) {
                _member = &members[found->second].second;
                return true;
            }
            // Copies the key before it is moved from below; the size before the append is the new
            // member's position.
            index.emplace(key, members.size());
        } else {
            for (auto& [name, value] : members) {
                if (name == key) {
                    _member = &value;
                    return true;
                }
            }
        }
        // The member starts as null and is overwritten when its value arrives. Nothing is appended
        // to this object in between, so the pointer holds.
        _member = &members.emplace_back(std::move(key), NSJSONValue()).second;
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
        // The position is kept for syntax errors; other failures, such as a number too large for a
        // double, report 0. Answering false ends the parse.
        const auto* parseError = dynamic_cast<const nlohmann::detail::parse_error*>(&error);
        _error = NSJSONParseError{error.what(), parseError ? position : 0};
        return false;
    }

    // Call it once, after the parse: it moves out the error if there is one, dropping what was
    // built so far, and otherwise the finished value.
    std::expected<NSJSONValue, NSJSONParseError> take() {
        if (_error)
            return std::unexpected(std::move(*_error));
        return std::move(_root);
    }

private:
    // The open arrays and objects, outermost first. An element or member is added only to the
    // innermost, so the places these point to do not move while they are open.
    std::vector<NSJSONValue*> _open;
    static constexpr size_t kIndexedMembers = 16;
    std::vector<std::unordered_map<std::string, size_t>> _indexes; // one per open container
    NSJSONValue* _member = nullptr; // the member of the innermost object that the next value fills
    NSJSONValue _root;
    std::optional<NSJSONParseError> _error;

    // Puts a value where the text has it: as the root, at the end of the innermost array, or in
    // the slot key() chose. Inside an object key() must have run first, or _member would be null
    // or stale. The address answered is where the value now lives.
    NSJSONValue* place(NSJSONValue value) {
        if (_open.empty()) {
            _root = std::move(value);
            return &_root;
        }
        NSJSONValue& container = *_open.back();
        if (container.isArray())
            return &container.mutableArray().emplace_back(std::move(value));
        *_member = std::move(value);
        return _member;
    }
    bool put(NSJSONValue value) {
        place(std::move(value));
        return true;
    }
    bool open(NSJSONValue container) {
        // place() has to run before the push, as it looks for the parent in the innermost open
        // container. Arrays get an empty index too, which keeps the two stacks in step.
        _open.push_back(place(std::move(container)));
        _indexes.emplace_back();
        return true;
    }
    // Drops just the bookkeeping; the container already sits in its parent. _member needs no
    // restoring, since the next value in an outer object comes after a key of its own.
    bool close() {
        _open.pop_back();
        _indexes.pop_back();
        return true;
    }
};

// ValueBuilder for everything but one grid, whose elements are built one at a time and handed
// out as each is complete (NSJSONValue::parseHandingOutGrid).
class GridHandingBuilder {
public:
    using Library = nlohmann::ordered_json;
    // The key is held as a view and the reader by reference, so both must outlive the builder.
    GridHandingBuilder(std::string_view key, const NSJSONValue::GridReader& reader)
        : _key(key), _reader(reader) {}

    // The scalar events wrap themselves in a lambda and leave it to value() to choose which
    // ValueBuilder, if any, gets them.
    bool null() {
        return value([](ValueBuilder& b) { return b.null(); });
    }
    bool boolean(bool v) {
        return value([&](ValueBuilder& b) { return b.boolean(v); });
    }
    bool number_integer(Library::number_integer_t v) {
        return value([&](ValueBuilder& b) { return b.number_integer(v); });
    }
    bool number_unsigned(Library::number_unsigned_t v) {
        return value([&](ValueBuilder& b) { return b.number_unsigned(v); });
    }
    bool number_float(Library::number_float_t v, const Library::string_t& text) {
        return value([&](ValueBuilder& b) { return b.number_float(v, text); });
    }
    bool string(Library::string_t& v) {
        return value([&](ValueBuilder& b) { return b.string(v); });
    }
    bool binary(Library::binary_t& v) {
        return value([&](ValueBuilder& b) { return b.binary(v); });
    }
    bool start_object(std::size_t n) {
        if (_state == State::main && _depth == 0)
            _rootIsObject = true;
        return open(false, [&](ValueBuilder& b) { return b.start_object(n); });
    }
    bool start_array(std::size_t n) {
        return open(true, [&](ValueBuilder& b) { return b.start_array(n); });
    }
    bool end_object() {
        return close([](ValueBuilder& b) { return b.end_object(); });
    }
    bool end_array() {
        return close([](ValueBuilder& b) { return b.end_array(); });
    }
    bool key(Library::string_t& key) {
        switch (_state) {
        case State::main:
            // The grid is looked for among the direct members of a root object. The comparison
            // must come before _main.key(), which may move the text out of `key`.
            _armed = _depth == 1 && _rootIsObject && key == _key;
            return _main.key(key);
        case State::element:
            return _element.key(key);
        default:
            return true; // inside what is passed over
        }
    }
    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& error) {
        // Errors go to the main builder even when they occur inside an element, because take()
        // asks that builder for the outcome.
        return _main.parse_error(position, token, error);
    }
    std::expected<NSJSONValue, NSJSONParseError> take() {
        // Looked at first: when the reader stops the parse, the library reports no error, and
        // _main would answer a half-read value as if it were complete.
        if (_failure)
            return std::unexpected(NSJSONParseError{*_failure, 0});
        return _main.take();
    }

private:
    // main: the rest of the text; grid: between rows; row: between a row's elements; element:
    // inside an array or object element; skipped: inside what stands in the grid and is no row.
    enum class State { main, grid, row, element, skipped };

    // Routes one scalar by state. In `main` it also disarms the grid: if the key's value is a
    // number or string, it is stored like any other member and the reader hears nothing.
    template <class Put> bool value(Put put) {
        switch (_state) {
        case State::main:
            _armed = false;
            return put(_main);
        case State::grid:
            // A scalar directly in the grid is no row: the reader is told, the value is passed
            // over and _row does not advance.
            if (_reader.notAGrid)
                _reader.notAGrid();
            return true;
        case State::row: {
            // A builder for this one value makes it exactly as it would be made elsewhere in the
            // text.
            ValueBuilder single;
            put(single);
            auto made = single.take();
            return hand(made ? std::move(*made) : NSJSONValue());
        }
        case State::element:
            return put(_element);
        case State::skipped:
            return true;
        }
        return true;
    }
    // Routes the start of a container. An array right after the armed key opens the grid, an array
    // in the grid opens a row, and a container in a row is an element with a builder of its own.
    template <class Open> bool open(bool isArray, Open start) {
        switch (_state) {
        case State::main:
            if (_armed && isArray) {
                _armed = false;
                // Its place in the value answered: an empty array.
                start(_main);
                // Closed at once and directly on _main, so the answered value holds an empty array
                // there and _depth stays as it was. If the key occurs twice, the second grid
                // starts over at row 0 and gridStarted is called again.
                _main.end_array();
                _state = State::grid;
                _row = 0;
                if (_reader.gridStarted)
                    _reader.gridStarted();
                return true;
            }
            _armed = false;
            ++_depth;
            return start(_main);
        case State::grid:
            if (!isArray) {
                if (_reader.notAGrid)
                    _reader.notAGrid();
                // An object in the grid is passed over whole; _skipped counts its nesting so that
                // its own closing bracket is recognised.
                _state = State::skipped;
                _skipped = 1;
                return true;
            }
            _state = State::row;
            _column = 0;
            return true;
        case State::row:
            // A new builder per element, as take() has moved out the contents of the last one.
            _element = ValueBuilder();
            _elementDepth = 1;
            _state = State::element;
            return start(_element);
        case State::element:
            ++_elementDepth;
            return start(_element);
        case State::skipped:
            ++_skipped;
            return true;
        }
        return true;
    }
    template <class Close> bool close(Close end) {
        switch (_state) {
        case State::main:
            --_depth;
            return end(_main);
        case State::grid:
            // No end event for _main here: its array was closed when the grid began.
            _state = State::main;
            return true;
        case State::row:
            // _column has by now gone past the last element handed out, so it is their count,
            // while _row is still the index of this row.
            if (_reader.rowEnded)
                _reader.rowEnded(_row, _column);
            ++_row;
            _state = State::grid;
            return true;
        case State::element: {
            end(_element);
            // Inner containers of the element closing are not its end; it is handed out when the
            // count returns to 0.
            if (--_elementDepth > 0)
                return true;
            _state = State::row;
            auto made = _element.take();
            return hand(made ? std::move(*made) : NSJSONValue());
        }
        case State::skipped:
            if (--_skipped == 0)
                _state = State::grid;
            return true;
        }
        return true;
    }
    // Gives an element to the reader with indexes from 0. The grid [[1,2],[3]] yields 1 at (0, 0),
    // 2 at (0, 1), the end of row 0 with 2 elements, 3 at (1, 0), then the end of row 1 with 1
    // element. A false answer from the reader ends the parse.
    bool hand(NSJSONValue element) {
        if (_reader.element && !_reader.element(_row, _column++, std::move(element)))
            return fail("stopped by the reader of the grid");
        return true;
    }
    bool fail(std::string why) {
        _failure = std::move(why);
        return false;
    }

    std::string_view _key;
    const NSJSONValue::GridReader& _reader;
    ValueBuilder _main, _element;
    State _state = State::main;
    size_t _depth = 0;        // the containers open in the main value
    size_t _elementDepth = 0; // those open in the element being read
    size_t _skipped = 0;      // those open in what is passed over
    size_t _row = 0, _column = 0;
    // _armed holds from the matching key to the next event in the main value, whatever that is.
    bool _rootIsObject = false, _armed = false;
    std::optional<std::string> _failure;
};
} // namespace

// readEvents tests against one of these limits and names the other in its message, so they must
// agree.
static_assert(NSJSONValue::kMaximumNestingDepth == NSJSONSerialization::kMaximumNestingDepth);

namespace {
// Hands the parser's events for `text` to `handler`, which keeps its own error. Values are built
// and taken apart recursively: text nesting deeper than the limit is refused before it is read.
template <class Handler>
std::expected<void, NSJSONParseError> readEvents(std::string_view text, Handler& handler) {
    // Checked before the parser starts, so a handler gets no events from text that nests too
    // deeply, and a grid reader is not called for it. The last field sets this error apart from
    // malformed text.
    if (NSJSONSerialization::nestsTooDeeply(text)) {
        return std::unexpected(NSJSONParseError{
            fmt::format("the JSON nests more than {} levels deep", NSJSONValue::kMaximumNestingDepth), 0,
            true});
    }
    try {
        // The boolean result is dropped on purpose: a handler that answered false has kept its
        // reason. Success here just means that nothing was thrown, so callers must still ask
        // take().
        nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &handler);
    } catch (const std::exception& error) {
        // Also catches what a handler throws, including the callbacks of a grid reader, and
        // reports it as a parse error without a position.
        return std::unexpected(NSJSONParseError{error.what(), 0});
    }
    return {};
}
} // namespace

// Answers the text's value with an empty array in the grid's place. Elements are handed out while
// the text is still being read, so a fault further on makes this fail after the reader has already
// received some; the reader must be ready to discard them.
std::expected<NSJSONValue, NSJSONParseError>
NSJSONValue::parseHandingOutGrid(std::string_view text, std::string_view key, const GridReader& reader) {
    GridHandingBuilder builder(key, reader);
    if (auto read = readEvents(text, builder); !read)
        return std::unexpected(std::move(read.error()));
    return builder.take();
}

namespace {
// Hears the parser's events and keeps none: only whether the text is JSON, and why not.
class Checker {
public:
    using Library = nlohmann::ordered_json;
    // Nothing is stored, so memory use does not grow with the values in the text. The parser still
    // checks syntax and number range itself and reports through parse_error.
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Library::number_integer_t) { return true; }
    bool number_unsigned(Library::number_unsigned_t) { return true; }
    bool number_float(Library::number_float_t, const Library::string_t&) { return true; }
    bool string(Library::string_t&) { return true; }
    bool binary(Library::binary_t&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_object() { return true; }
    bool end_array() { return true; }
    bool key(Library::string_t&) { return true; }
    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& error) {
        return _builder.parse_error(position, token, error);
    }
    std::expected<void, NSJSONParseError> take() {
        // Without an error the borrowed builder holds just its null root, which is dropped.
        if (auto taken = _builder.take(); !taken)
            return std::unexpected(std::move(taken.error()));
        return {};
    }

private:
    ValueBuilder _builder; // says why the text is no JSON as parse() says it
};
} // namespace

// Accepts and refuses the same texts as parse(), with the same errors, for callers that don't need
// the value.
std::expected<void, NSJSONParseError> NSJSONValue::check(std::string_view text) {
    Checker checker;
    if (auto read = readEvents(text, checker); !read)
        return std::unexpected(std::move(read.error()));
    return checker.take();
}

std::string NSJSONValue::dump(const NSJSONWriteOptions& options) const {
    // The two library types differ in member order: json sorts by key, ordered_json keeps the
    // order of the tree. Characters outside ASCII are written as they are, and bytes that are not
    // valid UTF-8 are replaced by U+FFFD, where the library's default would throw.
    std::string text =
        options.sortedKeys
            ? libraryValue<nlohmann::json>(*this).dump(options.indent, ' ', false,
                                                       nlohmann::json::error_handler_t::replace)
            : libraryValue<nlohmann::ordered_json>(*this).dump(
                  options.indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // Runs on the finished text, so it covers keys as well as string values.
    return options.escapeSlashes ? escapeSlashes(text) : text;
}

std::expected<NSJSONValue, NSJSONParseError> NSJSONValue::parse(std::string_view text) {
    ValueBuilder builder;
    // An error from readEvents means too-deep nesting or an exception; syntax errors are kept in
    // the builder and come out of take().
    if (auto read = readEvents(text, builder); !read)
        return std::unexpected(std::move(read.error()));
    return builder.take();
}
