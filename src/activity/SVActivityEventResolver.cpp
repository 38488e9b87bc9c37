#include "activity/SVActivityEventResolver.h"

SVActivityEventResolver::SVActivityEventResolver(std::shared_ptr<SVCloudSyncingObject> object)
    : _object(std::move(object)) {
}

std::optional<SVShareParticipant>
SVActivityEventResolver::shareParticipant(const SVActivityEventParticipant& participant) {
    if (!_object)
        return std::nullopt;
    auto found = _participants.find(participant.recordName);
    if (found != _participants.end())
        return found->second;
    auto answer = _object->participantForUserID(participant.recordName);
    _participants.emplace(participant.recordName, answer);
    return answer;
}

void SVActivityEventResolver::shareDidChange() {
    _participants.clear();
}

std::string sv_activityStreamDisplayName(const SVShareParticipant& participant) {
    if (!participant.givenName.empty() && !participant.familyName.empty())
        return participant.givenName + " " + participant.familyName;
    return participant.givenName.empty() ? participant.familyName : participant.givenName;
}
