/*
 * Decides whether a write into a note would still reach a live note, and holds the store's write
 * lock while it does. SVSaveIntoLiveNote asks SVLockForWritingIntoNote, which takes the lock first
 * and then has SVStoredNotePlaceNow read the note through a fresh context. For a note marked for
 * deletion, that reading also looks for a copy in another account, so that the refusal can name
 * the new place. The lock travels back in the result, and the save has to end before it is
 * dropped.
 */
#include "velloe_shared/SVStoreWrite.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPredicate.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVNoteStoreModel.h"

namespace K = SVNoteStoreKey;

// Several flags can be set at once, so the order picks the most telling reason. A moved note is
// marked for deletion too: were that mark tested before the copy, the user would read "deleted"
// for a note that lives on in another account.
std::string SVStoredNotePlace::whyNotLive() const {
    if (!found)
        return "the note is no longer in the store (another program removed it)";
    if (!copyIdentifier.empty())
        return "another program moved the note to " + copyPlace + " (now the note " + copyIdentifier + ")";
    if (markedForDeletion)
        return "another program deleted the note";
    if (inDeletedFolder)
        return "another program deleted the note's folder";
    if (inTrash)
        return "another program moved the note to Recently Deleted";
    return "the note is where it was";
}

std::shared_ptr<SVNote> SVLiveCopyOfMovedNote(const SVNote& note) {
    auto context = note.managedObjectContext();
    const auto created = note.creationDate();
    if (!context || !created)
        return nullptr;
    auto account = note.account();
    // The predicate narrows by title and deletion mark; the loop then checks what it leaves out:
    // account, creation date and trash. The first match wins.
    auto candidates = SVNote::sv_objectsMatchingPredicate(
        NSPredicate::andPredicate({NSPredicate::keyPathEquals(K::title, NSAny(note.title())),
                                   NSPredicate::keyPathEquals(K::markedForDeletion, NSAny(false))}),
        *context);
    for (const auto& object : candidates) {
        auto candidate = std::dynamic_pointer_cast<SVNote>(object);
        // A note of the same account is passed over even when title and date agree, since only a
        // move across accounts is looked for.
        if (!candidate || candidate.get() == &note || candidate->account() == account)
            continue;
        auto when = candidate->creationDate();
        // The dates are compared as exact seconds without tolerance, so a copy is found only if it
        // carries the very same creation date.
        if (when && when->timeIntervalSinceReferenceDate == created->timeIntervalSinceReferenceDate &&
            !candidate->isDeletedOrInTrash())
            return candidate;
    }
    return nullptr;
}

SVStoredNotePlace SVStoredNotePlaceNow(SVNoteContext& noteContext, const std::string& identifier) {
    SVStoredNotePlace place;
    auto coordinator = noteContext.persistentStoreCoordinator();
    if (!coordinator)
        return place;
    auto context = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
    context->setPersistentStoreCoordinator(coordinator);
    // The block runs on the new context's own queue and the call waits for it, so filling the
    // local `place` by reference is sound. Only plain values leave the block, no managed objects.
    context->performBlockAndWait([&] {
        auto note = SVNote::noteWithIdentifier(identifier, *context);
        if (!note)
            return;
        place.found = true;
        place.markedForDeletion = note->markedForDeletion();
        place.inTrash = note->isInTrash();
        // Kept apart from the note's own mark: a note deleted by itself sets markedForDeletion
        // alone, and this flag then means that something above it was deleted.
        place.inDeletedFolder = !place.markedForDeletion && note->isMarkedForDeletionIncludingAncestors();
        if (auto folder = note->folder())
            place.folderIdentifier = folder->identifier();
        if (place.markedForDeletion) {
            if (auto copy = SVLiveCopyOfMovedNote(*note)) {
                place.copyIdentifier = copy->identifier();
                auto account = copy->account();
                auto folder = copy->folder();
                // Gives, quotes included, "Work: Recipes" for a copy in the folder Recipes of the
                // account Work; a missing account or folder leaves its side of the colon empty.
                place.copyPlace = "\"" + (account ? account->name() : std::string()) + ": " +
                                  (folder ? folder->localizedTitle() : std::string()) + "\"";
            }
        }
    });
    return place;
}

std::expected<std::optional<SVStoreWriteLock>, NSError> SVLockForWritingIntoNote(const SVNote& note,
                                                                                 bool joinThisProcess) {
    auto noteContext = SVNoteContext::sharedContext();
    auto context = note.managedObjectContext();
    // An empty optional is a success without a lock, so callers test the expected for refusal and
    // not the optional inside it.
    if (!noteContext || !context || noteContext->isReadOnly() || note.isInserted() ||
        context->persistentStoreCoordinator() != noteContext->persistentStoreCoordinator())
        return std::optional<SVStoreWriteLock>();
    auto lock = noteContext->lockForWriting(joinThisProcess);
    if (!lock)
        return std::unexpected(lock.error());
    // Read only once the lock is held: an answer from before it could be outdated by a writer that
    // finished while this one waited.
    const auto place = SVStoredNotePlaceNow(*noteContext, note.identifier());
    if (!place.isLive())
        return std::unexpected(NSError(NSCocoaErrorDomain, NSFileNoSuchFileError,
                                       NSDictionary{{NSLocalizedDescriptionKey, NSAny(place.whyNotLive())}}));
    return std::optional<SVStoreWriteLock>(std::move(*lock));
}

std::expected<void, NSError> SVSaveIntoLiveNote(const SVNote& note) {
    auto context = note.managedObjectContext();
    if (!context)
        return std::unexpected(NSError(
            NSCocoaErrorDomain, NSPersistentStoreSaveError,
            NSDictionary{{NSLocalizedDescriptionKey, NSAny(std::string("The note belongs to no store"))}}));
    auto lock = SVLockForWritingIntoNote(note);
    if (!lock)
        return std::unexpected(lock.error());
    // `lock` is a local, so it is released only after save() has returned its result.
    return context->save();
}

void SVTidyAfterLockedSave(NSManagedObjectContext& context) {
    (void)SVMedia::removeLeftoverPendingFiles(context);
}
