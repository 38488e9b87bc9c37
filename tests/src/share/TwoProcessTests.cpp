// Two share programs against one store, as two share sheets of two applications would run: each
// is a process of its own with its own store connection and its own open lock file.
#include "ShareTestSupport.h"
#include "support/FixturePath.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVStoreWriteLock.h"
#include "velloe_ui/share/SVFileLock.h"
#include <fcntl.h>
#include <fstream>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

namespace {

#ifdef VELLOE_SHARE_PROGRAM

// A running share program; its output goes to files for the failure message.
class ShareProcess {
public:
    // With `withInput`, the program reads what sendLine writes as its standard input.
    // `extra`: more variables of its environment ("NAME=value").
    ShareProcess(const TemporaryDirectory& scratch, const std::string& name,
                 std::vector<std::string> arguments, bool withInput = false,
                 const std::vector<std::string>& extra = {})
        : _out(scratch.file(name + ".out")) {
        int input[2] = {-1, -1};
        if (withInput && ::pipe(input) != 0)
            return;
        std::filesystem::create_directories(scratch.file(name + "-defaults"));
        std::vector<std::string> environment{"VELLOE_DEFAULTS_DIR=" + scratch.file(name + "-defaults")};
        for (char** entry = environ; *entry; ++entry)
            if (!std::string_view(*entry).starts_with("VELLOE_DEFAULTS_DIR="))
                environment.emplace_back(*entry);
        environment.insert(environment.end(), extra.begin(), extra.end());
        arguments.insert(arguments.begin(), VELLOE_SHARE_PROGRAM);
        std::vector<char*> argv, envp;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        for (auto& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, _out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (withInput) {
            posix_spawn_file_actions_adddup2(&actions, input[0], 0);
            posix_spawn_file_actions_addclose(&actions, input[1]);
        }
        _spawned = posix_spawn(&_pid, VELLOE_SHARE_PROGRAM, &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (withInput) {
            ::close(input[0]);
            _input = input[1];
        }
    }
    void sendLine() {
        if (_input != -1) {
            (void)!::write(_input, "\n", 1);
            ::close(_input);
            _input = -1;
        }
    }
    // Waits (real time, without sleeping) until the output holds `text` or the program ended.
    bool waitForOutput(const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            if (output().find(text) != std::string::npos)
                return true;
            siginfo_t ended{};
            if (waitid(P_PID, static_cast<id_t>(_pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                ended.si_pid != 0)
                return false;
            std::this_thread::yield();
        }
        return false;
    }
    ~ShareProcess() {
        if (_input != -1)
            ::close(_input);
        if (_spawned && !_reaped) {
            ::kill(_pid, SIGKILL);
            wait();
        }
    }
    bool spawned() const { return _spawned; }
    pid_t pid() const { return _pid; }
    // The exit status (-1 when it did not exit normally).
    int wait() {
        int status = 0;
        if (!_reaped)
            waitpid(_pid, &status, 0);
        _reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string output() const {
        std::ifstream in(_out);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string _out;
    pid_t _pid = -1;
    bool _spawned = false;
    bool _reaped = false;
    int _input = -1;
};

// The processes the kernel lists as waiting for a flock on the file.
std::set<pid_t> processesWaitingForLock(const std::string& path) {
    struct stat info {};
    std::set<pid_t> waiting;
    if (::stat(path.c_str(), &info) != 0)
        return waiting;
    std::ifstream locks("/proc/locks");
    std::string line;
    const std::string inode = ":" + std::to_string(info.st_ino);
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, arrow, kind, mode, access, pid, device;
        fields >> number >> arrow;
        if (arrow != "->")
            continue;
        fields >> kind >> mode >> access >> pid >> device;
        if (kind == "FLOCK" && device.ends_with(inode))
            waiting.insert(static_cast<pid_t>(std::stol(pid)));
    }
    return waiting;
}

// Waits (real time, without sleeping) until every process waits for the lock or one has ended.
bool waitUntilBlocked(const std::string& lockPath, const std::vector<ShareProcess*>& processes) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        auto waiting = processesWaitingForLock(lockPath);
        bool all = true;
        for (auto* process : processes) {
            siginfo_t ended{};
            if (waitid(P_PID, static_cast<id_t>(process->pid()), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                ended.si_pid != 0)
                return false; // it ended (or is not ours)
            all = all && waiting.count(process->pid());
        }
        if (all)
            return true;
        std::this_thread::yield();
    }
    return false;
}

class TwoProcesses : public ShareTest {
protected:
    void SetUp() override {
        ShareTest::SetUp();
        if (!std::ifstream("/proc/locks"))
            GTEST_SKIP() << "the kernel does not list file locks here";
        lockPath = manager()->lockFilePath();
        holder = std::make_shared<SVFileLock>(lockPath);
        ASSERT_NE(holder->fileDescriptor(), -1);
    }
    std::vector<std::string> share(const std::shared_ptr<SVNote>& note,
                                   const std::vector<std::string>& items) {
        std::vector<std::string> arguments{"--store", storeFolder.path(), "--choose",
                                           "note:" + note->identifier()};
        for (const auto& item : items)
            arguments.insert(arguments.end(), {"--item", item});
        arguments.push_back("save");
        return arguments;
    }
    std::set<std::string> storedLinks(const std::string& identifier) {
        auto other = SVNoteContext::make(0, SVNoteContextConfiguration{storeFolder.path()});
        std::set<std::string> links;
        if (auto note = SVNote::noteWithIdentifier(identifier, *other->managedObjectContext()))
            for (const auto& attachment : note->visibleTopLevelAttachments())
                if (attachment->URL())
                    links.insert(attachment->URL()->absoluteString());
        return links;
    }

    TemporaryDirectory scratch{"velloe-share-processes"};
    std::string lockPath;
    std::shared_ptr<SVFileLock> holder; // this process's own hold on the lock, as the application's
};

TEST_F(TwoProcesses, TwoSharesIntoOneNoteAtOnceKeepBothSetsOfItems) {
    auto note = savedNote("start");
    // Both sheets are open on the note and press Save while the lock is held elsewhere: neither
    // may write before the other has read the note, and neither may lose what the other wrote.
    ASSERT_TRUE(holder->lock());
    ShareProcess first(scratch, "first", share(note, {"url=https://a.example/1", "url=https://a.example/2"}));
    ShareProcess second(scratch, "second",
                        share(note, {"url=https://b.example/1", "url=https://b.example/2"}));
    ASSERT_TRUE(first.spawned() && second.spawned());
    ASSERT_TRUE(waitUntilBlocked(lockPath, {&first, &second})) << first.output() << second.output();
    ASSERT_TRUE(holder->unlock());
    EXPECT_EQ(first.wait(), 0) << first.output();
    EXPECT_EQ(second.wait(), 0) << second.output();
    EXPECT_EQ(storedLinks(note->identifier()),
              (std::set<std::string>{"https://a.example/1", "https://a.example/2", "https://b.example/1",
                                     "https://b.example/2"}));
    EXPECT_EQ(storedText(note->identifier()).find("start"), 0u);
}

TEST_F(TwoProcesses, AShareWaitsWhileAnotherProcessHoldsTheLock) {
    auto note = savedNote("start");
    ASSERT_TRUE(holder->lock());
    ShareProcess sharing(scratch, "sharing", share(note, {"text=from the share"}));
    ASSERT_TRUE(sharing.spawned());
    ASSERT_TRUE(waitUntilBlocked(lockPath, {&sharing})) << sharing.output();
    // While it waits the note is this process's to change, and nothing of the share is in it.
    EXPECT_EQ(storedText(note->identifier()), "start");
    note->mergeableString()->appendAttributedString(NSAttributedString("\nwritten while locked"));
    note->updateChangeCount();
    ASSERT_TRUE(context->save());
    ASSERT_TRUE(holder->unlock());
    EXPECT_EQ(sharing.wait(), 0) << sharing.output();
    // The share came after the write it waited for, and kept it.
    EXPECT_EQ(storedText(note->identifier()), "start\nwritten while locked\nfrom the share");
}

TEST_F(TwoProcesses, ANoteDeletedWhileTheSheetIsOpenIsToldAndNothingIsLeftBehind) {
    auto note = savedNote("going away");
    auto arguments = share(note, {"text=shared words", "url=https://example.com/kept"});
    arguments.insert(arguments.end() - 1, "--pause");
    ShareProcess sharing(scratch, "sharing", arguments, true);
    ASSERT_TRUE(sharing.spawned());
    ASSERT_TRUE(sharing.waitForOutput("press Return")) << sharing.output();
    // Another program deletes the note while the sheet is open.
    context->deleteObject(note);
    ASSERT_TRUE(context->save());
    sharing.sendLine();
    EXPECT_EQ(sharing.wait(), 1) << sharing.output();
    EXPECT_NE(sharing.output().find("Alert: This note can\u2019t be changed."), std::string::npos)
        << sharing.output();
    EXPECT_NE(sharing.output().find("Result: cancelled"), std::string::npos) << sharing.output();
    // No note was made for the items, and no attachment or media of the share stayed behind.
    auto other = SVNoteContext::make(0, SVNoteContextConfiguration{storeFolder.path()});
    auto& otherContext = *other->managedObjectContext();
    EXPECT_TRUE(SVNote::sv_objectsMatchingPredicate(NSPredicate::truePredicate(), otherContext).empty());
    auto attachments = otherContext.executeFetchRequest(NSFetchRequest(kSVAttachmentEntityName));
    ASSERT_TRUE(attachments);
    EXPECT_TRUE(attachments->empty());
    std::error_code ignored;
    EXPECT_TRUE(std::filesystem::is_empty(storeFolder.file("Media"), ignored) ||
                !std::filesystem::exists(storeFolder.file("Media")));
}

TEST_F(TwoProcesses, AShareKilledInTheMiddleOfItsSaveLeavesNoMediaBehind) {
    auto note = savedNote("start");
    const std::string file = scratch.file("scan.bin");
    std::ofstream(file, std::ios::binary) << std::string(64 * 1024, 'v');
    auto regularFilesBelow = [](const std::string& folder) {
        std::vector<std::string> files;
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error))
            if (it->is_regular_file())
                files.push_back(it->path().string());
        return files;
    };
    auto arguments = share(note, {"file=@" + file});
    arguments.insert(arguments.end() - 1, "--pause");
    // The share's save waits at the store's save gate once it holds the store: it has written its
    // media then, and waits to commit the rows that name it, and is killed there. (The share
    // re-reads its note and commits under the store's write lock, so a writer holding that lock
    // would stop it before it writes anything.)
    const std::string gate = scratch.file("save-gate");
    const int gateFile = ::open(gate.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(gateFile, 0);
    ShareProcess sharing(scratch, "sharing", arguments, true, {"VELLOE_STANDIN_SAVE_GATE=" + gate});
    ASSERT_TRUE(sharing.spawned());
    ASSERT_TRUE(sharing.waitForOutput("press Return")) << sharing.output();
    {
        struct Gate {
            int fd;
            ~Gate() { ::close(fd); }
        } held{gateFile};
        ASSERT_EQ(::flock(gateFile, LOCK_EX), 0);
        sharing.sendLine();
        ASSERT_TRUE(waitUntilBlocked(gate, {&sharing})) << sharing.output();
        EXPECT_FALSE(regularFilesBelow(storeFolder.file("Media")).empty()) << "the media was written";
        ::kill(sharing.pid(), SIGKILL);
        EXPECT_EQ(sharing.wait(), -1);
    }

    // The next save of the store clears what the killed share left: no media file without a row.
    note->mergeableString()->appendAttributedString(NSAttributedString("\nafter the kill"));
    note->updateChangeCount();
    std::shared_ptr<NSError> error;
    ASSERT_TRUE(noteContext->save(error)) << (error ? error->description() : "");
    EXPECT_EQ(regularFilesBelow(storeFolder.file("Media")), std::vector<std::string>{});
    auto other = SVNoteContext::make(0, SVNoteContextConfiguration{storeFolder.path()});
    auto attachments =
        other->managedObjectContext()->executeFetchRequest(NSFetchRequest(kSVAttachmentEntityName));
    ASSERT_TRUE(attachments);
    EXPECT_TRUE(attachments->empty());
    EXPECT_EQ(storedText(note->identifier()), "start\nafter the kill");
}

// The share program run as the sharing application runs it, against a store whose rows are then
// read with SQLite itself.
class ShareProgram : public ShareTest {
protected:
    // Runs velloe-share with the items and the command; answers its exit status.
    int share(const std::vector<std::string>& items, const std::string& command) {
        std::vector<std::string> arguments{"--store", storeFolder.path(), "--choose", "new"};
        for (const auto& item : items)
            arguments.insert(arguments.end(), {"--item", item});
        arguments.push_back(command);
        ShareProcess program(scratch, "share" + std::to_string(++runs), arguments);
        EXPECT_TRUE(program.spawned());
        const int status = program.wait();
        output = program.output();
        return status;
    }
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> values;
        sqlite3* db = nullptr;
        sqlite3_open_v2(storeFolder.file("NoteStore.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW) {
                auto text = sqlite3_column_text(statement, 0);
                values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
        else
            values.push_back(std::string("<") + sqlite3_errmsg(db) + ">");
        sqlite3_finalize(statement);
        sqlite3_close_v2(db);
        return values;
    }
    // Attachment rows that belong to no note.
    std::vector<std::string> attachmentsWithoutNote() {
        return rows("SELECT pk FROM e_SVCloudSyncingObject WHERE entity = 'SVAttachment'"
                    " AND r_SVAttachment_note IS NULL");
    }
    // Every row of the store with its version: a write changes it.
    std::vector<std::string> everyRow() {
        return rows("SELECT pk || ' ' || entity || ' ' || version FROM e_SVCloudSyncingObject ORDER BY pk");
    }

    TemporaryDirectory scratch{"velloe-share-program"};
    std::string output;
    int runs = 0;
};

TEST_F(ShareProgram, ALinkSharedBesideAFileLeavesNoAttachmentWithoutANoteOnSaveOrCancel) {
    // Each file of the fixtures, shared with a link: a PDF drops the link from the share.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(fixturePath("media")))
        files.push_back(entry.path().string());
    ASSERT_GE(files.size(), 5u);
    for (const auto& file : files) {
        const std::string extension = std::filesystem::path(file).extension().string();
        const std::string type = extension == ".pdf"                          ? "pdf"
                                 : extension == ".png" || extension == ".jpg" ? "image"
                                 : extension == ".mp4"                        ? "movie"
                                                                              : "file";
        SCOPED_TRACE(file);
        const auto before = everyRow();
        EXPECT_EQ(share({type + "=@" + file, "url=https://example.com/beside"}, "cancel"), 1) << output;
        EXPECT_EQ(everyRow(), before) << "Cancel wrote to the store\n" << output;
        EXPECT_EQ(share({type + "=@" + file, "url=https://example.com/beside"}, "save"), 0) << output;
        EXPECT_EQ(attachmentsWithoutNote(), std::vector<std::string>{}) << output;
    }
    // The PDF's link was dropped, not saved; a picture's link was saved into the note with it.
    EXPECT_EQ(rows("SELECT count(*) FROM e_SVCloudSyncingObject WHERE a_urlString LIKE '%/beside'"),
              std::vector<std::string>{std::to_string(files.size() - 1)});
}

TEST_F(ShareProgram, TextThatIsNotUTF8IsSavedInTheEncodingItIsIn) {
    const std::string file = scratch.file("latin1.txt");
    std::ofstream(file, std::ios::binary) << "Caf\xe9 cr\xe8me br\xfb"
                                             "l\xe9"
                                             "e";
    const auto notesBefore = rows("SELECT count(*) FROM objects WHERE entity = 'SVNote'");
    EXPECT_EQ(share({"public.utf8-plain-text=@" + file}, "save"), 0) << output;
    EXPECT_NE(output.find("Result: completed"), std::string::npos) << output;
    EXPECT_EQ(rows("SELECT count(*) FROM objects WHERE entity = 'SVNote'"),
              std::vector<std::string>{std::to_string(std::stoi(notesBefore.front()) + 1)});
    auto identifier = rows("SELECT a_identifier FROM e_SVCloudSyncingObject WHERE entity = 'SVNote'"
                           " ORDER BY pk DESC LIMIT 1");
    ASSERT_EQ(identifier.size(), 1u);
    EXPECT_EQ(storedText(identifier.front()), "Caf\u00e9 cr\u00e8me br\u00fbl\u00e9e");
}

TEST_F(ShareProgram, AnItemThatCannotBeReadIsNamedAndASaveOfNothingFails) {
    const std::string garbage = scratch.file("garbage.rtf");
    std::ofstream(garbage, std::ios::binary) << std::string("\xff\xfe\x00\x01 not rich text \x80\x81", 20);
    const auto before = everyRow();
    EXPECT_EQ(share({"rtf=@" + garbage}, "save"), 1) << output;
    EXPECT_NE(output.find("Alert: There\u2019s nothing to save. 1 shared item couldn\u2019t be read."),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Result: cancelled"), std::string::npos) << output;
    EXPECT_EQ(everyRow(), before) << output;

    // Beside something that can be saved: the rest is saved and the user is told what was not.
    const auto notesBefore = rows("SELECT count(*) FROM objects WHERE entity = 'SVNote'");
    EXPECT_EQ(share({"rtf=@" + garbage, "url=https://example.com/kept"}, "save"), 0) << output;
    EXPECT_NE(output.find("Alert: An item couldn\u2019t be read. 1 shared item couldn\u2019t be read. The "
                          "other items were saved."),
              std::string::npos)
        << output;
    EXPECT_EQ(rows("SELECT count(*) FROM objects WHERE entity = 'SVNote'"),
              std::vector<std::string>{std::to_string(std::stoi(notesBefore.front()) + 1)});
    EXPECT_EQ(rows("SELECT count(*) FROM e_SVCloudSyncingObject WHERE a_urlString = "
                   "'https://example.com/kept'"),
              std::vector<std::string>{"1"});
}

TEST_F(ShareProgram, TheNextShareGoesIntoTheRememberedNoteAsTheStoreHasItNow) {
    // Both runs keep their defaults in one folder: the second finds the note the first saved to.
    auto run = [&](const std::vector<std::string>& arguments) {
        ShareProcess program(scratch, "remembered", arguments);
        EXPECT_TRUE(program.spawned());
        const int status = program.wait();
        output = program.output();
        return status;
    };
    EXPECT_EQ(run({"--store", storeFolder.path(), "--choose", "new", "--item", "text=first words", "save"}),
              0)
        << output;
    auto identifier = rows("SELECT a_identifier FROM e_SVCloudSyncingObject WHERE entity = 'SVNote'"
                           " ORDER BY pk DESC LIMIT 1");
    ASSERT_EQ(identifier.size(), 1u);
    // Another process writes to it before the next share starts.
    {
        auto other = SVNoteContext::make(0, SVNoteContextConfiguration{storeFolder.path()});
        auto theirs = SVNote::noteWithIdentifier(identifier.front(), *other->managedObjectContext());
        ASSERT_TRUE(theirs);
        theirs->mergeableString()->appendAttributedString(NSAttributedString("\ntheirs"));
        theirs->updateChangeCount();
        ASSERT_TRUE(other->managedObjectContext()->save());
    }
    EXPECT_EQ(run({"--store", storeFolder.path(), "--item", "text=second words", "save"}), 0) << output;
    EXPECT_NE(output.find("destination: first words\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Result: completed"), std::string::npos) << output;
    EXPECT_EQ(storedText(identifier.front()), "first words\ntheirs\nsecond words");
}

TEST_F(ShareProgram, WhatAnotherProcessWritesToTheDefaultsWhileTheSheetIsOpenIsKept) {
    // Two runs with one defaults folder: the second has read the defaults (the note to preselect)
    // when another program writes to them, before the second remembers the note it saved to.
    EXPECT_EQ(share({"text=first words"}, "save"), 0) << output;
    const std::string folder = scratch.file("share1-defaults");
    std::string suite;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".json")
            suite = entry.path().stem().string();
    ASSERT_FALSE(suite.empty());
    ShareProcess program(scratch, "share1",
                         {"--store", storeFolder.path(), "--item", "text=second words", "--pause", "save"},
                         true);
    ASSERT_TRUE(program.spawned());
    ASSERT_TRUE(program.waitForOutput("press Return")) << program.output();
    {
        NSUserDefaults::standin_setDefaultsDirectory(folder);
        auto theirs = NSUserDefaults::initWithSuiteName(suite);
        ASSERT_TRUE(theirs);
        ASSERT_TRUE(theirs->setObject(NSAny("written meanwhile"), "AnotherProgramsKey"));
        NSUserDefaults::standin_setDefaultsDirectory(defaultsFolder.path());
    }
    program.sendLine();
    EXPECT_EQ(program.wait(), 0) << program.output();
    EXPECT_NE(program.output().find("destination: first words\n"), std::string::npos) << program.output();

    NSUserDefaults::standin_setDefaultsDirectory(folder);
    auto stored = NSUserDefaults::initWithSuiteName(suite);
    EXPECT_EQ(stored->stringForKey("AnotherProgramsKey"), "written meanwhile");
    auto identifier = rows("SELECT a_identifier FROM e_SVCloudSyncingObject WHERE entity = 'SVNote'"
                           " ORDER BY pk DESC LIMIT 1");
    ASSERT_EQ(identifier.size(), 1u);
    EXPECT_EQ(stored->stringForKey(kSVSharingExtensionLastSavedNoteIdentifierKey), identifier.front());
    NSUserDefaults::standin_setDefaultsDirectory(defaultsFolder.path());
    EXPECT_EQ(storedText(identifier.front()), "first words\nsecond words");
}

TEST_F(ShareProgram, SharedTextArrivesOnTheOneThreadThatLoadsIt) {
    // The sheet is shown once the items have arrived: by then the program has started one worker
    // thread, which delivered the text and cleaned up the list, and no second one that waited for it.
    ShareProcess program(
        scratch, "threads",
        {"--store", storeFolder.path(), "--choose", "new", "--item", "text=counted", "--pause", "save"},
        true);
    ASSERT_TRUE(program.spawned());
    ASSERT_TRUE(program.waitForOutput("press Return")) << program.output();
    size_t threads = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(program.pid()) + "/task", error),
         end;
         !error && it != end; it.increment(error))
        ++threads;
    program.sendLine();
    EXPECT_EQ(program.wait(), 0) << program.output();
    EXPECT_NE(program.output().find("text \"counted\""), std::string::npos) << program.output();
    // An idle worker ends after some seconds, so on a slow run the one worker may be gone by now.
    EXPECT_GE(threads, 1u);
    EXPECT_LE(threads, 2u) << "the main thread and at most one worker";
}

TEST_F(ShareProgram, TheHostShowsANoteOnlyWhenThisShareWroteIt) {
    EXPECT_EQ(share({"text=first words"}, "save"), 0) << output;
    EXPECT_NE(output.find("\nNote "), std::string::npos) << output;
    // Refused by the attachment limit: nothing is written, and the note of the share before is
    // not shown as if this one had written it.
    const auto before = everyRow();
    std::vector<std::string> items(101, "image=@" + fixturePath("media/lighthouse.png").string());
    // The request ends, but nothing was saved: that is no success.
    EXPECT_EQ(share(items, "save"), 1) << output;
    EXPECT_NE(output.find("Alert: Too many attachments."), std::string::npos) << output;
    EXPECT_NE(output.find("Result: not saved"), std::string::npos) << output;
    EXPECT_NE(output.find("velloe-share: the shared items were not saved: Too many attachments."),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("\nNote "), std::string::npos) << output;
    EXPECT_EQ(everyRow(), before) << output;
}

#endif

} // namespace
