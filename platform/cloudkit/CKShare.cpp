/*
 * Builds lookup infos that each set one of three optionals, so the filled one tells how to find
 * the person, and scans a share's participants for its owner.
 */
#include "cloudkit/CKShare.h"

std::shared_ptr<CKUserIdentityLookupInfo>
CKUserIdentityLookupInfo::lookupInfoWithEmailAddress(std::string emailAddress) {
    auto info = std::make_shared<CKUserIdentityLookupInfo>();
    // Even an empty address leaves the optional engaged.
    info->_emailAddress = std::move(emailAddress);
    return info;
}

std::shared_ptr<CKUserIdentityLookupInfo>
CKUserIdentityLookupInfo::lookupInfoWithPhoneNumber(std::string phoneNumber) {
    auto info = std::make_shared<CKUserIdentityLookupInfo>();
    info->_phoneNumber = std::move(phoneNumber);
    return info;
}

std::shared_ptr<CKUserIdentityLookupInfo>
CKUserIdentityLookupInfo::lookupInfoWithUserRecordID(CKRecordID userRecordID) {
    auto info = std::make_shared<CKUserIdentityLookupInfo>();
    info->_userRecordID = std::move(userRecordID);
    return info;
}

std::shared_ptr<CKShareParticipant> CKShare::owner() const {
    for (const auto& participant : _participants) {
        // Null entries are skipped, and the first owner in list order wins.
        if (participant && participant->role() == CKShareParticipantRole::owner) {
            return participant;
        }
    }
    return nullptr;
}
