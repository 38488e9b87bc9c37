/*
 * Copies, trashes, restores and classifies notes on behalf of folder operations. A copy runs from
 * createNoteFromNote, which prepares the target and its lock, through SVCopyNoteValuesAndText,
 * which carries values and text across, to SVDiscardUnsavedNote when the text cannot be carried.
 * The source is marked for deletion only once its copy is complete. Marking and unmarking a note
 * also take care of its attachments and its legacy tombstone, and the posting helpers put
 * notifications on the main queue, at once or after the next save.
 */
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSRunLoop.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVDataPersister.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVLegacyTombstone.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote+Organizing.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNotePasteboardData.h"
#include "velloe_shared/SVOrganizingStoreKeys.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_shared/crypto/SVCryptor.h"
#include "velloe_shared/detail/SVStoreObjectSupport.h"

namespace OrgKey = SVOrganizingStoreKey;

std::optional<NSDate> folderModificationDate(const SVNote& note) {
    return note.dateValueForKey(OrgKey::folderModificationDate);
}

void setFolderModificationDate(SVNote& note, std::optional<NSDate> date) {
    SVStoreSupport::setOptionalDate(note, OrgKey::folderModificationDate, date);
}

std::optional<std::string> legacyContentHashAtImport(const SVNote& note) {
    return note.stringValueForKey(OrgKey::legacyContentHashAtImport);
}

void setLegacyContentHashAtImport(SVNote& note, const std::optional<std::string>& hash) {
    SVStoreSupport::setOptionalString(note, OrgKey::legacyContentHashAtImport, hash);
}

// An empty hash counts as no hash, so such a note gets no tombstone.
bool requiresLegacyTombstoneAfterDeletion(const SVNote& note) {
    auto hash = legacyContentHashAtImport(note);
    return hash && !hash->empty();
}

// The checks run from cheap to costly, and reading the text comes last. A text of "\n\t" is empty;
// any character outside the list below, such as a zero width space (U+200B), makes the note count
// as filled.
bool isEmptyNote(SVNote& note) {
    if (note.isPasswordProtected())
        return false;
    if (!note.visibleAttachments().empty())
        return false;
    auto text = note.mergeableString();
    if (!text)
        return false; // unreadable is not known to be empty
    for (char16_t c : text->string()) {
        switch (c) {
        case u' ':
        case u'\t':
        case u'\n':
        case u'\r':
        case u'\v':
        case u'\f':
        case u'\u00A0':
        case u'\u2028':
        case u'\u2029':
            continue;
        default:
            return false;
        }
    }
    return true;
}

// The deletion mark is not looked at here: the answer is the folder the note would go to. A note
// without an account gets nullptr, so callers must check.
std::shared_ptr<SVFolder> trashFolderIfDeleted(const SVNote& note) {
    auto account = note.account();
    return account ? account->trashFolderCreateIfNeeded() : nullptr;
}

// Read-only sharing blocks deletion just for a note that is reached through something else that is
// shared. A note that is itself the shared root passes, even when it is read-only.
bool isDeletableNote(const SVNote& note) {
    return !(note.isSharedReadOnly() && !note.isSharedRootObject());
}

// A null entry counts as undeletable, and an empty list answers false.
bool containsUndeletableNotes(const std::vector<std::shared_ptr<SVNote>>& notes) {
    for (auto& note : notes) {
        if (!note || !isDeletableNote(*note))
            return true;
    }
    return false;
}

bool isDuplicatable(const SVNote& note) {
    if (note.markedForDeletion() || !note.folder() || note.isSharedReadOnly())
        return false;
    return !note.isPasswordProtected() || SVCryptor::isAuthenticatedForNote(note);
}

// As with deletion, one null entry is enough to refuse the whole list, and an empty list passes.
bool containsUnduplicatableNotes(const std::vector<std::shared_ptr<SVNote>>& notes) {
    for (auto& note : notes) {
        if (!note || !isDuplicatable(*note))
            return true;
    }
    return false;
}

// The early return keeps a repeated call from counting a change that never happened, which would
// mark the note for syncing again.
void markAsScrapleafIfNeeded(SVNote& note, bool isScrapleaf) {
    if (note.isScrapleaf() == isScrapleaf)
        return;
    note.setIsScrapleaf(isScrapleaf);
    note.updateChangeCount();
}

// The persister keeps its attachments' bytes in memory while a text is carried between notes;
// they go as soon as the text has arrived.
void SVDataPersister::deleteDataFiles() {
    // The records themselves stay, with their identifiers. Just the bytes of each attachment and
    // of its sub-attachment pages are let go.
    for (auto& [identifier, record] : _records) {
        record.mediaData.reset();
        record.mergeableData.reset();
        for (auto& page : record.subAttachments) {
            page.mediaData.reset();
            page.mergeableData.reset();
        }
    }
}

// The values are set before the text is tried, so a false answer can leave a target that already
// has the source's title and dates but not its text; the caller has to discard it. Folder,
// identifier, lock fields and change count are not carried over and stay the caller's business.
bool SVCopyNoteValuesAndText(SVNote& source, const std::shared_ptr<SVNote>& target,
                             std::string* errorDescription) {
    if (!target)
        return false;
    if (auto context = target->managedObjectContext())
        sv_refreshObject(*context, target, true);
    target->setCreationDate(source.creationDate());
    target->setModificationDate(source.modificationDate());
    target->setSnippet(source.snippet());
    target->setTitle(source.title());
    target->setAttachmentViewType(source.attachmentViewType());
    target->setPaperStyleType(source.paperStyleType());
    target->setIsPinned(source.isPinned());
    target->setPreferredBackgroundType(source.preferredBackgroundType());
    target->setReplicaIDToUserIDDictData(source.replicaIDToUserIDDictData());
    target->setReplicaIDToVelloeVersionData(source.replicaIDToVelloeVersionData());
    target->setActivityEventsData(source.activityEventsData());
    target->setIsScrapleaf(source.isScrapleaf());

    auto persister = SVDataPersister::make(source.identifier(), false);
    bool copied = false;
    auto text = source.mergeableString();
    if (text) {
        // The text makes a round trip through serialized data: writing it puts the attachments
        // into the persister, and reading it back with the target as owner makes the target's own
        // attachments from them.
        auto data = TT_serializeWithFlags(text->attributedString(), TTSerializationFlagPersistAttachments,
                                          persister, source.managedObjectContext());
        auto rebuilt = TT_attributedStringWithData(data, persister, target);
        if (rebuilt) {
            target->setAttributedString(*rebuilt);
            copied = true;
        } else if (errorDescription) {
            *errorDescription = rebuilt.error().description();
        }
    }
    // Reached on success and on failure alike, so the attachment bytes do not outlive this call.
    persister->deleteDataFiles();
    return copied;
}

std::shared_ptr<SVNote> createNoteFromNote(const std::shared_ptr<SVNote>& source,
                                           const std::shared_ptr<SVFolder>& folder, bool isPasswordProtected,
                                           bool removingOriginalNote) {
    if (!source || !folder)
        return nullptr;
    // A locked note stays locked in its copy whatever the caller asks: its text never leaves the
    // cryptor in the clear.
    const bool locked = source->isPasswordProtected();
    (void)isPasswordProtected;
    // Checked before anything is inserted, so a closed note leaves no empty copy behind in the
    // folder.
    if (locked && !SVCryptor::isAuthenticatedForNote(*source))
        return nullptr;
    auto copy = SVNote::newEmptyNoteInFolder(folder);
    if (!copy)
        return nullptr;
    if (locked) {
        // The copy starts as the source's sealed document under the same key; what is written
        // for it from here on is sealed again under the copy.
        copy->setCryptoRecord(source->cryptoRecord());
        copy->setPasswordHint(source->passwordHint());
        // Setting the bytes also drops the empty text the copy got when it was inserted. The next
        // mergeableString then opens these bytes, and the lock set below finds no loaded text to
        // announce as reloaded.
        copy->setNoteData(source->noteData());
        copy->setIsPasswordProtected(true);
        // The copy must be open before its text is touched: mergeableString refuses a locked note
        // whose identifier is not authenticated, and the text copy below would fail.
        if (!SVCryptor::shareAuthenticationWithNoteIdentifier(source->identifier(), copy->identifier())) {
            if (auto context = copy->managedObjectContext())
                context->deleteObject(copy);
            return nullptr;
        }
    }
    std::string reason;
    if (!SVCopyNoteValuesAndText(*source, copy, &reason)) {
        SVStoreSupport::coreDataLog().error("Cannot copy note %@: %@", source->shortLoggingDescription(),
                                            reason);
        // A half copy is no copy: it goes, and the source stays as it was.
        SVDiscardUnsavedNote(copy);
        return nullptr;
    }
    // This writes the copied text into the copy's stored data, sealed when it is locked, and
    // derives title and snippet from it again.
    copy->updateChangeCount();
    // Last on purpose: each earlier failure returns with the source unmarked.
    if (removingOriginalNote)
        SVMarkNoteAndAttachmentsForDeletion(*source);
    return copy;
}

// Attachments that are already marked are passed over, so they are not deleted a second time.
void SVMarkNoteAndAttachmentsForDeletion(SVNote& note) {
    for (auto& attachment : note.attachments()) {
        if (!attachment->markedForDeletion())
            SVAttachment::deleteAttachment(attachment);
    }
    note.markForDeletion();
    if (requiresLegacyTombstoneAfterDeletion(note))
        SVLegacyTombstone::addLegacyTombstoneForNote(note);
}

void SVUnmarkNoteAndAttachmentsForDeletion(SVNote& note) {
    note.unmarkForDeletion();
    // Goes through attachments(), not visibleAttachments(), because the latter leaves out just
    // those that carry the mark to be removed.
    for (auto& attachment : note.attachments()) {
        attachment->unmarkForDeletion();
        if (auto media = attachment->media())
            media->unmarkForDeletion();
        for (auto& page : attachment->subAttachments())
            page->unmarkForDeletion();
        sv_postNotificationOnMainThreadAfterSaveWithName(SVAttachmentZiravazImagesDidUpdateNotification,
                                                         attachment);
    }
    if (legacyContentHashAtImport(note))
        SVLegacyTombstone::removeLegacyTombstoneForNote(note);
}

void sv_postNotificationOnMainThreadWithName(const std::string& name, const NSAny& object) {
    // Name and object are captured by value, since the block runs after this call has returned.
    dispatch_async_main(
        [name, object] { NSNotificationCenter::defaultCenter()->postNotificationName(name, object); });
}

void sv_postNotificationOnMainThreadAfterSaveWithName(const std::string& name,
                                                      const std::shared_ptr<NSManagedObject>& object) {
    auto context = object ? object->managedObjectContext() : nullptr;
    // Without a context there is no save to wait for, so the notification goes out as soon as the
    // main queue gets to it.
    if (!context) {
        sv_postNotificationOnMainThreadWithName(name, object ? NSAny(object) : NSAny());
        return;
    }
    // One observation of the context's next save; it removes itself when it fires.
    auto center = NSNotificationCenter::defaultCenter();
    // The observer's token exists only after the callback has been made, so the callback reaches
    // it through this shared slot. The callback also holds the object, which therefore stays alive
    // until the context saves.
    auto token = std::make_shared<std::shared_ptr<NSObject>>();
    *token = center->addObserverForName(NSManagedObjectContextDidSaveNotification, NSAny(context), nullptr,
                                        [center, token, name, object](const NSNotification&) {
                                            // An empty slot means the notification was already
                                            // posted, so a further call does nothing.
                                            if (!*token)
                                                return;
                                            center->removeObserver(token->get());
                                            token->reset();
                                            sv_postNotificationOnMainThreadWithName(name, NSAny(object));
                                        });
}

void SVDiscardUnsavedNote(const std::shared_ptr<SVNote>& note) {
    if (!note)
        return;
    auto context = note->managedObjectContext();
    if (!context)
        return;
    // What belongs to the note goes before the note itself, while its relationships can still be
    // read.
    for (auto& attachment : note->attachments())
        SVAttachment::purgeAttachment(attachment);
    for (auto& attachment : note->inlineAttachments())
        context->deleteObject(attachment);
    // The copy was opened under its own identifier, so that entry is closed here; the source's
    // authentication has another identifier and is not touched.
    if (note->isPasswordProtected())
        SVCryptor::deauthenticateNoteIdentifier(note->identifier());
    context->deleteObject(note);
}
