// A note store file as the store wrote it when each attribute value was a row of its own
// (fixtures/layout1-NoteStore.sqlite: fixtures/locked-with-pictures.json loaded by velloe-store
// of that day), and what velloe-store of that day listed and showed of it
// (fixtures/layout1-listing.txt). The tool, run as a process, must read such a file as it was,
// before and after a writable open, and never bring the locked note's text into the clear.
#include "support/ChildProcess.h"
#include "support/FixturePath.h"
#include "support/TemporaryDirectory.h"
#include "velloe_shared/SVStoreLocation.h"
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::filesystem::path olderStoreFixture(const std::string& name) {
    return std::filesystem::path(testSourceDirectory()) / "tests/frameworks/velloe_store_tool/fixtures" /
           name;
}

std::string bytesOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class OlderStoreFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy_file(olderStoreFixture("layout1-NoteStore.sqlite"),
                                   folder.file(kSVModernStoreFilename));
        expected = bytesOf(olderStoreFixture("layout1-listing.txt"));
        ASSERT_FALSE(expected.empty()) << "the fixture's listing is missing";
    }
    // What the tool prints for the command; fails the test unless it succeeds.
    std::string run(std::vector<std::string> command) {
        command.insert(command.begin(), {"--store", folder.path()});
        ChildProcess tool(VELLOE_STORE_TOOL_PATH, command, scratch.file("tool.out"));
        EXPECT_TRUE(tool.spawned());
        EXPECT_EQ(tool.wait(), 0) << tool.output();
        return tool.output();
    }
    std::string listing() {
        return run({"list"}) +
               run({"show", "velloe://showNote?identifier=10C4ED00-0001-4000-8000-000000000002"});
    }

    TemporaryDirectory folder{"velloe-older-store"};
    TemporaryDirectory scratch{"velloe-older-store-output"};
    std::string expected;
};

TEST_F(OlderStoreFileTest, TheToolReadsItAsItWasBeforeAndAfterAWritableOpen) {
    EXPECT_EQ(listing(), expected);
    run({"init"}); // opens the store to write
    EXPECT_EQ(listing(), expected);
    // The locked note's text, its pictures' titles and its passphrase stay sealed in every file.
    for (auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
        if (!entry.is_regular_file())
            continue;
        const std::string bytes = bytesOf(entry.path());
        for (const char* secret : {"zebraplaintextmarker", "secretimagetitle", "open-sesame-1"})
            EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in " << entry.path();
    }
}

} // namespace
