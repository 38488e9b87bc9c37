#pragma once
// The provider side of a widget: the host asks it for a placeholder entry, a snapshot entry (the
// widget gallery and transient views) and a timeline, each for one configuration intent.
//
// Completions may be called on any thread, exactly once; the host waits for them.
#include "foundation/NSGeometry.h"
#include "widgetkit/Timeline.h"
#include "widgetkit/WidgetFamily.h"
#include <functional>
#include <memory>

// What the host tells a provider about the widget it asks for.
struct TimelineProviderContext {
    WidgetFamily family = WidgetFamily::systemSmall;
    // Whether the entry is for the widget gallery (a preview), not for a placed widget.
    bool isPreview = false;
    NSSize displaySize{};
};

// A timeline provider whose widget is configured through an intent of type Intent.
template <class Intent, TimelineEntryType EntryType> class IntentTimelineProvider {
public:
    using IntentType = Intent;
    using Entry = EntryType;

    virtual ~IntentTimelineProvider() = default;

    // An entry to show while the real one is prepared; must answer at once.
    virtual Entry placeholder(const TimelineProviderContext& context) = 0;
    virtual void getSnapshot(const std::shared_ptr<Intent>& configuration,
                             const TimelineProviderContext& context,
                             const std::function<void(Entry)>& completion) = 0;
    virtual void getTimeline(const std::shared_ptr<Intent>& configuration,
                             const TimelineProviderContext& context,
                             const std::function<void(Timeline<Entry>)>& completion) = 0;
};
