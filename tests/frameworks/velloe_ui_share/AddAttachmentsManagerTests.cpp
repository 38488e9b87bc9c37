#include "ShareTestSupport.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSString.h"
#include "imageio/ImageIO.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_ui/share/SVAddAttachmentsManager.h"
#include <gtest/gtest.h>

namespace {

using Info = SVAddAttachmentsManagerAttachmentInfo;

// Records every store write and whether it ran inside the subclass's wrapper, as a subclass that
// takes a lock around the write would.
class RecordingManager : public SVAddAttachmentsManager {
public:
    using SVAddAttachmentsManager::saveAttachments;
    void saveAttachments(const SVAddAttachmentsManagerAttachmentInfos& attachments,
                         const std::shared_ptr<SVNote>& note,
                         const std::shared_ptr<NSAttributedString>& textBefore,
                         const std::shared_ptr<NSAttributedString>& textAfter, bool fetchFirst) override {
        fetchFlags.push_back(fetchFirst);
        insideWrapper = true;
        SVAddAttachmentsManager::saveAttachments(attachments, note, textBefore, textAfter, fetchFirst);
        insideWrapper = false;
    }
    // Counts the context's store writes by where they happen.
    void watch(NSManagedObjectContext& context) {
        context.setSaveTestHook([this]() -> std::expected<void, NSError> {
            ++(insideWrapper ? writesInside : writesOutside);
            return {};
        });
    }
    std::vector<bool> fetchFlags;
    bool insideWrapper = false;
    int writesInside = 0, writesOutside = 0;
};

std::shared_ptr<NSAttributedString> text(const char* utf8) {
    return std::make_shared<NSAttributedString>(utf8);
}

std::shared_ptr<NSImage> opaqueImage(size_t width, size_t height) {
    std::vector<uint8_t> pixels(width * height * 4, 200);
    return NSImage::imageWithCGImage(CGImage::make(width, height, std::move(pixels)),
                                     NSSize{static_cast<CGFloat>(width), static_cast<CGFloat>(height)});
}

// The note's attachments in text order.
std::vector<std::shared_ptr<SVAttachment>> attachmentsInTextOrder(const std::shared_ptr<SVNote>& note) {
    auto attachments = note->visibleTopLevelAttachments();
    std::sort(attachments.begin(), attachments.end(), [&](auto& a, auto& b) {
        return note->rangeForAttachment(*a).location < note->rangeForAttachment(*b).location;
    });
    return attachments;
}

class AddAttachmentsManager : public ShareStoreTest {};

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
    temporaryFileInfo->setUsesTemporaryFile(true);

    auto dataInfo = Info::make();
    dataInfo->setMediaData(NSData::fromString("png bytes"));
    dataInfo->setMediaUTI(std::string("public.data"));
    dataInfo->setMediaFilenameExtension(std::string("png"));

    auto imageInfo = Info::make();
    imageInfo->setImage(opaqueImage(6, 3));

    auto mapInfo = Info::make();
    mapInfo->setMetadata(NSDictionary{
        {SVAttachmentMetadataMapItemDataKey, NSAny(NSData::fromString("map").base64EncodedString())}});

    auto textInfo = Info::make();
    textInfo->setAttributedContentText(text("Shared words"));

    RecordingManager manager;
    manager.watch(*context);
    auto note = manager.saveAttachmentsToNewNote(
        {linkInfo, fileInfo, temporaryFileInfo, dataInfo, imageInfo, mapInfo, textInfo, Info::make()}, folder,
        text("Before"), text("After"));
    ASSERT_TRUE(note);
    EXPECT_EQ(manager.fetchFlags, (std::vector<bool>{false})); // a new note has nothing to read back
    EXPECT_EQ(manager.writesInside, 1);
    EXPECT_EQ(manager.writesOutside, 0);
    context->setSaveTestHook(nullptr);
    EXPECT_EQ(note->folder(), folder);

    std::u16string c(1, u'\uFFFC');
    EXPECT_EQ(note->attributedString().string(), u"Before\n" + c + u"\n" + c + u"\n" + c + u"\n" + c + u"\n" +
                                                     c + u"\n" + c + u"\nShared words\nAfter");
    auto attachments = attachmentsInTextOrder(note);
    ASSERT_EQ(attachments.size(), 6u);
    std::vector<std::string> types;
    for (auto& attachment : attachments)
        types.push_back(attachment->typeUTI());
    EXPECT_EQ(types, (std::vector<std::string>{"public.url", "com.adobe.pdf", "public.jpeg", "public.png",
                                               "public.jpeg", kSVUTIMapItem}));
    EXPECT_EQ(attachments[0], link); // moved, not copied
    EXPECT_EQ(link->note(), note);
    EXPECT_EQ(attachments[1]->media()->data()->toString(), "%PDF-1.4 report");
    EXPECT_EQ(attachments[1]->title(), "Report.pdf");
    EXPECT_EQ(attachments[3]->media()->data()->toString(), "png bytes");
    EXPECT_TRUE(attachments[3]->media()->filename().ends_with(".png"));
    auto jpeg = CGImageDecode(*attachments[4]->media()->data());
    ASSERT_TRUE(jpeg);
    EXPECT_EQ((*jpeg)->width(), 6u);
    EXPECT_EQ(attachments[5]->metadata(), *mapInfo->metadata());

    // Our temporary file is gone once saved; the user's file stays.
    EXPECT_FALSE(std::filesystem::exists(filesFolder.file("shot.jpeg")));
    EXPECT_TRUE(std::filesystem::exists(filesFolder.file("Report.pdf")));

    auto result = manager.lastSaveResult();
    EXPECT_EQ(result.insertedAttachmentCount, 6u);
    EXPECT_EQ(result.insertedTextCount, 1u);
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(result.skippedForSize.empty());
    // Written to the store, not only to the context.
    EXPECT_FALSE(context->hasChanges());
    auto stored = storedText(note->identifier());
    EXPECT_NE(stored.find("Before"), std::string::npos);
    EXPECT_NE(stored.find("Shared words\nAfter"), std::string::npos);
}

TEST_F(AddAttachmentsManager, ExistingNotesGetTheItemsAtTheEndThroughTheFetchingWrite) {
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
        manager.saveAttachments({}, note, text("xyz"), nullptr);
        context->setSaveTestHook(nullptr);
        EXPECT_EQ(manager.fetchFlags, (std::vector<bool>{true}));
        EXPECT_EQ(manager.writesInside, 1);
        EXPECT_EQ(manager.writesOutside, 0);
        EXPECT_EQ(note->attributedString().string(), c.expected) << c.existing;
        EXPECT_EQ(storedText(note->identifier()), NSUTF8(c.expected));
    }
    // Nothing to add writes nothing.
    auto note = savedNote("same");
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
    EXPECT_EQ(storedText(note->identifier()), "one two\nthree");
}

TEST_F(AddAttachmentsManager, MediaLargerThanTheNoteAllowsIsLeftOut) {
    SVCloudConfiguration::sharedConfiguration().setMaximumAttachmentSizeMB(1);
    auto big = Info::make();
    big->setMediaData(NSData(std::vector<uint8_t>((1u << 20) + 1, 7)));
    big->setMediaFilenameExtension(std::string("bin"));
    auto limit = Info::make();
    limit->setMediaData(NSData(std::vector<uint8_t>(1u << 20, 7)));
    limit->setMediaFilenameExtension(std::string("png"));
    ASSERT_TRUE(NSDataWriteToFile(NSData(std::vector<uint8_t>((1u << 20) + 5, 1)),
                                  filesFolder.file("huge.jpeg"), true));
    auto bigTemporaryFile = Info::makeWithFileURL(NSURL::fileURLWithPath(filesFolder.file("huge.jpeg")));
    bigTemporaryFile->setUsesTemporaryFile(true);
    auto missingFile = Info::makeWithFileURL(NSURL::fileURLWithPath(filesFolder.file("gone.pdf")));

    auto note = savedNote("note");
    RecordingManager manager;
    manager.saveAttachments({big, limit, bigTemporaryFile, missingFile}, note, nullptr, nullptr);
    auto result = manager.lastSaveResult();
    EXPECT_EQ(result.insertedAttachmentCount, 1u);
    EXPECT_EQ(result.skippedForSize, (std::vector<std::shared_ptr<Info>>{big, bigTemporaryFile}));
    ASSERT_EQ(note->visibleTopLevelAttachments().size(), 1u);
    EXPECT_EQ(note->visibleTopLevelAttachments()[0]->typeUTI(), "public.png");
    EXPECT_FALSE(
        std::filesystem::exists(filesFolder.file("huge.jpeg"))); // our temporary file is cleaned up anyway
}

TEST_F(AddAttachmentsManager, RefusesDestinationsThatTakeNoNewContents) {
    RecordingManager manager;
    auto info = Info::make();
    info->setAttributedContentText(text("lost?"));
    EXPECT_FALSE(manager.saveAttachmentsToNewNote({info}, nullptr, nullptr, nullptr));
    EXPECT_FALSE(manager.saveAttachmentsToNewNote({info}, account->trashFolder(), nullptr, nullptr));
    EXPECT_TRUE(manager.fetchFlags.empty());

    auto trashed = savedNote("in the trash");
    trashed->setFolder(account->trashFolder());
    save();
    manager.saveAttachments({info}, trashed, text("more"), nullptr);
    EXPECT_EQ(manager.fetchFlags, (std::vector<bool>{true}));
    EXPECT_EQ(trashed->plainText(), "in the trash");
    EXPECT_TRUE(manager.lastSaveResult().error);
    EXPECT_EQ(storedText(trashed->identifier()), "in the trash");
}

TEST(AddAttachmentsManagerInfo, DescribesFilesDataAndTypes) {
    TemporaryDirectory files;
    ASSERT_TRUE(NSDataWriteToFile(NSData::fromString("12345"), files.file("photo.JPG"), true));
    auto photo = Info::makeWithFileURL(NSURL::fileURLWithPath(files.file("photo.JPG")));
    EXPECT_EQ(photo->mediaUTI(), "public.jpeg");
    EXPECT_EQ(photo->mediaFilenameExtension(), "JPG");
    EXPECT_EQ(photo->title(), "photo.JPG");
    EXPECT_EQ(photo->mediaSize(), 5u);
    auto plain = Info::makeWithFileURL(NSURL::fileURLWithPath(files.file("README")));
    EXPECT_EQ(plain->mediaUTI(), "public.data");
    EXPECT_FALSE(plain->mediaFilenameExtension());
    EXPECT_FALSE(plain->mediaSize()); // no such file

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

    Info secret;
    secret.setAttributedContentText(text("private words"));
    secret.setTitle(std::string("private title"));
    EXPECT_EQ(secret.description().find("private"), std::string::npos);
}

} // namespace
