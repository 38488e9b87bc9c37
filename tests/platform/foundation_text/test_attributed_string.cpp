/*
 * Tests attributed strings, which keep their attributes as runs over the text, and a small stack
 * with inline storage. Worked examples come first, then long random sessions that apply each edit
 * both to the string and to a plain model with one attribute dictionary per character. The
 * comparisons rest on one rule: neighbouring runs with equal attributes are merged, so an
 * effective range is the longest stretch of equal characters. The random generators have fixed
 * seeds, so the step number in a failure message leads back to the same edits.
 */
#include <gtest/gtest.h>

#include "foundation/NSAttributedString.h"
#include "foundation/NSInlineStack.h"
#include "foundation/NSString.h"
#include <optional>
#include <random>

namespace {
const NSAttributes bold{{NSFontAttributeName, NSAny("Bold")}};
const NSAttributes red{{NSForegroundColorAttributeName, NSAny("red")}};

// Collects what the enumeration reports over the whole text, in the order it is reported, so the
// reverse option puts the last run first. The attributes are copied, which keeps the list valid
// after the string changes.
std::vector<std::pair<NSRange, NSAttributes>> runsOf(const NSAttributedString& s,
                                                     NSAttributedStringEnumerationOptions options = {}) {
    std::vector<std::pair<NSRange, NSAttributes>> runs;
    s.enumerateAttributesInRange(NSMakeRange(0, s.length()), options,
                                 [&](const NSAttributes& a, NSRange r, bool&) {
                                     runs.push_back({r, a});
                                 });
    return runs;
}
} // namespace

TEST(NSAttributedStringTest, RunsAndEffectiveRanges) {
    NSMutableAttributedString s(u"Hello world");
    // Bold covers characters 0 to 4 and red 3 to 7, which cuts the 11 characters into four runs: 0
    // to 2 bold, 3 to 4 both, 5 to 7 red, 8 to 10 plain. The ranges expected below follow from
    // these.
    s.addAttributes(bold, NSMakeRange(0, 5));
    s.addAttribute(NSForegroundColorAttributeName, NSAny("red"), NSMakeRange(3, 5));

    NSRange range{};
    const NSAttributes& at4 = s.attributesAtIndex(4, &range);
    EXPECT_EQ(range, NSMakeRange(3, 2));
    EXPECT_EQ(at4.size(), 2u);
    // Without a limiting range the answer is the run of all attributes together. Bold reaches to
    // 4, but the run ends where red begins, hence {0, 3}.
    EXPECT_EQ(s.attribute(NSFontAttributeName, 1, &range), NSAny("Bold"));
    EXPECT_EQ(range, NSMakeRange(0, 3));
    EXPECT_TRUE(s.attribute(NSFontAttributeName, 6, &range).isNil());
    EXPECT_EQ(range, NSMakeRange(5, 3));

    // Longest effective range of one attribute crosses runs where its value stays the same.
    NSRange longest{};
    EXPECT_EQ(s.attribute(NSFontAttributeName, 1, &longest, NSMakeRange(0, s.length())), NSAny("Bold"));
    EXPECT_EQ(longest, NSMakeRange(0, 5));
    // The limit {2, 9} also cuts the result: bold covers 0 to 4, and only 2 to 4 lies inside the
    // limit, giving {2, 3}.
    s.attribute(NSFontAttributeName, 3, &longest, NSMakeRange(2, 9));
    EXPECT_EQ(longest, NSMakeRange(2, 3));
    s.attribute(NSForegroundColorAttributeName, 9, &longest, NSMakeRange(0, s.length()));
    EXPECT_EQ(longest, NSMakeRange(8, 3)); // nil value ranges too

    // Past the end: nothing, without crashing.
    EXPECT_TRUE(s.attributesAtIndex(50, &range).empty());
    EXPECT_EQ(range, NSMakeRange(11, 0));
}

TEST(NSAttributedStringTest, EqualNeighboursMergeIntoOneRun) {
    NSMutableAttributedString s(u"abcdef");
    s.setAttributes(bold, NSMakeRange(0, 2));
    s.setAttributes(bold, NSMakeRange(4, 2));
    EXPECT_EQ(runsOf(s).size(), 3u);
    // Before this the runs are bold, plain, bold. Filling the gap makes the three touch with equal
    // attributes, and they must become one run of six.
    s.addAttributes(bold, NSMakeRange(2, 2));
    NSRange range{};
    s.attributesAtIndex(3, &range);
    EXPECT_EQ(range, NSMakeRange(0, 6));
    // Taking away the only attribute leaves one plain run over the whole text, not a text without
    // runs.
    s.removeAttribute(NSFontAttributeName, NSMakeRange(0, 6));
    s.attributesAtIndex(0, &range);
    EXPECT_EQ(range, NSMakeRange(0, 6));
    EXPECT_TRUE(s.attributesAtIndex(0).empty());
}

TEST(NSAttributedStringTest, InsertedTextTakesNeighbourAttributes) {
    NSMutableAttributedString s(u"ab");
    s.setAttributes(bold, NSMakeRange(0, 1));
    s.setAttributes(red, NSMakeRange(1, 1));
    s.replaceCharactersInRange(NSMakeRange(1, 0), std::u16string_view(u"XY")); // after "a": bold
    EXPECT_EQ(s.string(), u"aXYb");
    EXPECT_EQ(s.attributesAtIndex(2), bold);
    s.replaceCharactersInRange(NSMakeRange(0, 0),
                               std::u16string_view(u"<")); // at the start: the first character's
    EXPECT_EQ(s.attributesAtIndex(0), bold);
    // The text is "<aXYb" here, so position 4 is the red b. The new letters turn red although the
    // character before them is bold, because a replaced character takes precedence over the
    // neighbour.
    s.replaceCharactersInRange(NSMakeRange(4, 1),
                               std::u16string_view(u"BB")); // replacing: the first replaced character's
    EXPECT_EQ(s.string(), u"<aXYBB");
    EXPECT_EQ(s.attributesAtIndex(5), red);
    // The length reaches far past the end and is clamped, so the five characters after "<" go.
    s.deleteCharactersInRange(NSMakeRange(1, 100));
    EXPECT_EQ(s.string(), u"<");
    s.deleteCharactersInRange(NSMakeRange(0, 1));
    s.replaceCharactersInRange(NSMakeRange(0, 0), std::string_view("fresh"));
    EXPECT_TRUE(s.attributesAtIndex(0).empty()); // nothing to inherit from
    EXPECT_EQ(runsOf(s).size(), 1u);

    // Replacing with a view into our own text works.
    NSMutableAttributedString self(u"abc");
    // The view points into the very buffer that the insertion changes and may reallocate, so its
    // two characters have to be taken over before that happens. "ab" lands behind "abc".
    self.replaceCharactersInRange(NSMakeRange(3, 0), std::u16string_view(self.string()).substr(0, 2));
    EXPECT_EQ(self.string(), u"abcab");
}

TEST(NSAttributedStringTest, AttributedEditsSubstringAndEquality) {
    NSMutableAttributedString s(u"one three");
    s.setAttributes(bold, NSMakeRange(0, 3));
    NSMutableAttributedString two(u"two ", red);
    // Position 4 lies inside the plain run " three", so the insertion splits that run: the space
    // stays in front of the red piece and "three" follows it.
    s.insertAttributedString(two, 4);
    EXPECT_EQ(s.utf8String(), "one two three");
    NSRange range{};
    EXPECT_EQ(s.attributesAtIndex(5, &range), red);
    EXPECT_EQ(range, NSMakeRange(4, 4));
    EXPECT_TRUE(s.attributesAtIndex(9).empty());

    s.appendAttributedString(s); // appending itself copies first
    EXPECT_EQ(s.utf8String(), "one two threeone two three");
    // The text was 13 characters long before it was appended to itself, so the second bold "one"
    // starts at 13.
    EXPECT_EQ(s.attributesAtIndex(13, &range), bold);
    EXPECT_EQ(range, NSMakeRange(13, 3));

    // Characters 2 to 5 are one bold, one plain and two red. Ranges in the substring count from
    // its own start, so the red run that began at 4 now begins at 2.
    NSAttributedString sub = s.attributedSubstringFromRange(NSMakeRange(2, 4));
    EXPECT_EQ(sub.string(), u"e tw");
    EXPECT_EQ(sub.attributesAtIndex(0, &range), bold);
    EXPECT_EQ(range, NSMakeRange(0, 1));
    EXPECT_EQ(sub.attributesAtIndex(2, &range), red);
    EXPECT_EQ(range, NSMakeRange(2, 2));

    NSMutableAttributedString same(u"e tw");
    same.setAttributes(bold, NSMakeRange(0, 1));
    same.setAttributes(red, NSMakeRange(2, 2));
    EXPECT_EQ(sub, same);
    // The text is still the same, and a single extra attribute on the last character is enough to
    // make the two unequal.
    same.addAttribute(NSKernAttributeName, NSAny(1.0), NSMakeRange(3, 1));
    EXPECT_NE(sub, same);
    // Each run is written as its text followed by its attributes in braces, which is why the plain
    // space appears as " {}".
    EXPECT_EQ(sub.description(), "e{NSFont = \"Bold\"} {}tw{NSColor = \"red\"}");

    NSMutableAttributedString replaced(u"hello");
    replaced.setAttributedString(NSAttributedString(u"bye", bold));
    EXPECT_EQ(replaced, NSAttributedString(u"bye", bold));
}

TEST(NSAttributedStringTest, EnumerationForwardReverseAndWithChanges) {
    NSMutableAttributedString s(u"aaabbbccc");
    s.setAttributes(bold, NSMakeRange(0, 3));
    // The middle run has the same font as the first but a kern as well. By font the two join into
    // one stretch, by full attributes they stay apart, and the checks below depend on that
    // difference.
    s.setAttributes(NSAttributes{{NSFontAttributeName, NSAny("Bold")}, {NSKernAttributeName, NSAny(2)}},
                    NSMakeRange(3, 3));

    std::vector<std::pair<NSAny, NSRange>> values;
    s.enumerateAttribute(NSFontAttributeName, NSMakeRange(1, 8), {}, [&](const NSAny& v, NSRange r, bool&) {
        values.push_back({v, r});
    });
    ASSERT_EQ(values.size(), 2u); // the two font runs join: same value
    // The joined font stretch covers 0 to 5. The enumerated range starts at 1, so {1, 5} is
    // reported, and the remaining three characters come with a nil value.
    EXPECT_EQ(values[0], std::make_pair(NSAny("Bold"), NSMakeRange(1, 5)));
    EXPECT_EQ(values[1], std::make_pair(NSAny(), NSMakeRange(6, 3)));

    values.clear();
    // With the longest range not required, the enumeration may stop at each stored run. The equal
    // fonts in {0, 3} and {3, 3} are then reported separately, and in reverse order.
    s.enumerateAttribute(NSFontAttributeName, NSMakeRange(0, 9),
                         NSAttributedStringEnumerationReverse |
                             NSAttributedStringEnumerationLongestEffectiveRangeNotRequired,
                         [&](const NSAny& v, NSRange r, bool&) {
                             values.push_back({v, r});
                         });
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].second, NSMakeRange(6, 3));
    EXPECT_EQ(values[1].second, NSMakeRange(3, 3));
    EXPECT_EQ(values[2].second, NSMakeRange(0, 3));

    auto reversed = runsOf(s, NSAttributedStringEnumerationReverse);
    ASSERT_EQ(reversed.size(), 3u);
    EXPECT_EQ(reversed[0].first, NSMakeRange(6, 3));
    EXPECT_EQ(reversed[2].first, NSMakeRange(0, 3));

    // Removing the enumerated attribute inside the block is allowed.
    s.enumerateAttribute(NSFontAttributeName, NSMakeRange(0, 9), {}, [&](const NSAny& v, NSRange r, bool&) {
        // The first stretch given is {0, 6}. Removing its font changes the runs under the walk,
        // which must still go on at 6 with the nil stretch.
        if (!v.isNil()) {
            s.removeAttribute(NSFontAttributeName, r);
        }
    });
    EXPECT_TRUE(s.attribute(NSFontAttributeName, 4).isNil());
    EXPECT_EQ(s.attribute(NSKernAttributeName, 4), NSAny(2));

    int calls = 0;
    // Three runs are there to be reported; setting stop in the first call must prevent the other
    // two.
    s.enumerateAttributesInRange(NSMakeRange(0, 9), {}, [&](const NSAttributes&, NSRange, bool& stop) {
        ++calls;
        stop = true;
    });
    EXPECT_EQ(calls, 1);
}

TEST(NSAttributedStringTest, AttachmentsAndObjectValues) {
    struct Attachment : NSObject {};
    auto attachment = std::make_shared<Attachment>();
    NSMutableAttributedString s(u"a\uFFFCb");
    // The text already holds U+FFFC, the object replacement character, yet the answer is false:
    // what counts is the attachment attribute, not the character.
    EXPECT_FALSE(s.containsAttachments());
    s.addAttribute(NSAttachmentAttributeName, NSAny(attachment), NSMakeRange(1, 1));
    EXPECT_TRUE(s.containsAttachments());
    EXPECT_FALSE(s.containsAttachmentsInRange(NSMakeRange(2, 1)));
    EXPECT_EQ(s.attributeObject<Attachment>(NSAttachmentAttributeName, 1), attachment);
}

// A store that keeps its own text and attributes and serves them through the virtual primitives,
// as a text storage does.
class ForwardingStorage : public NSMutableAttributedString {
public:
    using NSAttributedString::attributesAtIndex;
    using NSMutableAttributedString::replaceCharactersInRange;
    // Text and attributes are served from _backing alone. An operation inherited from the base
    // class gives right results only if it goes through these overrides, which is what the tests
    // using this class look for.
    const std::u16string& string() const override { return _backing.string(); }
    // Overriding one overload hides the base's others of the same name. The using declarations
    // above bring them back, so calls without a range pointer or with a limiting range still
    // compile.
    const NSAttributes& attributesAtIndex(NSUInteger index, NSRange* effectiveRange) const override {
        return _backing.attributesAtIndex(index, effectiveRange);
    }
    void replaceCharactersInRange(NSRange range, std::u16string_view text) override {
        // Counted before forwarding, so an edit that turns out to change nothing is included.
        ++edits;
        _backing.replaceCharactersInRange(range, text);
    }
    void setAttributes(const NSAttributes& attributes, NSRange range) override {
        ++edits;
        _backing.setAttributes(attributes, range);
    }
    // The pair only moves a counter and defers nothing. A value of zero after an operation shows
    // that each begin was matched by an end.
    void beginEditing() override { ++nesting; }
    void endEditing() override { --nesting; }
    int edits = 0;
    int nesting = 0;

private:
    NSMutableAttributedString _backing;
};

TEST(NSAttributedStringTest, DerivedOperationsGoThroughThePrimitives) {
    ForwardingStorage storage;
    storage.appendAttributedString(NSAttributedString(u"hello ", bold));
    storage.appendAttributedString(NSAttributedString(u"world", red));
    // "hello " is bold up to 5 and "world" red from 6. A kern on 4 to 7 crosses that border and
    // makes four runs: {0, 4}, {4, 2}, {6, 2} and {8, 3}.
    storage.addAttribute(NSKernAttributeName, NSAny(1), NSMakeRange(4, 4));
    EXPECT_GT(storage.edits, 0);
    EXPECT_EQ(storage.nesting, 0);
    EXPECT_EQ(storage.length(), 11u);
    EXPECT_EQ(storage.attribute(NSKernAttributeName, 5), NSAny(1));
    NSRange longest{};
    storage.attributesAtIndex(0, &longest, NSMakeRange(0, 11));
    EXPECT_EQ(longest, NSMakeRange(0, 4));

    // Copies and substrings read what the subclass shows.
    NSAttributedString copy(storage);
    EXPECT_EQ(copy.string(), u"hello world");
    EXPECT_EQ(copy, storage);
    // Index 4 of the substring is character 10 of the storage, behind the kern, so only the colour
    // is left on it.
    EXPECT_EQ(storage.attributedSubstringFromRange(NSMakeRange(6, 5)).attributesAtIndex(4).size(), 1u);
    EXPECT_EQ(runsOf(storage).size(), 4u);
}

// A long random edit session checked against a simple per-character model.
TEST(NSAttributedStringTest, RandomEditsMatchAPerCharacterModel) {
    std::mt19937 random(12345);
    // The empty entry makes setAttributes clear a stretch as well as style it, so plain runs keep
    // reappearing in the middle of the text.
    const NSAttributes palette[] = {{}, bold, red, {{NSKernAttributeName, NSAny(3)}}};
    NSMutableAttributedString s;
    std::u16string modelText;
    std::vector<NSAttributes> modelAttributes;
    auto pick = [&](size_t n) {
        // Zero needs its own answer: n - 1 would wrap round to the largest size_t and the result
        // could be any number.
        return n == 0 ? size_t(0) : std::uniform_int_distribution<size_t>(0, n - 1)(random);
    };

    for (int step = 0; step < 3000; ++step) {
        size_t length = modelText.size();
        size_t location = pick(length + 1);
        // The span never passes the end of the text nor 12 characters, and it can be 0. With
        // length 10 and location 7, pick(4) gives 0 to 3.
        size_t span = pick(std::min<size_t>(length - location, 12) + 1);
        NSRange range = NSMakeRange(location, span);
        switch (pick(4)) {
        case 0: { // replace characters
            std::u16string text(pick(6), u'a' + static_cast<char16_t>(pick(26)));
            NSAttributes inherited;
            if (!text.empty() && length > 0) {
                // The rule for new text: it takes the attributes of the first replaced character,
                // or, for a pure insertion, those of the character before it, or at position 0
                // those of the first character. They are read before the erase below, which
                // removes that character from the model.
                inherited = modelAttributes[span > 0 ? location : (location > 0 ? location - 1 : 0)];
            }
            s.replaceCharactersInRange(range, std::u16string_view(text));
            modelText.replace(location, span, text);
            modelAttributes.erase(modelAttributes.begin() + location,
                                  modelAttributes.begin() + location + span);
            modelAttributes.insert(modelAttributes.begin() + location, text.size(), inherited);
            break;
        }
        case 1: { // set attributes
            const NSAttributes& a = palette[pick(4)];
            s.setAttributes(a, range);
            std::fill(modelAttributes.begin() + location, modelAttributes.begin() + location + span, a);
            break;
        }
        case 2: { // add an attribute
            s.addAttribute(NSUnderlineStyleAttributeName, NSAny(1), range);
            // Adding leaves a character's other attributes in place, so the model changes one key
            // instead of replacing the dictionary as case 1 does.
            for (size_t i = location; i < location + span; ++i) {
                modelAttributes[i][NSUnderlineStyleAttributeName] = NSAny(1);
            }
            break;
        }
        default: { // insert an attributed string
            // The piece has at least one character, so its attributes at index 0 are real and hold
            // for all of it.
            NSAttributedString piece(std::u16string(pick(4) + 1, u'Z'), palette[pick(4)]);
            s.insertAttributedString(piece, location);
            modelText.insert(location, piece.string());
            modelAttributes.insert(modelAttributes.begin() + location, piece.length(),
                                   piece.attributesAtIndex(0));
            break;
        }
        }
        ASSERT_EQ(s.string(), modelText) << "step " << step;
        // The walk over all runs is costly, so it is done every 50 steps and after each of the
        // last 49. The text itself is compared at every step.
        if (step % 50 == 0 || step > 2950) {
            // Every run is maximal and matches the model character by character.
            NSUInteger position = 0;
            while (position < modelText.size()) {
                NSRange effective{};
                const NSAttributes& a = s.attributesAtIndex(position, &effective);
                // The position is where the previous run ended, so this also shows that the runs
                // follow each other without gap or overlap.
                ASSERT_EQ(effective.location, position) << "step " << step;
                for (NSUInteger i = position; i < NSMaxRange(effective); ++i) {
                    ASSERT_EQ(a, modelAttributes[i]) << "step " << step << " index " << i;
                }
                if (NSMaxRange(effective) < modelText.size()) {
                    ASSERT_NE(a, modelAttributes[NSMaxRange(effective)])
                        << "runs not merged at step " << step;
                }
                position = NSMaxRange(effective);
            }
        }
    }
}

TEST(NSAttributedStringTest, LongDocumentsStayCheapToEdit) {
    // A note of 5,000 paragraphs styled one by one and then typed into in the middle: runs stay
    // where they belong however many there are.
    NSMutableAttributedString s;
    std::u16string paragraph = u"A paragraph of a long note with some words in it.\n";
    for (int i = 0; i < 5000; ++i) {
        s.appendAttributedString(NSAttributedString(paragraph, i % 2 ? bold : red));
    }
    EXPECT_EQ(s.length(), paragraph.size() * 5000);
    // Each paragraph gets a kern on its characters 2 to 6, which cuts it into three runs.
    // Neighbouring paragraphs differ in bold and red, so they don't merge.
    for (int i = 0; i < 5000; ++i) {
        s.addAttribute(NSKernAttributeName, NSAny(i % 3), NSMakeRange(i * paragraph.size() + 2, 5));
    }
    for (int i = 0; i < 2000; ++i) {
        s.replaceCharactersInRange(NSMakeRange(s.length() / 2, 0), std::u16string_view(u"x"));
    }
    NSRange range{};
    // All 2,000 letters go in at the middle, well before the last paragraph, and shift it by
    // 2,000. Offset 3 in that paragraph falls inside its kern run, which starts at offset 2 and is
    // five long.
    s.attributesAtIndex(paragraph.size() * 4999 + 2000 + 3, &range);
    EXPECT_EQ(range, NSMakeRange(paragraph.size() * 4999 + 2 + 2000, 5));
}

// An enumeration forward over a text of thousands of runs, in any part of it, reports what the
// characters hold, also while its block restyles the stretch it was given (which merges and splits
// the runs being walked).
TEST(NSAttributedStringTest, ForwardEnumerationOfManyRunsMatchesTheModel) {
    std::mt19937 random(777);
    // The last entry shares its font with bold but adds a kern. Where the two meet, a stretch of
    // equal font is longer than a stretch of equal attributes, so the two kinds of enumeration
    // need different answers.
    const NSAttributes palette[] = {
        {}, bold, red, {{NSFontAttributeName, NSAny("Bold")}, {NSKernAttributeName, NSAny(2)}}};
    // There is no case for zero here, so callers must pass at least 1; otherwise n - 1 wraps
    // round.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    NSMutableAttributedString s;
    std::vector<NSAttributes> model;
    for (int run = 0; run < 3000; ++run) {
        const NSAttributes& attributes = palette[pick(4)];
        const size_t length = pick(5) + 1;
        s.appendAttributedString(NSAttributedString(std::u16string(length, u'x'), attributes));
        model.insert(model.end(), length, attributes);
    }
    auto fontAt = [&](size_t i) {
        auto it = model[i].find(NSFontAttributeName);
        return it == model[i].end() ? NSAny() : it->second;
    };
    // Where the stretch from `position` ends (before `end`): equal fonts, or equal attributes.
    auto stretchEnd = [&](size_t position, size_t end, bool byFont) {
        // The search starts one past the position, so a stretch has at least one character, and it
        // stops at the end of the enumerated range even if equal characters follow.
        size_t i = position + 1;
        while (i < end && (byFont ? fontAt(i) == fontAt(position) : model[i] == model[position]))
            ++i;
        return i;
    };

    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const size_t location = pick(model.size());
        // The length is between 1 and 400 and stays inside the text, so the block is called at
        // least once.
        const NSRange range = NSMakeRange(location, pick(std::min<size_t>(model.size() - location, 400)) + 1);
        // Restyling falls on rounds 2, 5, 8 and so on. Since even rounds enumerate by font and odd
        // ones by all attributes, rounds 2 and 8 restyle under the first kind and 5 and 11 under
        // the second.
        const bool restyle = round % 3 == 2;
        size_t expectedStart = location;
        size_t calls = 0;
        auto check = [&](NSRange given, bool byFont) {
            // The end is worked out from the model before the restyling below changes it. Only the
            // given stretch is restyled, so the characters still to come keep what the model says.
            // The next stretch must start at the old end even if the new attributes happen to
            // equal those that follow.
            ASSERT_EQ(given.location, expectedStart);
            ASSERT_EQ(NSMaxRange(given), stretchEnd(given.location, NSMaxRange(range), byFont));
            expectedStart = NSMaxRange(given);
            ++calls;
            if (restyle) {
                const NSAttributes& attributes = palette[pick(4)];
                s.setAttributes(attributes, given);
                std::fill(model.begin() + given.location, model.begin() + NSMaxRange(given), attributes);
            }
        };
        if (round % 2 == 0) {
            s.enumerateAttribute(NSFontAttributeName, range, {},
                                 [&](const NSAny& value, NSRange given, bool&) {
                                     // Compared before check runs, because check may restyle this
                                     // very stretch in both the string and the model.
                                     EXPECT_EQ(value, fontAt(given.location));
                                     check(given, true);
                                 });
        } else {
            s.enumerateAttributesInRange(range, NSAttributedStringEnumerationLongestEffectiveRangeNotRequired,
                                         [&](const NSAttributes& attributes, NSRange given, bool&) {
                                             EXPECT_EQ(attributes, model[given.location]);
                                             check(given, false);
                                         });
        }
        // Since each stretch had to start where the last one ended, reaching the end of the range
        // shows that no character was left out.
        EXPECT_EQ(expectedStart, NSMaxRange(range));
        EXPECT_GT(calls, 0u);
    }
    for (size_t i = 0; i < model.size(); ++i)
        ASSERT_EQ(s.attributesAtIndex(i), model[i]) << i;
}

// The runs read into a vector a caller keeps: the same runs as a fresh list, whatever the vector
// held before (longer or shorter lists, another text's runs), from the base store and from a
// store that serves its own runs.
TEST(NSAttributedStringTest, RunsReadIntoAKeptVectorAreThoseOfTheRangeAlone) {
    NSMutableAttributedString base;
    base.appendAttributedString(NSAttributedString(u"aaaa", bold));
    base.appendAttributedString(NSAttributedString(u"bb", red));
    base.appendAttributedString(NSAttributedString(u"cccccc"));
    base.appendAttributedString(NSAttributedString(u"dd", bold));
    ForwardingStorage forwarding;
    forwarding.appendAttributedString(base);
    struct Case {
        NSRange range;
        std::vector<NSRange> runs;
    };
    // The text has 14 characters in runs of 4, 2, 6 and 2. The range {3, 4} holds the last a, both
    // b and the first c, so its outer runs are cut to one character each.
    const Case cases[] = {
        {NSMakeRange(0, 14), {NSMakeRange(0, 4), NSMakeRange(4, 2), NSMakeRange(6, 6), NSMakeRange(12, 2)}},
        {NSMakeRange(3, 4), {NSMakeRange(3, 1), NSMakeRange(4, 2), NSMakeRange(6, 1)}},
        {NSMakeRange(7, 2), {NSMakeRange(7, 2)}},
        {NSMakeRange(13, 50), {NSMakeRange(13, 1)}}, // clamped to the text
        {NSMakeRange(5, 0), {}},
        {NSMakeRange(40, 3), {}},
    };
    // The casts give both entries the same pointer type, without which the type of the braced list
    // could not be deduced.
    for (const NSAttributedString* text : {static_cast<const NSAttributedString*>(&base),
                                           static_cast<const NSAttributedString*>(&forwarding)}) {
        std::vector<NSAttributeRunTree::Run> kept;
        // Runs of another text first, so that nothing of them may be left.
        NSAttributedString(u"zzzzzzzzzzzz", red).runsInRange(NSMakeRange(0, 12), kept);
        for (const auto& [range, expected] : cases) {
            SCOPED_TRACE(testing::Message() << (text == &base ? "base " : "forwarding ") << range.location
                                            << "+" << range.length);
            // The vector is passed on from case to case without being cleared. It goes from one
            // run of the other text to 4, then 3, 1, 1 and 0, so leftovers of a longer list would
            // show in the size.
            text->runsInRange(range, kept);
            const auto fresh = text->runsInRange(range);
            ASSERT_EQ(kept.size(), expected.size());
            ASSERT_EQ(fresh.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(kept[i].range, expected[i]);
                EXPECT_EQ(fresh[i].range, expected[i]);
                // The assertion stops the test before the next line dereferences the pointer.
                ASSERT_TRUE(kept[i].attributes);
                EXPECT_EQ(*kept[i].attributes, text->attributesAtIndex(expected[i].location));
            }
        }
    }
}

// Pushes and pops across the end of the inline part, checked against a plain vector: the order
// stays last in, first out, and a cleared stack starts afresh.
TEST(NSInlineStackTest, OrderHoldsAcrossTheInlinePartAndAfterClearing) {
    std::mt19937 random(51);
    NSInlineStack<int, 3> stack;
    std::vector<int> model;
    for (int step = 0; step < 2000; ++step) {
        // Half of the draws push and four in ten pop, unless the stack is empty. A clear needs a 9
        // at a step divisible by 7, so it is rare enough for the stack to grow beyond its three
        // inline places in between.
        const int choice = std::uniform_int_distribution<int>(0, 9)(random);
        if (choice < 5) {
            stack.push(step);
            model.push_back(step);
        } else if (choice < 9 && !model.empty()) {
            ASSERT_EQ(stack.pop(), model.back()) << step;
            model.pop_back();
        } else if (choice == 9 && step % 7 == 0) {
            stack.clear();
            model.clear();
        }
        ASSERT_EQ(stack.size(), model.size());
        ASSERT_EQ(stack.empty(), model.empty());
    }
    // Deep enough to spill, then emptied entirely.
    for (int i = 0; i < 10; ++i)
        stack.push(100 + i);
    // Elements from the random part may still lie underneath. The loop pops the ten new ones first
    // and then those, which checks the way back from the spilled part into the inline one.
    model.insert(model.end(), {100, 101, 102, 103, 104, 105, 106, 107, 108, 109});
    while (!model.empty()) {
        ASSERT_EQ(stack.pop(), model.back());
        model.pop_back();
    }
    EXPECT_TRUE(stack.empty());
}

// Reads along the text, back, far off and to the next run, with edits and reads of another
// string in between: each answers the run the text has now, as a per-character model has it.
TEST(NSAttributedStringTest, ReadsInAnyOrderAnswerTheRunsOfNowAcrossEdits) {
    std::mt19937 random(2024);
    const NSAttributes palette[] = {{}, bold, red, {{NSKernAttributeName, NSAny(3)}}};
    auto pick = [&](size_t n) {
        return n == 0 ? size_t(0) : std::uniform_int_distribution<size_t>(0, n - 1)(random);
    };
    NSMutableAttributedString s;
    std::vector<NSAttributes> model;
    for (int run = 0; run < 400; ++run) {
        // Cycling through the palette makes neighbouring pieces differ, so none of them merge and
        // the string starts with 400 runs.
        const NSAttributes& a = palette[run % 4];
        const size_t length = 1 + pick(5);
        s.appendAttributedString(NSAttributedString(std::u16string(length, u'x'), a));
        model.insert(model.end(), length, a);
    }
    const NSAttributedString other(u"another text", red);
    // The run the model has at `index`: the longest stretch of equal attributes around it.
    auto expectRunAt = [&](NSUInteger index, int step) {
        // The index may fall anywhere in a run, so the model is searched in both directions to
        // find the start as well as the end.
        NSUInteger start = index;
        while (start > 0 && model[start - 1] == model[index])
            --start;
        NSUInteger end = index + 1;
        while (end < model.size() && model[end] == model[index])
            ++end;
        NSRange effective{};
        const NSAttributes& a = s.attributesAtIndex(index, &effective);
        ASSERT_EQ(a, model[index]) << "step " << step << " index " << index;
        ASSERT_EQ(effective, NSMakeRange(start, end - start)) << "step " << step << " index " << index;
        EXPECT_EQ(s.attribute(NSFontAttributeName, index),
                  model[index].count(NSFontAttributeName) ? model[index].at(NSFontAttributeName) : NSAny())
            << "step " << step << " index " << index;
    };
    NSUInteger index = 0;
    for (int step = 0; step < 4000; ++step) {
        const size_t length = model.size();
        switch (pick(10)) {
        case 0: { // characters replaced, before, over or after the place read last
            const size_t location = pick(length + 1);
            const size_t span = pick(std::min<size_t>(length - location, 6) + 1);
            std::u16string text(pick(4), u'y');
            NSAttributes inherited;
            if (!text.empty() && length > 0)
                inherited = model[span > 0 ? location : (location > 0 ? location - 1 : 0)];
            s.replaceCharactersInRange(NSMakeRange(location, span), std::u16string_view(text));
            model.erase(model.begin() + location, model.begin() + location + span);
            model.insert(model.begin() + location, text.size(), inherited);
            break;
        }
        case 1: { // attributes set around the place read last
            // The inner minimum keeps the unsigned subtraction from wrapping: with index 1 and a
            // draw of 2, the location is 0. The stretch starts at most two characters before the
            // last read and often covers it.
            const size_t location = std::min(index - std::min<NSUInteger>(index, pick(3)), length);
            const size_t span = std::min<size_t>(length - location, pick(8));
            const NSAttributes& a = palette[pick(4)];
            s.setAttributes(a, NSMakeRange(location, span));
            std::fill(model.begin() + location, model.begin() + location + span, a);
            break;
        }
        case 2: // another string read in between
            // This leaves s as it is, but whatever is remembered from reading s must not answer
            // for the other string, nor the other way round.
            EXPECT_EQ(other.attribute(NSForegroundColorAttributeName, pick(other.length())), NSAny("red"));
            break;
        default:
            break;
        }
        // This break is outside the switch and so ends the whole loop: an empty text has no index
        // that could be read.
        if (model.empty())
            break;
        // Mostly on along the text, a unit or a few runs further; sometimes back or far off.
        switch (pick(8)) {
        case 0:
            index = pick(model.size());
            break;
        case 1:
            index = index - std::min<NSUInteger>(index, 1 + pick(4));
            break;
        case 2:
            index += 5 + pick(30);
            break;
        default:
            // The step is 0 to 2, so the same index is sometimes read twice in a row, possibly
            // with an edit in between.
            index += pick(3);
            break;
        }
        // Moving forward or a deletion may have carried the index past the end; a fresh one is
        // drawn inside the text.
        if (index >= model.size())
            index = pick(model.size());
        // A failed ASSERT inside the lambda returns only from the lambda. The wrapper turns it
        // into a stop of the test at the first wrong step.
        ASSERT_NO_FATAL_FAILURE(expectRunAt(index, step));
    }
    // Past the end: nothing, at the end.
    NSRange effective{};
    EXPECT_TRUE(s.attributesAtIndex(model.size(), &effective).empty());
    EXPECT_EQ(effective, NSMakeRange(model.size(), 0));
}

// A string made where one just read was freed is read as itself, even when it was made the same
// way and so has been changed as many times as the one before.
TEST(NSAttributedStringTest, AStringMadeWhereAReadOneWasFreedIsReadAsItself) {
    // An optional keeps its value inside itself, so each emplace builds the new string at the same
    // address as the one destroyed before.
    std::optional<NSMutableAttributedString> place;
    // Both builds go through the same appends with the same lengths, and only bold and red are
    // swapped. Address, length and number of changes therefore can't tell the two strings apart.
    const std::pair<const NSAttributes*, const NSAttributes*> builds[] = {{&bold, &red}, {&red, &bold}};
    for (const auto& [first, second] : builds) {
        NSMutableAttributedString built;
        built.appendAttributedString(NSAttributedString(u"aaaa", *first));
        built.appendAttributedString(NSAttributedString(u"bbbb", *second));
        built.appendAttributedString(NSAttributedString(u"cccc", *first));
        place.emplace(built);
        // The run read last before the string was freed is asked first.
        for (const NSUInteger index : {9, 5, 9}) {
            NSRange effective{};
            EXPECT_EQ(place->attributesAtIndex(index, &effective), index < 8 ? *second : *first);
            // Dividing and multiplying by 4 rounds down to the start of the piece: 9 gives 8 and 5
            // gives 4.
            EXPECT_EQ(effective, NSMakeRange(index / 4 * 4, 4));
        }
        place.reset();
    }
}

// Copies share their runs with the string they were copied from until one of them changes: each
// one changed afterwards (the original, the copy, a copy of the copy) must keep what it alone
// was given, whatever the others went through.
TEST(NSAttributedStringTest, CopiesChangedAfterwardsKeepTheirOwnRuns) {
    // Each text travels with its own model, so a copy can be checked without knowing which string
    // it came from or what was done to that one later.
    struct Copy {
        NSMutableAttributedString text;
        std::u16string modelText;
        std::vector<NSAttributes> modelAttributes;
    };
    std::mt19937 random(91);
    auto pick = [&](size_t n) {
        return n == 0 ? size_t(0) : std::uniform_int_distribution<size_t>(0, n - 1)(random);
    };
    const NSAttributes palette[] = {{}, bold, red, {{NSKernAttributeName, NSAny(3)}}};
    auto edit = [&](Copy& c) {
        const size_t length = c.modelText.size();
        const size_t location = pick(length + 1);
        const size_t span = pick(std::min<size_t>(length - location, 9) + 1);
        if (pick(2) == 0) {
            const std::u16string text(pick(5), u'a' + static_cast<char16_t>(pick(26)));
            NSAttributes inherited;
            if (!text.empty() && length > 0)
                inherited = c.modelAttributes[span > 0 ? location : (location > 0 ? location - 1 : 0)];
            c.text.replaceCharactersInRange(NSMakeRange(location, span), std::u16string_view(text));
            c.modelText.replace(location, span, text);
            c.modelAttributes.erase(c.modelAttributes.begin() + location,
                                    c.modelAttributes.begin() + location + span);
            c.modelAttributes.insert(c.modelAttributes.begin() + location, text.size(), inherited);
        } else {
            const NSAttributes& a = palette[pick(4)];
            c.text.setAttributes(a, NSMakeRange(location, span));
            std::fill(c.modelAttributes.begin() + location, c.modelAttributes.begin() + location + span, a);
        }
    };
    // Compares character by character and ignores how the runs are divided.
    auto matches = [](const Copy& c) {
        if (c.text.string() != c.modelText)
            return false;
        for (NSUInteger i = 0; i < c.modelText.size(); ++i)
            if (c.text.attributesAtIndex(i) != c.modelAttributes[i])
                return false;
        return true;
    };

    std::vector<Copy> copies(1);
    for (int step = 0; step < 4000; ++step) {
        // Each way of copying: the copy constructor, assignment, the whole text as a substring.
        if (step % 97 == 0) {
            // The reference points into the vector, and push_back may move the elements. The copy
            // is therefore completed first, and the reference isn't used after the push.
            const Copy& from = copies[pick(copies.size())];
            Copy copy{NSMutableAttributedString(), from.modelText, from.modelAttributes};
            // The vector grows by one on each pass here, so the remainder takes the three ways of
            // copying in turn.
            switch (copies.size() % 3) {
            case 0:
                copy.text = NSMutableAttributedString(from.text);
                break;
            case 1:
                copy.text = from.text;
                break;
            default:
                copy.text = from.text.attributedSubstringFromRange(NSMakeRange(0, from.text.length()));
                break;
            }
            copies.push_back(std::move(copy));
        }
        // One string, chosen at random, is edited at each step, so originals and copies alike
        // change after they have begun to share runs.
        edit(copies[pick(copies.size())]);
    }
    // A copy is made at step 0 and every 97 steps up to 3977, which is 42 copies plus the first
    // string, 43 in all.
    ASSERT_GT(copies.size(), 40u);
    // Each model saw only the edits made to its own string, so a change that leaked through shared
    // runs into another copy appears here as a mismatch.
    for (size_t index = 0; index < copies.size(); ++index)
        EXPECT_TRUE(matches(copies[index])) << "copy " << index;
}
