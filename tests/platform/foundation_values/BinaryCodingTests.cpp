// The little-endian byte codec and its encoding of plain values: exact layouts, round trips in
// both data-length widths, values left out on writing, and damaged or forged bytes refused.
#include <gtest/gtest.h>

#include "foundation/NSBinaryCoding.h"

#include <cmath>
#include <limits>

// Failure messages show values, not their bytes.
static void PrintTo(const NSAny& value, std::ostream* out) {
    *out << value.description();
}

namespace {

// clang-format off
const NSBinaryValueFormat kWide{
    .tags = {.boolean = 1, .integer = 2, .real = 3, .string = 4,
             .data = 5, .date = 6, .array = 7, .dictionary = 8},
};

// Differs from kWide in more than length width: byte 6 is a date there and an array here, and byte
// 7 an array there and a dictionary here. Bytes written under one format must therefore be read
// under the same one.
NSBinaryValueFormat narrowFormat() {
    return {
        .tags = {.boolean = 1, .integer = 2, .real = 3, .string = 4,
                 .data = 5, .date = 12, .array = 6, .dictionary = 7},
        .dataLength = NSBinaryLengthWidth::Bits32,
    };
}
// clang-format on

// An object the formats below know how to write under tag 40: one byte of payload.
class Marker : public NSObject {
public:
    explicit Marker(uint8_t v) : value(v) {}
    // A decoded marker is a new object, so the round-trip comparisons need equality by payload,
    // not by address. An object of another class fails the cast and compares unequal.
    bool isEqual(const NSObject& other) const override {
        auto marker = dynamic_cast<const Marker*>(&other);
        return marker && marker->value == value;
    }
    uint8_t value;
};

// Starts from a copy of kWide, so the plain values keep their tags and only the two hooks are
// added. Both hooks refuse a payload of 0, which gives the tests a refusal on the writing and on
// the reading side.
NSBinaryValueFormat markerFormat() {
    NSBinaryValueFormat format = kWide;
    format.writeObject = [](NSBinaryWriter& w, const std::shared_ptr<NSObject>& object) {
        auto marker = std::dynamic_pointer_cast<Marker>(object);
        // An object of another class is turned down before anything is written.
        if (!marker)
            return false;
        w.u8(40);
        w.u8(marker->value);
        // A marker of 0 is refused after its bytes are written: the codec must take them back.
        return marker->value != 0;
    };
    format.readTag = [](NSBinaryReader& r, uint8_t tag) -> NSAny {
        // A nil answer tells the codec that the hook does not accept the tag, and the whole read
        // is then refused.
        if (tag != 40)
            return {};
        uint8_t v = r.u8();
        return v == 0 ? NSAny() : NSAny(std::make_shared<Marker>(v));
    };
    return format;
}

// Uses EXPECT_TRUE because GoogleTest's ASSERT macros need a function returning void. After a
// failed write the test is marked as failed but still goes on with whatever bytes the writer
// holds.
std::vector<uint8_t> encode(const NSAny& value, const NSBinaryValueFormat& format) {
    NSBinaryWriter w;
    EXPECT_TRUE(NSBinaryWriteValue(w, value, format)) << value.description();
    return w.bytes();
}

// Reads one value that must fill `bytes` exactly; nil when refused.
NSAny decode(const std::vector<uint8_t>& bytes, const NSBinaryValueFormat& format) {
    // The braces matter: with parentheses this line would declare a function named r taking a
    // parameter called bytes.
    NSBinaryReader r{std::span<const uint8_t>(bytes)};
    NSAny value = NSBinaryReadValue(r, format);
    if (!r.ok()) {
        EXPECT_TRUE(value.isNil()) << "a failed read answered a value";
        return {};
    }
    // Left-over bytes turn a good value into nil although the reader is still ok. Under kWide, {1,
    // 1} reads as true, while {1, 1, 0} gives nil.
    return r.atEnd() ? value : NSAny();
}

// Wraps the value in the given number of one-item arrays: nested(2) is [[true]], and nested(0) is
// the value itself. The depth-limit checks count in these levels.
NSAny nested(int levels, NSAny value = NSAny(true)) {
    for (int i = 0; i < levels; ++i)
        value = NSAny(NSArray{value});
    return value;
}

// Gives the n lowest bytes of v, least significant first: le(2, 4) is 02 00 00 00. n must not
// exceed 8, because shifting a 64-bit value by 64 or more is undefined.
std::vector<uint8_t> le(uint64_t v, int n) {
    std::vector<uint8_t> out;
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// Joins byte runs, so that an expected layout can be written as tag, length and payload side by
// side.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

} // namespace

TEST(NSBinaryCoding, ValuesHaveTheirDocumentedLayout) {
    // A named local, because the cases below keep pointers to it and it has to outlive them.
    const NSBinaryValueFormat narrow = narrowFormat();
    struct Case {
        const char* name;
        NSAny value;
        const NSBinaryValueFormat* format;
        std::vector<uint8_t> bytes;
    };
    // Lengths count bytes, not characters: the two-character string takes 3. String lengths and
    // container counts here use four bytes, while the data length takes eight or four by format. A
    // dictionary key is a bare length and its bytes without a tag; only its value is tagged. -2 is
    // stored in two's complement, hence FE followed by seven FF.
    const std::vector<Case> cases = {
        {"true", NSAny(true), &kWide, {1, 1}},
        {"a negative integer", NSAny(int64_t{-2}), &kWide, cat({{2}, le(0xFFFFFFFFFFFFFFFEull, 8)})},
        {"a double", NSAny(1.5), &kWide, cat({{3}, le(0x3FF8000000000000ull, 8)})},
        {"a string", NSAny("h\xC3\xA9"), &kWide, {4, 3, 0, 0, 0, 'h', 0xC3, 0xA9}},
        {"wide data", NSAny(NSData::fromString("ab")), &kWide, cat({{5}, le(2, 8), {'a', 'b'}})},
        {"narrow data", NSAny(NSData::fromString("ab")), &narrow, cat({{5}, le(2, 4), {'a', 'b'}})},
        {"a date under its own tag", NSAny(NSDate(0.5)), &narrow, cat({{12}, le(0x3FE0000000000000ull, 8)})},
        {"an array", NSAny(NSArray{NSAny(false)}), &narrow, {6, 1, 0, 0, 0, 1, 0}},
        {"a dictionary",
         NSAny(NSDictionary{{"k", NSAny(true)}}),
         &kWide,
         {8, 1, 0, 0, 0, 1, 0, 0, 0, 'k', 1, 1}},
    };
    // Each case runs both ways, so a mistake made alike in writer and reader still shows against
    // the fixed bytes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.value, *c.format), c.bytes);
        EXPECT_EQ(decode(c.bytes, *c.format), c.value);
    }
}

TEST(NSBinaryCoding, ValuesRoundTripInBothWidths) {
    // Values at the edges: the integer limits, the smallest positive double, empty text, data and
    // containers, and data bytes that would not be valid UTF-8. nested(16) is the deepest nesting
    // of a plain value that is kept; the tests below show what happens at 17.
    const std::vector<NSAny> values = {
        NSAny(false),
        NSAny(std::numeric_limits<int64_t>::min()),
        NSAny(std::numeric_limits<int64_t>::max()),
        NSAny(-0.0),
        NSAny(std::numeric_limits<double>::denorm_min()),
        NSAny(""),
        NSAny("\xF0\x9F\x93\x9D note"),
        NSAny(NSData()),
        NSAny(NSData(std::vector<uint8_t>{0, 0xFF, 0x80})),
        NSAny(NSDate(-978307200.25)),
        NSAny(NSArray{}),
        NSAny(NSDictionary{}),
        NSAny(NSDictionary{
            {"", NSAny(int64_t{7})},
            {"list", NSAny(NSArray{NSAny(1.25), NSAny("x"), NSAny(NSDictionary{{"d", NSAny(true)}})})}}),
        nested(16),
    };
    // The braced list holds copies of both formats and lives until the loop ends, so the reference
    // stays valid.
    for (const NSBinaryValueFormat& format : {kWide, narrowFormat()}) {
        for (const auto& value : values) {
            EXPECT_EQ(decode(encode(value, format), format), value) << value.description();
        }
    }
    // The primitives a caller writes around its values.
    NSBinaryWriter w;
    w.raw(std::string_view("MAGI"));
    w.u16(0xBEEF);
    w.u32(0xDEADBEEF);
    w.u64(0x0123456789ABCDEFull);
    w.f64(-2.5);
    w.str("tx");
    w.blob(NSData::fromString("b"), NSBinaryLengthWidth::Bits32);
    const NSData bytes = std::move(w).data();
    // The reads repeat the writes in the same order and with the same widths. The blob's length
    // width is passed on both sides and has to agree.
    NSBinaryReader r(bytes);
    EXPECT_TRUE(r.expect("MAGI"));
    EXPECT_EQ(r.u16(), 0xBEEF);
    EXPECT_EQ(r.u32(), 0xDEADBEEFu);
    EXPECT_EQ(r.u64(), 0x0123456789ABCDEFull);
    EXPECT_EQ(r.finite(), -2.5);
    EXPECT_EQ(r.str(), "tx");
    EXPECT_EQ(r.blob(NSBinaryLengthWidth::Bits32), NSData::fromString("b"));
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.atEnd());
}

TEST(NSBinaryCoding, ValuesThatCannotBeReadBackAreLeftOut) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // "\xC3" opens a two-byte UTF-8 sequence whose second byte is absent. The marker is refused
    // because kWide sets no writeObject hook.
    const std::vector<std::pair<const char*, NSAny>> refused = {
        {"nil", NSAny()},
        {"NaN", NSAny(nan)},
        {"an infinite date", NSAny(NSDate(std::numeric_limits<double>::infinity()))},
        {"a string that is not UTF-8", NSAny("\xC3")},
        {"an object without a writer", NSAny(std::make_shared<Marker>(1))},
    };
    for (const auto& [name, value] : refused) {
        NSBinaryWriter w;
        // A byte already in the writer shows that a refusal goes back to where the value began and
        // does not empty the writer.
        w.u8(0xAA);
        EXPECT_FALSE(NSBinaryWriteValue(w, value, kWide)) << name;
        EXPECT_EQ(w.bytes(), std::vector<uint8_t>{0xAA}) << name << ": the writer keeps no partial bytes";
    }
    // Inside containers such values are dropped and the counts stay true.
    const NSAny mixed(
        NSArray{NSAny(nan), NSAny(true), NSAny("\xFF"),
                NSAny(NSDictionary{{"\xFF", NSAny(true)}, {"ok", NSAny(nan)}, {"k", NSAny(false)}})});
    // Four items become two: NaN and the bad string go, true and the dictionary stay. Of the three
    // dictionary entries one goes for its key and one for its value, leaving "k". The stored
    // counts must be 2 and 1, or the decoder would look for items that were never written.
    EXPECT_EQ(decode(encode(mixed, kWide), kWide),
              NSAny(NSArray{NSAny(true), NSAny(NSDictionary{{"k", NSAny(false)}})}));
    // nested(17) is 17 arrays around true. All 17 arrays survive with the innermost empty: what is
    // lost is true, the one value with 17 containers around it.
    EXPECT_EQ(decode(encode(nested(17), kWide), kWide), nested(16, NSAny(NSArray{})))
        << "an item deeper than the limit is left out of its array";
}

TEST(NSBinaryCoding, ObjectsAndExtraTagsGoThroughTheFormatsHooks) {
    const NSBinaryValueFormat format = markerFormat();
    const NSAny value(NSDictionary{{"m", NSAny(std::make_shared<Marker>(9))}});
    const auto bytes = encode(value, format);
    // The hook's tag 40 and payload 9 stand right after the key, where the tag and bytes of a
    // built-in value would be.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{8, 1, 0, 0, 0, 1, 0, 0, 0, 'm', 40, 9}));
    EXPECT_EQ(decode(bytes, format), value);
    EXPECT_TRUE(decode(bytes, kWide).isNil()) << "a tag the format does not know is refused";
    EXPECT_TRUE(decode({40, 0}, format).isNil()) << "the hook answering nil refuses the tag";
    // The hook is set here, but it answers nil to every tag except 40.
    EXPECT_TRUE(decode({41, 0}, format).isNil());

    // A hook that writes and then refuses leaves nothing behind, in a container or on its own.
    const NSAny refusedInside(
        NSArray{NSAny(std::make_shared<Marker>(0)), NSAny(std::make_shared<Marker>(3))});
    // The hook has written 40, 0 for the first marker before refusing it. Were those bytes kept,
    // the count of 1 would be followed by the refused marker instead of 40, 3.
    EXPECT_EQ(decode(encode(refusedInside, format), format),
              NSAny(NSArray{NSAny(std::make_shared<Marker>(3))}));
    NSBinaryWriter w;
    EXPECT_FALSE(NSBinaryWriteValue(w, NSAny(std::make_shared<Marker>(0)), format));
    EXPECT_TRUE(w.bytes().empty());
}

TEST(NSBinaryCoding, DamagedAndForgedBytesAreRefused) {
    const NSBinaryValueFormat narrow = narrowFormat();
    // Mixes both kinds of container with an integer, text, a date and data, so the cuts below fall
    // inside tags, counts, keys and payloads.
    const NSAny sample(NSDictionary{{"a", NSAny(NSArray{NSAny(int64_t{1}), NSAny("s"), NSAny(NSDate(3))})},
                                    {"b", NSAny(NSData::fromString("xyz"))}});
    for (const NSBinaryValueFormat* format : {&kWide, &narrow}) {
        const auto valid = encode(sample, *format);
        // Tries every cut, from no bytes at all to one byte short of the full encoding.
        for (size_t length = 0; length < valid.size(); ++length) {
            const std::vector<uint8_t> prefix(valid.begin(),
                                              valid.begin() + static_cast<std::ptrdiff_t>(length));
            EXPECT_TRUE(decode(prefix, *format).isNil()) << "a truncation to " << length << " bytes was read";
        }
    }

    // Tags are those of kWide, so 6 is a date, 7 an array and 8 a dictionary. The last case holds
    // a good item and then a boolean of 7, and the whole array is refused. Reading is all or
    // nothing, unlike writing, where a bad item is dropped and the rest is kept.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> hostile = {
        {"an unknown tag", {99}},
        {"a boolean that is neither", {1, 2}},
        {"a NaN double", cat({{3}, le(0x7FF8000000000000ull, 8)})},
        {"an infinite date", cat({{6}, le(0x7FF0000000000000ull, 8)})},
        {"a string that is not UTF-8", {4, 2, 0, 0, 0, 0xC3, 0x28}},
        {"a string longer than the bytes", {4, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
        {"data longer than the bytes", cat({{5}, le(~0ull, 8), {1}})},
        {"a forged array count", {7, 0xFF, 0xFF, 0xFF, 0x7F, 1, 1}},
        {"a forged dictionary count", {8, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1, 1}},
        {"a dictionary key that is not UTF-8", {8, 1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 1, 1}},
        {"an array whose item is refused", {7, 2, 0, 0, 0, 1, 1, 1, 7}},
    };
    for (const auto& [name, bytes] : hostile)
        EXPECT_TRUE(decode(bytes, kWide).isNil()) << name;

    std::vector<uint8_t> deep;
    // Each round adds one five-byte array header: tag 7 and a count of 1. Built by hand because
    // encode would leave out the item that is too deep.
    for (int i = 0; i < 17; ++i)
        deep.insert(deep.end(), {7, 1, 0, 0, 0});
    deep.insert(deep.end(), {1, 1});
    EXPECT_TRUE(decode(deep, kWide).isNil()) << "nesting deeper than the limit";
    // Removing one header leaves 16 arrays around true, which shows that the refusal came from the
    // depth and not from the layout.
    deep.erase(deep.begin(), deep.begin() + 5);
    EXPECT_EQ(decode(deep, kWide), nested(16)) << "nesting at the limit";
}

TEST(NSBinaryCoding, AFailedReaderStaysFailed) {
    // Nine bytes: two letters, a little-endian count of 4, then only three bytes for the items. A
    // take of 10 is thus one byte too many.
    const NSData bytes(std::vector<uint8_t>{'N', 'O', 4, 0, 0, 0, 1, 2, 3});
    struct Case {
        const char* name;
        std::function<void(NSBinaryReader&)> damage;
    };
    const std::vector<Case> cases = {
        {"a wrong magic", [](NSBinaryReader& r) { r.expect("NS"); }},
        {"a take past the end", [](NSBinaryReader& r) { r.take(10); }},
        {"a count the bytes cannot hold",
         [](NSBinaryReader& r) {
             // Steps over the two letters so that the count is read from its own four bytes. Four
             // items of at least 2 bytes need 8, and 3 are left.
             r.take(2);
             r.count(2);
         }},
        {"a count of zero-byte items beyond the bytes",
         [](NSBinaryReader& r) {
             r.take(2);
             // Items of no minimum size would fit any input by that sum, so the count itself is
             // held to the bytes left: 4 is more than 3.
             r.count(0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NSBinaryReader r(bytes);
        c.damage(r);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.u8(), 0) << "reads after a failure answer zero";
        // Zero bytes would fit anywhere, so the null pointer comes from the failed state alone.
        EXPECT_EQ(r.take(0), nullptr);
        EXPECT_FALSE(r.ok());
    }
    // The accepting side of the same limit: a count of 3 with exactly three bytes after it passes
    // for a minimum size of 0 and of 1.
    const NSData fits(std::vector<uint8_t>{3, 0, 0, 0, 1, 2, 3});
    for (size_t minimum : {size_t{0}, size_t{1}}) {
        NSBinaryReader r(fits);
        EXPECT_EQ(r.count(minimum), 3u);
        EXPECT_TRUE(r.ok());
    }
}
