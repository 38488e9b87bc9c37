#include <gtest/gtest.h>

#include "foundation/NSLocale.h"
#include "foundation/NSString.h"
#include "foundation/NSStringFormat.h"

using namespace NSString;

TEST(NSStringTest, UTFConversionRoundTripsAndRepairs) {
    const std::string text = "a\u00e9\u4e2d\U0001F600z";
    std::u16string utf16 = NSUTF16(text);
    EXPECT_EQ(utf16, u"a\u00e9\u4e2d\U0001F600z");
    EXPECT_EQ(utf16.size(), 6u); // the emoji is a surrogate pair
    EXPECT_EQ(NSUTF16Length(text), 6u);
    EXPECT_EQ(NSUTF8(utf16), text);

    // Ill-formed input never fails and never swallows the following characters.
    EXPECT_EQ(NSUTF16("a\xff"
                      "b"),
              u"a\uFFFD"
              u"b");
    EXPECT_EQ(NSUTF16("a\xe4\xb8"
                      "b"),
              u"a\uFFFD"
              u"b");                                           // truncated sequence
    EXPECT_EQ(NSUTF16("\xc0\xaf"), u"\uFFFD\uFFFD");           // overlong
    EXPECT_EQ(NSUTF16("\xed\xa0\x80"), u"\uFFFD\uFFFD\uFFFD"); // encoded surrogate
    EXPECT_FALSE(NSIsValidUTF8("\xed\xa0\x80"));
    EXPECT_TRUE(NSIsValidUTF8(text));
    std::u16string lone = u"x";
    lone.push_back(0xD800);
    EXPECT_EQ(NSUTF8(lone), "x\uFFFD");
    EXPECT_FALSE(NSIsValidUTF16(lone));
}

TEST(NSStringTest, OneUTF8EncoderWithOneRuleForWhatIsNotAScalarValue) {
    struct Case {
        char32_t codePoint;
        std::string expected;
    } cases[] = {
        {U'A', "A"},
        {0x7FF, "\xdf\xbf"},
        {0xFFFF, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x10FFFF, "\xf4\x8f\xbf\xbf"},
        {0xD800, "\xef\xbf\xbd"},     // a high surrogate alone: U+FFFD
        {0xDFFF, "\xef\xbf\xbd"},     // a low surrogate alone
        {0x110000, "\xef\xbf\xbd"},   // past the last code point
        {0xFFFFFFFF, "\xef\xbf\xbd"}, // what a negative integer becomes
    };
    for (const auto& c : cases) {
        std::string out = "x";
        NSAppendUTF8(out, c.codePoint);
        EXPECT_EQ(out, "x" + c.expected) << static_cast<uint32_t>(c.codePoint);
        EXPECT_TRUE(NSIsValidUTF8(out)) << static_cast<uint32_t>(c.codePoint);
    }
    // The format helper's %c goes through the same rule.
    EXPECT_EQ(NSStringWithFormat("[%C]", 0xD800), "[\xef\xbf\xbd]");
    EXPECT_EQ(NSStringWithFormat("[%C]", 0x1F600), "[\U0001F600]");
}

TEST(NSStringTest, ParagraphAndLineRanges) {
    const std::u16string text = u"one\ntwo\r\nthree\u2028four\u2029five";
    // one\n = 0..4, two\r\n = 4..9, three\u2028four\u2029 = 9..20, five = 20..24
    struct Case {
        NSRange range, paragraph, line;
    };
    const Case cases[] = {
        {{0, 0}, {0, 4}, {0, 4}},     {{3, 0}, {0, 4}, {0, 4}},    // on the terminator
        {{2, 3}, {0, 9}, {0, 9}},                                  // across two paragraphs
        {{8, 0}, {4, 5}, {4, 5}},                                  // between CR and LF
        {{10, 0}, {9, 11}, {9, 6}},                                // U+2028 ends lines, not paragraphs
        {{16, 0}, {9, 11}, {15, 5}},  {{22, 0}, {20, 4}, {20, 4}}, // last paragraph has no terminator
        {{24, 0}, {20, 4}, {20, 4}},                               // at the end
        {{100, 5}, {20, 4}, {20, 4}},                              // clamped
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paragraphRangeForRange(text, c.range), c.paragraph) << NSStringFromRange(c.range);
        EXPECT_EQ(lineRangeForRange(text, c.range), c.line) << NSStringFromRange(c.range);
    }
    NSUInteger start = 0, end = 0, contentsEnd = 0;
    getParagraphStart(text, &start, &end, &contentsEnd, NSMakeRange(5, 0));
    EXPECT_EQ(start, 4u);
    EXPECT_EQ(end, 9u);
    EXPECT_EQ(contentsEnd, 7u);

    // After a final newline the end position is an empty paragraph of its own.
    EXPECT_EQ(paragraphRangeForRange(u"ab\n", NSMakeRange(3, 0)), NSMakeRange(3, 0));
    EXPECT_EQ(paragraphRanges(u"ab\n\ncd"), (std::vector<NSRange>{{0, 3}, {3, 1}, {4, 2}}));
    EXPECT_TRUE(paragraphRanges(u"").empty());
}

TEST(NSStringTest, EnumeratesSubstrings) {
    const std::u16string text = u"Hello, world!\nSecond line.";
    std::vector<std::pair<NSRange, NSRange>> lines;
    enumerateSubstringsInRange(text, NSMakeRange(0, text.size()), NSStringEnumerationByLines,
                               [&](NSRange sub, NSRange enclosing, bool&) {
                                   lines.push_back({sub, enclosing});
                               });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, NSMakeRange(0, 13));
    EXPECT_EQ(lines[0].second, NSMakeRange(0, 14));
    EXPECT_EQ(lines[1].first, NSMakeRange(14, 12));

    std::vector<std::u16string> words;
    enumerateSubstringsInRange(
        text, NSMakeRange(0, text.size()), NSStringEnumerationByWords,
        [&](NSRange sub, NSRange, bool&) { words.push_back(text.substr(sub.location, sub.length)); });
    EXPECT_EQ(words, (std::vector<std::u16string>{u"Hello", u"world", u"Second", u"line"}));

    std::vector<NSRange> reversed;
    enumerateSubstringsInRange(text, NSMakeRange(0, text.size()),
                               NSStringEnumerationByWords | NSStringEnumerationReverse,
                               [&](NSRange sub, NSRange, bool& stop) {
                                   reversed.push_back(sub);
                                   stop = reversed.size() == 2;
                               });
    EXPECT_EQ(reversed, (std::vector<NSRange>{{21, 4}, {14, 6}}));
}

TEST(NSStringTest, GraphemeClusters) {
    // e + combining acute, a flag (two regional indicators), a family emoji with joiners, CR LF.
    const std::u16string text = u"e\u0301\U0001F1EB\U0001F1F7\U0001F468\u200D\U0001F469\u200D\U0001F467\r\nx";
    EXPECT_EQ(rangeOfComposedCharacterSequenceAtIndex(text, 1), NSMakeRange(0, 2));
    EXPECT_EQ(rangeOfComposedCharacterSequenceAtIndex(text, 4), NSMakeRange(2, 4));
    EXPECT_EQ(rangeOfComposedCharacterSequenceAtIndex(text, 9), NSMakeRange(6, 8));
    EXPECT_EQ(rangeOfComposedCharacterSequenceAtIndex(text, 15), NSMakeRange(14, 2));
    EXPECT_EQ(rangeOfComposedCharacterSequenceAtIndex(text, 16), NSMakeRange(16, 1));
    EXPECT_EQ(rangeOfComposedCharacterSequenceAtIndex(text, 17), NSMakeRange(17, 0));
    EXPECT_EQ(composedCharacterCount(text), 5u);
    EXPECT_EQ(graphemeBoundaries(text), (std::vector<NSUInteger>{0, 2, 6, 14, 16, 17}));
    EXPECT_EQ(nextGraphemeBoundary(text, 6), 14u);
    EXPECT_EQ(previousGraphemeBoundary(text, 14), 6u);
    EXPECT_EQ(previousGraphemeBoundary(text, 17), 16u);
    EXPECT_EQ(previousGraphemeBoundary(text, 3), 2u); // inside a surrogate pair
    EXPECT_EQ(rangeOfComposedCharacterSequencesForRange(text, NSMakeRange(3, 4)), NSMakeRange(2, 12));
    EXPECT_EQ(nextGraphemeBoundary(u"ab", 0), 1u);
}

TEST(NSStringTest, TrimmingAndCharacterSets) {
    const auto& space = NSCharacterSet::whitespaceAndNewlineCharacterSet();
    EXPECT_EQ(stringByTrimmingCharactersInSet(std::u16string_view(u" \t\n\u00a0hi there\u2029 "), space),
              u"hi there");
    EXPECT_EQ(stringByTrimmingCharactersInSet(std::string_view("\u3000 caf\u00e9 \n"), space), "caf\u00e9");
    EXPECT_EQ(stringByTrimmingLeadingCharactersInSet(std::string_view("  a  "), space), "a  ");
    EXPECT_EQ(stringByTrimmingTrailingCharactersInSet(std::string_view("  a  "), space), "  a");
    EXPECT_EQ(stringByTrimmingCharactersInSet(std::string_view("   "), space), "");

    EXPECT_FALSE(NSCharacterSet::whitespaceCharacterSet().characterIsMember(U'\n'));
    EXPECT_TRUE(NSCharacterSet::newlineCharacterSet().characterIsMember(0x2028));
    EXPECT_TRUE(NSCharacterSet::letterCharacterSet().characterIsMember(U'\u00e9'));
    EXPECT_TRUE(
        NSCharacterSet::decimalDigitCharacterSet().characterIsMember(U'\u0663')); // Arabic-Indic three
    EXPECT_TRUE(NSCharacterSet::punctuationCharacterSet().characterIsMember(U'\u201c'));
    EXPECT_TRUE(NSCharacterSet::symbolCharacterSet().characterIsMember(U'\U0001F600'));

    NSCharacterSet vowels =
        NSCharacterSet::characterSetWithCharactersInString(std::string_view("aeiou\U0001F600"));
    EXPECT_TRUE(vowels.characterIsMember(U'\U0001F600'));
    EXPECT_FALSE(vowels.characterIsMember(U'b'));
    NSCharacterSet inverted = vowels.invertedSet();
    EXPECT_TRUE(inverted.characterIsMember(U'b'));
    EXPECT_FALSE(inverted.characterIsMember(U'e'));
    EXPECT_EQ(inverted.invertedSet(), vowels);
    NSCharacterSet mixed = vowels;
    mixed.removeCharactersInString("ae");
    mixed.addCharactersInRange(NSMakeRange('x', 3));
    EXPECT_EQ(mixed,
              NSCharacterSet::characterSetWithCharactersInString(std::string_view("iouxyz\U0001F600")));

    EXPECT_EQ(
        rangeOfCharacterFromSet(
            u"ab\U0001F600c", vowels.setBySubtractingSet(
                                  NSCharacterSet::characterSetWithCharactersInString(std::string_view("a")))),
        NSMakeRange(2, 2));
    EXPECT_EQ(rangeOfCharacterFromSet(u"a1b2", NSCharacterSet::decimalDigitCharacterSet(), NSBackwardsSearch),
              NSMakeRange(3, 1));
    EXPECT_EQ(componentsSeparatedByCharactersInSet(
                  std::string_view("a,b;;c"),
                  NSCharacterSet::characterSetWithCharactersInString(std::string_view(",;"))),
              (std::vector<std::string>{"a", "b", "", "c"}));
}

TEST(NSStringTest, SearchOptions) {
    const std::u16string text = u"Cr\u00e8me Br\u00fbl\u00e9e and CREME caf\u0065\u0301";
    struct Case {
        std::u16string search;
        NSStringCompareOptions options;
        NSRange expected;
    };
    const Case cases[] = {
        {u"creme", NSCaseInsensitiveSearch | NSDiacriticInsensitiveSearch, {0, 5}},
        {u"creme", NSCaseInsensitiveSearch | NSDiacriticInsensitiveSearch | NSBackwardsSearch, {17, 5}},
        {u"creme", NSCaseInsensitiveSearch, {17, 5}}, // accents still count
        {u"CR\u00c8ME", NSCaseInsensitiveSearch, {0, 5}},
        {u"caf\u00e9", {}, {23, 5}}, // canonical equivalence: é == e + U+0301
        {u"caf\u00e9", NSLiteralSearch, NSNotFoundRange},
        {u"Br", NSAnchoredSearch, NSNotFoundRange},
        {u"cr\u00e8", NSAnchoredSearch | NSCaseInsensitiveSearch, {0, 3}},
        {u"caf", NSAnchoredSearch | NSBackwardsSearch, NSNotFoundRange},
        {u"", {}, NSNotFoundRange},
        {u"brulee", NSCaseInsensitiveSearch | NSDiacriticInsensitiveSearch, {6, 6}},
        {u"CREME", NSBackwardsSearch, {17, 5}},
        {u"e", NSDiacriticInsensitiveSearch | NSBackwardsSearch, {26, 2}}, // e with its accent, never split
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rangeOfString(text, c.search, c.options), c.expected)
            << NSUTF8(c.search) << " " << c.options;
    }
    EXPECT_EQ(rangeOfString(u"a\u0301", u"a", {}), NSNotFoundRange); // "a" is not a whole character there
    EXPECT_EQ(rangeOfString(u"abcabc", u"abc", {}, NSMakeRange(1, 5)), NSMakeRange(3, 3));
    EXPECT_EQ(rangeOfString(u"\uff21BC", u"abc", NSCaseInsensitiveSearch | NSWidthInsensitiveSearch),
              NSMakeRange(0, 3));

    EXPECT_TRUE(
        localizedCaseInsensitiveContainsString(std::string_view("Stra\u00dfe"), std::string_view("STRASSE")));
    EXPECT_TRUE(
        localizedStandardContainsString(std::string_view("R\u00e9sum\u00e9"), std::string_view("resume")));
    EXPECT_FALSE(localizedCaseInsensitiveContainsString(std::string_view("R\u00e9sum\u00e9"),
                                                        std::string_view("resume")));
}

TEST(NSStringTest, CaseFoldingAndNormalisation) {
    EXPECT_EQ(uppercaseString(std::string_view("stra\u00dfe")), "STRASSE");
    EXPECT_EQ(lowercaseString(std::string_view("\u0130stanbul")), "i\u0307stanbul");
    EXPECT_EQ(capitalizedString(std::string_view("hello wORLD")), "Hello World");
    EXPECT_EQ(stringByFoldingWithOptions(std::string_view("\u00c9COLE Stra\u00dfe"), NSCaseInsensitiveSearch),
              "\u00e9cole strasse");
    EXPECT_EQ(stringByFoldingWithOptions(std::string_view("\u00c9cole"),
                                         NSCaseInsensitiveSearch | NSDiacriticInsensitiveSearch),
              "ecole");
    EXPECT_EQ(decomposedStringWithCanonicalMapping(std::string_view("\u00e9")), "e\u0301");
    EXPECT_EQ(precomposedStringWithCanonicalMapping(std::string_view("e\u0301")), "\u00e9");
    EXPECT_EQ(precomposedStringWithCompatibilityMapping(std::u16string_view(u"\ufb01")), u"fi");
}

TEST(NSStringTest, Comparison) {
    EXPECT_EQ(compare(std::string_view("a2"), std::string_view("a10")),
              NSComparisonResult::OrderedDescending);
    EXPECT_EQ(compare(std::string_view("a2"), std::string_view("a10"), NSNumericSearch),
              NSComparisonResult::OrderedAscending);
    EXPECT_EQ(compare(std::string_view("a002"), std::string_view("a2"), NSNumericSearch),
              NSComparisonResult::OrderedSame);
    EXPECT_EQ(caseInsensitiveCompare("ABC", "abc"), NSComparisonResult::OrderedSame);
    EXPECT_EQ(caseInsensitiveCompare("abd", "ABC"), NSComparisonResult::OrderedDescending);
    EXPECT_EQ(localizedStandardCompare(std::string_view("Note 9"), std::string_view("note 10")),
              NSComparisonResult::OrderedAscending);
    EXPECT_EQ(localizedCaseInsensitiveCompare("apple", "Banana"), NSComparisonResult::OrderedAscending);

    // Collation follows the current locale: Swedish sorts "ä" after "z", German does not.
    NSLocale::standin_setCurrentLocale(NSLocale("sv_SE"));
    EXPECT_EQ(localizedStandardCompare(std::string_view("äpple"), std::string_view("zebra")),
              NSComparisonResult::OrderedDescending);
    NSLocale::standin_setCurrentLocale(NSLocale("de_DE"));
    EXPECT_EQ(localizedStandardCompare(std::string_view("äpple"), std::string_view("zebra")),
              NSComparisonResult::OrderedAscending);
    NSLocale::standin_setCurrentLocale(std::nullopt);
}

TEST(NSStringTest, PlainNamesCollateInEnglishAsTheLanguageNeutralCollatorOrdersThem) {
    // English and German order these letters, digits and spaces alike (German as the language-
    // neutral collator does): every pair must compare the same under both, with numbers by value
    // and without. Danish differs ("aa" is a letter after "z"), and is followed.
    const std::vector<std::string> names = {
        "",         " ",       "a",          "A",         "aa",     "ab",      "a b",
        "a  b",     "Ab",      "b",          "Zebra",     "zz",     "Aarhus",  "Zeeland",
        "Recipes",  "recipes", "Notes",      "Note",      "Note 9", "note 10", "Note10",
        "Note 10a", "Note  2", "2 Recipes",  "10",        "9",      "0",       "x 007",
        "x 7",      "x 70",    "Notes 2024", "Notes 999", "ABC123", "abc0123", "12345678901234567890"};
    const auto compareAll = [&](const char* locale) {
        NSLocale::standin_setCurrentLocale(NSLocale(locale));
        std::vector<NSComparisonResult> results;
        for (const auto& a : names)
            for (const auto& b : names) {
                results.push_back(localizedStandardCompare(std::string_view(a), std::string_view(b)));
                results.push_back(localizedStandardCompare(std::u16string_view(NSUTF16(a)),
                                                           std::u16string_view(NSUTF16(b))));
                results.push_back(localizedCaseInsensitiveCompare(a, b));
            }
        NSLocale::standin_setCurrentLocale(std::nullopt);
        return results;
    };
    const auto english = compareAll("en_US");
    const auto german = compareAll("de_DE");
    ASSERT_EQ(english.size(), german.size());
    for (size_t index = 0; index < english.size(); ++index) {
        const auto& a = names[index / 3 / names.size()];
        const auto& b = names[index / 3 % names.size()];
        EXPECT_EQ(english[index], german[index])
            << "\"" << a << "\" against \"" << b << "\", comparison " << index % 3;
    }

    NSLocale::standin_setCurrentLocale(NSLocale("en_US"));
    EXPECT_EQ(localizedStandardCompare(std::string_view("Note 9"), std::string_view("note 10")),
              NSComparisonResult::OrderedAscending);
    EXPECT_EQ(localizedCaseInsensitiveCompare("Note 9", "note 10"), NSComparisonResult::OrderedDescending);
    EXPECT_EQ(localizedStandardCompare(std::string_view("Recipes"), std::string_view("recipes")),
              NSComparisonResult::OrderedSame);
    NSLocale::standin_setCurrentLocale(NSLocale("da_DK"));
    EXPECT_EQ(localizedStandardCompare(std::string_view("Aarhus"), std::string_view("Zeeland")),
              NSComparisonResult::OrderedDescending);
    NSLocale::standin_setCurrentLocale(NSLocale("en_GB"));
    EXPECT_EQ(localizedStandardCompare(std::string_view("Aarhus"), std::string_view("Zeeland")),
              NSComparisonResult::OrderedAscending);
    NSLocale::standin_setCurrentLocale(std::nullopt);
}

TEST(NSStringTest, PathHelpers) {
    struct Case {
        std::string path, last, extension, withoutExtension, parent;
    };
    const Case cases[] = {
        {"/tmp/scratch.tiff", "scratch.tiff", "tiff", "/tmp/scratch", "/tmp"},
        {"/tmp/lock/", "lock", "", "/tmp/lock", "/tmp"},
        {"/tmp/", "tmp", "", "/tmp", "/"},
        {"/", "/", "", "/", "/"},
        {"scratch.tar.gz", "scratch.tar.gz", "gz", "scratch.tar", ""},
        {"/home/.profile", ".profile", "", "/home/.profile", "/home"},
        {"notes/file.", "file.", "", "notes/file.", "notes"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lastPathComponent(c.path), c.last) << c.path;
        EXPECT_EQ(pathExtension(c.path), c.extension) << c.path;
        EXPECT_EQ(stringByDeletingPathExtension(c.path), c.withoutExtension) << c.path;
        EXPECT_EQ(stringByDeletingLastPathComponent(c.path), c.parent) << c.path;
    }
    EXPECT_EQ(stringByAppendingPathComponent("/tmp", "scratch.tiff"), "/tmp/scratch.tiff");
    EXPECT_EQ(stringByAppendingPathComponent("/tmp/", "/a//b/"), "/tmp/a/b");
    EXPECT_EQ(stringByAppendingPathComponent("/", "a"), "/a");
    EXPECT_EQ(stringByAppendingPathComponent("", "a"), "a");
    EXPECT_EQ(stringByAppendingPathExtension("/tmp/scratch.old", "tiff"), "/tmp/scratch.old.tiff");
    EXPECT_EQ(stringByAppendingPathExtension("/tmp/", "tiff"), "/tmp.tiff");
    EXPECT_EQ(pathComponents("/tmp/scratch"), (std::vector<std::string>{"/", "tmp", "scratch"}));
    EXPECT_EQ(pathComponents("a//b/"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(pathWithComponents({"/", "tmp", "x"}), "/tmp/x");
    EXPECT_EQ(stringByStandardizingPath("/a/./b/../c//"), "/a/c");
    EXPECT_EQ(stringByStandardizingPath("/../x"), "/x");
    EXPECT_EQ(stringByStandardizingPath("a/../../b"), "../b");
}

TEST(NSStringTest, PercentCoding) {
    EXPECT_EQ(stringByRemovingPercentEncoding("a%20b%C3%A9%2f"), "a b\u00e9/");
    EXPECT_EQ(stringByRemovingPercentEncoding("plain"), "plain");
    EXPECT_EQ(stringByRemovingPercentEncoding("100%"), std::nullopt);
    EXPECT_EQ(stringByRemovingPercentEncoding("%4"), std::nullopt);
    EXPECT_EQ(stringByRemovingPercentEncoding("%zz"), std::nullopt);
    EXPECT_EQ(stringByRemovingPercentEncoding("%C3"), std::nullopt); // not UTF-8
    EXPECT_EQ(stringByAddingPercentEncodingWithAllowedCharacters(
                  "a b/\u00e9?&", NSCharacterSet::URLPathAllowedCharacterSet()),
              "a%20b/%C3%A9%3F&");
    EXPECT_EQ(stringByAddingPercentEncodingWithAllowedCharacters(
                  "a b/\u00e9?&", NSCharacterSet::URLQueryAllowedCharacterSet()),
              "a%20b/%C3%A9?&");
}

TEST(NSStringTest, NumbersInText) {
    EXPECT_EQ(integerValue("  42abc"), 42);
    EXPECT_EQ(integerValue("-17"), -17);
    EXPECT_EQ(integerValue("abc"), 0);
    EXPECT_EQ(integerValue("99999999999999999999"), INT64_MAX);
    EXPECT_EQ(integerValue("-99999999999999999999"), INT64_MIN);
    EXPECT_DOUBLE_EQ(doubleValue(" 2.5e2x"), 250.0);
    EXPECT_DOUBLE_EQ(doubleValue("-.5"), -0.5);
    EXPECT_DOUBLE_EQ(doubleValue("x1"), 0.0);
    EXPECT_TRUE(boolValue("YES"));
    EXPECT_TRUE(boolValue(" 007"));
    EXPECT_FALSE(boolValue("0"));
    EXPECT_FALSE(boolValue("no"));
}

TEST(NSStringTest, SplittingAndReplacing) {
    EXPECT_EQ(componentsSeparatedByString(std::string_view("a, b, c"), std::string_view(", ")),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(componentsSeparatedByString(std::string_view(""), std::string_view(",")),
              (std::vector<std::string>{""}));
    EXPECT_EQ(componentsJoinedByString({"a", "b"}, "-"), "a-b");
    EXPECT_EQ(stringByReplacingOccurrencesOfString(std::string_view("aaa"), std::string_view("a"),
                                                   std::string_view("bb")),
              "bbbbbb");
    EXPECT_EQ(substringWithRange(u"hello", NSMakeRange(3, 10)), u"lo");
    EXPECT_EQ(codePointAtIndex(u"\U0001F600", 0), U'\U0001F600');
}
