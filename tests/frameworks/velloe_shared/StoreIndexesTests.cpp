// The note store keeps the indexes its fetches find or order objects by, and no other: an index
// by a related object and an attribute only where a fetch lists objects so (a folder's or an
// account's notes, newest first), none of an image's identifier or a hashtag's content, which no
// fetch asks for. Each such index would cost every save of its objects an entry. A file an earlier build made
// with them is read as it is by a reader and loses them at the first writable open, which keeps every object
// and answers every fetch as before.
#include "StoreTestSupport.h"
#include "coredata/NSPredicate.h"
#include "coredata/NSSortDescriptor.h"
#include "platform/coredata/StoreFileSupport.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include <algorithm>
#include <fmt/format.h>

namespace {

// The store's own indexes (named "i_..."), by name.
std::vector<std::string> indexesOf(const std::string& path) {
    return queryFileLines(
        path, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'i\\_%' ESCAPE '\\'"
              " ORDER BY name");
}

class StoreIndexes : public StoreTest {};

TEST_F(StoreIndexes, KeepsTheIndexesItsFetchesUseAndAWriterDropsTheOthersAnEarlierBuildMade) {
    auto folder = SVFolder::newFolderInAccount(account);
    folder->setTitle("Trips");
    for (int i = 0; i < 6; ++i) {
        auto note = newNote(fmt::format("Trip {}", i), folder);
        note->setModificationDate(NSDate(700000000.0 + i));
        note->addAttachmentWithUTI("public.url");
    }
    save();
    const std::string path = storeFolder.path() + "/NoteStore.sqlite";
    // Each a fetch finds its objects by or walks in order: the objects by identifier and, newest
    // first, by date; the accounts by type; the pinned notes; an account's hashtags; a tombstone by
    // its object; each to-one's related objects; a folder's and an account's notes by date.
    const std::string objects = "i_e_SVCloudSyncingObject_";
    std::vector<std::string> now{"i_e_SVCloudSyncingObject_a_accountIdentifier_pk_SVHashtag",
                                 objects + "a_accountType_pk_SVAccount",
                                 objects + "a_identifier_pk",
                                 objects + "a_isPinned_pk_SVNote",
                                 objects + "a_markedForDeletion_pk",
                                 objects + "a_modificationDate_pk",
                                 objects + "r_SVAttachment_media_pk",
                                 objects + "r_SVAttachment_note_pk",
                                 objects +
                                     "r_SVAttachment_parentAttachment_p_SVAttachment_parentAttachment_pk",
                                 objects + "r_SVFolder_account_pk",
                                 objects + "r_SVFolder_parent_pk",
                                 objects + "r_SVInlineAttachment_note_pk",
                                 objects + "r_SVInlineAttachment_parentAttachment_pk",
                                 objects + "r_SVNote_account_a_modificationDate_pk",
                                 objects + "r_SVNote_account_pk",
                                 objects + "r_SVNote_folder_a_modificationDate_pk",
                                 objects + "r_SVNote_folder_pk",
                                 "i_e_SVLegacyTombstone_a_objectIdentifier_pk",
                                 "i_e_SVAttachmentZiravazImage_r_SVAttachmentZiravazImage_attachment_pk"};
    std::sort(now.begin(), now.end()); // as the file lists them
    ASSERT_EQ(indexesOf(path), now);
    // What an earlier build kept besides: its attachments and subfolders by date, its images by
    // identifier (alone and under their attachment), its hashtags by content.
    execFile(path,
             "CREATE INDEX \"i_e_SVCloudSyncingObject_r_SVAttachment_note_a_modificationDate_pk\" ON "
             "\"e_SVCloudSyncingObject\" (\"r_SVAttachment_note\", \"a_modificationDate\", \"pk\") WHERE "
             "\"r_SVAttachment_note\" IS NOT NULL;"
             "CREATE INDEX \"i_e_SVCloudSyncingObject_r_SVFolder_parent_a_modificationDate_pk\" ON "
             "\"e_SVCloudSyncingObject\" (\"r_SVFolder_parent\", \"a_modificationDate\", \"pk\") WHERE "
             "\"r_SVFolder_parent\" IS NOT NULL;"
             "CREATE INDEX \"i_e_SVAttachmentZiravazImage_a_identifier_pk\" ON "
             "\"e_SVAttachmentZiravazImage\" (\"a_identifier\", \"pk\");"
             "CREATE INDEX "
             "\"i_e_SVAttachmentZiravazImage_r_SVAttachmentZiravazImage_attachment_a_identifier_pk\" ON "
             "\"e_SVAttachmentZiravazImage\" (\"r_SVAttachmentZiravazImage_attachment\", "
             "\"a_identifier\", \"pk\") WHERE \"r_SVAttachmentZiravazImage_attachment\" IS NOT NULL;"
             "CREATE INDEX \"i_e_SVCloudSyncingObject_a_standardizedContent_pk_SVHashtag\" ON "
             "\"e_SVCloudSyncingObject\" (\"a_standardizedContent\", \"pk\") WHERE \"entity\" = "
             "'SVHashtag';");
    const auto older = indexesOf(path);
    ASSERT_EQ(older.size(), now.size() + 5);

    // The folder's notes, newest first, and each note's attachment, as a context over the file
    // finds them.
    auto answers = [&](SVNoteContext& noteContext) {
        std::vector<std::string> lines;
        auto context = noteContext.managedObjectContext();
        context->performBlockAndWait([&] {
            auto trips = SVFolder::folderWithIdentifier(folder->identifier(), *context);
            if (!trips) {
                lines.emplace_back("no folder");
                return;
            }
            auto inTrips = NSPredicate::keyPathEquals(SVNoteStoreKey::folder,
                                                      NSAny(std::static_pointer_cast<NSObject>(trips)));
            for (auto& found : SVNote::sv_objectsMatchingPredicate(
                     inTrips, {NSSortDescriptor(SVNoteStoreKey::modificationDate, false)}, {}, 0, *context)) {
                auto note = std::dynamic_pointer_cast<SVNote>(found);
                lines.push_back(
                    note ? fmt::format("{}: {} attachment(s)", note->title(), note->attachments().size())
                         : "not a note");
            }
        });
        return lines;
    };
    const std::vector<std::string> expected{"Trip 5: 1 attachment(s)", "Trip 4: 1 attachment(s)",
                                            "Trip 3: 1 attachment(s)", "Trip 2: 1 attachment(s)",
                                            "Trip 1: 1 attachment(s)", "Trip 0: 1 attachment(s)"};
    {
        // A reader (a widget) changes nothing in the file.
        auto reader = SVNoteContext::make(SVNoteContextOptionWidgetExtension,
                                          SVNoteContextConfiguration{storeFolder.path()});
        ASSERT_TRUE(reader->isReadOnly());
        ASSERT_FALSE(reader->databaseOpenError()) << reader->databaseOpenError()->description();
        EXPECT_EQ(answers(*reader), expected);
    }
    EXPECT_EQ(indexesOf(path), older);

    // The next writer's open drops them; every note and attachment stays.
    auto writer = openContext();
    ASSERT_FALSE(writer->databaseOpenError()) << writer->databaseOpenError()->description();
    EXPECT_EQ(indexesOf(path), now);
    EXPECT_EQ(answers(*writer), expected);
}

} // namespace
