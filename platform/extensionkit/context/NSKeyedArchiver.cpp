/*
 * Turns property-list values into JSON text in which each value is an object tagged with its
 * class, and turns such text back into values. Writing walks the value recursively through encode,
 * then wraps the result in an envelope holding a format name, a version and the root. Reading runs
 * cheap checks first (empty input, bracket depth), then parses, checks the envelope and hands the
 * root to a Decoder that applies the caller's set of allowed classes. Both directions share the
 * class names, field names and depth limit, so a change to one side needs the same change on the
 * other. The first failure at any level ends the whole operation, and no partial result is
 * returned.
 */
#include "extensionkit/context/NSKeyedArchiver.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/NSJSON.h"
#include "foundation/NSURL.h"
#include <cmath>

namespace {

const std::string kArchiverKey = "$archiver";
const std::string kArchiverName = "NSKeyedArchiver";
const std::string kVersionKey = "$version";
const std::string kRootKey = "$root";
const std::string kClassKey = "$class";
// Written into each archive and required to be equal on reading, so raising it makes archives
// already stored with 1 unreadable unless the reader also learns to accept them.
constexpr int64_t kVersion = 1;
// The root has depth 0, so depths 0 to 256 pass and 257 fails. encode, decode and the bracket
// count all derive their limit from this one value.
constexpr int kMaximumDepth = 256;

// Every decoding failure shares this code and localized text; only the debug description tells the
// causes apart.
NSError corrupt(const std::string& reason) {
    return NSError(NSCocoaErrorDomain, NSCoderReadCorruptError,
                   NSDictionary{{NSLocalizedDescriptionKey,
                                 NSAny("The data couldn't be read because it isn't in the correct format.")},
                                {NSDebugDescriptionErrorKey, NSAny(reason)}});
}

NSError unencodable(const std::string& reason) {
    return NSError(NSCocoaErrorDomain, NSPropertyListWriteInvalidError,
                   NSDictionary{{NSDebugDescriptionErrorKey, NSAny(reason)}});
}

// The starting object for each encoded value. Callers add their payload field beside the tag, and
// NSNull is complete with the tag alone.
NSDictionary tagged(const std::string& className) {
    return NSDictionary{{kClassKey, NSAny(className)}};
}

// Maps one value to its tagged form and calls itself for the children of containers. For example,
// the array ["a", true] becomes {"$class": "NSArray", "items": [{"$class": "NSString", "string":
// "a"}, {"$class": "NSNumber", "value": true}]}.
std::expected<NSAny, NSError> encode(const NSAny& value, int depth) {
    if (depth > kMaximumDepth)
        return std::unexpected(unencodable("nesting too deep"));
    const auto& storage = value.storage();
    // Nil becomes a tagged object rather than a bare JSON null, because decode rejects any node
    // that is not an object.
    if (std::holds_alternative<std::monostate>(storage))
        return NSAny(tagged(NSNullClassName));
    if (auto* flag = value.get<bool>()) {
        auto object = tagged(NSNumberClassName);
        object["value"] = NSAny(*flag);
        return NSAny(object);
    }
    if (auto* integer = value.get<int64_t>()) {
        auto object = tagged(NSNumberClassName);
        object["value"] = NSAny(*integer);
        return NSAny(object);
    }
    if (auto* real = value.get<double>()) {
        // JSON has no notation for infinity or NaN, so these are refused here.
        if (!std::isfinite(*real))
            return std::unexpected(unencodable("number is not finite"));
        auto object = tagged(NSNumberClassName);
        object["value"] = NSAny(*real);
        return NSAny(object);
    }
    if (auto* string = value.get<std::string>()) {
        auto object = tagged(NSStringClassName);
        object["string"] = NSAny(*string);
        return NSAny(object);
    }
    if (auto* data = value.get<NSData>()) {
        auto object = tagged(NSDataClassName);
        object["base64"] = NSAny(data->base64EncodedString());
        return NSAny(object);
    }
    if (auto* date = value.get<NSDate>()) {
        auto object = tagged(NSDateClassName);
        object["time"] = NSAny(date->timeIntervalSinceReferenceDate);
        return NSAny(object);
    }
    if (auto* array = value.array()) {
        NSArray items;
        items.reserve(array->size());
        for (auto& item : *array) {
            auto encoded = encode(item, depth + 1);
            if (!encoded)
                return encoded;
            items.push_back(std::move(*encoded));
        }
        auto object = tagged(NSArrayClassName);
        object["items"] = NSAny(std::move(items));
        return NSAny(object);
    }
    if (auto* dictionary = value.dictionary()) {
        NSDictionary entries;
        for (auto& [key, item] : *dictionary) {
            auto encoded = encode(item, depth + 1);
            if (!encoded)
                return encoded;
            entries[key] = std::move(*encoded);
        }
        // The caller's keys sit one level down, under "entries", so a user key spelled "$class"
        // cannot collide with the tag of the dictionary itself.
        auto object = tagged(NSDictionaryClassName);
        object["entries"] = NSAny(std::move(entries));
        return NSAny(object);
    }
    if (auto url = value.object<NSURL>()) {
        auto object = tagged(NSURLClassName);
        object["string"] = NSAny(url->absoluteString());
        return NSAny(object);
    }
    // Reached by whatever no branch above took, such as an object other than NSURL. The class name
    // goes into the reason to help find the offending value.
    return std::unexpected(unencodable("value of class " +
                                       (value.object() ? value.object()->className() : std::string("?")) +
                                       " cannot be archived"));
}

class Decoder {
public:
    // Keeps a reference to the set, not a copy, so the set must outlive the decoder.
    explicit Decoder(const std::set<std::string>& allowed) : _allowed(allowed) {}

    // Checks the depth, the shape and the class of a node before reading its payload, then
    // recurses into containers. Each child passes the same checks, so an allowed set of just
    // NSArray accepts an empty array but rejects ["a"], whose element is an NSString.
    std::expected<NSAny, NSError> decode(const NSAny& node, int depth) {
        if (depth > kMaximumDepth)
            return std::unexpected(corrupt("archive nested too deeply"));
        auto* object = node.dictionary();
        if (!object)
            return std::unexpected(corrupt("archived value is not an object"));
        auto className = NSDictionaryValue(*object, kClassKey).string();
        if (!className)
            return std::unexpected(corrupt("archived value names no class"));
        // Comes before the allowed check so that a name this decoder cannot build fails even if
        // the caller lists it. The last branch relies on this: after the others, only NSDictionary
        // can remain. A new class therefore needs both an entry in known and a branch of its own.
        if (!known(*className))
            return std::unexpected(corrupt("archive holds unknown class '" + *className + "'"));
        if (!_allowed.contains(*className)) {
            return std::unexpected(corrupt("value was of unexpected class '" + *className + "'"));
        }
        // A successful result holding nil, not an error. NSNull must be in the allowed set for
        // this to be reached.
        if (*className == NSNullClassName)
            return NSAny();
        if (*className == NSStringClassName) {
            auto string = NSDictionaryValue(*object, "string").string();
            if (!string)
                return std::unexpected(corrupt("string without text"));
            return NSAny(*string);
        }
        if (*className == NSNumberClassName) {
            auto& number = NSDictionaryValue(*object, "value");
            if (!number.isNumber())
                return std::unexpected(corrupt("number without value"));
            return number;
        }
        if (*className == NSDataClassName) {
            auto text = NSDictionaryValue(*object, "base64").string();
            // A missing field and undecodable text both end up as an empty optional and share one
            // error.
            auto data = text ? NSData::fromBase64(*text) : std::nullopt;
            if (!data)
                return std::unexpected(corrupt("data without valid base64"));
            return NSAny(std::move(*data));
        }
        if (*className == NSDateClassName) {
            auto& time = NSDictionaryValue(*object, "time");
            if (!time.isNumber() || !std::isfinite(time.doubleValue()))
                return std::unexpected(corrupt("date without time"));
            return NSAny(NSDate(time.doubleValue()));
        }
        if (*className == NSURLClassName) {
            auto string = NSDictionaryValue(*object, "string").string();
            auto url = string ? NSURL::URLWithString(*string) : std::nullopt;
            if (!url)
                return std::unexpected(corrupt("URL without a valid string"));
            return NSAny(std::make_shared<NSURL>(std::move(*url)));
        }
        if (*className == NSArrayClassName) {
            auto* items = NSDictionaryValue(*object, "items").array();
            if (!items)
                return std::unexpected(corrupt("array without items"));
            NSArray result;
            result.reserve(items->size());
            for (auto& item : *items) {
                auto decoded = decode(item, depth + 1);
                if (!decoded)
                    return decoded;
                result.push_back(std::move(*decoded));
            }
            return NSAny(std::move(result));
        }
        // NSDictionary
        auto* entries = NSDictionaryValue(*object, "entries").dictionary();
        if (!entries)
            return std::unexpected(corrupt("dictionary without entries"));
        NSDictionary result;
        // Keys are copied as plain strings and are not checked against the allowed set, so
        // NSString needs to be allowed only when a value is a string.
        for (auto& [key, item] : *entries) {
            auto decoded = decode(item, depth + 1);
            if (!decoded)
                return decoded;
            result[key] = std::move(*decoded);
        }
        return NSAny(std::move(result));
    }

private:
    static bool known(const std::string& className) {
        return className == NSDictionaryClassName || className == NSArrayClassName ||
               className == NSStringClassName || className == NSNumberClassName ||
               className == NSDataClassName || className == NSDateClassName || className == NSURLClassName ||
               className == NSNullClassName;
    }

    const std::set<std::string>& _allowed;
};

// JSON nesting is counted before parsing, so that hostile input cannot make any parser recurse
// without bound.
bool nestingWithinLimit(const NSData& data) {
    // Counts the containers open at the current byte. The scan needs no UTF-8 decoding, since
    // bytes of multi-byte characters are 0x80 or above and cannot equal a quote, backslash or
    // bracket.
    int depth = 0;
    bool inString = false, escaped = false;
    for (uint8_t byte : data.bytes) {
        // Brackets inside strings do not nest: {"a":"[[["} reaches depth 1. The escape flag lasts
        // one byte, so \" stays inside the string, while in \\" the second backslash uses up the
        // flag and the quote closes it.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (byte == '\\')
                escaped = true;
            else if (byte == '"')
                inString = false;
            continue;
        }
        if (byte == '"')
            inString = true;
        else if (byte == '{' || byte == '[') {
            // Each archived level is two JSON levels (the tagged object and its container).
            if (++depth > 2 * kMaximumDepth + 4)
                return false;
        } else if (byte == '}' || byte == ']') {
            // A value at depth d opens at JSON level 2d + 2, counting the envelope. At depth 256
            // that is 514, and its own container makes 515, which fits the limit of 516.
            --depth;
        }
    }
    // Says only that the nesting is shallow enough; whether the text is well-formed is left to the
    // parser.
    return true;
}

} // namespace

std::expected<NSData, NSError> NSKeyedArchiver::archivedDataWithRootObject(const NSAny& rootObject) {
    auto root = encode(rootObject, 0);
    if (!root)
        return std::unexpected(root.error());
    NSDictionary archive{
        {kArchiverKey, NSAny(kArchiverName)}, {kVersionKey, NSAny(kVersion)}, {kRootKey, std::move(*root)}};
    return NSJSONSerialization::dataWithJSONObject(NSAny(std::move(archive)),
                                                   NSJSONWritingOptions::WithoutEscapingSlashes);
}

std::expected<NSAny, NSError>
NSKeyedUnarchiver::unarchivedObjectOfClasses(const std::set<std::string>& classes, const NSData& data) {
    if (data.empty())
        return std::unexpected(corrupt("empty archive"));
    // Must stay ahead of the parse below, because the depth check in decode runs only after the
    // whole text has been parsed.
    if (!nestingWithinLimit(data))
        return std::unexpected(corrupt("archive nested too deeply"));
    auto json = NSJSONSerialization::JSONObjectWithData(data);
    if (!json)
        return std::unexpected(corrupt("archive is not readable: " + json.error().localizedDescription()));
    auto* archive = json->dictionary();
    // An empty optional compares unequal to the name, so a missing marker is rejected just like a
    // wrong one.
    if (!archive || NSDictionaryValue(*archive, kArchiverKey).string() != kArchiverName) {
        return std::unexpected(corrupt("not a keyed archive"));
    }
    auto& version = NSDictionaryValue(*archive, kVersionKey);
    if (!version.isNumber() || version.integerValue() != kVersion) {
        return std::unexpected(corrupt("unsupported archive version"));
    }
    // Looks the key up directly so that an absent root gets its own reason. An archived nil is
    // still present here, as an object tagged NSNull.
    auto found = archive->find(kRootKey);
    if (found == archive->end())
        return std::unexpected(corrupt("archive has no root object"));
    Decoder decoder(classes);
    return decoder.decode(found->second, 0);
}

// The constants NSKeyedArchiver.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string NSDictionaryClassName = "NSDictionary";
// These texts are stored in archives as class tags as well as compared in code, so changing one
// would make existing archives that use it fail as holding an unknown class.
VELLOE_CONSTANT_INIT const std::string NSArrayClassName = "NSArray";
VELLOE_CONSTANT_INIT const std::string NSStringClassName = "NSString";
VELLOE_CONSTANT_INIT const std::string NSNumberClassName = "NSNumber";
VELLOE_CONSTANT_INIT const std::string NSDataClassName = "NSData";
VELLOE_CONSTANT_INIT const std::string NSDateClassName = "NSDate";
VELLOE_CONSTANT_INIT const std::string NSURLClassName = "NSURL";
VELLOE_CONSTANT_INIT const std::string NSNullClassName = "NSNull";
