// The destination menu of an account with more notes than a page: it lists the pinned notes and a
// page of the others, and a "More Notes" item opens the next page; the share program follows it
// to a note on a later page, and to a folder without listing the account's notes.
#include "ShareTestSupport.h"
#include "coredata/NSFetchRequest.h"
#include "coredata/NSPredicate.h"
#include "share/SVSEMacMenuController.h"
#include "support/ChildProcess.h"
#include "velloe_shared/SVNoteListSortUtilities.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include <algorithm>
#include <fmt/format.h>
#include <functional>

namespace {

class MenuPages : public ShareTest {
protected:
    void SetUp() override {
        ShareTest::SetUp();
        SVNoteListSortUtilities::setCurrentSortType(SVNoteListSortType::ModificationDate);
        small = SVFolder::newFolderInAccount(account);
        small->setTitle("Small");
        account->trashFolderCreateIfNeeded();
        // Note 1 is the oldest; the pinned ones are old, so only pinning puts them first.
        for (int number = 1; number <= kNotes; ++number) {
            auto note = SVNote::newEmptyNoteInFolder(inSmall(number) ? small : folder);
            note->setAttributedString(NSAttributedString(fmt::format("Note {:03}", number)));
            note->setModificationDate(NSDate(700000000.0 + number));
            if (number == 3 || number == 7)
                note->setIsPinned(true);
            if (number == 11)
                note->setFolder(account->trashFolder());
            notes.push_back(note);
        }
        ASSERT_TRUE(context->save());
        controller = SVSEMacMenuController::make();
    }
    // Titles of the note items of a menu, and its "More Notes" submenu (nullptr when none).
    std::pair<std::vector<std::string>, std::shared_ptr<NSMenu>>
    openPage(const std::shared_ptr<NSMenu>& menu) {
        controller->menuNeedsUpdate(*menu);
        std::vector<std::string> titles;
        std::shared_ptr<NSMenu> more;
        for (const auto& item : menu->itemArray()) {
            if (item->representedObject().object<SVNote>() && item->state() != NSControlStateValueOn)
                titles.push_back(item->title());
            else if (item->title() == "More Notes")
                more = item->submenu();
        }
        return {titles, more};
    }
    // Every page of a menu, following "More Notes"; the number of note items of each page.
    std::vector<std::string> allPages(std::shared_ptr<NSMenu> menu, std::vector<size_t>& sizes) {
        std::vector<std::string> titles;
        while (menu) {
            auto [page, more] = openPage(menu);
            sizes.push_back(page.size());
            titles.insert(titles.end(), page.begin(), page.end());
            menu = more;
        }
        return titles;
    }

    // The account's visible notes as the menu lists them: pinned first (newest first), then the
    // others newest first; the trashed one nowhere.
    static std::vector<std::string> accountOrder() {
        std::vector<std::string> expected{"Note 007", "Note 003"};
        for (int number = kNotes; number >= 1; --number)
            if (number != 3 && number != 7 && number != 11)
                expected.push_back(fmt::format("Note {:03}", number));
        return expected;
    }

    // The other folder holds every 20th note: a few on each page, whatever the page's size.
    static bool inSmall(int number) { return number % 20 == 0; }
    static std::vector<std::string> inFolder(const std::vector<std::string>& titles) {
        std::vector<std::string> kept;
        for (const auto& title : titles)
            if (!inSmall(std::stoi(title.substr(5))))
                kept.push_back(title);
        return kept;
    }

    static constexpr int kPage = static_cast<int>(kSVSEMacMenuNotesPageSize);
    static constexpr int kNotes = 2 * kPage + 30;
    std::shared_ptr<SVFolder> small;
    std::vector<std::shared_ptr<SVNote>> notes;
    std::shared_ptr<SVSEMacMenuController> controller;
};

TEST_F(MenuPages, TheAccountsNotesComeAPageAtATimeInTheMenusOrder) {
    controller->setSelectedNote(nullptr, nullptr, account);
    std::vector<size_t> sizes;
    auto titles = allPages(controller->menu(), sizes);
    const auto expected = accountOrder();
    EXPECT_EQ(titles, expected);
    // The first page holds the pinned notes and a page of the others; the rest follow in pages.
    const size_t page = kSVSEMacMenuNotesPageSize;
    EXPECT_EQ(sizes, (std::vector<size_t>{2 + page, page, expected.size() - 2 - 2 * page}));

    // The all-notes submenu and a folder's submenu page the same way.
    auto foldersMenu = controller->menu()->itemWithTitle("Folders")->submenu();
    controller->menuNeedsUpdate(*foldersMenu);
    sizes.clear();
    EXPECT_EQ(allPages(foldersMenu->itemAtIndex(0)->submenu(), sizes), expected);
    auto notesMenu = foldersMenu->itemWithTitle(folder->localizedTitle())->submenu();
    sizes.clear();
    EXPECT_EQ(allPages(notesMenu, sizes), inFolder(expected));
    EXPECT_EQ(sizes.front(), 2 + page);
}

TEST_F(MenuPages, NotesOfOneDateAcrossAPageBoundaryKeepOneOrder) {
    // The 21 notes around the end of the first page were saved at one moment: the page ends inside
    // them. They are listed the last made first, on both pages, the notes of the folder's menu too.
    const int boundary = kNotes - kPage + 1; // the last note of the account's first page
    for (int number = boundary - 10; number <= boundary + 10; ++number)
        notes[number - 1]->setModificationDate(NSDate(700000000.0 + boundary + 10));
    ASSERT_TRUE(context->save());
    controller->setSelectedNote(nullptr, nullptr, account);
    std::vector<size_t> sizes;
    const auto expected = accountOrder();
    EXPECT_EQ(allPages(controller->menu(), sizes), expected);
    EXPECT_EQ(sizes.size(), 3u);

    auto foldersMenu = controller->menu()->itemWithTitle("Folders")->submenu();
    controller->menuNeedsUpdate(*foldersMenu);
    sizes.clear();
    EXPECT_EQ(allPages(foldersMenu->itemWithTitle(folder->localizedTitle())->submenu(), sizes),
              inFolder(expected));
}

TEST_F(MenuPages, ManyPinnedNotesAllLeadTheFirstPage) {
    // Pinned: 40 notes, more than a page; one of them in the trash, two in the other folder, where
    // a newer note is not pinned.
    const int first = kNotes - 60, last = kNotes - 21, trashed = kNotes - 39;
    std::vector<std::string> pinned, smallExpected;
    for (int number = kNotes; number >= 1; --number) {
        const bool pin = number >= first && number <= last;
        notes[number - 1]->setIsPinned(pin);
        if (pin && number == trashed)
            notes[number - 1]->setFolder(account->trashFolder());
        else if (pin)
            pinned.push_back(fmt::format("Note {:03}", number));
        if (pin && inSmall(number))
            smallExpected.push_back(fmt::format("Note {:03}", number));
    }
    for (int number = kNotes; number > last; --number)
        if (inSmall(number)) {
            smallExpected.push_back(fmt::format("Note {:03}", number));
            break;
        }
    ASSERT_EQ(smallExpected.size(), 3u);
    ASSERT_TRUE(context->save());
    controller->setSelectedNote(nullptr, nullptr, account);
    auto titles = openPage(controller->menu()).first;
    ASSERT_GE(titles.size(), pinned.size() + 1);
    EXPECT_EQ(std::vector<std::string>(titles.begin(), titles.begin() + pinned.size()), pinned);
    EXPECT_EQ(titles[pinned.size()], fmt::format("Note {:03}", kNotes));

    auto foldersMenu = controller->menu()->itemWithTitle("Folders")->submenu();
    controller->menuNeedsUpdate(*foldersMenu);
    auto smallTitles = openPage(foldersMenu->itemWithTitle("Small")->submenu()).first;
    ASSERT_GE(smallTitles.size(), smallExpected.size());
    EXPECT_EQ(std::vector<std::string>(smallTitles.begin(), smallTitles.begin() + smallExpected.size()),
              smallExpected);
}

TEST_F(MenuPages, APinnedNoteIsListedWhereTheContainersRuleFindsIt) {
    // Pinned notes that the account shows or hides for a reason of their own or of a folder above
    // them: the folders' answers that the items read decide it as the container's predicate does,
    // on the account's page and on a folder's.
    auto outer = SVFolder::newFolderInAccount(account);
    outer->setTitle("Outer");
    auto inner = SVFolder::newFolderInParentFolder(outer);
    inner->setTitle("Inner");
    auto marked = SVFolder::newFolderInAccount(account);
    marked->setTitle("Marked");
    auto underMarked = SVFolder::newFolderInParentFolder(marked);
    underMarked->setTitle("Under marked");
    struct Case {
        int number;
        std::function<void(SVNote&)> place;
        bool inAccount;
    };
    const std::vector<Case> cases = {
        {21, [&](SVNote& note) { note.setFolder(inner); }, true},
        {22, [&](SVNote& note) { note.setFolder(underMarked); }, false},
        {23, [](SVNote& note) { note.setMarkedForDeletion(true); }, false},
        {24, [&](SVNote& note) { note.setFolder(account->trashFolder()); }, false},
        {25, [](SVNote&) {}, true},
    };
    for (const auto& c : cases) {
        notes[c.number - 1]->setIsPinned(true);
        c.place(*notes[c.number - 1]);
    }
    marked->setMarkedForDeletion(true);
    ASSERT_TRUE(context->save());

    controller->setSelectedNote(nullptr, nullptr, account);
    auto titles = openPage(controller->menu()).first;
    // The visible pinned notes newest first (the fixture's 7 and 3 among them), then the others.
    const std::vector<std::string> pinned{"Note 025", "Note 021", "Note 007", "Note 003"};
    ASSERT_GT(titles.size(), pinned.size());
    EXPECT_EQ(std::vector<std::string>(titles.begin(), titles.begin() + pinned.size()), pinned);
    EXPECT_EQ(titles[pinned.size()], fmt::format("Note {:03}", kNotes));
    for (const auto* hidden : {"Note 022", "Note 023", "Note 024"})
        EXPECT_EQ(std::count(titles.begin(), titles.end(), hidden), 0) << hidden;

    auto foldersMenu = controller->menu()->itemWithTitle("Folders")->submenu();
    controller->menuNeedsUpdate(*foldersMenu);
    auto outerMenu = foldersMenu->itemWithTitle("Outer")->submenu();
    controller->menuNeedsUpdate(*outerMenu);
    EXPECT_EQ(openPage(outerMenu->itemWithTitle("Inner")->submenu()).first,
              std::vector<std::string>{"Note 021"});

    // Both forms of each container's rule agree on every one of these notes.
    for (const SVNoteContainer* container : std::initializer_list<const SVNoteContainer*>{
             account.get(), folder.get(), inner.get(), underMarked.get(), account->trashFolder().get()}) {
        auto predicate = container->predicateForVisibleNotes();
        SVNote::FolderChainMemo folders;
        for (const auto& c : cases) {
            auto& note = *notes[c.number - 1];
            const bool found = container->containsVisibleNote(note, folders);
            EXPECT_EQ(found, predicate->evaluateWithObject(note))
                << container->localizedTitle() << ", note " << c.number;
            if (container == account.get()) {
                EXPECT_EQ(found, c.inAccount) << "note " << c.number;
            }
        }
    }
}

// Each page starts after the last note of the page before, by its sort values. Whatever the order,
// the pages list what paging by position lists over the same order: every visible note once, in
// the same place, where many notes share a sort value across page boundaries and some have none.
TEST_F(MenuPages, PagesReadByKeyListWhatPagesReadByPositionList) {
    // Dates edited: 50 notes share one, across the end of the first and second pages; notes 5 and
    // 6 have none. Dates created come in groups of seven, two notes without. A third of the
    // titles are one title.
    for (int number = 1; number <= kNotes; ++number) {
        auto& note = *notes[number - 1];
        if (number >= 20 && number <= 70)
            note.setModificationDate(NSDate(700000000.0 + 70));
        if (number == 5 || number == 6)
            note.setModificationDate(std::nullopt);
        note.setCreationDate(number == 9 || number == 40
                                 ? std::nullopt
                                 : std::optional<NSDate>(NSDate(600000000.0 + number / 7)));
        if (number % 3 == 0)
            note.setAttributedString(NSAttributedString("Same title"));
    }
    ASSERT_TRUE(context->save());
    // The notes of a menu by identifier, page after page.
    auto listed = [&](std::shared_ptr<NSMenu> menu) {
        std::vector<std::string> identifiers;
        while (menu) {
            controller->menuNeedsUpdate(*menu);
            std::shared_ptr<NSMenu> more;
            for (const auto& item : menu->itemArray()) {
                if (auto note = item->representedObject().object<SVNote>();
                    note && item->state() != NSControlStateValueOn)
                    identifiers.push_back(note->identifier());
                else if (item->title() == "More Notes")
                    more = item->submenu();
            }
            menu = more;
        }
        return identifiers;
    };
    // Paging by position: the pinned notes in the menu's order, then the others a page at a time
    // with a growing offset into the store's order.
    auto byPosition = [&](const SVNoteContainer& container, const std::vector<NSSortDescriptor>& order,
                          const std::vector<NSSortDescriptor>& storeOrder) {
        std::vector<std::string> identifiers;
        NSFetchRequest pinned(kSVNoteEntityName);
        pinned.setPredicate(
            NSPredicate::andPredicate({container.predicateForVisibleNotes(),
                                       NSPredicate::keyPathEquals(SVNoteStoreKey::isPinned, NSAny(true))}));
        pinned.setSortDescriptors(order);
        const auto pinnedNotes = context->executeFetchRequest(pinned).value();
        for (const auto& object : pinnedNotes)
            identifiers.push_back(std::dynamic_pointer_cast<SVNote>(object)->identifier());
        for (size_t offset = 0;; offset += kSVSEMacMenuNotesPageSize) {
            NSFetchRequest others(kSVNoteEntityName);
            others.setPredicate(NSPredicate::andPredicate(
                {container.predicateForVisibleNotes(),
                 NSPredicate::keyPathEquals(SVNoteStoreKey::isPinned, NSAny(false))}));
            others.setSortDescriptors(storeOrder);
            others.setFetchOffset(offset);
            others.setFetchLimit(kSVSEMacMenuNotesPageSize);
            auto page = context->executeFetchRequest(others).value();
            if (page.empty())
                break;
            for (const auto& object : page)
                identifiers.push_back(std::dynamic_pointer_cast<SVNote>(object)->identifier());
        }
        return identifiers;
    };
    struct Case {
        const char* name;
        SVNoteListSortType type;
    };
    for (const Case& c : {Case{"by date edited", SVNoteListSortType::ModificationDate},
                          Case{"by date created", SVNoteListSortType::CreationDate},
                          Case{"by title", SVNoteListSortType::Title}}) {
        SCOPED_TRACE(c.name);
        SVNoteListSortUtilities::setCurrentSortType(c.type);
        auto order = SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(false);
        // By date edited the store orders by the date alone, equal dates the last made first.
        auto storeOrder = c.type == SVNoteListSortType::ModificationDate
                              ? std::vector<NSSortDescriptor>{order.front()}
                              : order;
        controller = SVSEMacMenuController::make();
        controller->setSelectedNote(nullptr, nullptr, account);
        const auto expected = byPosition(*account, order, storeOrder);
        ASSERT_EQ(expected.size(), static_cast<size_t>(kNotes - 1)); // the trashed note left out
        EXPECT_EQ(listed(controller->menu()), expected);

        auto foldersMenu = controller->menu()->itemWithTitle("Folders")->submenu();
        controller->menuNeedsUpdate(*foldersMenu);
        EXPECT_EQ(listed(foldersMenu->itemWithTitle(folder->localizedTitle())->submenu()),
                  byPosition(*folder, order, storeOrder));
    }
}

#ifdef VELLOE_SHARE_PROGRAM
TEST_F(MenuPages, TheShareProgramFollowsThePagesToANoteAndGoesStraightToAFolder) {
    TemporaryDirectory scratch{"velloe-menu-pages"};
    struct Case {
        const char* name;
        std::string destination;
        std::function<bool()> saved;
    };
    const std::string oldest = notes.front()->identifier();
    const std::vector<Case> cases{
        {"the oldest note, two pages down", "note:" + oldest,
         [&] { return storedText(oldest).find("shared text") != std::string::npos; }},
        {"a folder", "folder:Small",
         [&] {
             auto other = SVNoteContext::make(0, SVNoteContextConfiguration{storeFolder.path()});
             auto found = SVFolder::folderWithIdentifier(small->identifier(), *other->managedObjectContext());
             if (!found)
                 return false;
             for (const auto& note : found->visibleNotes())
                 if (note->plainText().find("shared text") != std::string::npos)
                     return true;
             return false;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess share(
            VELLOE_SHARE_PROGRAM,
            {"--store", storeFolder.path(), "--item", "text=shared text", "--choose", c.destination, "save"},
            scratch.file("share.out"));
        ASSERT_TRUE(share.spawned());
        EXPECT_EQ(share.wait(), 0) << share.output();
        EXPECT_TRUE(c.saved()) << share.output();
    }
}

// An account of many pages: the program follows "More Notes" to the end of the list, where the
// oldest note and the notes without a date are, and into a crowd of notes saved at one moment
// that several page boundaries cut. Each choice must be offered on the page the program computed
// and save into that very note.
#ifdef VELLOE_STORE_PROGRAM
TEST_F(MenuPages, TheShareProgramReachesANoteOnTheLastPagesOfALargeAccount) {
    TemporaryDirectory scratch{"velloe-menu-last-page"};
    constexpr int kMore = 1200;
    std::vector<std::shared_ptr<SVNote>> crowd;
    for (int number = 1; number <= kMore; ++number) {
        auto note = SVNote::newEmptyNoteInFolder(folder);
        note->setAttributedString(NSAttributedString(fmt::format("Later {:04}", number)));
        // 100 notes of one date, three page boundaries among them.
        const bool inCrowd = number > 500 && number <= 600;
        note->setModificationDate(NSDate(710000000.0 + (inCrowd ? 600 : number)));
        if (inCrowd)
            crowd.push_back(note);
    }
    notes[8]->setModificationDate(std::nullopt);
    ASSERT_TRUE(context->save());
    struct Case {
        const char* name;
        std::string identifier;
    };
    const std::vector<Case> cases{
        {"a note inside the crowd of one date", crowd[45]->identifier()},
        {"the oldest note with a date", notes.front()->identifier()},
        {"a note without a date, the last of the list", notes[8]->identifier()},
        {"the last of the crowd", crowd.front()->identifier()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = fmt::format("shared into {}", c.identifier);
        ChildProcess share(VELLOE_SHARE_PROGRAM,
                           {"--store", storeFolder.path(), "--item", "text=" + text, "--choose",
                            "note:" + c.identifier, "save"},
                           scratch.file("share.out"));
        ASSERT_TRUE(share.spawned());
        EXPECT_EQ(share.wait(), 0) << share.output();
        // Read back by another program, as the user would look.
        ChildProcess shown(VELLOE_STORE_PROGRAM, {"--store", storeFolder.path(), "show", c.identifier},
                           scratch.file("show.out"));
        ASSERT_TRUE(shown.spawned());
        EXPECT_EQ(shown.wait(), 0) << shown.output();
        EXPECT_NE(shown.output().find(text), std::string::npos) << shown.output() << share.output();
    }
}
#endif
#endif

} // namespace
