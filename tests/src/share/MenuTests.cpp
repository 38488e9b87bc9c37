/*
 * Drives the share sheet's destination menu and compares what it lists, marks and reports with
 * text dumps. A destination is set on the controller, a menu is then filled as it opens, and its
 * title tells the controller which account or folder it stands for. Submenus are filled in turn,
 * so the tests open the account's menu, then Folders, then a folder, in that order. A choice comes
 * back through the delegate, or, in the closing tests, through the sheet's title view. Many tests
 * change folders and notes between two openings, since the menus must follow the live objects and
 * not what an earlier opening read.
 */
#include "ShareTestSupport.h"
#include "appkit/NSColor.h"
#include "share/SVSEMacMenuController.h"
#include "velloe_shared/SVNoteListSortUtilities.h"
#include "velloe_support/SVLog.h"

namespace {

// Records what the menu reports.
class Chooser : public SVSEMacMenuControllerDelegate {
public:
    // Appends and never replaces, so a test that expects a single report must clear the list first
    // or count from an empty one.
    void menuController(SVSEMacMenuController&, const std::shared_ptr<SVNote>& note,
                        const std::shared_ptr<SVFolder>& folder,
                        const std::shared_ptr<SVAccount>& account) override {
        choices.push_back({note, folder, account});
    }
    // Which member is set tells the kind of choice: a note item fills just the note, a folder's
    // New Note just the folder, and an account's New Note just the account.
    struct Choice {
        std::shared_ptr<SVNote> note;
        std::shared_ptr<SVFolder> folder;
        std::shared_ptr<SVAccount> account;
    };
    std::vector<Choice> choices;
};

// One account with folders Notes (default), Work > Clients, Archive (read-only), Quick Notes and
// the trash; notes ordered by title.
class Menu : public ShareTest {
protected:
    // The base set-up must run first, because the account, the default folder and the context used
    // below come from it. Tests rely on this exact content, so a note or folder added here changes
    // many of the expected dumps.
    void SetUp() override {
        ShareTest::SetUp();
        // The expected dumps depend on this order: among the unpinned notes, Minutes comes before
        // Plan and Plan before Secret.
        SVNoteListSortUtilities::setCurrentSortType(SVNoteListSortType::Title);
        work = SVFolder::newFolderInAccount(account);
        work->setTitle("Work");
        clients = SVFolder::newFolderInParentFolder(work);
        clients->setTitle("Clients");
        archive = SVFolder::newFolderInAccount(account);
        archive->setTitle("Archive");
        // Shared with the user by someone else, without permission to write.
        archive->setSharedRootObject(true);
        // The share needs an owner other than the user as well as the read-only flag; the same
        // three settings are used wherever these tests make a folder read-only.
        archive->setOwnerUserRecordName("_someoneElse");
        archive->setSharedReadOnly(true);
        quick = SVFolder::newFolderInAccount(account);
        quick->setFolderType(SVFolderTypeScrapleaf);
        // The trash folder has to exist before a note is moved into it further down.
        account->trashFolderCreateIfNeeded();
        pinned = note("Agenda", folder);
        pinned->setIsPinned(true);
        plain = note("Minutes", folder);
        locked = note("Secret", folder);
        locked->setIsPasswordProtected(true);
        locked->setTitle("Secret"); // a locked note keeps only its title in the clear
        // Plan lies in Work and not in the default folder, so it shows whether a page covers the
        // whole account or one folder.
        shared = note("Plan", work);
        shared->setSharedRootObject(true);
        // Made as an ordinary note and then moved, so that its folder alone keeps it out of the
        // menus; no expected dump lists it.
        trashed = note("Old", folder);
        trashed->setFolder(account->trashFolder());
        // Saved before any menu is opened, so what a test changes afterwards without saving is its
        // sole difference from the store.
        ASSERT_TRUE(context->save());
        controller = SVSEMacMenuController::make();
        chooser = std::make_shared<Chooser>();
        controller->setDelegate(chooser);
    }
    // The text becomes the note's title in the menu: "Agenda" is listed as Agenda. Nothing is
    // saved here; a test that needs the note in the store saves the context itself.
    std::shared_ptr<SVNote> note(const std::string& text, const std::shared_ptr<SVFolder>& in) {
        auto result = SVNote::newEmptyNoteInFolder(in);
        result->setAttributedString(NSAttributedString(text));
        return result;
    }
    // Opens a menu as the platform does just before showing it.
    std::string open(const std::shared_ptr<NSMenu>& menu) {
        // Updates the one menu it is given. A submenu is reached through its parent's items, so
        // the parent has to be opened first, and the submenu then needs an opening of its own.
        controller->menuNeedsUpdate(*menu);
        return menu->standin_dump();
    }
    // Gives null both when no item has the title and when the item has no submenu, so callers
    // check the result before they open it.
    std::shared_ptr<NSMenu> submenu(const std::shared_ptr<NSMenu>& menu, const std::string& title) {
        auto item = menu->itemWithTitle(title);
        return item ? item->submenu() : nullptr;
    }

    std::shared_ptr<SVFolder> work, clients, archive, quick;
    std::shared_ptr<SVNote> pinned, plain, locked, shared, trashed;
    std::shared_ptr<SVSEMacMenuController> controller;
    std::shared_ptr<Chooser> chooser;
};

// The cases run one after another on the same controller, so each dump also shows that the mark
// and the extra destination row of the case before are gone.
TEST_F(Menu, OneAccountShowsItsContentAtTheTopLevel) {
    struct Case {
        const char* name;
        std::function<void()> select;
        std::string dump;
    };
    // The rows above the first separator are the destinations on offer. A chosen note or folder
    // adds a row of its own there and takes the mark from New Note. The chosen note Minutes is
    // thus listed twice, marked at the top and unmarked among the notes. Plan appears although it
    // lies in Work, because this page covers the whole account.
    const std::vector<Case> cases{
        {"new note in the account", [&] { controller->setSelectedNote(nullptr, nullptr, account); },
         "New Note (menuItemSelected:) [on]\n"
         "---\n"
         "Folders >\n"
         "---\n"
         "<symbol:pin.fill> Agenda (menuItemSelected:)\n"
         "---\n"
         "Minutes (menuItemSelected:)\n"
         "<symbol:person.crop.circle> Plan (menuItemSelected:)\n"
         "<symbol:lock.fill> Secret (menuItemSelected:) [disabled]\n"},
        {"a note of the account", [&] { controller->setSelectedNote(plain, nullptr, account); },
         "New Note (menuItemSelected:)\n"
         "Minutes (menuItemSelected:) [on]\n"
         "---\n"
         "Folders >\n"
         "---\n"
         "<symbol:pin.fill> Agenda (menuItemSelected:)\n"
         "---\n"
         "Minutes (menuItemSelected:)\n"
         "<symbol:person.crop.circle> Plan (menuItemSelected:)\n"
         "<symbol:lock.fill> Secret (menuItemSelected:) [disabled]\n"},
        {"a folder of the account", [&] { controller->setSelectedNote(nullptr, work, account); },
         "New Note (menuItemSelected:)\n"
         "New Note \u2014 Work (menuItemSelected:) [on]\n"
         "---\n"
         "Folders >\n"
         "---\n"
         "<symbol:pin.fill> Agenda (menuItemSelected:)\n"
         "---\n"
         "Minutes (menuItemSelected:)\n"
         "<symbol:person.crop.circle> Plan (menuItemSelected:)\n"
         "<symbol:lock.fill> Secret (menuItemSelected:) [disabled]\n"},
    };
    for (const auto& c : cases) {
        c.select();
        EXPECT_EQ(open(controller->menu()), c.dump) << c.name;
        // The root menu became the account's menu.
        EXPECT_EQ(controller->menu()->title(), kSVSEMacMenuAccountPrefix + account->identifier()) << c.name;
        // The pop-up places the item before the first separator under the pointer: the current
        // destination.
        auto positioning = controller->rootMenuItemForSelectedNote();
        ASSERT_TRUE(positioning) << c.name;
        EXPECT_EQ(positioning->state(), NSControlStateValueOn) << c.name;
        // For the chosen note, Minutes is at index 1 and the separator at index 2; a mark left on
        // New Note at index 0 would fail here.
        EXPECT_TRUE(controller->menu()
                        ->itemAtIndex(controller->menu()->indexOfItem(positioning) + 1)
                        ->isSeparatorItem())
            << c.name;
    }
    // Opening again shows the same items once.
    auto again = open(controller->menu());
    // Items added to the old ones instead of replacing them would make the second dump longer than
    // the first.
    EXPECT_EQ(again, open(controller->menu()));
}

// The destination is Clients, two levels down, so the test can follow the mark from Work to
// Clients to that folder's New Note.
TEST_F(Menu, FoldersListTheQuickNotesFirstAndKeepTrashAndSubfoldersOut) {
    controller->setSelectedNote(nullptr, clients, account);
    open(controller->menu());
    auto folders = submenu(controller->menu(), "Folders");
    ASSERT_TRUE(folders);
    // Clients is missing here because it belongs to Work's own submenu, and Work carries the mark
    // on its behalf. After the two leading entries, the folders stand in title order.
    EXPECT_EQ(open(folders), "Zipleafs >\n"
                             "All On My Mac >\n"
                             "Archive [disabled] >\n"
                             "Notes >\n"
                             "Work [on] >\n");
    // A read-only quick-note folder stays enabled; other read-only folders do not.
    quick->setSharedRootObject(true);
    quick->setOwnerUserRecordName("_someoneElse");
    quick->setSharedReadOnly(true);
    // Guards the premise: if the quick-note folder were still writable, finding its item enabled
    // would say nothing about the exception for read-only folders.
    ASSERT_FALSE(quick->canMoveAddOrDeleteContents());
    open(folders);
    EXPECT_TRUE(folders->itemAtIndex(0)->isEnabled());
    EXPECT_FALSE(folders->itemWithTitle("Archive")->isEnabled());

    // The path down to the chosen folder is marked.
    auto workMenu = submenu(folders, "Work");
    EXPECT_EQ(open(workMenu), "New Note (menuItemSelected:)\n"
                              "---\n"
                              "Clients [on] >\n"
                              "---\n"
                              "<symbol:person.crop.circle> Plan (menuItemSelected:)\n");
    // An empty folder still gets both separators, the one after New Note and the one after the
    // place of its subfolders.
    EXPECT_EQ(open(submenu(workMenu, "Clients")), "New Note (menuItemSelected:) [on]\n---\n---\n");

    auto allNotes = submenu(folders, "All On My Mac");
    // The same notes as on the account's page, but without a Folders item. New Note is unmarked
    // because the destination is a folder and not the account.
    EXPECT_EQ(open(allNotes), "New Note (menuItemSelected:)\n"
                              "---\n"
                              "<symbol:pin.fill> Agenda (menuItemSelected:)\n"
                              "---\n"
                              "Minutes (menuItemSelected:)\n"
                              "<symbol:person.crop.circle> Plan (menuItemSelected:)\n"
                              "<symbol:lock.fill> Secret (menuItemSelected:) [disabled]\n");
}

// Fills Work's menu by two routes, through a fresh controller and below an account menu that has
// already been read, and expects the same items from both, before and after a round of changes.
TEST_F(Menu, AFolderOpenedBelowTheAccountsMenuShowsWhatItShowsOnItsOwn) {
    // Work, ordered by creation date, oldest first, holds a pinned, a locked and a plain note, a
    // note marked for deletion, one that went to the trash and one deleted since the last save;
    // another folder's note and the account's other notes are not its own.
    work->setCustomNoteSortType(SVFolderCustomNoteSortType::folderNoteSortTypeWithOrder(
        SVFolderNoteSortOrderCreationDate, SVFolderNoteSortDirectionAscending));
    // Sets the creation date explicitly, so the order follows from the numbers given and not from
    // how fast the test runs.
    auto made = [&](const std::string& title, double created) {
        auto made = note(title, work);
        made->setCreationDate(NSDate(created));
        return made;
    };
    // With the oldest first, 30 would put Budget last; it leads the list because it is pinned.
    auto budget = made("Budget", 30);
    budget->setIsPinned(true);
    auto salaries = made("Salaries", 10);
    salaries->setIsPasswordProtected(true);
    salaries->setTitle("Salaries");
    // This note and the next two have the earliest dates, 5, 6 and 7, so any of them wrongly kept
    // would stand ahead of Salaries at 10.
    made("Gone", 5)->setMarkedForDeletion(true);
    made("Binned", 6)->setFolder(account->trashFolder());
    auto deleted = made("Deleted", 7);
    shared->setCreationDate(NSDate(20));
    note("Elsewhere", clients);
    ASSERT_TRUE(context->save());
    // Deleted after the save, so the store still holds the note and just the context knows that it
    // is gone.
    context->deleteObject(deleted);

    // A folder's menu is titled with the account's identifier, a colon and the folder's
    // identifier. The controller finds the folder from that title, so a bare menu with this title
    // is enough to fill it.
    auto workKey = account->identifier() + ":" + work->identifier();
    // A controller that read nothing before reads the folder's notes itself.
    auto onItsOwn = [&] {
        // No destination is set on this controller, which is why its dump has no marked item.
        auto alone = SVSEMacMenuController::make();
        auto menu = NSMenu::make(workKey);
        alone->menuNeedsUpdate(*menu);
        return menu->standin_dump();
    };
    // The pop-up's path: the account's menu, Folders, then Work.
    auto belowTheAccount = [&] {
        controller->setSelectedNote(nullptr, nullptr, account);
        // The script must be in place before the pop-up starts: it names the submenus to open and
        // then the item to choose.
        NSMenu::standin_scriptPopUpSelectionPath({"Folders", "Work", "New Note"});
        EXPECT_TRUE(controller->menu()->popUpMenuPositioningItem(nullptr, NSMakePoint(0, 0), nullptr));
        auto folders = submenu(controller->menu(), "Folders");
        auto workMenu = folders ? submenu(folders, "Work") : nullptr;
        // The lambda returns a string, and a fatal assertion may only be used in a function
        // returning void; hence the plain expectation and the null checks after it.
        EXPECT_TRUE(workMenu);
        EXPECT_EQ(workMenu ? workMenu->title() : std::string(), workKey);
        return workMenu ? workMenu->standin_dump() : std::string();
    };
    // Budget is pinned and leads, then come Salaries at 10 and Plan at 20. The notes of Clients
    // and of the default folder are left out.
    const std::string items = "New Note (menuItemSelected:)\n"
                              "---\n"
                              "Clients >\n"
                              "---\n"
                              "<symbol:pin.fill> Budget (menuItemSelected:)\n"
                              "---\n"
                              "<symbol:lock.fill> Salaries (menuItemSelected:) [disabled]\n"
                              "<symbol:person.crop.circle> Plan (menuItemSelected:)\n";
    EXPECT_EQ(onItsOwn(), items);
    EXPECT_EQ(belowTheAccount(), items);
    // The pop-up chose New Note in Work, which must report that folder once. The separate
    // controller has no delegate and adds nothing.
    ASSERT_EQ(chooser->choices.size(), 1u);
    EXPECT_EQ(chooser->choices[0].folder, work);

    // Changed after the account's menu was filled, before Work opens: a note moved in, a note
    // unpinned, one marked for deletion, and the sort turned round.
    controller->menuNeedsUpdate(*controller->menu());
    plain->setFolder(work);
    plain->setCreationDate(NSDate(25));
    budget->setIsPinned(false);
    shared->setMarkedForDeletion(true);
    work->setCustomNoteSortType(SVFolderCustomNoteSortType::folderNoteSortTypeWithOrder(
        SVFolderNoteSortOrderCreationDate, SVFolderNoteSortDirectionDescending));
    auto folders = submenu(controller->menu(), "Folders");
    ASSERT_TRUE(folders);
    // Folders has to be filled again before Work is taken from it, as happens when a user moves
    // down the open menu.
    controller->menuNeedsUpdate(*folders);
    auto workMenu = submenu(folders, "Work");
    ASSERT_TRUE(workMenu);
    controller->menuNeedsUpdate(*workMenu);
    // Newest first now gives Budget at 30, Minutes at 25 and Salaries at 10. Budget has lost its
    // pin and with it the extra separator, and Plan is gone. None of these changes were saved.
    const std::string changed = "New Note (menuItemSelected:)\n"
                                "---\n"
                                "Clients >\n"
                                "---\n"
                                "Budget (menuItemSelected:)\n"
                                "Minutes (menuItemSelected:)\n"
                                "<symbol:lock.fill> Salaries (menuItemSelected:) [disabled]\n";
    EXPECT_EQ(workMenu->standin_dump(), changed);
    EXPECT_EQ(onItsOwn(), changed);
}

// With Work deleted, Plan leaves the list too, and without the Folders item a single separator
// stands between New Note and the notes.
TEST_F(Menu, AnAccountWithoutCustomFoldersHasNoFoldersItem) {
    for (const auto& f : {work, clients, archive})
        context->deleteObject(f);
    // The default folder and the quick-note folder still exist; neither counts as a custom folder.
    ASSERT_FALSE(account->hasAnyCustomFolders());
    controller->setSelectedNote(nullptr, nullptr, account);
    EXPECT_EQ(open(controller->menu()), "New Note (menuItemSelected:) [on]\n"
                                        "---\n"
                                        "<symbol:pin.fill> Agenda (menuItemSelected:)\n"
                                        "---\n"
                                        "Minutes (menuItemSelected:)\n"
                                        "<symbol:lock.fill> Secret (menuItemSelected:) [disabled]\n");
}

// With a second account the root menu lists accounts, and the content seen at the top level
// elsewhere moves into a submenu for each.
TEST_F(Menu, SeveralAccountsAreListedWithTheirOwnMenus) {
    auto cloud = SVAccount::newAccountWithIdentifier("CLOUD", SVAccountTypeCloudKit, "Cloud", *context);
    ASSERT_TRUE(cloud);
    ASSERT_TRUE(context->save());
    // No account is given: the mark on On My Mac has to come from the account that Work belongs
    // to.
    controller->setSelectedNote(nullptr, work, nullptr);
    // The first pop-up is placed without an item: the menu is filled as it opens.
    EXPECT_FALSE(controller->rootMenuItemForSelectedNote());
    EXPECT_EQ(open(controller->menu()),
              "On My Mac (menuItemSelected:) [on] >\nCloud (menuItemSelected:) >\n");
    // This menu has no separator to go by; the first item is used, which here is also the marked
    // account.
    EXPECT_EQ(controller->rootMenuItemForSelectedNote(), controller->menu()->itemAtIndex(0));
    auto cloudMenu = submenu(controller->menu(), "Cloud");
    EXPECT_EQ(cloudMenu->title(), kSVSEMacMenuAccountPrefix + "CLOUD");
    // An account with no notes and no custom folders shows New Note and one separator. New Note is
    // unmarked because the destination lies in the other account.
    EXPECT_EQ(open(cloudMenu), "New Note (menuItemSelected:)\n---\n");
}

TEST_F(Menu, ChoosingAnItemReportsExactlyTheObjectItStandsFor) {
    controller->setSelectedNote(nullptr, nullptr, account);
    open(controller->menu());
    auto folders = submenu(controller->menu(), "Folders");
    open(folders);
    auto workMenu = submenu(folders, "Work");
    open(workMenu);
    struct Case {
        std::shared_ptr<NSMenu> menu;
        std::string title;
        std::shared_ptr<SVNote> note;
        std::shared_ptr<SVFolder> folder;
        std::shared_ptr<SVAccount> account;
    };
    // The two New Note items have the same title but stand for different objects: the account in
    // the root menu, the folder in Work's. Plan is chosen from Work's page and still reports the
    // note alone, without its folder.
    const std::vector<Case> cases{
        {controller->menu(), "Minutes", plain, nullptr, nullptr},
        {controller->menu(), "New Note", nullptr, nullptr, account},
        {workMenu, "New Note", nullptr, work, nullptr},
        {workMenu, "Plan", shared, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        chooser->choices.clear();
        ASSERT_TRUE(c.menu->performActionForItemAtIndex(c.menu->indexOfItemWithTitle(c.title))) << c.title;
        ASSERT_EQ(chooser->choices.size(), 1u) << c.title;
        EXPECT_EQ(chooser->choices[0].note, c.note) << c.title;
        EXPECT_EQ(chooser->choices[0].folder, c.folder) << c.title;
        EXPECT_EQ(chooser->choices[0].account, c.account) << c.title;
    }
    // A locked note cannot be chosen.
    chooser->choices.clear();
    EXPECT_FALSE(
        controller->menu()->performActionForItemAtIndex(controller->menu()->indexOfItemWithTitle("Secret")));
    EXPECT_TRUE(chooser->choices.empty());
}

TEST_F(Menu, NoteItemsSaySpokenWhatTheirSymbolShows) {
    controller->setSelectedNote(nullptr, nullptr, account);
    open(controller->menu());
    auto agenda = controller->menu()->itemWithTitle("Agenda");
    ASSERT_TRUE(agenda);
    // The spoken label puts the pin in words before the title; Minutes, which has no symbol, is
    // spoken as its title alone.
    EXPECT_EQ(agenda->accessibilityLabel(), "pinned, Agenda");
    EXPECT_EQ(agenda->accessibilityOverrideValue("AXMenuItemMarkChar").string(), std::string());
    EXPECT_EQ(controller->menu()->itemWithTitle("Minutes")->accessibilityLabel(), "Minutes");
    // Disabled notes are drawn in the disabled colour.
    auto secret = controller->menu()->itemWithTitle("Secret");
    // The colour is read at the first character of the attributed title; a title without a colour
    // there gives null and stops the test.
    auto colour = secret->attributedTitle()->attribute(NSForegroundColorAttributeName, 0).object<NSColor>();
    ASSERT_TRUE(colour);
    EXPECT_TRUE(colour->isEqual(*NSColor::disabledControlTextColor()));
}

TEST_F(Menu, PinnedNotesAreSetApartByOneSeparator) {
    // Only pinned notes: no separator at all; pinned then unpinned: one, even when the note that
    // ends the run is deleted.
    controller->setSelectedNote(nullptr, nullptr, account);
    // Together with Agenda this makes three pinned notes and leaves Plan as the one unpinned note,
    // so the separator has to fall just before it.
    for (const auto& n : {plain, locked})
        n->setIsPinned(true);
    open(controller->menu());
    // Opens Folders and the page below it anew on each call, so the second call sees Plan's new
    // pin without the root menu being opened again.
    auto allNotes = [&] {
        auto folders = submenu(controller->menu(), "Folders");
        EXPECT_TRUE(folders);
        if (!folders)
            return std::string();
        open(folders);
        auto all = submenu(folders, "All On My Mac");
        EXPECT_TRUE(all);
        return all ? open(all) : std::string();
    };
    auto dump = allNotes();
    EXPECT_EQ(dump, "New Note (menuItemSelected:)\n"
                    "---\n"
                    "<symbol:pin.fill> Agenda (menuItemSelected:)\n"
                    "<symbol:pin.fill> Minutes (menuItemSelected:)\n"
                    "<symbol:pin.fill> Secret (menuItemSelected:) [disabled]\n"
                    "---\n"
                    "<symbol:person.crop.circle> Plan (menuItemSelected:)\n");
    shared->setIsPinned(true);
    dump = allNotes();
    // The search starts at Agenda, the first note, so the separator that always follows New Note
    // is not counted.
    EXPECT_EQ(dump.find("---", dump.find("Agenda")), std::string::npos) << dump;
}

TEST_F(Menu, AMissingAccountOrFolderIsLoggedAndTheMenuKeepsItsItems) {
    // The capture has to be alive before the menu is updated, because the logged message is the
    // visible sign of the failure.
    SVLogCapture log;
    auto menu = NSMenu::make(kSVSEMacMenuAccountPrefix + "GONE");
    // Stands for what an earlier opening left. That it survives shows that the account is looked
    // up before the menu's items are replaced.
    menu->addItemWithTitle("stale", {});
    controller->menuNeedsUpdate(*menu);
    EXPECT_EQ(menu->numberOfItems(), 1);
    EXPECT_TRUE(log.contains(
        SVLogLevel::Error,
        "No account found for identifier from menu in sharing extension. SVSEMacMenuAccount*GONE"));
    // The account part of this title is real, so the lookup gets past the account and fails on the
    // folder.
    auto folderMenu = NSMenu::make(account->identifier() + ":NOFOLDER");
    controller->menuNeedsUpdate(*folderMenu);
    EXPECT_TRUE(
        log.contains(SVLogLevel::Error, "No folder found for identifier from menu in sharing extension."));
}

TEST_F(Menu, AFolderOrAccountDeletedAfterTheAccountsMenuOpenedIsLoggedWhenItsSubmenuOpens) {
    controller->setSelectedNote(nullptr, nullptr, account);
    open(controller->menu());
    auto folders = submenu(controller->menu(), "Folders");
    ASSERT_TRUE(folders);
    open(folders);
    auto workMenu = submenu(folders, "Work");
    ASSERT_TRUE(workMenu);
    const std::string shown = open(workMenu);
    // Started after the ordinary openings, so the messages found below come from the openings that
    // follow the deletions.
    SVLogCapture log;
    // The deletion is not saved; being deleted in the context is enough for the folder to count as
    // missing.
    context->deleteObject(work);
    EXPECT_EQ(open(workMenu), shown) << "the submenu keeps its items";
    EXPECT_TRUE(
        log.contains(SVLogLevel::Error, "No folder found for identifier from menu in sharing extension."));
    context->deleteObject(account);
    // The Folders menu carries the account's identifier behind a prefix of its own, and the logged
    // message repeats that whole title.
    open(folders);
    EXPECT_TRUE(
        log.contains(SVLogLevel::Error, "No account found for identifier from menu in sharing extension. " +
                                            kSVSEMacMenuRootFolderPrefix + account->identifier()));
}

TEST_F(Menu, EachOpeningAsksTheFoldersAfreshWhatTheyHideOrShare) {
    // Each page asks a folder once for all its notes; the next opening must ask again.
    auto brief = note("Brief", clients);
    // Stays in Clients throughout, so the check at the end shows that hiding Brief did not hide
    // the rest of its folder.
    auto memo = note("Memo", clients);
    ASSERT_TRUE(context->save());
    controller->setSelectedNote(nullptr, nullptr, account);
    // Opens the root menu afresh and cuts out the line that holds Brief, without its line break.
    // The line starts after the last break before the match, or at 0 if there is none. A hidden
    // note gives an empty string, which is how the steps below write "not listed".
    auto briefLine = [&] {
        const std::string dump = open(controller->menu());
        const auto at = dump.find("Brief");
        if (at == std::string::npos)
            return std::string();
        const auto start = dump.rfind('\n', at);
        const auto from = start == std::string::npos ? 0 : start + 1;
        return dump.substr(from, dump.find('\n', at) - from);
    };
    struct Step {
        const char* change;
        std::function<void()> apply;
        std::string line; // Brief's item afterwards; empty when it is hidden
    };
    // The steps build on one another and must keep their order. Brief lies in Clients below Work,
    // so sharing or deleting Work reaches it through two levels. After the restoring it still has
    // the sharing symbol, because Work is still shared, and loses it once Clients leaves Work.
    const std::vector<Step> steps{
        {"as made", [] {}, "Brief (menuItemSelected:)"},
        {"its folder's parent shared read-only by someone else",
         [&] {
             work->setSharedRootObject(true);
             work->setOwnerUserRecordName("_someoneElse");
             work->setSharedReadOnly(true);
         },
         "<symbol:person.crop.circle> Brief (menuItemSelected:) [disabled]"},
        {"that share made writable", [&] { work->setSharedReadOnly(false); },
         "<symbol:person.crop.circle> Brief (menuItemSelected:)"},
        {"its folder's parent deleted", [&] { work->markForDeletion(); }, ""},
        {"restored", [&] { work->unmarkForDeletion(); },
         "<symbol:person.crop.circle> Brief (menuItemSelected:)"},
        {"its folder moved to the top level", [&] { clients->setParent(nullptr); },
         "Brief (menuItemSelected:)"},
        {"its folder deleted", [&] { clients->markForDeletion(); }, ""},
        {"restored, the note alone moved to the trash",
         [&] {
             clients->unmarkForDeletion();
             brief->setFolder(account->trashFolder());
         },
         ""},
    };
    for (const auto& step : steps) {
        step.apply();
        EXPECT_EQ(briefLine(), step.line) << step.change;
    }
    // The other note of the folder was never moved: it is listed.
    EXPECT_NE(open(controller->menu()).find("Memo (menuItemSelected:)"), std::string::npos);
}

TEST_F(Menu, ANotePinnedSinceTheAccountsPageLeadsTheFolderOpenedAfter) {
    // The pages of one pop-up share what they read of the pin; a pin made since must still show,
    // whether saved before the next pop-up or made, unsaved, while the menu is open.
    controller->setSelectedNote(nullptr, nullptr, account);
    // Runs a whole pop-up and returns what Work's page showed in it. The delegate just records the
    // choice of New Note, so the destination stays the account and no dump has a mark.
    auto workMenuOfPopUp = [&] {
        NSMenu::standin_scriptPopUpSelectionPath({"Folders", "Work", "New Note"});
        EXPECT_TRUE(controller->menu()->popUpMenuPositioningItem(nullptr, NSMakePoint(0, 0), nullptr));
        auto folders = submenu(controller->menu(), "Folders");
        auto workMenu = folders ? submenu(folders, "Work") : nullptr;
        return workMenu ? workMenu->standin_dump() : std::string();
    };
    const std::string before = "New Note (menuItemSelected:)\n"
                               "---\n"
                               "Clients >\n"
                               "---\n"
                               "<symbol:person.crop.circle> Plan (menuItemSelected:)\n";
    // Plan is still shared, but the pin symbol takes the place of the sharing symbol: an item
    // shows one symbol, and the pin wins.
    const std::string pinnedPlan = "New Note (menuItemSelected:)\n"
                                   "---\n"
                                   "Clients >\n"
                                   "---\n"
                                   "<symbol:pin.fill> Plan (menuItemSelected:)\n";
    EXPECT_EQ(workMenuOfPopUp(), before);
    shared->setIsPinned(true);
    ASSERT_TRUE(context->save());
    EXPECT_EQ(workMenuOfPopUp(), pinnedPlan);

    // Unpinned and saved, then the account's menu opens; pinned again before Work opens.
    shared->setIsPinned(false);
    ASSERT_TRUE(context->save());
    open(controller->menu());
    // Left unsaved on purpose: the account's page has just read Plan as unpinned, and Work's page
    // must not go by that reading.
    shared->setIsPinned(true);
    auto folders = submenu(controller->menu(), "Folders");
    ASSERT_TRUE(folders);
    open(folders);
    auto workMenu = submenu(folders, "Work");
    ASSERT_TRUE(workMenu);
    EXPECT_EQ(open(workMenu), pinnedPlan);
}

// A title may take 40 UTF-16 units, the ellipsis included, so a longer one keeps at most 39 units
// of its own.
TEST(MenuTitles, LongTitlesAreCutAt40Units) {
    struct Case {
        std::string title;
        std::string shown;
    };
    const std::string forty(40, 'a');
    const std::string emoji = "\U0001F600"; // two UTF-16 units
    std::string accents;                    // 40 units in 80 bytes
    for (int i = 0; i < 40; ++i)
        accents += "\u00E9";
    // 38 letters, an emoji and "tail" make 44 units; keeping 39 would split the emoji's two units,
    // so it is dropped whole and 38 letters remain. 36 letters and an emoji are 38 units and stay
    // as they are. 40 accented letters and a "b" are 41 units: 39 letters are kept, which is 78
    // bytes.
    const std::vector<Case> cases{
        {forty, forty},
        {forty + "b", std::string(39, 'a') + "\u2026"},
        {std::string(38, 'a') + emoji + "tail", std::string(38, 'a') + "\u2026"},
        {"", ""},
        // Counted in UTF-16 units, not bytes.
        {accents, accents},
        {accents + "b", accents.substr(0, 78) + "\u2026"},
        {std::string(36, 'a') + emoji, std::string(36, 'a') + emoji},
        {std::string(39, 'a') + emoji, std::string(39, 'a') + "\u2026"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sv_menuTruncatedString(c.title), c.shown) << c.title;
}

// Works on a bare controller and fills the menu by hand, since the rule depends on the order of
// the items alone. An empty menu has no item to give.
TEST(MenuTitles, PositioningItemIsTheOneBeforeTheFirstSeparator) {
    auto controller = SVSEMacMenuController::make();
    auto menu = controller->menu();
    EXPECT_FALSE(controller->rootMenuItemForSelectedNote());
    menu->addItem(NSMenuItem::separatorItem());
    menu->addItemWithTitle("after", {});
    EXPECT_EQ(controller->rootMenuItemForSelectedNote(),
              menu->itemAtIndex(0)); // a separator first: the first item
    menu->insertItem(NSMenuItem::make("before"), 0);
    EXPECT_EQ(controller->rootMenuItemForSelectedNote()->title(), "before");
}

TEST_F(Menu, TheSheetChangesItsDestinationThroughTheMenu) {
    auto sheet = showSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->titleView());
    EXPECT_EQ(sheet->titleView()->titlePopUpButton()->titleOfSelectedItem(), "New Note");
    // The script must be set before the press, because the press itself runs the pop-up to its
    // end, choice included.
    NSMenu::standin_scriptPopUpSelectionPath({"Folders", "Work", "Clients", "New Note"});
    sheet->titleView()->accessibilityPerformPress();
    EXPECT_EQ(sheet->selectedFolder(), clients);
    EXPECT_FALSE(sheet->selectedNote());
    EXPECT_EQ(sheet->selectedAccount(), account);
    // The button names the folder before the action, while the tool tip runs outward from the
    // action through Clients to its parent Work.
    EXPECT_EQ(sheet->titleView()->titlePopUpButton()->titleOfSelectedItem(), "Clients \u2013 New Note");
    EXPECT_EQ(sheet->titleView()->toolTip(), "New Note \u2013 Clients \u2013 Work");
    // A copy taken after the first pop-up; the second one further down does not change it, so its
    // first entry can still be checked at the end.
    auto records = NSMenu::standin_popUpRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].location.x, -20.0);
    EXPECT_EQ(records[0].openedSubmenus, (std::vector<std::string>{"Folders", "Work", "Clients"}));

    // A note next: its title alone; the folder path goes into the tool tip.
    NSMenu::standin_scriptPopUpSelectionPath({"Plan"});
    sheet->titleView()->accessibilityPerformPress();
    EXPECT_EQ(sheet->selectedNote(), shared);
    // Choosing a note has to clear the folder chosen before; with both set, the destination would
    // be ambiguous.
    EXPECT_FALSE(sheet->selectedFolder());
    EXPECT_EQ(sheet->titleView()->titlePopUpButton()->titleOfSelectedItem(), "Plan");
    EXPECT_EQ(sheet->titleView()->toolTip(), "Plan \u2013 Work");
    // Placed by the items of the previous opening (the menu is filled only as it opens).
    EXPECT_EQ(NSMenu::standin_popUpRecords().back().positioningItem, "New Note");
    EXPECT_EQ(records[0].positioningItem, "");
}

// The title names the account when two or more are active. A destination chosen in the menu is
// named as the pop-up it was chosen in counted the accounts when it read them as it opened; a
// pop-up that did not read them (an only account's menu stays the root menu once found) leaves the
// title to read them: an account another process added since is counted.
TEST_F(Menu, AChoiceInTheMenuIsTitledWithTheAccountsThePopUpListed) {
    auto sheet = showSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->titleView());
    EXPECT_EQ(sheet->titleView()->titlePopUpButton()->titleOfSelectedItem(), "New Note");
    struct Case {
        const char* name;
        std::vector<std::string> path;
        std::string title;
    };
    // Chooses the same note each time, so a difference in the title can come only from the number
    // of accounts.
    auto choose = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        NSMenu::standin_scriptPopUpSelectionPath(c.path);
        sheet->titleView()->accessibilityPerformPress();
        EXPECT_EQ(sheet->selectedNote(), shared);
        EXPECT_EQ(sheet->titleView()->titlePopUpButton()->titleOfSelectedItem(), c.title);
    };
    choose({"one account", {"Plan"}, "Plan"});
    {
        // A second context on the same store folder plays the other process. The new account is
        // saved before the block ends, so the sheet can find it in the store.
        auto other = SVNoteContext::make(0, SVNoteContextConfiguration{storeFolder.path()});
        ASSERT_TRUE(SVAccount::newAccountWithIdentifier("CLOUD", SVAccountTypeCloudKit, "Cloud",
                                                        *other->managedObjectContext()));
        ASSERT_TRUE(other->managedObjectContext()->save());
    }
    // The root menu is still the first account's, so this pop-up does not list the accounts; the
    // title's own reading finds two and puts the account's name in front.
    choose({"a second account added by another process", {"Plan"}, "[On My Mac] Plan"});
}

} // namespace
