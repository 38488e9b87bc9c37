/*
 * Reads and writes settings through one cached defaults object for each pair of suite name and
 * defaults folder. The static accessors fetch that object anew on every call, so a change of
 * folder takes effect at the next access. When no defaults object can be had, reads answer an
 * empty value and writes answer false instead of failing harder.
 */
#include "velloe_support/SVSettingsUtilities.h"
#include "foundation/ConstantInitialization.h"

#include "foundation/NSUserDefaults.h"
#include <map>
#include <mutex>

namespace {
// One instance per defaults folder, so that tests that move the folder get fresh defaults.
std::shared_ptr<NSUserDefaults> suiteForCurrentFolder(const std::string& suite) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, std::shared_ptr<NSUserDefaults>> instances;
    // The folder is part of the key, so the same suite under two folders gives two separate
    // instances.
    auto key = std::make_pair(suite, NSUserDefaults::defaultsDirectory());
    std::lock_guard lock(mutex);
    // operator[] leaves a null entry for a new key. If creating the defaults fails, the entry
    // stays null and the next call tries again.
    auto& instance = instances[key];
    if (!instance)
        instance = NSUserDefaults::initWithSuiteName(suite);
    return instance;
}
} // namespace

// Shares the cache with SVSettingsUtilities::defaults(), so asking for the application's own suite
// here returns the same instance.
std::shared_ptr<NSUserDefaults> SVSharedDefaultsForSuite(const std::string& suite) {
    return suiteForCurrentFolder(suite);
}

std::string SVSettingsBundleID() {
    return "com.corvane.velloe";
}

std::shared_ptr<NSUserDefaults> SVSettingsUtilities::defaults() {
    return suiteForCurrentFolder(SVSettingsBundleID());
}

NSAny SVSettingsUtilities::objectForKey(const std::string& key) {
    auto d = defaults();
    return d ? d->objectForKey(key) : NSAny();
}

bool SVSettingsUtilities::boolForKey(const std::string& key) {
    // The fallback false covers both a missing key and missing defaults, since objectForKey
    // answers an empty NSAny for the latter.
    return objectForKey(key).boolValue(false);
}

std::optional<std::string> SVSettingsUtilities::stringForKey(const std::string& key) {
    auto d = defaults();
    return d ? d->stringForKey(key) : std::nullopt;
}

bool SVSettingsUtilities::setObject(const NSAny& value, const std::string& key) {
    auto d = defaults();
    // False can mean that there were no defaults to write to, as well as that the write was
    // refused.
    return d && d->setObject(value, key);
}

bool SVSettingsUtilities::synchronize() {
    auto d = defaults();
    return d && d->synchronize();
}

// The constants SVSettingsUtilities.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string kSVReindexOnLaunchKey = "SVReindexOnLaunch";
VELLOE_CONSTANT_INIT const std::string kSVDefaultsKeyDidMigrateLocalAccount = "SVDidMigrateLocalAccount";
