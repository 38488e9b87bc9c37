#include "widgets/SVWidgetDateFormatting.h"

#include "foundation/NSBundle.h"
#include "foundation/NSCalendar.h"
#include "foundation/NSDateFormatter.h"

std::string sv_briefFormattedDate(NSDate date) {
    const auto calendar = NSCalendar::currentCalendar();
    const NSDate now = NSDate::now();
    NSDateFormatter formatter;
    if (calendar.isDateInSameDayAsDate(date, now)) {
        formatter.setTimeStyle(NSDateFormatterStyle::ShortStyle);
        return formatter.stringFromDate(date);
    }
    if (calendar.isDateInYesterday(date)) {
        return NSLocalizedString("Yesterday");
    }
    const NSDate startOfToday = calendar.startOfDayForDate(now);
    const auto weekAgo = calendar.dateByAddingUnit(NSCalendarUnit::Day, -6, startOfToday);
    if (weekAgo && date >= *weekAgo && date < startOfToday) {
        formatter.setLocalizedDateFormatFromTemplate("EEEE");
        return formatter.stringFromDate(date);
    }
    formatter.setDateStyle(NSDateFormatterStyle::ShortStyle);
    return formatter.stringFromDate(date);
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
