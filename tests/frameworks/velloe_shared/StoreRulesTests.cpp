/*
 * Exercises the note store from the outside: limits, visibility, sort order, app links, sharing,
 * notifications, background work and the reading of damaged data. Nearly all cases run on the
 * fixture aliased as StoreRules, which supplies the account, the contexts and the newNote, save
 * and openContext helpers. A typical case creates objects, changes them, saves, and then asks the
 * same objects or a second context for the result. Saving is a step with its own effects:
 * permanent object IDs, many of the notifications and what other contexts can see depend on it.
 * The task controller case needs no store, only the main run loop.
 */
#include "StoreTestSupport.h"
#include "coredata/NSManagedObjectModel.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "foundation/Dispatch.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSRunLoop.h"
#include "support/AllocationPeak.h"
#include "velloe_shared/SVAppURLUtilities.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVLongRunningTaskController.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNoteListSortUtilities.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "velloe_shared/SVObjectIDKinds.h"
#include "velloe_shared/SVStoreDamage.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_shared/SVWidget.h"
#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <thread>

using StoreRules = StoreTest;

TEST_F(StoreRules, AttachmentCountTextLengthAndSizeLimits) {
    // These limits live in one shared configuration object, not in the note, so the note's checks
    // and the static SVNote getters read the same values. They are set low so that a few objects
    // reach each boundary.
    auto& configuration = SVCloudConfiguration::sharedConfiguration();
    configuration.setMaxAttachmentsPerNote(3);
    configuration.setMaxNoteTextLength(10);
    configuration.setMaximumAttachmentSizeMB(2);
    auto note = newNote("x");
    auto first = note->addAttachmentWithUTI("public.png");
    auto gallery = note->addAttachmentWithUTI(kSVUTIGallery);
    auto page = SVAttachment::newAttachmentWithIdentifier("", note);
    gallery->addSubAttachment(page); // pages do not count
    EXPECT_EQ(note->visibleTopLevelAttachments().size(), 2u);
    // Two top-level attachments are present and the limit is 3: one more makes 3 and fits, two
    // more would make 4. The count limit is therefore inclusive. Deleting the first attachment
    // leaves one, and then two more fit.
    EXPECT_TRUE(note->canAddAttachments(1));
    EXPECT_FALSE(note->canAddAttachments(2));
    SVAttachment::deleteAttachment(first);
    EXPECT_TRUE(note->canAddAttachments(2));
    // Unlike the attachment count, the text limit is exclusive: with a maximum of 10, a length of
    // 9 passes and 10 itself is refused.
    EXPECT_TRUE(note->allowsNewTextLength(9));
    EXPECT_FALSE(note->allowsNewTextLength(10));
    // "Smaller than the maximum": the maximum itself is refused.
    EXPECT_FALSE(note->attachmentExceedsMaxSizeAllowed((2u << 20) - 1));
    // The setting is in binary megabytes: 2 becomes 2 << 20, or 2097152 bytes. One byte less is
    // accepted, and exactly that size already counts as too large.
    EXPECT_TRUE(note->attachmentExceedsMaxSizeAllowed(2u << 20));
    EXPECT_TRUE(note->attachmentExceedsMaxSizeAllowed((2u << 20) + 1));
    EXPECT_EQ(SVNote::maxNoteAttachments(), 3u);
    EXPECT_EQ(SVNote::maxNoteTextLength(), 10u);
}

// Each note stands for one reason to be listed or left out: a plain note, one in another folder of
// the account, one marked for deletion and one moved to the trash.
TEST_F(StoreRules, VisibleNotesLeaveOutTrashAndDeletionMarks) {
    auto folder = account->defaultFolder();
    auto other = SVFolder::newFolderInAccount(account);
    auto kept = newNote("kept", folder);
    auto elsewhere = newNote("elsewhere", other);
    auto marked = newNote("marked", folder);
    // A mark leaves the object in the store and in its folder, so the visible lists have to filter
    // it out; it does not vanish by itself.
    marked->markForDeletion();
    auto trashed = newNote("trashed", folder);
    trashed->setFolder(account->trashFolder());
    save();

    // Notes are compared by text and as a set, so the checks do not depend on the order in which a
    // list returns them.
    auto identifiers = [](const std::vector<std::shared_ptr<SVNote>>& notes) {
        std::set<std::string> result;
        for (auto& note : notes)
            result.insert(note->plainText());
        return result;
    };
    EXPECT_EQ(identifiers(folder->visibleNotes()), (std::set<std::string>{"kept"}));
    EXPECT_EQ(identifiers(account->visibleNotes()), (std::set<std::string>{"kept", "elsewhere"}));
    // The trash folder lists its own notes, although the account's list leaves the same note out.
    EXPECT_EQ(identifiers(account->trashFolder()->visibleNotes()), (std::set<std::string>{"trashed"}));
    EXPECT_EQ(account->visibleNotesCount(), 2u);
    EXPECT_TRUE(trashed->isDeletedOrInTrash());
    EXPECT_TRUE(marked->isDeletedOrInTrash());
    EXPECT_FALSE(kept->isDeletedOrInTrash());
    EXPECT_TRUE(kept->isEditable());
    EXPECT_FALSE(trashed->isEditable());

    // The note in this folder carries no mark of its own, so its changed answer can only come from
    // the folder above it. This is done last because the earlier counts need the folder unmarked.
    other->markForDeletion();
    EXPECT_TRUE(elsewhere->isDeletedOrInTrash());
    EXPECT_FALSE(other->canMoveAddOrDeleteContents());
    EXPECT_TRUE(folder->canMoveAddOrDeleteContents());
}

// An editing step asks at every key whether its note is still visible, and keeps the first
// answer: a move of the note, its own mark or any save in this process is seen at once.
TEST_F(StoreRules, AVisibilityAnswerKeptForAStepGivesWayToWhatChangesIt) {
    auto parent = SVFolder::newFolderInAccount(account);
    auto folder = SVFolder::newFolderInAccount(account);
    // Nesting the folder puts a deletion mark two levels above the notes later on, where neither
    // the note nor its direct folder is touched.
    folder->setParent(parent);
    auto moved = newNote("moved", folder);
    auto marked = newNote("marked", folder);
    auto underMarkedParent = newNote("under a marked parent", folder);
    save();

    // The memo stays alive to the end of the test. The loop that follows makes it hold a false
    // answer for each of the three notes, so any answer that wrongly outlived a change would show
    // up below.
    const SVNote::DeletedOrInTrashMemo step;
    for (const auto& note : {moved, marked, underMarkedParent})
        EXPECT_FALSE(note->isDeletedOrInTrash()) << note->plainText();
    // Nothing is saved between this move and the check, nor between the mark and its check: a
    // change to the note itself must replace the kept answer at once.
    moved->setFolder(account->trashFolder());
    EXPECT_TRUE(moved->isDeletedOrInTrash());
    marked->markForDeletion();
    EXPECT_TRUE(marked->isDeletedOrInTrash());
    parent->markForDeletion();
    // The mark is on the parent folder, not on the note, so it is the save that makes the kept
    // answer give way. The check therefore has to come after it.
    save();
    EXPECT_TRUE(underMarkedParent->isDeletedOrInTrash());
}

TEST_F(StoreRules, SortOrderFollowsTheSettingPinsAndFolderOrder) {
    auto folder = account->defaultFolder();
    // Dates and titles are chosen so that the three settings disagree: newest modification gives
    // banana, cherry, Apple; newest creation gives Apple, cherry, banana; title gives Apple,
    // banana, cherry. A setting that had no effect would be noticed.
    auto make = [&](const std::string& title, double created, double modified, bool pinned) {
        auto note = newNote(title, folder);
        note->setCreationDate(NSDate(created));
        note->setModificationDate(NSDate(modified));
        note->setIsPinned(pinned);
        return note;
    };
    make("banana", 10, 400, false);
    make("Apple", 30, 100, false);
    make("cherry", 20, 200, true);
    save();

    // The descriptors are handed to the fetch itself, so the list shows the order the fetch
    // produces, not one sorted afterwards in the test.
    auto titles = [&](const std::vector<NSSortDescriptor>& descriptors) {
        std::vector<std::string> result;
        for (auto& object : SVNote::sv_objectsMatchingPredicate(folder->predicateForVisibleNotes(),
                                                                descriptors, {}, 0, *context)) {
            result.push_back(std::static_pointer_cast<SVNote>(object)->title());
        }
        return result;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(SVNoteListSortUtilities::currentSortType(), SVNoteListSortType::ModificationDate);
    EXPECT_EQ(titles(SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(false)),
              (V{"banana", "cherry", "Apple"}));
    // Only cherry is pinned. It moves ahead of banana although it was modified earlier (200
    // against 400), while the unpinned notes keep their order among themselves.
    EXPECT_EQ(titles(SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(true)),
              (V{"cherry", "banana", "Apple"}));

    // The recorder is created just before the change, so the single notification counted belongs
    // to this change of setting.
    NotificationRecorder recorder({SVNoteListSortTypeDidChangeNotification});
    SVNoteListSortUtilities::setCurrentSortType(SVNoteListSortType::CreationDate);
    EXPECT_EQ(recorder.received(SVNoteListSortTypeDidChangeNotification).size(), 1u);
    EXPECT_EQ(titles(SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(false)),
              (V{"Apple", "cherry", "banana"}));
    SVNoteListSortUtilities::setCurrentSortType(SVNoteListSortType::Title);
    EXPECT_EQ(titles(SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(false)),
              (V{"Apple", "banana", "cherry"}));

    // A folder's own order wins over the setting; the default one does not.
    auto byModifiedAscending = SVFolderCustomNoteSortType::folderNoteSortTypeWithOrder(1, 0);
    // The current setting is still Title, which would give Apple, banana, cherry. The modification
    // times 100, 200, 400 in ascending order give a different list, so the folder's order is seen
    // to win.
    EXPECT_EQ(titles(SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(
                  false, byModifiedAscending)),
              (V{"Apple", "cherry", "banana"}));
    // A first argument of 0 is the folder's default type. The list falls back to the Title
    // setting, and the order given as the second argument has no effect on it.
    EXPECT_EQ(titles(SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(
                  false, SVFolderCustomNoteSortType::folderNoteSortTypeWithOrder(0, 1))),
              (V{"Apple", "banana", "cherry"}));

    // The date a list shows follows the setting.
    auto apple =
        SVNote::sv_objectsMatchingPredicate(NSPredicate::keyPathEquals("title", NSAny("Apple")), *context);
    // An assertion that stops the test, because the next line takes the first element.
    ASSERT_EQ(apple.size(), 1u);
    auto& note = static_cast<SVNote&>(*apple[0]);
    // The setting is Title here, which has no date of its own, so the modification date is shown.
    // After the switch to creation date the same note answers 30 in place of 100.
    EXPECT_EQ(SVNoteListSortUtilities::dateForCurrentSortTypeForNote(note),
              std::optional<NSDate>(NSDate(100)));
    SVNoteListSortUtilities::setCurrentSortType(SVNoteListSortType::CreationDate);
    EXPECT_EQ(SVNoteListSortUtilities::dateForCurrentSortTypeForNote(note),
              std::optional<NSDate>(NSDate(30)));
    auto spoken = SVNoteListSortUtilities::dateForCurrentSortTypeAccessibilityStringForNote(note);
    ASSERT_TRUE(spoken);
    // Searching backwards from position 0 can only match at the start, so this is a prefix check.
    // The date text after it is left open.
    EXPECT_EQ(spoken->rfind("Created ", 0), 0u);
    // Writing the default directly puts in a value the setter would not produce. The setting was
    // CreationDate just before, so reading ModificationDate shows a real fallback and not a
    // leftover.
    SVSettingsUtilities::setObject(NSAny("garbage"), kSVNoteListSortTypeDefaultsKey);
    EXPECT_EQ(SVNoteListSortUtilities::currentSortType(), SVNoteListSortType::ModificationDate);
}

namespace {

// A coordinator of another model, standing for the older store.
struct OlderStore {
    // The steps build on each other: the coordinator needs the model, the context needs the
    // coordinator, and the insert needs the entity to be in that model. The final save matters
    // too, because links are made from the note's object ID and a temporary ID names nothing.
    OlderStore() {
        auto model = NSManagedObjectModel::make();
        auto entity = NSEntityDescription::make("NFNote");
        entity->addAttribute({.name = "title", .type = NSAttributeType::String});
        model->addEntity(entity);
        coordinator = NSPersistentStoreCoordinator::make(model);
        (void)coordinator->addPersistentStore(NSInMemoryStoreType);
        context = NSManagedObjectContext::make(NSMainQueueConcurrencyType);
        context->setPersistentStoreCoordinator(coordinator);
        note = context->insertNewObject("NFNote");
        (void)context->save();
    }
    // Members are destroyed in reverse order, so the note goes before its context and the context
    // before the coordinator.
    std::shared_ptr<NSPersistentStoreCoordinator> coordinator;
    std::shared_ptr<NSManagedObjectContext> context;
    std::shared_ptr<NSManagedObject> note;
};

} // namespace

TEST_F(StoreRules, ApplicationURLsRoundTripAndNameOnlyWhatTheySay) {
    // The folder's link is asked for once before the save and again after it: folder links carry
    // the object ID, which becomes permanent only when the folder is saved.
    auto folder = SVFolder::newFolderInAccount(account);
    auto note = newNote("hello", folder);
    EXPECT_FALSE(SVAppURLUtilities::appURLForFolder(*folder)); // temporary IDs name nothing yet
    save();

    auto noteURL = SVAppURLUtilities::appURLForNote(*note);
    ASSERT_TRUE(noteURL);
    EXPECT_TRUE(SVAppURLUtilities::isShowNoteURL(*noteURL));
    EXPECT_FALSE(SVAppURLUtilities::isShowFolderURL(*noteURL));
    // The link is turned back into a predicate and fetched, so the check covers the whole way from
    // note to link to the same note and not only the link's form.
    auto found = SVNote::sv_objectsMatchingPredicate(
        SVAppURLUtilities::predicateForNoteMentionedInURL(*noteURL), *context);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], note);

    // An account can be shown like a folder, so both go through the same kind of link and the same
    // way back.
    for (std::shared_ptr<NSManagedObject> container :
         {std::shared_ptr<NSManagedObject>(folder), std::shared_ptr<NSManagedObject>(account)}) {
        auto url = SVAppURLUtilities::appURLForFolder(*container);
        ASSERT_TRUE(url);
        // Through the absolute string, as an intent parameter holds it.
        auto parsed = NSURL::URLWithString(url->absoluteString());
        ASSERT_TRUE(parsed);
        EXPECT_TRUE(SVAppURLUtilities::isShowFolderURL(*parsed));
        auto uri = SVAppURLUtilities::objectIDURIRepresentationForFolderMentionedInURL(*parsed);
        ASSERT_TRUE(uri);
        // The way back has three steps: the link gives the URI, the coordinator turns the URI into
        // an object ID, and the context turns the ID into the object. A context keeps one object
        // for each ID, so the result can be compared by pointer.
        auto objectID = noteContext->persistentStoreCoordinator()->managedObjectIDForURIRepresentation(*uri);
        ASSERT_TRUE(objectID);
        EXPECT_EQ(context->existingObjectWithID(objectID).value(), container);
        // A modern folder's link must not also be read as a link into the older store, or it would
        // be looked up in the wrong place.
        EXPECT_FALSE(SVAppURLUtilities::objectIDURIRepresentationForHTMLFolderMentionedInURL(*parsed));
    }
    EXPECT_FALSE(SVAppURLUtilities::appURLForFolder(*note));
    // Identifiers travel escaped and come back unchanged.
    note->setIdentifier("a&b=c+d #e/%");
    // The identifier holds characters that have a meaning inside a URL: & and = divide a query, #
    // ends it and % starts an escape. Left unescaped, the value would be cut at the first & and
    // read as "a".
    auto escaped = NSURL::URLWithString(SVAppURLUtilities::appURLForNote(*note)->absoluteString());
    ASSERT_TRUE(escaped);
    EXPECT_EQ(SVAppURLUtilities::noteIdentifierMentionedInURL(*escaped),
              std::optional<std::string>("a&b=c+d #e/%"));
    EXPECT_TRUE(SVAppURLUtilities::isShowDefaultFolderURL(SVAppURLUtilities::appURLForDefaultFolder()));
    EXPECT_TRUE(SVAppURLUtilities::isShowFolderListURL(SVAppURLUtilities::appURLForFolderList()));
    // The default folder has a link kind of its own and names no object, so it must not pass as a
    // link to a particular folder.
    EXPECT_FALSE(SVAppURLUtilities::isShowFolderURL(SVAppURLUtilities::appURLForDefaultFolder()));

    // This note belongs to another model and another coordinator, so its object ID means nothing
    // to the fixture's store. Links to it need the separate HTML kinds.
    OlderStore older;
    auto htmlURL = SVAppURLUtilities::appURLForHTMLNote(*older.note);
    ASSERT_TRUE(htmlURL);
    EXPECT_TRUE(SVAppURLUtilities::isShowHTMLNoteURL(*htmlURL));
    EXPECT_FALSE(SVAppURLUtilities::isShowNoteURL(*htmlURL));
    // Modern note links carry the note's identifier, whereas an older note is named by the URI of
    // its object ID.
    EXPECT_EQ(SVAppURLUtilities::objectIDURIRepresentationForHTMLNoteMentionedInURL(*htmlURL),
              std::optional<std::string>(older.note->objectID()->URIRepresentation()));
    EXPECT_FALSE(SVAppURLUtilities::appURLForHTMLNote(*note)); // a modern note has no older-store URL
    auto htmlFolderURL = SVAppURLUtilities::appURLForHTMLFolder(*older.note);
    ASSERT_TRUE(htmlFolderURL);
    EXPECT_TRUE(SVAppURLUtilities::isShowHTMLFolderURL(*htmlFolderURL));

    std::string id = note->identifier();
    std::string uri = folder->objectID()->URIRepresentation();
    // Both objects are saved by now, so these are permanent URIs. Rows in the list below use them
    // with the wrong entity, with extra text after the row number, or with the row number replaced
    // by 0.
    std::string noteURI = note->objectID()->URIRepresentation();
    const std::string malformed[] = {
        "other://showNote?identifier=" + id,
        "velloe://ShowNote?identifier=" + id,
        "velloe://showNote?identifier=",
        "velloe://showNote?identifier",
        "velloe://showNote?identifier=" + id + "&identifier=" + id,
        "velloe://showNote?identifier=" + id + "&extra=1",
        "velloe://showNote/path?identifier=" + id,
        "velloe://showNote?identifier=" + id + "#fragment",
        "velloe://user@showNote?identifier=" + id,
        "velloe://showNote:80?identifier=" + id,
        "velloe:showNote?identifier=" + id,
        "velloe://showFolder?objectID=" + noteURI,                // a note is not a folder
        "velloe://showFolder?objectID=x-coredata:///SVFolder/t1", // temporary
        "velloe://showFolder?objectID=x-coredata://NOT-A-UUID/SVFolder/p1",
        "velloe://showFolder?objectID=" + uri + "9x",
        "velloe://showFolder?objectID=" + uri.substr(0, uri.rfind('/')) + "/p0",
        "velloe://showHTMLFolder?objectID=http://example.com",
        "velloe://showDefaultFolder?x=1",
        "velloe://showFolderList/",
    };
    for (const auto& text : malformed) {
        // The parser may already refuse a text. There is then no URL to classify, so the row
        // counts as passed.
        auto url = NSURL::URLWithString(text);
        if (!url)
            continue; // not even a URL
        // Each row is put to all six kinds and not only to the one it resembles, so a link refused
        // as one kind cannot slip through as another. The last two checks make sure that no
        // predicate or object URI is handed out for it either.
        EXPECT_FALSE(SVAppURLUtilities::isShowNoteURL(*url)) << text;
        EXPECT_FALSE(SVAppURLUtilities::isShowFolderURL(*url)) << text;
        EXPECT_FALSE(SVAppURLUtilities::isShowHTMLNoteURL(*url)) << text;
        EXPECT_FALSE(SVAppURLUtilities::isShowHTMLFolderURL(*url)) << text;
        EXPECT_FALSE(SVAppURLUtilities::isShowDefaultFolderURL(*url)) << text;
        EXPECT_FALSE(SVAppURLUtilities::isShowFolderListURL(*url)) << text;
        EXPECT_FALSE(SVAppURLUtilities::predicateForNoteMentionedInURL(*url)) << text;
        EXPECT_FALSE(SVAppURLUtilities::objectIDURIRepresentationForFolderMentionedInURL(*url)) << text;
    }
    // These checks need only the object ID, so a caller can tell the kind before the object is
    // loaded. The older note's entity is NFNote, which does not count as a modern note.
    EXPECT_TRUE(sv_isModernNoteType(note->objectID()));
    EXPECT_TRUE(sv_isModernFolderType(folder->objectID()));
    EXPECT_TRUE(sv_isModernAccountType(account->objectID()));
    EXPECT_FALSE(sv_isModernNoteType(older.note->objectID()));
    EXPECT_FALSE(sv_isModernFolderType(note->objectID()));
}

TEST_F(StoreRules, WidgetsHideWhatTheUserCannotSee) {
    auto folder = SVFolder::newFolderInAccount(account);
    auto note = newNote("shown", folder);
    auto locked = newNote("locked", folder);
    locked->setIsPasswordProtected(true);
    auto trashed = newNote("trashed", account->trashFolder());
    // The preview account lives in the same context as the real one, so a widget could come across
    // its objects. It and its note must be hidden although nothing in it is deleted.
    auto preview = SVAccount::inMemoryAccountInContext(*context);
    ASSERT_TRUE(preview);
    auto previewNote = newNote("archive", preview->defaultFolder());
    save();
    EXPECT_FALSE(SVWidget::shared().hidesObject(note));
    EXPECT_FALSE(SVWidget::shared().hidesObject(locked)); // shown with a lock
    EXPECT_FALSE(SVWidget::shared().hidesObject(folder));
    EXPECT_FALSE(SVWidget::shared().hidesObject(account));
    // A note in the trash is hidden and so is the trash folder itself, while a password-protected
    // note stays listed.
    EXPECT_TRUE(SVWidget::shared().hidesObject(trashed));
    EXPECT_TRUE(SVWidget::shared().hidesObject(account->trashFolder()));
    EXPECT_TRUE(SVWidget::shared().hidesObject(previewNote));
    EXPECT_TRUE(SVWidget::shared().hidesObject(preview));
    // A null object counts as hidden, so a caller whose lookup found nothing needs no check of its
    // own.
    EXPECT_TRUE(SVWidget::shared().hidesObject(std::shared_ptr<NSManagedObject>()));
    // Marking comes last because the checks above need the folder and its note visible. The mark
    // hides the note inside as well, and no save is needed for that.
    folder->markForDeletion();
    EXPECT_TRUE(SVWidget::shared().hidesObject(note));
    EXPECT_TRUE(SVWidget::shared().hidesObject(folder));
    // The preview account's objects live in memory, never in the store file.
    EXPECT_EQ(preview->objectID()->persistentStore(), noteContext->inMemoryStore());
    EXPECT_EQ(previewNote->objectID()->persistentStore(), noteContext->inMemoryStore());
}

TEST_F(StoreRules, SharingStateOwnerAndDescription) {
    // Ownership and the wording of a share are judged against this name, so it has to be set
    // before the participants are looked at.
    account->setUserRecordName("_me");
    auto shared = SVFolder::newFolderInAccount(account);
    auto note = newNote("inside", shared);
    EXPECT_FALSE(note->isSharedViaSkyvault());
    EXPECT_EQ(note->shareDescription(), std::nullopt);

    // Only the folder is made the root of a share. What the note answers from here on is found
    // through its folder.
    shared->setSharedRootObject(true);
    shared->setShareParticipants({{"_me", "Me", "", true, false}, {"_ana", "Ana", "Ruiz", false, false}});
    EXPECT_TRUE(note->isSharedViaSkyvault());
    EXPECT_TRUE(note->isSharedViaSharedFolder());
    EXPECT_EQ(note->sharedRootObject(), shared);
    EXPECT_TRUE(note->isOwnedByCurrentUser());
    // The current user is left out of the description: of the two participants only Ana remains,
    // shown with given and family name.
    EXPECT_EQ(note->shareDescription(), std::optional<std::string>("Shared with Ana Ruiz"));
    EXPECT_EQ(note->participantForUserID("_ana")->givenName, "Ana");

    // The roles are now swapped: Ana owns the share and the current user is a read-only
    // participant. The wording changes from "Shared with" to "Shared by" accordingly.
    shared->setOwnerUserRecordName("_ana");
    shared->setSharedReadOnly(true);
    shared->setShareParticipants({{"_ana", "Ana", "Ruiz", true, false}, {"_me", "Me", "", false, true}});
    EXPECT_FALSE(note->isOwnedByCurrentUser());
    EXPECT_TRUE(note->isSharedReadOnly());
    // The read-only flag sits on the folder, yet it reaches the note's editing, and it also stops
    // contents from being moved, added or deleted in the folder itself.
    EXPECT_FALSE(note->isEditable());
    EXPECT_FALSE(shared->canMoveAddOrDeleteContents());
    EXPECT_EQ(shared->shareDescription(), std::optional<std::string>("Shared by Ana Ruiz"));
}

// Inside a reading each object's share is answered from the answers above it: the same root as a
// walk of its own gives, asked from the bottom up or the top down, with shares nested at several
// levels and with parents that loop (a damaged store) around a share's root.
TEST_F(StoreRules, AReadingAnswersEachObjectsShareAsItsOwnWalkDoes) {
    (void)SVTakeStoreDamage();
    // Builds one folder with its title, its parent and its share flag. A null parent leaves the
    // folder at the top level.
    auto folder = [&](const std::string& title, const std::shared_ptr<SVFolder>& parent, bool root) {
        auto made = SVFolder::newFolderInAccount(account);
        made->setTitle(title);
        // Straight into the relationship: setParent refuses the loops a damaged store holds.
        if (parent)
            made->setValue(NSAny(parent), SVNoteStoreKey::parent);
        made->setSharedRootObject(root);
        return made;
    };
    // One chain with two shares on it: top, outer share, middle, inner share, deepest. The nearest
    // share going upwards wins, so middle answers the outer share and deepest the inner one.
    auto top = folder("top", nullptr, false);
    auto outer = folder("outer share", top, true);
    auto middle = folder("middle", outer, false);
    auto inner = folder("inner share", middle, true);
    auto deepest = folder("deepest", inner, false);
    auto plain = folder("plain", nullptr, false);
    auto loopA = folder("loop a", nullptr, false);
    auto loopB = folder("loop b", loopA, true);
    // This can be set only once both folders exist. Loop a now has loop b as parent and loop b has
    // loop a, so a walk upwards never reaches a top level and has to end by noticing the
    // repetition.
    loopA->setValue(NSAny(loopB), SVNoteStoreKey::parent);
    auto belowLoop = folder("below the loop", loopA, false);
    auto loopC = folder("loop c", nullptr, false); // a loop with no share on it
    loopC->setValue(NSAny(loopC), SVNoteStoreKey::parent);
    // The position in this list matters: the checks below use fixed indexes, such as 2 for middle
    // and 8 for the folder below the loop. New entries belong at the end, after the notes, or
    // those numbers have to change.
    std::vector<std::shared_ptr<SVCloudSyncingObject>> objects = {top,   outer, middle, inner,     deepest,
                                                                  plain, loopA, loopB,  belowLoop, loopC};
    for (const auto& in : std::vector<std::shared_ptr<SVFolder>>{middle, deepest, plain, belowLoop, loopC})
        objects.push_back(newNote("in " + in->title(), in));

    // These answers are collected before any reading exists, so each comes from the object's own
    // walk and can serve as the yardstick for both passes.
    std::vector<std::shared_ptr<SVCloudSyncingObject>> walked;
    for (const auto& object : objects)
        walked.push_back(object->sharedRootObject());
    EXPECT_EQ(walked[2], outer);   // middle
    EXPECT_EQ(walked[4], inner);   // deepest
    EXPECT_EQ(walked[5], nullptr); // plain
    EXPECT_EQ(walked[6], loopB);   // loop a
    EXPECT_EQ(walked[8], loopB);   // below the loop
    EXPECT_EQ(walked[9], nullptr); // loop c
    for (bool bottomUp : {true, false}) {
        SCOPED_TRACE(bottomUp ? "bottom up" : "top down");
        // A new reading for each pass starts with nothing remembered, so the top-down pass cannot
        // borrow answers from the bottom-up one.
        SVFolder::LoopReading reading;
        for (size_t n = 0; n < objects.size(); ++n) {
            // There are 15 objects, ten folders and five notes. Bottom up, n = 0 gives index 14,
            // the last note, and n = 14 gives index 0, the top folder.
            size_t i = bottomUp ? objects.size() - 1 - n : n;
            EXPECT_EQ(objects[i]->sharedRootObject(), walked[i]) << objects[i]->shortLoggingDescription();
        }
        // Asked again, from what the reading remembers.
        for (size_t i = 0; i < objects.size(); ++i)
            EXPECT_EQ(objects[i]->sharedRootObject(), walked[i]) << objects[i]->shortLoggingDescription();
    }
    (void)SVTakeStoreDamage();
}

TEST_F(StoreRules, ReplicaMapNamesAuthorsAndTrustsKnownVersions) {
    account->setUserRecordName("_me");
    auto note = newNote("text");
    save(); // the saving replica is recorded with the running version
    std::string mine = SVNote::currentReplicaID();
    EXPECT_EQ(note->userIDForReplicaID(mine), std::optional<std::string>("_me"));
    EXPECT_TRUE(note->trustsTimestampsFromReplicaID(mine));
    // One below the minimum is the highest version that is still not trusted, so this tests the
    // boundary itself.
    note->setVelloeVersion(kSVMinimumSupportedVersionForActivityStream - 1, "OLD");
    note->addUserID("_old", "OLD");
    EXPECT_FALSE(note->trustsTimestampsFromReplicaID("OLD"));
    // Naming an author and trusting a clock are separate questions: the old replica's user is
    // known although its timestamps are not trusted.
    EXPECT_EQ(note->userIDForReplicaID("OLD"), std::optional<std::string>("_old"));
    // A replica missing from the map is an ordinary case: its timestamps are not trusted and it
    // has no user.
    EXPECT_FALSE(note->trustsTimestampsFromReplicaID("UNKNOWN"));
    EXPECT_EQ(note->userIDForReplicaID("UNKNOWN"), std::nullopt);
}

// An attachment's data of megabytes (a large table's stored form) is saved without a copy of it
// held, whether the attachment is new or its data is replaced; it is announced as loaded.
TEST_F(StoreRules, AnAttachmentsLargeDataIsSavedWithoutACopyOfIt) {
    // Skipping leaves the test at once, so nothing below runs where allocations cannot be counted.
    if (!AllocationPeak::available())
        GTEST_SKIP() << "the heap is counted only under the sanitizer";
    // 8 << 20 is 8388608 bytes. The bound used below is half of that, so a single full copy made
    // during the save would exceed it, while small allocations leave room to spare.
    constexpr size_t kLarge = 8u << 20;
    NotificationRecorder recorder({SVAttachmentDidLoadNotification});
    auto note = newNote("with a large attachment");
    auto attachment = note->addAttachmentWithUTI("public.data");
    // The first pass saves a new attachment and the second replaces its data. The fill byte
    // differs, so data left over from the first pass would fail the second comparison.
    for (const uint8_t fill : {uint8_t{1}, uint8_t{2}}) {
        SCOPED_TRACE(fill == 1 ? "new" : "replaced");
        // The value is set outside the measured block, because building the test data allocates
        // the full size by itself. Only the save is counted.
        attachment->setValue(NSAny(NSData(std::vector<uint8_t>(kLarge, fill))),
                             SVNoteStoreKey::mergeableData);
        EXPECT_LT(AllocationPeak::during([&] { save(); }), kLarge / 2);
        const auto saved = attachment->mergeableData();
        ASSERT_TRUE(saved.has_value());
        EXPECT_TRUE(saved->bytes == std::vector<uint8_t>(kLarge, fill));
    }
    // One announcement for each save: replacing the data counts as a load just as the first save
    // does.
    EXPECT_EQ(recorder.received(SVAttachmentDidLoadNotification).size(), 2u);
}

TEST_F(StoreRules, StoreNotificationsArePostedWhenTheirEventsHappen) {
    NotificationRecorder recorder({SVAttachmentDidLoadNotification, SVMediaDidLoadNotification,
                                   SVAttachmentZiravazImagesDidUpdateNotification,
                                   SVAttachmentDidChangeSizeNotification, SVAttachmentWasDeletedNotification,
                                   SVNoteDidSaveNotification,
                                   SVCloudSyncingObjectActivityEventsDidChangeNotification,
                                   SVAttachmentInlineDrawingMergeableDataDidChangeNotification});
    auto note = newNote("with an image");
    auto image = note->addAttachmentWithUTI("public.png");
    ASSERT_TRUE(SVMedia::newMediaWithData(NSData::fromString("PNG"), "a.png", image));
    save();
    // The load and save notifications carry an object ID rather than the object, so they are
    // compared by ID. The activity and deletion ones further down carry the object itself.
    auto objectOf = [](const NSNotification& notification) {
        return notification.object.object<NSManagedObjectID>();
    };
    ASSERT_EQ(recorder.received(SVAttachmentDidLoadNotification).size(), 1u);
    EXPECT_TRUE(objectOf(recorder.received(SVAttachmentDidLoadNotification)[0])->isEqual(*image->objectID()));
    // The ID sent must already be the permanent one; a listener could not look up a temporary ID
    // in another context.
    EXPECT_FALSE(objectOf(recorder.received(SVAttachmentDidLoadNotification)[0])->isTemporaryID());
    ASSERT_EQ(recorder.received(SVMediaDidLoadNotification).size(), 1u);
    EXPECT_TRUE(
        objectOf(recorder.received(SVMediaDidLoadNotification)[0])->isEqual(*image->media()->objectID()));
    ASSERT_EQ(recorder.received(SVNoteDidSaveNotification).size(), 1u);
    EXPECT_TRUE(objectOf(recorder.received(SVNoteDidSaveNotification)[0])->isEqual(*note->objectID()));
    // A first save announces the attachment as loaded and not as resized, since there was no
    // earlier size to differ from.
    EXPECT_TRUE(recorder.received(SVAttachmentDidChangeSizeNotification).empty());

    // Clearing here makes the counts that follow belong to the next save alone.
    recorder.clear();
    image->setSize(NSSize{10, 20});
    ASSERT_TRUE(image->addZiravazImage(NSData::fromString("PNGPREVIEW"), NSSize{10, 20}, 2));
    save();
    EXPECT_EQ(recorder.received(SVAttachmentDidChangeSizeNotification).size(), 1u);
    EXPECT_EQ(recorder.received(SVAttachmentZiravazImagesDidUpdateNotification).size(), 1u);
    EXPECT_TRUE(recorder.received(SVAttachmentDidLoadNotification).empty());
    EXPECT_TRUE(recorder.received(SVNoteDidSaveNotification).empty()); // the note did not change
    // The stored preview is 10 by 20 at scale 2, which covers the requested minimum of 10 by 10 at
    // scale 1. Its bytes are then read through the URL, which shows that they were really written.
    auto preview = image->attachmentZiravazImageWithMinSize(NSSize{10, 10}, 1);
    ASSERT_TRUE(preview);
    EXPECT_EQ(NSDataWithContentsOfURL(preview->ziravazImageURL).value(), NSData::fromString("PNGPREVIEW"));
    note->updateThumbnailAttachmentIdentifier();
    EXPECT_EQ(note->thumbnailAttachmentIdentifier(), std::nullopt); // the image is not in the text
    // Adding an attachment to a note does not place it in the text. Only after this call can the
    // image be chosen as the thumbnail, and the identifier still has to be updated again.
    note->appendAttachment(*image);
    note->updateThumbnailAttachmentIdentifier();
    EXPECT_EQ(note->thumbnailAttachmentIdentifier(), std::optional<std::string>(image->identifier()));

    recorder.clear();
    auto drawing = note->addAttachmentWithUTI(kSVUTIInlineDrawingV2);
    // The first data is saved with the new drawing and is not announced as a change. Only the save
    // of the second data is, which leaves a count of one.
    drawing->setMergeableData(NSData::fromString("v1"));
    save();
    drawing->setMergeableData(NSData::fromString("v2"));
    save();
    EXPECT_EQ(recorder.received(SVAttachmentInlineDrawingMergeableDataDidChangeNotification).size(), 1u);

    recorder.clear();
    // No save follows: this notification is posted by the call itself, as is the one for the
    // deletion below.
    note->addCloudSyncingObjectActivityEvent({NSData::fromString("{}"), NSData()});
    ASSERT_EQ(recorder.received(SVCloudSyncingObjectActivityEventsDidChangeNotification).size(), 1u);
    EXPECT_EQ(
        recorder.received(SVCloudSyncingObjectActivityEventsDidChangeNotification)[0].object.object<SVNote>(),
        note);
    // Deleting marks the attachment and does not destroy it, so the notification can carry the
    // object and the object can still be questioned afterwards.
    SVAttachment::deleteAttachment(image);
    ASSERT_EQ(recorder.received(SVAttachmentWasDeletedNotification).size(), 1u);
    EXPECT_EQ(recorder.received(SVAttachmentWasDeletedNotification)[0].object.object<SVAttachment>(), image);
    EXPECT_TRUE(image->markedForDeletion());
}

TEST_F(StoreRules, RefreshingANoteChangedElsewherePostsTheMergeNotifications) {
    auto note = newNote("first");
    save();
    // A second context over the same store plays the part of another process. Its save changes the
    // store while the first context still holds the old text.
    auto other = openContext();
    auto otherContext = other->managedObjectContext();
    auto there = SVNote::noteWithIdentifier(note->identifier(), *otherContext);
    there->setAttributedString(NSAttributedString("second"));
    ASSERT_TRUE(otherContext->save());

    NotificationRecorder recorder(
        {SVNoteMergeRelatedOperationsWillBeginNotification, SVNoteMergeRelatedOperationsDidEndNotification});
    auto refreshed = SVNote::refreshAllOfNoteWithIdentifier(note->identifier(), *context);
    // The refresh updates the object already in use instead of returning another one, so holders
    // of the note see the new text.
    ASSERT_EQ(refreshed, note);
    EXPECT_EQ(note->plainText(), "second");
    // The names are compared as a list, so the order counts too: listeners hear of the beginning
    // before the end.
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{SVNoteMergeRelatedOperationsWillBeginNotification,
                                                          SVNoteMergeRelatedOperationsDidEndNotification}));
    ASSERT_EQ(recorder.received(SVNoteMergeRelatedOperationsDidEndNotification).size(), 1u);
    EXPECT_EQ(recorder.received(SVNoteMergeRelatedOperationsDidEndNotification)[0].object.object<SVNote>(),
              note);
    recorder.clear();
    // The store and the context agree by now, so this refresh has nothing to merge and must leave
    // listeners undisturbed.
    SVNote::refreshAllOfNoteWithIdentifier(note->identifier(), *context);
    EXPECT_TRUE(recorder.names().empty()); // nothing changed this time
}

TEST_F(StoreRules, SubfolderOrderIsKeptInTheStore) {
    auto a = SVFolder::newFolderInAccount(account);
    a->setTitle("a");
    auto b = SVFolder::newFolderInAccount(account);
    b->setTitle("b");
    auto order = account->subFolderIdentifiersOrderedSet();
    // Traced through: adding b gives b; inserting a at 5 is clamped and gives b, a; moving a to 0
    // gives a, b. The edits change only the set in memory and leave the account marked as dirty.
    order->addObject(b->identifier());
    order->insertObject(a->identifier(), 5); // clamped to the end
    order->moveObject(a->identifier(), 0);
    EXPECT_TRUE(account->isSubFolderOrderMergeableDataDirty());
    save(); // written at save even without saveSubFolderMergeableDataIfNeeded
    EXPECT_FALSE(account->isSubFolderOrderMergeableDataDirty());

    // A new context has to read the order from the store, so it cannot be answered from the set
    // edited above.
    auto other = openContext();
    auto read = SVAccount::accountWithIdentifier(account->identifier(), *other->managedObjectContext());
    EXPECT_EQ(read->subFolderIdentifiersOrderedSet()->allObjects(),
              (std::vector<std::string>{a->identifier(), b->identifier()}));
    std::vector<std::string> titles;
    for (auto& folder : read->visibleSubFolders())
        titles.push_back(folder->localizedTitle());
    // Ordered ones first, then the rest by title ("Notes" and "Recently Deleted").
    EXPECT_EQ(titles, (std::vector<std::string>{"a", "b", "Notes", "Recently Deleted"}));
}

TEST(LongRunningTask, RunsOffTheMainThreadAndCompletesOnIt) {
    auto controller = SVLongRunningTaskController::make();
    controller->setProgressFormatString("%lu of %lu");
    // These two are atomic because the task writes them on another thread. The plain flags below
    // need no such care: the completion writes them on the main thread, where they are also read.
    std::atomic<bool> ranOffMain = false;
    std::atomic<int> handled = 0;
    bool completedOnMain = false;
    bool done = false;
    auto mainThread = std::this_thread::get_id();
    // Both blocks capture locals by reference, so the test has to see the completion before those
    // locals go out of scope.
    controller->startTask(
        [&](NSProgress& progress) {
            ranOffMain = std::this_thread::get_id() != mainThread;
            progress.setTotalUnitCount(3);
            for (int i = 0; i < 3 && !progress.isCancelled(); ++i) {
                ++handled;
                progress.setCompletedUnitCount(i + 1);
            }
        },
        [&] {
            completedOnMain = std::this_thread::get_id() == mainThread;
            done = true;
        });
    // The completion is delivered through the main run loop. Simply blocking here would keep it
    // from ever running, so the loop is driven until the flag is set or the limit of 10 is
    // reached.
    ASSERT_TRUE(NSRunLoop::main().standin_runUntil([&] { return done; }, 10));
    EXPECT_TRUE(ranOffMain);
    EXPECT_TRUE(completedOnMain);
    EXPECT_EQ(handled, 3);
    // The format is filled with the completed and the total count, both 3 at the end.
    EXPECT_EQ(controller->progressText(), "3 of 3");
    EXPECT_FALSE(controller->isRunning());

    // A cancelled task stops early and still completes.
    done = false;
    // The counters are reset before the next start, since a flag still set from the first run
    // would end the wait at once.
    handled = 0;
    controller->startTask(
        [&](NSProgress& progress) {
            // The cancel comes before the loop condition is first tested, so no unit is handled.
            // The completion must run all the same, or a caller waiting for it would hang.
            progress.cancel(); // as the user would, while it runs
            for (int i = 0; i < 3 && !progress.isCancelled(); ++i)
                ++handled;
        },
        [&] { done = true; });
    ASSERT_TRUE(NSRunLoop::main().standin_runUntil([&] { return done; }, 10));
    EXPECT_EQ(handled, 0);
}

TEST_F(StoreRules, MediaLoadsCallBackOffTheContextQueue) {
    auto note = newNote("image");
    auto image = note->addAttachmentWithUTI("public.png");
    ASSERT_TRUE(SVMedia::newMediaWithData(NSData::fromString("PIXELS"), "p.png", image));
    save();
    std::mutex mutex;
    std::optional<NSData> loaded;
    bool called = false;
    auto semaphore = DispatchSemaphore::make(0);
    // The calling thread blocks on the semaphore below and serves no queue meanwhile. A callback
    // sent back to that thread would never arrive and the test would hang.
    image->loadMediaDataWithCompletion([&](std::optional<NSData> data) {
        std::lock_guard lock(mutex);
        loaded = std::move(data);
        called = true;
        semaphore->signal();
    });
    semaphore->wait();
    {
        // The callback signals while it still holds the mutex, so taking it here also waits for
        // the callback to let go of the shared values.
        std::lock_guard lock(mutex);
        EXPECT_TRUE(called);
        EXPECT_EQ(loaded, NSData::fromString("PIXELS"));
    }
    auto done = DispatchSemaphore::make(0);
    // The completion is called even when there is nothing to load, with both arguments empty.
    // Without that call the wait below would not end.
    image->loadZiravazImageWithMinSize(NSSize{1, 1}, 1, [&](auto info, auto data) {
        EXPECT_FALSE(info); // no preview images yet
        EXPECT_FALSE(data);
        done->signal();
    });
    done->wait();
}

TEST_F(StoreRules, AURIStringNamesAnExistingObjectOnlyWhileItExists) {
    auto note = newNote("named", account->defaultFolder());
    save();
    // The text is kept now because it is used again after the note has been deleted.
    const std::string uri = note->objectID()->URIRepresentation();

    std::shared_ptr<NSManagedObjectID> objectID;
    // The result has two layers: no value means that the string names an object that is gone,
    // while a value holding null means that the string names nothing in this store. The last
    // argument receives the object ID.
    auto found = sv_existingObjectForURIString(*context, uri, &objectID);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, note);
    ASSERT_TRUE(objectID);
    EXPECT_EQ(objectID->URIRepresentation(), uri);

    for (const std::string& other :
         {std::string(), std::string("not a uri"), std::string("x-coredata://no-such-store/SVNote/p1")}) {
        auto none = sv_existingObjectForURIString(*context, other, &objectID);
        ASSERT_TRUE(none.has_value()) << other;
        EXPECT_EQ(*none, nullptr) << other;
        // The ID from the successful lookup above is still in the variable on the first round, so
        // the call has to reset it and not merely leave it alone.
        EXPECT_EQ(objectID, nullptr) << other;
    }

    context->deleteObject(note);
    // The deletion is saved before the second lookup. The store is still known, so the string
    // yields an object ID, but no object stands behind it any more.
    save();
    auto deleted = sv_existingObjectForURIString(*context, uri, &objectID);
    EXPECT_FALSE(deleted.has_value()) << "the ID still parses, the object is gone";
    EXPECT_TRUE(objectID);
}

TEST_F(StoreRules, ShareParticipantRecordsOfTheWrongShapeAreSkippedAlone) {
    auto note = newNote("shared");
    // Writing the raw data bypasses the setter, so wrongly shaped records reach the reader. Record
    // a fails on a numeric name, b on a text flag, 7 is no record, one has no ID and one has a
    // list as its ID. That leaves c, whose null family name is accepted, and e, which has no given
    // name.
    note->setValue(NSData::fromString(R"([{"userID": "a", "givenName": 5},
        {"userID": "b", "givenName": "Bea", "isOwner": "yes"},
        {"userID": "c", "givenName": "Cy", "familyName": null, "isOwner": true},
        7, {"givenName": "no id"}, {"userID": ["d"]},
        {"userID": "e", "familyName": "Eve", "readOnly": false}])"),
                   SVNoteStoreKey::shareParticipantsData);
    auto participants = note->shareParticipants();
    ASSERT_EQ(participants.size(), 2u);
    // The records that remain keep their stored order, so c comes before e.
    EXPECT_EQ(participants[0].userID, "c");
    EXPECT_EQ(participants[0].givenName, "Cy");
    EXPECT_TRUE(participants[0].isOwner);
    EXPECT_EQ(participants[1].userID, "e");
    EXPECT_EQ(participants[1].familyName, "Eve");

    // Damaged or absurdly nested lists read as no participants.
    for (std::string stored : {std::string("not json"), std::string(20000, '[') + std::string(20000, ']')}) {
        // The second text is balanced and wrong only in its depth: 20000 lists inside each other.
        // A reader that called itself for each level could run out of stack, so it has to give up
        // and answer with an empty list.
        note->setValue(NSData::fromString(stored), SVNoteStoreKey::shareParticipantsData);
        EXPECT_TRUE(note->shareParticipants().empty());
    }
}
