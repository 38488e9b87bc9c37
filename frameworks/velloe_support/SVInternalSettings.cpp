#include "velloe_support/SVInternalSettings.h"
#include "foundation/ConstantInitialization.h"

#include "foundation/NSProcessInfo.h"
#include "foundation/NSUserDefaults.h"
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace {
struct OverrideState {
    std::mutex mutex;
    std::map<std::string, bool> overrides;
};
OverrideState& overrideState() {
    static OverrideState s;
    return s;
}

// The answers kept on this thread while a SVInternalSettingsReadOnce scope is alive: the first
// `count` of `answers`. The entries past it keep their storage for the next scope (a scroll stop
// is one), which then allocates nothing for the switches it reads again.
struct ReadOnceState {
    int depth = 0;
    struct Answer {
        std::string key;
        bool builtInDefault;
        bool value;
    };
    std::vector<Answer> answers;
    size_t count = 0;
};
thread_local ReadOnceState readOnce;

std::optional<bool> parseBool(std::string value) {
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (value == "1" || value == "yes" || value == "true" || value == "on")
        return true;
    if (value == "0" || value == "no" || value == "false" || value == "off")
        return false;
    return std::nullopt;
}

bool readSettingFromOutside(const std::string& key, bool builtInDefault) {
    thread_local std::string variable; // its storage kept from one read to the next
    variable.assign("VELLOE_");
    variable += key;
    if (auto value = NSProcessInfo::processInfo().environmentValue(variable)) {
        if (auto parsed = parseBool(*value))
            return *parsed;
    }
    if (auto defaults = NSUserDefaults::standardUserDefaults()) {
        NSAny stored = defaults->objectForKey(key);
        if (!stored.isNil())
            return stored.boolValue(builtInDefault);
    }
    return builtInDefault;
}
} // namespace

bool SVInternalSettingsBoolForKey(const std::string& key, bool builtInDefault) {
    {
        auto& s = overrideState();
        std::lock_guard lock(s.mutex);
        if (auto it = s.overrides.find(key); it != s.overrides.end())
            return it->second;
    }
    if (readOnce.depth == 0)
        return readSettingFromOutside(key, builtInDefault);
    for (size_t i = 0; i < readOnce.count; ++i) {
        const auto& answer = readOnce.answers[i];
        if (answer.builtInDefault == builtInDefault && answer.key == key)
            return answer.value;
    }
    const bool value = readSettingFromOutside(key, builtInDefault);
    if (readOnce.count == readOnce.answers.size())
        readOnce.answers.emplace_back();
    auto& answer = readOnce.answers[readOnce.count++];
    answer.key.assign(key);
    answer.builtInDefault = builtInDefault;
    answer.value = value;
    return value;
}

SVInternalSettingsReadOnce::SVInternalSettingsReadOnce() {
    ++readOnce.depth;
}

SVInternalSettingsReadOnce::~SVInternalSettingsReadOnce() {
    if (--readOnce.depth == 0)
        readOnce.count = 0;
}

bool SVInternalSettingsIsVestrelEnabled() {
    // On for this installation: the archive preview is one of the preview's documented jobs. It is
    // switched off as any switch is, VELLOE_SVInternalSettingsVestrelEnabled=0 (or the defaults key).
    return SVInternalSettingsBoolForKey(SVInternalSettingsVestrelEnabledKey, true);
}

bool SVInternalSettingsIsVestrelDemoModeEnabled() {
    return SVInternalSettingsBoolForKey(SVInternalSettingsVestrelDemoModeEnabledKey, false);
}

bool SVInternalSettingsIsLinkPresentationEnabled() {
    return SVInternalSettingsBoolForKey(SVInternalSettingsLinkPresentationEnabledKey, true);
}

bool SVDebugModeEnabled() {
    return SVInternalSettingsBoolForKey(SVDebugModeEnabledKey, false);
}

bool SVUtilities::isInternalInstall() {
    return SVInternalSettingsBoolForKey(SVInternalInstallKey, false);
}

void SVInternalSettingsSetOverride(const std::string& key, std::optional<bool> value) {
    auto& s = overrideState();
    std::lock_guard lock(s.mutex);
    if (value) {
        s.overrides[key] = *value;
    } else {
        s.overrides.erase(key);
    }
}

void SVInternalSettingsRemoveAllOverrides() {
    auto& s = overrideState();
    std::lock_guard lock(s.mutex);
    s.overrides.clear();
}

SVInternalSettingOverride::SVInternalSettingOverride(std::string key, bool value) : _key(std::move(key)) {
    auto& s = overrideState();
    std::lock_guard lock(s.mutex);
    if (auto it = s.overrides.find(_key); it != s.overrides.end())
        _previous = it->second;
    s.overrides[_key] = value;
}

SVInternalSettingOverride::~SVInternalSettingOverride() {
    SVInternalSettingsSetOverride(_key, _previous);
}

// The constants SVInternalSettings.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string SVInternalSettingsVestrelEnabledKey =
    "SVInternalSettingsVestrelEnabled";
VELLOE_CONSTANT_INIT const std::string SVInternalSettingsVestrelDemoModeEnabledKey =
    "SVInternalSettingsVestrelDemoModeEnabled";
VELLOE_CONSTANT_INIT const std::string SVInternalSettingsLinkPresentationEnabledKey =
    "SVInternalSettingsLinkPresentationEnabled";
VELLOE_CONSTANT_INIT const std::string SVDebugModeEnabledKey = "SVDebugModeEnabled";
VELLOE_CONSTANT_INIT const std::string SVInternalInstallKey = "SVInternalInstall";
