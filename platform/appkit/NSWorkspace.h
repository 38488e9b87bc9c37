#pragma once
// The workspace: opens URLs with the applications that handle them. Headless, it records each
// URL it is asked to open; a test may make the next opens fail.
#include "foundation/NSObject.h"
#include "foundation/NSURL.h"
#include <memory>
#include <vector>

class NSWorkspace : public NSObject {
public:
    static std::shared_ptr<NSWorkspace> sharedWorkspace();
    // YES when the URL was opened.
    [[nodiscard]] bool openURL(const NSURL& url);
    const std::vector<NSURL>& openedURLs() const { return _openedURLs; }
    void setOpensURLs(bool opens) { _opensURLs = opens; }
    // Forgets what was opened and opens again (between tests).
    void reset();

private:
    std::vector<NSURL> _openedURLs;
    bool _opensURLs = true;
};
