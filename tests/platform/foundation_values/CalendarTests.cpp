/*
 * Checks time zones and calendar arithmetic against fixed instants written in UTC, so the results
 * do not depend on the machine's own zone. Expected values are worked out by hand from each zone's
 * offset, with most weight on days when the clocks change. The default time zone and the shared
 * clock are process-wide; the tests that replace them put them back at their end.
 */
#include <cstdio>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "foundation/NSCalendar.h"
#include "foundation/NSClock.h"

namespace {
// The zone's name must be a known one: the optional is dereferenced unchecked.
NSCalendar calendarIn(const char* zone) {
    NSCalendar calendar;
    calendar.setTimeZone(*NSTimeZone::timeZoneWithName(zone));
    return calendar;
}
} // namespace

TEST(NSTimeZoneTest, NamedFixedAndUnknownZones) {
    EXPECT_FALSE(NSTimeZone::timeZoneWithName("Mars/Olympus_Mons"));
    EXPECT_FALSE(NSTimeZone::timeZoneWithName(""));
    auto zurich = NSTimeZone::timeZoneWithName("Europe/Zurich");
    ASSERT_TRUE(zurich);
    // One zone gives two offsets, since the answer depends on the date asked about: one hour in
    // winter, two in summer.
    EXPECT_EQ(zurich->secondsFromGMTForDate(utc("2024-01-15T12:00:00Z")), 3600);
    EXPECT_EQ(zurich->secondsFromGMTForDate(utc("2024-07-15T12:00:00Z")), 7200);
    EXPECT_TRUE(zurich->isDaylightSavingTimeForDate(utc("2024-07-15T12:00:00Z")));
    EXPECT_EQ(zurich->nextDaylightSavingTimeTransitionAfterDate(utc("2024-01-15T12:00:00Z")),
              utc("2024-03-31T01:00:00Z"));

    auto east = NSTimeZone::timeZoneForSecondsFromGMT(2 * 3600);
    EXPECT_EQ(east.name(), "GMT+0200");
    EXPECT_EQ(east.secondsFromGMTForDate(NSDate(0)), 7200);
    // The sign covers hours and minutes alike: -(5 * 3600 + 30 * 60) = -19800.
    EXPECT_EQ(NSTimeZone::timeZoneWithName("GMT-05:30")->secondsFromGMTForDate(NSDate(0)), -19800);
    EXPECT_EQ(*NSTimeZone::timeZoneWithName("UTC"), NSTimeZone::UTC());
}

TEST(NSTimeZoneTest, RulesComeFromTheSystemsTimeZoneDatabase) {
    // Rules changed after the time-zone data built into ICU: Asuncion has kept -03 all year since
    // October 2024, Cairo has kept summer time again since 2023, Mexico City none since 2022.
    struct Case {
        const char* zone;
        const char* instant;
        NSInteger offset;
        const char* localDay; // as the calendar of the zone shows the instant
    };
    // The two Asuncion rows are a year apart with different offsets, so a zone has to apply the
    // rule of the date and not only its latest one. The last column is the instant moved by the
    // offset: 12:00 UTC at -3 hours is 09.
    const Case cases[] = {
        {"America/Asuncion", "2025-07-01T12:00:00Z", -3 * 3600, "2025-07-01 09"},
        {"America/Asuncion", "2024-07-01T12:00:00Z", -4 * 3600, "2024-07-01 08"},
        {"Africa/Cairo", "2025-07-01T12:00:00Z", 3 * 3600, "2025-07-01 15"},
        {"America/Mexico_City", "2025-07-01T12:00:00Z", -6 * 3600, "2025-07-01 06"},
        {"Europe/Zurich", "2030-07-01T12:00:00Z", 2 * 3600, "2030-07-01 14"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.instant);
        auto zone = NSTimeZone::timeZoneWithName(c.zone);
        ASSERT_TRUE(zone);
        // Zone and calendar are asked separately, because both have to follow the same rules for
        // an instant.
        EXPECT_EQ(zone->secondsFromGMTForDate(utc(c.instant)), c.offset);
        auto parts = calendarIn(c.zone).components(NSCalendarUnit::Year | NSCalendarUnit::Month |
                                                       NSCalendarUnit::Day | NSCalendarUnit::Hour,
                                                   utc(c.instant));
        // A component left unset prints as zeros and fails the comparison, where reading an empty
        // optional would be undefined. The casts to long match the %ld formats.
        char text[32];
        std::snprintf(text, sizeof text, "%04ld-%02ld-%02ld %02ld", long(parts.year.value_or(0)),
                      long(parts.month.value_or(0)), long(parts.day.value_or(0)),
                      long(parts.hour.value_or(0)));
        EXPECT_STREQ(text, c.localDay);
    }
    EXPECT_FALSE(NSTimeZone::timeZoneWithName("../../etc/passwd"));
}

TEST(NSTimeZoneTest, DefaultZoneCanBePinnedAndRestored) {
    // Read before the default is changed, so there is something to compare with after the reset.
    auto system = NSTimeZone::systemTimeZone();
    NSTimeZone::setDefaultTimeZone(NSTimeZone::timeZoneWithName("Asia/Tokyo"));
    EXPECT_EQ(NSTimeZone::defaultTimeZone().name(), "Asia/Tokyo");
    // The current calendar takes its zone from the default, so pinning one moves the other.
    EXPECT_EQ(NSCalendar::currentCalendar().timeZone().name(), "Asia/Tokyo");
    NSTimeZone::setDefaultTimeZone(std::nullopt);
    EXPECT_EQ(NSTimeZone::defaultTimeZone(), system);
}

TEST(NSCalendarTest, StartOfDayIsLocalMidnight) {
    // Two hours east of UTC, 10 March 2024 begins at 22:00 UTC the day before.
    NSCalendar east;
    east.setTimeZone(NSTimeZone::timeZoneForSecondsFromGMT(7200));
    // 15:30 UTC is 17:30 local time on the 10th.
    EXPECT_EQ(east.startOfDayForDate(utc("2024-03-10T15:30:00Z")), utc("2024-03-09T22:00:00Z"));
    // Midnight itself belongs to the day it begins, while one second earlier still gives the day
    // before.
    EXPECT_EQ(east.startOfDayForDate(utc("2024-03-09T22:00:00Z")), utc("2024-03-09T22:00:00Z"));
    EXPECT_EQ(east.startOfDayForDate(utc("2024-03-09T21:59:59Z")), utc("2024-03-08T22:00:00Z"));
}

TEST(NSCalendarTest, DaysWithDaylightSavingChanges) {
    // São Paulo skipped midnight on 4 November 2018: the day began at 01:00 (-02:00).
    auto saoPaulo = calendarIn("America/Sao_Paulo");
    // Midnight at -03:00 would be 03:00 UTC; at that instant the clocks jump to 01:00, so the day
    // starts there.
    EXPECT_EQ(saoPaulo.startOfDayForDate(utc("2018-11-04T15:00:00Z")), utc("2018-11-04T03:00:00Z"));
    EXPECT_EQ(saoPaulo.startOfNextDayForDate(utc("2018-11-03T15:00:00Z")), utc("2018-11-04T03:00:00Z"));
    // From the short day the next midnight is a real one, not "start of day + 1 day" (01:00).
    EXPECT_EQ(saoPaulo.startOfNextDayForDate(utc("2018-11-04T15:00:00Z")), utc("2018-11-05T02:00:00Z"));
    auto plusOneDay = saoPaulo.dateByAddingUnit(NSCalendarUnit::Day, 1, utc("2018-11-04T03:00:00Z"));
    EXPECT_EQ(plusOneDay, utc("2018-11-05T03:00:00Z")) << "calendar arithmetic keeps the wall-clock time";
    auto day = saoPaulo.rangeOfUnit(NSCalendarUnit::Day, utc("2018-11-04T15:00:00Z"));
    ASSERT_TRUE(day);
    // From 03:00 UTC on the 4th to 02:00 UTC on the 5th is 23 hours.
    EXPECT_EQ(day->duration, 23 * 3600);

    // Berlin: the spring day has 23 hours, the autumn day 25; midnight exists on both.
    auto berlin = calendarIn("Europe/Berlin");
    // Summer time began that morning, so the next midnight is at +02:00, which is 22:00 UTC.
    EXPECT_EQ(berlin.startOfNextDayForDate(utc("2024-03-31T12:00:00Z")), utc("2024-03-31T22:00:00Z"));
    // The day runs from 22:00 UTC on the 26th, still at +02:00, to 23:00 UTC on the 27th, at
    // +01:00.
    EXPECT_EQ(berlin.rangeOfUnit(NSCalendarUnit::Day, utc("2024-10-27T12:00:00Z"))->duration, 25 * 3600);
    // Noon plus one day is noon again, 23 hours later; plus 24 hours is 13:00.
    EXPECT_EQ(berlin.dateByAddingUnit(NSCalendarUnit::Day, 1, utc("2024-03-30T11:00:00Z")),
              utc("2024-03-31T10:00:00Z"));
    EXPECT_EQ(berlin.dateByAddingUnit(NSCalendarUnit::Hour, 24, utc("2024-03-30T11:00:00Z")),
              utc("2024-03-31T11:00:00Z"));
}

TEST(NSCalendarTest, ComponentsInTheCalendarsZone) {
    auto tokyo = calendarIn("Asia/Tokyo");
    // Tokyo is nine hours ahead, so 22:30 UTC on the 9th is 07:30 on the 10th. Date and weekday
    // must move along with the hour.
    auto c = tokyo.components(NSCalendarUnit::Year | NSCalendarUnit::Month | NSCalendarUnit::Day |
                                  NSCalendarUnit::Hour | NSCalendarUnit::Minute | NSCalendarUnit::Weekday,
                              utc("2024-03-09T22:30:00Z"));
    EXPECT_EQ(c.year, 2024);
    EXPECT_EQ(c.month, 3);
    EXPECT_EQ(c.day, 10);
    EXPECT_EQ(c.hour, 7);
    EXPECT_EQ(c.minute, 30);
    EXPECT_EQ(c.weekday, 1) << "Sunday";
    EXPECT_FALSE(c.second) << "units not asked for stay unset";
    // The same unset unit seen through the other accessor, which has no empty optional to answer
    // and returns a marker value.
    EXPECT_EQ(c.valueForComponent(NSCalendarUnit::Second), NSDateComponentUndefined);

    NSDateComponents wanted;
    wanted.year = 2024;
    wanted.month = 3;
    wanted.day = 10;
    wanted.hour = 7;
    wanted.minute = 30;
    EXPECT_EQ(tokyo.dateFromComponents(wanted), utc("2024-03-09T22:30:00Z"));
    // The same wall-clock time is now read as UTC, nine hours later than the Tokyo reading.
    wanted.timeZone = NSTimeZone::UTC();
    EXPECT_EQ(tokyo.dateFromComponents(wanted), utc("2024-03-10T07:30:00Z")) << "the components' zone wins";
}

TEST(NSCalendarTest, AddingAndDifferences) {
    auto calendar = calendarIn("UTC");
    // Month ends are clamped; adding a year -1 goes back a year; wrapping does not carry.
    EXPECT_EQ(calendar.dateByAddingUnit(NSCalendarUnit::Month, 1, utc("2024-01-31T10:00:00Z")),
              utc("2024-02-29T10:00:00Z"));
    EXPECT_EQ(calendar.dateByAddingUnit(NSCalendarUnit::Year, -1, utc("2024-02-29T10:00:00Z")),
              utc("2023-02-28T10:00:00Z"));
    // 22 + 5 = 27 wraps to 3, and the date stays 1 January.
    EXPECT_EQ(calendar.dateByAddingUnit(NSCalendarUnit::Hour, 5, utc("2024-01-01T22:00:00Z"),
                                        NSCalendarOptions::WrapComponents),
              utc("2024-01-01T03:00:00Z"));
    // 2^40 days is about three billion years, and no date is answered. The low 32 bits of this
    // number are all zero, so an amount cut to 32 bits would add nothing and return the date
    // unchanged.
    EXPECT_FALSE(
        calendar.dateByAddingUnit(NSCalendarUnit::Day, int64_t(1) << 40, utc("2024-01-01T00:00:00Z")));
    // Sub-millisecond parts survive the arithmetic.
    auto precise = NSDate(1000.000250);
    EXPECT_NEAR(calendar.dateByAddingUnit(NSCalendarUnit::Day, 1, precise)->timeIntervalSinceReferenceDate,
                1000.000250 + 86400, 1e-6);

    // The largest unit is taken first and the rest is counted from there: 31 January plus a month
    // is 29 February 10:00, plus a day is 1 March 10:00, plus two hours is 12:00.
    auto diff = calendar.components(NSCalendarUnit::Month | NSCalendarUnit::Day | NSCalendarUnit::Hour,
                                    utc("2024-01-31T10:00:00Z"), utc("2024-03-01T12:00:00Z"));
    EXPECT_EQ(diff.month, 1);
    EXPECT_EQ(diff.day, 1);
    EXPECT_EQ(diff.hour, 2);
    auto back =
        calendar.components(NSCalendarUnit::Day, utc("2024-03-01T00:00:00Z"), utc("2024-02-01T00:00:00Z"));
    // The end lies before the start, so the count is negative; February 2024 has 29 days.
    EXPECT_EQ(back.day, -29);
}

TEST(NSCalendarTest, RelativeDaysFollowTheProcessClock) {
    // 08:00 UTC is 09:00 in Berlin on Sunday 10 March, which is "today" for every relative check
    // below.
    auto clock = std::make_shared<NSManualClock>(utc("2024-03-10T08:00:00Z").timeIntervalSinceReferenceDate);
    NSClock::setShared(clock);
    auto calendar = calendarIn("Europe/Berlin");
    // These instants sit close to Berlin's midnights, one hour ahead of UTC. 23:30 UTC on the 9th
    // is already 00:30 today, 22:59:59 is the last second of yesterday, and 23:00 on the 10th
    // begins tomorrow.
    EXPECT_TRUE(calendar.isDateInToday(utc("2024-03-09T23:30:00Z")));
    EXPECT_TRUE(calendar.isDateInYesterday(utc("2024-03-09T22:59:59Z")));
    EXPECT_TRUE(calendar.isDateInTomorrow(utc("2024-03-10T23:00:00Z")));
    EXPECT_TRUE(calendar.isDateInWeekend(utc("2024-03-10T08:00:00Z")));
    EXPECT_FALSE(calendar.isDateInWeekend(utc("2024-03-11T08:00:00Z")));
    EXPECT_EQ(
        calendar.compareDate(utc("2024-03-10T01:00:00Z"), utc("2024-03-10T20:00:00Z"), NSCalendarUnit::Day),
        NSComparisonResult::OrderedSame);
    // Only two minutes apart, but 23:59 on the 9th and 00:01 on the 10th in Berlin, so by day they
    // differ.
    EXPECT_EQ(
        calendar.compareDate(utc("2024-03-09T22:59:00Z"), utc("2024-03-09T23:01:00Z"), NSCalendarUnit::Day),
        NSComparisonResult::OrderedAscending);
    // Without this, later tests in the process would go on seeing the fixed time.
    NSClock::setShared(nullptr);
}

TEST(NSCalendarTest, WeeksStartOnTheFirstWeekday) {
    auto calendar = calendarIn("UTC");
    calendar.setFirstWeekday(2);                                                               // Monday
    auto week = calendar.rangeOfUnit(NSCalendarUnit::WeekOfYear, utc("2024-03-10T12:00:00Z")); // a Sunday
    ASSERT_TRUE(week);
    // With Monday first, Sunday the 10th closes the week that began on the 4th. With Sunday first
    // it would open a new one.
    EXPECT_EQ(week->startDate, utc("2024-03-04T00:00:00Z"));
    EXPECT_EQ(week->duration, 7 * 86400);
    auto month = calendar.rangeOfUnit(NSCalendarUnit::Month, utc("2024-02-10T12:00:00Z"));
    EXPECT_EQ(month->startDate, utc("2024-02-01T00:00:00Z"));
    // February of a leap year, so the length comes from the actual month.
    EXPECT_EQ(month->duration, 29 * 86400);
}
