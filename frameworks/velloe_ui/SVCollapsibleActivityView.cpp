/*
 * Keeps the spinner's animation and visibility and the view's frame width in step with one
 * collapsed flag; a change of the flag or of the leading space goes through setCollapsed, which
 * works out the width afresh.
 */
#include "velloe_ui/SVCollapsibleActivityView.h"

#include "appkit/NSProgressIndicator.h"

std::shared_ptr<SVCollapsibleActivityView> SVCollapsibleActivityView::make(NSRect frame) {
    auto view = std::make_shared<SVCollapsibleActivityView>(frame);
    view->_spinner = std::make_shared<NSProgressIndicator>(NSMakeRect(0, 0, kSpinnerSide, kSpinnerSide));
    view->_spinner->setStyle(NSProgressIndicatorStyle::Spinning);
    view->_spinner->setIndeterminate(true);
    view->addSubview(view->_spinner);
    view->setCollapsed(true);
    return view;
}

void SVCollapsibleActivityView::setCollapsed(bool collapsed) {
    _collapsed = collapsed;
    // The spinner is null until make() fills it in, so a view built by the constructor alone only
    // gets its width set.
    if (_spinner) {
        _spinner->setHidden(collapsed);
        if (collapsed)
            _spinner->stopAnimation(nullptr);
        else
            _spinner->startAnimation(nullptr);
    }
    NSRect frame = this->frame();
    frame.size.width = occupiedWidth();
    setFrame(frame);
}

void SVCollapsibleActivityView::setLeadingSpace(CGFloat space) {
    _leadingSpace = space;
    if (_spinner)
        _spinner->setFrameOrigin(NSMakePoint(space, 0));
    // Run again with the flag unchanged because the width depends on the space: expanded with a
    // space of 4 it is 4 + 16 = 20, collapsed it stays 0.
    setCollapsed(_collapsed);
}

void SVCollapsibleActivityView::standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
    NSView::standin_viewTreeDumpAttributes(attributes);
    attributes.push_back(_collapsed ? "collapsed" : "spinning");
}
