// Two share programs against one store, as two share sheets of two applications would run: each
// is a process of its own with its own store connection and its own open lock file.
#include "ShareTestSupport.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVStoreWriteLock.h"
#include "velloe_ui/share/SVFileLock.h"
#include <fcntl.h>
#include <fstream>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

namespace {

#ifdef VELLOE_SHARE_PROGRAM

// A running share program; its output goes to files for the failure message.
class ShareProcess {
public:
    // With `withInput`, the program reads what sendLine writes as its standard input.
    ShareProcess(const TemporaryDirectory& scratch, const std::string& name,
                 std::vector<std::string> arguments, bool withInput = false)
        : _out(scratch.file(name + ".out")) {
        int input[2] = {-1, -1};
        if (withInput && ::pipe(input) != 0)
            return;
        std::filesystem::create_directories(scratch.file(name + "-defaults"));
        std::vector<std::string> environment{"VELLOE_DEFAULTS_DIR=" + scratch.file(name + "-defaults")};
        for (char** entry = environ; *entry; ++entry)
            if (!std::string_view(*entry).starts_with("VELLOE_DEFAULTS_DIR="))
                environment.emplace_back(*entry);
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
    ShareProcess sharing(scratch, "sharing", arguments, true);
    ASSERT_TRUE(sharing.spawned());
    ASSERT_TRUE(sharing.waitForOutput("press Return")) << sharing.output();

    // Another writer holds the store while the share saves: the share writes its media, then waits
    // to commit the rows that name it, and is killed there.
    {
        auto storeLock = SVStoreWriteLock::acquire(storeFolder.path());
        ASSERT_TRUE(storeLock) << storeLock.error().description();
        sharing.sendLine();
        ASSERT_TRUE(waitUntilBlocked(storeFolder.file(kSVStoreWriteLockFilename), {&sharing}))
            << sharing.output();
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

#endif

} // namespace
