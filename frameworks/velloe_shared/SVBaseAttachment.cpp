#include "velloe_shared/SVBaseAttachment.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteStoreModel.h"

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
