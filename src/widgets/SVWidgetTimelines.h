#pragma once
// What both timeline providers share: the reload at the next local midnight.
#include "foundation/NSDate.h"
#include "widgetkit/Timeline.h"

// Reload after the next local midnight (the start of the next day by the user's current
// calendar and time zone); never when the calendar cannot tell.
TimelineReloadPolicy SVWidgetNextMidnightReloadPolicy(NSDate now);
