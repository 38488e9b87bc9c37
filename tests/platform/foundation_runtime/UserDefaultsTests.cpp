/*
 * Checks NSUserDefaults against real JSON files in a temporary folder made for each test and
 * deleted after it. Many cases write through one instance and read through another of the same
 * suite, so that the answer has to come from the file. The rest cover registered fallbacks,
 * conversion between kinds, refused names and values, damaged files and batches. The fixture sets
 * the directory and the standard domain through static calls before a test asks for its first
 * instance.
 */
#include "foundation/NSUserDefaults.h"
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

class UserDefaultsTest : public ::testing::Test {
protected:
    // The random suffix keeps the folders of separate runs apart. Directory and domain are set
    // before the reset, so a standard instance requested by the test is made with both in place.
    void SetUp() override {
        std::random_device random;
        folder = fs::temp_directory_path() / ("velloe-defaults-" + std::to_string(random()));
        fs::create_directories(folder);
        NSUserDefaults::standin_setDefaultsDirectory(folder.string());
        NSUserDefaults::setStandardDomain("com.corvane.velloe.test");
        NSUserDefaults::resetStandardUserDefaults();
    }
    // The shared instance is dropped before its folder is deleted. Passing an error_code makes
    // remove_all report a failure there instead of throwing out of the teardown.
    void TearDown() override {
        NSUserDefaults::resetStandardUserDefaults();
        NSUserDefaults::standin_setDefaultsDirectory("");
        NSUserDefaults::setStandardDomain("");
        std::error_code error;
        fs::remove_all(folder, error);
    }
    // Returns the raw bytes of a suite's file. A file that can't be opened gives an empty string,
    // so a search that finds nothing means something only when the file exists.
    std::string fileText(const std::string& suite) {
        std::ifstream in(folder / (suite + ".json"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path folder;
};

TEST_F(UserDefaultsTest, RegisteredDefaultsAnswerButAreNeverStored) {
    auto defaults = NSUserDefaults::standardUserDefaults();
    EXPECT_EQ(defaults->suiteName(), "com.corvane.velloe.test");
    defaults->registerDefaults(
        {{"NSUseTextDragAlerts", NSAny(false)}, {"ServicesRolloverShowMenuDelay", NSAny(0.5)}});
    EXPECT_FALSE(defaults->boolForKey("NSUseTextDragAlerts"));
    EXPECT_DOUBLE_EQ(defaults->doubleForKey("ServicesRolloverShowMenuDelay"), 0.5);
    EXPECT_FALSE(fs::exists(defaults->filePath()));

    // The stored 1.25 hides the registered 0.5 until the key is removed. This write also creates
    // the file, which must hold the key that was set and not the one that was merely registered.
    EXPECT_TRUE(defaults->setDouble(1.25, "ServicesRolloverShowMenuDelay"));
    EXPECT_DOUBLE_EQ(defaults->doubleForKey("ServicesRolloverShowMenuDelay"), 1.25);
    EXPECT_EQ(fileText("com.corvane.velloe.test").find("NSUseTextDragAlerts"), std::string::npos);

    EXPECT_TRUE(defaults->removeObjectForKey("ServicesRolloverShowMenuDelay"));
    EXPECT_DOUBLE_EQ(defaults->doubleForKey("ServicesRolloverShowMenuDelay"), 0.5); // back to registered
    EXPECT_TRUE(defaults->objectForKey("Missing").isNil());
    EXPECT_EQ(defaults->integerForKey("Missing"), 0);
    EXPECT_FALSE(defaults->stringForKey("Missing").has_value());

    EXPECT_EQ(NSUserDefaults::standardUserDefaults(), defaults); // one shared instance

    // Another instance of the same domain does not share the registration.
    auto other = NSUserDefaults::initWithSuiteName("com.corvane.velloe.test");
    EXPECT_TRUE(other->objectForKey("ServicesRolloverShowMenuDelay").isNil());
}

TEST_F(UserDefaultsTest, EveryKindOfValueSurvivesTheFile) {
    auto writer = NSUserDefaults::initWithSuiteName("group.com.corvane.velloe");
    ASSERT_TRUE(writer);
    // The bytes 254 and 255 never occur in valid UTF-8, so the data can't be written to the file
    // as plain text and still come back equal.
    NSData bytes(std::vector<uint8_t>{0, 1, 2, 254, 255});
    // A quarter has an exact binary form, so the date can be compared for equality after its trip
    // through text.
    NSDate date(745000000.25);
    NSDictionary tricky{{"$data", NSAny("not data")}}; // looks like a tag, is a dictionary
    NSDictionary nested{{"list", NSAny(NSArray{NSAny(1), NSAny("two"), NSAny(3.5)})}, {"flag", NSAny(true)}};
    ASSERT_TRUE(writer->setBool(true, "bool"));
    ASSERT_TRUE(writer->setInteger(-42, "int"));
    ASSERT_TRUE(writer->setDouble(2.5, "double"));
    ASSERT_TRUE(writer->setObject(NSAny("h\u00e9llo"), "string"));
    ASSERT_TRUE(writer->setObject(NSAny(bytes), "data"));
    ASSERT_TRUE(writer->setObject(NSAny(date), "date"));
    ASSERT_TRUE(writer->setObject(NSAny(tricky), "tricky"));
    ASSERT_TRUE(writer->setObject(NSAny(nested), "nested"));
    EXPECT_TRUE(fs::exists(folder / "group.com.corvane.velloe.json"));

    auto reader = NSUserDefaults::initWithSuiteName("group.com.corvane.velloe");
    EXPECT_TRUE(reader->boolForKey("bool"));
    EXPECT_EQ(reader->integerForKey("int"), -42);
    // The type is checked apart from the value: a double of -42 would satisfy the line above as
    // well.
    EXPECT_TRUE(reader->objectForKey("int").is<int64_t>());
    EXPECT_DOUBLE_EQ(reader->doubleForKey("double"), 2.5);
    EXPECT_EQ(reader->stringForKey("string"), "h\u00e9llo");
    EXPECT_EQ(reader->dataForKey("data"), bytes);
    EXPECT_EQ(reader->dateForKey("date"), date);
    EXPECT_EQ(reader->dictionaryForKey("tricky"), tricky);
    EXPECT_EQ(reader->dictionaryForKey("nested"), nested);
    EXPECT_FALSE(reader->dataForKey("string").has_value()); // wrong kind: nothing
    EXPECT_FALSE(reader->arrayForKey("nested").has_value());
    // One entry for each of the eight keys set above; the lookups of the wrong kind have added or
    // dropped nothing.
    EXPECT_EQ(reader->persistentDomain().size(), 8u);
}

TEST_F(UserDefaultsTest, NumbersAndTextConvertAsThePlatformDoes) {
    auto defaults = NSUserDefaults::initWithSuiteName("conversions");
    defaults->setObject(NSAny("42"), "text42");
    defaults->setObject(NSAny("YES"), "textYes");
    defaults->setInteger(7, "seven");
    // Text made of digits answers as a number and also as true, and the integer 7 answers as the
    // text "7" without a decimal part.
    EXPECT_EQ(defaults->integerForKey("text42"), 42);
    EXPECT_TRUE(defaults->boolForKey("text42"));
    EXPECT_TRUE(defaults->boolForKey("textYes"));
    EXPECT_EQ(defaults->stringForKey("seven"), "7");
    EXPECT_DOUBLE_EQ(defaults->doubleForKey("seven"), 7.0);
}

TEST_F(UserDefaultsTest, InstancesSeeEachOthersWritesAndConcurrentWritersLoseNothing) {
    auto first = NSUserDefaults::initWithSuiteName("com.corvane.velloe");
    auto second = NSUserDefaults::initWithSuiteName("com.corvane.velloe");
    // This read comes before the write on purpose: a miss that was remembered would make the next
    // lookup through second fail.
    EXPECT_TRUE(second->objectForKey("DefaultVelloeAccount").isNil());
    first->setObject(NSAny("account-1"), "DefaultVelloeAccount");
    EXPECT_EQ(second->stringForKey("DefaultVelloeAccount"), "account-1"); // re-read from disk
    second->setObject(NSAny("account-2"), "DefaultVelloeAccount");
    EXPECT_EQ(first->stringForKey("DefaultVelloeAccount"), "account-2");

    // Each instance reads, changes and replaces the file under a file lock: no write is lost.
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        // The index w is captured by value, because the loop goes on changing it while the thread
        // runs. Each thread uses its own instance and its own ten keys, so no write replaces
        // another and a lost one shows in the count.
        writers.emplace_back([&, w] {
            auto defaults = NSUserDefaults::initWithSuiteName("com.corvane.velloe");
            for (int i = 0; i < 10; ++i)
                defaults->setInteger(i, "key-" + std::to_string(w) + "-" + std::to_string(i));
        });
    }
    for (auto& writer : writers)
        writer.join();
    EXPECT_TRUE(first->synchronize());
    // Four threads with ten keys each make 40, and DefaultVelloeAccount is the 41st.
    EXPECT_EQ(first->persistentDomain().size(), 41u);
}

TEST_F(UserDefaultsTest, SuiteNamesThatCouldReachOtherFilesAreRefused) {
    // The suite name becomes part of a file name, so separators, leading dots, control characters
    // and the empty name give a null pointer. Dots further inside a name stay allowed, as the last
    // check shows.
    for (std::string bad : {"", ".", "..", "../escape", "a/b", ".hidden", "tab\tname", "back\\slash"}) {
        EXPECT_EQ(NSUserDefaults::initWithSuiteName(bad), nullptr) << bad;
    }
    EXPECT_NE(NSUserDefaults::initWithSuiteName("group.com.corvane.velloe"), nullptr);
}

TEST_F(UserDefaultsTest, ObjectsAreNotStoredAndADamagedFileIsKeptAside) {
    auto defaults = NSUserDefaults::initWithSuiteName("damaged");
    EXPECT_FALSE(defaults->setObject(NSAny(std::make_shared<NSObject>()), "object"));
    EXPECT_FALSE(defaults->setObject(NSAny(NSArray{NSAny(std::make_shared<NSObject>())}), "list"));
    // The file holds UTF-8 only: other bytes would come back altered, so they are refused.
    EXPECT_FALSE(defaults->setObject(NSAny("a\xff"), "text"));
    // The refusal reaches into containers and covers dictionary keys and the default's own key,
    // not just values.
    EXPECT_FALSE(defaults->setObject(NSAny(NSDictionary{{"\xff", NSAny(1)}}), "dictionary"));
    EXPECT_FALSE(defaults->setObject(NSAny(1), "key\xff"));
    EXPECT_FALSE(fs::exists(defaults->filePath()));

    // The temporary stream is closed at the end of the statement, so the broken text is on disk
    // before synchronize reads it.
    std::ofstream(defaults->filePath()) << "{ not json";
    EXPECT_FALSE(defaults->synchronize());
    EXPECT_TRUE(defaults->objectForKey("anything").isNil());
    // Damage does not block later writes: this one succeeds, the old content ends up beside it
    // under .corrupt, and the next synchronize reads a valid file again.
    EXPECT_TRUE(defaults->setBool(true, "fresh"));
    EXPECT_TRUE(fs::exists(defaults->filePath() + ".corrupt"));
    EXPECT_TRUE(defaults->boolForKey("fresh"));
    EXPECT_TRUE(defaults->synchronize());
}

TEST_F(UserDefaultsTest, SeveralValuesAreStoredInOneWriteOrNotAtAll) {
    auto defaults = NSUserDefaults::initWithSuiteName("batch");
    auto other = NSUserDefaults::initWithSuiteName("batch");
    // Stored through the other instance, so the batch below has to merge into what the file holds
    // and not overwrite it with its own view.
    ASSERT_TRUE(other->setObject(NSAny("kept"), "another process's"));
    ASSERT_TRUE(defaults->setObject(NSAny(1), "removed"));

    // An NSAny without a value deletes its key, so this one call sets note and stamp and drops
    // removed.
    EXPECT_TRUE(defaults->setValuesForKeysWithDictionary(
        {{"note", NSAny("N1")}, {"stamp", NSAny(NSDate(1000))}, {"removed", NSAny()}}));
    EXPECT_EQ(other->stringForKey("note"), "N1");
    EXPECT_EQ(other->dateForKey("stamp"), NSDate(1000));
    EXPECT_TRUE(other->objectForKey("removed").isNil());
    EXPECT_EQ(other->stringForKey("another process's"), "kept");

    // The file is replaced (a new inode) only when something changes.
    const auto inode = [&] {
        // Gives 0 when stat fails. A replacement written as a new file beside the old one has
        // another inode number, which reveals a rewrite even when the text is the same.
        struct stat info {};
        return ::stat(defaults->filePath().c_str(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    const ino_t written = inode();
    // Setting note to the value it has and deleting a key that isn't there amount to no change, so
    // the inode must stay.
    EXPECT_TRUE(defaults->setValuesForKeysWithDictionary({{"note", NSAny("N1")}, {"missing", NSAny()}}));
    EXPECT_EQ(inode(), written);
    EXPECT_TRUE(defaults->setObject(NSAny(int64_t(2)), "removed"));
    EXPECT_NE(inode(), written);

    // A value that cannot be stored refuses the whole batch.
    const std::string before = fileText("batch");
    // The new note would be acceptable alone. It must still be missing from the file, because the
    // bad entry in the same batch is refused.
    EXPECT_FALSE(defaults->setValuesForKeysWithDictionary({{"note", NSAny("N2")}, {"bad", NSAny("a\xff")}}));
    EXPECT_EQ(fileText("batch"), before);
    EXPECT_EQ(other->stringForKey("note"), "N1");
}
