#pragma once
// Defaults shared by the application and its extensions through the application group
// "group.com.corvane.velloe".
#include "foundation/NSAny.h"
#include <memory>
#include <optional>
#include <string>

class NSUserDefaults;

inline const std::string SVAppGroupIdentifier = "group.com.corvane.velloe";

// Whether the editor detects tags as the user types (Boolean).
inline const std::string kSVEnableSmartTagsDefaultsKey = "SVEnableSmartTags";

class SVAppGroupDefaults {
public:
    // The group's defaults (one instance per defaults folder).
    static std::shared_ptr<NSUserDefaults> sharedDefaults();

    static NSAny objectForKey(const std::string& key);
    static bool boolForKey(const std::string& key); // absent reads as false
    static std::optional<std::string> stringForKey(const std::string& key);
    static bool setObject(const NSAny& value, const std::string& key); // nil removes
    static bool setBool(bool value, const std::string& key) { return setObject(NSAny(value), key); }
    [[nodiscard]] static bool removeObjectForKey(const std::string& key) { return setObject(NSAny(), key); }
};
