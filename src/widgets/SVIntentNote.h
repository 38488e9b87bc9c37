#pragma once
// The note parameter of the note widget's intent. Its identifier is the absolute string of the
// note's application URL (either store); display string, subtitle and image serve the system's
// parameter picker.
#include "foundation/NSDate.h"
#include "intents/INObject.h"
#include "velloe_shared/SVNoteListSortUtilities.h"
#include "widgets/SVWidgetDateFormatting.h"
#include <memory>
#include <optional>
#include <string>

class NSManagedObject;

// What the options of one listing share, worked out once for the listing rather than for each
// note: the note list's sort type (a setting read from the preferences file), which decides the
// date an option shows, and the formatter of those dates.
struct SVIntentNoteListing {
    SVNoteListSortType sortType = SVNoteListSortUtilities::currentSortType();
    SVBriefDateFormatter dates;
};

class SVIntentNote : public INObject {
public:
    SVIntentNote(std::optional<std::string> identifier, std::string displayString)
        : INObject(std::move(identifier), std::move(displayString)) {}

    // Subtitle "<brief date>  <content info>" (two spaces; the date part is empty without a
    // date); image "badge.unread" when unread, else "person.crop.circle" when shared, else
    // "lock.fill" when locked, else "placeholdertext.fill".
    static std::shared_ptr<SVIntentNote> initWithIdentifier(std::optional<std::string> identifier,
                                                            std::string title, std::optional<NSDate> date,
                                                            const std::string& contentInfo, bool isLocked,
                                                            bool isShared, bool isUnread);
    static std::shared_ptr<SVIntentNote> initWithIdentifier(std::optional<std::string> identifier,
                                                            std::string title, std::optional<NSDate> date,
                                                            const std::string& contentInfo, bool isLocked,
                                                            bool isShared, bool isUnread,
                                                            const SVBriefDateFormatter& dates);

    // A parameter object for a note of either store, read on the note's context; nullptr for a
    // note hidden from widgets (silently) or an object that is no note (logged).
    static std::shared_ptr<SVIntentNote> initWithObject(const std::shared_ptr<NSManagedObject>& object);
    // The same, one of many options of `listing`.
    static std::shared_ptr<SVIntentNote> initWithObject(const std::shared_ptr<NSManagedObject>& object,
                                                        const SVIntentNoteListing& listing);
};
