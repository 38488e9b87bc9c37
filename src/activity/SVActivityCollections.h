#pragma once
// What an object's activity is made of: its stored events (cached on the object until they
// change), the events its share's root holds about it, since when the user shares it, the latest
// checklist toggles, and publishers that fire when any of it may have changed.
#include "activity/SVCloudSyncingObject+Activity.h"
#include "activity/SVNoteEditActivityEvent.h"
#include "activity/SVShareActivityEvent.h"
#include "combine/Combine.h"
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// An event of any kind: stored, its fallback, the share's creation, a run of text edits.
using SVAnyActivityEvent = std::variant<SVPersistedActivityEvent, SVFallbackActivityEvent,
                                        SVShareActivityEvent, SVNoteEditActivityEvent>;
NSDate SVActivityEventTimestamp(const SVAnyActivityEvent& event);

// The creation of the object's share: one event for a shared root that supports activity.
std::vector<SVShareActivityEvent> SVShareActivityEvents(SVCloudSyncingObject& object);
// Everything about the object and the objects below it (share, stored and edit events, then each
// child's, recursively), newest first (stable). The shared root's events are not included.
std::vector<SVAnyActivityEvent> SVActivityEvents(SVCloudSyncingObject& object);
// The same events unsorted, each handed to `visit` as it is made (the object's, then each
// child's, recursively): a reader that keeps something else of each need not hold them all.
void SVVisitActivityEvents(SVCloudSyncingObject& object,
                           const std::function<void(SVAnyActivityEvent&&)>& visit);
// The root's events about this object as events of any kind.
std::vector<SVAnyActivityEvent> SVSharedRootActivityEventsAsAny(SVCloudSyncingObject& object);

// The object's stored events, newest first; empty unless it supports activity and is shared.
std::vector<SVAnyStoredActivityEvent> SVPersistedActivityEvents(SVCloudSyncingObject& object);
// The same events where the object keeps them until its records change: no copy of a long list.
std::shared_ptr<const std::vector<SVAnyStoredActivityEvent>>
SVPersistedActivityEventsShared(SVCloudSyncingObject& object);
// Participant changes, deletions and departures stored on the share's root that concern this
// object, its root or its children (not for a root itself).
std::vector<SVPersistedActivityEvent> SVSharedRootActivityEvents(SVCloudSyncingObject& object);
// Since when the current user shares the object; nothing when it is not shared.
std::optional<NSDate> SVShareTimestamp(SVCloudSyncingObject& object);

// The latest toggle of each checklist item (upper-case UUID text), cached on the object.
std::map<std::string, SVPersistedActivityEvent> SVChecklistItemToActivityEvents(SVCloudSyncingObject& object);
std::optional<NSDate> timestampForChecklistItemWithIdentifier(SVCloudSyncingObject& object,
                                                              const std::string& identifier);
std::optional<std::string> userIDForChecklistItemWithIdentifier(SVCloudSyncingObject& object,
                                                                const std::string& identifier);

// Fires when the stored records of the object or of an object below it change, or such a note is saved.
AnyPublisher<bool> SVActivityEventsPublisher(const std::shared_ptr<SVCloudSyncingObject>& object);
// Sends a value at subscription, then one each time the object's own stored records change.
AnyPublisher<bool> SVPersistedActivityEventsPublisher(const std::shared_ptr<SVCloudSyncingObject>& object);
// Fires when the share root's stored records change; finishes at once for a root or an unshared object.
AnyPublisher<bool> SVSharedRootActivityEventsPublisher(const std::shared_ptr<SVCloudSyncingObject>& object);
// Fires when the note is saved; finishes at once for anything but a note.
AnyPublisher<bool> SVEditActivityEventsPublisher(const std::shared_ptr<SVCloudSyncingObject>& object);
