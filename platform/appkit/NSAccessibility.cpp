#include "appkit/NSAccessibility.h"

#include <mutex>

namespace {
struct Recorder {
    std::mutex mutex;
    std::vector<NSAccessibilityPostedNotification> posted;
};
Recorder& recorder() {
    static Recorder r;
    return r;
}
} // namespace

void NSAccessibilityPostNotification(const std::shared_ptr<NSObject>& element, const std::string& name) {
    NSAccessibilityPostNotificationWithUserInfo(element, name, {});
}

void NSAccessibilityPostNotificationWithUserInfo(const std::shared_ptr<NSObject>& element,
                                                 const std::string& name, NSDictionary userInfo) {
    auto& r = recorder();
    std::lock_guard lock(r.mutex);
    r.posted.push_back({element, name, std::move(userInfo)});
}

std::vector<NSAccessibilityPostedNotification> NSAccessibilityPostedNotifications() {
    auto& r = recorder();
    std::lock_guard lock(r.mutex);
    return r.posted;
}

void NSAccessibilityClearPostedNotifications() {
    auto& r = recorder();
    std::lock_guard lock(r.mutex);
    r.posted.clear();
}
