// Which account and folder are the default, across both stores and the stored choice.
#include "WidgetTestSupport.h"
#include "velloe_html/SVLegacyObjects.h"
#include "widgets/SVDefaultAccountUtilities.h"

namespace {

// The account helpers only insert objects; each test calls save() or saveHTML() itself, for the
// store it has changed, before it asks for the default account.
class DefaultAccountTest : public WidgetStoreTest {
protected:
    // The migration flag decides whether a modern account may stand in for an older one with the
    // same stored choice, so callers have to state it; the type defaults to CloudKit.
    std::shared_ptr<SVAccount> newCloudAccount(const std::string& identifier, bool didChooseToMigrate,
                                               int16_t type = SVAccountTypeCloudKit) {
        auto account = SVAccount::newAccountWithIdentifier(identifier, type, "Cloud", *context);
        account->setDidChooseToMigrate(didChooseToMigrate);
        return account;
    }
    // The parent identifier is what a stored choice is matched against: tests pass the same string
    // here and to setDefaultAccountIdentifier.
    std::shared_ptr<NFAccount> newHTMLServerAccount(const std::string& parentIdentifier) {
        auto account = htmlContext->insertNewObject<NFAccount>(NFEntityNameIMAPAccount);
        account->setName("Mail");
        account->setEnabled(true);
        account->setParentACAccountIdentifier(parentIdentifier);
        NFFolder::newFolderInAccount(account, "Notes");
        return account;
    }
    // The result is the common base type because the answer may come from either store. Passing
    // false hands over a null older context, even if that store has saved accounts.
    std::shared_ptr<NSManagedObject> defaultAccount(bool withHTMLContext = true) {
        return SVDefaultAccountUtilities::defaultAccountWithHTMLNoteContext(withHTMLContext ? htmlContext
                                                                                            : nullptr);
    }
};

TEST_F(DefaultAccountTest, WithoutAStoredChoiceTheModernFallbackAnswers) {
    auto local = localAccount();
    save();
    EXPECT_EQ(defaultAccount(), local);
    auto messages = log.messages(SVLogLevel::Debug, "Accounts");
    // The order of the messages matters: the settings lookup is logged first, with "(null)" for
    // the missing choice, and the account finally picked is logged last.
    EXPECT_EQ(messages.front(), "Retrieved default account ID from settings {accountID: (null)}");
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Falling back to default modern account"),
              messages.end());
    EXPECT_EQ(messages.back(),
              "Retrieved default account {accountID: " + local->objectID()->description() + "}");
}

TEST_F(DefaultAccountTest, TheDeviceLocalAccountFollowsTheMigrationFlag) {
    auto modernLocal = localAccount();
    auto htmlLocal = newHTMLLocalAccount();
    NFFolder::newFolderInAccount(htmlLocal, "Notes");
    save();
    saveHTML();
    // Both stores now hold a local account that this one identifier can mean. Nothing but the
    // migration flag changes between the two lookups: unset, the older store's account is the
    // answer; set, the modern one is.
    SVDefaultAccountUtilities::setDefaultAccountIdentifier(kSVDeviceLocalAccountIdentifier);

    EXPECT_EQ(defaultAccount(), htmlLocal);
    EXPECT_TRUE(log.contains("Fetching HTML local account"));

    SVSettingsUtilities::setBool(true, kSVDefaultsKeyDidMigrateLocalAccount);
    EXPECT_EQ(defaultAccount(), modernLocal);
    EXPECT_TRUE(log.contains("Fetching modern local account"));
}

TEST_F(DefaultAccountTest, AnUnmigratedModernAccountIsPassedOverForTheOlderStoresAccount) {
    localAccount();
    // This account shares its identifier with the older one below but has not chosen to migrate,
    // so a match on the identifier alone must not be enough.
    newCloudAccount("ACCOUNT-1", false);
    auto html = newHTMLServerAccount("ACCOUNT-1");
    save();
    saveHTML();
    SVDefaultAccountUtilities::setDefaultAccountIdentifier("ACCOUNT-1");

    EXPECT_EQ(defaultAccount(), html);
    EXPECT_TRUE(log.contains("Ignoring unmigrated modern account"));
    EXPECT_TRUE(log.contains("Fetching HTML account"));
    EXPECT_FALSE(log.contains("Using migrated modern account for HTML account"));
}

TEST_F(DefaultAccountTest, AnOlderStoreAccountThatMovedIsAnsweredByItsModernCounterpart) {
    localAccount();
    auto html = newHTMLServerAccount("SYSTEM-ACCOUNT");
    saveHTML();
    // The counterpart's identifier is derived from the older account and not from
    // "SYSTEM-ACCOUNT", so the stored choice reaches it only by way of the older account.
    auto counterpart = newCloudAccount(SVLegacyAccountUtilities::accountIdentifierForAccount(*html), false);
    save();
    SVDefaultAccountUtilities::setDefaultAccountIdentifier("SYSTEM-ACCOUNT");
    EXPECT_EQ(defaultAccount(), html);

    // The stored choice stays "SYSTEM-ACCOUNT" throughout; setting the flag is enough to turn the
    // answer from the older account to its counterpart.
    counterpart->setDidChooseToMigrate(true);
    save();
    // The first lookup passed over the counterpart, so its messages have to go before the absence
    // of the same messages can say something about the second lookup.
    log.clear();
    EXPECT_EQ(defaultAccount(), counterpart);
    EXPECT_FALSE(log.contains("Ignoring unmigrated modern account"));
    EXPECT_FALSE(log.contains("Fetching HTML account"));
}

TEST_F(DefaultAccountTest, WithoutTheOlderStoresContextOnlyTheModernStoreAnswers) {
    auto html = newHTMLServerAccount("SYSTEM-ACCOUNT");
    saveHTML();
    SVDefaultAccountUtilities::setDefaultAccountIdentifier("SYSTEM-ACCOUNT");
    auto local = localAccount();
    save();
    // The stored choice names an account that exists only in the older store. With a null context
    // the lookup falls back to the modern local account instead of failing; with the context the
    // choice is honoured again.
    EXPECT_EQ(defaultAccount(false), local);
    EXPECT_NE(defaultAccount(true), local);
}

TEST_F(DefaultAccountTest, TheDefaultFolderIsTheDefaultAccountsOwn) {
    auto local = localAccount();
    save();
    EXPECT_EQ(SVDefaultAccountUtilities::defaultFolderWithHTMLNoteContext(htmlContext),
              local->defaultFolder());

    auto htmlLocal = newHTMLLocalAccount();
    auto htmlFolder = NFFolder::newFolderInAccount(htmlLocal, "Notes");
    saveHTML();
    // The migration flag is not set here, so the device-local identifier leads to the older store,
    // and the default folder moves there along with the default account.
    SVDefaultAccountUtilities::setDefaultAccountIdentifier(kSVDeviceLocalAccountIdentifier);
    EXPECT_EQ(SVDefaultAccountUtilities::defaultFolderWithHTMLNoteContext(htmlContext), htmlFolder);
}

TEST_F(DefaultAccountTest, SmartFoldersGoToAModernAccountOnly) {
    auto local = localAccount();
    auto htmlLocal = newHTMLLocalAccount();
    NFFolder::newFolderInAccount(htmlLocal, "Notes");
    save();
    saveHTML();
    SVDefaultAccountUtilities::setDefaultAccountIdentifier(kSVDeviceLocalAccountIdentifier);
    // The stored choice would make the older local account the default, as in the migration flag
    // test above, yet a modern account has to be returned here.
    EXPECT_EQ(
        SVDefaultAccountUtilities::defaultAccountToAddSmartFolderInHTMLNoteContext(htmlContext, *context),
        local);
    EXPECT_TRUE(log.contains("Can add smart folder to local account: " + local->sv_loggingDescription()));

    // A cloud account takes precedence over the local one for smart folders, even though it has
    // not chosen to migrate and the stored choice still names the device-local account.
    auto cloud = newCloudAccount("CLOUD", false);
    save();
    EXPECT_EQ(
        SVDefaultAccountUtilities::defaultAccountToAddSmartFolderInHTMLNoteContext(htmlContext, *context),
        cloud);
}

} // namespace
