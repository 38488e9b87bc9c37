#pragma once
// The lookups an event needs to become a row, for one shown object: the object itself and the
// share participants of the users its events name, cached per user.
#include "activity/SVActivityEvent.h"
#include "velloe_shared/SVCloudSyncingObject.h"
#include <map>
#include <memory>
#include <optional>
#include <string>

class SVActivityEventResolver {
public:
    explicit SVActivityEventResolver(std::shared_ptr<SVCloudSyncingObject> object);
    SVActivityEventResolver(const SVActivityEventResolver&) = delete;
    SVActivityEventResolver& operator=(const SVActivityEventResolver&) = delete;

    const std::shared_ptr<SVCloudSyncingObject>& object() const { return _object; }

    // The share participant of the user the participant names, through the cache; nothing without
    // an object or when the share has no such user.
    std::optional<SVShareParticipant> shareParticipant(const SVActivityEventParticipant& participant);

    // Forgets what depends on the share (its participants); done whenever the shared root's share
    // changes.
    void shareDidChange();

private:
    std::shared_ptr<SVCloudSyncingObject> _object;
    std::map<std::string, std::optional<SVShareParticipant>> _participants;
};

// The name the activity stream shows for a share participant: given and family name, else
// whichever of the two there is, else empty.
std::string sv_activityStreamDisplayName(const SVShareParticipant& participant);
