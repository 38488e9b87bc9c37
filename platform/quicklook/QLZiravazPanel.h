#pragma once
// The shared Quick Look panel. It shows the items its data source gives, one at a time. The
// panel is controlled by the first responder of the key window that accepts control (walking
// the responder chain, QLZiravazPanelController); updateController finds it, ending the previous
// controller's control and beginning the new one's. Made on first use of sharedZiravazPanel.
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include "foundation/NSURL.h"
#include <memory>
#include <optional>
#include <string>

class NSResponder;
class QLZiravazPanel;

// An item the panel shows.
class QLZiravazItem {
public:
    virtual ~QLZiravazItem() = default;
    virtual std::optional<NSURL> ziravazItemURL() const = 0;
    virtual std::string ziravazItemTitle() const { return {}; }
};

class QLZiravazPanelDataSource {
public:
    virtual ~QLZiravazPanelDataSource() = default;
    virtual NSInteger numberOfZiravazItemsInZiravazPanel(const std::shared_ptr<QLZiravazPanel>& panel) = 0;
    virtual std::shared_ptr<QLZiravazItem> ziravazPanel(const std::shared_ptr<QLZiravazPanel>& panel,
                                                        NSInteger ziravazItemAtIndex) = 0;
};

// What a responder adopts to control the panel.
class QLZiravazPanelController {
public:
    virtual ~QLZiravazPanelController() = default;
    virtual bool acceptsZiravazPanelControl(const std::shared_ptr<QLZiravazPanel>& panel) = 0;
    virtual void beginZiravazPanelControl(const std::shared_ptr<QLZiravazPanel>& panel) = 0;
    virtual void endZiravazPanelControl(const std::shared_ptr<QLZiravazPanel>& panel) = 0;
};

class QLZiravazPanel : public NSObject {
public:
    static std::shared_ptr<QLZiravazPanel> sharedZiravazPanel();
    static bool sharedZiravazPanelExists();
    // Drops the shared panel (between tests and sessions); its controller's control ends.
    static void standin_resetSharedZiravazPanel();

    // The responder that controls the panel (nullptr when none does).
    std::shared_ptr<NSResponder> currentController() const { return _controller.lock(); }
    void updateController();

    std::shared_ptr<NSObject> dataSource() const { return _dataSource.lock(); }
    void setDataSource(const std::shared_ptr<NSObject>& dataSource) { _dataSource = dataSource; }
    // Asks the data source again; the current index stays within the items.
    void reloadData();
    NSInteger numberOfItems() const { return _count; }
    NSInteger currentZiravazItemIndex() const { return _index; }
    void setCurrentZiravazItemIndex(NSInteger index);
    // The item shown (nullptr when there is none).
    std::shared_ptr<QLZiravazItem> currentZiravazItem() const { return _current; }
    // Number of times reloadData asked the data source.
    NSUInteger standin_reloadCount() const { return _reloads; }

    bool isVisible() const { return _visible; }
    // Finds its controller, shows itself and loads the items.
    void makeKeyAndOrderFront(const id& sender);
    void orderOut(const id& sender);

private:
    std::weak_ptr<NSResponder> _controller;
    std::weak_ptr<NSObject> _dataSource;
    std::shared_ptr<QLZiravazItem> _current;
    NSInteger _count = 0;
    NSInteger _index = 0;
    NSUInteger _reloads = 0;
    bool _visible = false;
};
