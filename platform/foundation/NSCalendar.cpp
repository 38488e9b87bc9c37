/*
 * Converts between instants and calendar fields, and does date arithmetic, by driving ICU
 * calendars. A date operation gets its own ICU calendar from makeCalendar(), sets it to an
 * instant, then reads or changes fields and turns the result back into an NSDate. That calendar is
 * mutable scratch space: startOf() and shiftCivilDay() clear it, so callers first save what they
 * need in a CivilDay. ICU works in whole milliseconds, so split() takes off the finer part and the
 * operations that keep it add it back at the end. Day arithmetic goes through civil days rather
 * than 24-hour spans, because days differ in length where clocks change.
 */
#include "foundation/NSCalendar.h"
#include "foundation/ConstantInitialization.h"

#include "foundation/NSICUInternal.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unicode/gregocal.h>
#include <utility>

namespace {
using Units = NSCalendarUnit;

// A calendar for the identifier and locale, in its default zone and week rules. Making one reads
// the locale's week data from ICU's resources, which was most of a date's formatting; each thread
// keeps one per identifier and locale and hands out copies.
const icu::Calendar& prototypeCalendar(const std::string& identifier, const NSLocale& nsLocale) {
    // Being per thread, the map needs no lock. Entries are not removed, so it grows with the
    // number of distinct identifier and locale pairs a thread uses.
    thread_local std::map<std::pair<std::string, std::string>, std::unique_ptr<icu::Calendar>> prototypes;
    auto& prototype = prototypes[{identifier, nsLocale.localeIdentifier()}];
    if (!prototype) {
        UErrorCode status = U_ZERO_ERROR;
        // ISO 8601 uses the same Gregorian fields and differs here only in its week rules, which
        // makeCalendar() copies from the NSCalendar.
        if (identifier == NSCalendarIdentifierGregorian || identifier == NSCalendarIdentifierISO8601) {
            prototype = std::make_unique<icu::GregorianCalendar>(NSICU::locale(nsLocale), status);
        } else {
            icu::Locale locale(NSICU::locale(nsLocale));
            // The "calendar" keyword tells createInstance which system to build, for example
            // "buddhist", while the locale still supplies the week data.
            locale.setKeywordValue("calendar", identifier.c_str(), status);
            prototype.reset(icu::Calendar::createInstance(locale, status));
        }
        // If ICU cannot build the calendar asked for, a Gregorian one takes its place and is
        // cached under the same key. The status must be reset first, because ICU calls do nothing
        // when handed a failed one.
        if (U_FAILURE(status) || !prototype) {
            status = U_ZERO_ERROR;
            prototype = std::make_unique<icu::GregorianCalendar>(status);
        }
    }
    return *prototype;
}

// The clone lets callers change the calendar freely without touching the cached prototype.
// zoneOverride takes the place of the calendar's own zone; dateFromComponents() uses it for
// components that name a zone.
std::unique_ptr<icu::Calendar> makeCalendar(const NSCalendar& calendar,
                                            const NSTimeZone* zoneOverride = nullptr) {
    std::unique_ptr<icu::Calendar> cal(
        prototypeCalendar(calendar.calendarIdentifier(), calendar.locale()).clone());
    // ICU takes ownership of the zone it adopts, hence release().
    cal->adoptTimeZone(NSICU::createTimeZone(zoneOverride ? *zoneOverride : calendar.timeZone()).release());
    // ICU numbers weekdays from 1 for Sunday to 7 for Saturday. Values outside are clamped before
    // the cast: 0 becomes 1 and 9 becomes 7.
    cal->setFirstDayOfWeek(
        static_cast<UCalendarDaysOfWeek>(std::clamp<NSUInteger>(calendar.firstWeekday(), 1, 7)));
    cal->setMinimalDaysInFirstWeek(
        static_cast<uint8_t>(std::clamp<NSUInteger>(calendar.minimumDaysInFirstWeek(), 1, 7)));
    return cal;
}

// ICU counts in whole milliseconds; the part below is carried around it.
struct SplitTime {
    UDate millis;
    double fraction; // milliseconds, [0, 1)
};
// Rounds down instead of towards zero, so the fraction is not negative even before the epoch:
// 1234.75 splits into 1234 and 0.75, and -0.25 into -1 and 0.75.
SplitTime split(NSDate date) {
    UDate u = NSICU::udate(date);
    UDate whole = std::floor(u);
    return {whole, u - whole};
}

// The calendar is not const because ICU computes fields lazily when they are read. A failed read
// gives 0, which the caller cannot tell from a real 0.
int32_t get(icu::Calendar& cal, UCalendarDateFields field) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t value = cal.get(field, status);
    return U_SUCCESS(status) ? value : 0;
}

// Reading the time makes ICU resolve the fields set so far into an instant; nullopt means it could
// not. The fraction is in milliseconds.
std::optional<NSDate> timeOf(icu::Calendar& cal, double fraction = 0) {
    UErrorCode status = U_ZERO_ERROR;
    UDate u = cal.getTime(status);
    if (U_FAILURE(status))
        return std::nullopt;
    return NSICU::date(u + fraction);
}

// Values are ICU's own, so month runs from 0 for January. The era is part of the comparison
// because year numbers repeat from one era to the next.
struct CivilDay {
    int32_t era, year, month, day;
    bool operator==(const CivilDay&) const = default;
};
CivilDay civilDay(icu::Calendar& cal) {
    return {get(cal, UCAL_ERA), get(cal, UCAL_YEAR), get(cal, UCAL_MONTH), get(cal, UCAL_DATE)};
}

// The first moment of a civil day: a skipped midnight moves to the first moment that exists,
// a repeated one is taken at its first occurrence.
NSDate startOf(icu::Calendar& cal, const CivilDay& day) {
    // Without this, fields left from an earlier instant, such as its milliseconds, would leak into
    // the result.
    cal.clear();
    // Where clocks jump from 00:00 to 01:00, the day then starts at 01:00.
    cal.setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    cal.setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    cal.set(UCAL_ERA, day.era);
    cal.set(day.year, day.month, day.day, 0, 0, 0);
    auto result = timeOf(cal);
    cal.setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
    return result.value_or(NSDate());
}

// Moves by whole days from noon, far enough from midnight that a clock change cannot push the
// result into a neighbouring day. Month and year ends carry: 31 January plus 1 is 1 February. The
// calendar is left at that noon, so a caller needing another time must set it again.
CivilDay shiftCivilDay(icu::Calendar& cal, const CivilDay& day, int32_t days) {
    cal.clear();
    cal.set(UCAL_ERA, day.era);
    cal.set(day.year, day.month, day.day, 12, 0, 0);
    UErrorCode status = U_ZERO_ERROR;
    cal.add(UCAL_DATE, days, status);
    return civilDay(cal);
}

// Values read through these fields are ICU's, so Month is zero-based and components() adds 1
// itself. Quarter and Nanosecond have no field here and give nullopt; callers handle them
// separately.
std::optional<UCalendarDateFields> fieldFor(Units unit) {
    switch (unit) {
    case Units::Era:
        return UCAL_ERA;
    case Units::Year:
        return UCAL_YEAR;
    case Units::Month:
        return UCAL_MONTH;
    case Units::Day:
        return UCAL_DATE;
    case Units::Hour:
        return UCAL_HOUR_OF_DAY;
    case Units::Minute:
        return UCAL_MINUTE;
    case Units::Second:
        return UCAL_SECOND;
    case Units::Weekday:
        return UCAL_DAY_OF_WEEK;
    case Units::WeekdayOrdinal:
        return UCAL_DAY_OF_WEEK_IN_MONTH;
    case Units::WeekOfMonth:
        return UCAL_WEEK_OF_MONTH;
    case Units::WeekOfYear:
        return UCAL_WEEK_OF_YEAR;
    case Units::YearForWeekOfYear:
        return UCAL_YEAR_WOY;
    default:
        return std::nullopt;
    }
}

// The single units that components() goes through; one left out here would be ignored there even
// if requested.
constexpr Units kAllUnits[] = {Units::Era,        Units::Year,
                               Units::Month,      Units::Day,
                               Units::Hour,       Units::Minute,
                               Units::Second,     Units::Nanosecond,
                               Units::Weekday,    Units::WeekdayOrdinal,
                               Units::Quarter,    Units::WeekOfMonth,
                               Units::WeekOfYear, Units::YearForWeekOfYear};

// One mapping serves both reading and writing, so the two cannot disagree. The pointer leads into
// c and is good only as long as c is. A mask that combines several units matches no case and gives
// nullptr.
std::optional<NSInteger>* slotFor(NSDateComponents& c, Units unit) {
    switch (unit) {
    case Units::Era:
        return &c.era;
    case Units::Year:
        return &c.year;
    case Units::Month:
        return &c.month;
    case Units::Day:
        return &c.day;
    case Units::Hour:
        return &c.hour;
    case Units::Minute:
        return &c.minute;
    case Units::Second:
        return &c.second;
    case Units::Nanosecond:
        return &c.nanosecond;
    case Units::Weekday:
        return &c.weekday;
    case Units::WeekdayOrdinal:
        return &c.weekdayOrdinal;
    case Units::Quarter:
        return &c.quarter;
    case Units::WeekOfMonth:
        return &c.weekOfMonth;
    case Units::WeekOfYear:
        return &c.weekOfYear;
    case Units::YearForWeekOfYear:
        return &c.yearForWeekOfYear;
    }
    return nullptr;
}

// ICU takes 32-bit amounts, and a wider value would be changed silently by the cast.
bool fitsInt32(NSInteger value) {
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

// Adds (or with wrapping, rolls) one field; false when ICU refuses.
bool addField(icu::Calendar& cal, UCalendarDateFields field, NSInteger amount, bool wrap) {
    if (amount == 0)
        return true;
    if (!fitsInt32(amount))
        return false;
    UErrorCode status = U_ZERO_ERROR;
    // Rolling leaves larger fields alone, while adding carries into them: December plus one month
    // is January of the same year when rolled, and January of the next year when added.
    if (wrap) {
        cal.roll(field, static_cast<int32_t>(amount), status);
    } else {
        cal.add(field, static_cast<int32_t>(amount), status);
    }
    return U_SUCCESS(status);
}
} // namespace

// The const_cast only lets slotFor() be shared with setValue(); nothing is written. An unset field
// and a unit that names no single field both give NSDateComponentUndefined.
NSInteger NSDateComponents::valueForComponent(NSCalendarUnit unit) const {
    auto* slot = slotFor(const_cast<NSDateComponents&>(*this), unit);
    return slot && *slot ? **slot : NSDateComponentUndefined;
}

// Storing NSDateComponentUndefined clears the field, so a value read from one object can be
// written to another without turning "unset" into a number.
void NSDateComponents::setValue(NSInteger value, NSCalendarUnit unit) {
    if (auto* slot = slotFor(*this, unit)) {
        *slot = value == NSDateComponentUndefined ? std::nullopt : std::optional<NSInteger>(value);
    }
}

NSCalendar::NSCalendar(std::string calendarIdentifier)
    : _identifier(std::move(calendarIdentifier)), _timeZone(NSTimeZone::defaultTimeZone()),
      _locale(NSLocale::currentLocale()) {
    // ISO weeks start on Monday, which is 2 here, and week 1 is the first with at least four days
    // in the year.
    if (_identifier == NSCalendarIdentifierISO8601) {
        _firstWeekday = 2;
        _minimumDaysInFirstWeek = 4;
    }
}

// Always Gregorian, but with the first weekday and minimum week length of the current locale. If
// ICU cannot make the locale's calendar, the constructor's week rules stay.
NSCalendar NSCalendar::currentCalendar() {
    NSCalendar calendar(NSCalendarIdentifierGregorian);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> localeCalendar(
        icu::Calendar::createInstance(NSICU::locale(calendar.locale()), status));
    if (U_SUCCESS(status) && localeCalendar) {
        calendar.setFirstWeekday(static_cast<NSUInteger>(localeCalendar->getFirstDayOfWeek(status)));
        calendar.setMinimumDaysInFirstWeek(localeCalendar->getMinimalDaysInFirstWeek());
    }
    return calendar;
}

NSDate NSCalendar::startOfDayForDate(NSDate date) const {
    auto cal = makeCalendar(*this);
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(split(date).millis, status);
    // The civil day is read out as an argument, before startOf() clears the calendar.
    return startOf(*cal, civilDay(*cal));
}

// Steps to the next civil day and finds its start, because adding 24 hours would miss on a day of
// 23 or 25 hours.
NSDate NSCalendar::startOfNextDayForDate(NSDate date) const {
    auto cal = makeCalendar(*this);
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(split(date).millis, status);
    auto next = shiftCivilDay(*cal, civilDay(*cal), 1);
    return startOf(*cal, next);
}

NSDateComponents NSCalendar::components(NSCalendarUnit units, NSDate date) const {
    auto cal = makeCalendar(*this);
    auto time = split(date);
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(time.millis, status);
    NSDateComponents result;
    for (auto unit : kAllUnits) {
        if (!NSCalendarUnitContains(units, unit))
            continue;
        NSInteger value = 0;
        if (unit == Units::Month) {
            // ICU counts months from 0, the components from 1.
            value = get(*cal, UCAL_MONTH) + 1;
        } else if (unit == Units::Quarter) {
            // Works on the zero-based month: November is 10, and 10 / 3 + 1 gives quarter 4.
            value = get(*cal, UCAL_MONTH) / 3 + 1;
        } else if (unit == Units::Nanosecond) {
            // Holds everything below the second, milliseconds included: 250 ms and a fraction of
            // 0.5 give 250500000.
            value = static_cast<NSInteger>(std::llround((get(*cal, UCAL_MILLISECOND) + time.fraction) * 1e6));
        } else if (auto field = fieldFor(unit)) {
            value = get(*cal, *field);
        }
        result.setValue(value, unit);
    }
    return result;
}

NSDateComponents NSCalendar::componentsInTimeZone(const NSTimeZone& zone, NSDate date) const {
    // The zone is changed on a copy, so this calendar keeps its own.
    NSCalendar copy = *this;
    copy.setTimeZone(zone);
    auto result = copy.components(Units::Era | Units::Year | Units::Month | Units::Day | Units::Hour |
                                      Units::Minute | Units::Second | Units::Nanosecond | Units::Weekday |
                                      Units::WeekdayOrdinal | Units::Quarter | Units::WeekOfMonth |
                                      Units::WeekOfYear | Units::YearForWeekOfYear,
                                  date);
    // Recorded so that dateFromComponents() reads the fields back in the same zone.
    result.timeZone = zone;
    return result;
}

// Expects a single unit; a combined mask names no field and gives NSDateComponentUndefined.
NSInteger NSCalendar::component(NSCalendarUnit unit, NSDate date) const {
    return components(unit, date).valueForComponent(unit);
}

// Splits the span over the requested units. From 10 January to 15 March at the same hour, month
// and day give 2 and 5, while day alone gives 64 in a common year. Units not covered below, such
// as weekday, stay unset, and the options are ignored.
NSDateComponents NSCalendar::components(NSCalendarUnit units, NSDate fromDate, NSDate toDate,
                                        NSCalendarOptions) const {
    auto cal = makeCalendar(*this);
    auto from = split(fromDate);
    UDate target = NSICU::udate(toDate);
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(from.millis, status);
    NSDateComponents result;
    // Larger units first; each difference moves the calendar on by what it counted.
    struct Step {
        Units unit;
        UCalendarDateFields field;
    };
    // The order matters, since each step sees only what the earlier ones left. WeekOfMonth counts
    // weeks of the span like WeekOfYear, so when both are requested the first takes them all and
    // the second gets 0.
    const Step steps[] = {{Units::Era, UCAL_ERA},
                          {Units::Year, UCAL_YEAR},
                          {Units::Quarter, UCAL_MONTH},
                          {Units::Month, UCAL_MONTH},
                          {Units::WeekOfYear, UCAL_WEEK_OF_YEAR},
                          {Units::WeekOfMonth, UCAL_WEEK_OF_YEAR},
                          {Units::Day, UCAL_DATE},
                          {Units::Hour, UCAL_HOUR_OF_DAY},
                          {Units::Minute, UCAL_MINUTE},
                          {Units::Second, UCAL_SECOND}};
    for (const auto& step : steps) {
        if (!NSCalendarUnitContains(units, step.unit))
            continue;
        // Reset for each step, or one failure would turn the ICU calls after it into no-ops.
        status = U_ZERO_ERROR;
        if (step.unit == Units::Quarter) {
            // Whole quarters: count months and take thirds, moving only by whole quarters.
            std::unique_ptr<icu::Calendar> probe(cal->clone());
            int32_t months = probe->fieldDifference(target, UCAL_MONTH, status);
            // With 8 months to go this gives 2 quarters; the calendar moves 6 months, and the
            // other 2 are left for the month step.
            int32_t quarters = months / 3;
            cal->add(UCAL_MONTH, quarters * 3, status);
            result.quarter = quarters;
            continue;
        }
        int32_t difference = cal->fieldDifference(target, step.field, status);
        result.setValue(U_SUCCESS(status) ? difference : 0, step.unit);
    }
    if (NSCalendarUnitContains(units, Units::Nanosecond)) {
        status = U_ZERO_ERROR;
        // The calendar now stands where the steps above left it, so this is the uncounted rest in
        // milliseconds; 1.5 becomes 1500000 nanoseconds.
        double remaining = target - (cal->getTime(status) + from.fraction);
        result.nanosecond = static_cast<NSInteger>(std::llround(remaining * 1e6));
    }
    return result;
}

std::optional<NSDate> NSCalendar::dateFromComponents(const NSDateComponents& c) const {
    auto cal = makeCalendar(*this, c.timeZone ? &*c.timeZone : nullptr);
    cal->clear();
    // These fields are checked before the casts below, with the same kind of defaults: 1 for date
    // fields and 0 for time fields.
    for (NSInteger value : {c.era.value_or(1), c.year.value_or(1), c.month.value_or(1), c.day.value_or(1),
                            c.hour.value_or(0), c.minute.value_or(0), c.second.value_or(0)}) {
        if (!fitsInt32(value))
            return std::nullopt;
    }
    if (c.era)
        cal->set(UCAL_ERA, static_cast<int32_t>(*c.era));
    // Week fields decide the date only when no day is given and a year is known. The week-based
    // year is preferred, with the plain year as substitute.
    bool weekBased = !c.day && c.weekOfYear && (c.yearForWeekOfYear || c.year);
    if (weekBased) {
        cal->set(UCAL_YEAR_WOY, static_cast<int32_t>(c.yearForWeekOfYear.value_or(c.year.value_or(1))));
        cal->set(UCAL_WEEK_OF_YEAR, static_cast<int32_t>(*c.weekOfYear));
        // Without a weekday, the date is the first day of that week.
        cal->set(UCAL_DAY_OF_WEEK, static_cast<int32_t>(c.weekday.value_or(cal->getFirstDayOfWeek())));
    } else {
        cal->set(UCAL_YEAR, static_cast<int32_t>(c.year.value_or(1)));
        cal->set(UCAL_MONTH, static_cast<int32_t>(c.month.value_or(1) - 1));
        // Selects the nth weekday of a month: weekday 2 with ordinal 3 is the third Monday. A
        // weekday without an ordinal is ignored, and the day defaults to 1.
        if (!c.day && c.weekday && c.weekdayOrdinal) {
            cal->set(UCAL_DAY_OF_WEEK, static_cast<int32_t>(*c.weekday));
            cal->set(UCAL_DAY_OF_WEEK_IN_MONTH, static_cast<int32_t>(*c.weekdayOrdinal));
        } else {
            // ICU is lenient by default, so a day past the month's end carries over: 32 January
            // becomes 1 February.
            cal->set(UCAL_DATE, static_cast<int32_t>(c.day.value_or(1)));
        }
    }
    cal->set(UCAL_HOUR_OF_DAY, static_cast<int32_t>(c.hour.value_or(0)));
    cal->set(UCAL_MINUTE, static_cast<int32_t>(c.minute.value_or(0)));
    cal->set(UCAL_SECOND, static_cast<int32_t>(c.second.value_or(0)));
    // Nanoseconds to milliseconds; added after ICU has resolved the date, as ICU cannot hold the
    // part below a millisecond.
    double fraction = c.nanosecond ? static_cast<double>(*c.nanosecond) / 1e6 : 0;
    return timeOf(*cal, fraction);
}

// A unit that names no single field leaves the components empty, and the date then comes back
// unmoved.
std::optional<NSDate> NSCalendar::dateByAddingUnit(NSCalendarUnit unit, NSInteger value, NSDate date,
                                                   NSCalendarOptions options) const {
    NSDateComponents components;
    components.setValue(value, unit);
    return dateByAddingComponents(components, date, options);
}

std::optional<NSDate> NSCalendar::dateByAddingComponents(const NSDateComponents& c, NSDate date,
                                                         NSCalendarOptions options) const {
    bool wrap =
        (static_cast<uint32_t>(options) & static_cast<uint32_t>(NSCalendarOptions::WrapComponents)) != 0;
    auto cal = makeCalendar(*this);
    auto time = split(date);
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(time.millis, status);
    auto add = [&](const std::optional<NSInteger>& amount, UCalendarDateFields field, NSInteger factor = 1) {
        if (!amount)
            return true;
        // The amount is checked before it is multiplied and the product again after, so the factor
        // is applied only to a value already in 32-bit range.
        if (!fitsInt32(*amount) || (factor != 1 && !fitsInt32(*amount * factor)))
            return false;
        return addField(*cal, field, *amount * factor, wrap);
    };
    // Larger units go first, and the order shows in the result: 30 January plus one month and one
    // day is 28 February, then 1 March in a common year, while the day first would end on 28
    // February. The first refusal stops the chain and the whole addition gives nullopt. Quarters
    // are added as three months each, and weekday ordinals as weeks.
    if (!add(c.era, UCAL_ERA) || !add(c.year, UCAL_YEAR) || !add(c.yearForWeekOfYear, UCAL_YEAR) ||
        !add(c.quarter, UCAL_MONTH, 3) || !add(c.month, UCAL_MONTH) ||
        !add(c.weekOfYear, UCAL_WEEK_OF_YEAR) || !add(c.weekOfMonth, UCAL_WEEK_OF_MONTH) ||
        !add(c.weekdayOrdinal, UCAL_WEEK_OF_MONTH) || !add(c.day, UCAL_DATE) ||
        !add(c.weekday, UCAL_DAY_OF_WEEK) || !add(c.hour, UCAL_HOUR_OF_DAY) || !add(c.minute, UCAL_MINUTE) ||
        !add(c.second, UCAL_SECOND)) {
        return std::nullopt;
    }
    // Nanoseconds are added outside ICU, so they carry into the larger units even when wrapping is
    // asked for.
    double fraction = time.fraction + (c.nanosecond ? static_cast<double>(*c.nanosecond) / 1e6 : 0);
    return timeOf(*cal, fraction);
}

std::optional<NSDate> NSCalendar::dateBySettingHour(NSInteger hour, NSInteger minute, NSInteger second,
                                                    NSDate date) const {
    // Out-of-range values are refused here because lenient ICU would accept hour 25 and move to
    // the next day.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    auto cal = makeCalendar(*this);
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(split(date).millis, status);
    // Saved before clear() wipes the calendar. After the clear the milliseconds are zero, so the
    // result falls on a whole second.
    auto day = civilDay(*cal);
    cal->clear();
    cal->set(UCAL_ERA, day.era);
    cal->set(day.year, day.month, day.day, static_cast<int32_t>(hour), static_cast<int32_t>(minute),
             static_cast<int32_t>(second));
    return timeOf(*cal);
}

// Gives the span of the unit that contains the date, as a start and a duration in seconds. Units
// without a case below give nullopt, which compareDate() relies on.
std::optional<NSDateInterval> NSCalendar::rangeOfUnit(NSCalendarUnit unit, NSDate date) const {
    auto cal = makeCalendar(*this);
    auto time = split(date);
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(time.millis, status);
    auto day = civilDay(*cal);
    // The duration is measured between the two real instants, so a day on which clocks go forward
    // an hour lasts 82800 seconds.
    auto interval = [](NSDate start, NSDate end) {
        return NSDateInterval{start, end.timeIntervalSinceDate(start)};
    };
    switch (unit) {
    case Units::Day: {
        NSDate start = startOf(*cal, day);
        return interval(start, startOf(*cal, shiftCivilDay(*cal, day, 1)));
    }
    case Units::Weekday:
    case Units::WeekOfMonth:
    case Units::WeekOfYear: {
        cal->setTime(time.millis, status);
        int32_t weekday = get(*cal, UCAL_DAY_OF_WEEK);
        // Days back to the start of the week. With weeks starting on Monday (2), a Sunday (1)
        // gives (1 - 2 + 7) % 7 = 6; adding 7 keeps the remainder from being negative.
        int32_t back = (weekday - static_cast<int32_t>(_firstWeekday) + 7) % 7;
        // The first day may lie in the previous month or year, which shiftCivilDay() takes care
        // of.
        auto first = shiftCivilDay(*cal, day, -back);
        NSDate start = startOf(*cal, first);
        return interval(start, startOf(*cal, shiftCivilDay(*cal, first, 7)));
    }
    case Units::Month: {
        CivilDay first{day.era, day.year, day.month, 1};
        NSDate start = startOf(*cal, first);
        cal->clear();
        cal->set(UCAL_ERA, day.era);
        // Starting from noon on the 1st, adding a month lands on the 1st of the next one, and
        // December carries into January of the next year.
        cal->set(day.year, day.month, 1, 12, 0, 0);
        cal->add(UCAL_MONTH, 1, status);
        return interval(start, startOf(*cal, civilDay(*cal)));
    }
    case Units::Year: {
        CivilDay first{day.era, day.year, 0, 1};
        NSDate start = startOf(*cal, first);
        return interval(start, startOf(*cal, CivilDay{day.era, day.year + 1, 0, 1}));
    }
    case Units::Hour:
    case Units::Minute:
    case Units::Second: {
        // Hours and smaller are spans of absolute time.
        double unitMillis = unit == Units::Hour ? 3600e3 : unit == Units::Minute ? 60e3 : 1e3;
        // Rounding is done on local clock time and then undone. In a zone 5:30 ahead, 10:45 UTC is
        // 16:15 local, so the hour starts at 16:00 local, which is 10:30 UTC. The calendar still
        // stands at the given date here, so the offset is the one in force then.
        int32_t offset = get(*cal, UCAL_ZONE_OFFSET) + get(*cal, UCAL_DST_OFFSET);
        double local = time.millis + offset;
        double start = std::floor(local / unitMillis) * unitMillis - offset;
        return NSDateInterval{NSICU::date(start), unitMillis / 1000.0};
    }
    default:
        return std::nullopt;
    }
}

bool NSCalendar::isDateInSameDayAsDate(NSDate date1, NSDate date2) const {
    auto cal = makeCalendar(*this);
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(split(date1).millis, status);
    // Copied out before the same calendar is moved to the second date.
    auto a = civilDay(*cal);
    cal->setTime(split(date2).millis, status);
    return a == civilDay(*cal);
}

// Counts civil days in the calendar's zone, not spans of 24 hours: at 00:10, a moment 20 minutes
// earlier is already yesterday.
static bool isDateOnDayFromToday(const NSCalendar& calendar, NSDate date, int32_t days) {
    auto cal = makeCalendar(calendar);
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(split(NSDate::now()).millis, status);
    auto target = shiftCivilDay(*cal, civilDay(*cal), days);
    cal->setTime(split(date).millis, status);
    return civilDay(*cal) == target;
}

bool NSCalendar::isDateInToday(NSDate date) const {
    return isDateOnDayFromToday(*this, date, 0);
}
bool NSCalendar::isDateInYesterday(NSDate date) const {
    return isDateOnDayFromToday(*this, date, -1);
}
bool NSCalendar::isDateInTomorrow(NSDate date) const {
    return isDateOnDayFromToday(*this, date, 1);
}

bool NSCalendar::isDateInWeekend(NSDate date) const {
    auto cal = makeCalendar(*this);
    UErrorCode status = U_ZERO_ERROR;
    // What counts as weekend comes from ICU's data for the calendar's locale, so it need not be
    // Saturday and Sunday. A failure is reported as false.
    UBool weekend = cal->isWeekend(split(date).millis, status);
    return U_SUCCESS(status) && weekend;
}

// Compares the starts of the units that contain the dates, so 09:00 and 17:00 of one day are the
// same by day. For a unit rangeOfUnit() does not cover, the exact instants are compared.
NSComparisonResult NSCalendar::compareDate(NSDate date1, NSDate date2, NSCalendarUnit unit) const {
    NSDate a = date1, b = date2;
    if (unit != Units::Nanosecond) {
        // An era has no range, so its years stand in; they are used only to order two dates whose
        // eras differ.
        auto ra = rangeOfUnit(unit == Units::Era ? Units::Year : unit, date1);
        auto rb = rangeOfUnit(unit == Units::Era ? Units::Year : unit, date2);
        if (ra && rb) {
            a = ra->startDate;
            b = rb->startDate;
        }
        if (unit == Units::Era) {
            // Dates in the same era are equal at this unit, even though their years may differ.
            auto ea = component(Units::Era, date1), eb = component(Units::Era, date2);
            if (ea == eb)
                return NSComparisonResult::OrderedSame;
        }
    }
    if (a < b)
        return NSComparisonResult::OrderedAscending;
    if (a > b)
        return NSComparisonResult::OrderedDescending;
    return NSComparisonResult::OrderedSame;
}

// The constants NSCalendar.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string NSCalendarIdentifierGregorian = "gregorian";
// Compared in the constructor, where it selects the week rules, and in prototypeCalendar(), where
// it selects the Gregorian class.
VELLOE_CONSTANT_INIT const std::string NSCalendarIdentifierISO8601 = "iso8601";
