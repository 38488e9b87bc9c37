#pragma once
// The workspace: opens URLs with the applications that handle them. Headless, it records each
// URL it is asked to open; a test may make the next opens fail.
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSObject.h"
#include "foundation/NSURL.h"
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NSImage;

// Posted on the workspace's notification centre when a display option for accessibility (such
// as reduced transparency) changes.
inline const NSNotificationName NSWorkspaceAccessibilityDisplayOptionsDidChangeNotification =
    "NSWorkspaceAccessibilityDisplayOptionsDidChangeNotification";

class NSWorkspace : public NSObject {
public:
    static std::shared_ptr<NSWorkspace> sharedWorkspace();
    // YES when the URL was opened.
    [[nodiscard]] bool openURL(const NSURL& url);
    const std::vector<NSURL>& standin_openedURLs() const { return _openedURLs; }
    void standin_setOpensURLs(bool opens) { _opensURLs = opens; }
    // The icon of files of a content type: a 32 × 32 image named after the type (the same
    // object for the same type).
    std::shared_ptr<NSImage> iconForContentType(const std::string& typeIdentifier);
    // Forgets what was opened and opens again (between tests).
    void standin_reset();

    // The workspace's own notification centre (not the default one).
    std::shared_ptr<NSNotificationCenter> notificationCenter() const { return _notificationCenter; }
    // The display's "reduce transparency" option. Headless, it is what was last set: a change
    // posts NSWorkspaceAccessibilityDisplayOptionsDidChangeNotification on notificationCenter(),
    // as the user's change in the system's settings does.
    bool accessibilityDisplayShouldReduceTransparency() const { return _reduceTransparency; }
    void setAccessibilityDisplayShouldReduceTransparency(bool reduce);

private:
    std::vector<NSURL> _openedURLs;
    std::mutex _iconsMutex;
    std::map<std::string, std::shared_ptr<NSImage>> _icons;
    bool _opensURLs = true;
    std::shared_ptr<NSNotificationCenter> _notificationCenter = std::make_shared<NSNotificationCenter>();
    std::atomic<bool> _reduceTransparency{false};
};
