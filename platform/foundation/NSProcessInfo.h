#pragma once
// The running process: arguments, environment, name, identifiers. Environment reads go through
// an overlay that tests can set without touching the real environment of the process.
#include "foundation/NSTypes.h"
#include <map>
#include <optional>
#include <string>
#include <vector>

class NSProcessInfo {
public:
    static NSProcessInfo& processInfo();

    // The real environment with the overlay applied.
    std::map<std::string, std::string> environment() const;
    std::optional<std::string> environmentValue(const std::string& name) const;
    // Overlay: a value replaces the variable, nullopt hides it; clearEnvironmentOverrides()
    // drops the whole overlay.
    void standin_setEnvironmentOverride(const std::string& name, std::optional<std::string> value);
    void removeEnvironmentOverride(const std::string& name);
    void clearEnvironmentOverrides();

    // Set by main() (programs); otherwise read from /proc/self/cmdline.
    std::vector<std::string> arguments() const;
    void setArguments(int argc, const char* const* argv);
    void setArguments(std::vector<std::string> arguments);

    // The executable's file name unless set.
    std::string processName() const;
    void setProcessName(std::string name);
    int processIdentifier() const;
    // Unique across hosts and time: a UUID with the process id.
    std::string globallyUniqueString() const;
    std::string hostName() const;
    std::string executablePath() const;
    NSUInteger processorCount() const;
    NSUInteger activeProcessorCount() const;

private:
    NSProcessInfo() = default;
};
