// A locked note seals its attachments with it: the media file, the title, the summary and the
// source link are nowhere in the clear below the store folder, they read back only while the
// note is open, and a note holding a kind a locked note cannot hold is not locked.
#include "StoreTestSupport.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/crypto/SVCryptor.h"
#include <fstream>
#include <future>

namespace {

std::string everyFileBelow(const std::string& folder) {
    std::string all;
    for (auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        all += std::string(std::istreambuf_iterator<char>(in), {});
        all += '\n' + entry.path().string() + '\n'; // names count too
    }
    return all;
}

class LockedAttachments : public StoreTest {
protected:
    void TearDown() override {
        SVCryptor::deauthenticateAllNotes();
        StoreTest::TearDown();
    }
    // Bytes no file of the store holds by chance.
    const std::string picture = "\x89PNG-the-harbour-map-pixels-0451";
    const std::string title = "Harbour map of the smugglers";
    const std::string link = "https://secret.example/harbour";
    const std::string summary = "where the boats hide";
};

TEST_F(LockedAttachments, ANoteLockedWithAPictureLeavesNothingOfItInTheClear) {
    auto note = newNote("Boats\nsee the map");
    std::string identifier;
    {
        auto attachment = note->addAttachmentWithUTI(kSVUTIPNG);
        ASSERT_TRUE(attachment);
        auto media =
            SVMedia::newMediaWithData(NSData::fromString(picture), "harbour-map-smugglers.png", attachment);
        ASSERT_TRUE(media.has_value());
        attachment->setTitle(title);
        attachment->setSummary(summary);
        attachment->setURL(NSURL::URLWithString(link));
        identifier = attachment->identifier();
    }
    save();
    ASSERT_NE(everyFileBelow(storeFolder.path()).find(picture), std::string::npos)
        << "the test finds clear bytes";

    ASSERT_TRUE(note->lockWithPassphrase("lantern").has_value());
    save();
    SVCryptor::deauthenticateAllNotes();
    auto files = everyFileBelow(storeFolder.path());
    for (const auto& secret : {picture, title, link, summary, std::string("harbour-map-smugglers")})
        EXPECT_EQ(files.find(secret), std::string::npos) << secret;

    // Another context, as another process: nothing while the note is closed, all once it is open.
    auto other = openContext();
    auto otherContext = other->managedObjectContext();
    auto attachment = SVAttachment::attachmentWithIdentifier(identifier, *otherContext);
    ASSERT_TRUE(attachment && attachment->media());
    EXPECT_FALSE(attachment->title());
    EXPECT_FALSE(attachment->URL());
    EXPECT_FALSE(attachment->media()->data());
    ASSERT_TRUE(attachment->note()->authenticateWithPassphrase("lantern").has_value());
    EXPECT_EQ(attachment->title(), title);
    EXPECT_EQ(attachment->summary(), summary);
    ASSERT_TRUE(attachment->URL());
    EXPECT_EQ(attachment->URL()->absoluteString(), link);
    ASSERT_TRUE(attachment->media()->data());
    EXPECT_EQ(attachment->media()->data()->toString(), picture);

    // Changes made while it is open are sealed too.
    attachment->setTitle(std::string("A new name for the map"));
    ASSERT_TRUE(attachment->media()->writeData(NSData::fromString(picture + "-retouched")).has_value());
    ASSERT_TRUE(other->save());
    files = everyFileBelow(storeFolder.path());
    EXPECT_EQ(files.find("A new name for the map"), std::string::npos);
    EXPECT_EQ(files.find("-retouched"), std::string::npos);
    EXPECT_EQ(attachment->title(), "A new name for the map");
    EXPECT_EQ(attachment->media()->data()->toString(), picture + "-retouched");
}

TEST_F(LockedAttachments, KindsALockedNoteCannotHoldAreRefused) {
    struct Case {
        const char* typeUTI;
        bool allowed;
    };
    const Case cases[] = {{kSVUTIURL.c_str(), false}, {"public.data", false},    {kSVUTITable.c_str(), false},
                          {kSVUTIJPEG.c_str(), true}, {kSVUTIPDF.c_str(), true}, {kSVUTIAudio.c_str(), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typeUTI);
        auto note = newNote("holder");
        ASSERT_TRUE(note->addAttachmentWithUTI(c.typeUTI));
        auto locked = note->lockWithPassphrase("lantern");
        EXPECT_EQ(locked.has_value(), c.allowed);
        EXPECT_EQ(note->isPasswordProtected(), c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(locked.error().code(), SVErrorCodeAttachmentNotAllowedInLockedNote);
        } else {
            // Once locked, the note takes no new attachment of a kind it cannot hold.
            EXPECT_FALSE(note->addAttachmentWithUTI(kSVUTIURL));
            EXPECT_TRUE(note->addAttachmentWithUTI(kSVUTIPNG));
        }
    }
}

// The rendered preview of a locked note's picture and the text of its tags are sealed as well:
// stored previews are stored again sealed as the note is locked, and new ones are sealed.
TEST_F(LockedAttachments, PreviewImagesAndTagTextOfALockedNoteAreSealed) {
    const std::string preview = "\x89PNG-preview-of-the-cove-8813";
    const std::string tag = "smugglerscove";
    auto note = newNote("Boats\nsee the map");
    std::string attachmentIdentifier, tokenIdentifier;
    {
        auto attachment = note->addAttachmentWithUTI(kSVUTIPNG);
        ASSERT_TRUE(attachment);
        ASSERT_TRUE(
            SVMedia::newMediaWithData(NSData::fromString(picture), "map.png", attachment).has_value());
        ASSERT_TRUE(
            attachment->addZiravazImage(NSData::fromString(preview), NSMakeSize(40, 30), 2.0).has_value());
        auto token =
            SVInlineAttachment::newInlineAttachmentWithIdentifier({}, kSVInlineAttachmentUTIHashtag, note);
        ASSERT_TRUE(token);
        token->setAltText("#" + tag);
        token->setTokenContentIdentifier(tag);
        attachmentIdentifier = attachment->identifier();
        tokenIdentifier = token->identifier();
    }
    save();
    auto files = everyFileBelow(storeFolder.path());
    ASSERT_NE(files.find(preview), std::string::npos) << "the test finds clear bytes";
    ASSERT_NE(files.find(tag), std::string::npos);

    ASSERT_TRUE(note->lockWithPassphrase("lantern").has_value());
    save();
    SVCryptor::deauthenticateAllNotes();
    files = everyFileBelow(storeFolder.path());
    EXPECT_EQ(files.find(preview), std::string::npos);
    EXPECT_EQ(files.find(tag), std::string::npos);

    auto other = openContext();
    auto otherContext = other->managedObjectContext();
    auto attachment = SVAttachment::attachmentWithIdentifier(attachmentIdentifier, *otherContext);
    auto token = SVInlineAttachment::inlineAttachmentWithIdentifier(tokenIdentifier, *otherContext);
    ASSERT_TRUE(attachment && token);
    EXPECT_FALSE(token->altText());
    EXPECT_FALSE(token->tokenContentIdentifier());
    auto loadPreview = [&] {
        std::promise<std::optional<NSData>> loaded;
        (void)attachment->loadZiravazImageWithMinSize(
            NSMakeSize(10, 10), 1.0,
            [&](std::optional<SVAttachmentZiravazImageInfo>, std::optional<NSData> data) {
                loaded.set_value(data);
            });
        return loaded.get_future().get();
    };
    EXPECT_FALSE(loadPreview()) << "nothing while the note is closed";

    ASSERT_TRUE(attachment->note()->authenticateWithPassphrase("lantern").has_value());
    EXPECT_EQ(token->altText(), "#" + tag);
    EXPECT_EQ(token->tokenContentIdentifier(), tag);
    auto opened = loadPreview();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->toString(), preview);
    ASSERT_EQ(attachment->ziravazImages().size(), 1u);
    EXPECT_EQ(attachment->ziravazImages()[0].scale, 2.0);

    // A preview made while it is open is sealed as it is written.
    ASSERT_TRUE(attachment->addZiravazImage(NSData::fromString(preview + "-larger"), NSMakeSize(80, 60), 2.0)
                    .has_value());
    ASSERT_TRUE(other->save());
    EXPECT_EQ(everyFileBelow(storeFolder.path()).find("-larger"), std::string::npos);
}

} // namespace
