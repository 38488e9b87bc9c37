/*
 * Queues reload requests in call order, duplicates included, for the host to drain; one mutex
 * guards the queue.
 */
#include "widgetkit/WidgetCenter.h"

WidgetCenter& WidgetCenter::shared() {
    static WidgetCenter center;
    return center;
}

void WidgetCenter::reloadTimelinesOfKind(const std::string& kind) {
    std::lock_guard lock(_mutex);
    _requests.push_back(kind);
}

void WidgetCenter::reloadAllTimelines() {
    std::lock_guard lock(_mutex);
    _requests.push_back("*");
}

std::vector<std::string> WidgetCenter::standin_takeReloadRequests() {
    std::lock_guard lock(_mutex);
    auto requests = std::move(_requests);
    // A moved-from vector has no guaranteed contents, so it is emptied explicitly.
    _requests.clear();
    return requests;
}
