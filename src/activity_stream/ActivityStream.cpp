/*
 * Turns a flat list of activity values into day sections of rows, then lays live state over the
 * result. A build drops repeated ids, splits the values by local day, merges groups within a day,
 * filters, sorts and hands each day to a sink, newest first; the constructor is a sink that stores
 * the sections. apply() then writes highlight, selection, emphasized date and placeholder into the
 * stream. Dividers come last because they depend on the style, selection and time of neighbouring
 * rows.
 */
#include "activity_stream/ActivityStream.h"
#include "activity/SVActivityEventResolver.h"
#include "activity_stream/ActivityStreamItemConvertible.h"
#include "activity_stream/ActivityTitles.h"
#include "foundation/NSBundle.h"
#include "foundation/NSCalendar.h"
#include "foundation/NSDateFormatter.h"
#include "foundation/NSLocale.h"
#include "foundation/NSUUID.h"
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <unicode/unistr.h>
#include <unordered_map>

namespace {

std::string localized(const std::string& english) {
    return NSBundle::mainBundle()->localizedStringForKey(english);
}

// The shared formatters: one of each kind per time zone, made once with everything set and only
// read afterwards, so that stream values may be formatted on several threads at once. Each
// formats in the zone the user's calendar uses now.
enum class FormatterKind { dayMonth, dayMonthYear, time };

// The locale is part of the key, so a change of locale or zone makes a new formatter and never
// alters one that another thread may be reading. The reference outlives the lock because entries
// are not erased and each formatter sits in its own allocation, which map growth does not move.
const NSDateFormatter& sharedFormatter(FormatterKind kind) {
    static std::mutex mutex;
    // Allocated and not deleted, so it is not torn down with other statics at exit while a thread
    // may still be formatting.
    static auto* formatters =
        new std::map<std::tuple<FormatterKind, std::string, std::string>, std::unique_ptr<NSDateFormatter>>();
    auto zone = NSTimeZone::defaultTimeZone();
    auto locale = NSLocale::currentLocale().localeIdentifier();
    std::lock_guard lock(mutex);
    auto& formatter = (*formatters)[{kind, zone.name(), locale}];
    if (!formatter) {
        formatter = std::make_unique<NSDateFormatter>();
        switch (kind) {
        case FormatterKind::dayMonth:
            formatter->setLocalizedDateFormatFromTemplate("MMMd");
            break;
        case FormatterKind::dayMonthYear:
            formatter->setLocalizedDateFormatFromTemplate("MMMdy");
            break;
        case FormatterKind::time:
            formatter->setDateStyle(NSDateFormatterStyle::NoStyle);
            formatter->setTimeStyle(NSDateFormatterStyle::ShortStyle);
            break;
        }
        formatter->setTimeZone(zone);
    }
    return *formatter;
}

} // namespace

// floor, not a cast to an integer: a cast would move dates before the reference date later,
// turning -1.5 into -1 where floor gives -2.
NSDate sv_truncated(NSDate date) {
    return NSDate(std::floor(date.timeIntervalSinceReferenceDate));
}

NSDate ActivityStreamStartOfDay(NSDate date) {
    return NSCalendar::currentCalendar().startOfDayForDate(date);
}

// Depends on the day alone, so a rebuilt stream gives a day the same id as before. Midnight in a
// zone two hours ahead of UTC reads as 22:00 on the previous date.
std::string ActivityStreamSectionID(NSDate day) {
    return NSDate(std::floor(day.timeIntervalSinceReferenceDate)).iso8601String();
}

// ---- items ----

ActivityStream::Item::Item() : id(NSUUID().UUIDString()) {
}

bool ActivityStream::Item::showsTimestamp() const {
    auto calendar = NSCalendar::currentCalendar();
    return calendar.isDateInToday(timestamp) || calendar.isDateInYesterday(timestamp);
}

std::string ActivityStream::Item::formattedTimestamp(NSDate date) {
    return sharedFormatter(FormatterKind::time).stringFromDate(date);
}

bool ActivityStream::Item::animatesTransition(const Item& from) const {
    return !(title == from.title) || !(subtitle == from.subtitle);
}

bool ActivityStream::Item::operator<(const Item& other) const {
    if (timestamp != other.timestamp)
        return timestamp > other.timestamp;
    const auto& a = title.plainString();
    const auto& b = other.title.plainString();
    if (a != b)
        return activityPlainLess(a, b);
    if (subtitle && other.subtitle && subtitle->plainString() != other.subtitle->plainString())
        return activityPlainLess(subtitle->plainString(), other.subtitle->plainString());
    if (id == other.id)
        return false;
    return activityPlainLess(id, other.id);
}

// ---- sections ----

ActivityStream::Section::Section() : id(NSUUID().UUIDString()) {
}

Text ActivityStream::Section::title() const {
    auto calendar = NSCalendar::currentCalendar();
    if (!(day > NSDate::distantPast()))
        return Text(localized("Other Activity"));
    if (calendar.isDateInToday(day))
        return Text(localized("Today"));
    if (calendar.isDateInYesterday(day))
        return Text(localized("Yesterday"));
    // Measured from this moment, not from midnight. At 15:00 the limit is 15:00 on the same date
    // last year, so the section that starts at midnight of that date shows its year and the one of
    // the following day does not.
    auto yearAgo = calendar.dateByAddingUnit(NSCalendarUnit::Year, -1, NSDate::now());
    return Text(
        sharedFormatter(yearAgo && day < *yearAgo ? FormatterKind::dayMonthYear : FormatterKind::dayMonth)
            .stringFromDate(day));
}

bool ActivityStream::Section::animatesTransition(const Section& from) const {
    if (items.size() != from.items.size())
        return true;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].animatesTransition(from.items[i]))
            return true;
    }
    return false;
}

// Sets what separates each row from the next; the first case that fits wins, so the line between
// new and older rows beats gaps and selection. Needs rows sorted newest first, or that line could
// appear more than once. With an emphasized date of 100 and rows at 120, 100 and 90, the row at
// 100 gets it, as a row at the date itself counts as new.
void ActivityStream::Section::updateDividers() {
    using Styles = Item::Styles;
    using Divider = Item::DividerStyles;
    for (size_t i = 0; i < items.size(); ++i) {
        auto& item = items[i];
        const Item* next = i + 1 < items.size() ? &items[i + 1] : nullptr;
        if (emphasizedDate && next && !(item.timestamp < *emphasizedDate) &&
            next->timestamp < *emphasizedDate) {
            item.dividerStyle = Divider::emphasizedDivider();
        } else if (item.style == Styles::compact) {
            item.dividerStyle = next && next->style == Styles::compact
                                    ? Divider::gap(Layout::compactItemSpacing)
                                    : Divider::gap(Layout::compactItemGroupSpacing);
        } else if (next && next->style == Styles::compact) {
            item.dividerStyle = Divider::gap(Layout::compactItemGroupSpacing);
        } else if (next) {
            item.dividerStyle =
                item.selectionStyle || next->selectionStyle ? Divider::gap(0) : Divider::divider();
        } else {
            item.dividerStyle = item.selectionStyle ? Divider::gap(0) : Divider::divider();
        }
    }
}

// ---- the stream ----

ActivityStream::ActivityStream(const std::vector<AnyActivityStreamItem>& input,
                               SVActivityEventResolver& resolver) {
    forEachSection(input, resolver, [this](Section&& section) { sections.push_back(std::move(section)); });
}

void ActivityStream::forEachSection(const std::vector<AnyActivityStreamItem>& input,
                                    SVActivityEventResolver& resolver,
                                    const std::function<void(Section&&)>& sink) {
    std::vector<const AnyActivityStreamItem*> order;
    order.reserve(input.size());
    for (const auto& value : input)
        order.push_back(&value);
    forEachSection(order, resolver, sink);
}

// The pointers must not be null and their values must outlive the call. sink runs during the call,
// at most once for a day, and owns the section it is given.
void ActivityStream::forEachSection(const std::vector<const AnyActivityStreamItem*>& input,
                                    SVActivityEventResolver& resolver,
                                    const std::function<void(Section&&)>& sink) {
    NSDate now = NSDate::now();
    // Days found once each: a value's day is looked up among the days already met.
    auto calendar = NSCalendar::currentCalendar();
    std::map<NSDate, NSDate> dayEnds; // start of a day -> start of the next
    // upper_bound finds the first known day that starts after the date, so only the day before it
    // can hold the date. Its end is checked because known days may have gaps: with Monday and
    // Friday known, a Wednesday date lands on Monday, is past its end, and the calendar is asked.
    auto dayOf = [&](NSDate date) {
        auto after = dayEnds.upper_bound(date);
        if (after != dayEnds.begin()) {
            auto candidate = std::prev(after);
            if (date < candidate->second)
                return candidate->first;
        }
        // The end comes from the calendar, not from adding 24 hours, as a day with a clock change
        // is shorter or longer.
        NSDate start = calendar.startOfDayForDate(date);
        dayEnds.emplace(start, calendar.startOfNextDayForDate(date));
        return start;
    };
    // The last value of each id, in input order.
    struct Entry {
        const AnyActivityStreamItem* value;
        std::string id;
    };
    std::unordered_map<std::string, size_t> byId;
    std::vector<Entry> unique;
    unique.reserve(input.size());
    for (const auto* value : input) {
        auto id = value->activityItemId();
        // unique.size() is the index a new entry is about to take. A repeat replaces the value but
        // keeps the first one's place: a, b and then a again give the second a, then b.
        auto [found, inserted] = byId.try_emplace(id, unique.size());
        if (inserted)
            unique.push_back({value, std::move(id)});
        else
            unique[found->second].value = value;
    }
    // By local day, then merged by group within the day. A value that stays alone keeps the id
    // computed above; a merged one has a new id.
    // The members of each group are joined at once, earliest first (of equal times, the one met
    // first), each adding to the run what it brings: the cost follows the records, however long
    // the run.
    // A group whose members cannot all join (two people's deletions) gives one run each.
    struct Grouped {
        std::vector<const AnyActivityStreamItem*> members;
        std::optional<std::string> id;
        // Stays empty for a lone value, which tells the loop below to add the member itself.
        std::vector<AnyActivityStreamItem> runs;
    };
    // Beside each day's groups, the map from group id to index; an index stays right when the
    // vector grows, a pointer would not.
    std::map<NSDate, std::pair<std::vector<Grouped>, std::unordered_map<std::string, size_t>>> days;
    for (auto& entry : unique) {
        const auto& value = *entry.value;
        auto& [values, groups] = days[dayOf(value.activityItemTimestamp())];
        auto [found, inserted] = groups.try_emplace(value.activityItemGroupId(), values.size());
        if (inserted) {
            values.push_back({{&value}, std::move(entry.id), {}});
            continue;
        }
        auto& a = values[found->second];
        a.members.push_back(&value);
        a.id.reset();
    }
    // Swapping with an empty container gives the memory back now, where clear() may keep it.
    // Nothing below needs either one: ids were moved out and members point at the caller's values.
    std::unordered_map<std::string, size_t>().swap(byId);
    std::vector<Entry>().swap(unique);
    // Newest day first, each day's rows built, sorted and handed on, then the day's values let go.
    while (!days.empty()) {
        auto last = std::prev(days.end());
        const NSDate day = last->first;
        auto& dayValues = last->second;
        for (auto& grouped : dayValues.first) {
            if (grouped.members.size() < 2)
                continue;
            std::stable_sort(grouped.members.begin(), grouped.members.end(), [](auto* a, auto* b) {
                return a->activityItemTimestamp() < b->activityItemTimestamp();
            });
            grouped.runs = AnyActivityStreamItem::groupedRuns(grouped.members);
        }
        Section section;
        section.id = ActivityStreamSectionID(day);
        section.day = day;
        auto add = [&](const AnyActivityStreamItem& value, const std::optional<std::string>& id) {
            // A run is tested as one value, by the time and visibility it has after joining, not
            // member by member.
            if (value.activityItemTimestamp() > now || !value.activityItemIsVisible(resolver))
                return;
            section.items.push_back(SVResolveActivityStreamItem(resolver, value, id));
        };
        for (const auto& grouped : dayValues.first) {
            if (grouped.runs.empty())
                add(*grouped.members.front(), grouped.id);
            for (const auto& run : grouped.runs)
                add(run, std::nullopt);
        }
        days.erase(last);
        // Days whose values were all filtered out are skipped, so sink never gets an empty
        // section.
        if (section.items.empty())
            continue;
        std::sort(section.items.begin(), section.items.end());
        sink(std::move(section));
    }
}

const ActivityStream::Item* ActivityStream::itemWithID(const std::string& id) const {
    for (const auto& section : sections) {
        for (const auto& item : section.items) {
            if (item.id == id)
                return &item;
        }
    }
    return nullptr;
}

std::vector<ActivityStream::Item> ActivityStream::items(NSDate from, NSDate to) const {
    std::vector<Item> result;
    for (const auto& section : sections) {
        for (const auto& item : section.items) {
            if (!(item.timestamp < from) && !(item.timestamp > to))
                result.push_back(item);
        }
    }
    return result;
}

size_t ActivityStream::itemCount() const {
    size_t count = 0;
    for (const auto& section : sections)
        count += section.items.size();
    return count;
}

bool ActivityStream::animatesTransition(const ActivityStream& from) const {
    if (sections.size() != from.sections.size())
        return true;
    for (size_t i = 0; i < sections.size(); ++i) {
        if (sections[i].animatesTransition(from.sections[i]))
            return true;
    }
    return false;
}

// Parts the state lacks are left untouched. Selection has to be written before updateDividers(),
// which reads it.
void ActivityStream::apply(const ActivityStreamState& state) {
    if (state.pressedItem) {
        for (auto& section : sections) {
            for (auto& item : section.items)
                item.isHighlighted = item.id == state.pressedItem->id;
        }
    }
    if (state.selection) {
        // Unset and empty differ: unset, as for a filter without both dates, leaves row selection
        // alone, while an empty set, as when no id is in the stream, clears it.
        std::optional<std::set<std::string>> selected;
        if (const auto& ids = state.selection->itemIDs()) {
            selected.emplace();
            for (const auto& id : *ids) {
                if (itemWithID(id))
                    selected->insert(id);
            }
        } else if (state.selection->filter()->fromDate() && state.selection->filter()->toDate()) {
            selected.emplace();
            for (const auto& item :
                 items(*state.selection->filter()->fromDate(), *state.selection->filter()->toDate())) {
                if (item.style != Item::Styles::compact)
                    selected->insert(item.id);
            }
        }
        if (selected) {
            for (auto& section : sections) {
                auto& items = section.items;
                for (size_t i = 0; i < items.size(); ++i) {
                    if (!selected->count(items[i].id)) {
                        items[i].selectionStyle.reset();
                        continue;
                    }
                    // Looks no further than the section, so a selection that runs over two days is
                    // closed off at the day's edge. Three selected rows in turn become top, middle
                    // and bottom; one with no selected neighbour is single.
                    bool prev = i > 0 && selected->count(items[i - 1].id);
                    bool next = i + 1 < items.size() && selected->count(items[i + 1].id);
                    items[i].selectionStyle = prev && next ? Item::SelectionStyles::middle
                                              : next       ? Item::SelectionStyles::top
                                              : prev       ? Item::SelectionStyles::bottom
                                                           : Item::SelectionStyles::single;
                }
            }
        }
    }
    if (state.recentUpdatesGeneratedAt) {
        // Floored as the digest floors its generation date, so both use the same limit: generated
        // at 100.7 it is 100, and a row at 100.3 counts as new.
        NSDate emphasized = sv_truncated(*state.recentUpdatesGeneratedAt);
        emphasizedDate = emphasized;
        if (!sections.empty() && !sections.front().items.empty() &&
            emphasized < sections.front().items.front().timestamp) {
            sections.front().subtitle = Text(localized("Latest Updates"));
            sections.front().subtitleIcon = Image::systemName("clock.fill");
        }
    }
    if (itemCount() <= 1)
        placeholder = state.placeholder;
    updateDividers();
}

// A section cannot see past its last row, so the boundary between two days is set here, and after
// section.updateDividers(), which would overwrite it. With a date of 100, a day ending at 120 and
// the next starting at 80, the row at 120 gets the emphasized divider.
void ActivityStream::updateDividers() {
    for (size_t i = 0; i < sections.size(); ++i) {
        auto& section = sections[i];
        section.emphasizedDate = emphasizedDate;
        section.updateDividers();
        if (emphasizedDate && !section.items.empty() && i + 1 < sections.size() &&
            !sections[i + 1].items.empty() && !(section.items.back().timestamp < *emphasizedDate) &&
            sections[i + 1].items.front().timestamp < *emphasizedDate)
            section.items.back().dividerStyle = Item::DividerStyles::emphasizedDivider();
    }
}
