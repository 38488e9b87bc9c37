// The widget stand-in: families by name, reload policies, and reload requests to the host.
#include "widgetkit/Timeline.h"
#include "widgetkit/WidgetCenter.h"
#include "widgetkit/WidgetFamily.h"
#include <gtest/gtest.h>

namespace {

TEST(WidgetKitTest, FamiliesAreNamedAsTheHostNamesThem) {
    for (auto family : WidgetFamilyAllCases()) {
        // Going from family to name and back must be the identity, so two families cannot share a
        // name.
        EXPECT_EQ(WidgetFamilyFromName(WidgetFamilyName(family)), family);
    }
    EXPECT_EQ(WidgetFamilyName(WidgetFamily::systemMedium), "systemMedium");
    EXPECT_FALSE(WidgetFamilyFromName("systemHuge"));
    // Names match by exact case.
    EXPECT_FALSE(WidgetFamilyFromName("SystemSmall"));
}

TEST(WidgetKitTest, ReloadPoliciesCarryTheirDateOnlyWhenTheyHaveOne) {
    const NSDate midnight = NSDate::fromISO8601("2024-03-05T23:00:00Z").value();
    EXPECT_EQ(TimelineReloadPolicy::after(midnight).date(), midnight);
    EXPECT_EQ(TimelineReloadPolicy::after(midnight).description(), "after 2024-03-05T23:00:00Z");
    EXPECT_FALSE(TimelineReloadPolicy::never().date());
    EXPECT_EQ(TimelineReloadPolicy::never().description(), "never");
    // Equality takes in the date: two `after` policies one second apart differ.
    EXPECT_NE(TimelineReloadPolicy::after(midnight),
              TimelineReloadPolicy::after(midnight.dateByAddingTimeInterval(1)));
    EXPECT_NE(TimelineReloadPolicy::never(), TimelineReloadPolicy::atEnd());
}

TEST(WidgetKitTest, TheHostTakesTheReloadRequestsOnce) {
    auto& center = WidgetCenter::shared();
    // The centre is shared by the process, so requests left by earlier tests are drained first.
    center.standin_takeReloadRequests();
    center.reloadTimelinesOfKind("kind.a");
    center.reloadAllTimelines();
    // Requests come back in the order made. "*" stands for all kinds and does not absorb the
    // earlier "kind.a".
    EXPECT_EQ(center.standin_takeReloadRequests(), (std::vector<std::string>{"kind.a", "*"}));
    // Taking the requests also clears them.
    EXPECT_TRUE(center.standin_takeReloadRequests().empty());
}

} // namespace
