/*
 * Builds a share value afresh from the participant records stored on the share's root, each time
 * it is asked and a root exists. The current user's participant is the very object that stands in
 * the participant list, and sv_nonCurrentUserParticipants relies on that by comparing pointers,
 * not user IDs.
 */
#include "velloe_shared/SVCloudSyncingObject+Share.h"

#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVCloudSyncingObject.h"
#include <atomic>

namespace {
// Atomic because objects of different contexts may be read on different queues at once.
std::atomic<uint64_t> gShareBuilds{0};
} // namespace

uint64_t standin_serverShareBuildCount() {
    return gShareBuilds.load();
}

std::shared_ptr<CKShare> sv_serverShareCheckingParent(const SVCloudSyncingObject& object) {
    auto root = object.sharedRootObject();
    if (!root) {
        return nullptr;
    }
    ++gShareBuilds;
    auto account = object.cloudAccount();
    // Without an account the ID is empty, which selects the ownership fallback in the loop below.
    const std::string currentUserID = account ? account->userRecordName() : std::string();
    const bool ownedByCurrentUser = root->isOwnedByCurrentUser();

    std::vector<std::shared_ptr<CKShareParticipant>> participants;
    std::shared_ptr<CKShareParticipant> currentUser;
    for (const auto& stored : root->shareParticipants()) {
        std::optional<NSPersonNameComponents> name;
        // The name stays unset when both parts are empty, so a person without a name differs from
        // one with half a name: "Ana" without a family name sets givenName alone.
        if (!stored.givenName.empty() || !stored.familyName.empty()) {
            name = NSPersonNameComponents{};
            if (!stored.givenName.empty()) {
                name->givenName = stored.givenName;
            }
            if (!stored.familyName.empty()) {
                name->familyName = stored.familyName;
            }
        }
        std::optional<CKRecordID> recordID;
        std::shared_ptr<CKUserIdentityLookupInfo> lookupInfo;
        if (!stored.userID.empty()) {
            recordID = CKRecordID{stored.userID};
            lookupInfo = CKUserIdentityLookupInfo::lookupInfoWithUserRecordID(*recordID);
        }
        auto participant = std::make_shared<CKShareParticipant>(
            std::make_shared<CKUserIdentity>(recordID, lookupInfo, name, !stored.userID.empty()));
        participant->setRole(stored.isOwner ? CKShareParticipantRole::owner
                                            : CKShareParticipantRole::privateUser);
        participant->setPermission(stored.readOnly ? CKShareParticipantPermission::readOnly
                                                   : CKShareParticipantPermission::readWrite);
        // The first match wins. When the account's ID is known, only that ID counts: for "u2",
        // with records "u1" (owner) and "u2", the second is chosen. The owner record stands in
        // only when the ID is empty and the current user owns the root. With no match the current
        // user stays null.
        if (!currentUser && ((!currentUserID.empty() && stored.userID == currentUserID) ||
                             (currentUserID.empty() && ownedByCurrentUser && stored.isOwner))) {
            currentUser = participant;
        }
        participants.push_back(std::move(participant));
    }
    return std::make_shared<CKShare>(CKRecordID{root->identifier()}, std::move(participants),
                                     std::move(currentUser));
}

std::vector<std::shared_ptr<CKShareParticipant>> sv_nonCurrentUserParticipants(const CKShare& share) {
    std::vector<std::shared_ptr<CKShareParticipant>> result;
    for (const auto& participant : share.participants()) {
        // Without a current user on the share, this leaves every non-null participant in the
        // result.
        if (participant && participant != share.currentUserParticipant()) {
            result.push_back(participant);
        }
    }
    return result;
}
