#pragma once
// What a writer checks about the objects it writes into, under the store's write lock and just
// before it saves. Another program may have deleted, trashed or moved them since this one read
// them, and the store's own version check does not see it when this process took that change in
// already (its context merges what other programs save). The editor's save, the share, the
// organizing steps and their undo, the activity tool and the archive import ask the same
// questions (here and SVFolder::destinationRefusal), so that they answer alike.
//
//   auto lock = noteContext.lockForWriting();      // every writer takes it for its save
//   context.refreshAllObjects();                   // what the store holds now
//   if (auto refused = folder->destinationRefusal()) ... SVDestinationRefusalText(*refused, title) ...
//   ... change ...
//   context.save(); SVTidyAfterLockedSave(context);
#include "foundation/NSError.h"
#include "velloe_shared/SVStoreWriteLock.h"
#include <expected>
#include <memory>
#include <optional>
#include <string>

class NSManagedObjectContext;
class SVNote;
class SVNoteContext;

// What the store holds now about a note, read through a context of its own (nothing this process
// holds unsaved colours the answer).
struct SVStoredNotePlace {
    bool found = false;
    bool markedForDeletion = false; // deleted, or the original that a move to another account left
    bool inTrash = false;           // in Recently Deleted
    bool inDeletedFolder = false;   // its folder, a folder above it or its account is deleted
    std::string folderIdentifier;
    // Where the note went when a move to another account copied it and deleted this one: the
    // copy's identifier and "Account: Folder"; empty when no live copy is found.
    std::string copyIdentifier;
    std::string copyPlace;

    // Whether a write into the note reaches a note the user can still see where it was.
    bool isLive() const { return found && !markedForDeletion && !inTrash && !inDeletedFolder; }
    // Why it is not ("the note was deleted by another program", ...), naming the copy's place.
    std::string whyNotLive() const;
};

[[nodiscard]] SVStoredNotePlace SVStoredNotePlaceNow(SVNoteContext& noteContext,
                                                     const std::string& identifier);

// The store's write lock, held for a save that writes into `note`, once the store holds the note
// as live (SVStoredNotePlaceNow): a note another program deleted, trashed or moved to another
// account meanwhile answers an error saying so (whyNotLive), and the caller saves nothing, since
// what it wrote would land in a row no one sees. Nothing is held (and nothing asked) for a note not
// saved yet, or one of another store than the shared one. Every save of what is typed, pasted or
// dropped into a note, and every write of its tables, asks it; on the note's context's queue.
// `joinThisProcess`: for a worker thread's write that a holder of the lock in this process may be
// waiting for (a table's queued write): it shares that hold instead of waiting.
[[nodiscard]] std::expected<std::optional<SVStoreWriteLock>, NSError>
SVLockForWritingIntoNote(const SVNote& note, bool joinThisProcess = false);
// Saves the note's context under SVLockForWritingIntoNote; when it refuses, nothing is saved and
// the changes stay in the context.
[[nodiscard]] std::expected<void, NSError> SVSaveIntoLiveNote(const SVNote& note);

// The live copy that a move to another account made of `note` (same creation date and title, in
// another account, not deleted); nullptr when there is none. On the note's context's queue.
[[nodiscard]] std::shared_ptr<SVNote> SVLiveCopyOfMovedNote(const SVNote& note);

// What a save that wrote clears after itself, still under the store's write lock: the pending
// media files that a writer refused or killed meanwhile left behind (SVMedia). Every writer
// calls it after its save, so that such a file goes with the next save of any kind. On the
// context's queue.
void SVTidyAfterLockedSave(NSManagedObjectContext& context);
