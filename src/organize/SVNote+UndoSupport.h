#pragma once
// The undoable note operations: changing a note's folder, duplicating, trashing or deleting, and
// copying a note's values into another note.
#include <memory>
#include <optional>
#include <string>
#include <vector>

class SVFolder;
class SVNote;

// Whether the note may go into the folder: neither may be marked for deletion (a deleted note
// put in a folder comes back as a live copy across accounts; a note put in a deleted folder is
// hidden with it). Says why in the log when not.
bool SVNoteMayMoveToFolder(const SVNote& note, const SVFolder& folder);
// Why a move of `note` out of `previousFolder` can no longer be taken back, or nothing while it
// stands as the move left it. `copy` is the note that a move copying it and deleting the original
// made (nullptr for a plain move); `placedFolderIdentifier` is where the move put the note or copy
// (empty: anywhere). Taking back a move someone changed since would undo their change too: a note
// deleted, moved or restored since, a folder it came from deleted since, or a copy edited since
// (its text, title or date differ from the original's, which a deletion freezes) stays as it is.
// The reason names the note.
struct SVMoveUndoRefused {
    bool editedSince = false; // the copy was edited (else deleted, moved, restored, or a folder went)
    std::string reason;
};
std::optional<SVMoveUndoRefused> SVMoveUndoRefusal(SVNote& note, SVNote* copy, const SVFolder* previousFolder,
                                                   const std::string& placedFolderIdentifier);
// Says that an undo left a note as it is (SVMoveUndoRefusal's reason): the program that ran the
// undo takes the reasons and tells the user, so that no undo is silently partial. Any thread.
void SVOrganizingRecordUndoRefusal(std::string reason);
std::vector<std::string> SVOrganizingTakeUndoRefusals();
// Moves the note into the folder ("Move Note", or "Trash Note" into or out of the trash); a smart
// folder sends it to its account's default folder. Nothing happens when the note may not move
// there (SVNoteMayMoveToFolder).
void undoablySetFolder(const std::shared_ptr<SVNote>& note, const std::shared_ptr<SVFolder>& folder);
// Copies the values and the text (with new attachments) into `target`; false when the text was
// not copied (the target then keeps its old text).
[[nodiscard]] bool copyValuesToNote(const std::shared_ptr<SVNote>& source,
                                    const std::shared_ptr<SVNote>& target);
// "Duplicate Notes": copies in the first note's folder; empty when any note cannot be duplicated.
std::vector<std::shared_ptr<SVNote>>
undoablyDuplicateNotes(const std::vector<std::shared_ptr<SVNote>>& notes);
// "Duplicate Note": the copy, or nullptr.
std::shared_ptr<SVNote> undoablyDuplicate(const std::shared_ptr<SVNote>& note);
// Trashes the note, or deletes it when it is empty or in the trash. A note of a share owned by
// someone else leaves the user's hands without undo; for one in a folder shared by someone else
// the copy made in the user's trash is answered.
std::shared_ptr<SVNote> undoablyTrashOrDelete(const std::shared_ptr<SVNote>& note);
// Replaces a note deleted across zones by a copy in the folder (no undo). The note stays when
// its copy could not be made.
void unmarkCrossZoneDeletionAndDeleteNote(const std::shared_ptr<SVNote>& note,
                                          const std::shared_ptr<SVFolder>& originalFolder);
