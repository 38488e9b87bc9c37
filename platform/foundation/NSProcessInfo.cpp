/*
 * Answers questions about the running process, letting values set by the program win over those of
 * the system. The settable parts (environment overlay, arguments, process name) sit in one
 * mutex-guarded state shared by the whole process rather than in the object. A getter of such a
 * value looks there first and falls back to the environment, /proc or a system call when nothing
 * was set.
 */
#include "foundation/NSProcessInfo.h"

#include "foundation/NSUUID.h"
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {
struct ProcessState {
    std::mutex mutex;
    // A name mapped to nullopt is hidden, which differs from an absent name, for which the real
    // environment answers.
    std::map<std::string, std::optional<std::string>> overrides;
    std::optional<std::vector<std::string>> arguments;
    std::optional<std::string> processName;
};
ProcessState& state() {
    static ProcessState s;
    return s;
}

std::vector<std::string> readCommandLine() {
    std::vector<std::string> args;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    // Each argument in /proc/self/cmdline ends in a NUL, so an empty argument survives as an empty
    // string and the last terminator adds no extra entry. A file that cannot be opened gives an
    // empty list.
    while (std::getline(in, arg, '\0'))
        args.push_back(arg);
    return args;
}
} // namespace

NSProcessInfo& NSProcessInfo::processInfo() {
    static NSProcessInfo info;
    return info;
}

std::map<std::string, std::string> NSProcessInfo::environment() const {
    std::map<std::string, std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto eq = text.find('=');
        if (eq == std::string_view::npos)
            continue;
        // Splits at the first '=', so A=b=c gives the name A and the value b=c. emplace keeps the
        // first entry when a name occurs twice.
        result.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Applied after the real variables, so that an override can both replace and remove them.
    for (const auto& [name, value] : s.overrides) {
        if (value) {
            result[name] = *value;
        } else {
            result.erase(name);
        }
    }
    return result;
}

std::optional<std::string> NSProcessInfo::environmentValue(const std::string& name) const {
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        auto it = s.overrides.find(name);
        // An entry holding nullopt answers too; falling through to getenv would bring a hidden
        // variable back.
        if (it != s.overrides.end())
            return it->second;
    }
    if (const char* value = std::getenv(name.c_str()))
        return std::string(value);
    return std::nullopt;
}

void NSProcessInfo::standin_setEnvironmentOverride(const std::string& name,
                                                   std::optional<std::string> value) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.overrides[name] = std::move(value);
}

void NSProcessInfo::removeEnvironmentOverride(const std::string& name) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.overrides.erase(name);
}

void NSProcessInfo::clearEnvironmentOverrides() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.overrides.clear();
}

std::vector<std::string> NSProcessInfo::arguments() const {
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        if (s.arguments)
            return *s.arguments;
    }
    return readCommandLine();
}

void NSProcessInfo::setArguments(int argc, const char* const* argv) {
    std::vector<std::string> args;
    // A null entry becomes an empty string, because a std::string cannot be built from a null
    // pointer, and the later arguments keep their positions.
    for (int i = 0; i < argc; ++i)
        args.emplace_back(argv[i] ? argv[i] : "");
    setArguments(std::move(args));
}

void NSProcessInfo::setArguments(std::vector<std::string> arguments) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.arguments = std::move(arguments);
}

std::string NSProcessInfo::processName() const {
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        if (s.processName)
            return *s.processName;
    }
    // The lock has to be released by this point: arguments() takes the same mutex, which is not
    // recursive.
    auto path = executablePath();
    if (path.empty()) {
        auto args = arguments();
        if (!args.empty())
            path = args[0];
    }
    auto slash = path.rfind('/');
    // /usr/bin/tool gives tool; a path without a slash is the name already.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void NSProcessInfo::setProcessName(std::string name) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.processName = std::move(name);
}

int NSProcessInfo::processIdentifier() const {
    return static_cast<int>(::getpid());
}

std::string NSProcessInfo::globallyUniqueString() const {
    return fmt::format("{}-{}-{:016X}", NSUUID().UUIDString(), processIdentifier(),
                       static_cast<unsigned long long>(::gethostid()));
}

std::string NSProcessInfo::hostName() const {
    char buffer[256] = {};
    // The last byte stays out of reach of the call, so the zeroed buffer ends in a NUL even if the
    // name is cut.
    if (::gethostname(buffer, sizeof(buffer) - 1) != 0)
        return "localhost";
    return buffer;
}

std::string NSProcessInfo::executablePath() const {
    char buffer[4096];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    // readlink does not terminate what it writes, so the string is built from the returned length.
    if (length <= 0)
        return {};
    return std::string(buffer, static_cast<size_t>(length));
}

NSUInteger NSProcessInfo::processorCount() const {
    long count = ::sysconf(_SC_NPROCESSORS_CONF);
    return count > 0 ? static_cast<NSUInteger>(count) : 1;
}

NSUInteger NSProcessInfo::activeProcessorCount() const {
    unsigned count = std::thread::hardware_concurrency();
    // hardware_concurrency() may answer 0 when it cannot tell; the configured count then stands
    // in, and that is at least 1.
    return count > 0 ? count : processorCount();
}
