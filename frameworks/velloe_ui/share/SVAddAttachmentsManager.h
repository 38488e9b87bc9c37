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
// context saved (a failure is logged).
//
// Call the saves on the note's context queue (inside performBlockAndWait).
#include "foundation/NSAttributedString.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "velloe_ui/share/SVAddAttachmentsManagerAttachmentInfo.h"
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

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

    // What the last save did (for hosts and tests): attachments created or moved in, descriptions
    // left out for their size, and the save's error (nullptr after success).
    struct SaveResult {
        size_t insertedAttachmentCount = 0;
        size_t insertedTextCount = 0;
        std::vector<std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo>> skippedForSize;
        std::shared_ptr<NSError> error;
    };
    SaveResult lastSaveResult() const;

protected:
    // Writes one description into the note at `location`, answering the text inserted (an
    // attachment character or the content text; empty when nothing was inserted).
    virtual NSAttributedString insertionForAttachmentInfo(const SVAddAttachmentsManagerAttachmentInfo& info,
                                                          const std::shared_ptr<SVNote>& note,
                                                          SaveResult& result);

private:
    mutable std::mutex _mutex;
    std::shared_ptr<SVRWLock> _appendLock;
    SaveResult _lastSaveResult;
};
