#pragma once
// Runs a built program as a new process, as a user's shell would, and measures it: wall time,
// processor time, page faults and, in a run of its own, peak resident memory. Shared by the benchmarks of
// whole programs.
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace benchprogram {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The environment of every program run: the parent's, with home, data, configuration, cache,
// store and defaults folders all inside the benchmark's folder.
class Environment {
public:
    explicit Environment(const fs::path& root) {
        const std::map<std::string, std::string> own = {
            {"HOME", root.string()},
            {"XDG_DATA_HOME", (root / "data").string()},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"XDG_CACHE_HOME", (root / "cache").string()},
            {"VELLOE_STORE_DIR", (root / "store").string()},
            {"VELLOE_DEFAULTS_DIR", (root / "store" / "Preferences").string()},
        };
        for (char** entry = environ; entry && *entry; ++entry) {
            std::string_view text(*entry);
            auto equals = text.find('=');
            if (equals == std::string_view::npos || own.contains(std::string(text.substr(0, equals))))
                continue;
            _strings.emplace_back(text);
        }
        for (const auto& [name, value] : own)
            _strings.push_back(name + "=" + value);
        for (auto& text : _strings)
            _pointers.push_back(text.data());
        _pointers.push_back(nullptr);
    }
    char** get() { return _pointers.data(); }

private:
    std::vector<std::string> _strings;
    std::vector<char*> _pointers;
};

struct Run {
    int status = -1; // exit status, -1 when the program did not exit normally
    double seconds = 0;
    // User and system time of the process and its threads: unlike the wall time, it leaves out the
    // time spent waiting for a processor that other processes hold, and for the disk.
    double cpuSeconds = 0;
    long faults = 0; // minor and major page faults
};

// Runs `arguments` (the program first) with stdin from /dev/null and stdout to `output` (stderr too
// when `output` is /dev/null), and waits for it.
inline Run run(const std::vector<std::string>& arguments, char** environment,
               const std::string& output = "/dev/null") {
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (output == "/dev/null")
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    Run result;
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return result;
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            return result;
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    result.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    result.faults = usage.ru_minflt + usage.ru_majflt;
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

// The largest resident set of one run of `arguments`, in KiB, as /usr/bin/time tells it; -1 when
// the run failed. The resource usage of a program this process starts itself would not do: the
// new process begins as a copy of this one, and the kernel counts the peak of that copy (this
// process's own, large after building a store) as the program's.
inline long peakResidentKiB(const std::vector<std::string>& arguments, char** environment,
                            const fs::path& scratchFile) {
    std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", scratchFile.string()};
    timed.insert(timed.end(), arguments.begin(), arguments.end());
    if (run(timed, environment).status != 0)
        return -1;
    std::ifstream report(scratchFile);
    long kib = -1;
    report >> kib;
    return report ? kib : -1;
}

} // namespace benchprogram
