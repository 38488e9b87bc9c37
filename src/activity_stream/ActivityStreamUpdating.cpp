/*
 * Builds the publishers that keep an activity stream current and sends a row's destination on to
 * the coordinator. Change signals carry no data: each one makes activityEvents read the object's
 * events afresh, and activityStream wraps them in an ActivityStream and applies the latest view
 * state. The resolver is asked for its object when a publisher is built, not at each signal, so a
 * new object needs new publishers. The resolver itself is kept by reference and must outlive the
 * stream's subscriptions.
 */
#include "activity_stream/ActivityStreamUpdating.h"
#include "activity/SVActivityEventResolver.h"
#include "activity_stream/ActivityStreamItemConvertible.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSBundle.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVStoreNotifications.h"
#include <algorithm>

namespace {

// Ends at once without a value, so it adds nothing to a merge; in a combineLatest it would keep
// the first pair from forming.
template <class T> AnyPublisher<T> emptyPublisher() {
    return AnyPublisher<T>([](std::function<void(const T&)>, std::function<void()> done) {
        if (done)
            done();
        return AnyCancellable();
    });
}

// A property of a store object: its value now, then again whenever the object's context reports a
// change or the object is saved, repeats dropped. Store objects have no key-value observing of
// their own; their context's change notifications stand in for it.
template <class T, class Read>
AnyPublisher<T> observeProperty(const std::shared_ptr<SVCloudSyncingObject>& object, Read read) {
    auto center = NSNotificationCenter::defaultCenter();
    auto context = object->managedObjectContext();
    // Only the first publisher is given the context to filter by. The other two also pass on
    // notices about other objects, and the repeated reads these cause end at removeDuplicates.
    auto changes =
        NotificationPublisher(center, NSManagedObjectContextObjectsDidChangeNotification,
                              context ? NSAny(context) : NSAny())
            .merge(NotificationPublisher(center, SVNoteDidSaveNotification))
            .merge(NotificationPublisher(center, SVCloudSyncingObjectActivityEventsDidChangeNotification));
    // Just(true) causes a first read on subscribing, before anything has changed. The captured
    // object stays alive as long as the subscription.
    return Just(true)
        .merge(changes.map([](const NSNotification&) { return true; }))
        .map([object, read](const bool&) { return read(*object); })
        .removeDuplicates();
}

Text localizedPlain(const std::string& english) {
    return Text(NSBundle::mainBundle()->localizedStringForKey(english));
}

using StateTuple = std::tuple<std::shared_ptr<SVActivityStreamSelection>, std::optional<ActivityStream::Item>,
                              Text, std::optional<NSDate>>;

} // namespace

AnyPublisher<std::vector<SVAnyActivityEvent>> ActivityStreamUpdating::activityEvents() {
    auto object = resolver().object();
    AnyPublisher<bool> a = object ? SVActivityEventsPublisher(object) : emptyPublisher<bool>();
    AnyPublisher<bool> b = emptyPublisher<bool>();
    auto root = object ? object->sharedRootObject() : nullptr;
    // The root's signal is needed only below the root: the root itself is already followed through
    // a.
    if (object && object->isSharedViaSkyvault() && !object->isSharedRootObject() && root)
        b = SVSharedRootActivityEventsPublisher(object);
    // The throttle keeps the latest signal of a burst, and as each signal rereads everything,
    // dropped ones lose nothing. Just(true) joins after it, so the first list is not held back;
    // without an object it yields a single empty list, which activityStream still needs to pair
    // with a state.
    auto signals = a.merge(b).throttle(0.1, RunLoopScheduler::main(), true).merge(Just(true));
    return signals.map([object](const bool&) { return ActivityStreamEvents(object); });
}

std::vector<SVAnyActivityEvent> ActivityStreamEvents(const std::shared_ptr<SVCloudSyncingObject>& object) {
    std::vector<SVAnyActivityEvent> events;
    if (!object)
        return events;
    events = SVActivityEvents(*object);
    auto rootEvents = SVSharedRootActivityEventsAsAny(*object);
    events.insert(events.end(), std::make_move_iterator(rootEvents.begin()),
                  std::make_move_iterator(rootEvents.end()));
    return events;
}

ActivityStreamValues ActivityStreamItems(const std::shared_ptr<SVCloudSyncingObject>& object) {
    constexpr size_t kBlock = 4096;
    ActivityStreamValues values;
    if (!object)
        return values;
    auto add = [&](SVAnyActivityEvent&& event) {
        // With 5000 events, the 4097th finds the first block full at 4096 and opens a second,
        // which ends up holding 904.
        if (values.blocks.empty() || values.blocks.back().size() == kBlock) {
            // Growing the outer list moves the blocks but not their heap storage, so pointers
            // already in order stay valid. A copy of values would still point into the original's
            // blocks.
            values.blocks.emplace_back();
            values.blocks.back().reserve(kBlock); // never grown past: its values stay where they are
        }
        values.blocks.back().push_back(AnyActivityStreamItem::fromEvent(std::move(event)));
        values.order.push_back(&values.blocks.back().back());
    };
    // As ActivityStreamEvents: the object's events newest first (stable), then the root's.
    SVVisitActivityEvents(*object, add);
    // Sorts before the root's events are added, so they stay behind the object's own. Times 5, 9,
    // 9 become 9, 9, 5 with the two 9s in the order visited; only pointers move.
    std::stable_sort(values.order.begin(), values.order.end(), [](const auto* a, const auto* b) {
        return a->activityItemTimestamp() > b->activityItemTimestamp();
    });
    for (auto& event : SVSharedRootActivityEventsAsAny(*object))
        add(std::move(event));
    return values;
}

AnyPublisher<Text> ActivityStreamUpdating::placeholder() {
    auto object = resolver().object();
    if (std::dynamic_pointer_cast<SVFolder>(object))
        return Just(localizedPlain("This area will update as others join or edits are made."));
    // Also null when there is no object at all, since casting a null pointer gives null.
    auto note = std::dynamic_pointer_cast<SVNote>(object);
    if (!note)
        return Just(localizedPlain("Select a shared note to see activity here."));
    // Works on English keys, so repeats are dropped by comparing strings before any lookup.
    return observeProperty<std::string>(
               object,
               [](SVCloudSyncingObject& o) -> std::string {
                   auto& n = static_cast<SVNote&>(o);
                   auto folder = n.folder();
                   auto account = folder ? folder->account() : nullptr;
                   // The first matching reason wins: a locked note outside a CloudKit account is
                   // told to move, not that it is locked.
                   if (!folder || !account || !account->isCloudKitAccount())
                       return "To share and view activity for this note, move it to Skyvault.";
                   if (n.isPasswordProtected())
                       return "Activity can\u2019t be shown for locked notes.";
                   if (n.isSharedViaSkyvault())
                       return "This area will update as others join or edits are made.";
                   return "Share this note to see activity here.";
               })
        .map([](const std::string& english) { return localizedPlain(english); });
}

AnyPublisher<std::optional<NSDate>> ActivityStreamUpdating::recentUpdatesGeneratedAt() {
    auto note = std::dynamic_pointer_cast<SVNote>(resolver().object());
    // Other objects still get one empty date, because activityStreamState gives no state until
    // each of its four sources has a value.
    if (!note)
        return Just(std::optional<NSDate>());
    return observeProperty<std::optional<NSDate>>(
        note, [](SVCloudSyncingObject& o) { return static_cast<SVNote&>(o).recentUpdatesGenerationDate(); });
}

AnyPublisher<ActivityStreamState> ActivityStreamUpdating::activityStreamState() {
    // Called twice below, so each of the four sources is asked for and subscribed to twice.
    auto combined = [this] {
        return selection()
            .combineLatest(pressedItem())
            .combineLatest(placeholder())
            .combineLatest(recentUpdatesGeneratedAt())
            .map([](const auto& nested) {
                const auto& [left, date] = nested;
                const auto& [inner, text] = left;
                const auto& [selected, pressed] = inner;
                return StateTuple(selected, pressed, text, date);
            });
    };
    auto first = combined();
    // The first state does not wait for the throttle.
    auto firstOnly = AnyPublisher<StateTuple>(
        [first](std::function<void(const StateTuple&)> value, std::function<void()> done) {
            // The flag belongs to one subscription. It is needed besides cancelling because values
            // can arrive inside sink, before holder has been assigned.
            auto sent = std::make_shared<bool>(false);
            auto holder = std::make_shared<AnyCancellable>();
            *holder = first.sink([sent, value, done](const StateTuple& t) {
                if (*sent)
                    return;
                *sent = true;
                value(t);
                if (done)
                    done();
            });
            // The closure owns holder, so the inner subscription lasts as long as the caller keeps
            // the returned cancellable.
            return AnyCancellable([holder] { holder->cancel(); });
        });
    // The first state can arrive twice, from firstOnly and through the throttle; removeDuplicates
    // drops the repeat.
    return combined()
        .throttle(0.01, DispatchQueueScheduler::main(), true)
        .merge(firstOnly)
        .map([](const StateTuple& t) {
            return ActivityStreamState{std::get<0>(t), std::get<1>(t), std::get<2>(t), std::get<3>(t)};
        })
        .removeDuplicates();
}

AnyPublisher<ActivityStream> ActivityStreamUpdating::activityStream() {
    auto& resolver = this->resolver();
    auto streams = activityEvents().map([&resolver](const std::vector<SVAnyActivityEvent>& events) {
        return ActivityStream(AnyActivityStreamItem::fromEvents(std::vector<SVAnyActivityEvent>(events)),
                              resolver);
    });
    // A new selection or pressed row reuses the last stream built, without reading events again.
    return streams.combineLatest(activityStreamState())
        .map([](const std::pair<ActivityStream, ActivityStreamState>& p) {
            // Applied to a copy, since the pair is const and its stream is the base for the next
            // state as well.
            ActivityStream stream = p.first;
            stream.apply(p.second);
            return stream;
        });
}

void ActivityStreamCoordinating::show(const ActivityStream::Destinations& destination,
                                      SVActivityEventResolver& resolver) {
    auto object = resolver.resolve(destination.object);
    if (!object)
        return;
    auto objectID = object->objectID();
    using Kind = ActivityStream::Destinations::Kind;
    // Only the two attribution kinds pass the selection on.
    switch (destination.kind) {
    case Kind::object:
        showObjectWithObjectID(objectID);
        break;
    case Kind::recentUpdates:
        showRecentUpdatesForNoteWithObjectID(objectID);
        break;
    case Kind::activityStream:
        showActivityStreamForObjectWithObjectID(objectID);
        break;
    case Kind::attributions:
        showAttributionHighlightsForNoteWithObjectID(objectID, destination.selection);
        break;
    case Kind::attributionsFlash:
        flashAttributionHighlightsForNoteWithObjectID(objectID, destination.selection);
        break;
    }
}
