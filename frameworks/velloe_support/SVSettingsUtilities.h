#pragma once
// The application's own settings (its preferences domain, shared by the application and its
// extensions): stored values by key over NSUserDefaults of the suite SVSettingsBundleID().
#include "foundation/NSAny.h"
#include <memory>
#include <optional>
#include <string>

class NSUserDefaults;

// The application's preferences domain.
std::string SVSettingsBundleID(); // "com.corvane.velloe"

// Keys of the application's settings that several areas use.
extern const std::string kSVReindexOnLaunchKey;
extern const std::string kSVDefaultsKeyDidMigrateLocalAccount;

class SVSettingsUtilities {
public:
    // The defaults of the preferences domain (one instance per defaults folder).
    static std::shared_ptr<NSUserDefaults> defaults();

    static NSAny objectForKey(const std::string& key);
    static bool boolForKey(const std::string& key); // absent reads as false
    static std::optional<std::string> stringForKey(const std::string& key);
    // nil removes the key. Answers false when the value could not be stored.
    static bool setObject(const NSAny& value, const std::string& key);
    static bool setBool(bool value, const std::string& key) { return setObject(NSAny(value), key); }
    [[nodiscard]] static bool removeObjectForKey(const std::string& key) { return setObject(NSAny(), key); }
    // Re-reads what other processes wrote (the platform's app-synchronize of the domain).
    static bool synchronize();
};
