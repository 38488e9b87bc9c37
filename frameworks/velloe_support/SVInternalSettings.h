#pragma once
// Internal switches of the application, read as settings at every call (never cached, except
// within a SVInternalSettingsReadOnce scope, below), first match wins:
//   1. an override set in code (tests: SVInternalSettingOverride),
//   2. the environment: VELLOE_<KEY> with 1/0, YES/NO, true/false (e.g.
//   VELLOE_SVInternalSettingsVestrelEnabled=1),
//   3. the standard user defaults under the key (once the defaults are reachable),
//   4. the built-in default below.
#include <optional>
#include <string>
#include <string_view>

// Keys (also the defaults keys).
extern const std::string SVInternalSettingsVestrelEnabledKey;          // default YES
extern const std::string SVInternalSettingsVestrelDemoModeEnabledKey;  // default NO
extern const std::string SVInternalSettingsLinkPresentationEnabledKey; // default YES
extern const std::string SVDebugModeEnabledKey;                        // default NO
extern const std::string SVInternalInstallKey;                         // default NO

// The archive feature.
bool SVInternalSettingsIsVestrelEnabled();
// The archive feature's demo mode (keeps identifiers, relative timestamps, exports activity).
bool SVInternalSettingsIsVestrelDemoModeEnabled();
// Link-presentation attachment bricks instead of the older ones.
bool SVInternalSettingsIsLinkPresentationEnabled();
bool SVDebugModeEnabled();

class SVUtilities {
public:
    static bool isInternalInstall();
};

// Reads any switch by key with the order above.
bool SVInternalSettingsBoolForKey(const std::string& key, bool builtInDefault);

// Sets (or with nullopt removes) a code override of a switch.
void SVInternalSettingsSetOverride(const std::string& key, std::optional<bool> value);
void SVInternalSettingsRemoveAllOverrides();

// While one is alive on a thread, the environment and the user defaults are asked once per switch
// on that thread, and their answer kept until the outermost scope ends: a pass over many items
// (laying out a note's cards) reads a switch once, and a change takes effect at the next pass.
// Code overrides still take effect at once. Scopes nest.
class SVInternalSettingsReadOnce {
public:
    SVInternalSettingsReadOnce();
    ~SVInternalSettingsReadOnce();
    SVInternalSettingsReadOnce(const SVInternalSettingsReadOnce&) = delete;
    SVInternalSettingsReadOnce& operator=(const SVInternalSettingsReadOnce&) = delete;
};

// Overrides one switch for its lifetime and restores the previous override afterwards.
class SVInternalSettingOverride {
public:
    SVInternalSettingOverride(std::string key, bool value);
    ~SVInternalSettingOverride();
    SVInternalSettingOverride(const SVInternalSettingOverride&) = delete;
    SVInternalSettingOverride& operator=(const SVInternalSettingOverride&) = delete;

private:
    std::string _key;
    std::optional<bool> _previous;
};
