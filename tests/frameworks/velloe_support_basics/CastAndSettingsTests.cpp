/*
 * Tests the run-time casts, then the boolean settings and the defaults domains behind them. The
 * settings tests share a fixture that points the defaults at a temporary folder and undoes the
 * changes afterwards. They alter one source after another (stored value, environment, code
 * override) and read through the same accessors to see which source answers. A second
 * NSUserDefaults instance over the same domain plays the part of another process.
 */
#include "support/TemporaryDirectory.h"
#include <gtest/gtest.h>

#include "foundation/NSProcessInfo.h"
#include "foundation/NSUserDefaults.h"
#include "velloe_support/SVAppGroupDefaults.h"
#include "velloe_support/SVDynamicCast.h"
#include "velloe_support/SVInternalSettings.h"
#include "velloe_support/SVSettingsUtilities.h"
#include <filesystem>
#include <functional>
#include <thread>
#include <unistd.h>

namespace {
// Plays the part of a protocol: it does not derive from NSObject, so getting here from an NSObject
// pointer is a cast across to an unrelated base, which can only be decided at run time.
class Zoomable {
public:
    virtual ~Zoomable() = default;
    virtual double zoomFactor() const = 0;
};
class View : public NSObject {};
class ZoomableView : public View, public Zoomable {
public:
    double zoomFactor() const override { return 1.5; }
};
class Note : public NSObject {};
} // namespace

TEST(SVDynamicCastTest, NarrowsOrAnswersNil) {
    std::shared_ptr<NSObject> view = std::make_shared<View>();
    std::shared_ptr<NSObject> zoomable = std::make_shared<ZoomableView>();
    std::shared_ptr<NSObject> nothing;

    EXPECT_EQ(SVDynamicCast<View>(view), view);
    EXPECT_FALSE(SVDynamicCast<Note>(view));
    EXPECT_FALSE(SVDynamicCast<View>(nothing));
    EXPECT_EQ(SVDynamicCast<View>(zoomable.get()), zoomable.get());
    EXPECT_EQ(SVProtocolCast<Zoomable>(zoomable)->zoomFactor(), 1.5);
    EXPECT_FALSE(SVProtocolCast<Zoomable>(view));
    // The extra parentheses keep the comma between the template arguments from being read as a
    // second macro argument. The combined cast needs both halves: the next two lines each miss
    // one, first the protocol and then the class.
    EXPECT_TRUE((SVClassAndProtocolCast<View, Zoomable>(zoomable)));
    EXPECT_FALSE((SVClassAndProtocolCast<View, Zoomable>(view)));
    EXPECT_FALSE((SVClassAndProtocolCast<Note, Zoomable>(zoomable)));
    NSAny held(zoomable);
    EXPECT_TRUE(SVDynamicCast<ZoomableView>(held));
    EXPECT_FALSE(SVDynamicCast<Note>(NSAny("text")));
}

TEST(SVDynamicCastTest, CheckedFormsReportOnlyAWrongKind) {
    SVAssertCapture asserts;
    std::shared_ptr<NSObject> view = std::make_shared<View>();
    std::shared_ptr<NSObject> nothing;
    EXPECT_TRUE(SVCheckedDynamicCast<View>(view));
    EXPECT_FALSE(SVCheckedDynamicCast<View>(nothing));
    // An empty NSAny counts as nil, not as a wrong kind, so it reports nothing.
    EXPECT_TRUE(SVCheckedDynamicCast<View>(NSAny()) == nullptr);
    EXPECT_TRUE(asserts.empty()) << "a fitting object and nil pass silently";

    // These three still answer null, and each reports one failure as well. The failures are listed
    // in call order, which the indexes below rely on.
    EXPECT_FALSE(SVCheckedDynamicCast<Note>(view));
    EXPECT_FALSE(SVCheckedProtocolCast<Zoomable>(view.get()));
    EXPECT_FALSE(SVCheckedDynamicCast<Note>(NSAny("text")));
    auto failures = asserts.failures();
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0].functionName, "SVCheckedDynamicCast");
    EXPECT_NE(failures[0].message.find("View"), std::string::npos);
    EXPECT_NE(failures[0].message.find("Note"), std::string::npos);
    EXPECT_EQ(failures[1].functionName, "SVCheckedProtocolCast");
}

namespace {
// Gives each test a defaults folder of its own. The overrides and the defaults directory are not
// held by the fixture object, so TearDown has to undo them or they would decide the answers of the
// next test.
class DefaultsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        NSUserDefaults::standin_setDefaultsDirectory(_folder.path());
        // Comes after the directory change, so that a shared instance made earlier over another
        // folder is not used again.
        NSUserDefaults::resetStandardUserDefaults();
    }
    void TearDown() override {
        SVInternalSettingsRemoveAllOverrides();
        NSProcessInfo::processInfo().clearEnvironmentOverrides();
        NSUserDefaults::standin_setDefaultsDirectory("");
        NSUserDefaults::resetStandardUserDefaults();
    }
    TemporaryDirectory _folder{"velloe-support-defaults"};
};
} // namespace

TEST_F(DefaultsFolder, InternalSettingsBuiltInDefaults) {
    // The archive preview is on for this installation; the setting switches it off.
    EXPECT_TRUE(SVInternalSettingsIsVestrelEnabled());
    EXPECT_FALSE(SVInternalSettingsIsVestrelDemoModeEnabled());
    EXPECT_TRUE(SVInternalSettingsIsLinkPresentationEnabled());
    EXPECT_FALSE(SVDebugModeEnabled());
    EXPECT_FALSE(SVUtilities::isInternalInstall());
}

TEST_F(DefaultsFolder, InternalSettingsOverrideThenEnvironmentThenDefaults) {
    auto defaults = NSUserDefaults::standardUserDefaults();
    ASSERT_TRUE(defaults);
    // Stored off, against the built-in default (on).
    defaults->setBool(false, SVInternalSettingsVestrelEnabledKey);
    EXPECT_FALSE(SVInternalSettingsIsVestrelEnabled()) << "read from defaults at each call";

    NSProcessInfo::processInfo().standin_setEnvironmentOverride("VELLOE_SVInternalSettingsVestrelEnabled",
                                                                "YES");
    EXPECT_TRUE(SVInternalSettingsIsVestrelEnabled()) << "environment wins over defaults";
    // The stored value is off and the built-in default is on, so the false below shows that the
    // stored value answers, not the built-in default.
    NSProcessInfo::processInfo().standin_setEnvironmentOverride("VELLOE_SVInternalSettingsVestrelEnabled",
                                                                "maybe");
    EXPECT_FALSE(SVInternalSettingsIsVestrelEnabled()) << "an unreadable value is ignored";

    {
        // Overrides nest. When the inner object goes, the outer one's true must come back; when
        // the outer one goes, no override is left and the stored false answers again.
        SVInternalSettingOverride on(SVInternalSettingsVestrelEnabledKey, true);
        EXPECT_TRUE(SVInternalSettingsIsVestrelEnabled());
        {
            SVInternalSettingOverride off(SVInternalSettingsVestrelEnabledKey, false);
            EXPECT_FALSE(SVInternalSettingsIsVestrelEnabled());
        }
        EXPECT_TRUE(SVInternalSettingsIsVestrelEnabled()) << "the outer override is back";
    }
    EXPECT_FALSE(SVInternalSettingsIsVestrelEnabled());
    SVInternalSettingsSetOverride(SVDebugModeEnabledKey, true);
    EXPECT_TRUE(SVDebugModeEnabled());
}

// While a scope is open, a setting's first answer is kept for the thread, so changes to the file
// or the environment do not show halfway through a pass. Code overrides are exempt. A nested scope
// joins the outer one instead of starting afresh.
TEST_F(DefaultsFolder, InternalSettingsReadOnceKeepsOutsideAnswersUntilTheOutermostScopeEnds) {
    auto defaults = NSUserDefaults::standardUserDefaults();
    ASSERT_TRUE(defaults);
    // Another process writes the defaults file between reads.
    auto writer = NSUserDefaults::initWithSuiteName(NSUserDefaults::standardDomain());
    ASSERT_TRUE(writer);
    {
        SVInternalSettingsReadOnce pass;
        EXPECT_TRUE(SVInternalSettingsIsLinkPresentationEnabled());
        EXPECT_TRUE(SVInternalSettingsIsVestrelEnabled());
        writer->setBool(false, SVInternalSettingsLinkPresentationEnabledKey);
        NSProcessInfo::processInfo().standin_setEnvironmentOverride("VELLOE_SVInternalSettingsVestrelEnabled",
                                                                    "0");
        {
            SVInternalSettingsReadOnce nested;
            EXPECT_TRUE(SVInternalSettingsIsLinkPresentationEnabled()) << "kept for the pass";
            EXPECT_TRUE(SVInternalSettingsIsVestrelEnabled()) << "kept for the pass";
        }
        EXPECT_TRUE(SVInternalSettingsIsLinkPresentationEnabled()) << "an inner scope ends nothing";
        // Kept answers are told apart by the built-in default as well as by the key. The kept true
        // came from a read whose built-in default is true, so asking with false does not get it.
        EXPECT_FALSE(SVInternalSettingsBoolForKey(SVInternalSettingsLinkPresentationEnabledKey, false))
            << "a read with another built-in default is its own answer";
        SVInternalSettingsSetOverride(SVInternalSettingsVestrelEnabledKey, false);
        EXPECT_FALSE(SVInternalSettingsIsVestrelEnabled());
        SVInternalSettingsSetOverride(SVInternalSettingsVestrelEnabledKey, true);
        EXPECT_TRUE(SVInternalSettingsIsVestrelEnabled()) << "a code override takes effect at once";
        // Takes the override away again. Left at true, it would win over the environment's 0 and
        // the check after the pass would fail.
        SVInternalSettingsSetOverride(SVInternalSettingsVestrelEnabledKey, std::nullopt);
    }
    EXPECT_FALSE(SVInternalSettingsIsLinkPresentationEnabled()) << "the change is seen once the pass is over";
    EXPECT_FALSE(SVInternalSettingsIsVestrelEnabled());

    // The answers belong to the thread that keeps the scope.
    SVInternalSettingsReadOnce pass;
    EXPECT_FALSE(SVInternalSettingsIsLinkPresentationEnabled());
    bool seenElsewhere = false;
    std::thread other([&] {
        NSUserDefaults::initWithSuiteName(NSUserDefaults::standardDomain())
            ->setBool(true, SVInternalSettingsLinkPresentationEnabledKey);
        // No scope is open on this thread, so it reads the value just stored. The join has to come
        // before the result is looked at, since the flag is a plain bool.
        seenElsewhere = SVInternalSettingsIsLinkPresentationEnabled();
    });
    other.join();
    EXPECT_TRUE(seenElsewhere);
    EXPECT_FALSE(SVInternalSettingsIsLinkPresentationEnabled());
}

TEST_F(DefaultsFolder, InternalSettingsEachPassSeesTheSettingsAsTheyAreWhenItStarts) {
    // Passes one after another, as scroll stops are: what one pass kept is never the next one's
    // answer, whichever switches each reads and in whichever order.
    auto writer = NSUserDefaults::initWithSuiteName(NSUserDefaults::standardDomain());
    ASSERT_TRUE(writer);
    TemporaryDirectory otherFolder{"velloe-support-defaults-moved"};
    // Leaves the defaults directory pointing at the folder it wrote to, which is why the directory
    // is set back to the fixture's folder after the call.
    auto write = [](const std::string& folder, const std::string& key, bool value) {
        NSUserDefaults::standin_setDefaultsDirectory(folder);
        ASSERT_TRUE(NSUserDefaults::initWithSuiteName(NSUserDefaults::standardDomain())->setBool(value, key));
    };
    write(otherFolder.path(), SVInternalSettingsVestrelEnabledKey, false);
    NSUserDefaults::standin_setDefaultsDirectory(_folder.path());

    struct Pass {
        const char* what;
        std::function<void()> before;
        bool linkPresentation, vestrel, debug;
    };
    // The changes add up from row to row. The other folder stores only the archive setting, so
    // there link presentation and debug mode fall back to their built-in on and off; moving back
    // brings the stored off and on with it.
    const std::vector<Pass> passes{
        {"nothing stored", [] {}, true, true, false},
        {"another process turns link presentation off",
         [&] { ASSERT_TRUE(writer->setBool(false, SVInternalSettingsLinkPresentationEnabledKey)); }, false,
         true, false},
        {"and the debug mode on", [&] { ASSERT_TRUE(writer->setBool(true, SVDebugModeEnabledKey)); }, false,
         true, true},
        {"the defaults move to a folder that turns the archive off",
         [&] { NSUserDefaults::standin_setDefaultsDirectory(otherFolder.path()); }, true, false, false},
        {"and back", [&] { NSUserDefaults::standin_setDefaultsDirectory(_folder.path()); }, false, true,
         true},
        {"the environment turns the archive off",
         [] {
             NSProcessInfo::processInfo().standin_setEnvironmentOverride(
                 "VELLOE_SVInternalSettingsVestrelEnabled", "no");
         },
         false, false, true},
    };
    for (size_t order = 0; order < 2; ++order) {
        for (const auto& pass : passes) {
            // Runs with no scope open, so the change falls between two passes and the new one has
            // to see it.
            pass.before();
            SVInternalSettingsReadOnce scope;
            bool linkPresentation, vestrel, debug;
            if (order == 0) {
                linkPresentation = SVInternalSettingsIsLinkPresentationEnabled();
                vestrel = SVInternalSettingsIsVestrelEnabled();
                debug = SVDebugModeEnabled();
            } else {
                debug = SVDebugModeEnabled();
                vestrel = SVInternalSettingsIsVestrelEnabled();
                linkPresentation = SVInternalSettingsIsLinkPresentationEnabled();
            }
            EXPECT_EQ(linkPresentation, pass.linkPresentation) << pass.what;
            EXPECT_EQ(vestrel, pass.vestrel) << pass.what;
            EXPECT_EQ(debug, pass.debug) << pass.what;
        }
        // The second round starts from nothing stored again, reading in the other order.
        NSProcessInfo::processInfo().clearEnvironmentOverrides();
        // The archive setting was never stored in this folder, so clearing the environment and
        // removing these two keys is enough to get back to the first row.
        ASSERT_TRUE(writer->removeObjectForKey(SVInternalSettingsLinkPresentationEnabledKey));
        ASSERT_TRUE(writer->removeObjectForKey(SVDebugModeEnabledKey));
    }
}

TEST_F(DefaultsFolder, SettingsAndGroupDefaultsAreSeparateStoredDomains) {
    EXPECT_TRUE(SVSettingsUtilities::objectForKey("DefaultVelloeAccount").isNil());
    EXPECT_FALSE(SVSettingsUtilities::boolForKey(kSVDefaultsKeyDidMigrateLocalAccount))
        << "absent reads as false";
    EXPECT_TRUE(SVSettingsUtilities::setObject(NSAny("DeviceLocalAccount"), "DefaultVelloeAccount"));
    EXPECT_TRUE(SVAppGroupDefaults::setBool(true, kSVEnableSmartTagsDefaultsKey));

    EXPECT_EQ(SVSettingsUtilities::stringForKey("DefaultVelloeAccount"), "DeviceLocalAccount");
    EXPECT_TRUE(SVAppGroupDefaults::objectForKey("DefaultVelloeAccount").isNil());
    EXPECT_TRUE(SVAppGroupDefaults::boolForKey(kSVEnableSmartTagsDefaultsKey));
    EXPECT_FALSE(SVSettingsUtilities::boolForKey(kSVEnableSmartTagsDefaultsKey));

    // Another process (a fresh instance over the same file) sees the stored value.
    auto other = NSUserDefaults::initWithSuiteName(SVSettingsBundleID());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->stringForKey("DefaultVelloeAccount"), "DeviceLocalAccount");
    // Goes in through the other instance, and the settings side must find it after synchronize.
    // The removal then travels the opposite way and must reach the other instance.
    other->setBool(true, kSVReindexOnLaunchKey);
    EXPECT_TRUE(SVSettingsUtilities::synchronize());
    EXPECT_TRUE(SVSettingsUtilities::boolForKey(kSVReindexOnLaunchKey));
    EXPECT_TRUE(SVSettingsUtilities::removeObjectForKey(kSVReindexOnLaunchKey));
    EXPECT_FALSE(other->boolForKey(kSVReindexOnLaunchKey));
}
