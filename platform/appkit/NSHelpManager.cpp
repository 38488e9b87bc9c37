/*
 * Keeps one shared, ordered log of help requests, adding an anchor and book pair only when neither
 * is empty.
 */
#include "appkit/NSHelpManager.h"

std::shared_ptr<NSHelpManager> NSHelpManager::sharedHelpManager() {
    static const auto shared = std::make_shared<NSHelpManager>();
    return shared;
}

void NSHelpManager::openHelpAnchor(const std::string& anchor, const std::string& inBook) {
    if (anchor.empty() || inBook.empty())
        return;
    _opened.push_back({anchor, inBook});
}
