#include "widgets/SVWidgetDateFormatting.h"

#include "foundation/NSBundle.h"
#include "foundation/NSCalendar.h"
#include "foundation/NSDateFormatter.h"

SVBriefDateFormatter::SVBriefDateFormatter(NSDate now) {
    const auto calendar = NSCalendar::currentCalendar();
    _startOfToday = calendar.startOfDayForDate(now);
    _startOfTomorrow = calendar.startOfNextDayForDate(now);
    // The second before today's start is yesterday's last.
    _startOfYesterday = calendar.startOfDayForDate(_startOfToday.dateByAddingTimeInterval(-1));
    _weekAgo = calendar.dateByAddingUnit(NSCalendarUnit::Day, -6, _startOfToday);
}

std::string SVBriefDateFormatter::stringFromDate(NSDate date) const {
    const auto formatted = [date](std::optional<NSDateFormatter>& formatter, auto setUp) {
        if (!formatter) {
            setUp(formatter.emplace());
        }
        return formatter->stringFromDate(date);
    };
    if (date >= _startOfToday && date < _startOfTomorrow) {
        return formatted(_timeFormatter, [](NSDateFormatter& formatter) {
            formatter.setTimeStyle(NSDateFormatterStyle::ShortStyle);
        });
    }
    if (date >= _startOfYesterday && date < _startOfToday) {
        if (!_yesterday) {
            _yesterday = NSLocalizedString("Yesterday");
        }
        return *_yesterday;
    }
    if (_weekAgo && date >= *_weekAgo && date < _startOfToday) {
        return formatted(_weekdayFormatter, [](NSDateFormatter& formatter) {
            formatter.setLocalizedDateFormatFromTemplate("EEEE");
        });
    }
    return formatted(_shortDateFormatter, [](NSDateFormatter& formatter) {
        formatter.setDateStyle(NSDateFormatterStyle::ShortStyle);
    });
}

std::string sv_briefFormattedDate(NSDate date) {
    return SVBriefDateFormatter().stringFromDate(date);
}

std::optional<NSDate> sv_startOfNextLocalDay(NSDate now) {
    const auto calendar = NSCalendar::currentCalendar();
    const NSDate startOfToday = calendar.startOfDayForDate(now);
    // A day later by the calendar keeps the wall-clock time of the start of today; when today
    // began late (its midnight was skipped) that is not tomorrow's start, so take the start of
    // the day it falls in.
    const auto sameTimeTomorrow = calendar.dateByAddingUnit(NSCalendarUnit::Day, 1, startOfToday);
    if (!sameTimeTomorrow) {
        return std::nullopt;
    }
    const NSDate startOfTomorrow = calendar.startOfDayForDate(*sameTimeTomorrow);
    if (startOfTomorrow <= now) {
        return std::nullopt;
    }
    return startOfTomorrow;
}
