#pragma once
// The cloud share of a store object, as the share value of the cloud service, and the people in
// it other than the current user.
#include "cloudkit/CKShare.h"
#include <cstdint>
#include <memory>
#include <vector>

class SVCloudSyncingObject;

// The share of the object or of the ancestor it is shared through; nullptr when it is not shared.
// Participants keep the store's order; the current user is the participant whose user record is
// the account's, or the owner when the current user owns the share. Call on the object's context.
std::shared_ptr<CKShare> sv_serverShareCheckingParent(const SVCloudSyncingObject& object);
// How many shares sv_serverShareCheckingParent has built from the store in this process (each
// reads every stored participant), for tests that bound how often callers ask.
uint64_t standin_serverShareBuildCount();

// The share's participants other than the current user, in order.
std::vector<std::shared_ptr<CKShareParticipant>> sv_nonCurrentUserParticipants(const CKShare& share);
