// The share sheet's store query by title: what the user types is matched literally (wildcards
// and quotes of SQL are plain characters), without regard to case, newest first, never a note in
// the trash, at most the result limit; a cancelled query answers nothing.
#include "ShareTestSupport.h"
#include "coredata/NSManagedObjectID.h"
#include "velloe_ui/share/SVSearchQueryOperation.h"
#include <gtest/gtest.h>
#include <map>

namespace {

// Maps each saved note's URI back to its title, so that results, which are identified by URI, can
// be compared as readable lists.
class SearchQueryOperationTest : public ShareStoreTest {
protected:
    std::shared_ptr<SVNote> dated(const std::string& title, double when) {
        auto note = SVNote::newEmptyNoteInFolder(folder);
        note->setAttributedString(NSAttributedString(title));
        note->setModificationDate(NSDate(when));
        save();
        // The URI is read after the save because Core Data replaces a new object's temporary ID
        // with a permanent one at that point.
        titles[note->objectID()->URIRepresentation()] = title;
        return note;
    }
    std::vector<std::string> run(const std::string& text, size_t limit = SVSearchQueryDefaultResultLimit) {
        auto operation = SVSearchQueryOperation::make(text);
        operation->setPersistentStoreCoordinator(noteContext->persistentStoreCoordinator());
        operation->setResultLimit(limit);
        // The results are read as soon as start() returns, with no wait, so the query has to run
        // to its end inside that call. The coordinator and limit are set before it.
        operation->start();
        std::vector<std::string> found;
        for (auto& result : operation->results()) {
            EXPECT_EQ(result.resultType, SVSearchResultTypeNote);
            auto title = titles.find(result.uniqueIdentifier);
            found.push_back(title == titles.end() ? "<unknown>" : title->second);
        }
        return found;
    }
    std::map<std::string, std::string> titles;
};

TEST_F(SearchQueryOperationTest, TypedTextMatchesLiterallyWithoutRegardToCaseNewestFirst) {
    // Several titles come in pairs to expose wildcards: as a pattern, "0%" would also find "1000
    // done", and "_" would match any title with a character in it. The rising dates fix the
    // expected order, newest first.
    dated("100% done", 1);
    dated("1000 done", 2);
    dated("a_b", 3);
    dated("axb", 4);
    dated("O'Brien", 5);
    dated("OBrien", 6);
    dated("Back\\slash", 7);
    dated("Crème brûlée", 8);
    dated("CRÈME fraîche", 9);
    dated("creme", 10);
    dated("Straße", 11);
    dated("\"quoted\" text", 12);
    struct Case {
        std::string text;
        std::vector<std::string> found;
    };
    // Case is folded but accents count: "CREME" finds only "creme", while "crème" finds both
    // accented titles. "STRASSE" finds "Straße", which takes full case folding, where ß equals ss.
    const std::vector<Case> cases = {
        {"%", {"100% done"}},        {"0%", {"100% done"}},   {"_", {"a_b"}},
        {"'", {"O'Brien"}},          {"o'b", {"O'Brien"}},    {"\\", {"Back\\slash"}},
        {"\"", {"\"quoted\" text"}}, {"' OR 1=1 --", {}},     {"crème", {"CRÈME fraîche", "Crème brûlée"}},
        {"CREME", {"creme"}},        {"STRASSE", {"Straße"}}, {"done", {"1000 done", "100% done"}},
    };
    for (auto& c : cases)
        EXPECT_EQ(run(c.text), c.found) << c.text;
}

TEST_F(SearchQueryOperationTest, TrashedNotesNeverMatchAndTheLimitKeepsTheNewest) {
    for (int i = 0; i < 6; ++i)
        dated("Garden " + std::to_string(i), 100 + i);
    // Its date, 500, is later than the others' 100 to 105, so it would head the list if trashed
    // notes were let through.
    auto trashed = dated("Garden trashed", 500);
    trashed->setFolder(account->trashFolderCreateIfNeeded());
    save();
    EXPECT_EQ(run("garden", 3), (std::vector<std::string>{"Garden 5", "Garden 4", "Garden 3"}));
    // A limit of 0 means no limit: all six notes come back, still without the trashed one.
    EXPECT_EQ(run("garden", 0).size(), 6u);
}

TEST_F(SearchQueryOperationTest, ACancelledQueryAnswersNothing) {
    dated("Garden", 1);
    auto operation = SVSearchQueryOperation::make("garden");
    operation->setPersistentStoreCoordinator(noteContext->persistentStoreCoordinator());
    // Cancelled before start(), so the query never gets to run normally.
    operation->cancel();
    operation->start();
    EXPECT_TRUE(operation->results().empty());
    // A fresh query finds the note, which shows that the empty answer came from the cancel and not
    // from a missing match.
    EXPECT_EQ(run("garden"), std::vector<std::string>{"Garden"});
}

} // namespace
