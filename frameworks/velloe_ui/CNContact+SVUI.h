#pragma once
// Contacts made for the participants of a cloud share, so that avatars can be drawn for them.
#include "cloudkit/CKShare.h"
#include "contacts/CNContact.h"
#include <memory>
#include <vector>

// One new contact per participant, in order: the email address and phone number the service
// looks the person up by (when not empty), and the given and family name of the identity.
std::vector<std::shared_ptr<CNContact>>
sv_contactsForShareParticipants(const std::vector<std::shared_ptr<CKShareParticipant>>& participants);
