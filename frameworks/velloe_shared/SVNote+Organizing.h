#pragma once
// What the store offers the organizing operations about notes: copies (a locked note is copied
// sealed, through SVCryptor), emptiness, the trash a deleted note goes to, which notes may be
// deleted or duplicated, Scrapleaf marks, the folder modification date and the older store's
// import hash.
#include "foundation/NSDate.h"
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSManagedObject;
class NSAny;
class SVFolder;
class SVNote;

// When the note was last put into another folder.
std::optional<NSDate> folderModificationDate(const SVNote& note);
void setFolderModificationDate(SVNote& note, std::optional<NSDate> date);

// The content hash of a note imported from the older store (nullopt for notes made here). Such a
// note needs a tombstone when it is deleted, so that the import does not bring it back.
std::optional<std::string> legacyContentHashAtImport(const SVNote& note);
void setLegacyContentHashAtImport(SVNote& note, const std::optional<std::string>& hash);
bool requiresLegacyTombstoneAfterDeletion(const SVNote& note);

// No text but white space and no visible attachment. A locked note is never empty (its text
// cannot be read to tell).
bool isEmptyNote(SVNote& note);
// The folder a trashed note goes to: its account's trash folder, made when missing.
std::shared_ptr<SVFolder> trashFolderIfDeleted(const SVNote& note);
// A note may be deleted unless it lies in a folder shared read-only with the user (it is not
// the user's to remove from there).
bool isDeletableNote(const SVNote& note);
bool containsUndeletableNotes(const std::vector<std::shared_ptr<SVNote>>& notes);
// A note may be duplicated when it is not deleted, has a folder, is not shared read-only, and,
// when locked, is open in this process.
bool isDuplicatable(const SVNote& note);
bool containsUnduplicatableNotes(const std::vector<std::shared_ptr<SVNote>>& notes);

// Makes the note a Scrapleaf note (or an ordinary one) when it is not one already; a change is
// counted for syncing.
void markAsScrapleafIfNeeded(SVNote& note, bool isScrapleaf);

// A copy of a locked note in the folder, made through SVCryptor: the copy keeps the source's
// key (the same passphrase opens it), its text and attachments are sealed again under the copy,
// and no clear byte is ever written. The source must be open in this process (nullptr
// otherwise). With `removingOriginalNote`, the source and its attachments are marked for
// deletion. A note that is not locked is copied the same way, in the clear.
std::shared_ptr<SVNote> createNoteFromNote(const std::shared_ptr<SVNote>& source,
                                           const std::shared_ptr<SVFolder>& folder, bool isPasswordProtected,
                                           bool removingOriginalNote);

// Copies the values and the text (with new attachments made from the source's) from `source`
// into `target`. Answers whether the text was copied; `errorDescription` gets the reason when
// rebuilding the text for the target failed (not when the source's text cannot be read).
bool SVCopyNoteValuesAndText(SVNote& source, const std::shared_ptr<SVNote>& target,
                             std::string* errorDescription = nullptr);

// Plain deletion marks of a note with its attachments (not undoable): the attachments not yet
// marked are deleted, the note is marked and, when it came from the older store, gets its
// tombstone. Unmarking brings back the note, every attachment with its media and preview images,
// and removes the tombstone; each attachment's preview images are announced again after the
// next save.
void SVMarkNoteAndAttachmentsForDeletion(SVNote& note);
void SVUnmarkNoteAndAttachmentsForDeletion(SVNote& note);

// Posts on the default center from the main queue (soon, or after the object's context next
// saves).
void sv_postNotificationOnMainThreadWithName(const std::string& name, const NSAny& object);
void sv_postNotificationOnMainThreadAfterSaveWithName(const std::string& name,
                                                      const std::shared_ptr<NSManagedObject>& object);

// Removes a note made in this context that must not be kept (a copy that could not be finished),
// with the attachments and media made for it.
void SVDiscardUnsavedNote(const std::shared_ptr<SVNote>& note);
