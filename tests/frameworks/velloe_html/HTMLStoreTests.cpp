// The older HTML store: objects round-trip through its own SQLite file, lookups, the store's
// availability, the object-ID kind tests and the text read from HTML bodies.
#include "HTMLTestSupport.h"
#include "foundation/NSFileManager.h"
#include "velloe_html/SVLegacyObjectIDKinds.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreLocation.h"
#include "velloe_shared/SVWidget.h"
#include <fstream>

namespace {

// Checks the older store from both sides: through the objects of the fixture's context, and
// through a second manager over the same folder, which sees just what was saved to the files. Most
// tests change the fixture's small tree (a local account with the folders Notes, Work and Archive,
// and a server account with an inbox) and then look again. The availability tests go without the
// fixture, since they need a folder where no store has been made yet. Others cover rules that need
// little or no stored data, such as telling object IDs apart and turning HTML into lines of text.
TEST_F(HTMLStoreTest, ObjectsRoundTripThroughASecondCoordinator) {
    auto attachment = NFAttachment::newAttachmentInNote(groceries, "list.png", "image/png");
    ASSERT_TRUE(attachment);
    // The bytes go to a file in the store's folder, while the row is written by the save below;
    // both are needed to read the attachment back.
    ASSERT_TRUE(attachment->writeData(NSData::fromString("PNG bytes"), folder.path()).has_value());
    // Fixed dates let the values read back be compared exactly.
    groceries->setCreationDate(NSDate(1000));
    groceries->setModificationDate(NSDate(2000));
    ASSERT_TRUE(context->save().has_value());
    std::string noteID = groceries->identifier();

    // Another manager over the same folder: a coordinator of its own, as another process has.
    auto other = NFPersistenceManager::make(folder.path());
    auto otherContext = makeHTMLContext(other->persistentStoreCoordinator());
    auto note = NFNote::noteWithIdentifier(noteID, *otherContext);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->htmlString(), "<h1>Groceries</h1><p>Apples &amp; pears</p><ul><li>Bread</li></ul>");
    EXPECT_EQ(note->title(), "Groceries");
    // The first line of the body serves as title, so the line after it is shown, with &amp;
    // decoded. It is preferred to a count of attachments, although the note has one.
    EXPECT_EQ(note->contentInfoText(), "Apples & pears");
    EXPECT_EQ(note->creationDate(), std::optional<NSDate>(NSDate(1000)));
    EXPECT_EQ(note->modificationDate(), std::optional<NSDate>(NSDate(2000)));
    ASSERT_TRUE(note->folder());
    EXPECT_EQ(note->folder()->localizedTitle(), "Notes");
    EXPECT_EQ(note->account()->name(), "On My Mac");
    ASSERT_EQ(note->attachments().size(), 1u);
    auto readAttachment = note->attachments().front();
    // A context keeps one object for each row, so going to the attachment and back gives the very
    // same note.
    EXPECT_EQ(readAttachment->note(), note);
    EXPECT_EQ(readAttachment->filename(), "list.png");
    // "PNG bytes" is 9 bytes long.
    EXPECT_EQ(readAttachment->fileSize(), 9);
    EXPECT_EQ(readAttachment->readData(folder.path()),
              std::optional<NSData>(NSData::fromString("PNG bytes")));

    auto account = NFLocalAccount::localAccountWithContext(*otherContext);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->allItemsFolderLocalizedTitle(), "All On My Mac");
    std::vector<std::string> titles;
    std::vector<NSUInteger> depths;
    for (auto& each : account->allFolders()) {
        titles.push_back(each->localizedTitle());
        depths.push_back(each->depth());
    }
    // Archive lies inside Work, so it follows its parent in the list and has depth 1.
    EXPECT_EQ(titles, (std::vector<std::string>{"Notes", "Work", "Archive"}));
    EXPECT_EQ(depths, (std::vector<NSUInteger>{0, 0, 1}));
    EXPECT_EQ(account->defaultFolder()->identifier(), notes->identifier());
}

TEST_F(HTMLStoreTest, AccountLookups) {
    EXPECT_EQ(NFAccount::accountWithParentACAccountIdentifier("SYSTEM-ACCOUNT-1", *context), imap);
    EXPECT_FALSE(NFAccount::accountWithParentACAccountIdentifier("unknown", *context));
    // An empty identifier finds nothing, rather than an account that has none.
    EXPECT_FALSE(NFAccount::accountWithParentACAccountIdentifier("", *context));
    EXPECT_EQ(NFLocalAccount::localAccountWithContext(*context), local);
    // The default account is a server account; the local account is what callers fall back to.
    EXPECT_EQ(NFAccount::defaultAccountWithContext(*context), imap);
    // With the one server account disabled there is no default at all; the lookup does not turn to
    // the local account by itself.
    imap->setEnabled(false);
    EXPECT_FALSE(NFAccount::defaultAccountWithContext(*context));
    EXPECT_EQ(SVLegacyAccountUtilities::accountIdentifierForAccount(*imap), "SYSTEM-ACCOUNT-1");
    // The local account has no system account behind it, so its own identifier stands in.
    EXPECT_EQ(SVLegacyAccountUtilities::accountIdentifierForAccount(*local), local->identifier());
}

TEST_F(HTMLStoreTest, FolderTreeRefusesLoopsAndOtherAccounts) {
    // Archive is a child of Work, so this would close a loop. A refused move returns false and
    // changes nothing, which the check of the parent below confirms.
    EXPECT_FALSE(work->setParent(archive)); // its own descendant
    EXPECT_FALSE(work->setParent(work));
    EXPECT_FALSE(work->setParent(inbox)); // another account
    EXPECT_EQ(work->parent(), nullptr);
    // No parent means the top level, so the depth falls from 1 to 0.
    EXPECT_TRUE(archive->setParent(nullptr));
    EXPECT_EQ(archive->depth(), 0u);
}

TEST_F(HTMLStoreTest, DeletingAFolderCascadesToItsNotesAndSubfolders) {
    // The note sits two levels below the folder that is deleted, so the deletion has to pass
    // through Archive to reach it.
    auto note = NFNote::newNoteInFolder(archive);
    note->setHtmlString("<p>old</p>");
    ASSERT_TRUE(context->save().has_value());
    std::string noteID = note->identifier();
    context->deleteObject(work);
    ASSERT_TRUE(context->save().has_value());
    // Reading through a new coordinator shows what is left in the file, not what the first context
    // remembers.
    auto other = makeHTMLContext(NFPersistenceManager::make(folder.path())->persistentStoreCoordinator());
    EXPECT_FALSE(NFNote::noteWithIdentifier(noteID, *other));
    EXPECT_FALSE(NFFolder::folderWithIdentifier(archive->identifier(), *other));
    // Of the three local folders only Notes remains.
    EXPECT_EQ(NFLocalAccount::localAccountWithContext(*other)->allFolders().size(), 1u);
}

TEST_F(HTMLStoreTest, WidgetsHideNotesOfDisabledAccountsAndDeletedNotes) {
    auto mail = NFNote::newNoteInFolder(inbox);
    EXPECT_FALSE(SVWidget::shared().hidesObject(mail));
    EXPECT_FALSE(SVWidget::shared().hidesObject(groceries));
    // The same objects are asked about before and after, so the answer must follow the account's
    // present state.
    imap->setEnabled(false);
    EXPECT_TRUE(SVWidget::shared().hidesObject(mail));
    EXPECT_TRUE(SVWidget::shared().hidesObject(inbox));
    // The deletion is not saved, yet the note must be hidden already.
    context->deleteObject(groceries);
    EXPECT_TRUE(SVWidget::shared().hidesObject(groceries));
}

TEST_F(HTMLStoreTest, AttachmentFilesStayInsideTheStoreFolder) {
    // A name with a path in it is refused when the attachment is made, and no object is returned.
    EXPECT_FALSE(NFAttachment::newAttachmentInNote(groceries, "../escape.png", "image/png"));
    EXPECT_FALSE(NFAttachment::newAttachmentInNote(groceries, "a/b.png", "image/png"));
    auto attachment = NFAttachment::newAttachmentInNote(groceries, "fine.png", "image/png");
    ASSERT_TRUE(attachment);
    // A damaged row naming a path is not followed.
    attachment->setValue(std::string("../../etc"), "filename");
    EXPECT_FALSE(attachment->filePathInStoreDirectory(folder.path()));
    EXPECT_FALSE(attachment->writeData(NSData::fromString("x"), folder.path()).has_value());
}

// Tells two results apart: a coordinator without stores stands for a file that does not exist yet,
// while a null one means that a file is there but could not be opened.
bool isEmptyStandIn(const std::shared_ptr<NSPersistentStoreCoordinator>& coordinator) {
    return coordinator && coordinator->persistentStores().empty();
}

TEST(HTMLStoreAvailability, NoStoreIsAnEmptyStoreAndAFileThatIsNoStoreIsNil) {
    TemporaryDirectory folder;
    auto manager = NFPersistenceManager::make(folder.path());
    EXPECT_TRUE(isEmptyStandIn(manager->persistentStoreCoordinator()));
    EXPECT_FALSE(manager->lastOpenError());
    EXPECT_FALSE(std::filesystem::exists(manager->storePath())); // asking makes nothing
    // Without a file there is nothing to read, and nothing new can be kept.
    auto context = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
    context->setPersistentStoreCoordinator(manager->persistentStoreCoordinator());
    context->performBlockAndWait([&] {
        auto notes = context->executeFetchRequest(NSFetchRequest(NFEntityNameNote));
        ASSERT_TRUE(notes.has_value());
        EXPECT_TRUE(notes->empty());
        // Inserting works in memory even here; the save is what fails, because there is no store
        // to take the object.
        EXPECT_TRUE(context->insertNewObject(NFEntityNameLocalAccount));
        EXPECT_FALSE(context->save().has_value());
    });
    EXPECT_FALSE(std::filesystem::exists(manager->storePath()));

    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // manager looks at the file.
    std::ofstream(manager->storePath())
        << "this is not a database, just some text that is long enough to matter";
    EXPECT_FALSE(manager->persistentStoreCoordinator());
    ASSERT_TRUE(manager->lastOpenError());

    // A later call tries again.
    std::filesystem::remove(manager->storePath());
    ASSERT_TRUE(manager->createStoreIfNeeded().has_value());
    EXPECT_TRUE(manager->persistentStoreCoordinator());
    EXPECT_FALSE(isEmptyStandIn(manager->persistentStoreCoordinator()));
    // A successful open also clears the error left by the failed one.
    EXPECT_FALSE(manager->lastOpenError());
}

TEST(HTMLStoreAvailability, SharedManagerFollowsTheStoreLocation) {
    TemporaryDirectory folder;
    // The location is set before the shared manager is reset, so that the manager made next picks
    // up this folder.
    SVStoreLocation::setStoreDirectory(folder.path());
    NFPersistenceManager::standin_resetSharedManager();
    EXPECT_TRUE(isEmptyStandIn(NFPersistenceManager::sharedPersistentStoreCoordinator()));
    ASSERT_TRUE(NFPersistenceManager::make(folder.path())->createStoreIfNeeded().has_value());
    // The store was created through another manager, and the shared one finds it without a reset:
    // the earlier empty answer was not kept.
    EXPECT_TRUE(NFPersistenceManager::sharedPersistentStoreCoordinator());
    EXPECT_FALSE(isEmptyStandIn(NFPersistenceManager::sharedPersistentStoreCoordinator()));
    // Puts both back, because the folder is removed at the end of the test and later tests must
    // not be led to it.
    NFPersistenceManager::standin_resetSharedManager();
    SVStoreLocation::setStoreDirectory(std::nullopt);
}

TEST_F(HTMLStoreTest, ObjectIDKindsTellTheStoresApart) {
    auto attachment = NFAttachment::newAttachmentInNote(groceries, "a.png", "image/png");
    // The first save replaces an object's temporary ID with a permanent one, so the IDs for the
    // table are read after it.
    ASSERT_TRUE(context->save().has_value());

    TemporaryDirectory modernFolder;
    SVNoteContextConfiguration configuration;
    configuration.storeDirectory = modernFolder.path();
    auto modern = SVNoteContext::make(0, configuration);
    ASSERT_FALSE(modern->databaseOpenError());
    auto modernContext = modern->managedObjectContext();
    auto modernAccount = SVAccount::newLocalAccountInContext(*modernContext);
    ASSERT_TRUE(modernContext->save().has_value());

    struct Case {
        std::shared_ptr<NSManagedObjectID> objectID;
        bool account, folder, note, attachment;
    };
    // Each older object is of exactly one kind. The modern account matches none of the older
    // kinds, and neither does a null ID, which must be accepted without a crash.
    std::vector<Case> cases = {
        {local->objectID(), true, false, false, false},
        {imap->objectID(), true, false, false, false},
        {notes->objectID(), false, true, false, false},
        {groceries->objectID(), false, false, true, false},
        {attachment->objectID(), false, false, false, true},
        {modernAccount->objectID(), false, false, false, false},
        {nullptr, false, false, false, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.objectID ? c.objectID->URIRepresentation() : "nil");
        EXPECT_EQ(sv_isLegacyAccountType(c.objectID), c.account);
        EXPECT_EQ(sv_isLegacyFolderType(c.objectID), c.folder);
        EXPECT_EQ(sv_isLegacyNoteType(c.objectID), c.note);
        EXPECT_EQ(sv_isLegacyAttachmentType(c.objectID), c.attachment);
        // True for the modern account's row alone; in the null row the comparison gives false.
        EXPECT_EQ(sv_isModernAccountType(c.objectID), c.objectID == modernAccount->objectID());
    }
    // An entity of the same name in another model is not the older store's.
    auto model = NSManagedObjectModel::make();
    // The entity has the right name but belongs to a model made here, so a test that went by the
    // name alone would be fooled.
    auto impostor = NSEntityDescription::make(NFEntityNameNote);
    model->addEntity(impostor);
    EXPECT_FALSE(sv_isLegacyNoteType(*NSManagedObjectID::makeTemporary(impostor)));
}

TEST(HTMLPlainText, BodiesReadAsLinesOfText) {
    struct Case {
        const char* html;
        const char* text;
    };
    // The pairs fix the rules: blocks and <br> start a new line with none left at the end, runs of
    // white space shrink to one space except in <pre>, and table cells are parted by a space.
    // Title, style and script add nothing. Entities are decoded, including a hexadecimal one
    // beyond 16 bits, and tags left open do no harm.
    const Case cases[] = {
        {"", ""},
        {"plain words", "plain words"},
        {"<p>One</p><p>Two</p>", "One\nTwo"},
        {"<div>a<br>b</div>", "a\nb"},
        {"<p>  lots   of\n  space </p>", "lots of space"},
        {"<ul><li>x</li><li>y</li></ul>", "x\ny"},
        {"<p>caf&eacute; &lt;3&gt; &#x1F600;</p>", "café <3> 😀"},
        {"<html><head><title>T</title><style>p{}</style></head><body><script>bad()</script><p>Body</p></"
         "body></html>",
         "Body"},
        {"<p>unclosed <b>bold", "unclosed bold"},
        {"<table><tr><td>a</td><td>b</td></tr></table>", "a b"},
        {"<pre>keep  this</pre>", "keep  this"},
    };
    for (auto& c : cases)
        EXPECT_EQ(NFPlainTextFromHTML(c.html), c.text) << c.html;
}

TEST_F(HTMLStoreTest, TitleAndContentInfoFallBackToTheBody) {
    auto note = NFNote::newNoteInFolder(notes);
    // With neither text nor attachments, a fixed phrase is shown.
    EXPECT_EQ(note->contentInfoText(), "No additional text");
    note->setHtmlString("<p>First line</p>");
    EXPECT_EQ(note->title(), "First line");
    // The only line is already used as the title, so it is not shown a second time.
    EXPECT_EQ(note->contentInfoText(), "No additional text");
    NFAttachment::newAttachmentInNote(note, "a.pdf", "application/pdf");
    // With no further text, the number of attachments takes the place of the phrase.
    EXPECT_EQ(note->contentInfoText(), "1 attachment");
    note->setTitle("Stored title");
    EXPECT_EQ(note->title(), "Stored title");
    // A stored title frees the first line of the body to be shown again, and text goes before the
    // attachment count.
    EXPECT_EQ(note->contentInfoText(), "First line");
    // The search text joins the stored title and the body, so a word from either finds the note.
    EXPECT_EQ(note->searchableString(), "Stored title\nFirst line");
}

} // namespace
