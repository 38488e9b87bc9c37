// Files the user names from outside the store, given to every program that takes one: what is no
// plain file, cannot be read, is over the attachment limit or changes while it is read is
// refused in words that say which, the run fails, nothing is stored, and no run waits for ever.
#include "HostsFixture.h"
#include "foundation/NSJSONValue.h"
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using json = NSJSONValue;
namespace fs = std::filesystem;

// A run killed by its time limit ends with status 137 (SIGKILL): a program that waits on a pipe
// or reads a device without end is stopped there and fails the test.
const auto kTimeLimit = [](const std::string& command) {
    return "timeout -s KILL 120 sh -c " + HostsTest::shellQuoted(command);
};

std::string listing(const fs::path& store) {
    auto listed = HostsTest::run(VELLOE_STORE_TOOL_PATH, {"--store", store.string(), "--json", "list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    return listed.out;
}

struct OutsideFiles {
    std::string pipe, device, folder, unreadable, changing, tooLarge, plain;
};

OutsideFiles makeOutsideFiles(const fs::path& root) {
    fs::create_directories(root);
    OutsideFiles files;
    files.pipe = (root / "pipe.jpg").string();
    EXPECT_EQ(::mkfifo(files.pipe.c_str(), 0600), 0);
    files.device = (root / "zero.png").string(); // a link to a device that never ends
    fs::create_symlink("/dev/zero", files.device);
    files.folder = (root / "folder.jpg").string();
    fs::create_directory(files.folder);
    files.unreadable = (root / "unreadable.txt").string();
    std::ofstream(files.unreadable) << "secret";
    fs::permissions(files.unreadable, fs::perms::none);
    // A file whose length is not what it holds: the kernel makes it up as it is read.
    files.changing = "/proc/self/status";
    files.tooLarge = (root / "huge.bin").string(); // sparse: takes no room
    std::ofstream(files.tooLarge).flush();
    fs::resize_file(files.tooLarge, 101ull << 20);
    files.plain = (root / "packing-list.txt").string();
    std::ofstream(files.plain) << "socks\n";
    return files;
}

} // namespace

TEST_F(HostsTest, EveryProgramThatTakesAFileRefusesWhatItCannotStoreAndSaysWhy) {
    const fs::path root = fs::path(folder->path()) / "outside-files";
    fs::remove_all(root);
    const OutsideFiles files = makeOutsideFiles(root);
    const fs::path store = root / "store";
    fs::copy(modernStore, store, fs::copy_options::recursive);
    const bool root_user = ::geteuid() == 0; // reads a file of mode 000 all the same

    struct Kind {
        const char* name;
        std::string path;
        std::string word; // what the refusal names
    };
    const std::vector<Kind> kinds = {
        {"pipe", files.pipe, "a named pipe"},
        {"device", files.device, "a character device"},
        {"folder", files.folder, "a folder"},
        {"unreadable", files.unreadable, "unreadable: Permission denied"},
        {"changing", files.changing, "changed while it was read"},
        {"over the limit", files.tooLarge, "too large: 101 MB, at most 100 MB"},
    };
    // Each program as the user runs it on the file, with the status a refusal ends with.
    struct Program {
        const char* name;
        std::function<std::vector<std::string>(const std::string&)> arguments;
        std::string binary;
        int status;
        std::vector<std::string> skips; // kinds the program takes on purpose, or handles elsewhere
    };
    auto share = [&](const std::string& item) {
        return [&store, item](const std::string& path) {
            return std::vector<std::string>{"--store",  store.string(), "--item", item + "=@" + path,
                                            "--choose", "new",          "save"};
        };
    };
    auto editor = [&](const std::string& action) {
        return [&store, action](const std::string& path) {
            return std::vector<std::string>{"--store", store.string(), kControlNoteID, "--do",
                                            action + " " + path};
        };
    };
    const std::vector<Program> programs = {
        // A file item is read at Save: what cannot be a file at all is refused at once, what the
        // save cannot read is left out; either way the share fails (1), as a file that cannot be
        // read fails every program.
        {"share file", share("file"), VELLOE_SHARE_PATH, 1, {}},
        {"share text", share("text"), VELLOE_SHARE_PATH, 1, {}},
        {"share link", share("url"), VELLOE_SHARE_PATH, 1, {}},
        {"share picture", share("picture"), VELLOE_SHARE_PATH, 1, {}},
        {"editor drop-image", editor("drop-image"), VELLOE_EDITOR_PATH, 1, {}},
        // A folder is dropped as a folder; the rest is the view's own warnings.
        {"editor drop-file",
         editor("drop-file"),
         VELLOE_EDITOR_PATH,
         1,
         {"folder", "unreadable", "changing", "over the limit"}},
        {"store load",
         [&](const std::string& path) {
             return std::vector<std::string>{"--store", store.string(), "load", path};
         },
         VELLOE_STORE_TOOL_PATH,
         1,
         {"over the limit"}},
    };
    const std::string before = listing(store);
    for (const auto& program : programs) {
        for (const auto& kind : kinds) {
            if (std::find(program.skips.begin(), program.skips.end(), kind.name) != program.skips.end())
                continue;
            if (root_user && std::string(kind.name) == "unreadable")
                continue;
            SCOPED_TRACE(std::string(program.name) + " of " + kind.name);
            auto result = run(program.binary, program.arguments(kind.path), kTimeLimit);
            EXPECT_EQ(result.status, program.status) << result.out << result.err;
            EXPECT_NE((result.out + result.err).find(kind.word), std::string::npos)
                << result.out << result.err;
            EXPECT_EQ(listing(store), before) << "something of the refused file was stored";
        }
    }
    // The same programs take a plain file (the refusals above are not refusals of everything).
    auto taken = run(VELLOE_EDITOR_PATH, editor("drop-file")(files.plain), kTimeLimit);
    EXPECT_EQ(taken.status, 0) << taken.out << taken.err;
    taken = run(VELLOE_SHARE_PATH, share("file")(files.plain), kTimeLimit);
    EXPECT_EQ(taken.status, 0) << taken.out << taken.err;
    EXPECT_NE(listing(store), before);
}

// A file shared and then cut short (or rewritten) by another program while the sheet is up is not
// stored as it then is, with success: it is left out, named, and the share fails.
TEST_F(HostsTest, AFileChangedWhileTheSheetShowsItIsLeftOutAndNamed) {
    const fs::path root = fs::path(folder->path()) / "changed-while-shown";
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path store = root / "store";
    fs::copy(modernStore, store, fs::copy_options::recursive);
    const std::string photo = (root / "photo.jpg").string();
    const std::string small = (root / "packing-list.txt").string();
    std::ofstream(small) << "socks\n";
    const std::string before = listing(store);
    for (const char* change : {"truncate -s 3000", "touch -d 2001-01-01"}) {
        SCOPED_TRACE(change);
        std::ofstream(photo, std::ios::binary) << std::string(200000, 'p');
        // The sheet says on stderr that it is shown and waits for Return: only then does the other
        // program change the file, and Save is pressed.
        const std::string d = root.string();
        const std::string script =
            "rm -f " + shellQuoted(d + "/in") + " " + shellQuoted(d + "/err") + "; mkfifo " +
            shellQuoted(d + "/in") + " " + shellQuoted(d + "/err") +
            "; env -u VELLOE_STORE_DIR VELLOE_DEFAULTS_DIR=" + shellQuoted(d + "/Preferences") + " " +
            shellQuoted(VELLOE_SHARE_PATH) + " --store " + shellQuoted(store.string()) + " --item " +
            shellQuoted("image=@" + photo) + " --item " + shellQuoted("file=@" + small) +
            " --choose new --pause save <" + shellQuoted(d + "/in") + " 2>" + shellQuoted(d + "/err") + " >" +
            shellQuoted(d + "/out") + " & exec 3>" + shellQuoted(d + "/in") + " 4<" +
            shellQuoted(d + "/err") + "; IFS= read -r shown <&4; " + change + " " + shellQuoted(photo) +
            "; echo >&3; exec 3>&-; cat <&4 >" + shellQuoted(d + "/rest") + "; wait $!";
        const int status = std::system(("timeout -s KILL 120 bash -c " + shellQuoted(script)).c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        std::ifstream out(d + "/out"), rest(d + "/rest");
        const std::string printed{std::istreambuf_iterator<char>(out), {}};
        const std::string err{std::istreambuf_iterator<char>(rest), {}};
        EXPECT_NE(printed.find("Result: partly saved"), std::string::npos) << printed;
        EXPECT_NE(err.find("photo.jpg (changed while it was read)"), std::string::npos) << err;
        // The file beside it is saved; the picture is not.
        EXPECT_NE(printed.find("(1 attachments)"), std::string::npos) << printed;
    }
    EXPECT_NE(listing(store), before);
}

// An item left out is said the same way into a new note and into one that exists: partly saved,
// the item named with why, exit 1. A file a size limit stopped is named by the system's word.
TEST_F(HostsTest, AnItemLeftOutIsNamedAlikeForEveryDestination) {
    const fs::path root = fs::path(folder->path()) / "left-out";
    fs::remove_all(root);
    fs::create_directories(root);
    const std::string huge = (root / "huge.bin").string();
    std::ofstream(huge).flush();
    fs::resize_file(huge, 101ull << 20);
    const std::string bulky = (root / "four-megabytes.bin").string();
    std::ofstream(bulky, std::ios::binary) << std::string(4 << 20, 'b');
    const std::string small = (root / "packing-list.txt").string();
    std::ofstream(small) << "socks\n";
    struct Case {
        const char* name;
        std::string file;
        std::function<std::string(const std::string&)> wrap;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"too large", huge, kTimeLimit, "huge.bin (too large: 101 MB, at most 100 MB)"},
        // 2 MB, as the shell counts blocks: the store's files fit, the shared file does not.
        {"a file size limit", bulky,
         [](const std::string& command) { return kTimeLimit("ulimit -f 2048; " + command); },
         "four-megabytes.bin (File too large)"},
    };
    for (const auto& c : cases) {
        for (const std::string& destination : {std::string("new"), "note:" + kControlNoteID}) {
            SCOPED_TRACE(std::string(c.name) + " into " + destination);
            const fs::path store = root / "store";
            fs::remove_all(store);
            fs::copy(modernStore, store, fs::copy_options::recursive);
            auto result = run(VELLOE_SHARE_PATH,
                              {"--store", store.string(), "--json", "--item", "file=@" + c.file, "--item",
                               "file=@" + small, "--choose", destination, "save"},
                              c.wrap);
            EXPECT_EQ(result.status, 1) << result.out << result.err;
            auto out = json::parse(result.out).value_or(json());
            EXPECT_EQ(out["result"], "partly saved") << result.out;
            EXPECT_EQ(out["notSaved"], 1) << result.out;
            EXPECT_NE(result.err.find("some of the shared items were saved, the rest not: " + c.why),
                      std::string::npos)
                << result.err;
            // The note named holds the small file, not the one left out.
            auto shown = run(VELLOE_STORE_TOOL_PATH,
                             {"--store", store.string(), "show", out["note"]["identifier"].string()});
            EXPECT_NE(shown.out.find("packing-list.txt"), std::string::npos) << shown.out;
            EXPECT_EQ(shown.out.find(fs::path(c.file).filename().string()), std::string::npos) << shown.out;
        }
    }
}

// What --help offers for every kind works for links too: url=@FILE (and the type identifier's
// form) reads one link from the file, longer than a command line may be; a file of anything but
// one link is refused by name.
TEST_F(HostsTest, ALinkIsReadFromTheFileAnItemNames) {
    const fs::path root = fs::path(folder->path()) / "link-files";
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path store = root / "store";
    fs::copy(modernStore, store, fs::copy_options::recursive);
    // Longer than one argument may be (128 KiB).
    const std::string link = "https://example.com/" + std::string(200000, 'a');
    std::ofstream(root / "long.url") << link << "\n";
    std::ofstream(root / "two.url") << "https://example.com/one\nhttps://example.com/two\n";
    std::ofstream(root / "blank.url") << " \n\n";
    for (const std::string type : {"url", "public.url"}) {
        SCOPED_TRACE(type);
        auto result =
            run(VELLOE_SHARE_PATH, {"--store", store.string(), "--json", "--item",
                                    type + "=@" + (root / "long.url").string(), "--choose", "new", "save"});
        EXPECT_EQ(result.status, 0) << result.err;
        auto out = json::parse(result.out).value_or(json());
        EXPECT_EQ(out["result"], "completed");
        ASSERT_EQ(out["extracted"].size(), 1u) << result.out.substr(0, 2000);
        EXPECT_EQ(out["extracted"][0], "link " + link);
        EXPECT_EQ(out["note"]["attachments"], 1);
    }
    struct Bad {
        const char* file;
        const char* word;
    } bads[] = {{"two.url", "a file holds one link"}, {"blank.url", "no link in"}};
    for (const auto& bad : bads) {
        auto result =
            run(VELLOE_SHARE_PATH, {"--store", store.string(), "--item", "url=@" + (root / bad.file).string(),
                                    "--choose", "new", "save"});
        EXPECT_EQ(result.status, 1) << bad.file;
        EXPECT_NE(result.err.find(bad.word), std::string::npos) << result.err;
    }
}
