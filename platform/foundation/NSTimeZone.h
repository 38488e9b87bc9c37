#pragma once
// A time zone as a value (ICU zone data). Named zones use IANA identifiers
// ("Europe/Zurich"); fixed offsets are "GMT+0200"-style zones.
#include "foundation/NSDate.h"
#include "foundation/NSTypes.h"
#include <optional>
#include <string>
#include <string_view>

extern const std::string NSSystemTimeZoneDidChangeNotification;
extern const std::string NSSystemClockDidChangeNotification;

class NSTimeZone {
public:
    // UTC.
    NSTimeZone();

    // nullopt for an unknown identifier. "UTC", "GMT" and "GMT+02:00"-style names are accepted, and
    // POSIX TZ rules ("EST5EDT,M3.2.0,M11.1.0", "<+0530>-5:30").
    static std::optional<NSTimeZone> timeZoneWithName(std::string_view name);
    static NSTimeZone timeZoneForSecondsFromGMT(NSInteger seconds);
    static NSTimeZone UTC() { return NSTimeZone(); }

    // The zone of the machine: $TZ when set (a zone name, a file of the zone database or a POSIX
    // rule), else the system's zone.
    static NSTimeZone systemTimeZone();
    // $TZ when it is set but names no zone this process understands (systemTimeZone() then gives
    // the machine's own zone): a host says so rather than work in a zone the user did not ask for.
    static std::optional<std::string> standin_unknownEnvironmentZone();
    // The zone the process works in (current calendars and formatters): the system zone unless
    // replaced. Tests replace it to pin their days and midnights.
    static NSTimeZone defaultTimeZone();
    static NSTimeZone localTimeZone() { return defaultTimeZone(); }
    static void setDefaultTimeZone(std::optional<NSTimeZone> zone); // nullopt: back to the system zone

    const std::string& name() const { return _name; }
    NSInteger secondsFromGMTForDate(NSDate date) const;
    NSInteger secondsFromGMT() const { return secondsFromGMTForDate(NSDate::now()); }
    bool isDaylightSavingTimeForDate(NSDate date) const;
    // The next daylight-saving transition after the date, if the zone has one.
    std::optional<NSDate> nextDaylightSavingTimeTransitionAfterDate(NSDate date) const;

    bool operator==(const NSTimeZone&) const = default;

private:
    explicit NSTimeZone(std::string name) : _name(std::move(name)) {}
    std::string _name;
};
