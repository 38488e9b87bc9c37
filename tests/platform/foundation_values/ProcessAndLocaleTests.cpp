/*
 * Checks what NSProcessInfo reports about the process and how NSLocale derives the locale and
 * languages from it. Both work on state shared by the whole process: overrides are laid over the
 * real environment, and a pinned locale goes before it. Tests that change these have to undo it,
 * or later tests would see the change.
 */
#include <gtest/gtest.h>

#include "foundation/NSLocale.h"
#include "foundation/NSProcessInfo.h"

TEST(NSProcessInfoTest, EnvironmentOverlay) {
    auto& info = NSProcessInfo::processInfo();
    ASSERT_TRUE(info.environmentValue("PATH"));
    info.standin_setEnvironmentOverride("VELLOE_TEST_VALUE", "42");
    // nullopt hides the variable as if it were unset; it does not bring back the real value. Only
    // clearing the overrides does that.
    info.standin_setEnvironmentOverride("PATH", std::nullopt);
    EXPECT_EQ(info.environmentValue("VELLOE_TEST_VALUE"), "42");
    EXPECT_FALSE(info.environmentValue("PATH"));
    // The whole map must agree with the single lookups, for the added variable and for the hidden
    // one.
    auto environment = info.environment();
    EXPECT_EQ(environment.at("VELLOE_TEST_VALUE"), "42");
    EXPECT_FALSE(environment.contains("PATH"));
    info.clearEnvironmentOverrides();
    EXPECT_FALSE(info.environmentValue("VELLOE_TEST_VALUE"));
    EXPECT_TRUE(info.environmentValue("PATH"));
}

TEST(NSProcessInfoTest, IdentityOfTheProcess) {
    auto& info = NSProcessInfo::processInfo();
    EXPECT_EQ(info.processName(), "test_foundation_values");
    EXPECT_FALSE(info.arguments().empty());
    // Two calls in a row must give different strings.
    EXPECT_NE(info.globallyUniqueString(), info.globallyUniqueString());
    info.setArguments({"velloe-share", "--json"});
    EXPECT_EQ(info.arguments(), (std::vector<std::string>{"velloe-share", "--json"}));
    EXPECT_GE(info.activeProcessorCount(), 1u);
}

TEST(NSLocaleTest, CurrentLocaleAndLanguages) {
    auto& info = NSProcessInfo::processInfo();
    info.standin_setEnvironmentOverride("LC_ALL", "de_CH.UTF-8");
    // LANGUAGE goes before LC_ALL for the preferred languages, as the second half shows, so a
    // value set on the machine has to be hidden here.
    info.standin_setEnvironmentOverride("LANGUAGE", std::nullopt);
    EXPECT_EQ(NSLocale::currentLocale().localeIdentifier(), "de_CH");
    EXPECT_EQ(NSLocale::preferredLanguages(), (std::vector<std::string>{"de-CH"}));
    info.standin_setEnvironmentOverride("LC_ALL", "C");
    info.standin_setEnvironmentOverride("LANGUAGE", "fr_FR:en");
    EXPECT_EQ(NSLocale::currentLocale().localeIdentifier(), "en_US") << "C reads as en_US";
    EXPECT_EQ(NSLocale::preferredLanguages(), (std::vector<std::string>{"fr-FR", "en"}));
    // The pinned locale wins although LC_ALL still says C, and its hyphen is turned into an
    // underscore.
    NSLocale::standin_setCurrentLocale(NSLocale("ja-JP"));
    EXPECT_EQ(NSLocale::currentLocale().localeIdentifier(), "ja_JP");
    NSLocale::standin_setCurrentLocale(std::nullopt);
    info.clearEnvironmentOverrides();

    NSLocale swiss("de_CH");
    EXPECT_EQ(swiss.languageCode(), "de");
    EXPECT_EQ(swiss.countryCode(), "CH");
    EXPECT_EQ(NSLocale("de_DE").decimalSeparator(), ",");
    EXPECT_EQ(NSLocale("en_US").groupingSeparator(), ",");
}
