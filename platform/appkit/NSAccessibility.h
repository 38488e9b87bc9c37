#pragma once
// Accessibility roles, notification names, and a recorder of posted notifications that tests read.
#include "foundation/NSAny.h"
#include "foundation/NSObject.h"
#include <memory>
#include <string>
#include <vector>

inline const std::string NSAccessibilityButtonRole = "AXButton";
inline const std::string NSAccessibilityCheckBoxRole = "AXCheckBox";
inline const std::string NSAccessibilityGroupRole = "AXGroup";
inline const std::string NSAccessibilityImageRole = "AXImage";
inline const std::string NSAccessibilityStaticTextRole = "AXStaticText";
inline const std::string NSAccessibilityTextFieldRole = "AXTextField";
inline const std::string NSAccessibilityTextAreaRole = "AXTextArea";
inline const std::string NSAccessibilityScrollAreaRole = "AXScrollArea";
inline const std::string NSAccessibilityScrollBarRole = "AXScrollBar";
inline const std::string NSAccessibilityProgressIndicatorRole = "AXProgressIndicator";
inline const std::string NSAccessibilityMenuRole = "AXMenu";
inline const std::string NSAccessibilityMenuItemRole = "AXMenuItem";
inline const std::string NSAccessibilityPopUpButtonRole = "AXPopUpButton";
inline const std::string NSAccessibilityWindowRole = "AXWindow";
inline const std::string NSAccessibilityUnknownRole = "AXUnknown";

inline const std::string NSAccessibilityLayoutChangedNotification = "AXLayoutChanged";
inline const std::string NSAccessibilityAnnouncementRequestedNotification = "AXAnnouncementRequested";
inline const std::string NSAccessibilityValueChangedNotification = "AXValueChanged";
inline const std::string NSAccessibilityFocusedUIElementChangedNotification = "AXFocusedUIElementChanged";
inline const std::string NSAccessibilitySelectedTextChangedNotification = "AXSelectedTextChanged";
inline const std::string NSAccessibilityAnnouncementKey = "AXAnnouncementKey";
inline const std::string NSAccessibilityPriorityKey = "AXPriorityKey";

struct NSAccessibilityPostedNotification {
    std::weak_ptr<NSObject> element;
    std::string name;
    NSDictionary userInfo;
};

void NSAccessibilityPostNotification(const std::shared_ptr<NSObject>& element, const std::string& name);
void NSAccessibilityPostNotificationWithUserInfo(const std::shared_ptr<NSObject>& element,
                                                 const std::string& name, NSDictionary userInfo);
// Notifications posted so far in this process (main thread), oldest first.
std::vector<NSAccessibilityPostedNotification> NSAccessibilityPostedNotifications();
void NSAccessibilityClearPostedNotifications();
