#pragma once
// Moving many notes at once off the caller's context: the notes travel as permanent object IDs,
// each is fetched and moved in a worker context under a long-running task with progress, and
// the finished move is registered as one closed undo group, on the main thread, when the task
// completes. Undo and redo run the same way, by IDs. A cancelled task keeps (and saves) what it
// did before the cancellation; a failed save keeps nothing of its batch and is reported.
#include "coredata/Forward.h"
#include "foundation/NSError.h"
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSManagedObject;
class NSProgress;
class SVFolder;
class SVLongRunningTaskController;
class SVNote;
class SVNoteContext;

using SVObjectIDs = std::vector<std::shared_ptr<NSManagedObjectID>>;
// Keyed by the URI form of a permanent object ID.
using SVObjectIDMap = std::map<std::string, std::shared_ptr<NSManagedObjectID>>;

// "Moving note %ld of %ld…"
std::string SVBackgroundMoveProgressFormatString();

// Called on the worker after each note has been counted (tests and tools cancel through it).
using SVNoteProcessingObserver = std::function<void(NSProgress& progress)>;
using SVProcessNoteBlock =
    std::function<std::shared_ptr<NSManagedObject>(const std::shared_ptr<SVNote>& note)>;
// The processed IDs (nullopt when the task did not run to its end) and the error of a failed
// save (then nothing was kept).
using SVProcessedNoteIDsHandler = std::function<void(const std::optional<SVObjectIDs>& processedIDs,
                                                     const std::shared_ptr<NSError>& error)>;
// The notes in their new places, the notes the move did not move (a note or destination marked
// for deletion, a note that could not be copied, a locked note that is not open) and the error
// of a failed save.
using SVMovedNoteIDsHandler = std::function<void(const SVObjectIDs& movedIDs, const SVObjectIDs& notMovedIDs,
                                                 const std::shared_ptr<NSError>& error)>;
using SVMovedNotesHandler =
    std::function<void(const std::vector<std::shared_ptr<SVNote>>& notes, const SVObjectIDs& notMovedIDs,
                       const std::shared_ptr<NSError>& error)>;

// How many notes the worker processes between two saves.
inline constexpr size_t kSVNoteProcessingBatchSize = 256;

// Runs the block for each note in a long-running task on the worker context (the snapshot
// context when none is given), saving after every batch and at the end; `batchEnded` hears, on
// the worker, whether each batch was saved. Each batch runs under the store's write lock on the
// store's latest values; a batch whose save meets changes made meanwhile is rolled back and run
// again. A failed save rolls its batch back and ends the task: the handler gets the notes of the
// saved batches and the error. Answers the task's controller.
std::shared_ptr<SVLongRunningTaskController> undoablyProcessNoteIDs(
    SVNoteContext& context, const SVObjectIDs& noteIDs, const std::string& progressFormatString,
    std::shared_ptr<NSManagedObjectContext> workerContext, const SVProcessNoteBlock& processNoteBlock,
    const SVProcessedNoteIDsHandler& completionHandler, const SVNoteProcessingObserver& observer = nullptr,
    const std::function<void(bool saved)>& batchEnded = nullptr);

// Moves each note (once, however often it is listed) to the folder its ID maps to ("Move %lu
// Notes" unless named); the handler gets the IDs of the notes in their new places (copies for
// moves done as copy then delete) and of those not moved. A note marked for deletion, or whose
// destination is, is not moved.
std::shared_ptr<SVLongRunningTaskController>
undoablyMoveNoteIDs(SVNoteContext& context, const SVObjectIDs& noteIDs, const SVObjectIDMap& noteToFolderIDs,
                    const std::string& actionName, std::shared_ptr<NSManagedObjectContext> workerContext,
                    const SVMovedNoteIDsHandler& completionHandler,
                    const SVNoteProcessingObserver& observer = nullptr);
// The inverse of a move: each processed note back to its previous folder (a note moved as copy
// then delete is unmarked and its copy marked for deletion). A note still in the folder the move
// placed it in goes back; one whose copy is in the copy map comes back while its copy stands; any
// other (deleted, moved or restored since) stays as it is. Registers the redo at once.
std::shared_ptr<SVLongRunningTaskController>
undoablyUnmoveNoteIDs(SVNoteContext& context, const SVObjectIDs& noteIDs,
                      const SVObjectIDMap& noteToPreviousFolderIDs,
                      const SVObjectIDMap& noteToPlacedFolderIDs, const SVObjectIDMap& originalToCopyNoteIDs,
                      const std::string& actionName, const SVObjectIDMap& noteToFolderIDsForRedo,
                      std::shared_ptr<NSManagedObjectContext> workerContext);
// Every note to one folder; the handler gets the notes in their new places, as objects of the
// folder's context. The notes and the folder must be saved (the worker finds them in the store).
std::shared_ptr<SVLongRunningTaskController>
undoablyMoveNotes(SVNoteContext& context, const std::vector<std::shared_ptr<SVNote>>& notes,
                  const std::shared_ptr<SVFolder>& folder, const std::optional<std::string>& actionName,
                  std::shared_ptr<NSManagedObjectContext> workerContext,
                  const SVMovedNotesHandler& completionHandler,
                  const SVNoteProcessingObserver& observer = nullptr);

void markNoteAndAttachmentsForDeletion(SVNoteContext& context, const std::shared_ptr<SVNote>& note);
void unmarkNoteAndAttachmentsForDeletion(SVNoteContext& context, const std::shared_ptr<SVNote>& note);

// How many of these tasks (moves, unmoves, other note processing) are running in the process:
// counted from the start until their completion has run on the main queue.
size_t SVOrganizingRunningTaskCount();

// The key of an ID in the maps above.
std::string SVObjectIDKey(const std::shared_ptr<NSManagedObjectID>& objectID);
