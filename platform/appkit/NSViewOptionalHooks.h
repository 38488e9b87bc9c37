#pragma once
// Optional methods of views that their callers look for with a cast (the platform asks whether
// a view responds to them): adjusting a scroll the enclosing clip view proposes, and hearing that
// the user began or ended resizing the window.
#include "foundation/NSGeometry.h"

class NSWindow;

class NSViewAdjustingScroll {
public:
    virtual ~NSViewAdjustingScroll() = default;
    // The visible rectangle (in the view) the clip view proposes; answers the one to show.
    virtual NSRect adjustScroll(NSRect proposedVisibleRect) = 0;
};

class NSViewLiveResizing {
public:
    virtual ~NSViewLiveResizing() = default;
    virtual void viewWillStartLiveResize() = 0;
    virtual void viewDidEndLiveResize() = 0;
};

// The user starts (true) or ends (false) resizing the window by hand: the window answers
// inLiveResize, and every view of it that adopts NSViewLiveResizing is told, parents first.
void NSWindowSetInLiveResize(NSWindow& window, bool inLiveResize);
