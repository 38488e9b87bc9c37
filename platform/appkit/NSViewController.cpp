/*
 * Loads a controller's view on first use, keeps the parent and child links between controllers,
 * and presents controllers as sheets. Asking for the view runs the nib load, which is expected to
 * end in setView; that call ties the view back to its controller and tells observers. Children are
 * held in an ordered list while each child points back at its parent, and both sides are changed
 * together. Presenting records the controller first and opens a sheet only if this view is in a
 * window; dismissal undoes the record either directly or through the sheet's completion.
 */
#include "appkit/NSViewController.h"

#include "appkit/NSNib.h"
#include "appkit/NSView.h"
#include "appkit/NSWindow.h"
#include <algorithm>

NSViewController::~NSViewController() = default;

std::shared_ptr<NSView> NSViewController::view() {
    loadViewIfNeeded();
    return _view;
}

void NSViewController::setView(const std::shared_ptr<NSView>& view) {
    if (_view == view) {
        return;
    }
    // The old view's back link is cleared only if it still names this controller; another
    // controller may have taken the view since.
    if (_view && _view->_viewController.lock().get() == this) {
        _view->_viewController.reset();
    }
    auto before = _view;
    _view = view;
    if (_view) {
        _view->_viewController = self<NSViewController>();
    }
    _keyValueObservers.didChangeValueForKey("view", NSAny(before), NSAny(_view));
}

NSAny NSViewController::valueForKey(const std::string& key) const {
    if (key == "view")
        return NSAny(_view);
    return NSAny();
}

void NSViewController::loadView() {
    std::string name = nibName();
    // With no nib name set, the class name serves as the nib name.
    if (name.empty()) {
        name = className();
    }
    auto nib = NSNib::nibNamed(name);
    if (!nib || !nib->instantiateWithOwner(self<NSViewController>(), nullptr)) {
        _loadingFailed = true;
    }
}

void NSViewController::loadViewIfNeeded() {
    if (_view || _loading) {
        return;
    }
    // While this is set, a call to view() from inside loadView returns the current `_view`,
    // possibly null, instead of starting a second load.
    _loading = true;
    _loadingFailed = false;
    loadView();
    _loading = false;
    // Success is judged by whether a view was set, so an override of loadView that calls setView
    // without a nib also counts. After a failure `_view` stays null and the next request tries
    // again.
    if (_view) {
        viewDidLoad();
    } else {
        _loadingFailed = true;
    }
}

std::shared_ptr<NSResponder> NSViewController::nextResponder() const {
    // An explicitly set responder wins even when it has expired, in which case the result is null
    // and the view hierarchy is not consulted.
    if (_hasExplicitNextResponder) {
        return _nextResponder.lock();
    }
    return _view ? _view->hierarchyNextResponder() : nullptr;
}

void NSViewController::addChildViewController(const std::shared_ptr<NSViewController>& child) {
    insertChildViewController(child, _children.size());
}

void NSViewController::insertChildViewController(const std::shared_ptr<NSViewController>& child,
                                                 size_t index) {
    if (!child || child.get() == this) {
        return;
    }
    if (auto parent = child->parentViewController()) {
        // A controller that is already a child here keeps its position, whatever index was passed.
        if (parent.get() == this) {
            return;
        }
        child->removeFromParentViewController();
    }
    // Indexes past the end append: with 3 children, index 9 becomes 3.
    index = std::min(index, _children.size());
    _children.insert(_children.begin() + static_cast<std::ptrdiff_t>(index), child);
    child->_parent = self<NSViewController>();
}

void NSViewController::removeChildViewControllerAtIndex(size_t index) {
    if (index >= _children.size()) {
        return;
    }
    // This copy keeps the child alive past the erase, which may drop the last other reference, so
    // its parent link can still be reset.
    auto child = _children[index];
    _children.erase(_children.begin() + static_cast<std::ptrdiff_t>(index));
    child->_parent.reset();
}

void NSViewController::removeFromParentViewController() {
    auto parent = parentViewController();
    if (!parent) {
        return;
    }
    auto& siblings = parent->_children;
    auto it =
        std::find_if(siblings.begin(), siblings.end(), [this](const auto& c) { return c.get() == this; });
    if (it != siblings.end()) {
        parent->removeChildViewControllerAtIndex(static_cast<size_t>(it - siblings.begin()));
    }
}

void NSViewController::presentViewControllerAsSheet(const std::shared_ptr<NSViewController>& controller) {
    if (!controller || controller.get() == this) {
        return;
    }
    controller->_presenting = self<NSViewController>();
    _presented.push_back(controller);
    // Reads `_view` directly so that presenting does not force this controller's own view to load.
    // Without a window the controller stays listed as presented but gets no sheet.
    auto window = _view ? _view->window() : nullptr;
    if (!window) {
        return;
    }
    auto content = controller->view();
    NSSize size = content ? content->frame().size : NSMakeSize(300, 200);
    auto sheet = NSWindow::make(NSRect{{0, 0}, size});
    sheet->setContentViewController(controller);
    controller->_sheetWindow = sheet;
    // Weak references keep the sheet's handler from extending the life of either controller; if
    // one is gone by then, the handler does nothing.
    std::weak_ptr<NSViewController> weakSelf = self<NSViewController>();
    std::weak_ptr<NSViewController> weakController = controller;
    window->beginSheet(sheet, [weakSelf, weakController](NSModalResponse) {
        auto me = weakSelf.lock();
        auto presented = weakController.lock();
        if (me && presented) {
            auto& list = me->_presented;
            list.erase(std::remove(list.begin(), list.end(), presented), list.end());
            presented->_presenting.reset();
            presented->_sheetWindow.reset();
        }
    });
}

void NSViewController::dismissViewController(const std::shared_ptr<NSViewController>& controller) {
    if (!controller) {
        return;
    }
    auto sheet = controller->_sheetWindow;
    if (sheet) {
        if (auto parent = sheet->sheetParent()) {
            parent->endSheet(sheet, NSModalResponseStop);
            return; // the sheet's completion forgets the controller
        }
    }
    // Reached when there is no sheet or it is no longer attached to a parent window, so no
    // completion will be triggered here to clear these links.
    _presented.erase(std::remove(_presented.begin(), _presented.end(), controller), _presented.end());
    controller->_presenting.reset();
    controller->_sheetWindow.reset();
}
