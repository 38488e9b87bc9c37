/*
 * Turns the user's sort choice into sort descriptors for note lists and into the date shown with a
 * note. The app-wide choice lives in the settings and is read anew on each call, so nothing is
 * cached here. A folder's own choice, when set and valid, takes its place for the descriptors but
 * not for the date.
 */
#include "velloe_shared/SVNoteListSortUtilities.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/NSBundle.h"
#include "foundation/NSDateFormatter.h"
#include "foundation/NSString.h"
#include "foundation/NSStringFormat.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_shared/detail/SVStoreObjectSupport.h"
#include "velloe_support/SVSettingsUtilities.h"

namespace {

// Compares titles by locale and without regard to case. When either value is not a string, such as
// a missing title, the general comparison decides.
NSComparisonResult compareTitles(const NSAny& a, const NSAny& b) {
    auto first = a.string();
    auto second = b.string();
    if (!first || !second)
        return NSCompareValues(a, b);
    return NSString::localizedCaseInsensitiveCompare(*first, *second);
}

// Adds the main key first and the tie-breakers after it. Of two notes titled "Plan", modified at
// 10:00 and 12:00, the later comes first whichever way titles run. The identifier comes last, so
// notes equal in everything else keep a fixed order between fetches.
void appendOrder(std::vector<NSSortDescriptor>& descriptors, int16_t order, bool ascending) {
    switch (order) {
    case SVFolderNoteSortOrderCreationDate:
        descriptors.emplace_back(kSVNoteCreationDateKey, ascending);
        descriptors.emplace_back(kSVNoteModificationDateKey, false);
        break;
    case SVFolderNoteSortOrderTitle:
        descriptors.emplace_back(kSVNoteTitleKey, ascending, compareTitles);
        descriptors.emplace_back(kSVNoteModificationDateKey, false);
        break;
    default:
        descriptors.emplace_back(kSVNoteModificationDateKey, ascending);
        break;
    }
    descriptors.emplace_back(SVNoteStoreKey::identifier, true);
}

} // namespace

SVNoteListSortType SVNoteListSortUtilities::currentSortType() {
    NSAny value = SVSettingsUtilities::objectForKey(kSVNoteListSortTypeDefaultsKey);
    // A missing or non-numeric setting counts as 0 and, like an unknown number, gives the
    // modification date.
    switch (value.isNumber() ? value.integerValue() : 0) {
    case 1:
        return SVNoteListSortType::CreationDate;
    case 2:
        return SVNoteListSortType::Title;
    default:
        return SVNoteListSortType::ModificationDate;
    }
}

void SVNoteListSortUtilities::setCurrentSortType(SVNoteListSortType type) {
    // Stores the enum's number, which currentSortType() reads back as 1 or 2, so the enum and
    // those cases must change together. The notification goes out only after storing, when
    // observers can already read the new type.
    if (!SVSettingsUtilities::setObject(NSAny(static_cast<int64_t>(type)), kSVNoteListSortTypeDefaultsKey)) {
        SVStoreSupport::coreDataLog().error("Cannot store the note list sort type");
        return;
    }
    SVStoreSupport::post(SVNoteListSortTypeDidChangeNotification, NSAny());
}

std::vector<NSSortDescriptor>
SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(bool includingPinnedNotes) {
    return sortDescriptorsForCurrentTypeIncludingPinnedNotes(includingPinnedNotes, std::nullopt);
}

std::vector<NSSortDescriptor> SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(
    bool includingPinnedNotes, const std::optional<SVFolderCustomNoteSortType>& folderNoteSortType) {
    std::vector<NSSortDescriptor> descriptors;
    // Must be the first descriptor, so that pinned notes lead under any sort type; descending puts
    // true before false.
    if (includingPinnedNotes)
        descriptors.emplace_back(kSVNoteIsPinnedKey, false);
    // A folder setting with an order or direction beyond the known ones is passed over, and the
    // app-wide type applies.
    if (folderNoteSortType && !folderNoteSortType->isDefault() &&
        folderNoteSortType->order <= SVFolderNoteSortOrderTitle &&
        folderNoteSortType->direction <= SVFolderNoteSortDirectionDescending &&
        folderNoteSortType->direction >= 0) {
        appendOrder(descriptors, folderNoteSortType->order,
                    folderNoteSortType->direction == SVFolderNoteSortDirectionAscending);
        return descriptors;
    }
    // The app-wide type has no direction of its own: dates run newest first and titles ascending.
    switch (currentSortType()) {
    case SVNoteListSortType::CreationDate:
        appendOrder(descriptors, SVFolderNoteSortOrderCreationDate, false);
        break;
    case SVNoteListSortType::Title:
        appendOrder(descriptors, SVFolderNoteSortOrderTitle, true);
        break;
    case SVNoteListSortType::ModificationDate:
        appendOrder(descriptors, SVFolderNoteSortOrderModificationDate, false);
        break;
    }
    return descriptors;
}

std::optional<NSDate>
SVNoteListSortUtilities::dateForCurrentSortTypeForNote(const SVSearchIndexableNote& note) {
    // Sorting by title has no date of its own, so it shows the modification date.
    if (currentSortType() == SVNoteListSortType::CreationDate)
        return note.noteCreationDate();
    return note.noteModificationDate();
}

std::optional<std::string>
SVNoteListSortUtilities::dateForCurrentSortTypeAccessibilityStringForNote(const SVSearchIndexableNote& note) {
    auto date = dateForCurrentSortTypeForNote(note);
    if (!date)
        return std::nullopt;
    std::string text = NSDateFormatter::localizedStringFromDate(*date, NSDateFormatterStyle::LongStyle,
                                                                NSDateFormatterStyle::ShortStyle);
    // The wording follows the same test as the date above, so "Created" goes with the creation
    // date and "Edited" with the modification date.
    const char* format = currentSortType() == SVNoteListSortType::CreationDate ? "Created %@" : "Edited %@";
    return NSStringWithFormat(NSLocalizedString(format), text);
}

// The constants SVNoteListSortUtilities.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string kSVNoteListSortTypeDefaultsKey = "SVNoteListSortType";
