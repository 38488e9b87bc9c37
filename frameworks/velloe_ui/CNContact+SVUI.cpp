/*
 * Builds contacts in memory from what a share tells about its participants, taking each detail
 * only where it is present. The contact store is not asked.
 */
#include "velloe_ui/CNContact+SVUI.h"

std::vector<std::shared_ptr<CNContact>>
sv_contactsForShareParticipants(const std::vector<std::shared_ptr<CKShareParticipant>>& participants) {
    std::vector<std::shared_ptr<CNContact>> contacts;
    contacts.reserve(participants.size());
    for (const auto& participant : participants) {
        // A null participant, or one without an identity, still adds an empty contact, so the
        // contact at index i belongs to the participant at index i.
        auto identity = participant ? participant->userIdentity() : nullptr;
        auto lookupInfo = identity ? identity->lookupInfo() : nullptr;
        auto contact = std::make_shared<CNMutableContact>();
        if (lookupInfo && lookupInfo->emailAddress() && !lookupInfo->emailAddress()->empty()) {
            contact->setEmailAddresses({CNLabeledValue<std::string>::labeledValueWithLabel(
                CNContactEmailAddressesKey, *lookupInfo->emailAddress())});
        }
        if (lookupInfo && lookupInfo->phoneNumber() && !lookupInfo->phoneNumber()->empty()) {
            contact->setPhoneNumbers({CNLabeledValue<std::shared_ptr<CNPhoneNumber>>::labeledValueWithLabel(
                CNContactPhoneNumbersKey,
                CNPhoneNumber::phoneNumberWithStringValue(*lookupInfo->phoneNumber()))});
        }
        // When only one of the two names is known, the other becomes an empty string and the known
        // one is kept.
        if (identity && identity->nameComponents()) {
            contact->setGivenName(identity->nameComponents()->givenName.value_or(""));
            contact->setFamilyName(identity->nameComponents()->familyName.value_or(""));
        }
        contacts.push_back(std::move(contact));
    }
    return contacts;
}
