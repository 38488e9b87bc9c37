/*
 * Gives contacts value semantics: isEqual and hash work on names and on the labelled lists in
 * their order, while construction and both copies draw a new identifier. The two must change
 * together, since containers keyed by contact need equal contacts to hash alike.
 */
#include "contacts/CNContact.h"
#include "foundation/ConstantInitialization.h"

#include "foundation/NSUUID.h"
#include <fmt/format.h>

// Compares the text exactly, so "555-1234" and "5551234" differ; an object of another class is
// unequal.
bool CNPhoneNumber::isEqual(const NSObject& other) const {
    auto* number = dynamic_cast<const CNPhoneNumber*>(&other);
    return number && number->_stringValue == _stringValue;
}

CNContact::CNContact() : _identifier(NSUUID().UUIDString()) {
}

std::shared_ptr<CNContact> CNContact::copy() const {
    auto contact = std::make_shared<CNContact>(*this);
    contact->_identifier = NSUUID().UUIDString();
    return contact;
}

// Overridden because the base version would slice the copy to a plain CNContact without setters.
// Either copy shares its phone number objects with the original.
std::shared_ptr<CNContact> CNMutableContact::copy() const {
    auto contact = std::make_shared<CNMutableContact>(*this);
    contact->_identifier = NSUUID().UUIDString();
    return contact;
}

bool CNContact::isEqual(const NSObject& other) const {
    auto* contact = dynamic_cast<const CNContact*>(&other);
    // The sizes are compared first so that the loops below can index both lists with one counter.
    if (!contact || contact->_givenName != _givenName || contact->_familyName != _familyName ||
        contact->_emailAddresses.size() != _emailAddresses.size() ||
        contact->_phoneNumbers.size() != _phoneNumbers.size()) {
        return false;
    }
    for (size_t index = 0; index < _emailAddresses.size(); ++index) {
        if (contact->_emailAddresses[index].label != _emailAddresses[index].label ||
            contact->_emailAddresses[index].value != _emailAddresses[index].value) {
            return false;
        }
    }
    for (size_t index = 0; index < _phoneNumbers.size(); ++index) {
        const auto& mine = _phoneNumbers[index];
        const auto& theirs = contact->_phoneNumbers[index];
        // Null numbers match only each other; once both are known to be null or both set, testing
        // mine is enough before dereferencing theirs.
        if (mine.label != theirs.label || !mine.value != !theirs.value ||
            (mine.value && !mine.value->isEqual(*theirs.value))) {
            return false;
        }
    }
    return true;
}

// Labels are left out: contacts that differ only in a label share a hash and isEqual tells them
// apart. Order counts, as it does there.
size_t CNContact::hash() const {
    size_t hash = std::hash<std::string>{}(_givenName)*31 + std::hash<std::string>{}(_familyName);
    for (const auto& address : _emailAddresses) {
        hash = hash * 31 + std::hash<std::string>{}(address.value);
    }
    for (const auto& number : _phoneNumbers) {
        hash = hash * 31 + (number.value ? number.value->hash() : 0);
    }
    return hash;
}

std::string CNContact::description() const {
    return fmt::format("<{} \"{} {}\" emails={} phones={}>", className(), _givenName, _familyName,
                       _emailAddresses.size(), _phoneNumbers.size());
}

// The constants CNContact.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string CNContactGivenNameKey = "givenName";
VELLOE_CONSTANT_INIT const std::string CNContactFamilyNameKey = "familyName";
VELLOE_CONSTANT_INIT const std::string CNContactEmailAddressesKey = "emailAddresses";
VELLOE_CONSTANT_INIT const std::string CNContactPhoneNumbersKey = "phoneNumbers";
