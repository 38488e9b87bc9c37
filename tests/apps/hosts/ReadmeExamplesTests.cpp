// The README's example commands, as a newcomer runs them: examples.sh beside the README holds each
// with the status it ends with, and runs them on a store made from the demo fixture. Each command
// there must be written in the README as it is there, so that the two cannot drift apart.
#include "HostsFixture.h"
#include "support/FixturePath.h"
#include <fstream>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string contentsOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

} // namespace

TEST_F(HostsTest, TheReadmesExamplesRunAsWrittenOnTheDemoStore) {
    const fs::path source = testSourceDirectory();
    const std::string script = contentsOf(source / "examples.sh");
    const std::string readme = contentsOf(source / "README.md");
    ASSERT_FALSE(script.empty());

    // Every example is in the README, as a line of an indented block.
    std::vector<std::string> commands;
    const std::regex example(R"(^example [0-9] (.+)$)");
    std::istringstream lines(script);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_match(line, match, example))
            commands.push_back(match[1]);
    }
    ASSERT_GE(commands.size(), 10u) << script;
    for (const auto& command : commands)
        EXPECT_NE(readme.find("\n    " + command + "\n"), std::string::npos)
            << "not in the README: " << command;

    // Run on a fresh demo store, the programs on PATH as the README puts them there.
    const fs::path root = fs::path(folder->path()) / "readme-examples";
    fs::remove_all(root);
    fs::create_directories(root / "scratch");
    const std::string store = (root / "demo").string();
    auto loaded =
        run(VELLOE_STORE_TOOL_PATH, {"--store", store, "load", fixturePath("demo-store.json").string()});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    std::string path;
    for (const char* program :
         {VELLOE_STORE_TOOL_PATH, VELLOE_ZIRAVAZ_PATH, VELLOE_WIDGETS_PATH, VELLOE_SHARE_PATH,
          VELLOE_EDITOR_PATH, VELLOE_ACTIVITY_PATH, VELLOE_ORGANIZE_PATH, VELLOE_ARCHIVE_PATH})
        path += fs::path(program).parent_path().string() + ":";
    const std::string out = (root / "out").string(), err = (root / "err").string();
    const std::string command = "cd " + shellQuoted((root / "scratch").string()) +
                                " && env -u VELLOE_LOG_LEVEL HOME=" + shellQuoted(root.string()) +
                                " XDG_CACHE_HOME=" + shellQuoted((root / "cache").string()) +
                                " VELLOE_DEFAULTS_DIR=" + shellQuoted((root / "Preferences").string()) +
                                " VELLOE_STORE_DIR=" + shellQuoted(store) + " PATH=" + shellQuoted(path) +
                                "\"$PATH\" bash " + shellQuoted((source / "examples.sh").string()) + " >" +
                                shellQuoted(out) + " 2>" + shellQuoted(err);
    const int status = std::system(command.c_str());
    const std::string output = contentsOf(out), errors = contentsOf(err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << errors << output.substr(0, 4000);
    EXPECT_EQ(errors.find("examples.sh:"), std::string::npos) << errors;
    // What a few of them show.
    for (const char* shown :
         {"id:     D0A1C0DE-0001-4000-8000-000000000001", "title: Weekly groceries",
          "no note or attachment is named \"Weekly groceries\"", "2 of ", "exported Travel.velloearchive"})
        EXPECT_NE((output + errors).find(shown), std::string::npos) << shown << "\n"
                                                                    << output.substr(0, 4000);
    // An export to a path of the user's leaves nothing in the caches folder.
    EXPECT_FALSE(fs::exists(root / "cache" / "velloe")) << "the caches folder holds what the export made";
}
