/*
 * Checks JSON on two levels. NSJSONSerialization turns text into NSAny values and back, and the
 * record functions move a struct's fields through an encoder and a decoder by way of its own
 * encodeJSON and decodeJSON. Child and Record are the sample structs; Record holds a vector of
 * Child, so coding one runs the other. Failures come back inside std::expected, and the tests look
 * at the error code as well as at the refusal.
 */
#include <gtest/gtest.h>

#include "foundation/NSJSON.h"
#include "foundation/NSJSONCoder.h"

TEST(NSJSONSerializationTest, ReadsValuesAndKeepsNullApartFromMissing) {
    // The number under "big" is 2^64 - 1, above the int64 maximum of 9223372036854775807, so it
    // cannot stay an integer here. "count" fits and "ratio" has a fraction, which gives one
    // example of each way a number is read.
    auto value = NSJSONSerialization::JSONObjectWithString(
        R"({"title": "Note", "count": 3, "ratio": 0.5, "big": 18446744073709551615, "pinned": true,
            "folder": null, "tags": ["a", 1], "nested": {"x": -1}})");
    ASSERT_TRUE(value);
    const NSDictionary& d = *value->dictionary();
    EXPECT_EQ(NSDictionaryValue(d, "title"), NSAny("Note"));
    EXPECT_TRUE(NSDictionaryValue(d, "count").is<int64_t>());
    EXPECT_TRUE(NSDictionaryValue(d, "ratio").is<double>());
    EXPECT_TRUE(NSDictionaryValue(d, "big").is<double>()) << "beyond int64 reads as a double";
    EXPECT_EQ(NSDictionaryValue(d, "pinned"), NSAny(true));
    // A null member is stored under its key as a nil NSAny, so contains() is what tells it from a
    // key that was not in the text.
    EXPECT_TRUE(d.contains("folder")) << "null is present";
    EXPECT_TRUE(d.at("folder").isNil());
    EXPECT_FALSE(d.contains("missing"));
    EXPECT_EQ(NSDictionaryValue(d, "tags"), NSAny(NSArray{NSAny("a"), NSAny(1)}));
    EXPECT_EQ(NSDictionaryValue(*NSDictionaryValue(d, "nested").dictionary(), "x"), NSAny(-1));
}

TEST(NSJSONSerializationTest, ReadingFailures) {
    // Each text breaks the grammar in its own way: nothing at all, an object left open, a member
    // without a value, a trailing comma, single quotes, and a literal cut short.
    for (std::string_view bad : {"", "{", "{\"a\":}", "[1,]", "{'a': 1}", "nul"}) {
        auto result = NSJSONSerialization::JSONObjectWithString(bad);
        ASSERT_FALSE(result) << bad;
        EXPECT_EQ(result.error().domain(), NSCocoaErrorDomain);
        EXPECT_EQ(result.error().code(), NSPropertyListReadCorruptError);
    }
    // A bare number is well-formed, but the top level must be an array or object unless
    // FragmentsAllowed is given.
    EXPECT_FALSE(NSJSONSerialization::JSONObjectWithString("42"));
    EXPECT_EQ(NSJSONSerialization::JSONObjectWithString("42", NSJSONReadingOptions::FragmentsAllowed),
              NSAny(42));
}

TEST(NSJSONSerializationTest, DeepNestingIsRefusedBeforeItIsParsed) {
    // Repeats the opening character and then the closing one, so nested(2, '[', ']') gives "[[]]".
    // The two need not match, which the bracket-in-string check below uses.
    auto nested = [](size_t depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    // 512 levels is the deepest text accepted; the loop starts at 513, the first depth refused.
    EXPECT_TRUE(NSJSONSerialization::JSONObjectWithString(nested(512, '[', ']')).has_value());
    for (size_t depth : {513u, 20000u, 200000u}) {
        auto parsed = NSJSONSerialization::JSONObjectWithString(nested(depth, '[', ']'));
        ASSERT_FALSE(parsed.has_value()) << depth;
        EXPECT_EQ(parsed.error().code(), NSPropertyListReadCorruptError);
    }
    // Each round opens one more object, the innermost member holds 1, and 20000 braces close them.
    // The text is well-formed, so depth is the only reason left to refuse it.
    std::string objects;
    for (int i = 0; i < 20000; ++i)
        objects += R"({"a":)";
    objects += "1" + std::string(20000, '}');
    EXPECT_FALSE(NSJSONSerialization::JSONObjectWithString(objects).has_value());
    // NSJSONParse is a second way in and has to keep the same limit.
    EXPECT_FALSE(NSJSONParse(nested(20000, '[', ']')).has_value());
    // Brackets inside strings are text, not nesting.
    auto text = NSJSONSerialization::JSONObjectWithString("[\"" + nested(600, '[', '{') + "\\\"\"]");
    // The string holds 600 of each opening bracket, past the limit of 512 if they were counted. It
    // ends in an escaped quote, so a scan that took that quote for the end of the string would
    // lose its place.
    ASSERT_TRUE(text.has_value());
}

TEST(NSJSONSerializationTest, WritesCompactEscapedText) {
    NSDictionary d{{"url", NSAny("https://example.com/a")},
                   {"n", NSAny(1)},
                   {"none", NSAny()},
                   {"list", NSAny(NSArray{NSAny(true)})}};
    // Keys come out sorted, "list" before "url", although the initializer starts with "url".
    // Slashes are written as \/ unless the option tested next turns that off.
    EXPECT_EQ(NSJSONSerialization::stringWithJSONObject(d),
              R"({"list":[true],"n":1,"none":null,"url":"https:\/\/example.com\/a"})");
    EXPECT_EQ(NSJSONSerialization::stringWithJSONObject(d, NSJSONWritingOptions::WithoutEscapingSlashes)
                  ->find("\\/"),
              std::string::npos);
    auto data = NSJSONSerialization::dataWithJSONObject(NSArray{NSAny("\u00e9")});
    ASSERT_TRUE(data);
    EXPECT_EQ(data->toString(), "[\"\u00e9\"]");
    // Reading the bytes back must give an equal value, so the accented letter survives unescaped
    // in both directions.
    EXPECT_EQ(NSJSONSerialization::JSONObjectWithData(*data), NSAny(NSArray{NSAny("\u00e9")}));
}

TEST(NSJSONSerializationTest, RefusesValuesJSONCannotHold) {
    // NaN and infinity have no JSON number, and data, dates and plain objects have no JSON kind.
    // The string is here only because it stands at the top level; the last check of this test
    // accepts it once fragments are allowed.
    const NSAny bad[] = {NSAny(NSArray{NSAny(std::nan(""))}),
                         NSAny(NSArray{NSAny(HUGE_VAL)}),
                         NSAny(NSArray{NSAny(NSData::fromString("x"))}),
                         NSAny(NSArray{NSAny(NSDate(1))}),
                         NSAny(NSArray{NSAny(std::make_shared<NSObject>())}),
                         NSAny("fragment")};
    // The validity check and the writer must agree on each value, so that a caller who asks first
    // is not refused afterwards.
    for (const auto& value : bad) {
        EXPECT_FALSE(NSJSONSerialization::isValidJSONObject(value)) << value.description();
        auto result = NSJSONSerialization::stringWithJSONObject(value);
        ASSERT_FALSE(result) << value.description();
        EXPECT_EQ(result.error().code(), NSPropertyListWriteInvalidError);
    }
    EXPECT_TRUE(NSJSONSerialization::isValidJSONObject(NSAny("fragment"), true));
}

namespace {
struct Child {
    std::string name;
    void encodeJSON(NSJSONObjectEncoder& e) const { e.encode("name", name); }
    // Passes the error of the failed field on unchanged. An empty object among a record's children
    // therefore surfaces as NSCoderValueNotFoundError for the whole record.
    static std::expected<Child, NSError> decodeJSON(const NSJSONObjectDecoder& d) {
        auto name = d.decode<std::string>("name");
        if (!name)
            return std::unexpected(name.error());
        return Child{*name};
    }
    bool operator==(const Child&) const = default;
};

// Mixes required fields with optional ones. The tests fill it by position, so moving a field here
// means changing those initializers too.
struct Record {
    NSUUID identifier;
    std::optional<std::string> title;
    NSDate created;
    std::optional<NSData> payload;
    std::optional<uint16_t> type;
    std::optional<double> ratio;
    std::vector<Child> children;

    // The order of these calls is the order of the keys in the text. encodeIfPresent leaves the
    // key out when the optional is empty, rather than writing null.
    void encodeJSON(NSJSONObjectEncoder& e) const {
        e.encode("identifier", identifier);
        e.encodeIfPresent("title", title);
        e.encode("created", created);
        e.encodeIfPresent("payload", payload);
        e.encodeIfPresent("type", type);
        e.encodeIfPresent("ratio", ratio);
        e.encode("children", children);
    }
    // Reads one field at a time and returns at the first failure, so when several fields are bad
    // the earliest one read decides the error code.
    static std::expected<Record, NSError> decodeJSON(const NSJSONObjectDecoder& d) {
        Record r;
        auto identifier = d.decode<NSUUID>("identifier");
        if (!identifier)
            return std::unexpected(identifier.error());
        r.identifier = *identifier;
        // The result has two layers: the expected says whether reading failed, and the optional
        // inside says whether there was a value. A missing or null title passes this check and is
        // stored as nullopt.
        auto title = d.decodeIfPresent<std::string>("title");
        if (!title)
            return std::unexpected(title.error());
        r.title = *title;
        auto created = d.decode<NSDate>("created");
        if (!created)
            return std::unexpected(created.error());
        r.created = *created;
        auto payload = d.decodeIfPresent<NSData>("payload");
        if (!payload)
            return std::unexpected(payload.error());
        r.payload = *payload;
        // The number must fit uint16_t: 70000 and -1 are refused, while 7.0 is whole and reads as
        // 7.
        auto type = d.decodeIfPresent<uint16_t>("type");
        if (!type)
            return std::unexpected(type.error());
        r.type = *type;
        auto ratio = d.decodeIfPresent<double>("ratio");
        if (!ratio)
            return std::unexpected(ratio.error());
        r.ratio = *ratio;
        // Each element goes through Child::decodeJSON, and one bad element fails the whole vector.
        auto children = d.decode<std::vector<Child>>("children");
        if (!children)
            return std::unexpected(children.error());
        r.children = *children;
        return r;
    }
};

// Writes dates as text without a fraction; without these options a date is written as a number of
// seconds.
const NSJSONCodingOptions kISO{NSJSONDateCoding::ISO8601WholeSeconds};
const char* kIdentifier = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
} // namespace

TEST(NSJSONRecordCoding, WritesFieldsInOrderAndLeavesOutAbsentValues) {
    // The two nullopt values are type and ratio, whose keys must be absent below. The date's .75
    // is dropped by the whole-second format, and the bytes of "hi" come out as base64.
    Record r{*NSUUID::fromString(kIdentifier),
             "A/B",
             NSDate::fromUnixTime(1709647629.75),
             NSData::fromString("hi"),
             std::nullopt,
             std::nullopt,
             {Child{"x"}}};
    auto text = NSJSONEncodeRecord(r, kISO);
    ASSERT_TRUE(text);
    EXPECT_EQ(
        *text,
        std::string(R"({"identifier":")") + kIdentifier +
            R"(","title":"A\/B","created":"2024-03-05T14:07:09Z","payload":"aGk=","children":[{"name":"x"}]})");

    auto seconds = NSJSONEncodeRecord(r);
    ASSERT_TRUE(seconds);
    // The default counts from the start of 2001, which is 978307200 in Unix time: 1709647629.75 -
    // 978307200 = 731340429.75. The fraction is kept in this form.
    EXPECT_NE(seconds->find(R"("created":731340429.75)"), std::string::npos) << *seconds;
}

TEST(NSJSONRecordCoding, ReadsMissingAndNullAsNoValue) {
    // One text covers several cases: a lower-case identifier, a null title, payload missing, and
    // an unknown key that must be ignored.
    std::string base = std::string(R"({"identifier":")") + "e621e1f8-c36c-495a-93fc-0c247a3e6e5f" +
                       R"(","created":"2024-03-05T14:07:09Z","children":[],"title":null,"unknown":1})";
    auto record = NSJSONDecodeRecord<Record>(base, kISO);
    ASSERT_TRUE(record) << record.error().description();
    // Identifiers are written in upper case whatever the case of the text read.
    EXPECT_EQ(record->identifier.UUIDString(), kIdentifier);
    EXPECT_FALSE(record->title);
    EXPECT_FALSE(record->payload);
    EXPECT_EQ(record->created, NSDate::fromUnixTime(1709647629));

    // The record treats null and missing alike, but the decoder still tells them apart for code
    // that needs the difference.
    auto json = NSJSONParse(base);
    auto decoder = NSJSONObjectDecoder::make(*json, kISO);
    EXPECT_TRUE(decoder->isNull("title"));
    EXPECT_FALSE(decoder->isMissing("title"));
    EXPECT_TRUE(decoder->isMissing("payload"));
    EXPECT_FALSE(decoder->hasValue("title"));
}

TEST(NSJSONRecordCoding, FailuresNameTheirKind) {
    const std::string id = std::string(R"("identifier":")") + kIdentifier + "\"";
    // Each text has one fault. A required field that is missing or null gives "value not found"; a
    // value of the wrong type, form or range gives "read corrupt". Text that is not JSON keeps the
    // parser's own code, since it fails before a field is read.
    const std::pair<std::string, int64_t> cases[] = {
        {"{" + id + R"(,"children":[]})", NSCoderValueNotFoundError},                // required missing
        {"{" + id + R"(,"created":null,"children":[]})", NSCoderValueNotFoundError}, // required null
        {"{" + id + R"(,"created":"2024-03-05T14:07:09.5Z","children":[]})",
         NSCoderReadCorruptError},                                                         // fraction
        {"{" + id + R"(,"created":"2024-03-05","children":[]})", NSCoderReadCorruptError}, // no time
        {"{" + id + R"(,"created":"2024-03-05T14:07:09Z","children":[],"type":70000})",
         NSCoderReadCorruptError},
        {"{" + id + R"(,"created":"2024-03-05T14:07:09Z","children":[],"type":-1})", NSCoderReadCorruptError},
        {"{" + id + R"(,"created":"2024-03-05T14:07:09Z","children":[],"payload":"%%"})",
         NSCoderReadCorruptError},
        {"{" + id + R"(,"created":"2024-03-05T14:07:09Z","children":[{}]})", NSCoderValueNotFoundError},
        {"{" + id + R"(,"created":"2024-03-05T14:07:09Z","children":{}})", NSCoderReadCorruptError},
        {R"({"identifier":"not-a-uuid","created":"2024-03-05T14:07:09Z","children":[]})",
         NSCoderReadCorruptError},
        {"[]", NSCoderReadCorruptError},
        {"{", NSPropertyListReadCorruptError},
    };
    for (const auto& [text, code] : cases) {
        auto record = NSJSONDecodeRecord<Record>(text, kISO);
        ASSERT_FALSE(record) << text;
        EXPECT_EQ(record.error().code(), code) << text << ": " << record.error().localizedDescription();
    }
    auto ok = NSJSONDecodeRecord<Record>(
        "{" + id + R"(,"created":"2024-03-05T14:07:09Z","children":[],"type":7.0})", kISO);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->type, 7);
}

TEST(NSJSONRecordCoding, NonFiniteNumbersFailTheWholeRecord) {
    // The NaN lands in ratio. The writer refuses the whole record instead of dropping the field or
    // writing null.
    Record r{NSUUID(), std::nullopt, NSDate(0), std::nullopt, std::nullopt, std::nan(""), {}};
    auto text = NSJSONEncodeRecord(r, kISO);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().code(), NSPropertyListWriteInvalidError);
    // With ratio cleared, the infinite date is the only thing left that can fail.
    r.ratio.reset();
    r.created = NSDate(HUGE_VAL);
    EXPECT_FALSE(NSJSONEncodeRecord(r, kISO));
}
