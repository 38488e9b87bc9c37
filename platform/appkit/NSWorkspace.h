#pragma once
// The workspace: opens URLs with the applications that handle them. Headless, it records each
// URL it is asked to open; a test may make the next opens fail.
#include "foundation/NSObject.h"
#include "foundation/NSURL.h"
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NSImage;

class NSWorkspace : public NSObject {
public:
    static std::shared_ptr<NSWorkspace> sharedWorkspace();
    // YES when the URL was opened.
    [[nodiscard]] bool openURL(const NSURL& url);
    const std::vector<NSURL>& openedURLs() const { return _openedURLs; }
    void setOpensURLs(bool opens) { _opensURLs = opens; }
    // The icon of files of a content type: a 32 × 32 image named after the type (the same
    // object for the same type).
    std::shared_ptr<NSImage> iconForContentType(const std::string& typeIdentifier);
    // Forgets what was opened and opens again (between tests).
    void reset();

private:
    std::vector<NSURL> _openedURLs;
    std::mutex _iconsMutex;
    std::map<std::string, std::shared_ptr<NSImage>> _icons;
    bool _opensURLs = true;
};
