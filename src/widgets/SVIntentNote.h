#pragma once
// The note parameter of the note widget's intent. Its identifier is the absolute string of the
// note's application URL (either store); display string, subtitle and image serve the system's
// parameter picker.
#include "foundation/NSDate.h"
#include "intents/INObject.h"
#include <memory>
#include <optional>
#include <string>

class NSManagedObject;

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

    // A parameter object for a note of either store, read on the note's context; nullptr for a
    // note hidden from widgets (silently) or an object that is no note (logged).
    static std::shared_ptr<SVIntentNote> initWithObject(const std::shared_ptr<NSManagedObject>& object);
};
