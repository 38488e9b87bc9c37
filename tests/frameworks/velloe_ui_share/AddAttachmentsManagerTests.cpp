/*
 * Saves shared links, files, data, images and text into notes through SVAddAttachmentsManager and
 * checks the note, the reported result and what reached the store. RecordingManager sits in the
 * overridable write and, once a test has it watch the context, counts whether store writes happen
 * inside that override. Where another process is involved, a second context changes and saves the
 * same objects first, and the manager then works from the first context. Size, length and count
 * limits come from one shared configuration that tests set before saving.
 */
#include "ShareTestSupport.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSString.h"
#include "imageio/ImageIO.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVCloudConfiguration.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_ui/share/SVAddAttachmentsManager.h"
#include <functional>
#include <gtest/gtest.h>

namespace {

using Info = SVAddAttachmentsManagerAttachmentInfo;

// Records every store write and whether it ran inside the subclass's wrapper, as a subclass that
// takes a lock around the write would.
class RecordingManager : public SVAddAttachmentsManager {
public:
    using SVAddAttachmentsManager::saveAttachments;
    // The new-note and the shorter saving calls both arrive here when they write. Overriding one
    // overload would hide the inherited ones, so the using-declaration above keeps the call
    // without a fetch flag available.
    void saveAttachments(const SVAddAttachmentsManagerAttachmentInfos& attachments,
                         const std::shared_ptr<SVNote>& note,
                         const std::shared_ptr<NSAttributedString>& textBefore,
                         const std::shared_ptr<NSAttributedString>& textAfter, bool fetchFirst) override {
        fetchFlags.push_back(fetchFirst);
        // Raised only around the base call, so a write before or after it counts as outside.
        insideWrapper = true;
        SVAddAttachmentsManager::saveAttachments(attachments, note, textBefore, textAfter, fetchFirst);
        insideWrapper = false;
    }
    // Counts the context's store writes by where they happen.
    void watch(NSManagedObjectContext& context) {
        // The hook keeps a pointer to this manager. Tests therefore clear it from the context
        // before the manager goes out of scope. Returning an empty value reports success, so the
        // save goes ahead.
        context.standin_setSaveTestHook([this]() -> std::expected<void, NSError> {
            ++(insideWrapper ? writesInside : writesOutside);
            return {};
        });
    }
    // One entry for each call of the override; an empty list shows that the write was never
    // reached.
    std::vector<bool> fetchFlags;
    bool insideWrapper = false;
    int writesInside = 0, writesOutside = 0;
};

// The manager takes its texts as pointers, with null for none.
std::shared_ptr<NSAttributedString> text(const char* utf8) {
    return std::make_shared<NSAttributedString>(utf8);
}

// Uniform pixels at one point per pixel: only the dimensions matter to the callers, which look for
// them again after saving.
std::shared_ptr<NSImage> opaqueImage(size_t width, size_t height) {
    std::vector<uint8_t> pixels(width * height * 4, 200);
    return NSImage::imageWithCGImage(CGImage::make(width, height, std::move(pixels)),
                                     NSSize{static_cast<CGFloat>(width), static_cast<CGFloat>(height)});
}

// The note's attachments in text order.
std::vector<std::shared_ptr<SVAttachment>> attachmentsInTextOrder(const std::shared_ptr<SVNote>& note) {
    auto attachments = note->visibleTopLevelAttachments();
    // Sorted by position in the text, since the order in which the note lists its attachments is
    // not relied on.
    std::sort(attachments.begin(), attachments.end(), [&](auto& a, auto& b) {
        return note->rangeForAttachment(*a).location < note->rangeForAttachment(*b).location;
    });
    return attachments;
}

class AddAttachmentsManager : public ShareStoreTest {
protected:
    // The notes another process finds in the store.
    size_t storedNoteCount() {
        // A context opened just for this count sees what was saved; the test's own could also hold
        // notes not yet written.
        auto other = openContext();
        return SVNote::sv_objectsMatchingPredicate(NSPredicate::truePredicate(),
                                                   *other->managedObjectContext())
            .size();
    }
};

TEST_F(AddAttachmentsManager, NewNoteGetsEveryKindOfItemInOrderThroughTheOverridableWrite) {
    // A link made earlier in a temporary note, as extraction makes them.
    auto temporaryNote = SVNote::newEmptyNoteInFolder(folder);
    auto link = temporaryNote->addURLAttachmentWithURL(*NSURL::URLWithString("https://example.com/article"));
    link->setTitle(std::string("Example article"));
    auto linkInfo = Info::make();
    linkInfo->setAttachment(link);

    ASSERT_TRUE(
        NSDataWriteToFile(NSData::fromString("%PDF-1.4 report"), filesFolder.file("Report.pdf"), true));
    auto fileInfo = Info::makeWithFileURL(NSURL::fileURLWithPath(filesFolder.file("Report.pdf")));

    ASSERT_TRUE(NSDataWriteToFile(*CGImageEncodeJPEG(*opaqueImage(4, 4)->cgImage()),
                                  filesFolder.file("shot.jpeg"), true));
    auto temporaryFileInfo = Info::makeWithFileURL(NSURL::fileURLWithPath(filesFolder.file("shot.jpeg")));
    // This flag is what allows the file to be deleted after the save; the report, described the
    // same way without it, has to survive.
    temporaryFileInfo->setUsesTemporaryFile(true);

    // Carries bytes, a vague type and an extension but no file, so the save has to make up a file
    // name; only its ending is checked.
    auto dataInfo = Info::make();
    dataInfo->setMediaData(NSData::fromString("png bytes"));
    dataInfo->setMediaUTI(std::string("public.data"));
    dataInfo->setMediaFilenameExtension(std::string("png"));

    auto imageInfo = Info::make();
    // Has no encoded bytes at all; the save encodes it, as JPEG judging by the type expected
    // below.
    imageInfo->setImage(opaqueImage(6, 3));

    // Neither media nor text: the metadata key alone makes this a map attachment.
    auto mapInfo = Info::make();
    mapInfo->setMetadata(NSDictionary{
        {SVAttachmentMetadataMapItemDataKey, NSAny(NSData::fromString("map").base64EncodedString())}});

    auto textInfo = Info::make();
    textInfo->setAttributedContentText(text("Shared words"));

    RecordingManager manager;
    manager.watch(*context);
    // The last item describes nothing. It must add no attachment, no text and no blank line.
    auto note = manager.saveAttachmentsToNewNote(
        {linkInfo, fileInfo, temporaryFileInfo, dataInfo, imageInfo, mapInfo, textInfo, Info::make()}, folder,
        text("Before"), text("After"));
    ASSERT_TRUE(note);
    EXPECT_EQ(manager.fetchFlags, (std::vector<bool>{false})); // a new note has nothing to read back
    // Eight descriptions still lead to one store write, made inside the override.
    EXPECT_EQ(manager.writesInside, 1);
    EXPECT_EQ(manager.writesOutside, 0);
    // Removed here because the hook points at the local manager, while the context outlives it.
    context->standin_setSaveTestHook(nullptr);
    EXPECT_EQ(note->folder(), folder);

    std::u16string c(1, u'\uFFFC');
    // Every piece stands on its own line, in the order passed, between the text before and the
    // text after. Line breaks only separate pieces, so none follows the last.
    EXPECT_EQ(note->attributedString().string(), u"Before\n" + c + u"\n" + c + u"\n" + c + u"\n" + c + u"\n" +
                                                     c + u"\n" + c + u"\nShared words\nAfter");
    auto attachments = attachmentsInTextOrder(note);
    ASSERT_EQ(attachments.size(), 6u);
    std::vector<std::string> types;
    for (auto& attachment : attachments)
        types.push_back(attachment->typeUTI());
    // "png bytes" named .png are no picture: a file is typed by its bytes, and kept as a file.
    EXPECT_EQ(types, (std::vector<std::string>{"public.url", "com.adobe.pdf", "public.jpeg", "public.data",
                                               "public.jpeg", kSVUTIMapItem}));
    // Compares pointers: the attachment object itself has changed notes.
    EXPECT_EQ(attachments[0], link); // moved, not copied
    EXPECT_EQ(link->note(), note);
    EXPECT_EQ(attachments[1]->media()->data()->toString(), "%PDF-1.4 report");
    EXPECT_EQ(attachments[1]->title(), "Report.pdf");
    EXPECT_EQ(attachments[3]->media()->data()->toString(), "png bytes");
    EXPECT_TRUE(attachments[3]->media()->filename().ends_with(".png"));
    // Decoded again to show that the stored bytes are a real picture with the width of the
    // original.
    auto jpeg = CGImageDecode(*attachments[4]->media()->data());
    ASSERT_TRUE(jpeg);
    EXPECT_EQ((*jpeg)->width(), 6u);
    EXPECT_EQ(attachments[5]->metadata(), *mapInfo->metadata());

    // Our temporary file is gone once saved; the user's file stays.
    EXPECT_FALSE(std::filesystem::exists(filesFolder.file("shot.jpeg")));
    EXPECT_TRUE(std::filesystem::exists(filesFolder.file("Report.pdf")));

    auto result = manager.lastSaveResult();
    EXPECT_EQ(result.insertedAttachmentCount, 6u);
    EXPECT_EQ(result.insertedTextCount, 3u); // before, the shared words, after
    EXPECT_EQ(result.note, note);
    EXPECT_TRUE(result.failed.empty());
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(result.skippedForSize.empty());
    // Written to the store, not only to the context.
    EXPECT_FALSE(context->hasChanges());
    // Reads the text back from the store, so these checks do not depend on the note object in
    // memory.
    auto stored = storedText(note->identifier());
    EXPECT_NE(stored.find("Before"), std::string::npos);
    EXPECT_NE(stored.find("Shared words\nAfter"), std::string::npos);
}

TEST_F(AddAttachmentsManager, ExistingNotesGetTheItemsAtTheEndThroughTheFetchingWrite) {
    // A line break goes in only where the last paragraph is unfinished: "abc" gets one, "abc\n"
    // and the empty note do not. After "abc\n\n" the text goes in front of the last break, which
    // keeps the closing empty line at the end.
    struct Case {
        const char* existing;
        const char16_t* expected;
    } cases[] = {
        {"abc\n\n", u"abc\nxyz\n"}, // between the two closing line breaks
        {"abc", u"abc\nxyz"},
        {"abc\n", u"abc\nxyz"},
        {"", u"xyz"},
    };
    for (auto& c : cases) {
        auto note = savedNote(c.existing);
        RecordingManager manager;
        manager.watch(*context);
        // No items at all: the text before is enough to be written by itself.
        manager.saveAttachments({}, note, text("xyz"), nullptr);
        context->standin_setSaveTestHook(nullptr);
        // Unlike a new note, an existing one is written with the fetch flag set, so it is read
        // again first.
        EXPECT_EQ(manager.fetchFlags, (std::vector<bool>{true}));
        EXPECT_EQ(manager.writesInside, 1);
        EXPECT_EQ(manager.writesOutside, 0);
        EXPECT_EQ(note->attributedString().string(), c.expected) << c.existing;
        EXPECT_EQ(storedText(note->identifier()), NSUTF8(c.expected));
    }
    // Nothing to add writes nothing.
    auto note = savedNote("same");
    // Kept to show that a save with nothing to add does not even touch the date. The empty
    // description and the empty text both count as nothing.
    auto modified = note->modificationDate();
    RecordingManager manager;
    manager.saveAttachments({Info::make()}, note, text(""), nullptr);
    EXPECT_EQ(note->plainText(), "same");
    EXPECT_EQ(note->modificationDate(), modified);
}

TEST_F(AddAttachmentsManager, TheFetchingWriteKeepsWhatAnotherProcessSavedMeanwhile) {
    auto note = savedNote("one");
    // Another process adds to the note and saves.
    auto other = openContext();
    auto theirs = SVNote::noteWithIdentifier(note->identifier(), *other->managedObjectContext());
    ASSERT_TRUE(theirs);
    theirs->setAttributedString(NSAttributedString("one two"));
    ASSERT_TRUE(other->managedObjectContext()->save());

    // Our copy is stale; the write reads the note again before adding.
    EXPECT_EQ(note->plainText(), "one");
    auto info = Info::make();
    info->setAttributedContentText(text("three"));
    RecordingManager manager;
    manager.saveAttachments({info}, note, nullptr, nullptr);
    // Both changes survive: "one two" comes from the other save, and as it has no closing line
    // break, one is put before "three".
    EXPECT_EQ(storedText(note->identifier()), "one two\nthree");
}

TEST_F(AddAttachmentsManager, MediaLargerThanTheNoteAllowsIsLeftOut) {
    // The limit is 1 MB, or 1,048,576 bytes; the items below sit one above it, exactly on it and
    // one under it.
    SVCloudConfiguration::sharedConfiguration().setMaximumAttachmentSizeMB(1);
    auto big = Info::make();
    big->setMediaData(NSData(std::vector<uint8_t>((1u << 20) + 1, 7)));
    big->setMediaFilenameExtension(std::string("bin"));
    // "Smaller than 1 MB": exactly the limit is too large, one byte less fits.
    auto limit = Info::make();
    limit->setMediaData(NSData(std::vector<uint8_t>(1u << 20, 7)));
    limit->setMediaFilenameExtension(std::string("bin"));
    auto fits = Info::make();
    fits->setMediaData(NSData(std::vector<uint8_t>((1u << 20) - 1, 7)));
    fits->setMediaFilenameExtension(std::string("png"));
    // Five bytes over the limit, this time in a file on disk instead of in memory.
    ASSERT_TRUE(NSDataWriteToFile(NSData(std::vector<uint8_t>((1u << 20) + 5, 1)),
                                  filesFolder.file("huge.jpeg"), true));
    auto bigTemporaryFile = Info::makeWithFileURL(NSURL::fileURLWithPath(filesFolder.file("huge.jpeg")));
    bigTemporaryFile->setUsesTemporaryFile(true);
    // This file is never created, so reading it fails whatever the limits are.
    auto missingFile = Info::makeWithFileURL(NSURL::fileURLWithPath(filesFolder.file("gone.pdf")));

    auto note = savedNote("note");
    RecordingManager manager;
    manager.saveAttachments({big, limit, fits, bigTemporaryFile, missingFile}, note, nullptr, nullptr);
    auto result = manager.lastSaveResult();
    EXPECT_EQ(result.insertedAttachmentCount, 1u);
    // Both lists hold the original description objects in the order they were passed, so a caller
    // can tell which item was left out and why.
    EXPECT_EQ(result.skippedForSize, (std::vector<std::shared_ptr<Info>>{big, limit, bigTemporaryFile}));
    // A file that cannot be read is reported, not silently dropped.
    EXPECT_EQ(result.failed, (std::vector<std::shared_ptr<Info>>{missingFile}));
    ASSERT_EQ(note->visibleTopLevelAttachments().size(), 1u);
    EXPECT_EQ(note->visibleTopLevelAttachments()[0]->typeUTI(), "public.data") << "its bytes are no PNG";
    EXPECT_FALSE(
        std::filesystem::exists(filesFolder.file("huge.jpeg"))); // our temporary file is cleaned up anyway
}

TEST_F(AddAttachmentsManager, RefusesDestinationsThatTakeNoNewContents) {
    RecordingManager manager;
    auto info = Info::make();
    info->setAttributedContentText(text("lost?"));
    // A new note needs a folder that can take it; null and the trash are both turned down before
    // the overridable write, as the empty flag list shows.
    EXPECT_FALSE(manager.saveAttachmentsToNewNote({info}, nullptr, nullptr, nullptr));
    EXPECT_FALSE(manager.saveAttachmentsToNewNote({info}, account->trashFolder(), nullptr, nullptr));
    EXPECT_TRUE(manager.fetchFlags.empty());

    auto trashed = savedNote("in the trash");
    trashed->setFolder(account->trashFolder());
    // Saved first, so the trash is also where the fetching write finds the note.
    save();
    manager.saveAttachments({info}, trashed, text("more"), nullptr);
    // For an existing note the refusal comes later than for a new one: the write is entered, and
    // the error is set inside it.
    EXPECT_EQ(manager.fetchFlags, (std::vector<bool>{true}));
    EXPECT_EQ(trashed->plainText(), "in the trash");
    EXPECT_TRUE(manager.lastSaveResult().error);
    EXPECT_EQ(storedText(trashed->identifier()), "in the trash");
}

TEST_F(AddAttachmentsManager, ANewNoteIsKeptOnlyWhenSomethingIsWrittenIntoIt) {
    SVCloudConfiguration::sharedConfiguration().setMaximumAttachmentSizeMB(1);
    auto tooLarge = Info::make();
    // Exactly the limit of 1 MB, which already counts as too large.
    tooLarge->setMediaData(NSData(std::vector<uint8_t>(1u << 20, 7)));
    tooLarge->setMediaFilenameExtension(std::string("bin"));
    auto unreadable = Info::makeWithFileURL(NSURL::fileURLWithPath(filesFolder.file("gone.pdf")));
    struct Case {
        const char* name;
        SVAddAttachmentsManagerAttachmentInfos infos;
        // How many items the result must list under each reason, so the caller can still explain
        // why no note was made.
        size_t skipped, failed;
    };
    const std::vector<Case> cases{
        {"nothing shared", {}, 0, 0},
        {"a description with nothing in it", {Info::make()}, 0, 0},
        {"only a file that is too large", {tooLarge}, 1, 0},
        {"only a file that cannot be read", {unreadable}, 0, 1},
    };
    // Taken once for all rows: none of them may leave a note behind, so the count must stay the
    // same throughout.
    const size_t before = storedNoteCount();
    for (const auto& c : cases) {
        RecordingManager manager;
        // The text after is empty, not null, and must not count as something to keep a note for.
        EXPECT_FALSE(manager.saveAttachmentsToNewNote(c.infos, folder, nullptr, text(""))) << c.name;
        auto result = manager.lastSaveResult();
        EXPECT_FALSE(result.note) << c.name;
        EXPECT_EQ(result.writtenCount(), 0u) << c.name;
        EXPECT_EQ(result.skippedForSize.size(), c.skipped) << c.name;
        EXPECT_EQ(result.failed.size(), c.failed) << c.name;
        // A new note given up must also leave the context without pending changes, or the next
        // save would write it.
        EXPECT_FALSE(context->hasChanges()) << c.name;
        EXPECT_EQ(storedNoteCount(), before) << c.name;
    }
}

TEST_F(AddAttachmentsManager, ADestinationAnotherProcessChangedGetsNothingAndNothingIsLeftBehind) {
    struct Case {
        const char* name;
        // Chooses the call: true saves to a new note in the folder, false adds to the existing
        // note.
        bool newNote;
        // Runs on the other context's own copies of the note and folder, which are then saved
        // there.
        std::function<void(NSManagedObjectContext&, SVNote&, SVFolder&)> change;
        int64_t code;
    };
    const std::vector<Case> cases{
        {"note deleted", false,
         [](NSManagedObjectContext& c, SVNote& n, SVFolder&) { c.deleteObject(n.self<SVNote>()); },
         NSFileNoSuchFileError},
        {"note sent to the trash", false,
         [](NSManagedObjectContext&, SVNote& n, SVFolder&) { n.setFolder(n.account()->trashFolder()); },
         SVErrorCodeNoteLocked},
        {"note made read-only", false,
         [](NSManagedObjectContext&, SVNote& n, SVFolder&) {
             // All three are set together: the note is shared, belongs to someone else, and is
             // read-only for this user.
             n.setSharedRootObject(true);
             n.setOwnerUserRecordName("_someoneElse");
             n.setSharedReadOnly(true);
         },
         SVErrorCodeNoteLocked},
        {"folder deleted", true,
         [](NSManagedObjectContext& c, SVNote&, SVFolder& f) { c.deleteObject(f.self<SVFolder>()); },
         NSFileNoSuchFileError},
    };
    for (const auto& c : cases) {
        // Each row gets its own folder and note, so a deletion in one does not affect the next.
        auto target = SVFolder::newFolderInAccount(account);
        ASSERT_TRUE(target);
        auto note = SVNote::newEmptyNoteInFolder(target);
        note->setAttributedString(NSAttributedString("kept as it was"));
        // Has to come before the second context is opened, which finds the note and the folder by
        // identifier in the store.
        save();
        // A link made in the temporary note, as extraction makes them.
        auto temporary = SVNote::newEmptyNoteInFolder(folder);
        auto link = temporary->addURLAttachmentWithURL(*NSURL::URLWithString("https://example.com/"));
        save();
        auto linkInfo = Info::make();
        linkInfo->setAttachment(link);

        auto other = openContext();
        auto theirNote = SVNote::noteWithIdentifier(note->identifier(), *other->managedObjectContext());
        auto theirFolder =
            SVFolder::folderWithIdentifier(target->identifier(), *other->managedObjectContext());
        ASSERT_TRUE(theirNote && theirFolder) << c.name;
        c.change(*other->managedObjectContext(), *theirNote, *theirFolder);
        ASSERT_TRUE(other->managedObjectContext()->save()) << c.name;

        // Counted after the other side has saved, so its deletions are already included and any
        // difference comes from the manager alone.
        const size_t notesBefore = storedNoteCount();
        RecordingManager manager;
        if (c.newNote)
            EXPECT_FALSE(manager.saveAttachmentsToNewNote({linkInfo}, target, text("typed"), nullptr))
                << c.name;
        else
            manager.saveAttachments({linkInfo}, note, text("typed"), nullptr);
        auto result = manager.lastSaveResult();
        // Stops the test here if there is no error, because the next line reads its code.
        ASSERT_TRUE(result.error) << c.name;
        EXPECT_EQ(result.error->code(), c.code) << c.name;
        EXPECT_FALSE(result.note) << c.name;
        // The link stays where it was, and a later save of the context writes nothing of this one.
        EXPECT_EQ(link->note(), temporary) << c.name;
        // Flushes whatever the failed attempt might have left in the context; the count after it
        // would then show an extra note.
        ASSERT_TRUE(context->save()) << c.name;
        EXPECT_EQ(storedNoteCount(), notesBefore) << c.name;
        // A deleted note has no stored text to compare, so only the rows where the note still
        // exists are read back.
        if (!c.newNote && c.code != NSFileNoSuchFileError) {
            EXPECT_EQ(storedText(note->identifier()), "kept as it was") << c.name;
        }
    }
}

TEST_F(AddAttachmentsManager, TheLimitsCountWhatTheSaveWrites) {
    auto textOnly = Info::make();
    textOnly->setAttributedContentText(text("z"));
    auto data = Info::make();
    data->setMediaData(NSData::fromString("bytes"));
    data->setMediaFilenameExtension(std::string("bin"));
    // "abc" + "\n" "x" "\n" "z" "\n" <attachment> "\n" "y" = 3 + 8 units.
    const SVAddAttachmentsManagerAttachmentInfos infos{textOnly, data};
    // The pieces are "\nx", "\nz", a line break with the attachment character, and "\ny", two
    // units each. When the existing text ends in a line break the first separator falls away,
    // which gives 7.
    EXPECT_EQ(SVAddAttachmentsManager::lengthOfInsertion(infos, text("x"), text("y"), u"abc"), 8u);
    // No leading line break after a finished paragraph; before the closing empty line either.
    EXPECT_EQ(SVAddAttachmentsManager::lengthOfInsertion(infos, text("x"), text("y"), u"abc\n"), 7u);
    EXPECT_EQ(SVAddAttachmentsManager::lengthOfInsertion(infos, text("x"), text("y"), u"abc\n\n"), 7u);
    // With nothing to insert there is no separator either, even though "abc" is an unfinished
    // paragraph.
    EXPECT_EQ(SVAddAttachmentsManager::lengthOfInsertion({}, nullptr, nullptr, u"abc"), 0u);
    EXPECT_EQ(SVAddAttachmentsManager::attachmentCount(infos), 1u);

    // The finished note has 3 + 8 = 11 units. It is written with a maximum of 12 and refused at
    // 11, so the length has to stay below the maximum.
    for (auto [maximum, written] : std::vector<std::pair<NSUInteger, bool>>{{12, true}, {11, false}}) {
        SVCloudConfiguration::sharedConfiguration().setMaxNoteTextLength(maximum);
        auto note = savedNote("abc");
        RecordingManager manager;
        manager.saveAttachments(infos, note, text("x"), text("y"));
        auto result = manager.lastSaveResult();
        EXPECT_EQ(!result.error, written) << maximum;
        // A refused save leaves the note at its 3 units; no part of the text goes in.
        EXPECT_EQ(note->textLength(), written ? 11u : 3u) << maximum;
        if (!written) {
            EXPECT_EQ(result.error->code(), SVErrorCodeNoteLengthExceeded);
            EXPECT_TRUE(note->visibleTopLevelAttachments().empty()); // no attachment made for nothing
        }
    }
    // Lifts the text maximum of 11 again, so that only the attachment limit can refuse the saves
    // that follow.
    SVCloudConfiguration::sharedConfiguration().resetToDefaults();

    // Text is no attachment: a note at the attachment maximum still takes text.
    SVCloudConfiguration::sharedConfiguration().setMaxAttachmentsPerNote(1);
    auto full = savedNote("full");
    RecordingManager manager;
    manager.saveAttachments({data}, full, nullptr, nullptr);
    ASSERT_EQ(full->visibleTopLevelAttachments().size(), 1u);
    // Text alone goes through with the attachment count already full.
    manager.saveAttachments({textOnly}, full, nullptr, nullptr);
    EXPECT_FALSE(manager.lastSaveResult().error);
    manager.saveAttachments({data}, full, nullptr, nullptr);
    ASSERT_TRUE(manager.lastSaveResult().error);
    EXPECT_EQ(manager.lastSaveResult().error->code(), SVErrorCodeTooManyAttachments);
    EXPECT_EQ(full->visibleTopLevelAttachments().size(), 1u);
}

TEST_F(AddAttachmentsManager, PicturesAreStoredWithTheirPixelSize) {
    // The three pictures have different, unequal sides, so swapped dimensions or a mixed-up order
    // would show. They arrive as a file, as encoded bytes and as an image object.
    ASSERT_TRUE(NSDataWriteToFile(*CGImageEncodeJPEG(*opaqueImage(5, 7)->cgImage()),
                                  filesFolder.file("tall.jpeg"), true));
    auto file = Info::makeWithFileURL(NSURL::fileURLWithPath(filesFolder.file("tall.jpeg")));
    auto data = Info::make();
    data->setMediaData(*CGImageEncodePNG(*opaqueImage(9, 4)->cgImage()));
    data->setMediaFilenameExtension(std::string("png"));
    auto image = Info::make();
    image->setImage(opaqueImage(6, 3));
    auto note = savedNote("pictures");
    RecordingManager manager;
    manager.saveAttachments({file, data, image}, note, nullptr, nullptr);
    auto attachments = attachmentsInTextOrder(note);
    ASSERT_EQ(attachments.size(), 3u);
    EXPECT_EQ(attachments[0]->size(), NSMakeSize(5, 7));
    EXPECT_EQ(attachments[1]->size(), NSMakeSize(9, 4));
    EXPECT_EQ(attachments[2]->size(), NSMakeSize(6, 3));
}

TEST(AddAttachmentsManagerInfo, DescribesFilesDataAndTypes) {
    TemporaryDirectory files;
    // The content is just five digits: type and extension here come from the file name, and the
    // extension keeps its capitals.
    ASSERT_TRUE(NSDataWriteToFile(NSData::fromString("12345"), files.file("photo.JPG"), true));
    auto photo = Info::makeWithFileURL(NSURL::fileURLWithPath(files.file("photo.JPG")));
    EXPECT_EQ(photo->mediaUTI(), "public.jpeg");
    EXPECT_EQ(photo->mediaFilenameExtension(), "JPG");
    EXPECT_EQ(photo->title(), "photo.JPG");
    EXPECT_EQ(photo->mediaSize(), 5u);
    // Never written to disk, so the description must cope with a file that is missing and a name
    // without an extension.
    auto plain = Info::makeWithFileURL(NSURL::fileURLWithPath(files.file("README")));
    EXPECT_EQ(plain->mediaUTI(), "public.data");
    EXPECT_FALSE(plain->mediaFilenameExtension());
    EXPECT_FALSE(plain->mediaSize()); // no such file
    // Through a symbolic link, the size of the file it names; a link to nothing has none.
    std::filesystem::create_symlink(files.file("photo.JPG"), files.file("link.jpeg"));
    std::filesystem::create_symlink(files.file("nothing.jpeg"), files.file("dangling.jpeg"));
    // A directory behind a link has no media size either, even though the target exists and the
    // link is named like a picture.
    std::filesystem::create_directory(files.file("folder"));
    std::filesystem::create_symlink(files.file("folder"), files.file("folder-link.jpeg"));
    EXPECT_EQ(Info::makeWithFileURL(NSURL::fileURLWithPath(files.file("link.jpeg")))->mediaSize(), 5u);
    EXPECT_FALSE(Info::makeWithFileURL(NSURL::fileURLWithPath(files.file("dangling.jpeg")))->mediaSize());
    EXPECT_FALSE(Info::makeWithFileURL(NSURL::fileURLWithPath(files.file("folder-link.jpeg")))->mediaSize());

    // Type and extension may each be missing. The extension wins over a general type such as
    // public.data, supplies the type when none is given, and with neither the answer falls back to
    // public.data.
    struct Case {
        std::optional<std::string> uti, extension;
        const char* expected;
    } cases[] = {
        {"public.data", "png", "public.png"}, // the extension names the real type
        {"com.adobe.pdf", std::nullopt, "com.adobe.pdf"},
        {"public.image", "pdf", "public.image"}, // an extension of another kind does not win
        {std::nullopt, "mov", "public.mov-movie"},
        {std::nullopt, std::nullopt, "public.data"},
    };
    for (auto& c : cases) {
        Info info;
        info.setMediaUTI(c.uti);
        info.setMediaFilenameExtension(c.extension);
        EXPECT_EQ(info.effectiveTypeIdentifier(), c.expected);
    }

    // Text and title both contain the searched word, so one search shows that the description
    // repeats neither.
    Info secret;
    secret.setAttributedContentText(text("private words"));
    secret.setTitle(std::string("private title"));
    EXPECT_EQ(secret.description().find("private"), std::string::npos);
}

} // namespace
