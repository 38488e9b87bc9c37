#pragma once
// The help viewer: opening a help book at an anchor. Nothing is shown here; each request is
// recorded, in order, for the host to report (main thread).
#include "foundation/NSObject.h"
#include <memory>
#include <string>
#include <vector>

struct NSHelpAnchorRequest {
    std::string anchor;
    std::string book;
    bool operator==(const NSHelpAnchorRequest&) const = default;
};

class NSHelpManager : public NSObject {
public:
    static std::shared_ptr<NSHelpManager> sharedHelpManager();
    // Opens the book (its bundle identifier or title) at the anchor; an empty anchor or book
    // opens nothing.
    void openHelpAnchor(const std::string& anchor, const std::string& inBook);
    const std::vector<NSHelpAnchorRequest>& standin_openedAnchors() const { return _opened; }
    void standin_reset() { _opened.clear(); }

private:
    std::vector<NSHelpAnchorRequest> _opened;
};
