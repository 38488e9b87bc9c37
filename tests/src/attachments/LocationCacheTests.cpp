// The text attachment location cache: validation and the wrapping scan.
#include "AttachmentsFixture.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextStorage.h"
#include "attachments/SVTextAttachmentLocationCache.h"
#include "velloe_ui/SVInlineTextAttachment.h"

namespace {

// A token with a fixed view identifier (no store object behind it).
class Token : public SVInlineTextAttachment {
public:
    explicit Token(std::string identifier) : _identifier(std::move(identifier)) {}
    // The cache looks tokens up by this string, so a test can choose short identifiers such as "a"
    // and know which token a lookup must find.
    std::string viewIdentifier() const override { return _identifier; }

private:
    std::string _identifier;
};

// A text of `length` characters with tokens at the given locations ("a" at 3, ...).
struct Text {
    std::shared_ptr<NSTextStorage> storage;
    std::shared_ptr<NSLayoutManager> layoutManager;
    std::map<std::string, std::shared_ptr<Token>> tokens;

    // Each token replaces one "x" by one U+FFFC, so the length stays the same and placing one
    // token does not shift the others. Locations must be below `length`. The layout manager joins
    // last, when the text is complete.
    Text(NSUInteger length, const std::vector<std::pair<std::string, NSUInteger>>& placed) {
        storage = NSTextStorage::make(NSAttributedString(std::u16string(length, u'x')));
        for (auto& [identifier, location] : placed) {
            auto token = std::make_shared<Token>(identifier);
            tokens[identifier] = token;
            storage->replaceCharactersInRange(
                NSMakeRange(location, 1),
                NSAttributedString(u"\uFFFC", {{NSAttachmentAttributeName, NSAny(token)}}));
        }
        layoutManager = NSLayoutManager::make();
        storage->addLayoutManager(layoutManager);
    }
    // Each call makes a new cache for the tokens' base class. Tests keep the returned pointer,
    // since the halt location and the entries belong to that one cache.
    std::shared_ptr<SVTextAttachmentLocationCache> cache() const {
        return SVTextAttachmentLocationCache::make(
            layoutManager, SVTextAttachmentType::of<SVInlineTextAttachment>("SVInlineTextAttachment"));
    }
};

} // namespace

// A scan runs from the halt location to the end, then from 0 up to the halt location. With 40
// characters and halt 10 the ranges are {10, 30} and {0, 10}, so a token at 5 turns up in the
// second. The halt then moves to 6, just after the find; a find in the last character wraps it to
// 0, and a failed search leaves it alone.
TEST(TextAttachmentLocationCache, WrappingScan) {
    struct Case {
        const char* name;
        NSUInteger length;
        std::vector<std::pair<std::string, NSUInteger>> tokens;
        NSUInteger halt;
        std::string sought;
        NSUInteger expectedLocation;
        // Empty when the scan has no first part, as with a halt of 50 in a text of 30 characters;
        // the second range then covers the whole text.
        std::optional<NSRange> firstRange;
        NSRange secondRange;
        NSUInteger haltAfter;
    } cases[] = {
        {"empty text", 0, {}, 0, "a", NSNotFound, std::nullopt, {0, 0}, 0},
        {"halt past the end scans the whole text second",
         30,
         {{"a", 20}},
         50,
         "a",
         20,
         std::nullopt,
         {0, 30},
         21},
        {"found before the halt location", 40, {{"a", 5}}, 10, "a", 5, NSRange{10, 30}, {0, 10}, 6},
        {"found after the halt location", 40, {{"a", 25}}, 10, "a", 25, NSRange{10, 30}, {0, 10}, 26},
        {"the last character wraps the halt to 0", 12, {{"a", 11}}, 0, "a", 11, NSRange{0, 12}, {0, 0}, 0},
        {"not in the text", 20, {{"b", 4}}, 7, "a", NSNotFound, NSRange{7, 13}, {0, 7}, 7},
    };
    for (const auto& c : cases) {
        Text text(c.length, c.tokens);
        auto cache = text.cache();
        cache->setPreviousScanHaltLocation(c.halt);
        EXPECT_EQ(cache->locationForTextAttachmentOfViewIdentifier(c.sought), c.expectedLocation) << c.name;
        EXPECT_EQ(cache->previousScanHaltLocation(), c.haltAfter) << c.name;

        // The ranges a scan reports (from the same halt location).
        cache->setPreviousScanHaltLocation(c.halt);
        // Both start at NSNotFound, so a first range that the scan skips can be told from one it
        // reports.
        NSRange first{NSNotFound, 0}, second{NSNotFound, 0};
        cache->enumerateTextAttachmentsInRange(&first, &second, [](const NSAny&, NSRange, bool&) {});
        if (c.firstRange) {
            EXPECT_EQ(first, *c.firstRange) << c.name;
        } else {
            EXPECT_EQ(first.location, NSNotFound) << c.name << ": first range skipped";
        }
        EXPECT_EQ(second, c.secondRange) << c.name;
    }
}

TEST(TextAttachmentLocationCache, ScansRecordPassedAttachmentsAndResumeAfterTheLastFound) {
    Text text(60, {{"a", 5}, {"b", 20}, {"c", 40}});
    auto cache = text.cache();
    // Both flags start as the opposite of what the first lookup must report, so the checks prove
    // that they were written.
    bool existed = true, valid = true;
    NSUInteger steps = 0;
    EXPECT_EQ(cache->locationForTextAttachmentOfViewIdentifier("b", &existed, &valid, &steps), 20u);
    EXPECT_FALSE(existed);
    EXPECT_FALSE(valid);
    // The runs start at 0, 5, 6 and 20. The scan stops at "b", so the text after it is not
    // counted.
    EXPECT_EQ(steps, 4u) << "runs: text, a, text, b";
    EXPECT_EQ(cache->locationByTextAttachmentIdentifier().at("a"), 5u) << "passed on the way";
    EXPECT_EQ(cache->previousScanHaltLocation(), 21u);

    // Found earlier: no scan.
    EXPECT_EQ(cache->locationForTextAttachmentOfViewIdentifier("a", &existed, &valid, &steps), 5u);
    EXPECT_TRUE(existed);
    EXPECT_TRUE(valid);
    // This 0 replaces the 4 of the first lookup, so the step count is written even when no scan
    // takes place.
    EXPECT_EQ(steps, 0u);
    // The next one in text order is found by a scan starting after "b".
    EXPECT_EQ(cache->locationForTextAttachmentOfViewIdentifier("c", nullptr, nullptr, &steps), 40u);
    // The runs are the text from 21 to 39 and "c" at 40. The cached lookup of "a" in between did
    // not move the halt location back.
    EXPECT_EQ(steps, 2u);
}

TEST(TextAttachmentLocationCache, StaleEntriesFailValidation) {
    Text text(30, {{"a", 5}, {"b", 12}});
    auto cache = text.cache();
    // Another token of the same class now stands where "a" was cached.
    cache->setLocation(12, "a");
    // An entry that existed but was not valid differs from one that was never cached. Here
    // location 12 holds "b": the class fits, the identifier does not, so the lookup scans and
    // returns 5.
    bool existed = false, valid = true;
    EXPECT_EQ(cache->locationForTextAttachmentOfViewIdentifier("a", &existed, &valid, nullptr), 5u);
    EXPECT_TRUE(existed);
    EXPECT_FALSE(valid);

    struct Stale {
        const char* name;
        // The text has 30 characters, so 30 is already one past the last one. Both 30 and 31 have
        // to be refused by a range check, while 0 is in range but carries no attachment.
        NSUInteger location;
    } stale[] = {{"past the end", 31}, {"plain text", 0}, {"at the end", 30}};
    for (const auto& s : stale)
        EXPECT_FALSE(cache->validateLocation(s.location, "a")) << s.name;
    EXPECT_TRUE(cache->validateLocation(5, "a"));
    // A token does stand at 5, so it is the empty identifier alone that fails here.
    EXPECT_FALSE(cache->validateLocation(5, ""));
    EXPECT_FALSE(cache->validateLocation(NSNotFound, "a"));
}

TEST(TextAttachmentLocationCache, SettingForgettingAndClearing) {
    Text text(30, {{"a", 5}});
    auto cache = text.cache();
    // Neither a missing location nor an empty identifier may create an entry.
    cache->setLocation(NSNotFound, "a");
    cache->setLocation(3, "");
    EXPECT_TRUE(cache->locationByTextAttachmentIdentifier().empty());

    // Entries are stored without a look at the text: no token "x" exists, and 50 below lies beyond
    // the 30 characters. Validation happens at lookup, and forgetting checks the length before it
    // reuses a location as the halt.
    cache->setLocation(25, "x");
    cache->forgetLocationForViewIdentifier("x");
    EXPECT_EQ(cache->previousScanHaltLocation(), 25u) << "the scan resumes where the forgotten one was";
    cache->setLocation(50, "y");
    cache->forgetLocationForViewIdentifier("y");
    EXPECT_EQ(cache->previousScanHaltLocation(), 0u) << "beyond the text: from the start";
    cache->setPreviousScanHaltLocation(9);
    cache->forgetLocationForViewIdentifier("never cached");
    // Forgetting an unknown identifier has no location to resume from, so the halt stays where it
    // was.
    EXPECT_EQ(cache->previousScanHaltLocation(), 9u);

    cache->setLocation(5, "a");
    cache->clear();
    EXPECT_TRUE(cache->locationByTextAttachmentIdentifier().empty());
    EXPECT_EQ(cache->previousScanHaltLocation(), 0u);
    EXPECT_EQ(cache->locationForTextAttachmentOfViewIdentifier(""), NSNotFound);

    // Returns the end of the range, 4 + 2 = 6, unless that reaches the end of the text: 28 + 2 =
    // 30 wraps to 0. NSNotFound also gives 0, so no sum is made with it.
    EXPECT_EQ(cache->nextLocationForRange({4, 2}), 6u);
    EXPECT_EQ(cache->nextLocationForRange({28, 2}), 0u);
    EXPECT_EQ(cache->nextLocationForRange({NSNotFound, 0}), 0u);
}
