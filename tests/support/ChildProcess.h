#pragma once
// A program run as a process of its own (two writers of one store are two processes), with its
// output kept in a file for failure messages, and a way to wait until processes are blocked on
// a file lock (flock), read from the kernel's list of locks.
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

class ChildProcess {
public:
    // Its standard output and error go to `outputPath`, or its error to `errorPath` when given.
    ChildProcess(const std::string& program, std::vector<std::string> arguments,
                 const std::string& outputPath, const std::string& errorPath = {})
        : _out(outputPath), _err(errorPath) {
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, _out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (errorPath.empty())
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
        _spawned = posix_spawn(&_pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildProcess() {
        if (_spawned && !_reaped) {
            ::kill(_pid, SIGKILL);
            wait();
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool spawned() const { return _spawned; }
    pid_t pid() const { return _pid; }
    // The exit status (-1 when it did not exit normally).
    int wait() {
        if (!_reaped) {
            int status = 0;
            struct rusage usage {};
            wait4(_pid, &status, 0, &usage);
            _peakKilobytes = usage.ru_maxrss;
            _status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        _reaped = true;
        return _status;
    }
    // The most memory the process held at once (its peak resident set), once it has been waited for.
    long peakKilobytes() const { return _peakKilobytes; }
    std::string output() const { return readWhole(_out); }
    // What it wrote to its standard error, when that was kept apart.
    std::string errorOutput() const { return _err.empty() ? std::string() : readWhole(_err); }
    // Whether the process has ended (it stays unreaped).
    bool hasEnded() const {
        siginfo_t ended{};
        return _reaped || waitid(P_PID, static_cast<id_t>(_pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
               ended.si_pid != 0;
    }

    // The processes the kernel lists as waiting for a flock on the file.
    static std::set<pid_t> processesWaitingForLock(const std::string& path) {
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

    // Waits (real time, without sleeping) until every process waits for the lock; false when one
    // ends first.
    static bool waitUntilBlocked(const std::string& lockPath, const std::vector<ChildProcess*>& processes) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            auto waiting = processesWaitingForLock(lockPath);
            bool all = true;
            for (auto* process : processes) {
                if (process->hasEnded())
                    return false;
                all = all && waiting.count(process->pid());
            }
            if (all)
                return true;
            std::this_thread::yield();
        }
        return false;
    }

private:
    static std::string readWhole(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string _out, _err;
    pid_t _pid = -1;
    int _status = -1;
    bool _spawned = false;
    bool _reaped = false;
    long _peakKilobytes = 0;
};
