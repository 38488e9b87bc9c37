/*
 * Chooses a widget timeline's reload policy from `now`, with never as the fallback without a
 * midnight.
 */
#include "widgets/SVWidgetTimelines.h"

#include "widgets/SVWidgetDateFormatting.h"

TimelineReloadPolicy SVWidgetNextMidnightReloadPolicy(NSDate now) {
    if (auto midnight = sv_startOfNextLocalDay(now)) {
        return TimelineReloadPolicy::after(*midnight);
    }
    return TimelineReloadPolicy::never();
}
