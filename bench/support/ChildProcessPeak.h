#pragma once
// Runs a program as a child process and measures what that one run cost: its wall time and the
// peak resident size of the program itself.
//
// The kernel's own count for a waited child (wait4's ru_maxrss) cannot serve: a child started
// with posix_spawn or vfork shares the parent's memory until it executes the program, and the
// count keeps the largest size it ever had, so every child reports at least the benchmark's own
// peak. The program's peak (VmHWM) is read instead from /proc at the moment it exits, when the
// kernel holds it stopped for its tracer (the only time the program is traced). A program that
// traces itself (the sanitizer's leak check does) cannot be measured so: use it on Release builds.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <string>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

struct ChildProcessRun {
    int status = -1;       // the exit status, 128 + the signal that ended it; -1 when it did not run
    double seconds = 0;    // from start to exit
    double cpuSeconds = 0; // the program's own processor time, user and system (a busy machine
                           // stretches `seconds`, not this)
    double peakMB = -1;    // the program's peak resident size; -1 when it could not be read
};

namespace child_process_peak_detail {
inline double peakMBOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0; // kB
    return -1;
}
} // namespace child_process_peak_detail

// Runs `program` with `arguments`, its standard input /dev/null, its output and errors written
// to `outputPath`, in `environment` ("NAME=value" each) or this process's own.
inline ChildProcessRun runMeasuringPeak(const std::string& program, std::vector<std::string> arguments,
                                        const std::string& outputPath,
                                        std::optional<std::vector<std::string>> environment = std::nullopt) {
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (environment) {
        for (auto& variable : *environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
    }
    char* const* programEnvironment = environment ? envp.data() : environ;
    ChildProcessRun result;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return result;
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
            _exit(126);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(126);
        execve(program.c_str(), argv.data(), programEnvironment);
        _exit(127);
    }
    int status = 0;
    // The first stop is at the program's start; from there it stops once more, as it exits.
    if (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
        ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
        ptrace(PTRACE_CONT, pid, nullptr, nullptr);
        struct rusage usage {};
        while (wait4(pid, &status, 0, &usage) == pid && WIFSTOPPED(status)) {
            const int signal = WSTOPSIG(status);
            if (signal == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXIT) {
                result.peakMB = child_process_peak_detail::peakMBOf(pid);
                ptrace(PTRACE_CONT, pid, nullptr, nullptr);
            } else {
                // A signal for the program is passed on to it.
                ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(intptr_t(signal)));
            }
        }
        auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        result.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    return result;
}
