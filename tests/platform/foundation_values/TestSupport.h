#pragma once
// Pins the process locale and time zone for a test and restores them afterwards.
#include "foundation/NSLocale.h"
#include "foundation/NSTimeZone.h"
#include <optional>

class ScopedLocaleAndZone {
public:
    ScopedLocaleAndZone(const char* locale, const char* zone) {
        NSLocale::standin_setCurrentLocale(NSLocale(locale));
        NSTimeZone::setDefaultTimeZone(NSTimeZone::timeZoneWithName(zone));
    }
    ~ScopedLocaleAndZone() {
        NSLocale::standin_setCurrentLocale(std::nullopt);
        NSTimeZone::setDefaultTimeZone(std::nullopt);
        NSLocale::standin_setPreferredLanguages(std::nullopt);
    }
};

inline NSDate utc(std::string_view iso) {
    return *NSDate::fromISO8601(iso);
}
