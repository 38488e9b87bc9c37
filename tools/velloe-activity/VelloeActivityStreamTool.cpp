// velloe-activity stream / feed: the activity stream of a note or folder as its sections and rows,
// and the live feed's rebuilds for a burst of record changes in virtual time.
#include "VelloeActivityTool.h"
#include "VelloeStoreStores.h"
#include "activity/SVActivityEventResolver.h"
#include "activity_stream/ActivityStreamDigest.h"
#include "activity_stream/ActivityStreamItemConvertible.h"
#include "activity_stream/ActivityStreamUpdating.h"
#include "appkit/NSFont.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSClock.h"
#include "foundation/NSJSONValue.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSString.h"
#include "host_kit/VelloeHostKit.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreNotifications.h"
#include <fmt/format.h>

using json = NSJSONValue;

namespace {

std::string styleText(ActivityStream::Item::Styles style) {
    return style == ActivityStream::Item::Styles::compact ? "compact" : "regular";
}

// Only a space carries a number, so a space of 8 reads "space 8". A kind that is neither space nor
// divider falls through to "emphasized divider", so a newly added kind would be printed under that
// name too.
std::string dividerText(const ActivityStream::Item::DividerStyles& divider) {
    using Kind = ActivityStream::Item::DividerStyles::Kind;
    if (divider.kind == Kind::space)
        return fmt::format("space {}", divider.space);
    return divider.kind == Kind::divider ? "divider" : "emphasized divider";
}

// Builds one line from the kind, the object's type and its record name, with the number of
// selected rows at the end when there is a selection. Both the text and the JSON output use this
// same string.
std::string destinationText(const std::optional<ActivityStream::Destinations>& destination) {
    if (!destination)
        return "none";
    // The enum's integer value is the index here, so the strings must stay in the order of the
    // enumerators, and a new kind needs its own entry or the lookup reads past the end.
    static const char* kinds[] = {"object", "recent updates", "activity stream", "attributions",
                                  "attributions flash"};
    std::string text = std::string(kinds[static_cast<int>(destination->kind)]) + " " +
                       SVActivityEventObject::rawValue(destination->object.type) + " " +
                       destination->object.recordName;
    // A selection whose item IDs are null adds nothing. One ID gives " (selecting 1 row)", three
    // give " (selecting 3 rows)".
    if (destination->selection && destination->selection->itemIDs())
        text += fmt::format(" (selecting {} row{})", destination->selection->itemIDs()->size(),
                            destination->selection->itemIDs()->size() == 1 ? "" : "s");
    return text;
}

// The stream printed a section at a time, as the sections are made: only the text (or JSON) and
// the section being printed are held, never the whole stream's rows.
class StreamPrinter {
public:
    explicit StreamPrinter(bool asJSON) : _asJSON(asJSON) {}

    // Called once per section, in stream order, with the dividers already settled, because each
    // row is turned into output here and is not looked at again.
    void add(const ActivityStream::Section& section) {
        // Counted ahead of the split between JSON and text, so rowCount() holds in both modes; the
        // caller decides on the placeholder from it.
        _rows += section.items.size();
        ++_sectionCount;
        if (_asJSON) {
            json items = json::array();
            for (const auto& item : section.items) {
                json row{{"id", item.id},
                         {"timestamp", item.timestamp.iso8601String()},
                         {"title", item.title.plainString()},
                         {"titleMarkdown", item.title.markedString()},
                         {"style", styleText(item.style)},
                         {"divider", dividerText(item.dividerStyle)},
                         {"destination", destinationText(item.destination)}};
                // A row without a subtitle still gets the key, with null, so that every row object
                // has the same keys.
                row["subtitle"] = item.subtitle ? json(item.subtitle->markedString()) : json(nullptr);
                items.push_back(std::move(row));
            }
            _sections.push_back(json{
                {"id", section.id}, {"title", section.title().plainString()}, {"items", std::move(items)}});
            return;
        }
        _text += fmt::format("{}  [{}]\n", VelloeHostEscapedText(section.title().plainString()), section.id);
        for (const auto& item : section.items) {
            // The time appears here only for rows that show one in the stream, while the JSON rows
            // carry the timestamp regardless.
            _text += fmt::format(
                "  {}{}  {}\n",
                item.showsTimestamp() ? ActivityStream::Item::formattedTimestamp(item.timestamp) + "  " : "",
                VelloeHostEscapedText(item.title.plainString()), styleText(item.style));
            _text += "    marked: " + VelloeHostEscapedText(item.title.markedString()) + "\n";
            if (item.subtitle)
                _text += "    subtitle: " + VelloeHostEscapedText(item.subtitle->markedString()) + "\n";
            _text += "    divider: " + dividerText(item.dividerStyle) +
                     "; destination: " + destinationText(item.destination) + "\n";
        }
    }

    size_t rowCount() const { return _rows; }

    // The whole output; `placeholder` is what the view shows under a stream of one row or none.
    std::string finish(const std::optional<Text>& placeholder) {
        // The gathered sections or text are moved out, so finish() is called once, after the last
        // add().
        if (_asJSON) {
            json value{{"sections", std::move(_sections)}};
            value["placeholder"] = placeholder ? json(placeholder->plainString()) : json(nullptr);
            return value.dump(2);
        }
        const std::string shown =
            placeholder ? "placeholder: " + VelloeHostEscapedText(placeholder->plainString()) : "";
        // With no section there is no text to build on, so the fixed sentence stands in for it,
        // followed by the placeholder when there is one.
        if (_sectionCount == 0)
            return shown.empty() ? "No activity." : "No activity.\n" + shown;
        // Each line that add() writes ends in a line break. The last one is dropped when nothing
        // follows, and kept to separate the rows from the placeholder otherwise. At least one
        // section was added by this point, so the text is not empty and pop_back() has a character
        // to take.
        if (shown.empty())
            _text.pop_back();
        return std::move(_text) + shown;
    }

private:
    bool _asJSON;
    size_t _rows = 0;
    size_t _sectionCount = 0;
    std::string _text;
    // Starts as an array rather than null, so a stream with no sections is written as an empty
    // list.
    json _sections = json::array();
};

// A showing object with no selection and no pressed row.
class PlainStreamViewer final : public ActivityStreamUpdating {
public:
    explicit PlainStreamViewer(std::shared_ptr<SVCloudSyncingObject> object) : _resolver(std::move(object)) {}
    // Hands out the one resolver this viewer owns, so emptying its item cache from outside affects
    // the same cache that the building of sections fills.
    SVActivityEventResolver& resolver() override { return _resolver; }
    // Publishes a single null selection at once and then completes, which lets a state combined
    // from several publishers form without waiting for a view.
    AnyPublisher<std::shared_ptr<SVActivityStreamSelection>> selection() override {
        return Just(std::shared_ptr<SVActivityStreamSelection>());
    }
    AnyPublisher<std::optional<ActivityStream::Item>> pressedItem() override {
        return Just(std::optional<ActivityStream::Item>());
    }

private:
    SVActivityEventResolver _resolver;
};

} // namespace

std::expected<std::string, std::string>
VelloeActivityStream(VelloeStores& stores, const std::string& objectID, const VelloeActivityOutput& output) {
    return VelloeActivityWithObject(
        stores, objectID, false, [&](const std::shared_ptr<SVCloudSyncingObject>& object) {
            // The stream as the live feed first publishes it for a showing object, from the
            // object's events and its shared root's, with the view state applied; built and printed
            // a day at a time. This viewer has no selection and no pressed row, so the state gives
            // the date rows are new since (the emphasized divider) and the placeholder.
            PlainStreamViewer viewer(object);
            // Only the first state is kept, and the subscription is cancelled straight after
            // sink() returns. The state therefore has to be published during the sink() call
            // itself; if none arrives by then, the error below is returned.
            std::optional<ActivityStreamState> state;
            auto subscription = viewer.activityStreamState().sink([&](const ActivityStreamState& s) {
                if (!state)
                    state = s;
            });
            subscription.cancel();
            if (!state)
                return std::expected<std::string, std::string>(
                    std::unexpected(std::string("the activity stream could not be built")));
            std::optional<NSDate> emphasized;
            // The date is truncated before it is compared with rows. When the state has no such
            // date, the window gets no emphasized date at all.
            if (state->recentUpdatesGeneratedAt)
                emphasized = sv_truncated(*state->recentUpdatesGeneratedAt);
            StreamPrinter printer(output.json);
            // Holds the one section that has been made but not printed. With sections A, B and C,
            // the arrival of B prints A, the arrival of C prints B, and C is printed after the
            // loop with nothing beside it.
            std::optional<ActivityStream::Section> pending;
            // A section's last divider depends on the first row of the section after it, so each
            // is printed once the next is made, beside that row alone.
            auto print = [&](const ActivityStream::Section* next) {
                // A small stream of one or two sections, just large enough for updateDividers() to
                // see what comes after the last row of the section being printed.
                ActivityStream window;
                window.emphasizedDate = emphasized;
                window.sections.push_back(std::move(*pending));
                // Moving the section out leaves the optional engaged around an emptied value, so
                // it is reset to say plainly that nothing is waiting.
                pending.reset();
                if (next) {
                    // The first row is copied, not moved, since the caller still has to store the
                    // whole next section as the pending one. This relies on every section having
                    // at least one row, as front() on an empty list is undefined.
                    ActivityStream::Section ahead;
                    ahead.day = next->day;
                    ahead.items.push_back(next->items.front());
                    window.sections.push_back(std::move(ahead));
                }
                window.updateDividers();
                // The look-ahead section is dropped with the window; its rows are printed in full
                // when its own turn comes.
                printer.add(window.sections.front());
                // Rows are built once here; the resolver's kept copies would only fill memory.
                viewer.resolver().itemCache().removeAll();
            };
            const auto values = ActivityStreamItems(object);
            ActivityStream::forEachSection(values.order, viewer.resolver(),
                                           [&](ActivityStream::Section&& section) {
                                               // Printing comes before the assignment below,
                                               // because print() consumes the pending section and
                                               // needs to read the new one while it is still whole.
                                               if (pending)
                                                   print(&section);
                                               pending = std::move(section);
                                           });
            if (pending)
                print(nullptr);
            std::optional<Text> placeholder;
            // The number of rows is known only once the last section has gone through the printer,
            // so this test cannot move above the loop. Two rows or more leave the placeholder out,
            // even if the state offers one.
            if (printer.rowCount() <= 1)
                placeholder = state->placeholder;
            return std::expected<std::string, std::string>(printer.finish(placeholder));
        });
}

// Posts the given number of changes for one object, `spacing` seconds apart, and logs each stream
// the live feed publishes with its virtual time. The log shows how many rebuilds a burst leads to.
std::expected<std::string, std::string> VelloeActivityFeedSimulation(VelloeStores& stores,
                                                                     const std::string& objectID, int changes,
                                                                     double spacing,
                                                                     const VelloeActivityOutput& output) {
    std::shared_ptr<SVCloudSyncingObject> object;
    // The lookup is used only to bring the object out of the context's block; the empty string it
    // returns on success is thrown away.
    auto found = VelloeActivityWithObject(stores, objectID, false,
                                          [&](const std::shared_ptr<SVCloudSyncingObject>& o) {
                                              object = o;
                                              return std::expected<std::string, std::string>(std::string());
                                          });
    if (!found)
        return std::unexpected(found.error());
    // Virtual time: nothing waits, the clock moves only as the simulation says.
    auto clock = std::make_shared<NSManualClock>(NSDate::now().timeIntervalSinceReferenceDate);
    // Installed before the start time is read and before the viewer is made, so the start, the
    // feed's delays and the logged times all refer to the same clock.
    NSClock::setShared(clock);
    NSDate start = NSDate::now();
    PlainStreamViewer viewer(object);
    json rebuilds = json::array();
    std::string text;
    size_t count = 0;
    // The sink captures the locals by reference and may run whenever the loop does, so the
    // subscription is kept in a variable and cancelled before the results are put together.
    auto subscription = viewer.activityStream().sink([&](const ActivityStream& stream) {
        ++count;
        double at = NSDate::now().timeIntervalSinceDate(start);
        // Both forms are gathered on every publication, and the choice between them is made at the
        // end.
        rebuilds.push_back(
            json{{"at", at}, {"sections", stream.sections.size()}, {"rows", stream.itemCount()}});
        text += fmt::format("+{:.3f} s  stream {}: {} section{}, {} row{}\n", at, count,
                            stream.sections.size(), stream.sections.size() == 1 ? "" : "s",
                            stream.itemCount(), stream.itemCount() == 1 ? "" : "s");
    });
    auto& loop = NSRunLoop::main();
    // Runs whatever subscribing has queued, so that a first stream is logged ahead of change 1 and
    // is not mistaken for an answer to it.
    loop.standin_runUntilIdle();
    for (int i = 0; i < changes; ++i) {
        text +=
            fmt::format("+{:.3f} s  record change {}\n", NSDate::now().timeIntervalSinceDate(start), i + 1);
        NSNotificationCenter::defaultCenter()->postNotificationName(
            SVCloudSyncingObjectActivityEventsDidChangeNotification, NSAny(object));
        // Work that is due right away runs before time moves on; a delayed rebuild stays queued
        // until an advance reaches it.
        loop.standin_runUntilIdle();
        // Time passes between changes, not after the last. Three changes with a spacing of 0.5 are
        // posted at +0.000, +0.500 and +1.000.
        if (i + 1 < changes)
            loop.standin_advance(spacing);
    }
    // Gives a rebuild delayed by up to one second after the last change the time to run. In the
    // example of three changes half a second apart, the simulation ends at +2.000.
    loop.standin_advance(1.0);
    loop.standin_runUntilIdle();
    subscription.cancel();
    if (output.json)
        return json{{"changes", changes}, {"spacing", spacing}, {"rebuilds", rebuilds}}.dump(2);
    // The count takes in every stream the sink received, including one published on subscribing,
    // so zero changes can still report a stream.
    text += fmt::format("{} record change{} gave {} stream{}", changes, changes == 1 ? "" : "s", count,
                        count == 1 ? "" : "s");
    return text;
}

namespace {

// Walks the text by runs of equal font, wraps the bold ones in double asterisks and escapes the
// characters that would read as marks. With "Ann" in bold, "Ann edited a_b" becomes "**Ann**
// edited a\_b".
std::string boldMarked(const NSAttributedString& text) {
    std::string out;
    const auto& string = text.string();
    NSUInteger i = 0;
    while (i < string.size()) {
        NSRange run{};
        // Fills `run` with the range the font covers. Ranges count UTF-16 units, so the piece is
        // cut from the UTF-16 string first and converted to UTF-8 afterwards.
        auto font = text.attribute(NSFontAttributeName, i, &run).object<NSFont>();
        std::string piece;
        for (char c : NSUTF8(std::u16string_view(string).substr(run.location, run.length))) {
            // Testing single bytes is enough: in UTF-8 the bytes of a longer character are all
            // above the ASCII range and cannot match one of these three.
            if (c == '*' || c == '_' || c == '\\')
                piece.push_back('\\');
            piece.push_back(c);
        }
        out += font && font->isBold() ? "**" + piece + "**" : piece;
        i = NSMaxRange(run);
        // An empty run would leave the index where it is and the loop would not end.
        if (run.length == 0)
            break;
    }
    return out;
}

std::string flag(bool value) {
    return value ? "yes" : "no";
}

} // namespace

// Accepts notes only. The digest is read once inside the context's block, and its answers are
// printed either as JSON fields or as labelled lines.
std::expected<std::string, std::string> VelloeActivityDigest(VelloeStores& stores, const std::string& noteID,
                                                             const VelloeActivityOutput& output) {
    return VelloeActivityWithObject(
        stores, noteID, true,
        [&](const std::shared_ptr<SVCloudSyncingObject>& note) -> std::expected<std::string, std::string> {
            ActivityStreamDigest digest(note);
            auto summary = digest.recentUpdatesSummary();
            auto range = digest.recentUpdatesRange();
            // Without a summary both strings are empty but unused, since the output then says null
            // or "none".
            auto plain = summary ? NSUTF8(summary->string()) : std::string();
            auto marked = summary ? boldMarked(*summary) : std::string();
            if (output.json) {
                json value{{"recentEvents", digest.recentActivityEvents().size()},
                           {"hasUnseenHighlights", digest.hasUnseenHighlights()},
                           {"hasUnseenSummary", digest.hasUnseenSummary()},
                           {"isCurrentUserMentioned", digest.isCurrentUserMentionedInRecentSummary()}};
                value["summary"] = summary ? json(plain) : json(nullptr);
                value["summaryMarkdown"] = summary ? json(marked) : json(nullptr);
                // The range is a pair of location and length, not start and end: 5 units from
                // position 12 give [12, 5] here and {12, 5} in the text form.
                value["range"] = range ? json::array({range->location, range->length}) : json(nullptr);
                return value.dump(2);
            }
            std::string text = fmt::format(
                "recent events: {}\nunseen highlights: {}\nunseen summary: {}\n"
                "you were mentioned: {}\n",
                digest.recentActivityEvents().size(), flag(digest.hasUnseenHighlights()),
                flag(digest.hasUnseenSummary()), flag(digest.isCurrentUserMentionedInRecentSummary()));
            text += range ? fmt::format("recent text: {{{}, {}}}\n", range->location, range->length)
                          : "recent text: none\n";
            text += summary ? "summary: " + VelloeHostEscapedText(plain) +
                                  "\nmarked: " + VelloeHostEscapedText(marked)
                            : std::string("summary: none");
            return text;
        });
}

// Lists the mention records of one note, with the long and short wording of each and the rows it
// would select.
std::expected<std::string, std::string>
VelloeActivityMentions(VelloeStores& stores, const std::string& noteID, const VelloeActivityOutput& output) {
    return VelloeActivityWithObject(
        stores, noteID, true,
        [&](const std::shared_ptr<SVCloudSyncingObject>& note) -> std::expected<std::string, std::string> {
            ActivityStreamDigest digest(note);
            json rows = json::array();
            std::string text;
            // The note's own mention records, each printed as it is made and then dropped.
            SVForEachMentionRecordRow(digest, [&](SVMentionRecordRow&& row) {
                const auto& selection = row.selection;
                std::string selectionText =
                    selection ? fmt::format("{} row{} up to {}", selection->itemIDs()->size(),
                                            selection->itemIDs()->size() == 1 ? "" : "s",
                                            selection->displayDate().iso8601String())
                              : std::string("none");
                const auto& longText = row.longText;
                const auto& shortText = row.shortText;
                // The return inside this branch ends the callback for the current row only; the
                // remaining rows still follow.
                if (output.json) {
                    rows.push_back(
                        json{{"timestamp", row.event.timestamp.iso8601String()},
                             {"long", longText ? json(longText->markedString()) : json(nullptr)},
                             {"short", shortText ? json(shortText->markedString()) : json(nullptr)},
                             {"selection", selectionText}});
                    return;
                }
                text += row.event.timestamp.iso8601String() + "\n  long: " +
                        (longText ? VelloeHostEscapedText(longText->markedString()) : std::string("none")) +
                        "\n  short: " +
                        (shortText ? VelloeHostEscapedText(shortText->markedString()) : std::string("none")) +
                        "\n  selection: " + selectionText + "\n";
            });
            if (output.json)
                return json{{"mentions", rows}}.dump(2);
            // Cuts the line break after the last row. An empty text means that no row came, which
            // gets its own sentence, while the JSON form returns an empty list.
            return text.empty() ? std::string("No mentions.") : text.substr(0, text.size() - 1);
        });
}
