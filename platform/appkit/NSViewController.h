#pragma once
// A view controller: its view, loaded lazily (loadView runs the interface file named by
// nibName(), whose builder sets the view and outlets; then awakeFromNib and viewDidLoad),
// a represented object, child controllers, and the appearance hooks that follow its view
// entering and leaving a window.
#include "appkit/Forward.h"
#include "appkit/NSResponder.h"
#include "foundation/NSAny.h"
#include "foundation/NSKeyValueCoding.h"
#include "foundation/NSGeometry.h"
#include <memory>
#include <string>
#include <vector>

class NSViewController : public NSResponder, public NSKeyValueCoding {
public:
    explicit NSViewController(std::string nibName = {}) : _nibName(std::move(nibName)) {}
    ~NSViewController() override;

    // The interface file to load the view from ("" when the controller makes it in loadView).
    virtual std::string nibName() const { return _nibName; }

    // The view, loaded on first ask. nullptr when loading produced none.
    std::shared_ptr<NSView> view();
    std::shared_ptr<NSView> viewIfLoaded() const { return _view; }
    bool isViewLoaded() const { return _view != nullptr; }
    // Sets the view (an interface builder calls this for its owner).
    virtual void setView(const std::shared_ptr<NSView>& view);
    // Loads the interface file named nibName() with this controller as owner; a controller
    // without an interface file overrides it and calls setView. Without one, the view stays
    // nullptr and loadingFailed() answers YES.
    virtual void loadView();
    void loadViewIfNeeded();
    [[nodiscard]] bool loadingFailed() const { return _loadingFailed; }
    virtual void viewDidLoad() {}

    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}
    virtual void viewDidDisappear() {}
    virtual void viewWillLayout() {}
    virtual void viewDidLayout() {}

    const NSAny& representedObject() const { return _representedObject; }
    virtual void setRepresentedObject(NSAny object) { _representedObject = std::move(object); }
    const std::string& title() const { return _title; }
    void setTitle(std::string title) { _title = std::move(title); }
    NSSize preferredContentSize() const { return _preferredContentSize; }
    void setPreferredContentSize(NSSize size) { _preferredContentSize = size; }

    // Child controllers (the parent owns them; a child's parent is weak).
    const std::vector<std::shared_ptr<NSViewController>>& childViewControllers() const { return _children; }
    void addChildViewController(const std::shared_ptr<NSViewController>& child);
    void insertChildViewController(const std::shared_ptr<NSViewController>& child, size_t index);
    void removeChildViewControllerAtIndex(size_t index);
    void removeFromParentViewController();
    std::shared_ptr<NSViewController> parentViewController() const { return _parent.lock(); }

    // Presented as a sheet of the view's window (answered by the window's sheet script).
    void presentViewControllerAsSheet(const std::shared_ptr<NSViewController>& controller);
    void dismissViewController(const std::shared_ptr<NSViewController>& controller);
    std::shared_ptr<NSViewController> presentingViewController() const { return _presenting.lock(); }
    const std::vector<std::shared_ptr<NSViewController>>& presentedViewControllers() const {
        return _presented;
    }

    // Observers of the key "view"; valueForKey answers "view" (without loading it).
    NSKeyValueObservers& keyValueObservers() override { return _keyValueObservers; }
    NSAny valueForKey(const std::string& key) const override;

    // The superview of the controller's view (or its window for a content view) unless set by hand.
    std::shared_ptr<NSResponder> nextResponder() const override;

private:
    friend class NSView;
    NSKeyValueObservers _keyValueObservers;
    std::string _nibName;
    std::shared_ptr<NSView> _view;
    bool _loading = false;
    bool _loadingFailed = false;
    NSAny _representedObject;
    std::string _title;
    NSSize _preferredContentSize{};
    std::vector<std::shared_ptr<NSViewController>> _children;
    std::weak_ptr<NSViewController> _parent;
    std::weak_ptr<NSViewController> _presenting;
    std::vector<std::shared_ptr<NSViewController>> _presented;
    std::shared_ptr<NSWindow> _sheetWindow;
};
