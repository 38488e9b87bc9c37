// Copies of a zone of the system's time-zone database share its rules, which are built once:
// calendars on several threads at once must answer as a calendar alone does.
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "foundation/NSCalendar.h"

TEST(NSTimeZoneSharingTest, CopiesOnSeveralThreadsAnswerAsOneAlone) {
    auto zone = NSTimeZone::timeZoneWithName("America/Sao_Paulo");
    ASSERT_TRUE(zone);
    // Sixty years of instants, a little over a fortnight apart, across every change of the rules.
    std::vector<NSDate> instants;
    for (int i = 0; i < 1400; ++i)
        instants.emplace_back(-900000000.0 + i * (15 * 86400.0 + 7 * 3600.0));
    struct Answer {
        NSInteger offset;
        NSDate startOfDay;
        bool operator==(const Answer&) const = default;
    };
    auto answers = [&] {
        NSCalendar calendar;
        calendar.setTimeZone(*zone);
        std::vector<Answer> out;
        for (NSDate instant : instants)
            out.push_back({zone->secondsFromGMTForDate(instant), calendar.startOfDayForDate(instant)});
        return out;
    };
    const std::vector<Answer> alone = answers();
    std::vector<std::vector<Answer>> together(4);
    std::vector<std::thread> threads;
    for (auto& result : together)
        threads.emplace_back([&result, &answers] { result = answers(); });
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : together)
        EXPECT_TRUE(result == alone);
    // The answers are the zone's: -03:00 in its winter, -02:00 in a summer it kept daylight time.
    EXPECT_EQ(zone->secondsFromGMTForDate(NSDate(700000000.0)), -3 * 3600); // 2023-03-07
    EXPECT_EQ(zone->secondsFromGMTForDate(NSDate(567000000.0)), -2 * 3600); // 2018-12-21
}
