/*
 * Makes the small values by which activity events name notes, folders and users, and turns a user
 * into the wording a row shows. Each maker checks its source and gives nothing, with a debug line,
 * when there is no usable record name, so callers must handle an empty optional. Only the display
 * step needs a resolver: it compares against the account of the resolver's object and looks the
 * remaining users up in the share.
 */
#include "activity/SVActivityEvent.h"
#include "activity/SVActivityEventResolver.h"
#include "cloudkit/CKShare.h"
#include "coredata/NSManagedObjectID.h"
#include "foundation/ConstantInitialization.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVCloudSyncingObject.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_support/SVLog.h"
#include <unicode/unistr.h>

std::string SVActivityObjectIDText(const NSManagedObject& object) {
    // An object without an ID still gets a text, so callers can put the result into a log line
    // unchecked.
    auto objectID = object.objectID();
    return objectID ? objectID->URIRepresentation() : std::string("(no ID)");
}

namespace {
// Share participants carry no identifier of their own here: name them by how they were invited.
std::string participantIDText(const CKShareParticipant& participant) {
    // The email address wins over the phone number. The text only goes into the debug lines below
    // and never becomes a record name.
    auto identity = participant.userIdentity();
    auto lookup = identity ? identity->lookupInfo() : nullptr;
    if (lookup && lookup->emailAddress())
        return *lookup->emailAddress();
    if (lookup && lookup->phoneNumber())
        return *lookup->phoneNumber();
    return "(unknown)";
}
} // namespace

std::string SVActivityEventObject::rawValue(Types type) {
    return type == Types::folder ? "folder" : "note";
}

std::optional<SVActivityEventObject::Types> SVActivityEventObject::typeFromRawValue(std::string_view raw) {
    // The match is exact and inverts rawValue: "folder" gives a folder, while "Folder" or an empty
    // text gives nothing rather than a default type.
    if (raw == "folder")
        return Types::folder;
    if (raw == "note")
        return Types::note;
    return std::nullopt;
}

std::optional<SVActivityEventObject> SVActivityEventObject::make(const SVCloudSyncingObject& object) {
    Types type;
    // The class decides the type, so any other store object, such as an attachment, ends in the
    // logged refusal.
    if (dynamic_cast<const SVFolder*>(&object))
        type = Types::folder;
    else if (dynamic_cast<const SVNote*>(&object))
        type = Types::note;
    else {
        SVLog::activityStream().debug("Object type is not supported — returning nil {objectID: %@}",
                                      SVActivityObjectIDText(object));
        return std::nullopt;
    }
    auto identifier = object.identifier();
    if (identifier.empty()) {
        SVLog::activityStream().debug("Object must have an identifier — returning nil {objectID: %@}",
                                      SVActivityObjectIDText(object));
        return std::nullopt;
    }
    return SVActivityEventObject{type, identifier};
}

std::optional<SVActivityEventParticipant>
SVActivityEventParticipant::fromShareParticipant(const CKShareParticipant& participant) {
    auto identity = participant.userIdentity();
    // The conditional yields a temporary optional, and binding it to a const reference keeps it
    // alive to the end of the function.
    const auto& recordID = identity ? identity->userRecordID() : std::optional<CKRecordID>();
    if (!recordID || recordID->recordName.empty()) {
        SVLog::activityStream().debug("Participant must have a user ID — returning nil {participantID: %@}",
                                      participantIDText(participant));
        return std::nullopt;
    }
    // This placeholder stands for whoever reads the record, so an event carrying it would name a
    // different user on each client.
    if (recordID->recordName == CKCurrentUserDefaultName) {
        SVLog::activityStream().debug(
            "Participant must not have the default current user ID — returning nil {participantID: %@}",
            participantIDText(participant));
        return std::nullopt;
    }
    return SVActivityEventParticipant{recordID->recordName, std::nullopt};
}

std::optional<SVActivityEventParticipant>
SVActivityEventParticipant::fromCloudSyncingObject(const SVCloudSyncingObject& object) {
    // The participant is the user of the object's own account, the same name isCurrentUser
    // compares with.
    auto account = object.cloudAccount();
    auto name = account ? account->userRecordName() : std::string();
    if (name.empty()) {
        SVLog::activityStream().debug("Object must have an account — returning nil {objectID: %@}",
                                      SVActivityObjectIDText(object));
        return std::nullopt;
    }
    return SVActivityEventParticipant{name, std::nullopt};
}

std::optional<SVActivityEventParticipant>
SVActivityEventParticipant::fromMentionAttachment(const SVInlineAttachment& attachment) {
    auto token = attachment.tokenContentIdentifier();
    auto identifier = attachment.identifier();
    // An absent identifier is an empty one in the store; only the token may be present but empty.
    if (!attachment.isMention() || !token || identifier.empty()) {
        SVLog::activityStream().debug(
            "Inline attachment is not a valid mention — returning nil {objectID: %@}",
            SVActivityObjectIDText(attachment));
        return std::nullopt;
    }
    // The token names the mentioned user; the attachment's identifier is kept beside it so that
    // the resolver can find this very mention again. Equality ignores the second.
    return SVActivityEventParticipant{*token, identifier};
}

bool SVActivityEventParticipant::isAllMention() const {
    // The size counts UTF-8 bytes and spares most names the case folding: "All" has 3 bytes and
    // folds to "all", while "Alle" has 4 and is refused here.
    if (recordName.size() != 3)
        return false;
    auto folded = icu::UnicodeString::fromUTF8(recordName).foldCase();
    return folded == icu::UnicodeString(u"all");
}

bool SVActivityEventParticipant::isCurrentUser(const SVActivityEventResolver& resolver) const {
    // Without a shown object or an account nobody counts as the current user, and shortName goes
    // on to its other cases.
    auto object = resolver.object();
    auto account = object ? object->cloudAccount() : nullptr;
    return account && account->userRecordName() == recordName;
}

SVActivityEventParticipant::Names
SVActivityEventParticipant::shortName(SVActivityEventResolver& resolver) const {
    // The order matters: the current user reads as "you" even if the share also holds a name for
    // them, and neither of the first two cases needs a share lookup.
    if (isCurrentUser(resolver))
        return {Names::Kind::you, {}};
    if (isAllMention())
        return {Names::Kind::all, {}};
    if (auto shareParticipant = resolver.resolve(*this)) {
        // A participant without a name to show reads as somebody, never as a blank.
        auto name = sv_activityStreamDisplayName(*shareParticipant);
        if (name.find_first_not_of(" \t\n\r\f\v") != std::string::npos)
            return {Names::Kind::name, std::move(name)};
    }
    return {Names::Kind::somebody, {}};
}

size_t SVActivityHashCombine(size_t seed, size_t value) {
    return NSHashCombine(seed, value);
}

size_t SVActivityHash(const SVActivityEventObject& object, size_t seed) {
    // Type and record name both go in, matching equality, so equal objects hash alike under the
    // same seed. std::hash is only consistent within one run, so the result must not be stored.
    seed =
        SVActivityHashCombine(seed, std::hash<std::string>()(SVActivityEventObject::rawValue(object.type)));
    return SVActivityHashCombine(seed, std::hash<std::string>()(object.recordName));
}

// The constants SVActivityEvent.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string CKCurrentUserDefaultName = "__defaultOwner__";
