#include <gtest/gtest.h>

#include "TestSupport.h"
#include "foundation/NSCalendar.h"
#include "foundation/NSDateFormatter.h"
#include <fmt/format.h>
#include <iterator>
#include <memory>
#include <vector>

namespace {
// Saturday 9 March 2024, 15:07:05 UTC.
const NSDate kDate = NSDate::fromUnixTime(1709996825);
} // namespace

TEST(NSDateFormatterTest, StylesFollowLocaleAndZone) {
    ScopedLocaleAndZone pin("en_US", "UTC");
    NSDateFormatter formatter;
    EXPECT_EQ(formatter.stringFromDate(kDate), "") << "no style and no format";
    formatter.setTimeStyle(NSDateFormatterStyle::ShortStyle);
    EXPECT_EQ(formatter.stringFromDate(kDate), "3:07 PM") << "plain space before the day period";
    formatter.setDateStyle(NSDateFormatterStyle::ShortStyle);
    EXPECT_EQ(formatter.stringFromDate(kDate), "3/9/24, 3:07 PM");
    formatter.setDateStyle(NSDateFormatterStyle::LongStyle);
    EXPECT_EQ(formatter.stringFromDate(kDate), "March 9, 2024 at 3:07 PM");
    formatter.setTimeZone(*NSTimeZone::timeZoneWithName("Asia/Tokyo"));
    EXPECT_EQ(formatter.stringFromDate(kDate), "March 10, 2024 at 12:07 AM");
    formatter.setLocale(NSLocale("de_DE"));
    formatter.setTimeZone(NSTimeZone::UTC());
    EXPECT_EQ(formatter.stringFromDate(kDate), "9. M\u00e4rz 2024 um 15:07");
}

TEST(NSDateFormatterTest, TemplatesGiveTheLocalesPattern) {
    ScopedLocaleAndZone pin("en_US", "UTC");
    NSDateFormatter formatter;
    formatter.setLocalizedDateFormatFromTemplate("MMMd");
    EXPECT_EQ(formatter.stringFromDate(kDate), "Mar 9");
    formatter.setLocalizedDateFormatFromTemplate("MMMdy");
    EXPECT_EQ(formatter.stringFromDate(kDate), "Mar 9, 2024");
    EXPECT_EQ(NSDateFormatter::dateFormatFromTemplate("MMMd", NSLocale("de_DE")), "d. MMM");
    // A style set afterwards replaces the template's format.
    formatter.setDateStyle(NSDateFormatterStyle::ShortStyle);
    EXPECT_EQ(formatter.stringFromDate(kDate), "3/9/24");
}

TEST(NSDateFormatterTest, FixedFormatsParseWholeTextOnly) {
    NSDateFormatter formatter;
    formatter.setLocale(NSLocale::POSIXLocale());
    formatter.setTimeZone(NSTimeZone::timeZoneForSecondsFromGMT(3600));
    formatter.setDateFormat("yyyy-MM-dd'T'HH:mm:ss");
    EXPECT_EQ(formatter.stringFromDate(kDate), "2024-03-09T16:07:05");
    EXPECT_EQ(formatter.dateFromString("2024-03-09T16:07:05"), kDate);
    EXPECT_FALSE(formatter.dateFromString("2024-03-09T16:07:05 and more"));
    EXPECT_FALSE(formatter.dateFromString("yesterday"));
    EXPECT_FALSE(formatter.dateFromString(""));
    EXPECT_EQ(formatter.dateFormat(), "yyyy-MM-dd'T'HH:mm:ss");
}

TEST(NSDateFormatterTest, StyledTextParsesBack) {
    ScopedLocaleAndZone pin("en_US", "America/New_York");
    NSDateFormatter formatter;
    formatter.setDateStyle(NSDateFormatterStyle::MediumStyle);
    formatter.setTimeStyle(NSDateFormatterStyle::MediumStyle);
    auto text = formatter.stringFromDate(kDate);
    EXPECT_EQ(text, "Mar 9, 2024, 10:07:05 AM");
    EXPECT_EQ(formatter.dateFromString(text), kDate);
}

TEST(NSISO8601DateFormatterTest, DefaultIsUTCWholeSeconds) {
    NSISO8601DateFormatter formatter;
    EXPECT_EQ(formatter.stringFromDate(kDate.dateByAddingTimeInterval(0.5)), "2024-03-09T15:07:05Z");
    EXPECT_FALSE(formatter.dateFromString("2024-03-09T15:07:05.5Z"));
    formatter.setIncludesFractionalSeconds(true);
    EXPECT_EQ(formatter.stringFromDate(kDate.dateByAddingTimeInterval(0.5)), "2024-03-09T15:07:05.500Z");
    formatter.setIncludesFractionalSeconds(false);
    formatter.setTimeZone(NSTimeZone::timeZoneForSecondsFromGMT(7200));
    EXPECT_EQ(formatter.stringFromDate(kDate), "2024-03-09T17:07:05+02:00");
    EXPECT_EQ(formatter.dateFromString("2024-03-09T17:07:05+02:00"), kDate);
}

TEST(NSISO8601DateFormatterTest, FollowsTheCalendarAndTheZoneToTheSecond) {
    struct Case {
        const char* zone;
        NSDate date;
        const char* text;
    };
    // Before the calendar's 1582 change dates are Julian, as the calendar shows them; offsets
    // that are not whole minutes (local mean time) keep their seconds.
    NSCalendar calendar(NSCalendarIdentifierGregorian);
    calendar.setTimeZone(NSTimeZone::UTC());
    auto julianDay = [&](NSInteger year, NSInteger month, NSInteger day) {
        NSDateComponents parts;
        parts.year = year;
        parts.month = month;
        parts.day = day;
        return *calendar.dateFromComponents(parts);
    };
    const Case cases[] = {
        {"GMT", julianDay(1500, 3, 1), "1500-03-01T00:00:00Z"},
        {"GMT", julianDay(1582, 10, 4), "1582-10-04T00:00:00Z"},
        {"GMT", julianDay(1582, 10, 15), "1582-10-15T00:00:00Z"},
        {"GMT+055328", kDate, "2024-03-09T21:00:33+05:53:28"},
        {"GMT-001015", kDate, "2024-03-09T14:56:50-00:10:15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        NSISO8601DateFormatter formatter;
        formatter.setTimeZone(*NSTimeZone::timeZoneWithName(c.zone));
        EXPECT_EQ(formatter.stringFromDate(c.date), c.text);
        EXPECT_EQ(formatter.dateFromString(c.text), c.date);
        if (std::string(c.zone) == "GMT") {
            auto day = calendar.components(NSCalendarUnit::Day, c.date).day.value_or(0);
            EXPECT_EQ(std::string(c.text).substr(8, 2), fmt::format("{:02}", day))
                << "as the calendar shows it";
        }
    }
}

// A numeric pattern in the POSIX locale is written without ICU's formatter: it must give what ICU
// gives (en_US, whose digits and offsets are the same, still goes through ICU).
TEST(NSDateFormatterTest, NumericPatternsInThePOSIXLocaleMatchICU) {
    const char* patterns[] = {
        "yyyy-MM-dd'T'HH:mm:ssXXX",  "yyyy-MM-dd'T'HH:mm:ss.SSSXXXXX",       "y/M/d H:m:s",
        "yy.MM.dd 'at' HH''mm",      "yyyyMMddHHmmss.S x xx xxx xxxx xxxxx", "X XX XXX XXXX XXXXX",
        "'quoted ''text''' yyyy SS",
        "yyyy-MM-dd HH:mm:ss zzz", // a zone name: left to ICU, the same text either way
    };
    const char* zones[] = {
        "UTC",      "Europe/Zurich",       "America/St_Johns", "Asia/Kolkata", "Pacific/Chatham",
        "GMT+0130", "America/Los_Angeles", "Africa/Monrovia"}; // -0:44:30 until 1972: an offset with seconds
    std::vector<NSDate> dates = {
        utc("2024-03-31T00:59:59Z"),     utc("2024-03-31T01:00:00Z"),
        utc("2024-10-27T00:59:59.999Z"), utc("1583-01-01T00:00:00Z"),
        utc("1582-10-10T12:00:00Z"),     utc("9999-12-31T23:59:59Z"),
        utc("1969-12-31T23:59:59.5Z"),   utc("1960-06-01T12:00:00Z"),
        NSDate::fromUnixTime(-0.0005),   NSDate::fromUnixTime(1709996825.123456),
    };
    uint64_t seed = 0x9E3779B97F4A7C15;
    for (int i = 0; i < 200; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        // Anywhere from 1500 to 10100, to the millisecond.
        const double seconds =
            -14'831'769'600.0 + static_cast<double>(seed >> 11) / 9007199254740992.0 * 3.0e11;
        dates.push_back(NSDate::fromUnixTime(std::round(seconds * 1000) / 1000));
    }
    for (const char* pattern : patterns) {
        for (const char* zoneName : zones) {
            auto zone = NSTimeZone::timeZoneWithName(zoneName);
            ASSERT_TRUE(zone) << zoneName;
            NSDateFormatter posix;
            posix.setLocale(NSLocale::POSIXLocale());
            posix.setTimeZone(*zone);
            posix.setDateFormat(pattern);
            NSDateFormatter icu;
            icu.setLocale(NSLocale("en_US"));
            icu.setTimeZone(*zone);
            icu.setDateFormat(pattern);
            for (NSDate date : dates) {
                ASSERT_EQ(posix.stringFromDate(date), icu.stringFromDate(date))
                    << pattern << " in " << zoneName << " at "
                    << fmt::format("{}", date.timeIntervalSince1970());
            }
        }
    }
}

// A formatter made like one already done with takes over that one's ICU format: it must still
// follow its own zone and leniency, also after parsing.
TEST(NSDateFormatterTest, AFormatterMadeLikeAnEarlierOneFollowsItsOwnSettings) {
    ScopedLocaleAndZone pin("en_US", "UTC");
    auto styled = [](const char* zone) {
        NSDateFormatter formatter;
        formatter.setDateStyle(NSDateFormatterStyle::LongStyle);
        formatter.setTimeStyle(NSDateFormatterStyle::ShortStyle);
        formatter.setTimeZone(*NSTimeZone::timeZoneWithName(zone));
        return formatter.stringFromDate(kDate);
    };
    auto parsed = [](bool lenient, std::string_view text) {
        NSDateFormatter formatter;
        formatter.setLocale(NSLocale("en_US"));
        formatter.setDateFormat("yyyy-MM-dd");
        formatter.setLenient(lenient);
        return formatter.dateFromString(text);
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(styled("UTC"), "March 9, 2024 at 3:07 PM");
        EXPECT_EQ(styled("Asia/Tokyo"), "March 10, 2024 at 12:07 AM");
        EXPECT_EQ(styled("UTC"), "March 9, 2024 at 3:07 PM");
        EXPECT_EQ(parsed(true, "2024-02-30"), utc("2024-03-01T00:00:00Z")) << "lenient: rolls over";
        EXPECT_FALSE(parsed(false, "2024-02-30")) << "strict: no 30 February";
        EXPECT_EQ(parsed(false, "1999-12-31"), utc("1999-12-31T00:00:00Z"));
    }
    // One formatter set anew keeps giving its own text.
    NSDateFormatter formatter;
    formatter.setDateStyle(NSDateFormatterStyle::ShortStyle);
    EXPECT_EQ(formatter.stringFromDate(kDate), "3/9/24");
    formatter.setTimeZone(*NSTimeZone::timeZoneWithName("Asia/Tokyo"));
    EXPECT_EQ(formatter.stringFromDate(kDate), "3/10/24");
    formatter.setTimeZone(NSTimeZone::UTC());
    EXPECT_EQ(formatter.stringFromDate(kDate), "3/9/24");
}

// Formatters alike share ICU formats, lent to one formatter at a time: whether a formatter makes a
// format, takes one another formatter gave back in another zone, leniency or locale, or holds one
// while another formatter alike is alive, it gives the text a formatter alone would give.
TEST(NSDateFormatterTest, FormattersAlikeGiveTheirOwnTextWhateverFormatTheyAreLent) {
    ScopedLocaleAndZone pin("en_US", "UTC");
    struct Setting {
        const char* locale;
        const char* zone;
        const char* text;
    };
    const Setting settings[] = {
        {"en_US", "UTC", "March 9, 2024 at 3:07 PM"},
        {"en_US", "Asia/Tokyo", "March 10, 2024 at 12:07 AM"},
        {"en_US", "America/New_York", "March 9, 2024 at 10:07 AM"},
        {"de_DE", "UTC", "9. M\u00e4rz 2024 um 15:07"},
        {"de_DE", "Asia/Tokyo", "10. M\u00e4rz 2024 um 00:07"},
    };
    auto make = [](const Setting& setting) {
        auto formatter = std::make_unique<NSDateFormatter>();
        formatter->setLocale(NSLocale(setting.locale));
        formatter->setDateStyle(NSDateFormatterStyle::LongStyle);
        formatter->setTimeStyle(NSDateFormatterStyle::ShortStyle);
        formatter->setTimeZone(*NSTimeZone::timeZoneWithName(setting.zone));
        return formatter;
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Every setting alive at once, twice over: each format is lent to one formatter.
        std::vector<std::unique_ptr<NSDateFormatter>> alive;
        for (int twice = 0; twice < 2; ++twice) {
            for (const auto& setting : settings) {
                alive.push_back(make(setting));
                EXPECT_EQ(alive.back()->stringFromDate(kDate), setting.text)
                    << setting.locale << " " << setting.zone;
            }
        }
        for (size_t i = 0; i < alive.size(); ++i) {
            const auto& setting = settings[i % std::size(settings)];
            EXPECT_EQ(alive[i]->stringFromDate(kDate), setting.text) << setting.locale << " " << setting.zone;
        }
        alive.clear();
        // Then one at a time in the reverse order, each taking a format given back in another zone.
        for (auto setting = std::rbegin(settings); setting != std::rend(settings); ++setting) {
            EXPECT_EQ(make(*setting)->stringFromDate(kDate), setting->text)
                << setting->locale << " " << setting->zone;
        }
        // A formatter moved to another zone and locale gives its format back and takes another.
        auto moving = make(settings[0]);
        for (const auto& setting : settings) {
            moving->setLocale(NSLocale(setting.locale));
            moving->setTimeZone(*NSTimeZone::timeZoneWithName(setting.zone));
            EXPECT_EQ(moving->stringFromDate(kDate), setting.text) << setting.locale << " " << setting.zone;
        }
    }
    // Strict and lenient parsers of one pattern, alive at once and one after the other.
    auto parser = [](bool lenient) {
        auto formatter = std::make_unique<NSDateFormatter>();
        formatter->setLocale(NSLocale("en_US"));
        formatter->setDateFormat("yyyy-MM-dd");
        formatter->setLenient(lenient);
        return formatter;
    };
    auto strict = parser(false);
    auto lenient = parser(true);
    for (int round = 0; round < 3; ++round) {
        EXPECT_FALSE(strict->dateFromString("2024-02-30"));
        EXPECT_EQ(lenient->dateFromString("2024-02-30"), utc("2024-03-01T00:00:00Z"));
        EXPECT_EQ(parser(round % 2 == 1)->dateFromString("2024-02-30").has_value(), round % 2 == 1);
    }
    // The ISO 8601 reader takes its format for each text it reads, in its zone.
    for (int round = 0; round < 3; ++round) {
        NSISO8601DateFormatter zurich, tokyo;
        zurich.setTimeZone(*NSTimeZone::timeZoneWithName("Europe/Zurich"));
        tokyo.setTimeZone(*NSTimeZone::timeZoneWithName("Asia/Tokyo"));
        EXPECT_EQ(zurich.dateFromString("2024-03-09T16:07:05+01:00"), kDate);
        EXPECT_EQ(tokyo.dateFromString("2024-03-10T00:07:05+09:00"), kDate);
        EXPECT_FALSE(tokyo.dateFromString("2024-02-30T00:00:00Z"));
    }
}
