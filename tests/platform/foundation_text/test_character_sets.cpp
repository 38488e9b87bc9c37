// The whitespace sets spell out the space separators instead of asking ICU for a general
// category (which made ICU scan its whole character table on first use): they must still hold
// exactly what the categories hold in the ICU the program runs with.
#include "foundation/NSString.h"
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <vector>

TEST(CharacterSets, WhitespaceSetsHoldTheSeparatorCategoriesOfICU) {
    const auto& whitespace = NSCharacterSet::whitespaceCharacterSet();
    const auto& whitespaceAndNewline = NSCharacterSet::whitespaceAndNewlineCharacterSet();
    std::vector<UChar32> wrongInWhitespace, wrongInWhitespaceAndNewline;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        const int8_t type = u_charType(c);
        const bool spaceSeparator = type == U_SPACE_SEPARATOR;
        const bool separator = spaceSeparator || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
        const bool controls = (c >= 0x0009 && c <= 0x000D) || c == 0x0085;
        if (whitespace.characterIsMember(static_cast<char32_t>(c)) != (spaceSeparator || c == 0x0009))
            wrongInWhitespace.push_back(c);
        if (whitespaceAndNewline.characterIsMember(static_cast<char32_t>(c)) != (separator || controls))
            wrongInWhitespaceAndNewline.push_back(c);
    }
    EXPECT_EQ(wrongInWhitespace, std::vector<UChar32>{});
    EXPECT_EQ(wrongInWhitespaceAndNewline, std::vector<UChar32>{});
}

TEST(CharacterSets, TrimmingUsesTheSpelledOutSeparators) {
    // A no-break space, an ideographic space and a line separator around the text; a zero width
    // space (a format character, not a separator) stays.
    const std::string text = "\u00A0\u3000\u2028 text\u200B\u2029\t";
    EXPECT_EQ(
        NSString::stringByTrimmingCharactersInSet(text, NSCharacterSet::whitespaceAndNewlineCharacterSet()),
        "text\u200B");
}
