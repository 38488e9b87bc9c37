/*
 * Checks the file in which NSDateFormatter keeps the patterns worked out for date templates, so
 * that a later run need not ask ICU again. The file is a header line naming the ICU version, then
 * one line per entry: locale, template and pattern, parted by tabs. The file's path is state of
 * the whole process, so a test sets it, writes or reads the file directly, and unsets it at the
 * end. Patterns ICU would not give, such as "d MMM" for en_US, show whether an answer came from
 * the file.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "foundation/NSDateFormatter.h"
#include "support/TemporaryDirectory.h"
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unicode/uversion.h>

namespace {

// Asks the ICU library in use at run time, so the expected header follows whichever one is loaded.
std::string icuVersion() {
    UVersionInfo version;
    u_getVersion(version);
    char text[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(version, text);
    return text;
}

std::string header() {
    return "velloe-date-patterns 1 " + icuVersion() + "\n";
}

// The stream is a temporary, closed at the end of the statement, so the text is on disk before a
// restart() reads it. Binary mode keeps the bytes as given, which the "\xff" case needs.
void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A file that cannot be opened reads as "", which no expected text here equals.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Leaves the process without a pattern file, as the other tests expect.
struct PatternFile {
    // Must stay before path, whose initialiser uses it. It is also destroyed after the
    // destructor's body, so the formatter lets go of the path while the folder still exists.
    TemporaryDirectory folder{"velloe-date-patterns"};
    std::string path = folder.file("patterns");
    PatternFile() { NSDateFormatter::setTemplatePatternFile(path); }
    ~PatternFile() { NSDateFormatter::setTemplatePatternFile(""); }
    // A new run of the program: the template results it holds are dropped, the file is read again.
    void restart() const { NSDateFormatter::setTemplatePatternFile(path); }
};

} // namespace

TEST(DatePatternFileTest, KeepsWhatTheGeneratorAnsweredForTheNextRun) {
    PatternFile file;
    EXPECT_EQ(NSDateFormatter::dateFormatFromTemplate("MMMd", NSLocale("en_US")), "MMM d");
    EXPECT_EQ(NSDateFormatter::dateFormatFromTemplate("MMMd", NSLocale("de_DE")), "d. MMM");
    // Entries are sorted, not in the order asked: de_DE comes first although en_US was asked
    // first.
    EXPECT_EQ(contents(file.path), header() + "de_DE\tMMMd\td. MMM\nen_US\tMMMd\tMMM d\n");

    // The next run takes the pattern from the file, not from ICU: a pattern put there by hand
    // shows which was used.
    put(file.path, header() + "en_US\tMMMd\td MMM\n");
    // Without this the "MMM d" held in memory would answer and the new file would go unread.
    file.restart();
    EXPECT_EQ(NSDateFormatter::dateFormatFromTemplate("MMMd", NSLocale("en_US")), "d MMM");
    NSDateFormatter formatter;
    formatter.setLocale(NSLocale("en_US"));
    formatter.setTimeZone(NSTimeZone::UTC());
    // The formatter's own template call uses the same entry: "d MMM" turns 9 March into "9 Mar".
    formatter.setLocalizedDateFormatFromTemplate("MMMd");
    EXPECT_EQ(formatter.stringFromDate(utc("2024-03-09T15:07:05Z")), "9 Mar");
}

TEST(DatePatternFileTest, IgnoresAFileNotAsWrittenAndReplacesIt) {
    const std::string line = "en_US\tMMMd\td MMM\n"; // would give "d MMM" if the file were used
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"another ICU", "velloe-date-patterns 1 0.1\n" + line},
        {"another file version", "velloe-date-patterns 2 " + icuVersion() + "\n" + line},
        {"no header", line},
        {"empty", ""},
        {"a line without its pattern", header() + line + "en_US\tyMMM\n"},
        {"an empty field", header() + "en_US\t\td MMM\n"},
        {"a control character", header() + "en_US\tMMMd\td\x01MMM\n"},
        {"not UTF-8", header() + line + "en_US\tyMMM\tMMM \xff\n"},
        {"cut short", header() + "en_US\tMMMd\td MMM"},
        {"too large", header() + line + std::string(20000, '#') + "\n"},
    };
    // One bad line spoils the whole file: several cases also hold the good line, yet ICU's answer
    // is expected. The rewritten file has only the entry just worked out, with nothing carried
    // over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PatternFile file;
        put(file.path, c.text);
        file.restart();
        EXPECT_EQ(NSDateFormatter::dateFormatFromTemplate("MMMd", NSLocale("en_US")), "MMM d");
        EXPECT_EQ(contents(file.path), header() + "en_US\tMMMd\tMMM d\n");
    }
}

TEST(DatePatternFileTest, AnEntryCountsOnlyForItsLocaleAndTemplate) {
    PatternFile file;
    // Neither entry matches both en_US and MMMd: one has the template, the other the locale. The
    // day in the yMMM pattern marks it as coming from the file.
    put(file.path, header() + "de_DE\tMMMd\td MMM\nen_US\tyMMM\td MMM\n");
    file.restart();
    EXPECT_EQ(NSDateFormatter::dateFormatFromTemplate("MMMd", NSLocale("en_US")), "MMM d");
    EXPECT_EQ(NSDateFormatter::dateFormatFromTemplate("yMMM", NSLocale("en_US")), "d MMM");
    // What the file held stays, beside what was worked out.
    EXPECT_EQ(contents(file.path), header() + "de_DE\tMMMd\td MMM\nen_US\tMMMd\tMMM d\nen_US\tyMMM\td MMM\n");
}

TEST(DatePatternFileTest, ASymbolicLinkOrAFolderIsNotFollowed) {
    PatternFile file;
    const std::string elsewhere = file.folder.file("elsewhere");
    put(elsewhere, header() + "en_US\tMMMd\td MMM\n");
    // The target is a well-formed file, so "d MMM" would come back if the link were followed.
    std::filesystem::create_symlink(elsewhere, file.path);
    file.restart();
    EXPECT_EQ(NSDateFormatter::dateFormatFromTemplate("MMMd", NSLocale("en_US")), "MMM d");
    EXPECT_EQ(contents(elsewhere), header() + "en_US\tMMMd\td MMM\n") << "the link's target is left alone";

    // Removes the link itself, not its target, to make room for a folder of the same name.
    std::filesystem::remove(file.path);
    std::filesystem::create_directory(file.path);
    file.restart();
    EXPECT_EQ(NSDateFormatter::dateFormatFromTemplate("MMMd", NSLocale("en_US")), "MMM d");
    EXPECT_TRUE(std::filesystem::is_directory(file.path));
}

TEST(DatePatternFileTest, ItsFolderIsMadeWithTheFirstPatternWorkedOut) {
    TemporaryDirectory folder("velloe-date-patterns");
    // Neither Library nor Caches exists yet; both have to be made.
    const std::string path = folder.file("Library/Caches/patterns");
    NSDateFormatter::setTemplatePatternFile(path);
    NSDateFormatter formatter;
    formatter.setDateStyle(NSDateFormatterStyle::ShortStyle);
    (void)formatter.stringFromDate(utc("2024-03-09T15:07:05Z"));
    EXPECT_FALSE(std::filesystem::exists(folder.file("Library"))) << "no template asked for, nothing made";

    EXPECT_EQ(NSDateFormatter::dateFormatFromTemplate("MMMd", NSLocale("en_US")), "MMM d");
    EXPECT_EQ(contents(path), header() + "en_US\tMMMd\tMMM d\n");
    // No PatternFile here, so the path is unset by hand, before the temporary folder goes.
    NSDateFormatter::setTemplatePatternFile("");
}
