/*
 * Reads and writes the defaults of the application group's suite. Each accessor looks the defaults
 * up anew and copes with a null result: reads give an empty value, writes report false.
 */
#include "velloe_support/SVAppGroupDefaults.h"

#include "foundation/NSUserDefaults.h"

// Shared with SVSettingsUtilities.cpp: one instance per suite and defaults folder.
std::shared_ptr<NSUserDefaults> SVSharedDefaultsForSuite(const std::string& suite);

std::shared_ptr<NSUserDefaults> SVAppGroupDefaults::sharedDefaults() {
    return SVSharedDefaultsForSuite(SVAppGroupIdentifier);
}

NSAny SVAppGroupDefaults::objectForKey(const std::string& key) {
    auto d = sharedDefaults();
    return d ? d->objectForKey(key) : NSAny();
}

// Goes through objectForKey, so missing defaults and an absent key both end at the false fallback.
bool SVAppGroupDefaults::boolForKey(const std::string& key) {
    return objectForKey(key).boolValue(false);
}

std::optional<std::string> SVAppGroupDefaults::stringForKey(const std::string& key) {
    auto d = sharedDefaults();
    return d ? d->stringForKey(key) : std::nullopt;
}

bool SVAppGroupDefaults::setObject(const NSAny& value, const std::string& key) {
    auto d = sharedDefaults();
    return d && d->setObject(value, key);
}
