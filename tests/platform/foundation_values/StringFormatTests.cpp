/*
 * Checks NSStringWithFormat, a printf-like formatter that also takes %@ for objects and strings,
 * and its variant that writes numbers by a locale's rules. Arguments carry their own types, so a
 * wrong or missing one leads to a defined text. Most checks compare a format and its arguments
 * with the exact result.
 */
#include <gtest/gtest.h>

#include "foundation/NSError.h"
#include "foundation/NSStringFormat.h"

namespace {
// A minimal object whose description() is the text %@ must print.
class Named : public NSObject {
public:
    explicit Named(std::string name) : _name(std::move(name)) {}
    std::string description() const override { return "<Named " + _name + ">"; }

private:
    std::string _name;
};
} // namespace

TEST(NSStringWithFormatTest, Directives) {
    std::shared_ptr<Named> nilObject;
    const std::pair<std::string, std::string> cases[] = {
        {NSStringWithFormat("Moved row %lu to position %lu", 2, 4), "Moved row 2 to position 4"},
        {NSStringWithFormat("Importing %ld of %ld\u2026", 3, 10), "Importing 3 of 10\u2026"},
        {NSStringWithFormat("%d|%i|%lld|%5d|%-5d|%05d|%+d", -7, 8, int64_t(1) << 40, 42, 42, 42, 3),
         "-7|8|1099511627776|   42|42   |00042|+3"},
        {NSStringWithFormat("%u %lu %x %X %#x %o", -1, -1, 255, 255, 255, 8),
         "4294967295 18446744073709551615 ff FF 0xff 10"},
        {NSStringWithFormat("%f %.2f %8.3f %e %g", 1.5, 2.345, 3.14159, 1234.5, 0.0001),
         "1.500000 2.35    3.142 1.234500e+03 0.0001"},
        {NSStringWithFormat("%s and %@", "plain", std::string("object")), "plain and object"},
        {NSStringWithFormat("%@ %@ %@ %@", nilObject, NSAny(), true, 2.5), "(null) (null) 1 2.5"},
        {NSStringWithFormat("100%% of %@", 3), "100% of 3"},
        {NSStringWithFormat("%2$@ before %1$@", "one", "two"), "two before one"},
        {NSStringWithFormat("%1$@ %1$@ %2$ld", "echo", 5), "echo echo 5"},
        {NSStringWithFormat("[%5s|%-5s|%.2s]", "ab", "ab", "abcdef"), "[   ab|ab   |ab]"},
        {NSStringWithFormat("%.1s|%3@", "\u00e9t\u00e9", "\u00e9"), "\u00e9|  \u00e9"},
        {NSStringWithFormat("%*d|%-*d|%.*f", 4, 7, 3, 7, 1, 2.25), "   7|7  |2.2"},
        {NSStringWithFormat("%c%c", 'A', 0x00e9), "A\u00e9"},
        {NSStringWithFormat("%@", std::u16string(u"caf\u00e9 \U0001F600")), "caf\u00e9 \U0001F600"},
        {NSStringWithFormat("%@", std::optional<std::string>()), "(null)"},
        {NSStringWithFormat("%@", NSAny(NSDate::fromUnixTime(1709647629))), "2024-03-05 14:07:09 +0000"},
    };
    for (const auto& [actual, expected] : cases)
        EXPECT_EQ(actual, expected);
}

TEST(NSStringWithFormatTest, ObjectsAndPointers) {
    auto named = std::make_shared<Named>("x");
    // A shared pointer, a reference and a raw pointer to the same object must all print its
    // description.
    EXPECT_EQ(NSStringWithFormat("%@", named), "<Named x>");
    EXPECT_EQ(NSStringWithFormat("%@", *named), "<Named x>");
    EXPECT_EQ(NSStringWithFormat("%@", named.get()), "<Named x>");
    NSError error(NSCocoaErrorDomain, 3072);
    EXPECT_EQ(NSStringWithFormat("Error: %@", error),
              "Error: Error Domain=NSCocoaErrorDomain Code=3072 \"The operation couldn\u2019t be completed. "
              "(NSCocoaErrorDomain error 3072.)\"");
    int value = 0;
    char expected[32];
    // The text of a pointer depends on the C library, so the expected value is taken from it.
    std::snprintf(expected, sizeof(expected), "%p", static_cast<void*>(&value));
    EXPECT_EQ(NSStringWithFormat("%p", &value), expected);
    // Only the first 15 characters are compared, up to the leading 0 of the address, since the
    // rest changes from run to run.
    EXPECT_EQ(NSStringWithFormat("[%@(%p) %@]", "SVController", named.get(), "search").substr(0, 15),
              "[SVController(0");
}

TEST(NSStringWithFormatTest, MissingArgumentsAndUnknownDirectivesAreSafe) {
    // With no arguments given, objects and strings print as (null) and numbers as 0.
    EXPECT_EQ(NSStringWithFormat("%@ and %d and %s"), "(null) and 0 and (null)");
    EXPECT_EQ(NSStringWithFormat("%5$@", "only"), "(null)");
    // Unknown directives, and a single % at the end, are copied as they stand. In C's printf, %n
    // would write through a pointer; here it is only text.
    EXPECT_EQ(NSStringWithFormat("%n %k %", 1), "%n %k %");
    EXPECT_EQ(NSStringWithFormat("Expected non-nil value for '%s'", "summary"),
              "Expected non-nil value for 'summary'");
    // Share descriptions are formats from users: only what they hold is substituted.
    EXPECT_EQ(NSStringWithFormat("%@ \u2014 Shared", "March 9, 2024"), "March 9, 2024 \u2014 Shared");
}

TEST(NSStringWithFormatTest, LocalisedNumbers) {
    EXPECT_EQ(NSStringWithFormatLocale(NSLocale("en_US"), "%d items, %.2f", 1234567, 1234.5),
              "1,234,567 items, 1,234.50");
    // German uses a point between groups and a comma before decimals, and the sign stays in front
    // of the grouped digits.
    EXPECT_EQ(NSStringWithFormatLocale(NSLocale("de_DE"), "%ld / %.1f", -1234, 0.5), "-1.234 / 0,5");
    EXPECT_EQ(NSStringWithFormatLocale(NSLocale("en_US"), "**%@** removed %lld notes", "Ann", 12),
              "**Ann** removed 12 notes");
    EXPECT_EQ(NSStringWithFormat("%d", 1234567), "1234567") << "the plain form never groups";
}
