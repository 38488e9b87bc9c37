#pragma once
// Split views: only what observers of a split view's resizing need.
#include <string>

// Posted by a split view after it resized its subviews (the object is the split view).
inline const std::string NSSplitViewDidResizeSubviewsNotification =
    "NSSplitViewDidResizeSubviewsNotification";
