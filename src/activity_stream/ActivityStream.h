#pragma once
// The view model of a note's or folder's activity: one section per local day, newest first, each
// with its rows newest first; the live state (pressed row, selection, new-since date,
// placeholder) applied on top; and where activating a row leads.
#include "activity/SVActivityEvent.h"
#include "activity_stream/SVActivityStreamSelection.h"
#include "swiftui/Color.h"
#include "swiftui/Image.h"
#include "swiftui/Text.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class SVActivityEventResolver;
struct AnyActivityStreamItem;

struct ActivityStream {
    // Where activating a row leads.
    struct Destinations {
        enum class Kind { object, recentUpdates, activityStream, attributions, attributionsFlash };
        Kind kind = Kind::object;
        SVActivityEventObject object;
        std::shared_ptr<SVActivityStreamSelection> selection; // attributions (optional), attributionsFlash

        static Destinations toObject(SVActivityEventObject o) {
            return {Kind::object, std::move(o), nullptr};
        }
        static Destinations attributions(SVActivityEventObject o,
                                         std::shared_ptr<SVActivityStreamSelection> s) {
            return {Kind::attributions, std::move(o), std::move(s)};
        }
        static Destinations attributionsFlash(SVActivityEventObject o,
                                              std::shared_ptr<SVActivityStreamSelection> s) {
            return {Kind::attributionsFlash, std::move(o), std::move(s)};
        }
        bool operator==(const Destinations& other) const {
            return kind == other.kind && object == other.object &&
                   SVActivityStreamSelectionsEqual(selection, other.selection);
        }
    };

    struct Item {
        enum class Styles { compact, regular };
        enum class SelectionStyles { single, top, middle, bottom };
        // A gap of `space` points, a plain divider, or the divider between new and older rows.
        struct DividerStyles {
            enum class Kind { space, divider, emphasizedDivider };
            Kind kind = Kind::divider;
            double space = 0;
            static DividerStyles gap(double points) { return {Kind::space, points}; }
            static DividerStyles divider() { return {Kind::divider, 0}; }
            static DividerStyles emphasizedDivider() { return {Kind::emphasizedDivider, 0}; }
            // Gaps compare their heights as doubles (so a NaN gap never equals itself).
            bool operator==(const DividerStyles& other) const {
                return kind == other.kind && (kind != Kind::space || space == other.space);
            }
        };

        std::string id;
        NSDate timestamp;
        Styles style = Styles::regular;
        Text title{""};
        std::optional<Text> subtitle;
        std::optional<Image> avatar;
        std::optional<Color> highlightColor;
        std::optional<Destinations> destination;
        DividerStyles dividerStyle = DividerStyles::divider();
        bool isHighlighted = false;
        std::optional<SelectionStyles> selectionStyle;

        Item();
        // Shows its time: today or yesterday.
        bool showsTimestamp() const;
        static std::string formattedTimestamp(NSDate date);
        // A change of title or subtitle animates; nothing else does.
        bool animatesTransition(const Item& from) const;
        // Newest first; then plain titles, plain subtitles (both present), ids, by code point.
        bool operator<(const Item& other) const;
        bool operator==(const Item&) const = default;
    };

    struct Section {
        std::string id;
        NSDate day;
        std::optional<Text> subtitle;
        std::optional<Image> subtitleIcon;
        std::optional<NSDate> emphasizedDate;
        std::vector<Item> items;

        Section();
        // "Other Activity", "Today", "Yesterday", month and day, or month, day and year for a day
        // more than a year back.
        Text title() const;
        bool animatesTransition(const Section& from) const;
        void updateDividers();
        bool operator<(const Section& other) const { return day > other.day; }
        bool operator==(const Section&) const = default;
    };

    // Type-wide constants of the list's layout.
    struct Layout {
        static constexpr double horizontalPadding = 12;
        static constexpr double verticalPadding = 8;
        static constexpr double headerHeight = 36;
        static constexpr double compactItemSpacing = 8;
        static constexpr double compactItemGroupSpacing = 16;
        static constexpr double colorBarWidth = 4;
        static constexpr double colorBarSpacing = 6;
        static constexpr NSSize avatarSize{26, 26};
        static constexpr double avatarSpacing = 8;
        static constexpr double timestampSpacing = 8;
        static constexpr double emphasizedDividerHeight = 2;
        static constexpr NSSize selectionCornerSize{8, 8};
    };

    std::vector<Section> sections;
    std::optional<NSDate> emphasizedDate;
    std::optional<Text> placeholder;

    ActivityStream() = default;
    // Builds the sections from stream values: duplicates by id dropped (the last wins), values of
    // one group merged within a local day, future and invisible values dropped, cacheable rows
    // taken from (and kept in) the resolver's row cache.
    ActivityStream(const std::vector<AnyActivityStreamItem>& items, SVActivityEventResolver& resolver);
    // The same sections one at a time, newest first, each handed over once its rows are built and
    // sorted: a reader that shows them in turn holds one day's rows, not the whole stream's.
    static void forEachSection(const std::vector<AnyActivityStreamItem>& items,
                               SVActivityEventResolver& resolver, const std::function<void(Section&&)>& sink);
    // The same over values held elsewhere, in this order.
    static void forEachSection(const std::vector<const AnyActivityStreamItem*>& items,
                               SVActivityEventResolver& resolver, const std::function<void(Section&&)>& sink);

    const Item* itemWithID(const std::string& id) const;
    // Rows whose time lies in [from, to], in stream order.
    std::vector<Item> items(NSDate from, NSDate to) const;
    size_t itemCount() const;
    bool animatesTransition(const ActivityStream& from) const;

    void apply(const struct ActivityStreamState& state);
    void updateDividers();

    bool operator==(const ActivityStream&) const = default;
};

struct ActivityStreamState {
    std::shared_ptr<SVActivityStreamSelection> selection;
    std::optional<ActivityStream::Item> pressedItem;
    Text placeholder{""};
    std::optional<NSDate> recentUpdatesGeneratedAt;

    bool operator==(const ActivityStreamState& other) const {
        return SVActivityStreamSelectionsEqual(selection, other.selection) &&
               pressedItem == other.pressedItem && placeholder == other.placeholder &&
               recentUpdatesGeneratedAt == other.recentUpdatesGeneratedAt;
    }
};

// The day's first moment in the current calendar and zone, and its ISO 8601 text in UTC.
NSDate ActivityStreamStartOfDay(NSDate date);
std::string ActivityStreamSectionID(NSDate day);
// Whole seconds, never later than the date.
NSDate sv_truncated(NSDate date);
