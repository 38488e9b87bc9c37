#pragma once
// Calendar arithmetic over ICU: components of a date in a time zone, start of day, adding
// calendar units, and differences. Days that begin or end with a daylight-saving change are
// handled as the wall clock has them: a skipped midnight starts the day at the first moment
// that exists, a repeated one at its first occurrence.
#include "foundation/NSDate.h"
#include "foundation/NSLocale.h"
#include "foundation/NSTimeZone.h"
#include "foundation/NSTypes.h"
#include <cstdint>
#include <optional>
#include <string>

enum class NSCalendarUnit : uint32_t {
    Era = 1u << 1,
    Year = 1u << 2,
    Month = 1u << 3,
    Day = 1u << 4,
    Hour = 1u << 5,
    Minute = 1u << 6,
    Second = 1u << 7,
    Weekday = 1u << 9,
    WeekdayOrdinal = 1u << 10,
    Quarter = 1u << 11,
    WeekOfMonth = 1u << 12,
    WeekOfYear = 1u << 13,
    YearForWeekOfYear = 1u << 14,
    Nanosecond = 1u << 15,
};
constexpr NSCalendarUnit operator|(NSCalendarUnit a, NSCalendarUnit b) {
    return static_cast<NSCalendarUnit>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr bool NSCalendarUnitContains(NSCalendarUnit set, NSCalendarUnit unit) {
    return (static_cast<uint32_t>(set) & static_cast<uint32_t>(unit)) != 0;
}

enum class NSCalendarOptions : uint32_t {
    None = 0,
    // Adding: a unit that overflows does not carry into the next larger unit.
    WrapComponents = 1u << 0,
};

inline constexpr NSInteger NSDateComponentUndefined = std::numeric_limits<NSInteger>::max();

// Components of a date; an unset component is nullopt.
struct NSDateComponents {
    std::optional<NSInteger> era, year, month, day, hour, minute, second, nanosecond;
    std::optional<NSInteger> weekday, weekdayOrdinal, quarter, weekOfMonth, weekOfYear, yearForWeekOfYear;
    std::optional<NSTimeZone> timeZone;

    // Platform-style access by unit; NSDateComponentUndefined for an unset component.
    NSInteger valueForComponent(NSCalendarUnit unit) const;
    void setValue(NSInteger value, NSCalendarUnit unit);

    bool operator==(const NSDateComponents&) const = default;
};

// A time span: start and duration.
struct NSDateInterval {
    NSDate startDate;
    NSTimeInterval duration = 0;
    NSDate endDate() const { return startDate.dateByAddingTimeInterval(duration); }
    bool containsDate(NSDate date) const { return date >= startDate && date <= endDate(); }
    bool operator==(const NSDateInterval&) const = default;
};

extern const std::string NSCalendarIdentifierGregorian;
extern const std::string NSCalendarIdentifierISO8601;

class NSCalendar {
public:
    // A Gregorian calendar in the default time zone and current locale, Sunday first.
    NSCalendar() : NSCalendar(NSCalendarIdentifierGregorian) {}
    explicit NSCalendar(std::string calendarIdentifier);

    // The user's calendar: Gregorian, default time zone (NSTimeZone::defaultTimeZone()),
    // current locale, first weekday of the locale. Read at each call.
    static NSCalendar currentCalendar();
    static NSCalendar autoupdatingCurrentCalendar() { return currentCalendar(); }

    const std::string& calendarIdentifier() const { return _identifier; }
    const NSTimeZone& timeZone() const { return _timeZone; }
    void setTimeZone(NSTimeZone zone) { _timeZone = std::move(zone); }
    const NSLocale& locale() const { return _locale; }
    void setLocale(NSLocale locale) { _locale = std::move(locale); }
    // 1 = Sunday ... 7 = Saturday.
    NSUInteger firstWeekday() const { return _firstWeekday; }
    void setFirstWeekday(NSUInteger weekday) { _firstWeekday = weekday; }
    NSUInteger minimumDaysInFirstWeek() const { return _minimumDaysInFirstWeek; }
    void setMinimumDaysInFirstWeek(NSUInteger days) { _minimumDaysInFirstWeek = days; }

    // The first moment of the date's day in the calendar's time zone.
    NSDate startOfDayForDate(NSDate date) const;
    // The first moment of the day after the date's day: the next local midnight, also when
    // the date's own day began late because its midnight was skipped.
    NSDate startOfNextDayForDate(NSDate date) const;

    NSDateComponents components(NSCalendarUnit units, NSDate date) const;
    NSDateComponents componentsInTimeZone(const NSTimeZone& zone, NSDate date) const;
    NSInteger component(NSCalendarUnit unit, NSDate date) const;
    // Differences from one date to another in the given units (larger units first).
    NSDateComponents components(NSCalendarUnit units, NSDate fromDate, NSDate toDate,
                                NSCalendarOptions options = NSCalendarOptions::None) const;

    // Builds a date from components (missing ones take their smallest value; the time zone of
    // the components wins over the calendar's). nullopt when the components make no date.
    std::optional<NSDate> dateFromComponents(const NSDateComponents& components) const;
    // Calendar arithmetic keeping the wall-clock time where it exists; nullopt on overflow.
    std::optional<NSDate> dateByAddingUnit(NSCalendarUnit unit, NSInteger value, NSDate date,
                                           NSCalendarOptions options = NSCalendarOptions::None) const;
    std::optional<NSDate> dateByAddingComponents(const NSDateComponents& components, NSDate date,
                                                 NSCalendarOptions options = NSCalendarOptions::None) const;
    std::optional<NSDate> dateBySettingHour(NSInteger hour, NSInteger minute, NSInteger second,
                                            NSDate date) const;

    // The span of the unit (day, month, week, year, hour ...) that contains the date.
    std::optional<NSDateInterval> rangeOfUnit(NSCalendarUnit unit, NSDate date) const;

    bool isDateInSameDayAsDate(NSDate date1, NSDate date2) const;
    bool isDateInToday(NSDate date) const;
    bool isDateInYesterday(NSDate date) const;
    bool isDateInTomorrow(NSDate date) const;
    bool isDateInWeekend(NSDate date) const;
    // Compares two dates only down to the given unit (same day, same month ...).
    NSComparisonResult compareDate(NSDate date1, NSDate date2, NSCalendarUnit toUnitGranularity) const;

    bool operator==(const NSCalendar&) const = default;

private:
    std::string _identifier;
    NSTimeZone _timeZone;
    NSLocale _locale;
    NSUInteger _firstWeekday = 1;
    NSUInteger _minimumDaysInFirstWeek = 1;
};
