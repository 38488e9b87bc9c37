#pragma once
// The application's note list order: the current sort type is a setting of the application
// ("SVNoteListSortType" in its preferences domain: 0 by date edited, 1 by date created, 2 by
// title; anything else reads as 0). Sort descriptors name the keys of SVSearchIndexableNote.h, so
// they order notes of both stores.
#include "coredata/NSSortDescriptor.h"
#include "foundation/NSDate.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVSearchIndexableNote.h"
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class SVNoteListSortType : int64_t {
    ModificationDate = 0,
    CreationDate = 1,
    Title = 2,
};

extern const std::string kSVNoteListSortTypeDefaultsKey;

class SVNoteListSortUtilities {
public:
    static SVNoteListSortType currentSortType();
    // Stores the setting and posts SVNoteListSortTypeDidChangeNotification.
    static void setCurrentSortType(SVNoteListSortType type);

    // The current order: dates newest first, titles A to Z (case-insensitive), ties broken by
    // date edited and then identifier. With pinned notes, pinned ones come first.
    static std::vector<NSSortDescriptor>
    sortDescriptorsForCurrentTypeIncludingPinnedNotes(bool includingPinnedNotes);
    // As above, but a folder's own order wins when it has one that is not the default.
    static std::vector<NSSortDescriptor> sortDescriptorsForCurrentTypeIncludingPinnedNotes(
        bool includingPinnedNotes, const std::optional<SVFolderCustomNoteSortType>& folderNoteSortType);

    // The date a list sorted by the current type shows for the note: its creation date when
    // sorted by date created, else its modification date.
    static std::optional<NSDate> dateForCurrentSortTypeForNote(const SVSearchIndexableNote& note);
    // That date as spoken text ("Edited 5 March 2024 at 14:07", "Created ..."); nullopt without
    // a date.
    static std::optional<std::string>
    dateForCurrentSortTypeAccessibilityStringForNote(const SVSearchIndexableNote& note);
};
