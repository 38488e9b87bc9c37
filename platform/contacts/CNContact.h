#pragma once
// Contacts as the widgets make them for share participants: names, email addresses and phone
// numbers with labels. A contact made in code (CNMutableContact) is not in any store.
//
// Equality: two contacts are equal when their names, email addresses and phone numbers are equal
// (labels included), so that a contact made again for the same person finds what was kept under
// the first one. Their identifiers play no part.
#include "foundation/NSObject.h"
#include <memory>
#include <string>
#include <vector>

// The contact keys, also used as labels by callers that have no better one.
extern const std::string CNContactGivenNameKey;
extern const std::string CNContactFamilyNameKey;
extern const std::string CNContactEmailAddressesKey;
extern const std::string CNContactPhoneNumbersKey;

class CNPhoneNumber : public NSObject {
public:
    explicit CNPhoneNumber(std::string stringValue) : _stringValue(std::move(stringValue)) {}
    static std::shared_ptr<CNPhoneNumber> phoneNumberWithStringValue(std::string stringValue) {
        return std::make_shared<CNPhoneNumber>(std::move(stringValue));
    }
    const std::string& stringValue() const { return _stringValue; }
    bool isEqual(const NSObject& other) const override;
    size_t hash() const override { return std::hash<std::string>{}(_stringValue); }

private:
    std::string _stringValue;
};

template <class Value> struct CNLabeledValue {
    std::string label;
    Value value;
    static CNLabeledValue labeledValueWithLabel(std::string label, Value value) {
        return CNLabeledValue{std::move(label), std::move(value)};
    }
};

class CNContact : public NSObject {
public:
    CNContact();

    // A fresh UUID string per contact made.
    const std::string& identifier() const { return _identifier; }
    const std::string& givenName() const { return _givenName; }
    const std::string& familyName() const { return _familyName; }
    const std::vector<CNLabeledValue<std::string>>& emailAddresses() const { return _emailAddresses; }
    const std::vector<CNLabeledValue<std::shared_ptr<CNPhoneNumber>>>& phoneNumbers() const {
        return _phoneNumbers;
    }

    // A copy with the same values (and a fresh identifier).
    virtual std::shared_ptr<CNContact> copy() const;

    bool isEqual(const NSObject& other) const override;
    size_t hash() const override;
    std::string description() const override;

protected:
    std::string _identifier;
    std::string _givenName;
    std::string _familyName;
    std::vector<CNLabeledValue<std::string>> _emailAddresses;
    std::vector<CNLabeledValue<std::shared_ptr<CNPhoneNumber>>> _phoneNumbers;
};

class CNMutableContact final : public CNContact {
public:
    void setGivenName(std::string name) { _givenName = std::move(name); }
    void setFamilyName(std::string name) { _familyName = std::move(name); }
    void setEmailAddresses(std::vector<CNLabeledValue<std::string>> addresses) {
        _emailAddresses = std::move(addresses);
    }
    void setPhoneNumbers(std::vector<CNLabeledValue<std::shared_ptr<CNPhoneNumber>>> numbers) {
        _phoneNumbers = std::move(numbers);
    }
    std::shared_ptr<CNContact> copy() const override;
};

// Equality and hash of shared contacts by their values, for containers keyed by contact.
struct CNContactHash {
    size_t operator()(const std::shared_ptr<CNContact>& contact) const {
        return contact ? contact->hash() : 0;
    }
};
struct CNContactEqual {
    bool operator()(const std::shared_ptr<CNContact>& a, const std::shared_ptr<CNContact>& b) const {
        return a && b ? a->isEqual(*b) : a == b;
    }
};
