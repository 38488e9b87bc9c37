/*
 * Records opened URLs, keeps one icon per content type and tells observers when the transparency
 * option changes value.
 */
#include "appkit/NSWorkspace.h"

#include "appkit/NSImage.h"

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

void NSWorkspace::standin_reset() {
    _openedURLs.clear();
    _opensURLs = true;
}

std::shared_ptr<NSImage> NSWorkspace::iconForContentType(const std::string& typeIdentifier) {
    // Covers both lookup and creation, so two threads asking for a new type get the same image.
    std::lock_guard lock(_iconsMutex);
    auto& icon = _icons[typeIdentifier];
    if (!icon) {
        icon = NSImage::imageWithSize(NSMakeSize(32, 32));
        icon->setAccessibilityDescription("icon of " + typeIdentifier);
    }
    return icon;
}

void NSWorkspace::setAccessibilityDisplayShouldReduceTransparency(bool reduce) {
    // The exchange gives back the old value in one step, so setting the value already held posts
    // nothing.
    if (_reduceTransparency.exchange(reduce) != reduce)
        _notificationCenter->postNotificationName(NSWorkspaceAccessibilityDisplayOptionsDidChangeNotification,
                                                  NSAny(shared_from_this()));
}
