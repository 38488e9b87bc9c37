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
#include "velloe_shared/crypto/SVCryptor.h"
#include <atomic>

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
    SVObjectIDMap previousFolderIDs;
    SVObjectIDMap copyIDs;
    SVObjectIDs movedIDs;
    // The IDs the task processed, known once it completes.
    SVObjectIDs processedIDs;
    std::vector<SVRecordedActivityEvent> recordedEvents;
    // Of the batch not yet saved.
    SVObjectIDs pendingMovedIDs;
    std::vector<SVRecordedActivityEvent> pendingEvents;

    void batchEnded(bool saved) {
        if (saved) {
            movedIDs.insert(movedIDs.end(), pendingMovedIDs.begin(), pendingMovedIDs.end());
            recordedEvents.insert(recordedEvents.end(), pendingEvents.begin(), pendingEvents.end());
        }
        pendingMovedIDs.clear();
        pendingEvents.clear();
    }
};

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
    ++gRunningTasks;
    controller->startTask(
        [workerContext, ids, processNoteBlock, observer, batchEnded, result](NSProgress& progress) {
            progress.setTotalUnitCount(static_cast<int64_t>(ids.size()));
            progress.setCompletedUnitCount(0);
            if (!workerContext)
                return;
            workerContext->performBlockAndWait([&] {
                // Saved in batches: each save's merge is one short turn of the main queue, and
                // what a batch did is kept only once it is in the store, by ID: the objects of a
                // saved batch are let go, so the worker holds one batch of notes, not all of them.
                SVObjectIDs kept;
                std::vector<std::shared_ptr<NSManagedObject>> pending;
                auto endBatch = [&]() -> bool {
                    bool saved = true;
                    if (!sv_isMainThreadContext(*workerContext) && workerContext->hasChanges()) {
                        auto written = workerContext->save();
                        if (!written) {
                            SVOrganizingCoreDataLog().error("Error while saving after processing notes.");
                            // This batch did not reach the store: drop it here too, and say so.
                            workerContext->rollback();
                            result->error = std::make_shared<NSError>(written.error());
                            saved = false;
                        }
                    }
                    if (saved) {
                        auto ids = sv_permanentObjectIDsFromObjects(pending);
                        kept.insert(kept.end(), ids.begin(), ids.end());
                        waitForTheMainQueueToTakeTheMerge();
                    }
                    pending.clear();
                    if (batchEnded)
                        batchEnded(saved);
                    return saved;
                };
                int64_t counter = 0;
                size_t inBatch = 0;
                bool failed = false;
                for (auto& noteID : ids) {
                    if (progress.isCancelled())
                        break;
                    ++counter;
                    if (auto note = sv_existingObjectWithID<SVNote>(noteID, *workerContext)) {
                        if (auto processed = processNoteBlock ? processNoteBlock(note) : nullptr)
                            pending.push_back(std::move(processed));
                    } else {
                        SVOrganizingMoveLog().info(
                            "Cannot retrieve note to be processed — skipping {objectID: %@}", NSAny(noteID));
                    }
                    progress.setCompletedUnitCount(counter);
                    if (observer)
                        observer(progress);
                    if (++inBatch == kSVNoteProcessingBatchSize) {
                        inBatch = 0;
                        if (!endBatch()) {
                            failed = true;
                            break;
                        }
                    }
                }
                if (!failed)
                    (void)endBatch();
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
            return nullptr;
        }
        const std::string noteKey = SVObjectIDKey(note->objectID());
        if (currentFolder)
            state->previousFolderIDs[noteKey] = currentFolder->objectID();
        std::shared_ptr<SVNote> newObject;
        std::shared_ptr<NSManagedObject> result;
        if (!SVMoveDecision::shouldCopyThenDeleteWhenMovingObject(note, folder)) {
            note->setFolder(folder);
            setFolderModificationDate(*note, NSDate::now());
            markAsScrapleafIfNeeded(*note, toScrapleaf);
            note->updateChangeCount();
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
            state->previousFolderIDs.erase(noteKey);
        } else {
            auto copy = SVNote::newEmptyNoteInFolder(folder);
            auto copyID = copy ? sv_permanentObjectID(copy) : nullptr;
            if (!copy || !copyID || !copyValuesToNote(note, copy)) {
                // Without a whole copy the source stays where it is, untouched.
                SVDiscardUnsavedNote(copy);
                state->previousFolderIDs.erase(noteKey);
                SVOrganizingCoreDataLog().error("Not moving note %@: it could not be copied",
                                                note->shortLoggingDescription());
                return nullptr;
            }
            state->copyIDs[noteKey] = copyID;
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
            state->pendingMovedIDs.push_back(sv_permanentObjectID(newObject));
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
            undoablyUnmoveNoteIDs(*self, state->processedIDs, state->previousFolderIDs, state->copyIDs, name,
                                  folderMap, workerContext);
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
            completionHandler(state->movedIDs, error);
    };
    return undoablyProcessNoteIDs(context, noteIDs, SVBackgroundMoveProgressFormatString(), workerContext,
                                  moveNote, completion, observer,
                                  [state](bool saved) { state->batchEnded(saved); });
}

std::shared_ptr<SVLongRunningTaskController> undoablyUnmoveNoteIDs(
    SVNoteContext& context, const SVObjectIDs& noteIDs, const SVObjectIDMap& noteToPreviousFolderIDs,
    const SVObjectIDMap& originalToCopyNoteIDs, const std::string& actionName,
    const SVObjectIDMap& noteToFolderIDsForRedo, std::shared_ptr<NSManagedObjectContext> workerContext) {
    auto self = context.self<SVNoteContext>();
    SVSharedUndoManager().registerUndo(
        self, [self, noteIDs, noteToFolderIDsForRedo, actionName, workerContext] {
            undoablyMoveNoteIDs(*self, noteIDs, noteToFolderIDsForRedo, actionName, workerContext, nullptr);
        });
    auto previous = noteToPreviousFolderIDs;
    auto copies = originalToCopyNoteIDs;
    auto unmoveNote = [previous,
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
        if (note->markedForDeletion()) {
            auto copy = sv_existingObjectWithID<SVNote>(lookUp(copies, note->objectID()), *noteContext);
            SVUnmarkNoteAndAttachmentsForDeletion(*note);
            if (copy)
                SVMarkNoteAndAttachmentsForDeletion(*copy);
            else
                SVOrganizingCoreDataLog().error("Unable to find copied note to delete");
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
        [folderContext, completionHandler](const SVObjectIDs& movedIDs,
                                           const std::shared_ptr<NSError>& error) {
            if (!completionHandler)
                return;
            std::vector<std::shared_ptr<SVNote>> moved;
            if (folderContext)
                folderContext->performBlockAndWait(
                    [&] { moved = sv_objectsFromObjectIDs<SVNote>(movedIDs, *folderContext); });
            completionHandler(moved, error);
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
