#pragma once
// The brief form of a note's list date, as note lists show it: the time for today, "Yesterday",
// the weekday within the last week, else the short date. Current locale, default time zone.
#include "foundation/NSDate.h"
#include "foundation/NSDateFormatter.h"
#include <optional>
#include <string>

// Brief dates relative to one moment, for a list that shows many: the day boundaries and the
// formatters are worked out once, not for each date. Used from one thread at a time.
class SVBriefDateFormatter {
public:
    // Dates as seen at `now`, in the current calendar and locale and the default time zone as they
    // are when the formatter is made.
    explicit SVBriefDateFormatter(NSDate now = NSDate::now());
    SVBriefDateFormatter(const SVBriefDateFormatter&) = delete;
    SVBriefDateFormatter& operator=(const SVBriefDateFormatter&) = delete;

    std::string stringFromDate(NSDate date) const;

private:
    NSDate _startOfYesterday, _startOfToday, _startOfTomorrow;
    std::optional<NSDate> _weekAgo;
    // Made when a date first needs them: working out a template's pattern costs more than a date.
    mutable std::optional<NSDateFormatter> _timeFormatter, _weekdayFormatter, _shortDateFormatter;
    mutable std::optional<std::string> _yesterday;
};

std::string sv_briefFormattedDate(NSDate date);
// The next local midnight after `now` in the current calendar (default time zone): the start of
// the day after now's day, also across daylight-saving changes. nullopt when the calendar cannot
// tell.
std::optional<NSDate> sv_startOfNextLocalDay(NSDate now);
