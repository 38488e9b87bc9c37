/*
 * Gives attachments their common attributes and chooses where their text values live by the lock
 * state of the note. Without protection each value sits under its own key; with it, the values
 * share one JSON dictionary, sealed as a single blob. A change opens the whole dictionary, edits
 * it and seals it again, and sealStringValues carries clear values over when the note is locked.
 * The note also supplies the cloud parent and the account, so an attachment without a note has
 * neither and counts as unprotected.
 */
#include "velloe_shared/SVBaseAttachment.h"
#include "foundation/NSJSON.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "velloe_shared/crypto/SVCryptor.h"
#include "velloe_shared/detail/SVStoreObjectSupport.h"

namespace K = SVNoteStoreKey;

std::string SVBaseAttachment::typeUTI() const {
    return stringValueForKey(K::typeUTI).value_or("");
}
void SVBaseAttachment::setTypeUTI(const std::string& typeUTI) {
    setValue(typeUTI, K::typeUTI);
}

std::shared_ptr<SVNote> SVBaseAttachment::note() const {
    return relatedObject<SVNote>(K::note);
}
void SVBaseAttachment::setNote(const std::shared_ptr<SVNote>& note) {
    setRelatedObject(K::note, note);
}

bool SVBaseAttachment::isUnsupported() const {
    // A minimum equal to the current version is still supported; only a higher one is not.
    return typeUTI().empty() || minimumSupportedVelloeVersion() > currentVelloeVersion();
}
int64_t SVBaseAttachment::minimumSupportedVelloeVersion() const {
    return integerValueForKey(K::minimumSupportedVelloeVersion);
}
void SVBaseAttachment::setMinimumSupportedVelloeVersion(int64_t version) {
    setValue(version, K::minimumSupportedVelloeVersion);
}

bool SVBaseAttachment::isPasswordProtected() const {
    auto note = this->note();
    return note && note->isPasswordProtected();
}

std::shared_ptr<SVCloudSyncingObject> SVBaseAttachment::parentCloudObject() const {
    return note();
}

std::shared_ptr<SVAccount> SVBaseAttachment::cloudAccount() const {
    auto note = this->note();
    return note ? note->account() : nullptr;
}

// --- sealed values of a locked note's attachment

std::optional<NSDictionary> SVBaseAttachment::openSealedValues() const {
    auto note = this->note();
    auto sealed = dataValueForKey(K::encryptedValues);
    if (!note)
        return std::nullopt;
    // Nothing sealed yet is an empty dictionary, not a failure, so a first value can be added.
    // Callers rely on the difference: nullopt means that the existing values could not be read.
    if (!sealed || sealed->empty())
        return NSDictionary{};
    auto opened = SVCryptor::openDetachedData(note->identifier(), note->cryptoRecord(), *sealed);
    if (!opened)
        return std::nullopt;
    auto values = NSJSONSerialization::JSONObjectWithData(*opened);
    if (!values || !values->dictionary())
        return std::nullopt;
    return *values->dictionary();
}

bool SVBaseAttachment::writeSealedValues(const NSDictionary& values) {
    auto note = this->note();
    if (!note)
        return false;
    auto json = NSJSONSerialization::dataWithJSONObject(NSAny(values));
    if (!json)
        return false;
    // Takes the same note identifier and crypto record as openSealedValues, and the two calls must
    // stay matched.
    auto sealed = SVCryptor::sealDetachedData(note->identifier(), note->cryptoRecord(), *json);
    if (!sealed) {
        SVStoreSupport::coreDataLog().error(
            "Cannot seal the values of a locked note's attachment {attachment: %@}", identifier());
        return false;
    }
    // Reached only after sealing succeeded, so a failure leaves the former sealed values in place.
    setValue(*sealed, K::encryptedValues);
    return true;
}

std::optional<std::string> SVBaseAttachment::sealableString(const std::string& key) const {
    // Outside a locked note metadataData is not read as a string and gives nullopt; in a locked
    // one it is looked up among the sealed values like any other key.
    if (!isPasswordProtected())
        return key == K::metadataData ? std::nullopt : stringValueForKey(key);
    auto values = openSealedValues();
    if (!values)
        return std::nullopt;
    auto found = values->find(key);
    if (found == values->end())
        return std::nullopt;
    return found->second.string();
}

void SVBaseAttachment::setSealableString(const std::string& key, const std::optional<std::string>& value) {
    if (!isPasswordProtected()) {
        SVStoreSupport::setOptionalString(*this, key, value);
        return;
    }
    auto values = openSealedValues();
    // The write replaces the whole blob, so going on without the existing values would lose the
    // other keys.
    if (!values) {
        SVStoreSupport::coreDataLog().error(
            "A locked note's attachment cannot change while the note is closed "
            "{attachment: %@}",
            identifier());
        return;
    }
    if (value) {
        (*values)[key] = NSAny(*value);
    } else {
        // No value removes the key, so a later read gives nullopt and not an empty string.
        values->erase(key);
    }
    (void)writeSealedValues(*values);
}

std::expected<void, NSError> SVBaseAttachment::sealStringValues(const std::vector<std::string>& keys,
                                                                NSDictionary extra) {
    // Reports success without moving anything, so the note must already count as password
    // protected when this is called.
    if (!isPasswordProtected())
        return {};
    NSDictionary values;
    if (auto existing = openSealedValues())
        values = *existing;
    // Later sources win: `extra` overrides what was sealed, and clear text overrides both. A key
    // sealed as "A" with "B" in the clear ends as "B", while a key without clear text keeps its
    // sealed value.
    for (auto& [key, value] : extra)
        values[key] = value;
    for (auto& key : keys) {
        if (auto text = stringValueForKey(key))
            values[key] = NSAny(*text);
    }
    if (!writeSealedValues(values))
        return std::unexpected(NSError::withDescription(SVErrorDomain, SVErrorCodeNoteLocked,
                                                        "The attachment's values cannot be sealed."));
    // The clear copies go only after the sealed write succeeded; on failure the text is still
    // readable under its own keys.
    for (auto& key : keys)
        setValue(NSAny(), key);
    return {};
}
