#pragma once
// What notes of both stores (SVNote here, the older store's NFNote) answer to search, to the
// note list's sort order and to the widgets. The older store's note class adopts it too.
//
// Sort descriptors of SVNoteListSortUtilities name these attribute keys, which both stores'
// note entities carry: "isPinned" (Boolean), "modificationDate" and "creationDate" (Date),
// "title" (String).
#include "foundation/NSDate.h"
#include <optional>
#include <string>

extern const std::string kSVNoteIsPinnedKey;
extern const std::string kSVNoteModificationDateKey;
extern const std::string kSVNoteCreationDateKey;
extern const std::string kSVNoteTitleKey;

class SVSearchIndexableNote {
public:
    virtual ~SVSearchIndexableNote() = default;

    virtual std::string noteIdentifier() const = 0;
    virtual std::string title() const = 0;
    virtual std::optional<NSDate> noteCreationDate() const = 0;
    virtual std::optional<NSDate> noteModificationDate() const = 0;
    virtual bool isPinned() const { return false; }
    // The text search indexes for the note (never the text of a locked note).
    virtual std::string searchableString() = 0;
};
