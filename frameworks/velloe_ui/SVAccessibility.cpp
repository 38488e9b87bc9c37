/*
 * Collects announcements in one process-wide list and keeps a separate flag for whether
 * accessibility elements are needed. Both posting functions go through one helper and differ only
 * in the priority they record. The mutex guards the list, while the flag is atomic and needs no
 * lock.
 */
#include "velloe_ui/SVAccessibility.h"
#include "foundation/ConstantInitialization.h"

#include <atomic>
#include <mutex>

namespace {
std::mutex announcementsMutex;
// Built on first use, so a call made while other globals are still being initialized finds a
// constructed list. Callers hold announcementsMutex while they use the reference.
std::vector<SVAccessibilityAnnouncement>& announcements() {
    static std::vector<SVAccessibilityAnnouncement> list;
    return list;
}
std::atomic<bool> needsElements{false};

void post(const std::shared_ptr<NSObject>& element, const std::string& announcement, bool highPriority) {
    if (announcement.empty())
        return;
    std::lock_guard lock(announcementsMutex);
    // The element is held weakly, so a recorded announcement does not keep its window or view
    // alive.
    announcements().push_back({announcement, highPriority, element});
}
} // namespace

std::string SVAccessibilityStringForVariables(const std::vector<std::optional<std::string>>& parts) {
    std::string result;
    for (const auto& part : parts) {
        if (!part || part->empty())
            continue;
        // The separator depends on the result so far, not on the part's position: "Photo",
        // nullopt, "", "Shared" gives "Photo, Shared".
        if (!result.empty())
            result += ", ";
        result += *part;
    }
    return result;
}

void SVAccessibilityPostHighPriorityAnnouncementNotification(const std::shared_ptr<NSObject>& element,
                                                             const std::string& announcement) {
    post(element, announcement, true);
}

void SVAccessibilityPostAnnouncementNotification(const std::shared_ptr<NSObject>& element,
                                                 const std::string& announcement) {
    post(element, announcement, false);
}

std::vector<SVAccessibilityAnnouncement> standin_SVAccessibilityRecordedAnnouncements() {
    std::lock_guard lock(announcementsMutex);
    // The copy is made under the lock, so callers can walk it while others post or clear.
    return announcements();
}

void standin_SVAccessibilityClearRecordedAnnouncements() {
    std::lock_guard lock(announcementsMutex);
    announcements().clear();
}

bool SVAccessibilityNeedsAccessibilityElements() {
    return needsElements.load();
}

void SVAccessibilitySetNeedsAccessibilityElements(bool needs) {
    needsElements.store(needs);
}

// The constants SVAccessibility.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string SVAccessibilityElementToFocusForLayoutChangeKey =
    "SVAccessibilityElementToFocusForLayoutChange";
