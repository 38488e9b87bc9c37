#pragma once
// Holding a velloe-editor run still between two of its store transactions, so that another
// program's save lands at a known point of the run: the run is stopped at each write of the store
// (outside a transaction) until what the store holds says it has reached that point.
#include "support/ChildProcess.h"
#include <filesystem>
#include <fstream>
#include <functional>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

// Whether the process holds a write lock on any file (a store's transaction in progress).
inline bool holdsWriteLock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, holder;
        fields >> number >> kind;
        if (kind == "->")
            continue;
        fields >> mode >> access >> holder;
        if (access == "WRITE" && holder == std::to_string(pid))
            return true;
    }
    return false;
}

// When the store's files (the database and its log) were last written.
inline std::vector<std::filesystem::file_time_type> writeTimes(const std::string& database) {
    std::vector<std::filesystem::file_time_type> times;
    for (const auto& path : {database, database + "-wal", database + "-journal"}) {
        std::error_code error;
        times.push_back(std::filesystem::last_write_time(path, error));
    }
    return times;
}

// Stops the run at each write of the store after `written` (the write times last seen, kept up to
// date here) and asks `reached` while it is stopped outside a transaction: once that answers
// true, the run is left stopped and the answer is true; false when the run ended first. The
// caller lets it go on (SIGCONT) after its own save.
inline bool holdAtStoreWrite(ChildProcess& editor, const std::string& database,
                             std::vector<std::filesystem::file_time_type>& written,
                             const std::function<bool()>& reached) {
    while (!editor.hasEnded()) {
        if (writeTimes(database) == written) {
            std::this_thread::yield();
            continue;
        }
        ::kill(editor.pid(), SIGSTOP);
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(editor.pid()), &info, WSTOPPED | WNOWAIT);
        bool stopped = false;
        if (!holdsWriteLock(editor.pid())) {
            stopped = reached();
            written = writeTimes(database);
        }
        if (stopped)
            return true;
        ::kill(editor.pid(), SIGCONT);
    }
    return false;
}
