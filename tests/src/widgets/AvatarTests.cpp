// Contacts made for share participants and their avatar images with the process-wide cache.
#include "appkit/NSApplication.h"
#include "contacts/CNContactStore.h"
#include "velloe_ui/CNAvatarImageRenderer+SVUI.h"
#include "velloe_ui/CNContact+SVUI.h"
#include <gtest/gtest.h>

namespace {

// Either part may be absent: a nullopt name and a null lookup info are handed on as they are, so
// most callers here pass just a name.
std::shared_ptr<CKShareParticipant>
participant(std::optional<NSPersonNameComponents> name,
            std::shared_ptr<CKUserIdentityLookupInfo> lookupInfo = nullptr) {
    return std::make_shared<CKShareParticipant>(
        std::make_shared<CKUserIdentity>(std::nullopt, lookupInfo, name));
}

NSPersonNameComponents named(std::string given, std::string family) {
    NSPersonNameComponents name;
    name.givenName = std::move(given);
    name.familyName = std::move(family);
    return name;
}

// The avatar cache and the application's layout direction belong to the whole process, so the
// fixture clears the one and resets the other. Without that, an image drawn by one test could
// answer a lookup in the next, and the exact count checks would depend on test order.
class AvatarTest : public ::testing::Test {
protected:
    void SetUp() override { sv_avatarImageCache().removeAllObjects(); }
    // GoogleTest runs this even after a failed ASSERT has left the test body early, so the
    // right-to-left setting made halfway through one test can't leak into the next.
    void TearDown() override {
        sv_avatarImageCache().removeAllObjects();
        NSApplication::sharedApplication()->setUserInterfaceLayoutDirection(
            NSUserInterfaceLayoutDirection::LeftToRight);
    }
    static constexpr NSSize kSize{20, 20};
};

TEST_F(AvatarTest, ContactsCarryTheLookupInfoAndNamesOfTheirParticipants) {
    auto contacts = sv_contactsForShareParticipants({
        participant(named("Ana", "Ruiz"),
                    CKUserIdentityLookupInfo::lookupInfoWithEmailAddress("ana@example.com")),
        participant(named("Bo", "Lind"),
                    CKUserIdentityLookupInfo::lookupInfoWithPhoneNumber("+41 44 000 00 00")),
        participant(std::nullopt, CKUserIdentityLookupInfo::lookupInfoWithEmailAddress("")),
    });
    ASSERT_EQ(contacts.size(), 3u);
    ASSERT_EQ(contacts[0]->emailAddresses().size(), 1u);
    EXPECT_EQ(contacts[0]->emailAddresses()[0].label, CNContactEmailAddressesKey);
    EXPECT_EQ(contacts[0]->emailAddresses()[0].value, "ana@example.com");
    EXPECT_TRUE(contacts[0]->phoneNumbers().empty());
    EXPECT_EQ(contacts[0]->givenName(), "Ana");
    EXPECT_EQ(contacts[0]->familyName(), "Ruiz");
    ASSERT_EQ(contacts[1]->phoneNumbers().size(), 1u);
    EXPECT_EQ(contacts[1]->phoneNumbers()[0].label, CNContactPhoneNumbersKey);
    EXPECT_EQ(contacts[1]->phoneNumbers()[0].value->stringValue(), "+41 44 000 00 00");
    // An empty address yields no entry at all, not an entry with an empty value.
    EXPECT_TRUE(contacts[2]->emailAddresses().empty());
    EXPECT_EQ(contacts[2]->givenName(), "");

    // A participant without a name still gets an avatar: a silhouette.
    auto images = sv_avatarImagesForContacts({contacts[2]}, kSize);
    ASSERT_EQ(images.size(), 1u);
    // The name gives the size in pixels: 20 points at two pixels per point make 40.
    EXPECT_EQ(images[0]->cgImage()->name(), "avatar silhouette 40x40");
}

TEST_F(AvatarTest, AvatarsAreInitialsInACircleAtTheScreenScale) {
    // The lower-case "ana" is deliberate input: the description expected below is "AR", so the
    // initials are capitalised.
    auto images = sv_avatarImagesForShareParticipants({participant(named("ana", "Ruiz"))}, kSize);
    ASSERT_EQ(images.size(), 1u);
    const auto& image = images[0];
    EXPECT_EQ(image->size().width, 20);
    EXPECT_EQ(image->accessibilityDescription(), "AR");
    const auto pixels = image->cgImage();
    ASSERT_TRUE(pixels && pixels->hasPixels());
    EXPECT_EQ(pixels->width(), 40u);
    // Component 3 is alpha. The disc's centre is at (20, 20) with a radius of 20 pixels: the
    // corner lies about 28 pixels away and is transparent, while (20, 2) lies 18 away and is
    // opaque.
    EXPECT_EQ(pixels->pixelAt(0, 0)[3], 0);    // outside the circle
    EXPECT_EQ(pixels->pixelAt(20, 2)[3], 255); // inside, on the grey disc
    size_t inked = 0;
    for (size_t y = 0; y < 40; ++y)
        for (size_t x = 0; x < 40; ++x)
            inked += pixels->pixelAt(x, y)[0] == 0xFF ? 1 : 0;
    EXPECT_GT(inked, 20u); // the white initials

    NSApplication::sharedApplication()->setUserInterfaceLayoutDirection(
        NSUserInterfaceLayoutDirection::RightToLeft);
    // The 24-point size makes a key not used before, so the image is drawn under the new
    // direction. The initials stay "AR"; only the "rtl" suffix tells the two directions apart.
    auto rtl = sv_avatarImagesForShareParticipants({participant(named("Ana", "Ruiz"))}, NSSize{24, 24});
    ASSERT_EQ(rtl.size(), 1u);
    EXPECT_EQ(rtl[0]->cgImage()->name(), "avatar AR 48x48 rtl");
}

TEST_F(AvatarTest, TheCacheAnswersTheSameContactAndSizeUntilTheContactsChange) {
    auto first = sv_avatarImagesForShareParticipants({participant(named("Ana", "Ruiz"))}, kSize);
    auto again = sv_avatarImagesForShareParticipants({participant(named("Ana", "Ruiz"))}, kSize);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(again.size(), 1u);
    // Comparing shared pointers compares identity, so this passes only if the very same image
    // object comes back, not an equal drawing.
    EXPECT_EQ(first[0], again[0]); // a contact made anew for the same person finds the cached image

    auto larger = sv_avatarImagesForShareParticipants({participant(named("Ana", "Ruiz"))}, NSSize{40, 40});
    EXPECT_NE(larger[0], first[0]);
    EXPECT_EQ(larger[0]->size().width, 40);

    // The count is read right after the notification, so the cache has to be emptied before the
    // call returns. As `first` still holds the old image, the redrawn one can't reuse its address
    // and the pointer comparison stays meaningful.
    CNContactStore::standin_notifyDidChange();
    EXPECT_EQ(sv_avatarImageCache().count(), 0u);
    auto redrawn = sv_avatarImagesForShareParticipants({participant(named("Ana", "Ruiz"))}, kSize);
    EXPECT_NE(redrawn[0], first[0]);
}

TEST_F(AvatarTest, TheCacheKeepsTheTwentyMostRecentlyUsedAvatars) {
    auto person = [](int index) { return participant(named("P" + std::to_string(index), "X")); };
    auto keptFirst = sv_avatarImagesForShareParticipants({person(0)}, kSize);
    // Persons 0 to 19 fill the cache. Using 0 again leaves the order 1, 2, ..., 19, 0 from oldest
    // to newest use, so adding person 20 drops 1 and keeps 2.
    for (int index = 1; index < 20; ++index)
        sv_avatarImagesForShareParticipants({person(index)}, kSize);
    // Using the first again makes the second the least recently used.
    EXPECT_EQ(sv_avatarImagesForShareParticipants({person(0)}, kSize)[0], keptFirst[0]);
    sv_avatarImagesForShareParticipants({person(20)}, kSize);
    EXPECT_EQ(sv_avatarImageCache().count(), 20u);
    // The cache is asked directly because requesting the avatar would draw and store a missing
    // image, which would hide the eviction.
    EXPECT_FALSE(
        sv_avatarImageCache().objectForKey({sv_contactsForShareParticipants({person(1)})[0], kSize}));
    EXPECT_TRUE(sv_avatarImageCache().objectForKey({sv_contactsForShareParticipants({person(2)})[0], kSize}));
    EXPECT_EQ(sv_avatarImagesForShareParticipants({person(0)}, kSize)[0], keptFirst[0]);
}

} // namespace
