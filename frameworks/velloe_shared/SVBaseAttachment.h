#pragma once
// What attachments and inline attachments have in common: a type identifier, a note, and a
// place in the note's text (an attachment character carrying a TTAttachment).
#include "foundation/NSAny.h"
#include "foundation/NSError.h"
#include "velloe_shared/SVCloudSyncingObject.h"
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

protected:
    // A value that a locked note's attachment keeps sealed with the note's key in its
    // `encryptedValues` (nil while the note is not open in this process): stored in the clear
    // otherwise.
    std::optional<std::string> sealableString(const std::string& key) const;
    void setSealableString(const std::string& key, const std::optional<std::string>& value);
    // The sealed values (nullopt when the note is not open here or they cannot be opened).
    std::optional<NSDictionary> openSealedValues() const;
    [[nodiscard]] bool writeSealedValues(const NSDictionary& values);
    // As the note is locked: moves the text values of `keys` that are in the clear into the
    // sealed ones (`extra` joins them) and clears them.
    [[nodiscard]] std::expected<void, NSError> sealStringValues(const std::vector<std::string>& keys,
                                                                NSDictionary extra = {});
};
