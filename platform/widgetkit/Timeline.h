#pragma once
// Timelines: the entries a widget shows over time and when the host asks for the next timeline.
//
// An entry type is any value with a `date` field (NSDate) and a `relevance()` that answers an
// optional TimelineEntryRelevance; derive from TimelineEntry to get the default (no relevance).
#include "foundation/NSDate.h"
#include <concepts>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// How important an entry is compared with the entries of other widgets.
struct TimelineEntryRelevance {
    double score = 0;
    double duration = 0; // seconds; 0: until the next entry
    bool operator==(const TimelineEntryRelevance&) const = default;
};

// The defaults of the timeline-entry requirements.
struct TimelineEntry {
    std::optional<TimelineEntryRelevance> relevance() const { return std::nullopt; }
};

template <class E>
concept TimelineEntryType = requires(const E& entry) {
    { entry.date } -> std::convertible_to<NSDate>;
    { entry.relevance() } -> std::convertible_to<std::optional<TimelineEntryRelevance>>;
};

// When the host asks the provider for a new timeline.
class TimelineReloadPolicy {
public:
    enum class Kind { atEnd, after, never };

    // After the last entry's date.
    static TimelineReloadPolicy atEnd() { return TimelineReloadPolicy(Kind::atEnd, std::nullopt); }
    // At the date (or as soon as possible after it).
    static TimelineReloadPolicy after(NSDate date) { return TimelineReloadPolicy(Kind::after, date); }
    // Only when the application asks for it (WidgetCenter).
    static TimelineReloadPolicy never() { return TimelineReloadPolicy(Kind::never, std::nullopt); }

    Kind kind() const { return _kind; }
    // The date of `after`; nullopt otherwise.
    std::optional<NSDate> date() const { return _date; }

    // "atEnd", "after 2024-03-10T23:00:00Z", "never".
    std::string description() const;

    bool operator==(const TimelineReloadPolicy&) const = default;

private:
    TimelineReloadPolicy(Kind kind, std::optional<NSDate> date) : _kind(kind), _date(date) {}
    Kind _kind;
    std::optional<NSDate> _date;
};

template <class Entry> struct Timeline {
    std::vector<Entry> entries;
    TimelineReloadPolicy policy = TimelineReloadPolicy::atEnd();

    Timeline(std::vector<Entry> entries, TimelineReloadPolicy policy)
        : entries(std::move(entries)), policy(std::move(policy)) {}
};
