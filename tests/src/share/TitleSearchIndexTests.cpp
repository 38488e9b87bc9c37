// The share sheet's title search, run by the share program as a user types into the sheet: it
// answers from the store's index of titles what reading every title would (case, letters outside
// ASCII, texts shorter than three characters, query syntax in the text), the newest 100 at most,
// and stays in step with saves of other processes.
#include "ShareTestSupport.h"
#include "foundation/NSJSONValue.h"
#include "foundation/NSString.h"
#include "support/ChildProcess.h"
#include <fmt/format.h>
#include <set>

namespace {

#ifdef VELLOE_SHARE_PROGRAM

class TitleSearch : public ShareTest {
protected:
    void SetUp() override {
        ShareTest::SetUp();
        trash = account->trashFolderCreateIfNeeded();
        double date = 700000000;
        for (const auto& title : kTitles)
            titled(title, folder, date++);
        for (int number = 0; number < 130; ++number)
            titled(fmt::format("Meeting {}", number), folder, date++);
        titled("Harbour in the trash", trash, date++);
        ASSERT_TRUE(context->save());
    }
    std::shared_ptr<SVNote> titled(const std::string& title, const std::shared_ptr<SVFolder>& in,
                                   double date) {
        auto note = SVNote::newEmptyNoteInFolder(in);
        note->setAttributedString(NSAttributedString(title));
        note->setModificationDate(NSDate(date));
        return note;
    }
    // The titles of the note rows the sheet lists for the text, as the share program prints them.
    std::vector<std::string> searched(const std::string& text) {
        ChildProcess share(
            VELLOE_SHARE_PROGRAM,
            {"--store", storeFolder.path(), "--json", "--item", "text=x", "--search", text, "show"},
            scratch.file("search.out"));
        EXPECT_EQ(share.wait(), 0) << share.output();
        std::vector<std::string> titles;
        auto output = share.output();
        auto parsed = NSJSONValue::parse(output.substr(std::min(output.find('{'), output.size())));
        if (!parsed) {
            ADD_FAILURE() << output;
            return titles;
        }
        for (const auto& row : (*parsed)["search"]["rows"].arrayValue())
            if (row.value("kind", "") == "note")
                titles.push_back(row.value("title", ""));
        return titles;
    }
    // What reading every visible title finds: the titles that hold the text as the search compares
    // them (case-insensitively), newest first.
    std::vector<std::string> readingEveryTitle(const std::string& text) {
        auto other = SVNoteContext::make(0, SVNoteContextConfiguration{storeFolder.path()});
        auto reader = other->managedObjectContext();
        std::vector<std::pair<double, std::string>> found;
        reader->performBlockAndWait([&] {
            auto notes = reader->fetch<SVNote>(NSFetchRequest(kSVNoteEntityName));
            for (const auto& note : notes ? *notes : std::vector<std::shared_ptr<SVNote>>{})
                if (!note->isDeletedOrInTrash() &&
                    !NSRangeIsNotFound(NSString::rangeOfString(NSUTF16(note->title()), NSUTF16(text),
                                                               NSCaseInsensitiveSearch)))
                    found.emplace_back(
                        note->modificationDate().value_or(NSDate()).timeIntervalSinceReferenceDate,
                        note->title());
        });
        std::sort(found.rbegin(), found.rend());
        std::vector<std::string> titles;
        for (const auto& [date, title] : found)
            if (titles.size() < 100)
                titles.push_back(title);
        return titles;
    }

    const std::vector<std::string> kTitles = {
        "Harbour walk", "HARBOUR MASTER",  "Café au lait",  "CAFÉ crème", "Cafe without accent",
        "Straße",       "STRASSE",         "Σίσυφος",       "ΣΊΣΥΦΟΣ",    "東京タワー",
        "京都",         "say \"hi\" now",  "cats AND dogs", "NEAR(x y)",  "ab",
        "a*b* stars",   "quetzal feather", "100% sure"};
    TemporaryDirectory scratch{"velloe-title-search"};
    std::shared_ptr<SVFolder> trash;
};

TEST_F(TitleSearch, TheSheetFindsWhatReadingEveryTitleFinds) {
    for (const std::string text :
         {"harbour", "HARBOUR M", "café",    "CAFE",   "straße",  "strasse",      "σίσυφος",
          "東京",    "京タワ",    "京",      "\"hi\"", "s and d", "near(",        "ab",
          "a*b",     "b",         "QUETZAL", "100%",   "meeting", "no such title"}) {
        SCOPED_TRACE(text);
        auto expected = readingEveryTitle(text);
        auto shown = searched(text);
        EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()),
                  std::set<std::string>(expected.begin(), expected.end()));
        EXPECT_LE(shown.size(), 100u);
    }
    // Many matches: the newest 100.
    EXPECT_EQ(searched("meeting").size(), 100u);
}

TEST_F(TitleSearch, SavesOfOtherProcessesAreFoundAtOnce) {
    // Another process saves a note; a third finds it.
    ChildProcess save(
        VELLOE_SHARE_PROGRAM,
        {"--store", storeFolder.path(), "--item", "text=Zanzibar quetzal", "--choose", "new", "save"},
        scratch.file("save.out"));
    ASSERT_EQ(save.wait(), 0) << save.output();
    auto found = searched("zanzibar");
    EXPECT_EQ(found, std::vector<std::string>{"Zanzibar quetzal"});
    // This process renames one note and deletes another; the next search sees both changes.
    context->performBlockAndWait([&] {
        auto notes = context->fetch<SVNote>(NSFetchRequest(kSVNoteEntityName));
        ASSERT_TRUE(notes.has_value());
        for (const auto& note : *notes) {
            if (note->title() == "quetzal feather")
                note->setAttributedString(NSAttributedString("plain feather"));
            else if (note->title() == "Zanzibar quetzal")
                context->deleteObject(note);
        }
    });
    ASSERT_TRUE(context->save());
    EXPECT_TRUE(searched("quetzal").empty());
    EXPECT_EQ(searched("plain feat"), std::vector<std::string>{"plain feather"});
}

#endif

} // namespace
