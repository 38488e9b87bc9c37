/*
 * Keeps a note's attributed text together with records of which replica wrote which characters and
 * when, and stores both as one JSON document. A change of characters clamps its range, alters the
 * string, updates the records through recordEdit() and ends in didChange(), which counts the
 * change and calls the observers; changes of attributes leave the records alone. serializedData()
 * passes attribute values through encodeValue() and the coder map, which one mutex guards;
 * fromData() checks and decodes them again and repairs damaged strings where it can.
 * appendPlainTextOfData() is the short way for documents without formatting or edit records.
 */
#include "velloe_shared/TTMergeableAttributedString.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/NSJSONValue.h"
#include "foundation/NSString.h"
#include "foundation/NSUUID.h"
#include "velloe_shared/SVJSONCursor.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTAttributeValueCoder.h"
#include "velloe_shared/TTColor.h"
#include "velloe_shared/TTFont.h"
#include "velloe_shared/TTParagraphLevels.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_shared/detail/SVJSONNesting.h"
#include "velloe_support/SVLog.h"
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <mutex>

using json = NSJSONValue;

// ---------------------------------------------------------------------------------------------
// Attribute value coders
// ---------------------------------------------------------------------------------------------

namespace {

const SVLog& textLog() {
    return SVLog::coreData();
}

// Made on the first call, so a coder can be registered while the static objects of other files are
// still being constructed.
std::mutex& codersMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, TTAttributeValueCoder>& coders();

std::optional<std::string> stringValue(const NSDictionary& dictionary, const std::string& key) {
    return NSDictionaryValue(dictionary, key).string();
}

// A stored number read as a whole number: a fraction is cut off; a number no int64_t holds (a
// damaged or foreign document may carry 1e68) reads as the fallback rather than as whatever the
// conversion leaves.
int64_t integerValue(const NSDictionary& dictionary, const std::string& key, int64_t fallback = 0) {
    const NSAny& value = NSDictionaryValue(dictionary, key);
    if (!value.isNumber())
        return fallback;
    if (auto number = value.get<double>()) {
        // 2^63 is the first double past INT64_MAX; -2^63 is INT64_MIN itself.
        constexpr double kLimit = 9223372036854775808.0;
        // Written as the negation of "in range" so that NaN, which fails both comparisons, takes
        // the fallback too.
        if (!(*number >= -kLimit && *number < kLimit))
            return fallback;
    }
    return value.integerValue(fallback);
}

// The paragraph style's fields are 32-bit: a stored value outside that range is not one of them.
int32_t int32Value(const NSDictionary& dictionary, const std::string& key, int32_t fallback) {
    // Read in 64 bits and tested before the cast: cast first, 4294967297 would come out as 1 and
    // pass for a real value.
    const int64_t value = integerValue(dictionary, key, fallback);
    return value >= INT32_MIN && value <= INT32_MAX ? static_cast<int32_t>(value) : fallback;
}

// Files each coder under the class name that encodeValue() looks up. The encoders cast by
// reference, which throws std::bad_cast for an object of another class, so a coder may only be
// given objects of the class it is filed under. The keys each encoder writes are part of the
// stored format: renaming one makes the decoder miss the value in notes already saved.
void registerBuiltInCoders(std::map<std::string, TTAttributeValueCoder>& map) {
    map["TTTodo"] = TTAttributeValueCoder{
        [](const NSObject& object) -> std::optional<NSDictionary> {
            auto& todo = dynamic_cast<const TTTodo&>(object);
            return NSDictionary{{"uuid", todo.uuid()}, {"done", todo.done()}};
        },
        [](const NSDictionary& dictionary) -> std::shared_ptr<NSObject> {
            auto uuid = stringValue(dictionary, "uuid");
            // The uuid is what identifies the item. Without one the result is nullptr, which
            // decodeValue() turns into a left-out attribute, not into an unreadable document.
            if (!uuid || uuid->empty())
                return nullptr;
            return TTTodo::make(*uuid, NSDictionaryValue(dictionary, "done").boolValue());
        }};
    map["TTParagraphStyle"] = TTAttributeValueCoder{
        [](const NSObject& object) -> std::optional<NSDictionary> {
            auto& style = dynamic_cast<const TTParagraphStyle&>(object);
            NSDictionary dictionary{{"style", style.style()},
                                    {"alignment", style.alignment()},
                                    {"indent", static_cast<int64_t>(style.indent())},
                                    {"writingDirection", style.writingDirection()},
                                    {"layoutWritingDirection", style.layoutWritingDirection()}};
            if (style.startingItemNumber() != 0) {
                dictionary["startingItemNumber"] = static_cast<int64_t>(style.startingItemNumber());
            }
            if (!style.trackingUUID().empty())
                dictionary["uuid"] = style.trackingUUID();
            if (style.todo()) {
                dictionary["todo"] =
                    NSDictionary{{"uuid", style.todo()->uuid()}, {"done", style.todo()->done()}};
            }
            return dictionary;
        },
        [](const NSDictionary& dictionary) -> std::shared_ptr<NSObject> {
            auto style = TTMutableParagraphStyle::make();
            style->setStyle(int32Value(dictionary, "style", TTParagraphStyleBody));
            style->setAlignment(int32Value(dictionary, "alignment", TTTextAlignmentNatural));
            // A negative stored indent becomes 0 before the cast; cast directly, -1 would turn
            // into the largest uint64_t. The starting item number below is treated the same way.
            style->setIndent(TTClampedParagraphIndent(
                static_cast<uint64_t>(std::max<int64_t>(0, integerValue(dictionary, "indent")))));
            style->setStartingItemNumber(static_cast<NSUInteger>(
                std::max<int64_t>(0, integerValue(dictionary, "startingItemNumber"))));
            style->setWritingDirection(int32Value(dictionary, "writingDirection", TTWritingDirectionNatural));
            style->setLayoutWritingDirection(
                int32Value(dictionary, "layoutWritingDirection", TTWritingDirectionNatural));
            if (auto uuid = stringValue(dictionary, "uuid"))
                style->setTrackingUUID(*uuid);
            if (auto todo = NSDictionaryValue(dictionary, "todo").dictionary()) {
                auto uuid = stringValue(*todo, "uuid");
                if (uuid && !uuid->empty()) {
                    style->setTodo(TTTodo::make(*uuid, NSDictionaryValue(*todo, "done").boolValue()));
                }
            }
            return style->copy();
        }};
    map["TTFont"] = TTAttributeValueCoder{
        [](const NSObject& object) -> std::optional<NSDictionary> {
            auto& font = dynamic_cast<const TTFont&>(object);
            NSDictionary dictionary{{"pointSize", font.pointSize()},
                                    {"hints", static_cast<int64_t>(font.fontHints())}};
            if (font.fontName())
                dictionary["name"] = *font.fontName();
            return dictionary;
        },
        [](const NSDictionary& dictionary) -> std::shared_ptr<NSObject> {
            // TTFont::make() refuses a negative size, and a font that has neither a name nor a
            // positive size. The nullptr it answers then leaves out just this attribute.
            return TTFont::make(stringValue(dictionary, "name"),
                                NSDictionaryValue(dictionary, "pointSize").doubleValue(),
                                static_cast<uint32_t>(integerValue(dictionary, "hints")));
        }};
    map["TTColor"] = TTAttributeValueCoder{
        [](const NSObject& object) -> std::optional<NSDictionary> {
            auto& color = dynamic_cast<const TTColor&>(object);
            NSDictionary dictionary{{"red", color.red()},
                                    {"green", color.green()},
                                    {"blue", color.blue()},
                                    {"alpha", color.alpha()}};
            // sRGB, the space of every older note, is written as before.
            if (color.colorSpaceName() != kTTColorSpaceSRGB)
                dictionary["space"] = color.colorSpaceName();
            return dictionary;
        },
        [](const NSDictionary& dictionary) -> std::shared_ptr<NSObject> {
            auto component = [&](const char* key, double fallback) {
                const NSAny& value = NSDictionaryValue(dictionary, key);
                return value.isNumber() ? value.doubleValue() : fallback;
            };
            const double red = component("red", 0), alpha = component("alpha", 1);
            const NSAny& space = NSDictionaryValue(dictionary, "space");
            // A grey was written with its white under all three colour keys, so `red` alone brings
            // it back: red 0.5 and alpha 1 give the components {0.5, 1}.
            if (auto name = space.string(); name && *name == kTTColorSpaceGenericGray)
                return TTColor::makeInSpace(*name, {red, alpha});
            if (auto name = space.string(); name && *name == kTTColorSpaceDisplayP3)
                return TTColor::makeInSpace(*name, {red, component("green", 0), component("blue", 0), alpha});
            // A space name that is neither of the two above ends here just as a missing one does,
            // and its numbers are read as sRGB.
            return TTColor::make(red, component("green", 0), component("blue", 0), alpha);
        }};
    map["TTAttachment"] = TTAttributeValueCoder{
        [](const NSObject& object) -> std::optional<NSDictionary> {
            auto& attachment = dynamic_cast<const TTAttachment&>(object);
            return NSDictionary{{"identifier", attachment.identifier()}, {"uti", attachment.attachmentUTI()}};
        },
        [](const NSDictionary& dictionary) -> std::shared_ptr<NSObject> {
            auto identifier = stringValue(dictionary, "identifier");
            // An attachment cannot be restored without its identifier, but it can without its
            // type, which then reads as the empty string.
            if (!identifier)
                return nullptr;
            return TTAttachment::make(*identifier, stringValue(dictionary, "uti").value_or(""));
        }};
}

// The map is filled once, on the first call, so the built-in coders are in it before any
// registration and a registration for the same class replaces them. The map is shared, so a caller
// has to hold codersMutex() for as long as it uses the reference.
std::map<std::string, TTAttributeValueCoder>& coders() {
    static std::map<std::string, TTAttributeValueCoder> map = [] {
        std::map<std::string, TTAttributeValueCoder> initial;
        registerBuiltInCoders(initial);
        return initial;
    }();
    return map;
}

// Answers a copy, so the lock is released before the coder runs. A coder may therefore look up or
// register coders itself, which would deadlock on this non-recursive mutex otherwise, and a
// replacement registered meanwhile does not pull the functions away from under a running one.
std::optional<TTAttributeValueCoder> coderForClass(const std::string& className) {
    std::lock_guard lock(codersMutex());
    auto it = coders().find(className);
    if (it == coders().end())
        return std::nullopt;
    return it->second;
}

// --- NSAny <-> json ----------------------------------------------------------------------------

std::optional<json> encodeValue(const NSAny& value);

// Leaves out the entries whose value cannot be stored and keeps the others: {a: 1, b: nil} is
// written as {a: 1}. The result is never nullopt, and encodeValue() relies on that when it
// dereferences it unchecked.
std::optional<json> encodeDictionary(const NSDictionary& dictionary) {
    json entries = json::object();
    for (const auto& [key, item] : dictionary) {
        if (auto encoded = encodeValue(item))
            entries[key] = std::move(*encoded);
    }
    return entries;
}

// Booleans, numbers and strings become plain JSON; everything else becomes an object whose "$type"
// member tells decodeValue() how to read it. Dictionaries are wrapped too, with their contents
// under "entries", so one that happens to have a key "$type" is not mistaken for such a tag.
// nullopt means the value cannot be stored, and the caller decides how much is dropped with it.
std::optional<json> encodeValue(const NSAny& value) {
    const auto& storage = value.storage();
    if (auto b = std::get_if<bool>(&storage))
        return json(*b);
    if (auto i = std::get_if<int64_t>(&storage))
        return json(*i);
    if (auto d = std::get_if<double>(&storage)) {
        // JSON has no notation for NaN or an infinity, so such a number counts as one that cannot
        // be stored.
        if (!std::isfinite(*d))
            return std::nullopt;
        return json(*d);
    }
    if (auto s = std::get_if<std::string>(&storage))
        return json(*s);
    if (auto data = std::get_if<NSData>(&storage)) {
        return json{{"$type", "data"}, {"base64", data->base64EncodedString()}};
    }
    if (auto date = std::get_if<NSDate>(&storage)) {
        if (!std::isfinite(date->timeIntervalSinceReferenceDate))
            return std::nullopt;
        return json{{"$type", "date"}, {"value", date->timeIntervalSinceReferenceDate}};
    }
    if (auto array = std::get_if<NSArray>(&storage)) {
        json items = json::array();
        // One item that cannot be stored drops the whole array, since leaving out just that item
        // would move the later ones to other positions. A dictionary has no positions and loses
        // only the entry.
        for (const auto& item : *array) {
            auto encoded = encodeValue(item);
            if (!encoded)
                return std::nullopt;
            items.push_back(std::move(*encoded));
        }
        return json{{"$type", "array"}, {"items", std::move(items)}};
    }
    if (auto dictionary = std::get_if<NSDictionary>(&storage)) {
        return json{{"$type", "dictionary"}, {"entries", *encodeDictionary(*dictionary)}};
    }
    if (auto object = std::get_if<std::shared_ptr<NSObject>>(&storage)) {
        if (!*object)
            return std::nullopt;
        std::string className = (*object)->className();
        auto coder = coderForClass(className);
        // The object's own class name is tried first, so a coder registered for the mutable class
        // wins over this fallback. The name is replaced as well because it is stored and
        // decodeValue() finds the coder by it.
        if (!coder && dynamic_cast<const TTParagraphStyle*>(object->get())) {
            className = "TTParagraphStyle"; // a mutable style is stored as its immutable form
            coder = coderForClass(className);
        }
        if (!coder || !coder->encode)
            return std::nullopt;
        auto encoded = coder->encode(**object);
        if (!encoded)
            return std::nullopt;
        // The coder's dictionary is stored bare, without the "dictionary" tag; decodeValue()
        // matches this by reading "value" with decodeDictionary() directly. Values inside it go
        // through encodeValue() again, so they may themselves be tagged.
        return json{{"$type", "object"}, {"class", className}, {"value", *encodeDictionary(*encoded)}};
    }
    return std::nullopt; // nil
}

// Answers nil (with `ok` false) for anything malformed.
NSAny decodeValue(const json& value, bool& ok);

// Clears `ok` on failure but never sets it, so the caller has to pass it in as true. The walk
// stops at the first malformed item, and the half-filled dictionary answered then is not to be
// used. An item that is nil while `ok` is still true stands for an object that could not be made,
// and its key is left out.
NSDictionary decodeDictionary(const json& entries, bool& ok) {
    NSDictionary dictionary;
    if (!entries.isObject()) {
        ok = false;
        return dictionary;
    }
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        NSAny item = decodeValue(it.value(), ok);
        if (!ok)
            return dictionary;
        if (!item.isNil())
            dictionary[it.key()] = std::move(item);
    }
    return dictionary;
}

// Tells two failures apart. Malformed input clears `ok`, and fromData() then refuses the whole
// document; a well-formed object for which there is no coder, or whose decoder answers nullptr,
// gives nil with `ok` untouched, and only that value is lost.
NSAny decodeValue(const json& value, bool& ok) {
    if (value.isBoolean())
        return NSAny(value.get<bool>());
    if (value.isNumberInteger()) {
        // Whole numbers of the model are int64_t. 9223372036854775808 fits uint64_t but would turn
        // negative when converted, so it counts as malformed.
        if (value.isNumberUnsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
            ok = false;
            return {};
        }
        return NSAny(value.get<int64_t>());
    }
    if (value.isNumberFloat()) {
        if (!std::isfinite(value.get<double>())) { // the writer never writes one
            ok = false;
            return {};
        }
        return NSAny(value.get<double>());
    }
    if (value.isString())
        return NSAny(value.get<std::string>());
    // A bare JSON array or null also ends here: encodeValue() writes arrays inside a tagged object
    // and never writes null.
    if (!value.isObject() || !value.contains("$type") || !value["$type"].isString()) {
        ok = false;
        return {};
    }
    const std::string type = value["$type"].get<std::string>();
    if (type == "data") {
        auto text = value.find("base64");
        if (!text || !text->isString()) {
            ok = false;
            return {};
        }
        auto data = NSData::fromBase64(text->get<std::string>());
        if (!data) {
            ok = false;
            return {};
        }
        return NSAny(std::move(*data));
    }
    if (type == "date") {
        auto seconds = value.find("value");
        if (!seconds || !seconds->isNumber() || !std::isfinite(seconds->get<double>())) {
            ok = false;
            return {};
        }
        return NSAny(NSDate(seconds->get<double>()));
    }
    if (type == "array") {
        auto items = value.find("items");
        if (!items || !items->isArray()) {
            ok = false;
            return {};
        }
        NSArray array;
        for (const auto& item : *items) {
            // An item whose object could not be made stays in the array as nil, so the items after
            // it keep their positions.
            array.push_back(decodeValue(item, ok));
            if (!ok)
                return {};
        }
        return NSAny(std::move(array));
    }
    if (type == "dictionary") {
        auto entries = value.find("entries");
        if (!entries) {
            ok = false;
            return {};
        }
        return NSAny(decodeDictionary(*entries, ok));
    }
    if (type == "object") {
        auto className = value.find("class");
        auto body = value.find("value");
        if (!className || !className->isString() || !body) {
            ok = false;
            return {};
        }
        // Decoded before the coder is looked up, so a malformed body is an error even when the
        // class has no coder here.
        NSDictionary dictionary = decodeDictionary(*body, ok);
        if (!ok)
            return {};
        auto coder = coderForClass(className->get<std::string>());
        if (!coder || !coder->decode) {
            // A class this process cannot make (a layer that is not linked): the value is left out.
            textLog().info("No coder for stored attribute value of class %@ — dropping it",
                           className->get<std::string>());
            return {};
        }
        auto object = coder->decode(dictionary);
        if (!object)
            return {};
        return NSAny(object);
    }
    // A tag no branch above knows makes the whole document unreadable. A new kind of value
    // therefore has to be readable here before encodeValue() starts to write it.
    ok = false;
    return {};
}

// Decides in which form serializedData() stores the text, as UTF-8 has no way to carry half a
// surrogate pair. D83D DE00 is a pair and is stepped over as two units; DE00 D83D is reported at
// its first unit, and a D83D at the very end is reported because nothing follows it.
bool hasUnpairedSurrogate(const std::u16string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (NSString::isHighSurrogate(c)) {
            if (i + 1 < text.size() && NSString::isLowSurrogate(text[i + 1])) {
                ++i;
                continue;
            }
            return true;
        }
        if (NSString::isLowSurrogate(c))
            return true;
    }
    return false;
}

// Writes the low byte first whatever the byte order of the machine: 'A', 0x0041, becomes the bytes
// 41 00.
NSData utf16LittleEndianData(const std::u16string& text) {
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return NSData(std::move(bytes));
}

// An odd number of bytes cannot be whole units and is refused. Lone surrogates are let through, as
// texts that have them are the ones stored in this form.
std::optional<std::u16string> utf16FromLittleEndianData(const NSData& data) {
    if (data.length() % 2 != 0)
        return std::nullopt;
    std::u16string text;
    text.reserve(data.length() / 2);
    for (size_t i = 0; i < data.length(); i += 2) {
        text.push_back(static_cast<char16_t>(data.bytes[i] | (data.bytes[i + 1] << 8)));
    }
    return text;
}

// The version that is written and the highest one that fromData() and PlainDocumentScan accept. It
// has to rise with any change of the format that a reader of this version would misread.
constexpr int kDocumentVersion = 1;
// A text document of ours nests a handful of levels (runs, attributes, a value, its dictionary);
// one nested deeper than this is refused before it is parsed, so that hostile or damaged bytes
// (from another replica or an archive) cannot exhaust the stack of the recursive readers.
constexpr int kMaxDocumentNesting = 64;

// Both readers compare this name exactly, so changing it would make the documents already stored
// unreadable.
const char* const kDocumentFormat = "velloe-text";

NSError corruptDocument(const std::string& reason) {
    return NSError::withDescription(TTMergeableStringErrorDomain, TTMergeableStringErrorCorruptDocument,
                                    "The note text cannot be read: " + reason);
}

// U+FFFD, the character read in place of each damaged sequence.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The bytes at `at` that form one character (`valid`), or one damaged sequence to be read as one
// U+FFFD: the longest start of a well-formed sequence, at least one byte. A surrogate written in
// three bytes (a UTF-16 text converted unit by unit) is one damaged sequence, as it was one
// character, so that the text keeps its length in UTF-16 units.
size_t utf8SequenceAt(std::string_view bytes, size_t at, bool& valid) {
    // Where char is signed, a byte such as 0xC3 is negative, and the comparisons with 0x80 and
    // above would go wrong without this cast.
    auto byteAt = [&](size_t offset) { return static_cast<unsigned char>(bytes[offset]); };
    const unsigned char lead = byteAt(at);
    valid = lead < 0x80;
    if (valid)
        return 1;
    size_t continuations = 0;
    // Bounds of the next byte. Some lead bytes narrow them for the second byte only: after E0 a
    // byte below A0, or after F0 one below 90, would spell a character in more bytes than it
    // needs; after ED a byte above 9F would make a surrogate; after F4 a byte above 8F would go
    // past U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
    } else if (lead == 0xE0) {
        continuations = 2;
        low = 0xA0;
    } else if (lead == 0xED) {
        // `valid` is still false here, so ED A0 80 is reported as one damaged sequence of three
        // bytes. Without a proper third byte, as in ED A0 41, the loop below rejects the A0 and
        // the answer is one byte.
        if (at + 2 < bytes.size() && byteAt(at + 1) >= 0xA0 && byteAt(at + 1) <= 0xBF &&
            byteAt(at + 2) >= 0x80 && byteAt(at + 2) <= 0xBF)
            return 3;
        continuations = 2;
        high = 0x9F;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        continuations = 2;
    } else if (lead == 0xF0) {
        continuations = 3;
        low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        continuations = 3;
    } else if (lead == 0xF4) {
        continuations = 3;
        high = 0x8F;
    } else {
        // A continuation byte with no lead before it, or C0, C1 and F5 upwards, which begin no
        // well-formed sequence: each is a damaged sequence of its own.
        return 1;
    }
    size_t length = 1;
    // Stops at the first byte that does not fit and leaves it to be read on its own. For E2 82 41
    // the 82 is accepted and the 41 is not, so the answer is 2, and the 41 is then read as the
    // letter A.
    for (; continuations > 0; --continuations, ++length) {
        if (at + length >= bytes.size() || byteAt(at + length) < low || byteAt(at + length) > high)
            return length;
        low = 0x80;
        high = 0xBF;
    }
    valid = true;
    return length;
}

std::optional<char16_t> utf16EscapeAt(std::string_view bytes, size_t at) {
    if (at + 6 > bytes.size() || bytes[at] != '\\' || bytes[at + 1] != 'u')
        return std::nullopt;
    char16_t unit = 0;
    for (size_t offset = at + 2; offset < at + 6; ++offset) {
        const char digit = bytes[offset];
        int value = 0;
        if (digit >= '0' && digit <= '9')
            value = digit - '0';
        else if (digit >= 'a' && digit <= 'f')
            value = digit - 'a' + 10;
        else if (digit >= 'A' && digit <= 'F')
            value = digit - 'A' + 10;
        else
            return std::nullopt;
        unit = static_cast<char16_t>(unit * 16 + value);
    }
    return unit;
}

// The document's bytes with each damaged sequence inside its strings read as U+FFFD: bytes that
// are not UTF-8, raw control characters, escapes of a lone surrogate and escapes JSON does not
// know (the backslash). Bytes outside the strings are left as they are: a document whose
// structure is damaged stays unreadable. `replaced` counts the sequences.
std::string repairedDocumentText(std::string_view bytes, size_t& replaced) {
    std::string repaired;
    repaired.reserve(bytes.size());
    replaced = 0;
    auto replace = [&] {
        repaired += kReplacementCharacter;
        ++replaced;
    };
    bool inString = false;
    for (size_t at = 0; at < bytes.size();) {
        const unsigned char byte = static_cast<unsigned char>(bytes[at]);
        // Outside a string every byte is copied, and a quote on either side flips `inString`. An
        // escaped quote never gets here, because the backslash branch below takes both of its
        // bytes at once; otherwise it would seem to end the string.
        if (!inString || byte == '"') {
            inString = inString != (byte == '"');
            repaired.push_back(static_cast<char>(byte));
            ++at;
        } else if (byte < 0x20) {
            replace();
            ++at;
        } else if (byte == '\\') {
            // A backslash that is the last byte counts as followed by NUL, which begins no escape,
            // so it is replaced further down.
            const char next = at + 1 < bytes.size() ? bytes[at + 1] : '\0';
            if (next != '\0' && std::string_view("\"\\/bfnrt").find(next) != std::string_view::npos) {
                repaired.append(bytes.substr(at, 2));
                at += 2;
            } else if (auto unit = utf16EscapeAt(bytes, at)) {
                auto low = utf16EscapeAt(bytes, at + 6);
                if (*unit >= 0xD800 && *unit <= 0xDBFF && low && *low >= 0xDC00 && *low <= 0xDFFF) {
                    repaired.append(bytes.substr(at, 12));
                    at += 12;
                } else if (*unit >= 0xD800 && *unit <= 0xDFFF) {
                    replace();
                    at += 6;
                } else {
                    repaired.append(bytes.substr(at, 6));
                    at += 6;
                }
            } else {
                replace();
                ++at;
            }
        } else {
            bool valid = false;
            const size_t length = utf8SequenceAt(bytes, at, valid);
            if (valid)
                repaired.append(bytes.substr(at, length));
            else
                replace();
            at += length;
        }
    }
    return repaired;
}

} // namespace

void TTRegisterAttributeValueCoder(const std::string& className, TTAttributeValueCoder coder) {
    std::lock_guard lock(codersMutex());
    coders()[className] = std::move(coder);
}

// Filters attributes both when a document is written and when it is read, so an attribute has to
// be listed here to survive a save. One that is not listed stays on the text in memory and is left
// out of the document without notice.
bool TTIsStoredAttributeName(const std::string& name) {
    static const std::string* const names[] = {
        &TTAttributeNameParagraphStyle,     &TTAttributeNameFont,          &TTAttributeNameFontHints,
        &TTAttributeNameUnderline,          &TTAttributeNameStrikethrough, &TTAttributeNameSuperscript,
        &TTAttributeNameForegroundColor,    &TTNSLinkAttributeName,        &TTNSAttachmentAttributeName,
        &TTNSWritingDirectionAttributeName,
    };
    for (auto candidate : names) {
        if (*candidate == name)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// TTMergeableAttributedString
// ---------------------------------------------------------------------------------------------

TTMergeableAttributedString::TTMergeableAttributedString(std::string replicaID)
    : _string(std::make_shared<NSMutableAttributedString>()),
      _replicaID(replicaID.empty() ? NSUUID().UUIDString() : std::move(replicaID)) {
}

const std::u16string& TTMergeableAttributedString::string() const {
    return _string->string();
}

NSUInteger TTMergeableAttributedString::length() const {
    return _string->length();
}

namespace {
// Joins the neighbours among records [from, to) that one replica wrote at one time.
void mergeEditNeighbours(std::vector<TTTextEdit>& edits, size_t from, size_t to) {
    // Callers name the end of the stretch by adding to an index, which may point past the last
    // record, so it is cut to the size here.
    to = std::min(to, edits.size());
    size_t index = from;
    while (index + 1 < to) {
        auto& edit = edits[index];
        const auto& next = edits[index + 1];
        if (edit.replicaID == next.replicaID && edit.timestamp == next.timestamp &&
            NSMaxRange(edit.range) == next.range.location) {
            // The length is taken before the erase, after which `next` refers to another element
            // or to none. The index stays where it is so that a third record can join as well: [0,
            // 2), [2, 3) and [3, 5) of one writer and time end as [0, 5).
            edit.range.length += next.range.length;
            edits.erase(edits.begin() + static_cast<std::ptrdiff_t>(index + 1));
            --to;
        } else {
            ++index;
        }
    }
}
} // namespace

// The short way for continued typing: a change inside or at the edge of the stretch being written
// only resizes its record and moves the later ones. With the run at [10, 15), one character typed
// at 15 makes it [10, 16) and moves the records behind it by 1. False means that nothing was
// altered and recordEdit() has to do the general replacement.
bool TTMergeableAttributedString::extendWritingRun(NSRange replaced, NSUInteger insertedLength,
                                                   NSDate timestamp) {
    // Both ends are inclusive: an empty range at the run's start or directly behind its last
    // character still belongs to it.
    if (!_writingRun || replaced.location < _writingRun->location ||
        NSMaxRange(replaced) > NSMaxRange(*_writingRun))
        return false;
    // _writingRun is a copy of a record's range and not a pointer into _edits, so the record is
    // searched for again by its location. If the record found differs in place, length or writer,
    // the copy is out of date and the general way is taken.
    auto run = std::lower_bound(
        _edits.begin(), _edits.end(), _writingRun->location,
        [](const TTTextEdit& edit, NSUInteger location) { return edit.range.location < location; });
    if (run == _edits.end() || run->range.location != _writingRun->location ||
        run->range.length != _writingRun->length || run->replicaID != _replicaID)
        return false;
    // Subtracting before adding keeps the unsigned arithmetic from going below zero: the replaced
    // range lies within the run, so it is no longer than the run. The same holds for the records
    // behind it, whose locations are at least the run's end.
    const NSUInteger length = run->range.length - replaced.length + insertedLength;
    for (auto later = run + 1; later != _edits.end(); ++later)
        later->range.location = later->range.location - replaced.length + insertedLength;
    if (length == 0) {
        // The records on either side may now meet: one writer's at one time are one record.
        const auto index = static_cast<size_t>(run - _edits.begin());
        _edits.erase(run);
        _writingRun.reset();
        // After the erase the two records that may meet stand at index - 1 and index; the end is
        // exclusive, hence index + 1. The index was taken beforehand because the erase invalidates
        // `run`.
        mergeEditNeighbours(_edits, index == 0 ? 0 : index - 1, index + 1);
        return true;
    }
    run->range.length = length;
    // The record tells when its characters were last written.
    if (insertedLength > 0 && run->timestamp < timestamp)
        run->timestamp = timestamp;
    // With its new time the record can match the one directly behind it in writer and time, and
    // the two are then joined. That record's location was already moved above, so it can be
    // compared with the new end.
    if (auto next = run + 1; next != _edits.end() && next->replicaID == run->replicaID &&
                             next->timestamp == run->timestamp &&
                             next->range.location == NSMaxRange(run->range)) {
        run->range.length += next->range.length;
        _edits.erase(next);
    }
    // Has to come after the joining: the next call accepts the run only if this range equals the
    // record's exactly.
    _writingRun = run->range;
    return true;
}

// Brings the records in line with a text that has already changed; `replaced` is the range as it
// was before the change. Records it meets are cut back to what sticks out, the new characters get
// a record of their own, and later records move. If replica B inserts 3 characters at 4 into a
// record [0, 10) of A, the result is A [0, 4), B [4, 7) and A [7, 13).
void TTMergeableAttributedString::recordEdit(NSRange replaced, NSUInteger insertedLength, NSDate timestamp) {
    if (extendWritingRun(replaced, insertedLength, timestamp))
        return;
    const NSUInteger start = replaced.location;
    const NSUInteger end = NSMaxRange(replaced);
    // Signed, because a change can shorten the text: 5 characters replaced by 2 move the later
    // records by -3.
    const int64_t delta = static_cast<int64_t>(insertedLength) - static_cast<int64_t>(replaced.length);
    auto shifted = [delta](NSUInteger location) {
        return static_cast<NSUInteger>(static_cast<int64_t>(location) + delta);
    };
    // A new run of writing starts with characters put in elsewhere; one that lies wholly before
    // or after a deletion stays open.
    if (insertedLength > 0 ||
        (_writingRun && end > _writingRun->location && start < NSMaxRange(*_writingRun)))
        _writingRun.reset();
    else if (_writingRun && end <= _writingRun->location)
        _writingRun->location = shifted(_writingRun->location);
    // The records are in text order without overlap, so those the change meets are one stretch of
    // them, found by halving: a change costs the records it meets, not every record of the text
    // (a long session makes thousands). Only the locations of the records after it move.
    auto first = std::partition_point(_edits.begin(), _edits.end(), [start](const TTTextEdit& edit) {
        // With `<=` here and `<` in the next search, records that only touch the change are not
        // met. An insertion at 4 between [0, 4) and [4, 8) meets neither, so `first` equals `last`
        // and both records stay whole.
        return NSMaxRange(edit.range) <= start;
    });
    auto last = std::partition_point(first, _edits.end(),
                                     [end](const TTTextEdit& edit) { return edit.range.location < end; });
    // What the met records keep before and after the replaced characters, and the new record.
    std::vector<TTTextEdit> pieces;
    // Only the first and the last met record can stick out of the replaced range; those between
    // them lie inside it and vanish. When the change falls inside a single record, both remaining
    // pieces come from that one.
    if (first != last) {
        if (first->range.location < start)
            pieces.push_back(TTTextEdit{first->replicaID, first->timestamp,
                                        NSMakeRange(first->range.location, start - first->range.location)});
    }
    // A pure deletion adds no record: the records speak only of characters that are still in the
    // text.
    if (insertedLength > 0)
        pieces.push_back(TTTextEdit{_replicaID, timestamp, NSMakeRange(start, insertedLength)});
    if (first != last) {
        const auto& met = *(last - 1);
        if (NSMaxRange(met.range) > end)
            pieces.push_back(TTTextEdit{met.replicaID, met.timestamp,
                                        NSMakeRange(shifted(end), NSMaxRange(met.range) - end)});
    }
    // Done while `last` still points at the first record behind the change, as the splice below
    // invalidates it. The pieces already have their new locations and must not be moved again.
    for (auto later = last; later != _edits.end(); ++later)
        later->range.location = shifted(later->range.location);
    // Kept as numbers because inserting into the vector or erasing from it invalidates the
    // iterators.
    const auto at = static_cast<size_t>(first - _edits.begin());
    const auto removed = static_cast<size_t>(last - first);
    // Put in place of the met records (moved assignments where their counts agree).
    const size_t common = std::min(removed, pieces.size());
    std::move(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(common),
              _edits.begin() + static_cast<std::ptrdiff_t>(at));
    // Three pieces for one met record mean one assignment and two insertions; one piece for four
    // met records means one assignment and three erasures.
    if (pieces.size() > removed)
        _edits.insert(_edits.begin() + static_cast<std::ptrdiff_t>(at + common),
                      std::make_move_iterator(pieces.begin() + static_cast<std::ptrdiff_t>(common)),
                      std::make_move_iterator(pieces.end()));
    else
        _edits.erase(_edits.begin() + static_cast<std::ptrdiff_t>(at + common),
                     _edits.begin() + static_cast<std::ptrdiff_t>(at + removed));
    // Neighbours written by the same replica at the same time are one record: the seams of what
    // was put in are the only places new neighbours meet.
    mergeEditNeighbours(_edits, at == 0 ? 0 : at - 1, at + pieces.size() + 1);
    // The record that now holds the first new character becomes the open run, which
    // extendWritingRun() can then resize. It is searched for after the merging, which may have
    // joined it to a neighbour, and its whole range is kept because that method compares it with
    // the record's.
    if (insertedLength > 0) {
        auto holding = std::partition_point(_edits.begin(), _edits.end(), [start](const TTTextEdit& edit) {
            return NSMaxRange(edit.range) <= start;
        });
        if (holding != _edits.end() && holding->replicaID == _replicaID &&
            NSLocationInRange(start, holding->range))
            _writingRun = holding->range;
    }
}

// The range is clamped once, so the string and the records are given the same one. The string
// changes first, then the records, and the observers are called last, when the two agree again.
// Replacing nothing with nothing returns early: it is neither counted nor announced.
void TTMergeableAttributedString::replaceCharactersInRange(NSRange range,
                                                           const NSAttributedString& replacement,
                                                           NSDate timestamp) {
    range = NSClampRange(range, length());
    if (range.length == 0 && replacement.length() == 0)
        return;
    _string->replaceCharactersInRange(range, replacement);
    recordEdit(range, replacement.length(), timestamp);
    didChange();
}

void TTMergeableAttributedString::replaceCharactersInRange(NSRange range,
                                                           const NSAttributedString& replacement) {
    replaceCharactersInRange(range, replacement, NSDate::now());
}

void TTMergeableAttributedString::replaceCharactersInRange(NSRange range, const std::u16string& characters) {
    range = NSClampRange(range, length());
    if (range.length == 0 && characters.empty())
        return;
    _string->replaceCharactersInRange(range, std::u16string_view(characters));
    recordEdit(range, characters.size(), NSDate::now());
    didChange();
}

// A location behind the end is pulled back to it, which makes the insertion an append.
void TTMergeableAttributedString::insertAttributedString(const NSAttributedString& string,
                                                         NSUInteger location) {
    replaceCharactersInRange(NSMakeRange(std::min(location, length()), 0), string);
}

void TTMergeableAttributedString::appendAttributedString(const NSAttributedString& string) {
    replaceCharactersInRange(NSMakeRange(length(), 0), string);
}

// Deleting is replacing with an empty string, so an empty range changes nothing and calls no
// observer.
void TTMergeableAttributedString::deleteCharactersInRange(NSRange range) {
    replaceCharactersInRange(range, NSAttributedString());
}

// The whole text counts as replaced, even where the old and new characters agree: one record of
// this replica covers the new text afterwards, or none when it is empty, and earlier writers are
// forgotten.
void TTMergeableAttributedString::setAttributedString(const NSAttributedString& string) {
    replaceCharactersInRange(NSMakeRange(0, length()), string);
}

// Like the three methods below, this leaves _edits alone, as the records tell who wrote the
// characters and not who formatted them. It still counts as a change and calls the observers, even
// when the clamped range is empty.
void TTMergeableAttributedString::setAttributes(const NSAttributes& attributes, NSRange range) {
    _string->setAttributes(attributes, NSClampRange(range, length()));
    didChange();
}

void TTMergeableAttributedString::addAttribute(const std::string& name, const NSAny& value, NSRange range) {
    _string->addAttribute(name, value, NSClampRange(range, length()));
    didChange();
}

void TTMergeableAttributedString::addAttributes(const NSAttributes& attributes, NSRange range) {
    _string->addAttributes(attributes, NSClampRange(range, length()));
    didChange();
}

void TTMergeableAttributedString::removeAttribute(const std::string& name, NSRange range) {
    _string->removeAttribute(name, NSClampRange(range, length()));
    didChange();
}

// Puts given records in place of the present ones, in the shape recordEdit() needs for its
// searches: within the text, in text order, none empty and none overlapping. Records that already
// have this shape are moved in; others are worked out afresh character by character. The writing
// run is closed first, as its range may fit none of the new records.
void TTMergeableAttributedString::setEdits(std::vector<TTTextEdit> edits) {
    _writingRun.reset();
    const NSUInteger textLength = length();
    // Records already as the loop below would leave them (of the text, in order without overlap,
    // no two neighbours of one writer at one time), as an undo puts back those of an earlier
    // state, are taken as they are: they cost their number, not the text's length.
    const TTTextEdit* previous = nullptr;
    // Each record is tested against the one before it. Touching is allowed, as in [0, 4) and [4,
    // 6), unless both have the same writer and time and should have been one record.
    const bool inOrder = std::all_of(edits.begin(), edits.end(), [&](const TTTextEdit& edit) {
        const bool fits = edit.range.length > 0 && NSRangeIsWithin(edit.range, textLength) &&
                          (!previous || (edit.range.location >= NSMaxRange(previous->range) &&
                                         !(edit.range.location == NSMaxRange(previous->range) &&
                                           edit.replicaID == previous->replicaID &&
                                           edit.timestamp == previous->timestamp)));
        previous = &edit;
        return fits;
    });
    if (inOrder) {
        _edits = std::move(edits);
        didChange();
        return;
    }
    std::vector<TTTextEdit> valid;
    for (auto& edit : edits) {
        edit.range = NSClampRange(edit.range, textLength);
        if (edit.range.length > 0)
            valid.push_back(std::move(edit));
    }
    // Apply in time order so that the later edit owns the characters two records claim.
    std::stable_sort(valid.begin(), valid.end(),
                     [](const TTTextEdit& a, const TTTextEdit& b) { return a.timestamp < b.timestamp; });
    // Every character points to the last record in time order that claims it: A [0, 6) at time 1
    // and B [4, 8) at time 2 leave A [0, 4) and B [4, 8). At equal times the stable sort lets the
    // one later in the list win. The pointers lead into `valid`, which must not change until the
    // result is built.
    std::vector<const TTTextEdit*> byCharacter(textLength, nullptr);
    for (const auto& edit : valid) {
        for (NSUInteger i = edit.range.location; i < NSMaxRange(edit.range); ++i)
            byCharacter[i] = &edit;
    }
    std::vector<TTTextEdit> result;
    for (NSUInteger i = 0; i < textLength; ++i) {
        const TTTextEdit* edit = byCharacter[i];
        if (!edit)
            continue;
        // Compares writer and time and not the pointers, so touching records that agree in both
        // become one. A character no record claims leaves a gap, which the next record does not
        // bridge.
        if (!result.empty() && NSMaxRange(result.back().range) == i &&
            result.back().replicaID == edit->replicaID && result.back().timestamp == edit->timestamp) {
            ++result.back().range.length;
        } else {
            result.push_back(TTTextEdit{edit->replicaID, edit->timestamp, NSMakeRange(i, 1)});
        }
    }
    _edits = std::move(result);
    didChange();
}

// Answers a copy of the range with each character's writer and time laid over it as attributes;
// the note itself is unchanged. The time is in seconds since 1970, while the stored document
// counts from the reference date. Records are located in the whole text and the copy starts at 0:
// for the range [10, 20) a record [8, 14) overlaps in [10, 14) and is put on [0, 4).
NSAttributedString TTMergeableAttributedString::authorAttributedString(NSRange range) const {
    range = NSClampRange(range, length());
    NSMutableAttributedString result(_string->attributedSubstringFromRange(range));
    for (const auto& edit : _edits) {
        NSRange overlap = NSIntersectionRange(edit.range, range);
        if (overlap.length == 0)
            continue;
        NSRange local = NSMakeRange(overlap.location - range.location, overlap.length);
        result.addAttributes(
            NSAttributes{{TTAttributeNameReplicaID, NSAny(edit.replicaID)},
                         {TTAttributeNameTimestamp, NSAny(edit.timestamp.timeIntervalSince1970())}},
            local);
    }
    return result;
}

// Names each writer once, in the order in which their first records stand in the text. Characters
// without a record add nobody.
std::vector<std::string> TTMergeableAttributedString::replicaIDsOfEdits() const {
    std::vector<std::string> result;
    for (const auto& edit : _edits) {
        if (std::find(result.begin(), result.end(), edit.replicaID) == result.end())
            result.push_back(edit.replicaID);
    }
    return result;
}

// The count rises before the observers run, so one that reads it sees the new value. They are
// called from a copy of the list: an observer added during the round is first called at the next
// change, and one removed by another may still be called in this round. An observer that changes
// the text enters this method again before the others are told.
void TTMergeableAttributedString::didChange() {
    ++_changeCount;
    if (_observers.empty())
        return;
    auto observers = _observers; // an observer may remove itself
    for (auto& [token, observer] : observers) {
        if (observer)
            observer();
    }
}

// Tokens count up and are not handed out again, so removing an observer twice removes no other
// one.
uint64_t TTMergeableAttributedString::addChangeObserver(std::function<void()> observer) {
    uint64_t token = _nextObserverToken++;
    _observers.emplace_back(token, std::move(observer));
    return token;
}

void TTMergeableAttributedString::removeChangeObserver(uint64_t token) {
    std::erase_if(_observers, [token](const auto& entry) { return entry.first == token; });
}

// Text, attributes and edit records all count. The replica ID, change count, observers and read
// damage do not, so copies of a note held by two replicas can be equal.
bool TTMergeableAttributedString::isEqual(const NSObject& other) const {
    auto string = dynamic_cast<const TTMergeableAttributedString*>(&other);
    return string && string->_string->isEqualToAttributedString(*_string) && string->_edits == _edits;
}

std::string TTMergeableAttributedString::description() const {
    return fmt::format("<TTMergeableAttributedString length={} edits={}>", length(), _edits.size());
}

// --- the persisted document --------------------------------------------------------------------

NSData TTMergeableAttributedString::serializedData() const {
    // Written as it goes, members in byte order as documents have always been written: a note is
    // saved whole (a paste saves at once), so no tree of the whole document is built first.
    auto scalar = [](NSJSONValue value) { return value.dump(); };
    // The members are written by hand in sorted order, so a new one has to be put at its place in
    // the code: "title" would go between "text" and "version".
    std::string out = "{\"edits\":[";
    bool first = true;
    for (const auto& edit : _edits) {
        // JSON has no infinities: such a time is written as the reference date.
        const double time = std::isfinite(edit.timestamp.timeIntervalSinceReferenceDate)
                                ? edit.timestamp.timeIntervalSinceReferenceDate
                                : 0.0;
        out += first ? "{\"length\":" : ",{\"length\":";
        first = false;
        out += scalar(edit.range.length);
        out += ",\"location\":";
        out += scalar(edit.range.location);
        out += ",\"replica\":";
        // Written through the JSON writer like the other values, so that a quote or backslash in
        // the ID is escaped and does not end the string early.
        out += scalar(edit.replicaID);
        out += ",\"time\":";
        out += scalar(time);
        out += '}';
    }
    out += "],\"format\":";
    out += scalar(kDocumentFormat);
    out += ",\"runs\":[";
    const std::u16string& text = string();
    // Runs that differ only in attributes that are not stored become one.
    std::string runAttributes;
    uint64_t runLength = 0;
    bool anyRun = false;
    // Writes the run collected so far. For an empty text there is none, and "runs" is written as
    // an empty array, which fromData() accepts because nothing needs covering.
    auto endRun = [&] {
        if (!anyRun)
            return;
        // Each run ends with '}', so a '[' as the last byte means that this is the first one and
        // needs no comma.
        out += out.back() == '[' ? "{\"attributes\":" : ",{\"attributes\":";
        out += runAttributes;
        out += ",\"length\":";
        out += scalar(runLength);
        out += '}';
    };
    _string->enumerateAttributesInRange(NSMakeRange(0, text.size()), NSAttributedStringEnumerationOptions{},
                                        [&](const NSAttributes& attributes, NSRange range, bool&) {
                                            json stored = json::object();
                                            for (const auto& [name, value] : attributes) {
                                                if (!TTIsStoredAttributeName(name))
                                                    continue;
                                                // A listed attribute whose value cannot be stored is
                                                // dropped, but its characters still count in the
                                                // run's length. The runs thus go on covering the
                                                // whole text, as fromData() demands.
                                                if (auto encoded = encodeValue(value))
                                                    stored[name] = std::move(*encoded);
                                            }
                                            // The keys are sorted so that equal attributes give
                                            // equal strings; the comparison below rests on that,
                                            // and so does the joining of runs.
                                            std::string written =
                                                stored.dump(NSJSONWriteOptions{.sortedKeys = true});
                                            if (anyRun && written == runAttributes) {
                                                runLength += range.length;
                                                return;
                                            }
                                            endRun();
                                            anyRun = true;
                                            runAttributes = std::move(written);
                                            runLength = range.length;
                                        });
    // The last run is still pending when the enumeration ends. Without this call the runs would
    // fall short of the text and fromData() would refuse the document.
    endRun();
    if (hasUnpairedSurrogate(text)) {
        out += "],\"utf16\":";
        out += scalar(utf16LittleEndianData(text).base64EncodedString());
    } else {
        out += "],\"text\":";
        out += scalar(NSUTF8(text));
    }
    out += ",\"version\":";
    out += scalar(kDocumentVersion);
    out += '}';
    return NSData::fromString(out);
}

namespace {
// Two paragraphs of one text never share an identity (a tracking UUID or a checklist item): a
// paragraph that repeats one an earlier paragraph has (a checklist drag once wrote such notes)
// gets one of its own, done as it was.
void renewRepeatedParagraphIdentities(NSMutableAttributedString& text) {
    const std::u16string& characters = text.string();
    auto isBreak = [](char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2029; };
    std::map<std::string, NSUInteger> paragraphOf; // an identity and the paragraph that has it
    // Collected during the enumeration and applied after it, so that the attributes do not change
    // while their runs are being walked.
    std::vector<std::pair<NSRange, std::shared_ptr<TTParagraphStyle>>> renewed;
    NSUInteger renewedParagraph = NSNotFound;
    TTParagraphIdentityRenewal renewal;
    // `scanned` only moves forward, and `paragraphStart` is where the paragraph it has reached
    // begins. Each character is thus looked at once here, although the runs come in pieces and
    // some are skipped.
    NSUInteger paragraphStart = 0, scanned = 0;
    text.enumerateAttribute(
        TTAttributeNameParagraphStyle, NSMakeRange(0, characters.size()),
        NSAttributedStringEnumerationOptions{}, [&](const NSAny& value, NSRange run, bool&) {
            auto style = value.object<TTParagraphStyle>();
            if (!style || (style->trackingUUID().empty() && !style->todo()))
                return;
            // Equal styles of neighbouring paragraphs read as one run: each paragraph on its own.
            for (NSUInteger piece = run.location; piece < NSMaxRange(run);) {
                // Catches up to the piece, over skipped runs as well. In "ab\ncd" a piece at 3
                // passes the break at 2, which sets the paragraph's start to 3.
                for (; scanned < piece; ++scanned)
                    if (isBreak(characters[scanned]))
                        paragraphStart = scanned + 1;
                NSUInteger end = piece;
                while (end < NSMaxRange(run) && !isBreak(characters[end]))
                    ++end;
                // A break belongs to the paragraph it ends, but a piece never leaves its run. A
                // run [0, 6) over "ab\ncd\n" is cut into [0, 3) and [3, 6).
                end = std::min(end + 1, NSMaxRange(run));
                bool repeated = false;
                for (const std::string* identity :
                     {&style->trackingUUID(), style->todo() ? &style->todo()->uuid() : nullptr}) {
                    if (!identity || identity->empty())
                        continue;
                    // emplace() keeps the first paragraph that had the identity. A further piece
                    // of that same paragraph finds its own start and is no repeat; the same UUID
                    // in paragraphs starting at 0 and at 6 marks the second one. The style's two
                    // identities are both entered, even when the first already proved a repeat.
                    auto [it, first] = paragraphOf.emplace(*identity, paragraphStart);
                    repeated = repeated || (!first && it->second != paragraphStart);
                }
                if (repeated) {
                    if (renewedParagraph != paragraphStart) {
                        renewedParagraph = paragraphStart;
                        renewal = TTParagraphIdentityRenewal(); // each paragraph an identity of its own
                    }
                    renewed.emplace_back(NSMakeRange(piece, end - piece), renewal.renewed(*style)->copy());
                }
                piece = end;
            }
        });
    for (const auto& [range, style] : renewed)
        text.addAttribute(TTAttributeNameParagraphStyle, NSAny(style), range);
}
} // namespace

// Works from the outside in: nesting, JSON, format and version, then text, runs and edit records.
// Errors are answered before the result object is made, so a refused document leaves nothing half
// built. Damage inside strings and unusable edit records are put up with and reported in
// _readDamage; a damaged structure is refused. Loading calls no observer and leaves the change
// count at 0.
std::expected<std::shared_ptr<TTMergeableAttributedString>, NSError>
TTMergeableAttributedString::fromData(const NSData& data, std::string replicaID) {
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.length());
    if (!SVJSONNestingWithinLimit(bytes, kMaxDocumentNesting))
        return std::unexpected(corruptDocument("nested too deeply"));
    ReadDamage damage;
    auto parsed = json::parse(bytes);
    // A string another writer damaged (a byte that is not UTF-8, a raw NUL, a lone surrogate's
    // escape) costs its own characters: read again with U+FFFD in their place. A whole document
    // never needs it, so it costs a whole document nothing.
    auto textOf = [](const std::expected<json, NSJSONParseError>& parsed) {
        return parsed && parsed->isObject() ? parsed->find("text") : nullptr;
    };
    if (auto text = textOf(parsed);
        !parsed || !parsed->isObject() || (text && text->isString() && !NSIsValidUTF8(text->string()))) {
        // If nothing was replaced, a second parse could not end differently and is left out. The
        // count of replaced sequences also loosens the checks of the run lengths further down.
        std::string repaired = repairedDocumentText(bytes, damage.replacedSequences);
        if (damage.replacedSequences > 0)
            parsed = json::parse(repaired);
    }
    if (!parsed || !parsed->isObject())
        return std::unexpected(corruptDocument("not a JSON document"));
    const json& document = *parsed;
    auto format = document.find("format");
    if (!format || !format->isString() || format->get<std::string>() != kDocumentFormat) {
        return std::unexpected(corruptDocument("unknown format"));
    }
    auto version = document.find("version");
    if (!version || !version->isNumberInteger()) {
        return std::unexpected(corruptDocument("no version"));
    }
    // Tested before the text and the runs are looked at, so a newer document is reported as newer
    // even if those members have changed their shape.
    if (version->get<int64_t>() > kDocumentVersion) {
        return std::unexpected(NSError::withDescription(TTMergeableStringErrorDomain,
                                                        TTMergeableStringErrorUnsupportedVersion,
                                                        "The note text was written by a newer version."));
    }

    std::u16string text;
    // "text" goes before "utf16": when it is there but bad, the document is refused and "utf16" is
    // not tried.
    if (auto utf8 = document.find("text"); utf8) {
        if (!utf8->isString())
            return std::unexpected(corruptDocument("text is not a string"));
        const auto& bytes = utf8->string();
        if (!NSIsValidUTF8(bytes))
            return std::unexpected(corruptDocument("text is not UTF-8"));
        text = NSUTF16(bytes);
    } else if (auto utf16 = document.find("utf16"); utf16 && utf16->isString()) {
        auto bytes = NSData::fromBase64(utf16->get<std::string>());
        // Bad base64 and an odd number of bytes both end up as nullopt and give the same error.
        auto decoded = bytes ? utf16FromLittleEndianData(*bytes) : std::nullopt;
        if (!decoded)
            return std::unexpected(corruptDocument("bad UTF-16 text"));
        text = std::move(*decoded);
    } else {
        return std::unexpected(corruptDocument("no text"));
    }

    auto runs = document.find("runs");
    if (!runs || !runs->isArray())
        return std::unexpected(corruptDocument("no runs"));
    std::vector<std::pair<NSUInteger, NSAttributes>> decodedRuns;
    // Sum of the run lengths so far, in UTF-16 units. No run is let past the end of the text, so
    // `text.size() - covered` cannot wrap below zero.
    NSUInteger covered = 0;
    for (const auto& run : *runs) {
        if (!run.isObject())
            return std::unexpected(corruptDocument("bad run"));
        auto runLength = run.find("length");
        auto attributes = run.find("attributes");
        if (!runLength || !runLength->isNumberUnsigned() || !attributes || !attributes->isObject()) {
            return std::unexpected(corruptDocument("bad run"));
        }
        NSUInteger length = runLength->get<uint64_t>();
        // A repaired sequence may be read as fewer or more units than its writer counted: the
        // runs then lie over as much of the text as they reach.
        if (length > text.size() - covered && damage.replacedSequences > 0)
            length = text.size() - covered;
        // Compared with what is left and not by adding to `covered`, which a huge stored length
        // could make overflow.
        if (length > text.size() - covered)
            return std::unexpected(corruptDocument("runs overrun the text"));
        bool ok = true;
        NSAttributes decoded;
        for (auto it = attributes->begin(); it != attributes->end(); ++it) {
            // Only the stored attributes are read: a name the writer never writes (from a damaged
            // or foreign document) is left out, as it would be on the next save.
            if (!TTIsStoredAttributeName(it.key()))
                continue;
            NSAny value = decodeValue(it.value(), ok);
            if (!ok)
                return std::unexpected(corruptDocument("bad attribute value for " + it.key()));
            if (!value.isNil())
                decoded[it.key()] = std::move(value);
        }
        covered += length;
        decodedRuns.emplace_back(length, std::move(decoded));
    }
    // Only a repaired text may be longer than its runs, and the last run is then stretched: 10
    // units with runs of 4 and 5 are read as 4 and 6. In an undamaged document a gap means that
    // the runs belong to another text, so it is an error.
    if (covered != text.size() && damage.replacedSequences > 0 && !decodedRuns.empty())
        decodedRuns.back().first += text.size() - covered;
    else if (covered != text.size())
        return std::unexpected(corruptDocument("runs do not cover the text"));

    auto result = make(std::move(replicaID));
    // Goes straight to the string. This class's own replaceCharactersInRange() would record the
    // whole text as written by this replica just now.
    result->_string->replaceCharactersInRange(NSMakeRange(0, 0), std::u16string_view(text));
    NSUInteger location = 0;
    for (auto& [length, attributes] : decodedRuns) {
        if (length > 0)
            result->_string->setAttributes(attributes, NSMakeRange(location, length));
        location += length;
    }
    // Looks at the paragraph styles, so it has to follow the loop that sets them.
    renewRepeatedParagraphIdentities(*result->_string);

    // An edit record only says who wrote some characters: one that cannot be used (not an object,
    // no replica, a time or range that is not a number, a range outside the text, empty or
    // overlapping the one before) is left out, and the text and the other records are read.
    if (auto edits = document.find("edits"); edits && !edits->isArray()) {
        // Counted as one record left out, since there is no list whose entries could be counted.
        damage.editsLeftOut = 1;
    } else if (edits) {
        // End of the last record taken over. It keeps the order recordEdit() needs for its
        // searches: after [0, 5) a record [3, 8) is left out, and a following [5, 9) is still
        // taken, because a record left out does not move this mark.
        NSUInteger previousEnd = 0;
        for (const auto& edit : *edits) {
            const bool whole = edit.isObject() && edit["replica"].isString() && edit["time"].isNumber() &&
                               std::isfinite(edit["time"].get<double>()) &&
                               edit["location"].isNumberUnsigned() && edit["length"].isNumberUnsigned();
            const NSRange range =
                whole ? NSMakeRange(edit["location"].get<uint64_t>(), edit["length"].get<uint64_t>())
                      : NSMakeRange(0, 0);
            if (!whole || !NSRangeIsWithin(range, text.size()) || range.location < previousEnd ||
                range.length == 0) {
                ++damage.editsLeftOut;
                continue;
            }
            previousEnd = NSMaxRange(range);
            result->_edits.push_back(
                TTTextEdit{edit["replica"].get<std::string>(), NSDate(edit["time"].get<double>()), range});
        }
    }
    result->_readDamage = damage;
    result->_changeCount = 0;
    return result;
}

namespace {
// A scan of a document in the one shape a plain text is written in (members in any order, spaces
// anywhere): {"edits":[],"format":"velloe-text","runs":[{"attributes":{},"length":N}...],
// "text":"...","version":1}. Anything else stops it, so that fromData decides.
class PlainDocumentScan : SVJSONCursor {
public:
    explicit PlainDocumentScan(std::string_view bytes) : SVJSONCursor(bytes) {}

    // The text's UTF-8, true; false for any document of another shape.
    bool scan(std::string& text) {
        if (!take('{'))
            return false;
        // A flag is set once its member has been read and found good, and each branch tests its
        // own, so a repeated member fits none of them. "edits" may be absent, as it may for
        // fromData(); the other four have to be there.
        bool format = false, version = false, hasText = false, runs = false, edits = false;
        uint64_t covered = 0;
        do {
            std::string_view name;
            if (!rawString(name) || !take(':'))
                return false;
            if (name == "format" && !format) {
                std::string_view value;
                format = rawString(value) && value == kDocumentFormat;
                if (!format)
                    return false;
            } else if (name == "version" && !version) {
                version = versionWithin();
                if (!version)
                    return false;
            } else if (name == "text" && !hasText) {
                hasText = string(text);
                if (!hasText)
                    return false;
            } else if (name == "runs" && !runs) {
                runs = runLengths(covered);
                if (!runs)
                    return false;
            } else if (name == "edits" && !edits) {
                edits = take('[') && take(']');
                if (!edits)
                    return false;
            } else {
                return false; // a member of another writer, or one given twice
            }
        } while (take(','));
        if (!take('}') || !format || !version || !hasText || !runs)
            return false;
        skipSpace();
        // Nothing may follow the closing brace, and the runs have to cover the text exactly,
        // counted in UTF-16 units and not in bytes: "é" takes two bytes but a length of 1. The
        // comparison waits until here because "runs" may stand before "text".
        return _at == _bytes.size() && NSIsValidUTF8(text) && covered == NSUTF16Length(text);
    }

private:
    // Digits without a sign, fraction or exponent, within 64 bits.
    bool unsignedNumber(uint64_t& value) {
        skipSpace();
        const size_t start = _at;
        value = 0;
        while (_at < _bytes.size() && _bytes[_at] >= '0' && _bytes[_at] <= '9') {
            const uint64_t digit = static_cast<uint64_t>(_bytes[_at] - '0');
            // Tested before multiplying, which could overflow. With 1844674407370955161 read so
            // far, a 5 still fits and gives the largest uint64_t, while a 6 is refused.
            if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
                return false;
            value = value * 10 + digit;
            ++_at;
        }
        const size_t digits = _at - start;
        // JSON allows no leading zero: 0 passes, 07 does not, and neither does a place without any
        // digit.
        if (digits == 0 || (digits > 1 && _bytes[start] == '0'))
            return false;
        // The digits may be only the start of 1.5 or 1e3. Such a number is left to fromData() and
        // not read as 1.
        return _at == _bytes.size() || (_bytes[_at] != '.' && _bytes[_at] != 'e' && _bytes[_at] != 'E' &&
                                        _bytes[_at] != '-' && _bytes[_at] != '+');
    }
    bool versionWithin() {
        uint64_t version = 0;
        return unsignedNumber(version) && version <= static_cast<uint64_t>(kDocumentVersion);
    }
    // [{"attributes":{},"length":N}, ...]: the lengths' sum, each run within what is left of it.
    bool runLengths(uint64_t& covered) {
        if (!take('['))
            return false;
        // An empty list leaves the sum at 0, which scan() accepts only together with an empty
        // text.
        if (take(']'))
            return true;
        do {
            if (!take('{'))
                return false;
            bool attributes = false, length = false;
            do {
                std::string_view name;
                if (!rawString(name) || !take(':'))
                    return false;
                if (name == "attributes" && !attributes) {
                    // Only an empty attributes object passes, so the scan of a formatted note ends
                    // here at its first formatted run.
                    attributes = take('{') && take('}');
                    if (!attributes)
                        return false;
                } else if (name == "length" && !length) {
                    uint64_t value = 0;
                    // A text has no more UTF-16 units than its document has bytes, so a greater
                    // length or sum cannot be right. Bounding the value first also keeps the
                    // addition from overflowing.
                    length =
                        unsignedNumber(value) && value <= _bytes.size() && covered + value <= _bytes.size();
                    if (!length)
                        return false;
                    covered += value;
                } else {
                    return false;
                }
            } while (take(','));
            if (!take('}') || !attributes || !length)
                return false;
        } while (take(','));
        return take(']');
    }
};
} // namespace

// Adds the text behind what `into` already holds, with no separator. The scan fills a string of
// its own, as it can still fail after it has read the text, so on false `into` is as it was and
// the document has to go through fromData().
bool TTMergeableAttributedString::appendPlainTextOfData(std::string_view data, std::u16string& into) {
    std::string text;
    if (!PlainDocumentScan(data).scan(text))
        return false;
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        into.append(text.begin(), text.end()); // ASCII: each byte its own code unit
    else
        into += NSUTF16(text);
    return true;
}

// The constants TTMergeableAttributedString.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const NSErrorDomain TTMergeableStringErrorDomain = "TTMergeableStringErrorDomain";
