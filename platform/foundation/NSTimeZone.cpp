#include "foundation/NSTimeZone.h"

#include "foundation/NSICUInternal.h"
#include "foundation/NSProcessInfo.h"
#include <cstdlib>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <unicode/basictz.h>
#include <unicode/simpletz.h>
#include <unicode/tztrans.h>

namespace {
struct ZoneState {
    std::mutex mutex;
    std::optional<NSTimeZone> defaultZone;
    // Prototypes by name; clones are handed out (ICU zones are not shared between threads).
    std::map<std::string, std::unique_ptr<icu::TimeZone>> prototypes;
};
ZoneState& zoneState() {
    static ZoneState s;
    return s;
}

// "GMT+0200", "GMT-053000", "GMT+02:00", "UTC+2": seconds east of GMT.
std::optional<int> parseFixedOffsetName(std::string_view name) {
    std::string_view rest;
    if (name.starts_with("GMT") || name.starts_with("UTC")) {
        rest = name.substr(3);
    } else {
        return std::nullopt;
    }
    if (rest.empty())
        return 0;
    int sign = 0;
    if (rest[0] == '+')
        sign = 1;
    if (rest[0] == '-')
        sign = -1;
    if (!sign)
        return std::nullopt;
    rest.remove_prefix(1);
    std::string digits;
    for (char c : rest) {
        if (c == ':')
            continue;
        if (c < '0' || c > '9')
            return std::nullopt;
        digits += c;
    }
    int hours = 0, minutes = 0, seconds = 0;
    if (digits.size() == 1 || digits.size() == 2) {
        hours = std::stoi(digits);
    } else if (digits.size() == 4) {
        hours = std::stoi(digits.substr(0, 2));
        minutes = std::stoi(digits.substr(2, 2));
    } else if (digits.size() == 6) {
        hours = std::stoi(digits.substr(0, 2));
        minutes = std::stoi(digits.substr(2, 2));
        seconds = std::stoi(digits.substr(4, 2));
    } else {
        return std::nullopt;
    }
    if (hours > 18 || minutes > 59 || seconds > 59)
        return std::nullopt;
    return sign * (hours * 3600 + minutes * 60 + seconds);
}

std::string fixedOffsetName(NSInteger seconds) {
    if (seconds == 0)
        return "GMT";
    char sign = seconds < 0 ? '-' : '+';
    NSInteger magnitude = seconds < 0 ? -seconds : seconds;
    NSInteger h = magnitude / 3600, m = (magnitude / 60) % 60, s = magnitude % 60;
    return s ? fmt::format("GMT{}{:02}{:02}{:02}", sign, h, m, s)
             : fmt::format("GMT{}{:02}{:02}", sign, h, m);
}

std::unique_ptr<icu::TimeZone> makeZone(const std::string& name) {
    if (auto offset = parseFixedOffsetName(name)) {
        return std::make_unique<icu::SimpleTimeZone>(*offset * 1000, NSICU::ustring(name));
    }
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(NSICU::ustring(name)));
    if (!zone || *zone == icu::TimeZone::getUnknown())
        return nullptr;
    return zone;
}
} // namespace

std::unique_ptr<icu::TimeZone> NSICU::createTimeZone(const NSTimeZone& zone) {
    auto& s = zoneState();
    std::lock_guard lock(s.mutex);
    auto it = s.prototypes.find(zone.name());
    if (it == s.prototypes.end()) {
        auto made = makeZone(zone.name());
        if (!made)
            made = std::make_unique<icu::SimpleTimeZone>(0, "GMT");
        it = s.prototypes.emplace(zone.name(), std::move(made)).first;
    }
    return std::unique_ptr<icu::TimeZone>(it->second->clone());
}

NSTimeZone::NSTimeZone() : _name("GMT") {
}

std::optional<NSTimeZone> NSTimeZone::timeZoneWithName(std::string_view name) {
    if (name.empty())
        return std::nullopt;
    std::string text(name);
    if (auto offset = parseFixedOffsetName(text))
        return timeZoneForSecondsFromGMT(*offset);
    auto zone = makeZone(text);
    if (!zone)
        return std::nullopt;
    return NSTimeZone(text);
}

NSTimeZone NSTimeZone::timeZoneForSecondsFromGMT(NSInteger seconds) {
    return NSTimeZone(fixedOffsetName(seconds));
}

NSTimeZone NSTimeZone::systemTimeZone() {
    if (auto tz = NSProcessInfo::processInfo().environmentValue("TZ"); tz && !tz->empty()) {
        std::string name = (*tz)[0] == ':' ? tz->substr(1) : *tz;
        // "/usr/share/zoneinfo/Europe/Zurich" names the zone after the folder.
        constexpr std::string_view zoneinfo = "zoneinfo/";
        if (auto at = name.find(zoneinfo); at != std::string::npos)
            name = name.substr(at + zoneinfo.size());
        if (auto zone = timeZoneWithName(name))
            return *zone;
    }
    // The machine's own zone is looked up once per process.
    static const NSTimeZone host = [] {
        std::unique_ptr<icu::TimeZone> detected(icu::TimeZone::detectHostTimeZone());
        if (detected) {
            icu::UnicodeString id;
            detected->getID(id);
            if (auto zone = timeZoneWithName(NSICU::utf8(id)))
                return *zone;
        }
        return NSTimeZone();
    }();
    return host;
}

NSTimeZone NSTimeZone::defaultTimeZone() {
    {
        auto& s = zoneState();
        std::lock_guard lock(s.mutex);
        if (s.defaultZone)
            return *s.defaultZone;
    }
    return systemTimeZone();
}

void NSTimeZone::setDefaultTimeZone(std::optional<NSTimeZone> zone) {
    auto& s = zoneState();
    std::lock_guard lock(s.mutex);
    s.defaultZone = std::move(zone);
}

NSInteger NSTimeZone::secondsFromGMTForDate(NSDate date) const {
    auto zone = NSICU::createTimeZone(*this);
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone->getOffset(NSICU::udate(date), false, raw, dst, status);
    if (U_FAILURE(status))
        return 0;
    return (raw + dst) / 1000;
}

bool NSTimeZone::isDaylightSavingTimeForDate(NSDate date) const {
    auto zone = NSICU::createTimeZone(*this);
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone->getOffset(NSICU::udate(date), false, raw, dst, status);
    return U_SUCCESS(status) && dst != 0;
}

std::optional<NSDate> NSTimeZone::nextDaylightSavingTimeTransitionAfterDate(NSDate date) const {
    auto zone = NSICU::createTimeZone(*this);
    auto basic = dynamic_cast<icu::BasicTimeZone*>(zone.get());
    if (!basic)
        return std::nullopt;
    icu::TimeZoneTransition transition;
    if (!basic->getNextTransition(NSICU::udate(date), false, transition))
        return std::nullopt;
    return NSICU::date(transition.getTime());
}
