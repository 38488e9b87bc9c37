#pragma once
// Puts attachment descriptions and text into a note: into an existing note, or into a new note it
// makes in a folder. Both saves do their store work in one overridable step,
// saveAttachments(attachments, note, textBefore, textAfter, fetchFirst), so that a subclass can
// wrap every write (an inter-process lock, for example).
//
// What a save writes, at the end of the note (before the note's closing empty line, when its
// text ends with two line breaks), each part on a paragraph of its own in the note's default
// style:
//   textBefore;
//   for each description in order: its link attachment (moved out of the note it was made in);
//   a new attachment with the media file or bytes, or with the image as JPEG; a map attachment
//   for map metadata; or its content text;
//   textAfter.
// Texts keep their characters and take the note's default paragraph style (attributes of other
// programs mean nothing to the note's text model). A description's media larger than the note
// allows (attachmentExceedsMaxSizeAllowed) is left out and logged; descriptions with nothing to
// insert are skipped. Then the note's modification date is set, its change counted, and its
// context saved.
//
// A save writes all it can or nothing: when the note is gone or cannot be changed, the folder of
// a new note takes no notes, the note would pass its attachment count or text length, or the
// store refuses the save, nothing of it stays in the context and lastSaveResult() says why. A new
// note is kept only when something was written into it. Pictures are stored with their pixel
// size.
//
// Call the saves on the note's context queue (inside performBlockAndWait).
#include "foundation/NSAttributedString.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "velloe_ui/share/SVAddAttachmentsManagerAttachmentInfo.h"
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class SVAttachment;
class SVFolder;
class SVNote;
class SVRWLock;

class SVAddAttachmentsManager : public NSObject {
public:
    SVAddAttachmentsManager() = default;
    ~SVAddAttachmentsManager() override = default;

    // A new note in the folder holding the descriptions and texts; nullptr without a folder, for
    // the trash, or when the folder takes no new notes. The write goes through the overridable step with
    // fetchFirst false (a new note has nothing to read back).
    virtual std::shared_ptr<SVNote>
    saveAttachmentsToNewNote(const SVAddAttachmentsManagerAttachmentInfos& attachments,
                             const std::shared_ptr<SVFolder>& folder,
                             const std::shared_ptr<NSAttributedString>& textBefore,
                             const std::shared_ptr<NSAttributedString>& textAfter);
    // Adds the descriptions and texts to an existing note, through the overridable step with
    // fetchFirst true.
    virtual void saveAttachments(const SVAddAttachmentsManagerAttachmentInfos& attachments,
                                 const std::shared_ptr<SVNote>& note,
                                 const std::shared_ptr<NSAttributedString>& textBefore,
                                 const std::shared_ptr<NSAttributedString>& textAfter);
    // The store write. With fetchFirst the note is read again from the store first, so that text
    // another process saved meanwhile is kept. A subclass that overrides this overload brings the
    // other back with `using SVAddAttachmentsManager::saveAttachments;`.
    virtual void saveAttachments(const SVAddAttachmentsManagerAttachmentInfos& attachments,
                                 const std::shared_ptr<SVNote>& note,
                                 const std::shared_ptr<NSAttributedString>& textBefore,
                                 const std::shared_ptr<NSAttributedString>& textAfter, bool fetchFirst);

    // The lock that guards a list of descriptions while it fills; nil until a subclass makes one.
    std::shared_ptr<SVRWLock> appendLock() const;
    void setAppendLock(std::shared_ptr<SVRWLock> lock);

    // Whether a description becomes an attachment of the note (a link, media, an image or a map
    // item); content text alone does not.
    static bool becomesAttachment(const SVAddAttachmentsManagerAttachmentInfo& info);
    // The number of descriptions that become attachments.
    static NSUInteger attachmentCount(const SVAddAttachmentsManagerAttachmentInfos& attachments);
    // The UTF-16 length a save adds to a note whose text is `currentText`: every text and
    // description it writes (one unit per attachment) and the line breaks between them. An upper
    // bound: a description that turns out to be too large or unreadable writes less.
    static NSUInteger lengthOfInsertion(const SVAddAttachmentsManagerAttachmentInfos& attachments,
                                        const std::shared_ptr<NSAttributedString>& textBefore,
                                        const std::shared_ptr<NSAttributedString>& textAfter,
                                        const std::u16string& currentText);

    // What the last save did (for the share sheet, hosts and tests).
    struct SaveResult {
        // The note written to; nullptr when the save wrote nothing (a new note is then not kept).
        std::shared_ptr<SVNote> note;
        size_t insertedAttachmentCount = 0;
        // Texts written: the texts before and after and descriptions' content texts.
        size_t insertedTextCount = 0;
        // Descriptions left out because their media is larger than a note allows.
        std::vector<std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo>> skippedForSize;
        // Descriptions that could not be written (a file that cannot be read, media that cannot
        // be stored, a link that is gone).
        std::vector<std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo>> failed;
        // Every description left out (too large or not written), in the order met, with why in
        // words ("too large: 101 MB, at most 100 MB", "changed while it was read", "File too large").
        struct NotSaved {
            std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo> info;
            std::string reason;
        };
        std::vector<NotSaved> notSaved;
        // Why nothing was written (nullptr when the save went through): SVErrorDomain with
        // NSFileNoSuchFileError (the note or folder is gone), SVErrorCodeNoteLocked (the note or
        // folder cannot be changed), SVErrorCodeTooManyAttachments, SVErrorCodeNoteLengthExceeded,
        // SVErrorCodeNoteDataCorrupt, or the store's error.
        std::shared_ptr<NSError> error;
        size_t writtenCount() const { return insertedAttachmentCount + insertedTextCount; }
    };
    SaveResult lastSaveResult() const;

protected:
    // Writes one description into the note at `location`, answering the text inserted (an
    // attachment character or the content text; empty when nothing was inserted).
    // Attachments it makes go into `made`, links it moves into `moved` with their former note, so
    // that a failed save can take them back.
    struct Undo {
        std::vector<std::shared_ptr<SVAttachment>> made;
        std::vector<std::pair<std::shared_ptr<SVAttachment>, std::shared_ptr<SVNote>>> moved;
    };
    virtual NSAttributedString insertionForAttachmentInfo(const SVAddAttachmentsManagerAttachmentInfo& info,
                                                          const std::shared_ptr<SVNote>& note,
                                                          SaveResult& result, Undo& undo);

private:
    mutable std::mutex _mutex;
    std::shared_ptr<SVRWLock> _appendLock;
    SaveResult _lastSaveResult;
};
