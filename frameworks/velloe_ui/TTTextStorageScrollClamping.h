#pragma once
// How a note's text storage keeps the views that show it from jumping: it posts
// TTNSTextStorageWillProcessEditingNotification (object: the storage) at the start of processing
// each edit, with the edited range, the change in length and the edit mask; and it brackets its
// styling fix-up after an edit with the hooks of the views of its layout managers that adopt
// TTTextStorageScrollClampingDelegate.
#include "foundation/NSAny.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSRange.h"
#include <optional>
#include <string>

extern const NSNotificationName TTNSTextStorageWillProcessEditingNotification;
extern const std::string kSVTTEditedRangeNotificationKey;
extern const std::string kSVTTChangeInLengthNotificationKey;
extern const std::string kSVTTEditedMaskNotificationKey;

// A range as a user-info value: [location, length]; nullopt for any other value.
NSAny TTRangeValue(NSRange range);
std::optional<NSRange> TTRangeFromValue(const NSAny& value);

class TTTextStorageScrollClampingDelegate {
public:
    virtual ~TTTextStorageScrollClampingDelegate() = default;
    virtual void clampTextView() = 0;
    virtual void unclampTextView() = 0;
    // Around the styling fix-up that follows an edit.
    virtual void willBeginPostLayoutFixupAfterEditing() = 0;
    virtual void didEndPostLayoutFixupAfterEditing() = 0;
};
