#pragma once
// The activity records of a store object: building a record from an event, reading records back
// into events, which object may hold which event, persisting events of each kind, the undo of a
// recorded event, and the move action with the events of a move or copy.
#include "activity/SVPersistedActivityEvent.h"
#include "velloe_shared/SVCloudSyncingObject.h"
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class CKShare;
class CKShareParticipant;
class NSUndoManager;
class SVInlineAttachment;

// A stored record read back: the full event, else its fallback.
using SVAnyStoredActivityEvent = std::variant<SVPersistedActivityEvent, SVFallbackActivityEvent>;
NSDate SVActivityEventTimestamp(const SVAnyStoredActivityEvent& event);

// ---- records ----
// A record of the event and its fallback; nothing when the event cannot be encoded (logged).
std::optional<SVCloudSyncingObjectActivityEvent>
SVCloudSyncingObjectActivityEventFor(const SVPersistedActivityEvent& event,
                                     const std::optional<SVFallbackActivityEvent>& fallback);
// The event of a record; nothing when its data does not decode (logged at debug level).
std::optional<SVPersistedActivityEvent>
SVPersistedActivityEventFor(const SVCloudSyncingObjectActivityEvent& record);
// The fallback of a record; nothing without fallback data (the JSON literal null counts as none)
// or when it does not decode.
std::optional<SVFallbackActivityEvent>
SVFallbackActivityEventFor(const SVCloudSyncingObjectActivityEvent& record);
std::optional<SVAnyStoredActivityEvent> SVActivityEventFor(const SVCloudSyncingObjectActivityEvent& record);
// The object's records decoded, newest first (stable); records that give nothing are skipped.
// Records decoded once are remembered by their bytes, so a changed list decodes only its new ones.
std::vector<SVAnyStoredActivityEvent> SVDecodedActivityEvents(const SVCloudSyncingObject& object);
// The object's first stored record (in the order stored) decoded; the rest of the list is not read.
std::optional<SVAnyStoredActivityEvent> SVFirstStoredActivityEvent(const SVCloudSyncingObject& object);
// Forgets the remembered decodings (for measuring a first read).
void SVForgetDecodedActivityRecords();

// ---- persisting ----
// Whether the object may hold the event (shared, and the rules by activity and root status).
bool SVSupportsActivityEvent(const SVCloudSyncingObject& receiver, const SVPersistedActivityEvent& event);
// Records the event on the receiver when it may hold it; answers the record added.
std::optional<SVCloudSyncingObjectActivityEvent>
SVPersistActivityEvent(SVCloudSyncingObject& receiver, const SVPersistedActivityEvent& event);
// Builds the event (the subject's account user as participant; the receiver is the subject when
// none is given) and persists it.
std::optional<SVCloudSyncingObjectActivityEvent>
SVPersistActivity(SVCloudSyncingObject& receiver, const SVPersistedActivityEvent::Activities& activity,
                  const SVCloudSyncingObject* subject, NSDate timestamp);

std::optional<SVCloudSyncingObjectActivityEvent>
persistCreateActivityEventForObject(SVCloudSyncingObject& receiver, const SVCloudSyncingObject& object,
                                    const SVCloudSyncingObject* inParentObject);
std::optional<SVCloudSyncingObjectActivityEvent>
persistMoveActivityEventForObject(SVCloudSyncingObject& receiver, const SVCloudSyncingObject& object,
                                  const SVCloudSyncingObject* fromParentObject,
                                  const SVCloudSyncingObject* toParentObject);
std::optional<SVCloudSyncingObjectActivityEvent>
persistCopyActivityEventForObject(SVCloudSyncingObject& receiver, const SVCloudSyncingObject& object,
                                  const SVCloudSyncingObject& originalObject,
                                  const SVCloudSyncingObject* fromParentObject,
                                  const SVCloudSyncingObject* toParentObject);
std::optional<SVCloudSyncingObjectActivityEvent>
persistRenameActivityEventForObject(SVCloudSyncingObject& receiver, const SVCloudSyncingObject& object);
std::optional<SVCloudSyncingObjectActivityEvent>
persistDeleteActivityEventForObject(SVCloudSyncingObject& receiver, const SVCloudSyncingObject& object,
                                    const SVCloudSyncingObject* fromParentObject);
std::optional<SVCloudSyncingObjectActivityEvent>
persistAddParticipantActivityEventForObject(SVCloudSyncingObject& receiver,
                                            const SVCloudSyncingObject& object,
                                            const CKShareParticipant& participant);
std::optional<SVCloudSyncingObjectActivityEvent>
persistRemoveParticipantActivityEventForObject(SVCloudSyncingObject& receiver,
                                               const SVCloudSyncingObject& object,
                                               const CKShareParticipant& participant);
std::optional<SVCloudSyncingObjectActivityEvent> persistToggleChecklistItemActivityEventForObject(
    SVCloudSyncingObject& receiver, const SVCloudSyncingObject& object, const NSUUID& todoUUID, bool done);
std::optional<SVCloudSyncingObjectActivityEvent> persistMentionActivityEventForObject(
    SVCloudSyncingObject& receiver, const SVCloudSyncingObject& object,
    const std::vector<std::shared_ptr<SVInlineAttachment>>& mentionAttachments);
// Additions and removals between the two shares' participants other than the current user:
// removals from the highest old position down, then insertions from the lowest new position up.
void persistParticipantActivityEvents(SVCloudSyncingObject& receiver, const CKShare* oldShare,
                                      const CKShare* newShare);
void persistJoinActivityEvent(SVCloudSyncingObject& receiver);
void persistLeaveActivityEvent(SVCloudSyncingObject& receiver);

// ---- undo ----
// Registers the removal of the record from the object as an undo step (no action name); does
// nothing when either is absent.
void registerUndoForCloudSyncingObjectActivityEvent(
    NSUndoManager& undoManager, const std::optional<SVCloudSyncingObjectActivityEvent>& record,
    const std::shared_ptr<SVCloudSyncingObject>& object);

// ---- moves ----
// One move or copy of a note or folder between two parents, with its type:
//   0 nothing to record, 1 the old parent is not shared, 2 both shared in different shares,
//   3 both in the same share, 4 the old parent is shared and the new one is not.
class SVCloudSyncingObjectMoveAction {
public:
    enum class Type : int { none = 0, intoShare = 1, betweenShares = 2, withinShare = 3, outOfShare = 4 };

    // Nothing when a parent is missing or is a trash folder (the trash is checked before sharing).
    static std::optional<SVCloudSyncingObjectMoveAction>
    make(std::shared_ptr<SVCloudSyncingObject> object, std::shared_ptr<SVCloudSyncingObject> fromParentObject,
         std::shared_ptr<SVCloudSyncingObject> toParentObject, bool isCopy);
    static std::optional<SVCloudSyncingObjectMoveAction>
    initWithNote(const std::shared_ptr<class SVNote>& note, const std::shared_ptr<class SVFolder>& toFolder,
                 bool isCopy);
    static std::optional<SVCloudSyncingObjectMoveAction>
    initWithFolder(const std::shared_ptr<class SVFolder>& folder,
                   const std::shared_ptr<SVCloudSyncingObject>& toParent, bool isCopy);

    Type type() const { return _type; }
    const std::shared_ptr<SVCloudSyncingObject>& object() const { return _object; }
    const std::shared_ptr<SVCloudSyncingObject>& fromParentObject() const { return _from; }
    const std::shared_ptr<SVCloudSyncingObject>& toParentObject() const { return _to; }
    bool isCopy() const { return _isCopy; }

    // Also used for a type read from outside: 0 to 4.
    SVCloudSyncingObjectMoveAction(Type type, std::shared_ptr<SVCloudSyncingObject> object,
                                   std::shared_ptr<SVCloudSyncingObject> from,
                                   std::shared_ptr<SVCloudSyncingObject> to, bool isCopy)
        : _type(type), _object(std::move(object)), _from(std::move(from)), _to(std::move(to)),
          _isCopy(isCopy) {}

private:
    Type _type;
    std::shared_ptr<SVCloudSyncingObject> _object, _from, _to;
    bool _isCopy;
};

// A record written for a move, and the object that holds it.
struct SVRecordedActivityEvent {
    std::shared_ptr<SVCloudSyncingObject> holder;
    SVCloudSyncingObjectActivityEvent record;
};

// Records the events of the move on the objects concerned and registers each record's removal
// with the undo manager (when one is given, and only while it is not undoing). Answers the
// records written, in order.
std::vector<SVRecordedActivityEvent> undoablyPersistActivityEventsForMoveAction(
    const SVCloudSyncingObjectMoveAction& action, const std::shared_ptr<SVCloudSyncingObject>& oldObject,
    const std::shared_ptr<SVCloudSyncingObject>& newObject, NSUndoManager* undoManager);
