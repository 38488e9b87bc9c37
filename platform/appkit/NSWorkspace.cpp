#include "appkit/NSWorkspace.h"

std::shared_ptr<NSWorkspace> NSWorkspace::sharedWorkspace() {
    static auto workspace = std::make_shared<NSWorkspace>();
    return workspace;
}

bool NSWorkspace::openURL(const NSURL& url) {
    if (!_opensURLs)
        return false;
    _openedURLs.push_back(url);
    return true;
}

void NSWorkspace::reset() {
    _openedURLs.clear();
    _opensURLs = true;
}
