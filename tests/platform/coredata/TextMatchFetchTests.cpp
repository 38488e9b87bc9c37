// Fetches with a "contains" condition on a string attribute: the store narrows the candidates
// in SQL, and the answer must be exactly what testing every object in memory answers, whatever
// the text holds (letters outside ASCII, LIKE wildcards, quotes). A cancelled fetch stops the
// store's work.
#include "CoreDataTestSupport.h"
#include "coredata/CoreDataErrors.h"
#include "foundation/NSString.h"
#include <algorithm>
#include <atomic>
#include <fmt/format.h>
#include <set>

namespace {

// Titles are distinct and must stay so: expected results are sets, while the store's count is
// compared with their size, so a repeated title would count twice in one and once in the other.
// Position matters too, because the index becomes the note's date and later entries are newer.
// Several titles sit in near pairs: "1000 sure" would match a search for "100%" if the percent
// sign acted as a wildcard, and "axb" would match "a_b" the same way.
const std::vector<std::string> kTitles = {
    "Harbour walk", "HARBOUR MASTER", "harbourside",  "Café au lait", "CAFÉ",     "Cafe\u0301 decomposed",
    "Straße",       "STRASSE",        "Σίσυφος",      "ΣΊΣΥΦΟΣ",      "İstanbul", "istanbul",
    "100% sure",    "1000 sure",      "a_b",          "axb",          "O'Brien",  "OBrien",
    "back\\slash",  "quote \"here\"", "日本語のメモ", "emoji 🍎 list", "",         "naïve",
    "NAIVE",        "Ünïcödé",        "resume",       "résumé",       "RÉSUMÉ",   "cats AND dogs",
    "NEAR(x y)",    "col:umn"};

// One search: the text looked for and the compare option bits, where 0 means a literal,
// case-sensitive match.
struct Case {
    std::string text;
    NSUInteger options;
};

// No expected titles are listed here; they are computed from kTitles for each case, so a new text
// needs only its options. "Harbour" with options 0 must find only "Harbour walk", while "harbour"
// without regard to case finds three titles. Texts of one or two characters are too short for a
// trigram lookup, so they exercise the other way of answering when the titles are indexed.
const std::vector<Case> kCases = {
    {"harbour", NSCaseInsensitiveSearch},
    {"HARBOUR", NSCaseInsensitiveSearch},
    {"café", NSCaseInsensitiveSearch},
    {"CAFÉ", NSCaseInsensitiveSearch},
    {"cafe", NSCaseInsensitiveSearch},
    {"cafe", NSCaseInsensitiveSearch | NSDiacriticInsensitiveSearch},
    {"straße", NSCaseInsensitiveSearch},
    {"strasse", NSCaseInsensitiveSearch},
    {"σίσυφος", NSCaseInsensitiveSearch},
    {"σισυφος", NSCaseInsensitiveSearch | NSDiacriticInsensitiveSearch},
    {"istanbul", NSCaseInsensitiveSearch},
    {"%", NSCaseInsensitiveSearch},
    {"100%", NSCaseInsensitiveSearch},
    {"_", NSCaseInsensitiveSearch},
    {"a_b", NSCaseInsensitiveSearch},
    {"'", NSCaseInsensitiveSearch},
    {"o'brien", NSCaseInsensitiveSearch},
    {"\\", NSCaseInsensitiveSearch},
    {"\"", NSCaseInsensitiveSearch},
    {"メモ", NSCaseInsensitiveSearch},
    {"🍎", NSCaseInsensitiveSearch},
    {"naive", NSCaseInsensitiveSearch | NSDiacriticInsensitiveSearch},
    {"naïve", NSCaseInsensitiveSearch},
    {"unicode", NSCaseInsensitiveSearch | NSDiacriticInsensitiveSearch},
    {"résumé", NSCaseInsensitiveSearch},
    {"e\u0301", NSCaseInsensitiveSearch},
    {"Harbour", 0},
    {"e \"her", NSCaseInsensitiveSearch},
    {"s and d", NSCaseInsensitiveSearch},
    {"near(", NSCaseInsensitiveSearch},
    {"col:", NSCaseInsensitiveSearch},
    {"日本語", NSCaseInsensitiveSearch},
    {"本語", NSCaseInsensitiveSearch},
    {"ab", NSCaseInsensitiveSearch},
    {"nothing like it", NSCaseInsensitiveSearch},
};

// The reference answer: it runs the substring search over kTitles directly, with no store or
// predicate involved, so a mistake in the SQL narrowing cannot hide in both sides of the
// comparison.
std::set<std::string> titlesMatchingInMemory(const Case& c) {
    std::set<std::string> expected;
    for (auto& title : kTitles) {
        if (!NSRangeIsNotFound(NSString::rangeOfString(NSUTF16(title), NSUTF16(c.text),
                                                       static_cast<NSStringCompareOptions>(c.options)))) {
            expected.insert(title);
        }
    }
    return expected;
}

// For fetches without a sort descriptor, whose order is not promised. A set also swallows
// duplicates, so the separate count check is what would reveal a note returned twice.
template <class T> std::set<std::string> titleSet(const std::vector<std::shared_ptr<T>>& objects) {
    auto titles = titlesOf(objects);
    return {titles.begin(), titles.end()};
}

// (a file store, the titles with a substring index folded as a case-insensitive search folds)
class TextMatchFetchTest : public ::testing::TestWithParam<std::tuple<bool, bool>> {
protected:
    void SetUp() override {
        // Without a value the model asks for no title index, so the same tests run with and
        // without one.
        auto model = makeTestModel(std::get<1>(GetParam()) ? std::optional<uint64_t>(NSCaseInsensitiveSearch)
                                                           : std::nullopt);
        coordinator = NSPersistentStoreCoordinator::make(model);
        auto store = std::get<0>(GetParam())
                         ? coordinator->addPersistentStore(NSSQLiteStoreType, directory.file("t.sqlite"))
                         : coordinator->addPersistentStore(NSInMemoryStoreType, "");
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // coordinator that has no store.
        ASSERT_TRUE(store.has_value());
        context = makeContext(coordinator);
    }
    // Declared before the coordinator and the context, so it is destroyed after them and outlives
    // this fixture's hold on the store file.
    TemporaryDirectory directory;
    std::shared_ptr<NSPersistentStoreCoordinator> coordinator;
    std::shared_ptr<NSManagedObjectContext> context;
};

TEST_P(TextMatchFetchTest, TheStoreFindsWhatTheInMemoryTestFindsForEveryText) {
    context->performBlockAndWait([&] {
        for (size_t i = 0; i < kTitles.size(); ++i) {
            auto note = context->insertNewObject("Note");
            note->setValue(NSAny(kTitles[i]), "title");
            note->setValue(NSAny(NSDate(static_cast<double>(i))), "modificationDate");
        }
        // It has no entry in kTitles, so if a missing title ever matched, the count would exceed
        // the expected size.
        context->insertNewObject("Note"); // no title at all
        expectSaved(*context);
        // Drops the objects just inserted, so the fetches below have to go to the store instead of
        // resting on what the context still holds.
        context->reset();
        for (auto& c : kCases) {
            const auto expected = titlesMatchingInMemory(c);
            auto predicate = NSPredicate::keyPathContainsString("title", c.text, c.options);
            EXPECT_EQ(titleSet(fetchAll(*context, *request("Note", predicate))), expected)
                << c.text << " options " << c.options;
            // Newest first with a limit walks the date index: the first matches, in order.
            auto newest = fetchAll(*context, *request("Note", predicate, {{"modificationDate", false}}, 2));
            std::vector<std::string> expectedNewest;
            // Walks kTitles backwards because the last title has the newest date. For "harbour"
            // the matches are at 0, 1 and 2, so the two expected are "harbourside", then "HARBOUR
            // MASTER".
            for (auto it = kTitles.rbegin(); it != kTitles.rend() && expectedNewest.size() < 2; ++it) {
                if (expected.contains(*it)) {
                    expectedNewest.push_back(*it);
                }
            }
            EXPECT_EQ(titlesOf(newest), expectedNewest) << c.text;
            auto counted = context->countForFetchRequest(*request("Note", predicate));
            ASSERT_TRUE(counted.has_value());
            EXPECT_EQ(*counted, expected.size()) << c.text;
        }
        // The store narrows: the rest of the predicate is asked only of the notes whose titles
        // match, not of every note.
        int asked = 0;
        // The block is true on each call, so it rejects nothing and only counts. Of the 33 notes
        // stored, three titles hold "harbour", so exactly three calls also shows that no match is
        // tested twice.
        auto counting = NSPredicate::andPredicate(
            {NSPredicate::keyPathContainsString("title", "HARBOUR", NSCaseInsensitiveSearch),
             NSPredicate::withBlock("counted", [&](NSObject&) { return ++asked > 0; })});
        EXPECT_EQ(fetchAll(*context, *request("Note", counting)).size(), 3u);
        EXPECT_EQ(asked, 3);
    });
}

// The stored titles alone would give "Garden plan" and "Garden tools". The fetch has to drop the
// note renamed to "Shed", add the one whose new title now matches, and add the inserted note that
// has no saved row yet.
TEST_P(TextMatchFetchTest, UnsavedTitlesAreJudgedByTheirNewValues) {
    context->performBlockAndWait([&] {
        auto kept = context->insertNewObject("Note");
        kept->setValue(NSAny(std::string("Garden plan")), "title");
        auto renamed = context->insertNewObject("Note");
        renamed->setValue(NSAny(std::string("Garden tools")), "title");
        auto other = context->insertNewObject("Note");
        other->setValue(NSAny(std::string("Kitchen")), "title");
        expectSaved(*context);
        renamed->setValue(NSAny(std::string("Shed")), "title");
        other->setValue(NSAny(std::string("Kitchen garden")), "title");
        auto fresh = context->insertNewObject("Note");
        fresh->setValue(NSAny(std::string("GARDEN new")), "title");
        auto predicate = NSPredicate::keyPathContainsString("title", "garden", NSCaseInsensitiveSearch);
        EXPECT_EQ(titleSet(fetchAll(*context, *request("Note", predicate))),
                  (std::set<std::string>{"Garden plan", "Kitchen garden", "GARDEN new"}));
        EXPECT_TRUE(
            fetchAll(*context, *request("Note", NSPredicate::keyPathContainsString("title", "", 0))).empty());
    });
}

TEST_P(TextMatchFetchTest, ACancelledFetchStopsInsideTheStoreAndFails) {
    context->performBlockAndWait([&] {
        for (int i = 0; i < 3000; ++i) {
            auto note = context->insertNewObject("Note");
            note->setValue(NSAny(fmt::format("note {}", i)), "title");
            note->setValue(NSAny(NSDate(static_cast<double>(i))), "modificationDate");
        }
        expectSaved(*context);
        context->reset();
        // Let the fetch reach the store, then cancel: the next question comes from inside SQLite,
        // while it reads the first page of candidates.
        std::atomic<int> asked{0};
        // No title matches, so the limit of 10 is never reached and cannot end the scan early.
        auto fetch = request("Note", NSPredicate::keyPathContainsString("title", "no such title", 0),
                             {{"modificationDate", false}}, 10);
        // The first question is answered no and later ones yes, which lets the fetch begin before
        // it is cancelled.
        fetch->setCancellationCheck([&] { return ++asked > 1; });
        auto result = context->executeFetchRequest(*fetch);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code(), NSUserCancelledError);
        // The SQLite code in the error's user info is the evidence that the statement itself was
        // interrupted. This runs for all four parameter sets, so the in-memory store is expected
        // to report it as well.
        auto sqlite = result.error().userInfo().find(NSSQLiteErrorDomain);
        ASSERT_NE(sqlite, result.error().userInfo().end()) << "cancelled before the store was asked";
        EXPECT_EQ(sqlite->second, NSAny(int64_t(9))); // SQLITE_INTERRUPT

        // Without cancellation the same fetch runs to its end, and the store still answers.
        fetch->setCancellationCheck([] { return false; });
        auto again = context->executeFetchRequest(*fetch);
        ASSERT_TRUE(again.has_value());
        EXPECT_TRUE(again->empty());
        // The request keeps its sort and limit. Numbers end at 2999, so this text occurs in one
        // title only.
        fetch->setPredicate(NSPredicate::keyPathContainsString("title", "note 2999", 0));
        EXPECT_EQ(titlesOf(fetchAll(*context, *fetch)), std::vector<std::string>{"note 2999"});
    });
}

// Combining the two flags gives four runs of each test: either kind of store, with or without the
// title index.
INSTANTIATE_TEST_SUITE_P(Stores, TextMatchFetchTest, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                             // Test names must be unique and free of punctuation, so each flag
                             // adds a plain word, as in SQLiteWithTitleIndex. The first part is
                             // made a std::string because two character pointers cannot be joined
                             // with a plus.
                             return std::string(std::get<0>(info.param) ? "SQLite" : "InMemory") +
                                    (std::get<1>(info.param) ? "WithTitleIndex" : "");
                         });

} // namespace
