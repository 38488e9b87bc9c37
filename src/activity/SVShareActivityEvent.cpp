/*
 * Builds the activity event for the sharing of a shared root from the object's live share, and
 * hashes such events. Building stops at the first missing piece, so a returned event has a date,
 * an object reference and a participant.
 */
#include "activity/SVShareActivityEvent.h"
#include "cloudkit/CKShare.h"
#include "velloe_shared/SVCloudSyncingObject+Share.h"
#include "velloe_shared/SVCloudSyncingObject.h"
#include "velloe_support/SVLog.h"

std::optional<SVShareActivityEvent> SVShareActivityEvent::make(const SVCloudSyncingObject& object) {
    if (!object.isSharedRootObject())
        return std::nullopt;
    auto share = sv_serverShareCheckingParent(object);
    if (!share) {
        SVLog::activityStream().error("Object must have a share — returning nil {objectID: %@}", SVActivityObjectIDText(object));
        return std::nullopt;
    }
    auto created = object.shareCreationDate();
    if (!created) {
        SVLog::activityStream().error("Object share must have a creation date — returning nil {objectID: %@}",
                                      SVActivityObjectIDText(object));
        return std::nullopt;
    }
    auto reference = SVActivityEventObject::make(object);
    if (!reference)
        return std::nullopt;
    // When the current user owns the object, the participant is built from the object itself;
    // otherwise it is the share's owner, and a share without an owner gives no event.
    std::optional<SVActivityEventParticipant> participant;
    if (object.isOwnedByCurrentUser()) {
        participant = SVActivityEventParticipant::fromCloudSyncingObject(object);
    } else if (auto owner = share->owner()) {
        participant = SVActivityEventParticipant::fromShareParticipant(*owner);
    }
    if (!participant)
        return std::nullopt;
    return SVShareActivityEvent{*created, *reference, *participant};
}

size_t SVShareActivityEvent::hash() const {
    size_t seed = std::hash<double>()(timestamp.timeIntervalSinceReferenceDate);
    seed = SVActivityHash(object, seed);
    // The participant adds only its record name, while equality compares it whole, so unequal
    // events can share a hash.
    return SVActivityHashCombine(seed, std::hash<std::string>()(participant.recordName));
}
