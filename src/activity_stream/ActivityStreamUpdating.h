#pragma once
// The live feed of a stream: the shown object's events whenever they may have changed (at most
// one rebuild per 100 ms on the main run loop), the placeholder text, the note's recent-updates
// date, the combined view state (at most one per 10 ms on the main queue, repeats dropped), and
// the stream with that state applied. A showing object supplies the resolver, the selection and
// the pressed row; every default can be replaced.
#include "activity/SVActivityCollections.h"
#include "activity_stream/ActivityStream.h"
#include "activity_stream/ActivityStreamItemConvertible.h"
#include "combine/Combine.h"
#include <memory>

class SVActivityEventResolver;
class NSManagedObjectID;

class ActivityStreamUpdating {
public:
    virtual ~ActivityStreamUpdating() = default;

    virtual SVActivityEventResolver& resolver() = 0;
    virtual AnyPublisher<std::shared_ptr<SVActivityStreamSelection>> selection() = 0;
    virtual AnyPublisher<std::optional<ActivityStream::Item>> pressedItem() = 0;

    virtual AnyPublisher<std::vector<SVAnyActivityEvent>> activityEvents();
    virtual AnyPublisher<Text> placeholder();
    virtual AnyPublisher<std::optional<NSDate>> recentUpdatesGeneratedAt();
    virtual AnyPublisher<ActivityStreamState> activityStreamState();
    virtual AnyPublisher<ActivityStream> activityStream();
};

// What a stream of the object is built from: its events and, for an object inside a share, the
// share root's events about it.
std::vector<SVAnyActivityEvent> ActivityStreamEvents(const std::shared_ptr<SVCloudSyncingObject>& object);

// The same as the values of a stream, each made from its event as the event is read, held in
// blocks (the list is never copied while it grows) and put in that order through pointers.
struct ActivityStreamValues {
    std::vector<std::vector<AnyActivityStreamItem>> blocks;
    std::vector<const AnyActivityStreamItem*> order;
};
ActivityStreamValues ActivityStreamItems(const std::shared_ptr<SVCloudSyncingObject>& object);

// Declared for the host's stream controllers; nothing here adopts it.
class ActivityStreamControlling {
public:
    virtual ~ActivityStreamControlling() = default;
    virtual const ActivityStream& stream() const = 0;
    virtual std::shared_ptr<SVActivityStreamSelection> selection() const = 0;
    virtual void setSelection(std::shared_ptr<SVActivityStreamSelection> selection) = 0;
    virtual std::optional<ActivityStream::Item> pressedItem() const = 0;
    virtual void setPressedItem(std::optional<ActivityStream::Item> item) = 0;
    virtual void select(const ActivityStream::Item& item) = 0;
    virtual void activate(const ActivityStream::Item& item) = 0;
    virtual void clearSelection() = 0;
};

// The object that shows notes, streams and highlights (the host application's).
class ActivityStreamCoordinating {
public:
    virtual ~ActivityStreamCoordinating() = default;
    virtual void showObjectWithObjectID(const std::shared_ptr<NSManagedObjectID>& objectID) = 0;
    virtual void showRecentUpdatesForNoteWithObjectID(const std::shared_ptr<NSManagedObjectID>& objectID) = 0;
    virtual void
    showActivityStreamForObjectWithObjectID(const std::shared_ptr<NSManagedObjectID>& objectID) = 0;
    virtual void hideActivityStream() = 0;
    virtual void flashAttributionHighlightsForNoteWithObjectID(
        const std::shared_ptr<NSManagedObjectID>& objectID,
        const std::shared_ptr<SVActivityStreamSelection>& selection) = 0;
    virtual void showAttributionHighlightsForNoteWithObjectID(
        const std::shared_ptr<NSManagedObjectID>& objectID,
        const std::shared_ptr<SVActivityStreamSelection>& selection) = 0;
    virtual void hideAttributionHighlights() = 0;

    // Sends the destination's message with its object's ID; nothing when the resolver does not
    // find the object (gone, hidden or no longer shared).
    void show(const ActivityStream::Destinations& destination, SVActivityEventResolver& resolver);
};
