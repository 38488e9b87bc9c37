/*
 * Checks how a bundle finds its identifier, its translated strings and its resource files. Most
 * tests use a fixture that builds a small bundle folder on disk, loads it by path, sets the
 * preferred languages and then looks things up. The preferred languages and the main bundle are
 * process-wide state, so the fixture resets both after each test. The last test needs no folder
 * and feeds text straight to the strings parser.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "foundation/NSBundle.h"
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// The en and de tables have different gaps on purpose: "Only English" is only in en, "No Notes"
// only in de. The fallback tests depend on this, so a key added to the other language would change
// what they prove.
class BundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number and the test's name keep runs at the same time from sharing a folder.
        _root = fs::temp_directory_path() / ("velloe-bundle-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same name may have left. The folders must exist
        // before the writes, since opening an ofstream does not create them.
        fs::remove_all(_root);
        fs::create_directories(_root / "en.lproj");
        fs::create_directories(_root / "de.lproj");
        fs::create_directories(_root / "Images");
        write("Info.json",
              R"({"CFBundleIdentifier": "com.corvane.velloe.test", "CFBundleDevelopmentRegion": "en"})");
        // The delimiter x is needed because the text contains )" after "(en", which would end a
        // plain raw string. Being raw, the escapes reach the bundle's parser undecoded.
        write("en.lproj/Localizable.strings", R"x(/* Counted deletion */
"Delete %lu Row" = "Delete %lu Row";
// Quotes and escapes
"Say \"hi\"" = "Line one\nLine \U00E9";
"Only English" = "Only English (en)";
)x");
        // This table is JSON while the English one is in the text format, so the lookups pass
        // through both kinds of file.
        write("de.lproj/Localizable.json",
              R"({"Delete %lu Row": "%lu Zeile löschen", "No Notes": "Keine Notizen"})");
        write("de.lproj/Widgets.strings", R"("Note" = "Notiz";)");
        write("Images/logo.png", "png");
        write("de.lproj/Help.txt", "Hilfe");
    }
    void TearDown() override {
        // Both settings are static and would otherwise carry over into the next test.
        NSLocale::standin_setPreferredLanguages(std::nullopt);
        NSBundle::setMainBundle(nullptr);
        fs::remove_all(_root);
    }
    void write(const std::string& relative, const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the next line runs. A failed open goes unreported here.
        std::ofstream(_root / relative) << text;
    }
    fs::path _root;
};
} // namespace

TEST_F(BundleTest, ReadsInfoAndLocalisations) {
    auto bundle = NSBundle::bundleWithPath(_root.string());
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundleIdentifier(), "com.corvane.velloe.test");
    EXPECT_EQ(NSBundle::bundleWithIdentifier("com.corvane.velloe.test"), bundle);
    // The names come without ".lproj" and in sorted order, and the Images folder is not taken for
    // a language.
    EXPECT_EQ(bundle->localizations(), (std::vector<std::string>{"de", "en"}));
    EXPECT_FALSE(NSBundle::bundleWithPath((_root / "missing").string()));
}

TEST_F(BundleTest, LooksUpByEnglishTextWithFallbacks) {
    auto bundle = NSBundle::bundleWithPath(_root.string());
    NSLocale::standin_setPreferredLanguages(std::vector<std::string>{"de-CH", "en"});
    EXPECT_EQ(bundle->localizedStringForKey("Delete %lu Row"), "%lu Zeile l\u00f6schen")
        << "de-CH falls back to de";
    EXPECT_EQ(bundle->localizedStringForKey("Only English"), "Only English (en)")
        << "missing in de, found in en";
    EXPECT_EQ(bundle->localizedStringForKey("Never translated"), "Never translated") << "the key itself";
    // A given default takes the place of the key as the last answer.
    EXPECT_EQ(bundle->localizedStringForKey("Never translated", "Default"), "Default");
    EXPECT_EQ(bundle->localizedStringForKey("Note", {}, "Widgets"), "Notiz");
    // "No Notes" is in the German Localizable table, but a lookup in Widgets does not go on to
    // that table.
    EXPECT_EQ(bundle->localizedStringForKey("No Notes", {}, "Widgets"), "No Notes") << "other table";
    EXPECT_EQ(bundle->localizedStringForKey(""), "");

    // The bundle has no French, which leaves only the development region, en. "No Notes" exists
    // only in de, which is not asked for now, so its key comes back.
    NSLocale::standin_setPreferredLanguages(std::vector<std::string>{"fr"});
    EXPECT_EQ(bundle->localizedStringForKey("Say \"hi\""), "Line one\nLine \u00e9") << "development region";
    EXPECT_EQ(bundle->localizedStringForKey("No Notes"), "No Notes");
}

TEST_F(BundleTest, MainBundleAndNSLocalizedString) {
    auto bundle = NSBundle::bundleWithPath(_root.string());
    // NSLocalizedString takes no bundle, so the lookup depends on which one is set as main.
    NSBundle::setMainBundle(bundle);
    NSLocale::standin_setPreferredLanguages(std::vector<std::string>{"de"});
    EXPECT_EQ(NSLocalizedString("No Notes", "Widget placeholder"), "Keine Notizen");
    EXPECT_EQ(NSLocalizedString("Folder No Longer Available", ""), "Folder No Longer Available");
    NSBundle::setMainBundle(nullptr);
    EXPECT_TRUE(NSBundle::mainBundle()) << "never nullptr";
}

TEST_F(BundleTest, InMemoryTablesWinOverFiles) {
    auto bundle = NSBundle::bundleWithPath(_root.string());
    NSLocale::standin_setPreferredLanguages(std::vector<std::string>{"de"});
    // The empty table name stands for the default table: the lookup below names no table and finds
    // this text.
    bundle->addStrings("de", "", {{"No Notes", "Nichts da"}, {"Archive", "Archiv"}});
    EXPECT_EQ(bundle->localizedStringForKey("No Notes"), "Nichts da");
    // Added strings win key by key; the other keys of the German file still answer.
    EXPECT_EQ(bundle->localizedStringForKey("Delete %lu Row"), "%lu Zeile l\u00f6schen");

    // A bundle with no folder behind it: its strings come from memory alone, and it has no
    // resource path to offer. Its dictionary names no development region, yet the en text is found
    // when ja is preferred.
    auto memory =
        NSBundle::bundleWithInfoDictionary({{"CFBundleIdentifier", NSAny("com.corvane.velloe.memory")}});
    memory->addStrings("en", "Localizable", {{"Folder", "Folder (en)"}});
    NSLocale::standin_setPreferredLanguages(std::vector<std::string>{"ja"});
    EXPECT_EQ(memory->localizedStringForKey("Folder"), "Folder (en)");
    EXPECT_FALSE(memory->pathForResource("logo", "png"));
}

TEST_F(BundleTest, EachLookupFollowsTheLanguagesAndLocalizationsOfItsMoment) {
    // Lookups in a row, with what decides their order changed between them: the preferred
    // languages, a language added in memory, a folder added on disk and then the tables reloaded.
    auto bundle = NSBundle::bundleWithPath(_root.string());
    NSLocale::standin_setPreferredLanguages(std::vector<std::string>{"de"});
    EXPECT_EQ(bundle->localizedStringForKey("No Notes"), "Keine Notizen");
    // The development region follows the preferred languages even though it was not asked for.
    EXPECT_EQ(bundle->preferredLocalizations(), (std::vector<std::string>{"de", "en"}));

    NSLocale::standin_setPreferredLanguages(std::vector<std::string>{"fr", "de"});
    EXPECT_EQ(bundle->localizedStringForKey("No Notes"), "Keine Notizen") << "fr not there yet";
    // A language added in memory counts at once, without a reload, so an order worked out for the
    // earlier lookup must not be reused.
    bundle->addStrings("fr", "", {{"No Notes", "Aucune note"}});
    EXPECT_EQ(bundle->preferredLocalizations(), (std::vector<std::string>{"fr", "de", "en"}));
    EXPECT_EQ(bundle->localizedStringForKey("No Notes"), "Aucune note");

    NSLocale::standin_setPreferredLanguages(std::vector<std::string>{"it"});
    EXPECT_EQ(bundle->localizedStringForKey("No Notes"), "No Notes");
    fs::create_directories(_root / "it.lproj");
    write("it.lproj/Localizable.strings", R"("No Notes" = "Nessuna nota";)");
    EXPECT_EQ(bundle->localizedStringForKey("No Notes"), "No Notes") << "folders are listed once";
    // Lists the language folders again, which is what makes it.lproj visible.
    bundle->reloadStringTables();
    EXPECT_EQ(bundle->localizedStringForKey("No Notes"), "Nessuna nota");
    EXPECT_EQ(bundle->preferredLocalizations(), (std::vector<std::string>{"it", "en"}));

    NSLocale::standin_setPreferredLanguages(std::vector<std::string>{"de"});
    EXPECT_EQ(bundle->localizedStringForKey("No Notes"), "Keine Notizen");
}

TEST_F(BundleTest, FindsResourcesInsideTheBundleOnly) {
    auto bundle = NSBundle::bundleWithPath(_root.string());
    NSLocale::standin_setPreferredLanguages(std::vector<std::string>{"de"});
    EXPECT_EQ(bundle->pathForResource("logo", "png", "Images"), (_root / "Images/logo.png").string());
    EXPECT_EQ(bundle->pathForResource("logo.png", "", "Images"), (_root / "Images/logo.png").string());
    // The leading dot of the type is accepted, and the file is found in de.lproj without naming
    // that folder because German is preferred.
    EXPECT_EQ(bundle->pathForResource("Help", ".txt"), (_root / "de.lproj/Help.txt").string());
    EXPECT_FALSE(bundle->pathForResource("logo", "jpg", "Images"));
    EXPECT_FALSE(bundle->pathForResource("../../etc/passwd", ""));
    // Info.json does exist in the bundle, but the subfolder ".." leads out of it.
    EXPECT_FALSE(bundle->pathForResource("Info", "json", ".."));
}

TEST(NSBundleStringsTable, ParsesTheTextFormat) {
    // One input for the lenient side of the format: a byte order mark, both comment styles, an
    // unquoted value and key, and a key alone, which becomes its own value.
    auto table = NSBundle::parseStringsTable("\xEF\xBB\xBF/* c */ \"a\" = \"b\"; bare = word; \"alone\";\n"
                                             "\"pair\" = \"\\UD83D\\UDE00\"; // end\n");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->at("a"), "b");
    EXPECT_EQ(table->at("bare"), "word");
    EXPECT_EQ(table->at("alone"), "alone");
    // The two escapes are a surrogate pair and must become one character: 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    EXPECT_EQ(table->at("pair"), "\U0001F600");
    // In turn: no closing semicolon, no value, no equals sign, unbalanced quotes, an unclosed
    // comment and no key. One such error gives no table at all, not the part read so far.
    for (std::string_view bad :
         {"\"a\" = \"b\"", "\"a\" = ;", "\"a\" \"b\";", "\"open = \"b\";", "/* open", "= \"b\";"}) {
        EXPECT_FALSE(NSBundle::parseStringsTable(bad)) << bad;
    }
}
