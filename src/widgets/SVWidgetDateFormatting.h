#pragma once
// The brief form of a note's list date, as note lists show it: the time for today, "Yesterday",
// the weekday within the last week, else the short date. Current locale, default time zone.
#include "foundation/NSDate.h"
#include <optional>
#include <string>

std::string sv_briefFormattedDate(NSDate date);
// The next local midnight after `now` in the current calendar (default time zone): the start of
// the day after now's day, also across daylight-saving changes. nullopt when the calendar cannot
// tell.
std::optional<NSDate> sv_startOfNextLocalDay(NSDate now);
