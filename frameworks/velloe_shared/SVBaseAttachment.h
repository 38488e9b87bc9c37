#pragma once
// What attachments and inline attachments have in common: a type identifier, a note, and a
// place in the note's text (an attachment character carrying a TTAttachment).
#include "velloe_shared/SVCloudSyncingObject.h"
#include <memory>
#include <optional>
#include <string>

class SVNote;
class SVAccount;

class SVBaseAttachment : public SVCloudSyncingObject {
public:
    std::string typeUTI() const;
    virtual void setTypeUTI(const std::string& typeUTI);

    std::shared_ptr<SVNote> note() const;
    void setNote(const std::shared_ptr<SVNote>& note);

    // Whether this client cannot show the attachment (an empty type, or written by a newer
    // client that requires a higher version).
    virtual bool isUnsupported() const;
    int64_t minimumSupportedVelloeVersion() const;
    void setMinimumSupportedVelloeVersion(int64_t version);

    // The locked state of its note.
    bool isPasswordProtected() const override;

    std::shared_ptr<SVCloudSyncingObject> parentCloudObject() const override;
    std::shared_ptr<SVAccount> cloudAccount() const override;
};
