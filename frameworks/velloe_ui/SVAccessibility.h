#pragma once
// Accessibility helpers of note views: joining spoken parts, announcements (recorded, so that
// tests and hosts can read what would have been spoken) and whether accessibility clients are
// active.
#include "foundation/NSObject.h"
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The user-info key of a layout-changed notification: the element that should take the focus.
extern const std::string SVAccessibilityElementToFocusForLayoutChangeKey;

// The parts that are present and not empty, joined with ", ".
std::string SVAccessibilityStringForVariables(const std::vector<std::optional<std::string>>& parts);

struct SVAccessibilityAnnouncement {
    std::string announcement;
    bool highPriority = false;
    std::weak_ptr<NSObject> element; // the window or view it was posted for
};
// Posts an announcement for an element (a window or view); empty texts are not posted.
void SVAccessibilityPostHighPriorityAnnouncementNotification(const std::shared_ptr<NSObject>& element,
                                                             const std::string& announcement);
void SVAccessibilityPostAnnouncementNotification(const std::shared_ptr<NSObject>& element,
                                                 const std::string& announcement);
// The announcements posted so far, oldest first; and clearing them.
std::vector<SVAccessibilityAnnouncement> standin_SVAccessibilityRecordedAnnouncements();
void standin_SVAccessibilityClearRecordedAnnouncements();

// Whether an accessibility client (a screen reader) needs accessibility elements. NO unless a
// host or test says otherwise.
bool SVAccessibilityNeedsAccessibilityElements();
void SVAccessibilitySetNeedsAccessibilityElements(bool needs);
