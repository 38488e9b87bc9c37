#include "activity/SVCloudSyncingObject+Activity.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSManagedObjectID.h"
#include "foundation/Dispatch.h"
#include "foundation/NSAny.h"
#include "foundation/NSDate.h"
#include "foundation/NSProgress.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUndoManager.h"
#include "organize/SVMoveDecision.h"
#include "organize/SVNote+UndoSupport.h"
#include "organize/SVNoteContext+BackgroundMove.h"
#include "organize/SVOrganizingSupport.h"
#include "velloe_shared/NSUndoManager+SVShared.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVLongRunningTaskController.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/SVNote+Organizing.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreWriteLock.h"
#include "velloe_shared/crypto/SVCryptor.h"
#include <atomic>
#include <set>

namespace {

// A saved batch's merge is queued on the main queue by the save itself. The worker goes on only
// once the main queue has reached it, so that no more than one batch's merge ever waits there,
// however many notes move: the main queue turns between two merges. A main queue that does not
// turn (its thread waiting for something else) holds a batch back at most this long.
constexpr NSTimeInterval kMergeWaitSeconds = 1.0;

void waitForTheMainQueueToTakeTheMerge() {
    if (NSIsMainThread())
        return;
    auto reached = DispatchSemaphore::make(0);
    DispatchQueue::main()->async([reached] { reached->signal(); });
    (void)reached->wait(kMergeWaitSeconds);
}

std::shared_ptr<NSManagedObjectID> lookUp(const SVObjectIDMap& map,
                                          const std::shared_ptr<NSManagedObjectID>& key) {
    auto found = map.find(SVObjectIDKey(key));
    return found == map.end() ? nullptr : found->second;
}

// What one move collects on the worker and hands to its completion.
struct MoveState {
    // By note key: the folder each note left, the folder a plain move put it in, the copy a move
    // done as copy then delete made of it.
    SVObjectIDMap previousFolderIDs;
    SVObjectIDMap placedFolderIDs;
    SVObjectIDMap copyIDs;
    SVObjectIDs movedIDs;
    // The notes the move refused or could not move (saved batches only).
    SVObjectIDs notMovedIDs;
    // The IDs the task processed, known once it completes.
    SVObjectIDs processedIDs;
    std::vector<SVRecordedActivityEvent> recordedEvents;
    // Of the batch not yet saved. The moved notes and the copies are kept as objects until the
    // batch's save gives them their IDs: an ID asked for sooner is a row reserved in the store
    // outside the save, which a kill or a failed save would leave behind.
    std::vector<std::shared_ptr<NSManagedObject>> pendingMoved;
    std::vector<std::pair<std::string, std::shared_ptr<NSManagedObject>>> pendingCopies;
    SVObjectIDs pendingNotMovedIDs;
    std::vector<std::string> pendingKeys;
    std::vector<SVRecordedActivityEvent> pendingEvents;

    void notMoved(const std::shared_ptr<SVNote>& note, const char* reason) {
        SVOrganizingMoveLog().info("Not moving note %@: %@", note->shortLoggingDescription(),
                                   std::string(reason));
        pendingNotMovedIDs.push_back(note->objectID());
    }

    void batchEnded(bool saved) {
        if (saved) {
            for (auto& object : pendingMoved)
                movedIDs.push_back(sv_permanentObjectID(object));
            for (auto& [key, copy] : pendingCopies)
                copyIDs[key] = sv_permanentObjectID(copy);
            notMovedIDs.insert(notMovedIDs.end(), pendingNotMovedIDs.begin(), pendingNotMovedIDs.end());
            recordedEvents.insert(recordedEvents.end(), pendingEvents.begin(), pendingEvents.end());
        } else {
            // What the dropped batch noted about its notes is not true of the store.
            for (auto& key : pendingKeys) {
                previousFolderIDs.erase(key);
                placedFolderIDs.erase(key);
                copyIDs.erase(key);
            }
        }
        pendingMoved.clear();
        pendingCopies.clear();
        pendingNotMovedIDs.clear();
        pendingKeys.clear();
        pendingEvents.clear();
    }
};

// The IDs in their first order, each once: a note listed twice is moved once.
SVObjectIDs distinctIDs(const SVObjectIDs& ids) {
    SVObjectIDs distinct;
    std::set<std::string> seen;
    for (auto& id : ids) {
        if (seen.insert(SVObjectIDKey(id)).second)
            distinct.push_back(id);
    }
    return distinct;
}

bool sameObject(const std::shared_ptr<NSManagedObject>& object,
                const std::shared_ptr<NSManagedObjectID>& id) {
    return object && id && SVObjectIDKey(object->objectID()) == SVObjectIDKey(id);
}

} // namespace

namespace {
std::atomic<size_t> gRunningTasks{0};
}

size_t SVOrganizingRunningTaskCount() {
    return gRunningTasks.load();
}

std::string SVObjectIDKey(const std::shared_ptr<NSManagedObjectID>& objectID) {
    return objectID ? objectID->URIRepresentation() : std::string();
}

std::string SVBackgroundMoveProgressFormatString() {
    return SVOrganizingLocalizedString("Moving note %ld of %ld…");
}

std::shared_ptr<SVLongRunningTaskController> undoablyProcessNoteIDs(
    SVNoteContext& context, const SVObjectIDs& noteIDs, const std::string& progressFormatString,
    std::shared_ptr<NSManagedObjectContext> workerContext, const SVProcessNoteBlock& processNoteBlock,
    const SVProcessedNoteIDsHandler& completionHandler, const SVNoteProcessingObserver& observer,
    const std::function<void(bool saved)>& batchEnded) {
    if (!workerContext)
        workerContext = context.snapshotManagedObjectContext();
    auto controller = SVLongRunningTaskController::make();
    controller->setProgressFormatString(progressFormatString);
    struct Result {
        std::optional<SVObjectIDs> processedIDs;
        std::shared_ptr<NSError> error;
    };
    auto result = std::make_shared<Result>();
    auto ids = noteIDs;
    std::weak_ptr<SVNoteContext> weakNoteContext = context.self<SVNoteContext>();
    ++gRunningTasks;
    controller->startTask(
        [workerContext, ids, processNoteBlock, observer, batchEnded, result,
         weakNoteContext](NSProgress& progress) {
            progress.setTotalUnitCount(static_cast<int64_t>(ids.size()));
            progress.setCompletedUnitCount(0);
            if (!workerContext)
                return;
            workerContext->performBlockAndWait([&] {
                // Saved in batches: each save's merge is one short turn of the main queue, and
                // what a batch did is kept only once it is in the store, by ID: the objects of a
                // saved batch are let go, so the worker holds one batch of notes, not all of them.
                //
                // Each batch reads and writes under the store's write lock, from the store's
                // latest state: another process (or a kill and a rerun) may have moved or deleted
                // a note, or deleted a destination, since the task started, and the blocks decide
                // on what is stored now. A save that still meets a change of a writer that takes
                // no lock is rolled back and the batch done again on what that writer stored.
                SVObjectIDs kept;
                std::vector<std::shared_ptr<NSManagedObject>> pending;
                const bool savesHere = !sv_isMainThreadContext(*workerContext);
                enum class Saved { yes, conflict, failed };
                auto endBatch = [&](bool mayRetry) -> Saved {
                    Saved outcome = Saved::yes;
                    if (savesHere && workerContext->hasChanges()) {
                        auto written = workerContext->save();
                        if (!written) {
                            // This batch did not reach the store: drop it here too.
                            workerContext->rollback();
                            if (mayRetry && written.error().code() == NSManagedObjectMergeError) {
                                SVOrganizingCoreDataLog().info(
                                    "Notes changed in the store while they were processed — processing "
                                    "them again");
                                outcome = Saved::conflict;
                            } else {
                                SVOrganizingCoreDataLog().error("Error while saving after processing notes.");
                                result->error = std::make_shared<NSError>(written.error());
                                outcome = Saved::failed;
                            }
                        }
                    }
                    if (outcome == Saved::yes) {
                        auto ids = sv_permanentObjectIDsFromObjects(pending);
                        kept.insert(kept.end(), ids.begin(), ids.end());
                    }
                    pending.clear();
                    if (batchEnded)
                        batchEnded(outcome == Saved::yes);
                    return outcome;
                };
                constexpr int kAttempts = 3;
                bool failed = false;
                for (size_t start = 0; start < ids.size() && !failed && !progress.isCancelled();
                     start += kSVNoteProcessingBatchSize) {
                    const size_t end = std::min(ids.size(), start + kSVNoteProcessingBatchSize);
                    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
                        std::optional<SVStoreWriteLock> lock;
                        if (auto noteContext = weakNoteContext.lock(); noteContext && savesHere) {
                            if (auto locked = noteContext->lockForWriting())
                                lock.emplace(std::move(*locked));
                            else
                                SVOrganizingCoreDataLog().error(
                                    "Processing notes without the store's write lock: %@",
                                    locked.error().description());
                        }
                        if (savesHere)
                            workerContext->refreshAllObjects();
                        for (size_t index = start; index < end; ++index) {
                            if (progress.isCancelled())
                                break;
                            const auto& noteID = ids[index];
                            if (auto note = sv_existingObjectWithID<SVNote>(noteID, *workerContext)) {
                                if (auto processed = processNoteBlock ? processNoteBlock(note) : nullptr)
                                    pending.push_back(std::move(processed));
                            } else {
                                SVOrganizingMoveLog().info(
                                    "Cannot retrieve note to be processed — skipping {objectID: %@}",
                                    NSAny(noteID));
                            }
                            progress.setCompletedUnitCount(static_cast<int64_t>(index + 1));
                            if (observer)
                                observer(progress);
                        }
                        auto outcome = endBatch(attempt < kAttempts);
                        lock.reset();
                        if (outcome == Saved::yes)
                            waitForTheMainQueueToTakeTheMerge();
                        if (outcome != Saved::conflict) {
                            failed = outcome == Saved::failed;
                            break;
                        }
                    }
                }
                result->processedIDs = std::move(kept);
            });
        },
        [result, completionHandler] {
            if (completionHandler)
                completionHandler(result->processedIDs, result->error);
            --gRunningTasks;
        });
    return controller;
}

std::shared_ptr<SVLongRunningTaskController>
undoablyMoveNoteIDs(SVNoteContext& context, const SVObjectIDs& noteIDs, const SVObjectIDMap& noteToFolderIDs,
                    const std::string& actionName, std::shared_ptr<NSManagedObjectContext> workerContext,
                    const SVMovedNoteIDsHandler& completionHandler,
                    const SVNoteProcessingObserver& observer) {
    auto self = context.self<SVNoteContext>();
    if (!workerContext)
        workerContext = context.snapshotManagedObjectContext();
    auto state = std::make_shared<MoveState>();
    state->movedIDs.reserve(noteIDs.size());
    const SVObjectIDs ids = distinctIDs(noteIDs);
    // Read here, on the undo manager's thread: a redo records the move's activity again, the
    // worker must not ask the undo manager from its own thread.
    const bool recordEvents = !SVIsUndoing();
    auto folderMap = noteToFolderIDs;

    auto moveNote = [state, folderMap,
                     recordEvents](const std::shared_ptr<SVNote>& note) -> std::shared_ptr<NSManagedObject> {
        auto noteContext = note->managedObjectContext();
        auto currentFolder = note->folder();
        auto folder =
            noteContext ? sv_existingObjectWithID<SVFolder>(lookUp(folderMap, note->objectID()), *noteContext)
                        : nullptr;
        const bool toScrapleaf = folder && folder->isScrapleafFolder();
        if (folder && folder->isSmartFolder()) {
            auto account = note->account();
            folder = account ? account->defaultFolder() : nullptr;
        }
        if (!folder) {
            SVOrganizingCoreDataLog().error("Unable to find folder to move note to: %@",
                                            NSAny(note->objectID()));
            state->notMoved(note, "its destination folder is gone");
            return nullptr;
        }
        // Decided on what the store holds now (the batch reads it afresh under the write lock):
        // a note deleted meanwhile, or moved away as copy then delete by a killed run or by
        // another process, is not copied again, and nothing goes into a folder deleted meanwhile.
        if (!SVNoteMayMoveToFolder(*note, *folder)) {
            state->pendingNotMovedIDs.push_back(note->objectID());
            return nullptr;
        }
        const std::string noteKey = SVObjectIDKey(note->objectID());
        state->pendingKeys.push_back(noteKey);
        if (currentFolder)
            state->previousFolderIDs[noteKey] = currentFolder->objectID();
        std::shared_ptr<SVNote> newObject;
        std::shared_ptr<NSManagedObject> result;
        if (!SVMoveDecision::shouldCopyThenDeleteWhenMovingObject(note, folder)) {
            note->setFolder(folder);
            setFolderModificationDate(*note, NSDate::now());
            markAsScrapleafIfNeeded(*note, toScrapleaf);
            note->updateChangeCount();
            state->placedFolderIDs[noteKey] = folder->objectID();
            newObject = note;
            result = note;
        } else if (note->isPasswordProtected()) {
            // The store copies a locked note sealed and removes the source itself; such a note is
            // not part of the undo.
            if (SVCryptor::isAuthenticatedForNote(*note)) {
                if (auto copy = createNoteFromNote(note, folder, true, true)) {
                    copy->setIsPinned(note->isPinned());
                    copy->setPreferredBackgroundType(note->preferredBackgroundType());
                    markAsScrapleafIfNeeded(*copy, toScrapleaf);
                    copy->updateChangeCount();
                    newObject = copy;
                }
            }
            if (!newObject)
                state->notMoved(note, "it is locked and not open");
            state->previousFolderIDs.erase(noteKey);
        } else {
            auto copy = SVNote::newEmptyNoteInFolder(folder);
            if (!copy || !copyValuesToNote(note, copy)) {
                // Without a whole copy the source stays where it is, untouched.
                SVDiscardUnsavedNote(copy);
                state->previousFolderIDs.erase(noteKey);
                SVOrganizingCoreDataLog().error("Not moving note %@: it could not be copied",
                                                note->shortLoggingDescription());
                state->pendingNotMovedIDs.push_back(note->objectID());
                return nullptr;
            }
            state->pendingCopies.emplace_back(noteKey, copy);
            copy->setFolder(folder);
            setFolderModificationDate(*copy, NSDate::now());
            markAsScrapleafIfNeeded(*copy, toScrapleaf);
            copy->updateChangeCount();
            SVMarkNoteAndAttachmentsForDeletion(*note);
            newObject = copy;
            result = note;
        }
        if (recordEvents) {
            if (auto action = SVCloudSyncingObjectMoveAction::make(note, currentFolder, folder, false)) {
                auto recorded = undoablyPersistActivityEventsForMoveAction(*action, note, newObject, nullptr);
                state->pendingEvents.insert(state->pendingEvents.end(), recorded.begin(), recorded.end());
            }
        }
        if (newObject)
            state->pendingMoved.push_back(newObject);
        return result;
    };

    // The move's inverse reads what the task did when it runs, not when it is registered: a redo
    // must register it while the undo manager is still redoing, before the task has run, or the
    // registration would count as a new action and throw the rest of the redo stack away.
    auto name = actionName;
    auto registerInverse = [self, state, name, folderMap, workerContext](NSUndoManager& undo) {
        undo.registerUndo(self, [self, state, name, folderMap, workerContext] {
            // Undo runs the removal of the recorded events before the move back, as two
            // registrations made in that order would.
            for (auto it = state->recordedEvents.rbegin(); it != state->recordedEvents.rend(); ++it) {
                auto holder = it->holder;
                auto record = it->record;
                workerContext->performBlockAndWait([&] {
                    (void)holder->removeWithCloudSyncingObjectActivityEvent(record);
                    (void)sv_save(*workerContext);
                });
            }
            undoablyUnmoveNoteIDs(*self, state->processedIDs, state->previousFolderIDs,
                                  state->placedFolderIDs, state->copyIDs, name, folderMap, workerContext);
        });
        undo.setActionName(name);
    };
    const bool redoing = SVSharedUndoManager().isRedoing();
    if (redoing)
        registerInverse(SVSharedUndoManager());
    auto completion = [state, redoing, registerInverse,
                       completionHandler](const std::optional<SVObjectIDs>& processedIDs,
                                          const std::shared_ptr<NSError>& error) {
        if (processedIDs)
            state->processedIDs = *processedIDs;
        if (!redoing && processedIDs && !processedIDs->empty()) {
            // One closed group, registered here on the main thread once the work is done.
            auto& undo = SVSharedUndoManager();
            undo.beginUndoGrouping();
            registerInverse(undo);
            undo.endUndoGrouping();
        }
        if (completionHandler)
            completionHandler(state->movedIDs, state->notMovedIDs, error);
    };
    return undoablyProcessNoteIDs(context, ids, SVBackgroundMoveProgressFormatString(), workerContext,
                                  moveNote, completion, observer,
                                  [state](bool saved) { state->batchEnded(saved); });
}

std::shared_ptr<SVLongRunningTaskController>
undoablyUnmoveNoteIDs(SVNoteContext& context, const SVObjectIDs& noteIDs,
                      const SVObjectIDMap& noteToPreviousFolderIDs,
                      const SVObjectIDMap& noteToPlacedFolderIDs, const SVObjectIDMap& originalToCopyNoteIDs,
                      const std::string& actionName, const SVObjectIDMap& noteToFolderIDsForRedo,
                      std::shared_ptr<NSManagedObjectContext> workerContext) {
    auto self = context.self<SVNoteContext>();
    SVSharedUndoManager().registerUndo(
        self, [self, noteIDs, noteToFolderIDsForRedo, actionName, workerContext] {
            undoablyMoveNoteIDs(*self, noteIDs, noteToFolderIDsForRedo, actionName, workerContext, nullptr);
        });
    auto previous = noteToPreviousFolderIDs;
    auto placed = noteToPlacedFolderIDs;
    auto copies = originalToCopyNoteIDs;
    auto unmoveNote = [previous, placed,
                       copies](const std::shared_ptr<SVNote>& note) -> std::shared_ptr<NSManagedObject> {
        auto noteContext = note->managedObjectContext();
        if (!noteContext)
            return nullptr;
        auto folder = sv_existingObjectWithID<SVFolder>(lookUp(previous, note->objectID()), *noteContext);
        if (folder && folder->isSmartFolder()) {
            SVOrganizingCoreDataLog().debug(kSVSmartFolderDestinationMessage);
            auto account = folder->account();
            folder = account ? account->defaultFolder() : nullptr;
        }
        if (!folder) {
            SVOrganizingCoreDataLog().error("Unable to find destination folder when moving note: %@",
                                            NSAny(note->objectID()));
            return nullptr;
        }
        // Only what the move itself did is taken back, and only while it still stands: a note or
        // copy that was deleted, moved, brought back or edited since (by this process or another)
        // stays as it is now, nothing goes back into a folder that was deleted meanwhile, and the
        // user is told which notes stayed.
        std::shared_ptr<SVNote> copy;
        if (auto copyID = lookUp(copies, note->objectID())) {
            copy = sv_existingObjectWithID<SVNote>(copyID, *noteContext);
            if (!copy) {
                SVOrganizingCoreDataLog().error("Unable to find copied note to delete");
                SVOrganizingRecordUndoRefusal("the note \"" + note->title() +
                                              "\" stays where it is: its copy is gone");
                return nullptr;
            }
        }
        // A plain move stands while the note is in the folder the move put it in.
        std::string placedIdentifier;
        if (!copy) {
            auto current = note->folder();
            placedIdentifier = current && sameObject(current, lookUp(placed, note->objectID()))
                                   ? current->identifier()
                                   : std::string("(elsewhere)");
        }
        if (auto refusal = SVMoveUndoRefusal(*note, copy.get(), folder.get(), placedIdentifier)) {
            SVOrganizingMoveLog().info("Not moving note %@ back: %@", note->shortLoggingDescription(),
                                       refusal->reason);
            SVOrganizingRecordUndoRefusal(refusal->reason);
            return nullptr;
        }
        if (copy) {
            SVUnmarkNoteAndAttachmentsForDeletion(*note);
            SVMarkNoteAndAttachmentsForDeletion(*copy);
        } else {
            note->setFolder(folder);
            setFolderModificationDate(*note, NSDate::now());
            note->updateChangeCount();
        }
        return note;
    };
    return undoablyProcessNoteIDs(context, noteIDs, SVBackgroundMoveProgressFormatString(), workerContext,
                                  unmoveNote, nullptr);
}

std::shared_ptr<SVLongRunningTaskController>
undoablyMoveNotes(SVNoteContext& context, const std::vector<std::shared_ptr<SVNote>>& notes,
                  const std::shared_ptr<SVFolder>& folder, const std::optional<std::string>& actionName,
                  std::shared_ptr<NSManagedObjectContext> workerContext,
                  const SVMovedNotesHandler& completionHandler, const SVNoteProcessingObserver& observer) {
    const std::string name =
        actionName ? *actionName : SVOrganizingLocalizedCountString("Move %lu Notes", notes.size());
    std::vector<std::shared_ptr<NSManagedObject>> objects(notes.begin(), notes.end());
    auto noteIDs = sv_permanentObjectIDsFromObjects(objects);
    auto folderID = folder ? sv_permanentObjectID(folder) : nullptr;
    SVObjectIDMap folderMap;
    for (auto& noteID : noteIDs)
        folderMap[SVObjectIDKey(noteID)] = folderID;
    auto folderContext = folder ? folder->managedObjectContext() : nullptr;
    return undoablyMoveNoteIDs(
        context, noteIDs, folderMap, name, std::move(workerContext),
        [folderContext, completionHandler](const SVObjectIDs& movedIDs, const SVObjectIDs& notMovedIDs,
                                           const std::shared_ptr<NSError>& error) {
            if (!completionHandler)
                return;
            std::vector<std::shared_ptr<SVNote>> moved;
            if (folderContext)
                folderContext->performBlockAndWait(
                    [&] { moved = sv_objectsFromObjectIDs<SVNote>(movedIDs, *folderContext); });
            completionHandler(moved, notMovedIDs, error);
        },
        observer);
}

void markNoteAndAttachmentsForDeletion(SVNoteContext&, const std::shared_ptr<SVNote>& note) {
    if (note)
        SVMarkNoteAndAttachmentsForDeletion(*note);
}

void unmarkNoteAndAttachmentsForDeletion(SVNoteContext&, const std::shared_ptr<SVNote>& note) {
    if (note)
        SVUnmarkNoteAndAttachmentsForDeletion(*note);
}
