/*
 * Checks NSJSONValue, a JSON tree that keeps object members in the order they were added, through
 * parsing, writing, member access and comparison. Expected results are mostly exact texts, so a
 * change in number format, escaping or member order shows up at once. The parsed helper serves
 * tests whose text must be valid; tests of refusals call parse and check directly to look at the
 * error.
 */
#include <gtest/gtest.h>

#include "foundation/NSJSONValue.h"
#include <cmath>
#include <limits>

namespace {

// Records a failure but lets the test go on with a null value, so callers need not check the
// result. ASSERT_TRUE cannot be used here, because it returns without a value and this function
// has to return one.
NSJSONValue parsed(std::string_view text) {
    auto value = NSJSONValue::parse(text);
    EXPECT_TRUE(value) << text << ": " << (value ? "" : value.error().message);
    return value ? std::move(*value) : NSJSONValue();
}

} // namespace

// Text written before the value type existed must come out byte for byte the same: stored
// records, documents and every program's --json output depend on it.
TEST(NSJSONValueTest, WritesTheTextOfEachKindOfValue) {
    struct Case {
        const char* name;
        NSJSONValue value;
        std::string text;
    };
    // Whole doubles keep ".0" or an exponent, so 1.0 does not turn into the integer 1 when read
    // back. NaN and infinity become null, having no JSON form. Of the control bytes, 0x01 and 0x1f
    // are escaped while 0x7f passes through. The invalid text is split into two literals because
    // "\xffb" would be read as one long hex escape. A braced list becomes an object only if its
    // elements are pairs led by a string; {1, 2} and {"a"} are not, so the last case is an array.
    const std::vector<Case> cases = {
        {"whole double keeps its point", NSJSONValue(1.0), "1.0"},
        {"short fraction", NSJSONValue(0.1), "0.1"},
        {"negative zero", NSJSONValue(-0.0), "-0.0"},
        {"large double", NSJSONValue(1e20), "1e+20"},
        {"small double", NSJSONValue(1.5e-7), "1.5e-07"},
        {"shortest round trip", NSJSONValue(123456789012345678901.0), "1.2345678901234568e+20"},
        {"not finite", NSJSONValue(std::numeric_limits<double>::quiet_NaN()), "null"},
        {"infinite", NSJSONValue(std::numeric_limits<double>::infinity()), "null"},
        {"smallest int64", NSJSONValue(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {"largest uint64", NSJSONValue(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
        {"control characters", NSJSONValue("\x01\x1f\x7f"), "\"\\u0001\\u001f\x7f\""},
        {"short escapes", NSJSONValue("\"\\\n\t\b\f\r"), R"("\"\\\n\t\b\f\r")"},
        {"text beyond ASCII stays UTF-8", NSJSONValue("caf\xC3\xA9 \xF0\x9F\x8C\x8A"),
         "\"caf\xC3\xA9 \xF0\x9F\x8C\x8A\""},
        {"bytes that are not UTF-8 become U+FFFD",
         NSJSONValue("a\xff"
                     "b\xC3"),
         "\"a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\""},
        {"slash as is", NSJSONValue("a/b"), "\"a/b\""},
        {"members as written", NSJSONValue{{"z", 1}, {"a", nullptr}, {"m", false}},
         R"({"z":1,"a":null,"m":false})"},
        {"empty containers", NSJSONValue{{"list", NSJSONValue::array()}, {"object", NSJSONValue::object()}},
         R"({"list":[],"object":{}})"},
        {"list of pairs that are no members", NSJSONValue{NSJSONValue{1, 2}, NSJSONValue{"a"}},
         "[[1,2],[\"a\"]]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.dump(), c.text) << c.name;
    }
}

TEST(NSJSONValueTest, WritingOptions) {
    // Keys are out of order both at the top (path, b, a, e) and inside the array (y, x), so that
    // sorting only the outer level would be noticed.
    const NSJSONValue value{{"path", "a/b"},
                            {"b", NSJSONValue::array({1, NSJSONValue{{"y", 2}, {"x", 1}}})},
                            {"a", NSJSONValue::object()},
                            {"e", NSJSONValue::array()}};
    EXPECT_EQ(value.dump(NSJSONWriteOptions{.sortedKeys = true}),
              R"({"a":{},"b":[1,{"x":1,"y":2}],"e":[],"path":"a/b"})")
        << "sorted at every level, arrays kept in order";
    // Escaping slashes does not bring sorting with it: members stay in the order written.
    EXPECT_EQ(value.dump(NSJSONWriteOptions{.escapeSlashes = true}),
              R"({"path":"a\/b","b":[1,{"y":2,"x":1}],"a":{},"e":[]})");
    // A plain integer is the number of spaces per level. Empty containers stay on one line even
    // when indented.
    EXPECT_EQ(value.dump(2), "{\n"
                             "  \"path\": \"a/b\",\n"
                             "  \"b\": [\n"
                             "    1,\n"
                             "    {\n"
                             "      \"y\": 2,\n"
                             "      \"x\": 1\n"
                             "    }\n"
                             "  ],\n"
                             "  \"a\": {},\n"
                             "  \"e\": []\n"
                             "}");
}

TEST(NSJSONValueTest, ReadsTextBackAsWritten) {
    const std::string text =
        R"({"z":[1,-2,18446744073709551615,0.5,1e+300,true,null,"\u00e9\ud83c\udf0a\/"],"a":{"k":{}},"m":""})";
    NSJSONValue value = parsed(text);
    ASSERT_TRUE(value.isObject());
    EXPECT_EQ(value.dump(),
              R"({"z":[1,-2,18446744073709551615,0.5,1e+300,true,null,"é🌊/"],"a":{"k":{}},"m":""})");
    const auto& list = value["z"];
    EXPECT_EQ(list[0].type(), NSJSONValue::Type::unsignedInteger)
        << "a number without sign reads as unsigned";
    // The minus sign makes this one signed, so two whole numbers in the same list can have
    // different types.
    EXPECT_EQ(list[1].type(), NSJSONValue::Type::integer);
    EXPECT_EQ(list[2].get<uint64_t>(), std::numeric_limits<uint64_t>::max());
    EXPECT_TRUE(list[3].isNumberFloat());
    // Beyond uint64: a double, the nearest one; beyond double: refused.
    EXPECT_EQ(parsed("18446744073709551616").dump(), "1.8446744073709552e+19");
    // The largest double is about 1.8e308, so this number would have to become infinity; it is
    // refused instead.
    EXPECT_FALSE(NSJSONValue::parse("1e400"));
    // check must give the same verdict as parse, also where the grammar is right and only the size
    // of a number is wrong.
    EXPECT_TRUE(NSJSONValue::check(text));
    EXPECT_FALSE(NSJSONValue::check("1e400"));
    // A key given twice keeps its first place and its last value.
    EXPECT_EQ(parsed(R"({"a":1,"b":2,"a":3})").dump(), R"({"a":3,"b":2})");
}

TEST(NSJSONValueTest, RefusesTextThatIsNotJSON) {
    struct Case {
        std::string text;
        size_t byte; // bytes read when the reader stopped
    };
    // The count includes the byte that stopped the reader, and running out of text counts as one
    // byte past the end. So "nul" gives 4 and the empty text 1, while in "[1,]" the bracket itself
    // is byte 4. The last two texts hold a byte that is not UTF-8 and a raw control character
    // inside a string.
    for (const auto& c : std::vector<Case>{{"", 1},
                                           {"{", 2},
                                           {R"({"a":})", 6},
                                           {"[1,]", 4},
                                           {"{'a': 1}", 2},
                                           {"nul", 4},
                                           {"[1] 2", 5},
                                           {"\"a\xff\"", 3},
                                           {"\"\x01\"", 2}}) {
        auto value = NSJSONValue::parse(c.text);
        ASSERT_FALSE(value) << c.text;
        EXPECT_EQ(value.error().byte, c.byte) << c.text;
        EXPECT_FALSE(value.error().message.empty());
        // This flag is kept for the depth limit, so that callers can tell it from a plain syntax
        // error.
        EXPECT_FALSE(value.error().nestedTooDeeply);
        // A check of the text, keeping nothing, refuses it as the parse does.
        auto checked = NSJSONValue::check(c.text);
        ASSERT_FALSE(checked) << c.text;
        EXPECT_EQ(checked.error().message, value.error().message);
        EXPECT_EQ(checked.error().byte, c.byte) << c.text;
    }
}

TEST(NSJSONValueTest, DeepNestingIsRefusedBeforeItIsRead) {
    auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The maximum itself is accepted and written back unchanged; one level more is the first
    // refusal.
    auto deepest = NSJSONValue::parse(nested(NSJSONValue::kMaximumNestingDepth));
    ASSERT_TRUE(deepest);
    EXPECT_EQ(deepest->dump(), nested(NSJSONValue::kMaximumNestingDepth));
    // The cast gives both elements of the list one type, without which its type could not be
    // deduced.
    for (size_t depth : {NSJSONValue::kMaximumNestingDepth + 1, size_t(100000)}) {
        auto value = NSJSONValue::parse(nested(depth));
        ASSERT_FALSE(value);
        EXPECT_TRUE(value.error().nestedTooDeeply);
        auto checked = NSJSONValue::check(nested(depth));
        ASSERT_FALSE(checked);
        EXPECT_TRUE(checked.error().nestedTooDeeply);
    }
    EXPECT_TRUE(NSJSONValue::check(nested(NSJSONValue::kMaximumNestingDepth)));
    EXPECT_TRUE(NSJSONValue::parse("[\"" + std::string(1000, '[') + "\"]"))
        << "brackets in text do not count";
}

TEST(NSJSONValueTest, ReadingMembersAndElements) {
    const NSJSONValue value = parsed(R"({"text":"x","n":7,"f":2.5,"yes":true,"list":[1],"null":null})");
    // Missing members and elements read as null, and a const read adds nothing.
    EXPECT_TRUE(value["missing"].isNull());
    // Index 5 lies past a list of one, and the next line looks up a key inside a string. Both give
    // null, so lookups can be chained without checking each step.
    EXPECT_TRUE(value["list"][5].isNull());
    EXPECT_TRUE(value["text"]["inner"].isNull());
    // Still six members after the lookups above, which shows that they inserted nothing.
    EXPECT_EQ(value.size(), 6u);
    EXPECT_TRUE(value.contains("null"));
    EXPECT_FALSE(value.contains("missing"));
    // Reads of another kind give the type's empty value; numbers convert into each other.
    EXPECT_EQ(value["text"].get<int>(), 0);
    EXPECT_EQ(value["n"].get<std::string>(), "");
    // Conversion to an integer cuts the fraction off, so 2.5 reads as 2. A number does not convert
    // to bool, though: 7 reads as false below.
    EXPECT_EQ(value["f"].get<int>(), 2);
    EXPECT_EQ(value["n"].get<double>(), 7.0);
    EXPECT_FALSE(value["n"].get<bool>());
    // The type of the fallback picks the kind asked for. "n" holds a number, so asking with a
    // string gives the fallback, and asking with an integer gives 7.
    EXPECT_EQ(value.value("text", "fallback"), "x");
    EXPECT_EQ(value.value("n", std::string("fallback")), "fallback") << "a member of another kind";
    EXPECT_EQ(value.value("missing", 3), 3);
    EXPECT_EQ(value.value("n", 3), 7);
    // Iterating an object visits its values in order and names their keys.
    std::string keys;
    for (auto it = value.begin(); it != value.end(); ++it)
        keys += it.key() + ",";
    EXPECT_EQ(keys, "text,n,f,yes,list,null,");

    NSJSONValue changed = value;
    // On a value that is not const, a lookup creates what is missing: "added" becomes an object at
    // the end, and "inner" its member.
    changed["added"]["inner"] = 1;
    changed.erase("text");
    changed["list"].push_back("two");
    // The list is [1,"two"] at this point, so writing element 3 fills element 2 with null.
    changed["list"][3] = 4; // an array grows with nulls up to the element written
    EXPECT_EQ(changed.dump(),
              R"({"n":7,"f":2.5,"yes":true,"list":[1,"two",null,4],"null":null,"added":{"inner":1}})");
}

TEST(NSJSONValueTest, EqualityComparesNumbersByValueAndMembersInAnyOrder) {
    EXPECT_EQ(NSJSONValue(1), NSJSONValue(1u));
    EXPECT_EQ(NSJSONValue(1), NSJSONValue(1.0));
    // Converted to uint64_t, -1 would be exactly this maximum, so the comparison has to look at
    // the sign before the bits.
    EXPECT_NE(NSJSONValue(-1), NSJSONValue(std::numeric_limits<uint64_t>::max()));
    EXPECT_NE(NSJSONValue(1), NSJSONValue("1"));
    EXPECT_NE(NSJSONValue(), NSJSONValue(false));
    EXPECT_EQ(parsed(R"({"a":1,"b":[1,2]})"), parsed(R"({"b":[1,2],"a":1})"));
    EXPECT_NE(parsed(R"({"a":1,"b":[1,2]})"), parsed(R"({"a":1,"b":[2,1]})"));
    // A null member still counts as a member, although reading a missing one also gives null.
    EXPECT_NE(parsed(R"({"a":1})"), parsed(R"({"a":1,"b":null})"));
}
