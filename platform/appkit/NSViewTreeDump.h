#pragma once
// A stable, readable dump of a view tree, one line per view:
//   <indent>ClassName (x,y,w,h)[ hidden][ alpha=0.5][ "shown text"][ facts...][ | what drawRect drew]
// Facts come from the view (standin_viewTreeDumpAttributes: a button's state, an image's name...), its
// tool tip and accessibility label, and its layer. What the view drew is recorded by running its
// drawRect into a fresh recording context, in the view's own coordinates, ops joined by "; ".
#include "appkit/Forward.h"
#include <memory>
#include <string>

struct NSViewTreeDumpOptions {
    bool includeDrawing = true;
    bool includeAttributes = true;
    // Hidden views are listed; their subviews only when this is set.
    bool descendIntoHiddenViews = false;
    int maxDepth = -1;          // -1: no limit
    size_t maxTextLength = 120; // longer shown texts are cut and end in "..."
    int indentWidth = 2;
};

std::string standin_NSViewTreeDump(const std::shared_ptr<NSView>& view,
                                   const NSViewTreeDumpOptions& options = {});
// The text a view shows, quoted and escaped as the dump prints it.
std::string standin_NSViewTreeDumpQuote(const std::string& text, size_t maxLength = 120);
