#pragma once
// Shares of the cloud service as values the store hands out: who a record is shared with, how
// the system knows each person, and which participant the current user is.
#include "cloudkit/NSPersonNameComponents.h"
#include "foundation/NSObject.h"
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct CKRecordID {
    std::string recordName;
    std::string zoneName = "_defaultZone";
    bool operator==(const CKRecordID&) const = default;
};

// How the service can look a person up: by email address, phone number or user record.
class CKUserIdentityLookupInfo : public NSObject {
public:
    static std::shared_ptr<CKUserIdentityLookupInfo> lookupInfoWithEmailAddress(std::string emailAddress);
    static std::shared_ptr<CKUserIdentityLookupInfo> lookupInfoWithPhoneNumber(std::string phoneNumber);
    static std::shared_ptr<CKUserIdentityLookupInfo> lookupInfoWithUserRecordID(CKRecordID userRecordID);

    const std::optional<std::string>& emailAddress() const { return _emailAddress; }
    const std::optional<std::string>& phoneNumber() const { return _phoneNumber; }
    const std::optional<CKRecordID>& userRecordID() const { return _userRecordID; }

    CKUserIdentityLookupInfo() = default;

private:
    std::optional<std::string> _emailAddress;
    std::optional<std::string> _phoneNumber;
    std::optional<CKRecordID> _userRecordID;
};

class CKUserIdentity : public NSObject {
public:
    CKUserIdentity(std::optional<CKRecordID> userRecordID,
                   std::shared_ptr<CKUserIdentityLookupInfo> lookupInfo,
                   std::optional<NSPersonNameComponents> nameComponents, bool hasCloudAccount = true)
        : _userRecordID(std::move(userRecordID)), _lookupInfo(std::move(lookupInfo)),
          _nameComponents(std::move(nameComponents)), _hasCloudAccount(hasCloudAccount) {}

    const std::optional<CKRecordID>& userRecordID() const { return _userRecordID; }
    // nullptr when the service has no way to look the person up.
    const std::shared_ptr<CKUserIdentityLookupInfo>& lookupInfo() const { return _lookupInfo; }
    // nullopt when the person's name is not known.
    const std::optional<NSPersonNameComponents>& nameComponents() const { return _nameComponents; }
    bool hasCloudAccount() const { return _hasCloudAccount; }

private:
    std::optional<CKRecordID> _userRecordID;
    std::shared_ptr<CKUserIdentityLookupInfo> _lookupInfo;
    std::optional<NSPersonNameComponents> _nameComponents;
    bool _hasCloudAccount = true;
};

enum class CKShareParticipantRole { unknown = 0, owner = 1, privateUser = 3, publicUser = 4 };
enum class CKShareParticipantPermission { unknown = 0, none = 1, readOnly = 2, readWrite = 3 };
enum class CKShareParticipantAcceptanceStatus { unknown = 0, pending = 1, accepted = 2, removed = 3 };

class CKShareParticipant : public NSObject {
public:
    explicit CKShareParticipant(std::shared_ptr<CKUserIdentity> userIdentity)
        : _userIdentity(std::move(userIdentity)) {}

    const std::shared_ptr<CKUserIdentity>& userIdentity() const { return _userIdentity; }
    CKShareParticipantRole role() const { return _role; }
    void setRole(CKShareParticipantRole role) { _role = role; }
    CKShareParticipantPermission permission() const { return _permission; }
    void setPermission(CKShareParticipantPermission permission) { _permission = permission; }
    CKShareParticipantAcceptanceStatus acceptanceStatus() const { return _acceptanceStatus; }
    void setAcceptanceStatus(CKShareParticipantAcceptanceStatus status) { _acceptanceStatus = status; }

private:
    std::shared_ptr<CKUserIdentity> _userIdentity;
    CKShareParticipantRole _role = CKShareParticipantRole::privateUser;
    CKShareParticipantPermission _permission = CKShareParticipantPermission::readWrite;
    CKShareParticipantAcceptanceStatus _acceptanceStatus = CKShareParticipantAcceptanceStatus::accepted;
};

class CKShare : public NSObject {
public:
    // A share of a root record; the participants in their order (the owner among them).
    CKShare(CKRecordID recordID, std::vector<std::shared_ptr<CKShareParticipant>> participants,
            std::shared_ptr<CKShareParticipant> currentUserParticipant)
        : _recordID(std::move(recordID)), _participants(std::move(participants)),
          _currentUserParticipant(std::move(currentUserParticipant)) {}

    const CKRecordID& recordID() const { return _recordID; }
    const std::vector<std::shared_ptr<CKShareParticipant>>& participants() const { return _participants; }
    // The participant with the owner role, or nullptr.
    std::shared_ptr<CKShareParticipant> owner() const;
    // The participant that stands for the user of this device, or nullptr when unknown.
    const std::shared_ptr<CKShareParticipant>& currentUserParticipant() const {
        return _currentUserParticipant;
    }

private:
    CKRecordID _recordID;
    std::vector<std::shared_ptr<CKShareParticipant>> _participants;
    std::shared_ptr<CKShareParticipant> _currentUserParticipant;
};
