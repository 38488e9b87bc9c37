/*
 * Flips a window's live-resize flag, then walks the view tree from the content view down, telling
 * the views that adopt NSViewLiveResizing.
 */
#include "appkit/NSViewOptionalHooks.h"
#include "appkit/NSView.h"
#include "appkit/NSWindow.h"
#include <functional>

void NSWindowSetInLiveResize(NSWindow& window, bool inLiveResize) {
    // Repeating the current state returns here, so no view hears the same start or end twice.
    if (window.inLiveResize() == inLiveResize)
        return;
    window.setInLiveResize(inLiveResize);
    std::function<void(const std::shared_ptr<NSView>&)> tell = [&](const std::shared_ptr<NSView>& view) {
        if (!view)
            return;
        if (auto resizing = dynamic_cast<NSViewLiveResizing*>(view.get())) {
            if (inLiveResize)
                resizing->viewWillStartLiveResize();
            else
                resizing->viewDidEndLiveResize();
        }
        const auto subviews = view->subviews(); // a view may change its subviews meanwhile
        for (const auto& subview : subviews)
            tell(subview);
    };
    tell(window.contentView());
}
