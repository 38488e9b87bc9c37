/*
 * Checks that what one context saves is what a fresh context over the same folder reads back, and
 * that the files on disk hold what they should and nothing more. The fixture tests typically write
 * through the fixture's own context, save, then look through openContext() or straight at the
 * bytes. The plain tests make a temporary folder of their own to cover opening, the shared context
 * and the local account. Note authentication, the shared context, the chosen store directory and
 * the environment overrides belong to the whole process, so tests that touch them reset them, or
 * one test's state would decide another's result.
 */
#include "StoreTestSupport.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSProcessInfo.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVAttachmentModel.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVStoreLocation.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads in binary so that the search for clear text sees the bytes exactly as stored. A path that
// cannot be opened gives an empty string, not an error.
std::string fileContents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::shared_ptr<TTParagraphStyle> checklist(bool done) {
    auto style = TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleChecklist);
    style->setTodo(style->todo()->todoWithDone(done));
    return style->copy();
}

} // namespace

using StoreRoundTrip = StoreTest;

// Builds one note that uses many kinds of stored state at once, saves it, and compares it property
// by property through a second coordinator, so that the values have to come from the store and not
// from objects still in memory.
TEST_F(StoreRoundTrip, ObjectsWithTextAndAttachmentsReadBackInAnotherCoordinator) {
    auto work = SVFolder::newFolderInAccount(account);
    work->setTitle("Work");
    work->setCustomNoteSortType(SVFolderCustomNoteSortType::folderNoteSortTypeWithOrder(3, 1));
    auto sub = SVFolder::newFolderInParentFolder(work);
    sub->setTitle("Sub");
    // The order of subfolders is kept on the account as a list of identifiers, apart from the
    // folder objects themselves, so it is filled here and compared separately below.
    account->subFolderIdentifiersOrderedSet()->addObject(work->identifier());

    auto note = SVNote::newEmptyNoteInFolder(work);
    note->setIsPinned(true);
    note->setAttachmentViewType(SVAttachmentViewTypeSmall);
    auto image = note->addAttachmentWithUTI("public.jpeg");
    image->setTitle("Photo");
    image->setSize(NSSize{320, 240});
    // The name steps out of its folder on purpose: the media must come back as "photo.jpg", with a
    // path that still lies below Media.
    auto media = SVMedia::newMediaWithData(NSData::fromString("JPEGBYTES"), "../photo.jpg", image);
    ASSERT_TRUE(media) << media.error().description();
    auto tag = SVInlineAttachment::newInlineAttachmentWithIdentifier("", kSVInlineAttachmentUTIHashtag, note);
    tag->setAltText("#home");

    // Three paragraphs with different styles: a title, a done item and an open item. The runs are
    // 5, 9 and 9 characters long, so the done item starts at index 5.
    NSMutableAttributedString text;
    text.appendAttributedString(NSAttributedString(
        "Plan\n", {{TTAttributeNameParagraphStyle, NSAny(TTParagraphStyle::paragraphStyleNamed(0))}}));
    text.appendAttributedString(
        NSAttributedString("buy milk\n", {{TTAttributeNameParagraphStyle, NSAny(checklist(true))}}));
    text.appendAttributedString(
        NSAttributedString("call Ana ", {{TTAttributeNameParagraphStyle, NSAny(checklist(false))},
                                         {TTAttributeNameStrikethrough, NSAny(true)}}));
    note->setAttributedString(text);
    // Order matters for the ranges checked later. The image is appended first, and the tag then
    // goes in at the length that already counts it, so the image is the second last character and
    // the tag the last.
    note->appendAttachment(*image);
    note->insertAttachment(*tag, note->textLength());
    note->setCloudSyncingObjectActivityEvents(
        {{NSData::fromString("{\"a\":1}"), NSData::fromString("\x01\x02")}});
    note->addUserID("_user1", "REPLICA-1");
    note->setVelloeVersion(kSVCurrentVelloeVersion, "REPLICA-1");
    save();
    // Taken after both attachments are in, so the comparison covers their characters and
    // attributes too.
    NSAttributedString written = note->attributedString();
    std::string noteID = note->identifier();

    auto other = openContext();
    ASSERT_FALSE(other->databaseOpenError());
    auto otherContext = other->managedObjectContext();
    auto read = SVNote::noteWithIdentifier(noteID, *otherContext);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->title(), "Plan");
    // The title is the first line and the snippet the one after it, both without their line
    // breaks.
    EXPECT_EQ(read->snippet(), "buy milk");
    EXPECT_TRUE(read->isPinned());
    EXPECT_EQ(read->attachmentViewType(), SVAttachmentViewTypeSmall);
    EXPECT_TRUE(read->attributedString().isEqualToAttributedString(written))
        << read->attributedString().description();
    // Equal text is not enough: the edits behind the mergeable string must survive as well.
    EXPECT_EQ(read->mergeableString()->edits(), note->mergeableString()->edits());
    ASSERT_TRUE(read->folder());
    EXPECT_EQ(read->folder()->title(), "Work");
    EXPECT_EQ(read->folder()->customNoteSortType(),
              SVFolderCustomNoteSortType::folderNoteSortTypeWithOrder(3, 1));
    ASSERT_EQ(read->folder()->visibleSubFolders().size(), 1u);
    EXPECT_EQ(read->folder()->visibleSubFolders()[0]->title(), "Sub");
    EXPECT_EQ(read->account()->subFolderIdentifiersOrderedSet()->allObjects(),
              std::vector<std::string>{work->identifier()});
    EXPECT_EQ(read->cloudSyncingObjectActivityEvents(), note->cloudSyncingObjectActivityEvents());
    EXPECT_EQ(read->userIDForReplicaID("REPLICA-1"), std::optional<std::string>("_user1"));

    // The checklist's done state, and the attachments at their characters.
    auto string = read->attributedString();
    // The index is counted in UTF-16 units, as attributed strings count: "Plan\n" has 5, so this
    // reads the style at the "b" of "buy milk", the item saved as done.
    auto done =
        string.attributeObject<TTParagraphStyle>(TTAttributeNameParagraphStyle, NSUTF16("Plan\n").size());
    ASSERT_TRUE(done && done->todo());
    EXPECT_TRUE(done->todo()->done());
    auto readImage = SVAttachment::attachmentWithIdentifier(image->identifier(), *otherContext);
    ASSERT_TRUE(readImage);
    EXPECT_EQ(readImage->note(), read);
    EXPECT_EQ(readImage->attachmentType(), SVAttachmentTypeImage);
    EXPECT_EQ(readImage->size().width, 320);
    EXPECT_EQ(read->rangeForAttachment(*readImage), NSMakeRange(string.length() - 2, 1));
    ASSERT_TRUE(readImage->media());
    EXPECT_EQ(readImage->media()->data(), NSData::fromString("JPEGBYTES"));
    EXPECT_EQ(readImage->media()->filename(), "photo.jpg");
    // rfind from position 0 can match nowhere but at the start, so a result of 0 means the path
    // begins with the Media folder.
    EXPECT_EQ(readImage->mediaURL()->path().rfind(storeFolder.file("Media"), 0),
              0u); // kept inside the store's media folder
    EXPECT_TRUE(readImage->attachmentModel()->isReadyToPresent());
    auto readTag = SVInlineAttachment::inlineAttachmentWithIdentifier(tag->identifier(), *otherContext);
    ASSERT_TRUE(readTag);
    EXPECT_EQ(readTag->displayText(), "#home");
    EXPECT_EQ(read->rangeForAttachment(*readTag), NSMakeRange(string.length() - 1, 1));
    // The text itself holds a light reference at the tag's character; resolving it in a context
    // must lead to the same object that the lookup by identifier found.
    auto reference = string.attributeObject<TTAttachment>(TTNSAttachmentAttributeName, string.length() - 1);
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->inlineAttachmentInContext(*otherContext), readTag);
    // The search text joins the body with the titles of attachments: "Photo" occurs nowhere in the
    // typed text.
    EXPECT_NE(read->searchableString().find("call Ana"), std::string::npos);
    EXPECT_NE(read->searchableString().find("Photo"), std::string::npos);
}

// The file on disk has to follow the save and not the delete call, since a rolled back delete
// leaves media that still needs its file.
TEST_F(StoreRoundTrip, DeletingMediaRemovesItsFileOnlyWhenSaved) {
    auto note = newNote("with a file");
    auto attachment = note->addAttachmentWithUTI("com.adobe.pdf");
    auto media = SVMedia::newMediaWithData(NSData::fromString("%PDF"), "doc.pdf", attachment);
    ASSERT_TRUE(media);
    save();
    // The path is kept as a string because the attachment cannot be asked for it once it is
    // deleted.
    std::string path = attachment->mediaURL()->path();
    ASSERT_TRUE(std::filesystem::exists(path));

    context->deleteObject(attachment); // cascades to the media
    context->rollback();
    EXPECT_TRUE(std::filesystem::exists(path));
    // The rollback made the attachment live again, so the same object can be deleted a second
    // time, now for good.
    context->deleteObject(attachment);
    save();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(StoreRoundTrip, LockedNoteTextIsSealedInTheFileAndOpensWithThePassphrase) {
    // Authentication is held for the whole process, so anything an earlier test unlocked is
    // dropped first.
    SVCryptor::deauthenticateAllNotes();
    // Locked before its first save, so the clear text never reached the file.
    auto note = newNote("Bank\nPIN is 4711 and the safe code is 0815");
    ASSERT_TRUE(note->lockWithPassphrase("correct horse", "the horse"));
    save();
    std::string noteID = note->identifier();
    // Locking left the note open to this process. Without this call the checks on the same note
    // object below would see its text.
    SVCryptor::deauthenticateAllNotes();

    // Nothing of the body is in the store's files; the title stays for lists.
    std::string files;
    // Reads every regular file directly in the store folder, whatever its name, so side files of
    // the database are searched along with the main one. Subfolders are not entered.
    for (auto& entry : std::filesystem::directory_iterator(storeFolder.path())) {
        if (entry.is_regular_file())
            files += fileContents(entry.path().string());
    }
    EXPECT_EQ(files.find("PIN is 4711"), std::string::npos);
    EXPECT_EQ(files.find("safe code"), std::string::npos);
    // A locked note has no mergeable string at all, and what is derived from it falls back: plain
    // text is empty, search finds the title alone, and editing is refused.
    EXPECT_FALSE(note->mergeableString());
    EXPECT_EQ(note->plainText(), "");
    EXPECT_FALSE(note->isEditable());
    EXPECT_EQ(note->searchableString(), "Bank");
    EXPECT_EQ(note->contentInfoText(), "Locked");

    auto other = openContext();
    auto read = SVNote::noteWithIdentifier(noteID, *other->managedObjectContext());
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->isPasswordProtected());
    EXPECT_EQ(read->passwordHint(), std::optional<std::string>("the horse"));
    EXPECT_EQ(read->cryptoRecord(), note->cryptoRecord());
    EXPECT_FALSE(read->mergeableString());
    // A wrong passphrase must fail without side effects: the note stays unauthenticated, and the
    // right one is still accepted afterwards.
    EXPECT_FALSE(read->authenticateWithPassphrase("wrong"));
    EXPECT_FALSE(SVCryptor::isAuthenticatedForNote(*read));
    ASSERT_TRUE(read->authenticateWithPassphrase("correct horse"));
    EXPECT_TRUE(SVCryptor::isAuthenticatedForNote(*read));
    EXPECT_EQ(read->plainText(), "Bank\nPIN is 4711 and the safe code is 0815");

    // An edit is sealed again on save.
    read->mergeableString()->appendAttributedString(NSAttributedString("\nnew line 9999"));
    read->updateChangeCount();
    ASSERT_TRUE(other->managedObjectContext()->save());
    EXPECT_EQ(fileContents(storeFolder.file(kSVModernStoreFilename)).find("new line 9999"),
              std::string::npos);
    // Forgets the passphrase again, so the third context has to open the resealed text from the
    // store with the passphrase alone.
    SVCryptor::deauthenticateAllNotes();

    auto third = openContext();
    auto again = SVNote::noteWithIdentifier(noteID, *third->managedObjectContext());
    ASSERT_TRUE(again->authenticateWithPassphrase("correct horse"));
    EXPECT_EQ(again->plainText(), "Bank\nPIN is 4711 and the safe code is 0815\nnew line 9999");
    SVCryptor::deauthenticateAllNotes();
}

// The reverse order of the test above: here the clear text does reach the disk first, and the
// locking save has to get rid of it.
TEST_F(StoreRoundTrip, ClearTextSavedBeforeLockingDoesNotLingerInTheFiles) {
    SVCryptor::deauthenticateAllNotes();
    auto note = newNote("Locker\ncombination 31337 behind the boiler");
    save();
    ASSERT_TRUE(note->lockWithPassphrase("correct horse", "the horse"));
    save();
    SVCryptor::deauthenticateAllNotes();

    // Replaced rows are zeroed and the write-ahead log is emptied after a save, so the text that
    // was stored in the clear before the note was locked is gone from every file of the store.
    std::string files;
    for (auto& entry : std::filesystem::directory_iterator(storeFolder.path())) {
        if (entry.is_regular_file())
            files += fileContents(entry.path().string());
    }
    EXPECT_EQ(files.find("combination 31337"), std::string::npos);
    EXPECT_EQ(files.find("behind the boiler"), std::string::npos);
}

TEST_F(StoreRoundTrip, CorruptStoredTextIsAnErrorAndCanBeReplaced) {
    auto note = newNote("fine");
    save();
    // Setting the raw data drops the text decoded earlier, so the next read has to parse these
    // bytes. Failure shows as a null mergeable string with textError set.
    note->setNoteData(NSData::fromString("garbage"));
    EXPECT_FALSE(note->mergeableString());
    ASSERT_TRUE(note->textError());
    // Replacing the whole text does not need the old one to be readable, which is the way out of a
    // damaged note.
    note->setAttributedString(NSAttributedString("replaced"));
    save();
    auto other = openContext();
    EXPECT_EQ(SVNote::noteWithIdentifier(note->identifier(), *other->managedObjectContext())->plainText(),
              "replaced");
}

TEST(NoteContext, FileThatIsNoStoreGivesDatabaseOpenError) {
    TemporaryDirectory folder;
    {
        // The inner block closes the stream, so the text is on disk before the context tries to
        // open it.
        std::ofstream file(folder.file(kSVModernStoreFilename));
        file << "this is not a database, only text that happens to sit where the store should be";
    }
    // make() hands back a context even when the store cannot be opened; callers learn of the
    // failure from databaseOpenError().
    auto context = SVNoteContext::make(0, SVNoteContextConfiguration{folder.path()});
    ASSERT_TRUE(context->databaseOpenError());
    EXPECT_EQ(context->databaseOpenError()->code(), NSPersistentStoreOpenError);
    context->addOrDeleteLocalAccountIfNecessary(); // does nothing, and does not crash
}

TEST(NoteContext, SharedContextStartsOnceWithItsOptions) {
    TemporaryDirectory folder;
    // Starts from no shared context, whatever ran before; the same reset at the end lets go of the
    // temporary folder's store.
    SVNoteContext::standin_resetSharedContextForTesting();
    EXPECT_FALSE(SVNoteContext::sharedContext());
    SVNoteContext::startSharedContextWithOptions(0x10232, SVNoteContextConfiguration{folder.path()});
    auto shared = SVNoteContext::sharedContext();
    ASSERT_TRUE(shared);
    // A second start is ignored even with other options: the same object stays, still with 0x10232
    // and not 0x222.
    SVNoteContext::startSharedContextWithOptions(0x222, SVNoteContextConfiguration{folder.path()});
    EXPECT_EQ(SVNoteContext::sharedContext(), shared);
    EXPECT_EQ(shared->options(), 0x10232u);
    EXPECT_FALSE(shared->databaseOpenError());
    EXPECT_EQ(shared->managedObjectContext()->concurrencyType(), NSMainQueueConcurrencyType);
    EXPECT_EQ(shared->workerManagedObjectContext()->concurrencyType(), NSPrivateQueueConcurrencyType);
    EXPECT_EQ(shared->snapshotManagedObjectContext()->concurrencyType(), NSPrivateQueueConcurrencyType);
    // Asking twice gives the same worker context, so it is kept and not made anew for each call.
    EXPECT_EQ(shared->workerManagedObjectContext(), shared->workerManagedObjectContext());
    EXPECT_TRUE(std::filesystem::exists(folder.file(kSVModernStoreFilename)));
    // The device's replica is kept beside the store, so every process of the device shares it.
    EXPECT_EQ(NSStringWithContentsOfFile(folder.file("DeviceReplicaID")).value_or(""),
              SVNote::currentReplicaID() + "\n");
    SVNoteContext::standin_resetSharedContextForTesting();
}

TEST(NoteContext, LocalAccountIsAddedWhenNeededAndAnEmptyOneGoesForAMigratedCloudAccount) {
    TemporaryDirectory folder;
    auto noteContext = SVNoteContext::make(0, SVNoteContextConfiguration{folder.path()});
    auto context = noteContext->managedObjectContext();
    noteContext->addOrDeleteLocalAccountIfNecessary();
    auto local = SVAccount::localAccountInContext(*context);
    ASSERT_TRUE(local);
    // No save is called here, so a permanent ID shows that adding the account saved it as well.
    EXPECT_FALSE(local->objectID()->isTemporaryID()); // saved
    ASSERT_TRUE(local->defaultFolder());
    ASSERT_TRUE(local->trashFolder());
    EXPECT_EQ(local->allItemsFolderLocalizedTitle(), "All On My Mac");
    // Calling it again must not add a second local account.
    noteContext->addOrDeleteLocalAccountIfNecessary();
    EXPECT_EQ(SVAccount::allAccountsInContext(*context).size(), 1u);

    auto cloud = SVAccount::newAccountWithIdentifier("CLOUD", SVAccountTypeCloudKit, "Cloud", *context);
    // The local account goes once a cloud account has chosen to migrate; it holds no notes here,
    // so nothing is lost with it. The default account then becomes the cloud one.
    cloud->setDidChooseToMigrate(true);
    ASSERT_TRUE(context->save());
    noteContext->addOrDeleteLocalAccountIfNecessary();
    EXPECT_FALSE(SVAccount::localAccountInContext(*context));
    EXPECT_EQ(SVAccount::defaultAccountInContext(*context), cloud);
}

// Each step adds or removes one source to show which one wins: XDG_DATA_HOME comes before HOME,
// VELLOE_STORE_DIR before both, and an explicitly set directory before them all.
TEST(StoreLocation, CommandLineThenEnvironmentThenDataHome) {
    auto& info = NSProcessInfo::processInfo();
    // An override of nullopt makes the variable read as unset, so the environment of whoever runs
    // the tests does not matter.
    info.standin_setEnvironmentOverride("VELLOE_STORE_DIR", std::nullopt);
    info.standin_setEnvironmentOverride("XDG_DATA_HOME", "/data/home");
    info.standin_setEnvironmentOverride("HOME", "/home/ana");
    SVStoreLocation::setStoreDirectory(std::nullopt);
    EXPECT_EQ(SVStoreLocation::storeDirectory(), "/data/home/velloe");
    info.standin_setEnvironmentOverride("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(SVStoreLocation::storeDirectory(), "/home/ana/.local/share/velloe");
    info.standin_setEnvironmentOverride("VELLOE_STORE_DIR", "/env/store");
    EXPECT_EQ(SVStoreLocation::storeDirectory(), "/env/store");
    const char* argv[] = {"velloe-widgets", "--json", "--store", "/cli/store", "timeline"};
    // VELLOE_STORE_DIR is still overridden to /env/store here, so the result shows the argument
    // winning. The option is found between other arguments, and its value is the one after it.
    SVStoreLocation::setStoreDirectory(SVStoreLocation::storeDirectoryFromArguments(5, argv));
    EXPECT_EQ(SVStoreLocation::storeDirectory(), "/cli/store");
    EXPECT_EQ(SVStoreLocation::modernStorePath(), "/cli/store/NoteStore.sqlite");
    const char* equals[] = {"tool", "--store=/other"};
    EXPECT_EQ(SVStoreLocation::storeDirectoryFromArguments(2, equals), std::optional<std::string>("/other"));
    // The identifier becomes a folder name below Temp, so one that would climb out gives no path
    // at all.
    EXPECT_EQ(SVStoreLocation::temporaryDirectoryForAccountIdentifier("../etc"), std::nullopt);
    EXPECT_EQ(SVStoreLocation::temporaryDirectoryForAccountIdentifier("A1"),
              std::optional<std::string>("/cli/store/Temp/A1"));
    SVStoreLocation::setStoreDirectory(std::nullopt);
    info.clearEnvironmentOverrides();
}

// A preview's notes live in the in-memory account; their media go into a folder of this process
// alone (made with a fresh name, mode 0700), never into the user's store.
TEST_F(StoreRoundTrip, APreviewsMediaGoIntoAPrivateFolderOfThisProcess) {
    auto preview = SVAccount::inMemoryAccountInContext(*context);
    ASSERT_TRUE(preview);
    auto folder = SVFolder::newFolderInAccount(preview);
    ASSERT_TRUE(folder);
    auto note = newNote("previewed", folder);
    auto first = SVMedia::newMediaWithData(NSData::fromString("%PDF"), "doc.pdf",
                                           note->addAttachmentWithUTI("com.adobe.pdf"));
    auto second = SVMedia::newMediaWithData(NSData::fromString("PNG"), "pic.png",
                                            note->addAttachmentWithUTI("public.png"));
    ASSERT_TRUE(first && second);
    // Nothing has been saved at this point; the media already have their paths.
    const std::filesystem::path a = (*first)->mediaURL()->path(), b = (*second)->mediaURL()->path();
    EXPECT_NE(a.string().rfind(storeFolder.path(), 0), 0u) << a << " is inside the store";
    // Each file lies in a folder of its own inside the private one, so the private folder is two
    // levels up.
    const auto privateFolder = a.parent_path().parent_path();
    EXPECT_EQ(privateFolder, b.parent_path().parent_path()) << "one folder for the process";
    EXPECT_EQ(privateFolder.filename().string().find(std::to_string(::getpid())), std::string::npos)
        << "a name no other process could have chosen first";
    // The keyword struct is needed because a function is called stat too. The mask below leaves
    // the permission bits and drops the file type.
    struct stat info {};
    ASSERT_EQ(::stat(privateFolder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A token another program renamed is read again and announced once; one it left alone is not,
// nor one whose change this context has not saved yet (that change stays on top).
TEST_F(StoreRoundTrip, TokensAnotherProgramRenamedAreReadAgainAndAnnouncedOnce) {
    auto note = newNote("Tags ");
    auto token = [&](const std::string& name) {
        auto made =
            SVInlineAttachment::newInlineAttachmentWithIdentifier("", kSVInlineAttachmentUTIHashtag, note);
        made->setAltText(name);
        return made;
    };
    // One token for each case: renamed elsewhere, left alone, renamed on both sides, and deleted
    // elsewhere. They are saved first so that the other context can find them.
    auto renamed = token("#spring"), kept = token("#home"), ours = token("#mine"), gone = token("#gone");
    save();
    // Reads the name once before the other program changes it, so this context holds the old
    // value.
    ASSERT_EQ(renamed->displayText(), "#spring");
    {
        auto other = openContext();
        auto otherContext = other->managedObjectContext();
        for (const auto& [identifier, name] :
             {std::pair{renamed->identifier(), "#midsummer"}, std::pair{ours->identifier(), "#theirs"}}) {
            auto object = SVInlineAttachment::inlineAttachmentWithIdentifier(identifier, *otherContext);
            ASSERT_NE(object, nullptr);
            object->setAltText(name);
        }
        // Deleted there: it leaves this context as it is read again, and nothing shows it by name.
        otherContext->deleteObject(
            SVInlineAttachment::inlineAttachmentWithIdentifier(gone->identifier(), *otherContext));
        ASSERT_TRUE(otherContext->save().has_value());
    }
    // Changed here after the other context saved "#theirs", and left unsaved, so the refresh meets
    // a conflict and must keep "#ours".
    ours->setAltText("#ours");
    // Recording starts after the setup, so it holds just what the refresh posts.
    NotificationRecorder recorder({SVAttachmentDidLoadNotification});
    // Of the four tokens one counts: "#home" is unchanged, "#mine" has an unsaved change here, and
    // "#gone" no longer exists.
    EXPECT_EQ(note->refreshInlineAttachmentsChangedInStore(), 1u);
    const auto told = recorder.received(SVAttachmentDidLoadNotification);
    ASSERT_EQ(told.size(), 1u);
    // The notification carries the object ID and not the attachment itself, so it is compared by
    // ID.
    auto objectID = told.front().objectAs<NSManagedObjectID>();
    ASSERT_NE(objectID, nullptr);
    EXPECT_TRUE(objectID->isEqual(*renamed->objectID()));
    EXPECT_EQ(renamed->displayText(), "#midsummer");
    EXPECT_EQ(kept->displayText(), "#home");
    EXPECT_EQ(ours->displayText(), "#ours");
    // Read once: nothing new to announce.
    recorder.clear();
    // The unsaved token still differs from the store, yet it is not counted this time either.
    EXPECT_EQ(note->refreshInlineAttachmentsChangedInStore(), 0u);
    EXPECT_TRUE(recorder.received(SVAttachmentDidLoadNotification).empty());
}
