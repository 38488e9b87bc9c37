#pragma once
// Asks the host to reload widgets' timelines. The host reads (and clears) the requests.
#include <mutex>
#include <string>
#include <vector>

class WidgetCenter {
public:
    static WidgetCenter& shared();

    void reloadTimelinesOfKind(const std::string& kind);
    void reloadAllTimelines();

    // Host side: the kinds asked for since the last call ("*" for all), in order.
    std::vector<std::string> standin_takeReloadRequests();

private:
    std::mutex _mutex;
    std::vector<std::string> _requests;
};
