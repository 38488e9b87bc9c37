/*
 * Checks the text model behind a note: its stored JSON document, its formatting runs and its
 * records of who wrote which characters. Most tests build a text or a document by hand, pass it
 * through serializedData() and fromData(), and compare the result with what went in or with a
 * table of expected readings. Damaged input is split into what refuses the whole document and what
 * costs only a character, a number or an edit record. The tests of edit records put a manual clock
 * in place of the shared one while they make their changes, so that times are exact. Offsets and
 * lengths are UTF-16 units throughout.
 */
#include "foundation/NSAttributedString.h"
#include "foundation/NSClock.h"
#include "foundation/NSJSONValue.h"
#include "foundation/NSString.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTAttributeValueCoder.h"
#include "velloe_shared/TTFont.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include "velloe_shared/TTParagraphStyle.h"
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// The paragraph style is set last, so it replaces one that the caller put into extra.
NSAttributes styled(int32_t style, NSAttributes extra = {}) {
    extra[TTAttributeNameParagraphStyle] = NSAny(TTParagraphStyle::paragraphStyleNamed(style));
    return extra;
}

std::shared_ptr<TTParagraphStyle> checklistItem(bool done, NSUInteger indent = 0) {
    auto style = TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleChecklist);
    style->setTodo(style->todo()->todoWithDone(done));
    style->setIndent(indent);
    return style->copy();
}

// A note text with every kind of stored formatting.
std::shared_ptr<TTMergeableAttributedString> richText() {
    // The argument is the replica ID under which later changes of this text are recorded.
    auto text = TTMergeableAttributedString::make("2F1E5F4C-5B2E-4C8A-9E8E-6E3C9B0E1A11");
    NSMutableAttributedString string;
    string.appendAttributedString(NSAttributedString("Groceries\n", styled(TTParagraphStyleTitle)));
    // The apple lies outside the basic plane and takes two UTF-16 units, so a reader that counted
    // characters or bytes would put the styles after it in the wrong place.
    string.appendAttributedString(
        NSAttributedString("Aisle \xF0\x9F\x8D\x8E fruit\n", styled(TTParagraphStyleHeading)));
    string.appendAttributedString(
        NSAttributedString("apples\n", {{TTAttributeNameParagraphStyle, NSAny(checklistItem(true))}}));
    string.appendAttributedString(
        NSAttributedString("pears\n", {{TTAttributeNameParagraphStyle, NSAny(checklistItem(false, 1))}}));
    // Start number, indent and writing direction all differ from the preset, so a field lost in
    // storage shows up as an unequal style.
    auto numbered = TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleNumberedList);
    numbered->setStartingItemNumber(3);
    numbered->setIndent(2);
    numbered->setWritingDirection(TTWritingDirectionRightToLeft);
    string.appendAttributedString(
        NSAttributedString("third\n", {{TTAttributeNameParagraphStyle, NSAny(numbered->copy())}}));
    // From here on, four runs share the last paragraph and differ in their character attributes,
    // which tests run borders inside a line.
    string.appendAttributedString(NSAttributedString(
        "old", styled(TTParagraphStyleBody,
                      {{TTAttributeNameStrikethrough, NSAny(true)},
                       {TTAttributeNameFont, NSAny(TTFont::make("Menlo", 13, TTFontHintBold))}})));
    string.appendAttributedString(
        NSAttributedString("2", styled(TTParagraphStyleBody, {{TTAttributeNameSuperscript, NSAny(1)}})));
    string.appendAttributedString(NSAttributedString(
        " link", styled(TTParagraphStyleBody, {{TTNSLinkAttributeName, NSAny("https://example.com/a?b=c")},
                                               {TTNSWritingDirectionAttributeName,
                                                NSAny(int64_t(TTWritingDirectionLeftToRightOverride))}})));
    // An attachment stands in the text as one placeholder character, with the object itself in the
    // attribute over that single unit.
    string.appendAttributedString(NSAttributedString(
        std::u16string(1, TTAttachmentCharacter),
        styled(TTParagraphStyleBody,
               {{TTNSAttachmentAttributeName, NSAny(TTAttachment::make("ATT-1", "public.jpeg"))}})));
    text->setAttributedString(string);
    return text;
}

} // namespace

TEST(TextModel, DocumentRoundTripKeepsTextStylesChecklistStateAndEdits) {
    auto text = richText();
    // Read under another replica ID on purpose: the edit records compared below must come from the
    // document, not from whoever reads it.
    auto copy = TTMergeableAttributedString::fromData(text->serializedData(), "OTHER");
    ASSERT_TRUE(copy) << copy.error().description();
    EXPECT_TRUE((*copy)->attributedString().isEqualToAttributedString(text->attributedString()))
        << (*copy)->attributedString().description() << "\n---\n"
        << text->attributedString().description();
    EXPECT_EQ((*copy)->edits(), text->edits());

    // The checklist items keep their identity and done state.
    const auto& string = (*copy)->attributedString();
    // These are offsets in UTF-16 units, the same units in which attributes are looked up, so they
    // can be passed on unchanged although an emoji stands before both words.
    NSUInteger apples = string.string().find(u"apples");
    NSUInteger pears = string.string().find(u"pears");
    auto done = string.attributeObject<TTParagraphStyle>(TTAttributeNameParagraphStyle, apples);
    auto open = string.attributeObject<TTParagraphStyle>(TTAttributeNameParagraphStyle, pears);
    ASSERT_TRUE(done && done->todo() && open && open->todo());
    EXPECT_TRUE(done->todo()->done());
    EXPECT_FALSE(open->todo()->done());
    EXPECT_EQ(open->indent(), 1u);
    EXPECT_FALSE(done->trackingUUID().empty());
    EXPECT_NE(done->todo()->uuid(), open->todo()->uuid());
}

TEST(TextModel, OnlyStoredAttributesArePersisted) {
    auto text = TTMergeableAttributedString::make();
    text->setAttributedString(NSAttributedString("abc", styled(TTParagraphStyleBody)));
    // None of the three attributes added from here on is stored. In memory they cut "abc" into
    // three different runs: the font covers only the first unit, the colour only the second, and
    // the highlight value lies over all of them.
    text->addAttribute(TTPresentationAttributeNameAuthorHighlightValue, NSAny(3), NSMakeRange(0, 3));
    text->addAttribute(NSFontAttributeName, NSAny("a platform font"), NSMakeRange(0, 1));
    // An object of a class without a coder cannot be stored either.
    text->addAttribute(TTAttributeNameForegroundColor, NSAny(std::make_shared<NSObject>()),
                       NSMakeRange(1, 1));

    auto copy = TTMergeableAttributedString::fromData(text->serializedData());
    ASSERT_TRUE(copy);
    NSRange range;
    auto attributes = (*copy)->attributedString().attributesAtIndex(0, &range);
    EXPECT_EQ(attributes.size(), 1u);
    EXPECT_TRUE(attributes.count(TTAttributeNameParagraphStyle));
    EXPECT_EQ(range, NSMakeRange(0, 3)); // runs that differed only in dropped attributes are one
}

// A document is written compact, its members (nested ones too) in byte order and each value as
// the JSON library writes it: reading it and writing it again so gives the same bytes.
TEST(TextModel, DocumentsAreWrittenInTheirOneCanonicalForm) {
    auto surrogate = TTMergeableAttributedString::make("R");
    std::u16string unpaired = u"a";
    // A low surrogate with no high one before it has no valid UTF-8 form, so the text cannot
    // simply be written out as UTF-8.
    unpaired.push_back(0xDC00);
    surrogate->setAttributedString(NSAttributedString(unpaired, styled(TTParagraphStyleBody)));
    auto typed = richText();
    // Quotes, the backslash and the tab all need escapes in JSON. The underline added next covers
    // units 1 to 4, two old characters and the first two inserted ones, so it also cuts across the
    // border of the insertion.
    typed->replaceCharactersInRange(NSMakeRange(3, 0), u"\"quoted\" \\ tab\t");
    typed->addAttribute(TTAttributeNameUnderline, NSAny(true), NSMakeRange(1, 4));
    const std::vector<std::pair<const char*, std::shared_ptr<TTMergeableAttributedString>>> texts = {
        {"rich", richText()},
        {"typed into", typed},
        {"unpaired surrogate", surrogate},
        {"empty", TTMergeableAttributedString::make("E")}};
    for (const auto& [name, text] : texts) {
        const std::string written = text->serializedData().toString();
        auto read = NSJSONValue::parse(written);
        ASSERT_TRUE(read) << name;
        // Members out of order, extra spaces or a number written another way would all be lost in
        // parsing, and the two strings would then differ.
        EXPECT_EQ(written, read->dump(NSJSONWriteOptions{.sortedKeys = true})) << name;
        auto copy = TTMergeableAttributedString::fromData(text->serializedData());
        ASSERT_TRUE(copy) << name;
        EXPECT_TRUE((*copy)->isEqual(*text)) << name;
    }
}

// The model stores an object of a class it does not know through a coder registered under that
// class's className().
TEST(TextModel, RegisteredCoderStoresForeignAttributeValues) {
    struct Colour : NSObject {
        double red = 0;
        std::string className() const override { return "TestColour"; }
        // The decoded colour is a new object, so the comparison of the two texts needs equality by
        // value.
        bool isEqual(const NSObject& other) const override {
            auto colour = dynamic_cast<const Colour*>(&other);
            return colour && colour->red == red;
        }
    };
    // The first function turns the object into a dictionary and may return no value; the second
    // rebuilds the object from that dictionary. Both have to be registered before the text is
    // written and read below.
    TTRegisterAttributeValueCoder(
        "TestColour", {[](const NSObject& object) -> std::optional<NSDictionary> {
                           return NSDictionary{{"red", NSAny(dynamic_cast<const Colour&>(object).red)}};
                       },
                       [](const NSDictionary& dictionary) -> std::shared_ptr<NSObject> {
                           auto colour = std::make_shared<Colour>();
                           colour->red = NSDictionaryValue(dictionary, "red").doubleValue();
                           return colour;
                       }});
    auto colour = std::make_shared<Colour>();
    // 0.25 is exact in binary, so the plain == in isEqual is a fair test after the trip through
    // decimal JSON.
    colour->red = 0.25;
    auto text = TTMergeableAttributedString::make();
    text->setAttributedString(NSAttributedString("red", {{TTAttributeNameForegroundColor, NSAny(colour)}}));
    auto copy = TTMergeableAttributedString::fromData(text->serializedData());
    ASSERT_TRUE(copy);
    EXPECT_TRUE((*copy)->attributedString().isEqualToAttributedString(text->attributedString()));
}

TEST(TextModel, OffsetsCountUTF16UnitsAndUnpairedSurrogatesSurvive) {
    auto text = TTMergeableAttributedString::make();
    // The units are: 0 and 1 the emoji, 2 the "x", 3 the lone surrogate, 4 the "y". Counting code
    // points instead would put the underline one unit too early.
    std::u16string characters = u"\U0001F600x";
    characters.push_back(0xD800); // unpaired
    characters += u"y";
    text->setAttributedString(NSAttributedString(characters));
    text->addAttribute(TTAttributeNameUnderline, NSAny(true), NSMakeRange(2, 1)); // the "x"
    auto copy = TTMergeableAttributedString::fromData(text->serializedData());
    ASSERT_TRUE(copy);
    EXPECT_EQ((*copy)->string(), characters);
    NSRange range;
    (*copy)->attributedString().attribute(TTAttributeNameUnderline, 2, &range);
    EXPECT_EQ(range, NSMakeRange(2, 1));
}

TEST(TextModel, MalformedDocumentsAreErrorsNotPartialTexts) {
    // The runs must cover the text exactly: over "abc" a run of length 2 leaves the "c" without
    // one, and a run of length 4 passes the end. Both are refused, as are an unknown value type
    // and a missing text. 1e999 is valid JSON syntax but beyond the range of a double.
    const char* documents[] = {
        "not json",
        R"({"format":"other","version":1,"text":"a","runs":[]})",
        R"({"format":"velloe-text","version":1,"text":"abc","runs":[{"length":2,"attributes":{}}]})",
        R"({"format":"velloe-text","version":1,"text":"abc","runs":[{"length":4,"attributes":{}}]})",
        R"({"format":"velloe-text","version":1,"text":"ab","runs":[{"length":2,"attributes":{"TTStyle":{"$type":"nope"}}}]})",
        R"({"format":"velloe-text","version":1,"runs":[]})",
        // Numbers JSON cannot write back.
        R"({"format":"velloe-text","version":1,"text":"ab","runs":[{"length":2,"attributes":{"TTSuperscript":1e999}}]})",
        R"({"format":"velloe-text","version":1,"text":"ab","runs":[{"length":2,"attributes":{"TTUnderline":{"$type":"date","value":-1e999}}}]})",
        R"({"format":"velloe-text","version":1,"text":"ab","runs":[{"length":2,"attributes":{}}],"edits":[{"replica":"R","time":1e999,"location":0,"length":1}]})",
        // Damage outside the strings is damage to the document's shape.
        "{\"format\":\"velloe-text\",\"version\":1,\"text\":\"ab\",\"runs\":[{\"length\":2,\"attributes\":{}}"
        "]\xff}",
        R"({"format":"velloe-text","version":1,"text":"ab","runs":[{"length":2,"attri)",
    };
    for (const char* document : documents) {
        auto text = TTMergeableAttributedString::fromData(NSData::fromString(document));
        EXPECT_FALSE(text) << document;
        // The expectation above does not end the test, and error() has a meaning only when the
        // reading failed.
        if (!text) {
            EXPECT_EQ(text.error().domain(), TTMergeableStringErrorDomain);
        }
    }
    // A document nested 20,000 deep (an array in an array ...) is refused, not read until the
    // stack runs out.
    std::string deep =
        R"({"format":"velloe-text","version":1,"text":"ab","runs":[{"length":2,"attributes":{"TTUnderline":)";
    // Each round opens an object and an array, so the JSON is nested about 40,000 levels deep. The
    // brackets are all closed again below, which leaves the depth as the reason for the refusal.
    for (int i = 0; i < 20000; ++i)
        deep += R"({"$type":"array","items":[)";
    deep += "1";
    for (int i = 0; i < 20000; ++i)
        deep += "]}";
    deep += "}}]}";
    auto nested = TTMergeableAttributedString::fromData(NSData::fromString(deep));
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().code(), TTMergeableStringErrorCorruptDocument);

    // A name the writer never writes is left out, as the next save would leave it out.
    auto foreign = TTMergeableAttributedString::fromData(NSData::fromString(
        R"({"format":"velloe-text","version":1,"text":"ab","runs":[{"length":2,"attributes":{"TTUnderline":true,"TTSty:e":1}}]})"));
    ASSERT_TRUE(foreign);
    EXPECT_EQ((*foreign)->attributedString().attributesAtIndex(0),
              (NSAttributes{{TTAttributeNameUnderline, NSAny(true)}}));

    // Apart from its version this document is well formed, and the error has a code of its own: a
    // caller can tell a text from a newer writer from a corrupt one.
    auto newer = TTMergeableAttributedString::fromData(
        NSData::fromString(R"({"format":"velloe-text","version":99,"text":"","runs":[]})"));
    ASSERT_FALSE(newer);
    EXPECT_EQ(newer.error().code(), TTMergeableStringErrorUnsupportedVersion);
}

// Bytes another writer damaged inside the document's strings cost their own characters: each bad
// sequence reads as one U+FFFD, the rest of the text and its styles as written.
TEST(TextModel, DamagedCharactersReadAsReplacementCharactersAndTheRestAsWritten) {
    // One kind of damage, put between "Ma" and "ket". The stored bytes are a std::string because
    // one case is a raw NUL, which would end a C string.
    struct Case {
        const char* name;
        std::string stored; // what stands between "Ma" and "ket" in the stored text
        std::u16string read;
        size_t replaced;
        size_t writerUnits = 0; // what the writer counted for it in the runs, when not what is read
    };
    // The count is of bad sequences, not of characters read: the unknown escape \q gives two
    // characters, U+FFFD and "q", but counts once. The last two cases are unusual yet valid, so
    // they count as no damage.
    const std::vector<Case> cases = {
        {"a lone high surrogate's escape", "\\ud800", u"\uFFFD", 1},
        {"a low then a high surrogate's escape", "\\udc00\\ud800", u"\uFFFD\uFFFD", 2},
        {"a surrogate written as three bytes", "\xED\xA0\x80", u"\uFFFD", 1},
        {"a raw 0xFF byte", "\xFF", u"\uFFFD", 1},
        {"a raw NUL byte", std::string(1, '\0'), u"\uFFFD", 1},
        {"a three-byte sequence cut short", "\xE2\x82", u"\uFFFD", 1},
        {"a four-byte sequence cut short, counted whole", "\xF0\x9F\x98", u"\uFFFD", 1, 2},
        {"an escape JSON does not know", "\\q", u"\uFFFDq", 1},
        {"a pair of surrogate escapes is whole", "\\ud83d\\ude00", u"\U0001F600", 0},
        {"an escaped NUL is a character", "\\u0000", std::u16string(1, u'\0'), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The underline lies over "ket", as the writer counted it.
        const size_t units = c.writerUnits ? c.writerUnits : c.read.size();
        // The first run covers "Ma" and the damaged part, the second the three units of "ket". For
        // the four-byte sequence cut short the writer counted 2 units, so the runs are 4 and 3
        // long, 7 in all, while the text reads as 6 units. The reader has to make up for the
        // difference, or the underline would slip off its word.
        const std::string document =
            R"({"format":"velloe-text","version":1,"text":"Ma)" + c.stored + R"(ket","runs":[{"length":)" +
            std::to_string(2 + units) +
            R"(,"attributes":{}},{"length":3,"attributes":{"TTUnderline":true}}],"edits":[{"replica":"R","time":1,"location":0,"length":2}]})";
        auto text = TTMergeableAttributedString::fromData(NSData::fromString(document));
        ASSERT_TRUE(text) << text.error().description();
        EXPECT_EQ((*text)->string(), u"Ma" + c.read + u"ket");
        EXPECT_EQ((*text)->readDamage().replacedSequences, c.replaced);
        EXPECT_EQ((*text)->readDamage().editsLeftOut, 0u);
        // The record covers the two units before the damage, so it has to survive in each of the
        // cases.
        EXPECT_EQ((*text)->edits().size(), 1u);
        EXPECT_EQ((*text)->changeCount(), 0u) << "reading is no change to save";
        // The last unit is the "t" of "ket", where a shift of the runs would show.
        const NSUInteger last = (*text)->length() - 1;
        EXPECT_EQ((*text)->attributedString().attributesAtIndex(last),
                  (NSAttributes{{TTAttributeNameUnderline, NSAny(true)}}));
    }
}

// A plain text's document read without an attributed string gives the characters the whole
// reading gives, escapes of every kind included; a document it cannot take (a lone surrogate's
// escape, a raw control character, bytes that are not UTF-8) is left to the whole reading.
TEST(TextModel, ThePlainTextReadingGivesTheCharactersTheWholeReadingGives) {
    struct Case {
        const char* name;
        std::string stored;  // the text as it stands in the document
        std::u16string read; // what the whole reading gives, when the plain reading takes it
    };
    // An empty read marks a document the plain reading must refuse, so an empty text cannot be a
    // case of its own here.
    const std::vector<Case> cases = {
        {"characters as they stand", "Ma caf\xC3\xA9 \xF0\x9F\x98\x80", u"Ma caf\u00E9 \U0001F600"},
        {"one-character escapes", R"(a\"b\\c\/d\n\t\r\b\f)", u"a\"b\\c/d\n\t\r\b\f"},
        {"\\u escapes, a surrogate pair and a NUL", R"(\u00e9\u20AC\ud83d\ude00\u0000\u001f)",
         u"\u00E9\u20AC\U0001F600" + std::u16string(1, u'\0') + u"\u001F"},
        {"a lone high surrogate's escape", R"(x\ud800y)", {}},
        {"a low then a high surrogate's escape", R"(\udc00\ud800)", {}},
        {"a raw control character", "a\x01z", {}},
        {"bytes that are not UTF-8", "a\xC3(", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One run without attributes spans the whole text. Its length is in UTF-16 units: the
        // first case has 8 ordinary characters and an emoji of 2 units, which makes 10, although
        // it takes more bytes in the document.
        const std::string document = R"({"format":"velloe-text","version":1,"text":")" + c.stored +
                                     R"(","runs":[{"attributes":{},"length":)" +
                                     std::to_string(c.read.size()) + "}],\"edits\":[]}";
        // Text already in the buffer shows that the reading appends to it and does not replace it.
        std::u16string plain = u"before:";
        const bool taken = TTMergeableAttributedString::appendPlainTextOfData(document, plain);
        EXPECT_EQ(taken, !c.read.empty());
        // A refusal must leave the buffer as it was, with no half-read characters, so that a
        // caller can go on to the whole reading with the same buffer.
        if (!taken) {
            EXPECT_EQ(plain, u"before:");
            continue;
        }
        EXPECT_EQ(plain, u"before:" + c.read);
        // The whole reading of the same bytes is the measure: both ways have to agree with the
        // table, and so with each other.
        const auto whole = TTMergeableAttributedString::fromData(NSData::fromString(document));
        ASSERT_TRUE(whole) << whole.error().description();
        EXPECT_EQ((*whole)->string(), c.read);
    }
}

// An edit record says only who wrote some characters: one that cannot be used is left out, and
// the text and every other record are read.
TEST(TextModel, ADamagedEditRecordIsLeftOutAndTheRestIsRead) {
    // The two usable records cover "ab" (units 0 and 1) and "efg" (units 6 to 8), which leaves
    // room for a bad one between them.
    const std::string good1 = R"({"replica":"A","time":1,"location":0,"length":2})";
    const std::string good2 = R"({"replica":"B","time":2,"location":6,"length":3})";
    // Some of the numbers: the record out of order starts at 1, inside the first record's 0 to 2;
    // length 60 from 4 ends at 64 in a text of 9 units; 9223372036854775808 is 2^63, one more than
    // a signed 64-bit integer holds.
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"out of order", R"({"replica":"C","time":3,"location":1,"length":1})"},
        {"outside the text", R"({"replica":"C","time":3,"location":4,"length":60})"},
        {"negative", R"({"replica":"C","time":3,"location":4,"length":-7})"},
        {"a time that is no number", R"({"replica":"C","time":"soon","location":4,"length":1})"},
        {"without a replica", R"({"time":3,"location":4,"length":1})"},
        {"past every offset", R"({"replica":"C","time":3,"location":9223372036854775808,"length":1})"},
        {"no record at all", R"("edit")"},
        {"empty", R"({"replica":"C","time":3,"location":4,"length":0})"},
    };
    for (const auto& [name, record] : bad) {
        SCOPED_TRACE(name);
        // The bad record stands in the middle, so a reader that stopped at it would lose B, and
        // one that refused the document would lose everything.
        const std::string document =
            R"({"format":"velloe-text","version":1,"text":"ab cd efg","runs":[{"length":9,"attributes":{}}],"edits":[)" +
            good1 + "," + record + "," + good2 + "]}";
        auto text = TTMergeableAttributedString::fromData(NSData::fromString(document));
        ASSERT_TRUE(text) << text.error().description();
        EXPECT_EQ((*text)->string(), u"ab cd efg");
        ASSERT_EQ((*text)->edits().size(), 2u);
        EXPECT_EQ((*text)->edits()[0].replicaID, "A");
        EXPECT_EQ((*text)->edits()[1].replicaID, "B");
        // B keeps its stored place: leaving a record out does not move those after it.
        EXPECT_EQ((*text)->edits()[1].range, NSMakeRange(6, 3));
        EXPECT_EQ((*text)->readDamage().editsLeftOut, 1u);
        EXPECT_EQ((*text)->readDamage().replacedSequences, 0u);
    }
}

// A stored paragraph style whose numbers no 32-bit field holds (damaged or foreign documents:
// 1e68 written as a number, values past 2^31) reads those fields as their defaults, and the text
// writes a document that reads back the same.
TEST(TextModel, OutOfRangeParagraphStyleNumbersReadAsDefaults) {
    struct Case {
        const char* field;
        const char* number;
    };
    // Some of these would pass for ordinary values if cut to 32 bits: 4294967301 is 2^32 + 5 and
    // would become 5, and -4294967295 would become 1. 3000000000 fits an unsigned 32-bit field but
    // not a signed one, which ends at 2147483647. 9223372036854775808.0 is 2^63, just past the
    // signed 64-bit range.
    const Case cases[] = {
        {"style", "133333333333333333333333333333333333333333333333333333333333333333303"},
        {"style", "-1e300"},
        {"style", "9223372036854775808.0"},
        {"style", "4294967301"},
        {"alignment", "-4294967295"},
        {"writingDirection", "1e19"},
        {"layoutWritingDirection", "3000000000"},
    };
    for (const auto& c : cases) {
        // The number goes in as text, since the first one fits no integer type. The stored style
        // holds only this one field, so the checks below also show that absent fields read as
        // their defaults.
        const std::string document =
            std::string(R"({"format":"velloe-text","version":1,"text":"ab","runs":[{"length":2,"attributes":)"
                        R"({"TTStyle":{"$type":"object","class":"TTParagraphStyle","value":{")") +
            c.field + R"(":)" + c.number + R"(}}}}]})";
        auto text = TTMergeableAttributedString::fromData(NSData::fromString(document));
        ASSERT_TRUE(text) << document;
        auto style = (*text)
                         ->attributedString()
                         .attributesAtIndex(0)
                         .at(TTAttributeNameParagraphStyle)
                         .object<TTParagraphStyle>();
        ASSERT_TRUE(style) << document;
        EXPECT_EQ(style->style(), TTParagraphStyleBody) << document;
        EXPECT_EQ(style->alignment(), TTTextAlignmentNatural) << document;
        EXPECT_EQ(style->writingDirection(), TTWritingDirectionNatural) << document;
        EXPECT_EQ(style->layoutWritingDirection(), TTWritingDirectionNatural) << document;
        // Writing the text again must give numbers the reader accepts, so that opening and saving
        // a damaged note leaves it stable.
        auto reread = TTMergeableAttributedString::fromData((*text)->serializedData());
        ASSERT_TRUE(reread);
        EXPECT_TRUE((*reread)->isEqual(**text)) << document;
    }
}

TEST(TextModel, EditRecordsFollowTheCharactersTheyWrote) {
    // Time moves only when the test advances it, so the records can be compared with exact dates.
    auto clock = std::make_shared<NSManualClock>(1000);
    NSClock::setShared(clock);
    auto text = TTMergeableAttributedString::make("A");
    text->replaceCharactersInRange(NSMakeRange(0, 0), u"hello world");
    clock->standin_advance(60);
    // The new ID holds for changes made from now on; what was typed before stays with A.
    text->setReplicaID("B");
    // One unit goes and seven come, so the text is 17 units long: A has 0 to 5, B 5 to 12, and A
    // again 12 to 17. A's single record is split around the insertion.
    text->replaceCharactersInRange(NSMakeRange(5, 1), u", dear "); // replaces the space
    clock->standin_advance(60);
    // A deletion writes no record of its own. It shortens the first record to 4 units and moves
    // the other two back by one, which gives the ranges expected below.
    text->deleteCharactersInRange(NSMakeRange(0, 1)); // "ello, dear world"
    // Takes the manual clock out again, so that later tests do not run on it.
    NSClock::setShared(nullptr);

    EXPECT_EQ(NSUTF8(text->string()), "ello, dear world");
    std::vector<TTTextEdit> expected = {
        {"A", NSDate(1000), NSMakeRange(0, 4)},
        {"B", NSDate(1060), NSMakeRange(4, 7)},
        {"A", NSDate(1000), NSMakeRange(11, 5)},
    };
    EXPECT_EQ(text->edits(), expected);
    // A has two records but is listed once.
    EXPECT_EQ(text->replicaIDsOfEdits(), (std::vector<std::string>{"A", "B"}));

    // Units 2 to 5 of the text are "lo, ": two by A, then two by B. Offsets in the result count
    // from its own start, so B begins at 2 there and not at 4.
    auto authors = text->authorAttributedString(NSMakeRange(2, 4));
    EXPECT_EQ(NSUTF8(authors.string()), "lo, ");
    NSRange range;
    EXPECT_EQ(authors.attribute(TTAttributeNameReplicaID, 0, &range), NSAny("A"));
    EXPECT_EQ(range, NSMakeRange(0, 2));
    EXPECT_EQ(authors.attribute(TTAttributeNameReplicaID, 2), NSAny("B"));
    // The attribute holds seconds since 1970, while NSDate(1060) counts from the reference date,
    // hence the conversion.
    EXPECT_DOUBLE_EQ(authors.attribute(TTAttributeNameTimestamp, 2).doubleValue(),
                     NSDate(1060).timeIntervalSince1970());
}

// Thousands of changes of a text written by several replicas, each checked against who wrote
// each character: the records stay in text order without overlap or empty records, inside the
// text, and give every character the replica and time of the change that put it in.
TEST(TextModel, EditRecordsOfManyRandomChangesSayWhoWroteEachCharacter) {
    // Who wrote one unit, and when, in seconds from the reference date. An empty optional stands
    // for a unit that no record covers.
    struct Writer {
        std::string replica;
        double time;
        bool operator==(const Writer&) const = default;
    };
    auto clock = std::make_shared<NSManualClock>(5000);
    NSClock::setShared(clock);
    auto text = TTMergeableAttributedString::make("A");
    text->setAttributedString(NSAttributedString(std::u16string(120, u'x')));
    // The records come after the text because they are clipped to it. They leave units 30 to 39
    // and 70 to 89 without a writer, so the changes also meet characters of unknown origin.
    text->setEdits({{"OLD", NSDate(10), NSMakeRange(0, 30)},
                    {"MID", NSDate(20), NSMakeRange(40, 30)},
                    {"END", NSDate(30), NSMakeRange(90, 30)}});
    // The model is one entry per UTF-16 unit. The texts hold only "x" and "y", so an index here is
    // an offset in the text.
    std::vector<std::optional<Writer>> writers(120);
    for (size_t i = 0; i < 120; ++i)
        writers[i] = i < 30              ? std::optional(Writer{"OLD", 10})
                     : i >= 40 && i < 70 ? std::optional(Writer{"MID", 20})
                     : i >= 90           ? std::optional(Writer{"END", 30})
                                         : std::nullopt;
    // The writers of this session write at one time (a record that a run of typing extends takes
    // the time of its latest character, which a model of characters would not follow); the
    // records read with the text tell theirs apart.
    std::mt19937 random(91);
    for (int change = 0; change < 3000; ++change) {
        const std::string replica = std::string(1, static_cast<char>('A' + random() % 3));
        text->setReplicaID(replica);
        const NSUInteger length = text->length();
        // The location may equal the length, which appends at the end.
        const NSUInteger location = length == 0 ? 0 : random() % (length + 1);
        // Usually 0 to 2 units are replaced, in about a quarter of the rounds up to 11, so that a
        // change can swallow short records whole. The minimum keeps the range inside the text.
        const NSUInteger replaced =
            std::min<NSUInteger>(length - location, random() % 4 == 0 ? random() % 12 : random() % 3);
        // About a third of the rounds insert nothing and so can only delete; the others insert 1
        // to 6 units.
        const NSUInteger inserted = random() % 3 == 0 ? 0 : 1 + random() % 6;
        if (replaced == 0 && inserted == 0)
            continue;
        text->replaceCharactersInRange(NSMakeRange(location, replaced), std::u16string(inserted, u'y'));
        // The shared clock is the manual one and stands still, so this is the same time the text
        // took for its record.
        const Writer writer{replica, NSDate::now().timeIntervalSinceReferenceDate};
        // The model takes the same change in two steps, erase and then insert, at the same
        // location.
        writers.erase(writers.begin() + static_cast<std::ptrdiff_t>(location),
                      writers.begin() + static_cast<std::ptrdiff_t>(location + replaced));
        writers.insert(writers.begin() + static_cast<std::ptrdiff_t>(location), inserted, writer);

        // Lays the records out unit by unit for the comparison. Here end is where the previous
        // record stopped: the next may start right there but not before it, which proves both
        // order and absence of overlap.
        std::vector<std::optional<Writer>> recorded(text->length());
        NSUInteger end = 0;
        for (const auto& edit : text->edits()) {
            ASSERT_GT(edit.range.length, 0u) << "change " << change;
            ASSERT_GE(edit.range.location, end)
                << "change " << change << ": records out of order or overlapping";
            // Has to hold before the loop below, which uses the record's range as indexes into a
            // vector as long as the text.
            ASSERT_LE(NSMaxRange(edit.range), text->length()) << "change " << change;
            end = NSMaxRange(edit.range);
            for (NSUInteger i = edit.range.location; i < end; ++i)
                recorded[i] = Writer{edit.replicaID, edit.timestamp.timeIntervalSinceReferenceDate};
        }
        // Stops at the first difference, since each later change would only carry it on.
        ASSERT_EQ(recorded, writers) << "change " << change;
    }
    NSClock::setShared(nullptr);
}

TEST(TextModel, ImportedEditRecordsAreClippedAndLaterEditsWin) {
    auto text = TTMergeableAttributedString::make();
    text->setAttributedString(NSAttributedString("abcdef"));
    // NEW lies inside OLD and cuts it in two, 0 to 2 and 4 to 6. X would run from 5 to 45, is
    // clipped to the text's 6 units, and takes the last one from OLD, whose second part shrinks to
    // 4 to 5. The winner here comes later both in the list and by date.
    text->setEdits({{"OLD", NSDate(1), NSMakeRange(0, 6)},
                    {"NEW", NSDate(2), NSMakeRange(2, 2)},
                    {"X", NSDate(3), NSMakeRange(5, 40)}});
    std::vector<TTTextEdit> expected = {{"OLD", NSDate(1), NSMakeRange(0, 2)},
                                        {"NEW", NSDate(2), NSMakeRange(2, 2)},
                                        {"OLD", NSDate(1), NSMakeRange(4, 1)},
                                        {"X", NSDate(3), NSMakeRange(5, 1)}};
    EXPECT_EQ(text->edits(), expected);
}

TEST(TextModel, ParagraphStylePresets) {
    struct Case {
        int32_t style;
        bool list;
        bool tracked;
        bool todo;
        bool singleLine;
    };
    const Case cases[] = {
        {TTParagraphStyleTitle, false, false, false, true},
        {TTParagraphStyleHeading, false, false, false, true},
        {TTParagraphStyleSubheading, false, false, false, true},
        {TTParagraphStyleBody, false, false, false, false},
        {TTParagraphStyleBulletList, true, true, false, false},
        {TTParagraphStyleDashedList, true, true, false, false},
        {TTParagraphStyleNumberedList, true, true, false, false},
        {TTParagraphStyleChecklist, true, true, true, false},
    };
    for (const auto& c : cases) {
        auto style = TTParagraphStyle::paragraphStyleNamed(c.style);
        EXPECT_EQ(style->style(), c.style);
        EXPECT_EQ(style->isList(), c.list) << c.style;
        EXPECT_EQ(!style->trackingUUID().empty(), c.tracked) << c.style;
        EXPECT_EQ(style->todo() != nullptr, c.todo) << c.style;
        EXPECT_EQ(style->preferSingleLine(), c.singleLine) << c.style;
    }
    // A style number without a preset falls back to body instead of failing.
    EXPECT_EQ(TTParagraphStyle::paragraphStyleNamed(77)->style(), TTParagraphStyleBody);
    // Two checklist presets are two different items.
    EXPECT_FALSE(
        TTParagraphStyle::paragraphStyleNamed(103)->isEqual(*TTParagraphStyle::paragraphStyleNamed(103)));
    EXPECT_TRUE(TTAttachment::isInlineAttachmentUTI("com.corvane.velloe.inlinetextattachment.hashtag"));
    EXPECT_FALSE(TTAttachment::isInlineAttachmentUTI("public.jpeg"));
}
