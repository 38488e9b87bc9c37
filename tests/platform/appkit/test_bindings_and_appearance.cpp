/*
 * Checks how values reach views: through bindings to a model, through observed key paths, and
 * through inherited appearances. A change to a bound key travels from the model's observers to the
 * button, at once on the main thread and through the main run loop from another one. The
 * appearance tests change the application, an ancestor and the parent in turn, and compare what a
 * view reports with what it was told. The application's appearance is shared by the process, so it
 * is put back after each of them.
 */
#include "AppKitTestSupport.h"
#include "appkit/NSAppearance.h"
#include "appkit/NSButton.h"
#include "appkit/NSKeyValueBinding.h"
#include <thread>

namespace {

// A model whose values change on any thread.
class Model : public NSObject, public NSKeyValueCoding {
public:
    NSKeyValueObservers& keyValueObservers() override { return _observers; }
    // A key that was never set gives an empty NSAny, not an error. The "busy" binding below starts
    // from that. The value is copied out while the lock is held.
    NSAny valueForKey(const std::string& key) const override {
        std::lock_guard lock(_mutex);
        auto found = _values.find(key);
        return found == _values.end() ? NSAny() : found->second;
    }
    // The lock covers the map only and is released before observers are told. An observer that
    // reads the key back from its callback would otherwise lock a mutex its own thread already
    // holds.
    bool setValueForKey(const NSAny& value, const std::string& key) override {
        NSAny old;
        {
            std::lock_guard lock(_mutex);
            // operator[] adds an empty entry for a new key, so the first change reports an empty
            // old value.
            old = _values[key];
            _values[key] = value;
        }
        _observers.didChangeValueForKey(key, old, value);
        return true;
    }

private:
    // Mutable so that the const valueForKey can lock it.
    mutable std::mutex _mutex;
    NSKeyValueObservers _observers;
    std::map<std::string, NSAny> _values;
};

class Bindings : public AppKitTest {
protected:
    void SetUp() override {
        AppKitTest::SetUp();
        // Makes the test's own thread count as main, so changes made here apply directly and only
        // those from a worker wait for the run loop.
        NSRunLoop::setMainThreadID(std::this_thread::get_id());
    }
};

TEST_F(Bindings, ABoundPropertyFollowsTheModelOnMainWhicheverThreadChangesIt) {
    auto model = std::make_shared<Model>();
    (void)model->setValueForKey(NSAny(false), "canSave");
    auto button = std::make_shared<NSButton>(NSMakeRect(0, 0, 80, 30));
    EXPECT_EQ(button->exposedBindings(),
              (std::vector<std::string>{NSHiddenBinding, NSEnabledBinding, NSTitleBinding}));
    button->bind(NSEnabledBinding, model, "canSave");
    EXPECT_FALSE(button->isEnabled()); // the value at once
    auto info = button->infoForBinding(NSEnabledBinding);
    ASSERT_TRUE(info);
    EXPECT_EQ(NSDictionaryValue(*info, NSObservedObjectKey).object(), model);
    EXPECT_EQ(NSDictionaryValue(*info, NSObservedKeyPathKey).string(), "canSave");

    (void)model->setValueForKey(NSAny(true), "canSave");
    EXPECT_TRUE(button->isEnabled());
    // From a worker: the button changes only when the main queue runs.
    std::thread worker([&] { (void)model->setValueForKey(NSAny(false), "canSave"); });
    // After the join the model already holds false, so the button still being enabled shows an
    // update that waits, not a slow worker.
    worker.join();
    EXPECT_TRUE(button->isEnabled());
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_FALSE(button->isEnabled());

    // Unbound: a value already on its way is dropped, and later ones too.
    std::thread again([&] { (void)model->setValueForKey(NSAny(true), "canSave"); });
    again.join();
    // The button is disabled and a true is waiting. Were that value not dropped, running the loop
    // would enable the button and the check below would fail.
    button->unbind(NSEnabledBinding);
    NSRunLoop::main().standin_runUntilIdle();
    (void)model->setValueForKey(NSAny(true), "canSave");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(button->infoForBinding(NSEnabledBinding));
    // The observer is gone from the model itself; it is not merely ignored.
    EXPECT_EQ(model->keyValueObservers().observerCountForKey("canSave"), 0u);
}

TEST_F(Bindings, TransformersPathsAndBindingsThatAreNotOffered) {
    auto model = std::make_shared<Model>();
    auto button = std::make_shared<NSButton>(NSMakeRect(0, 0, 80, 30));
    // "busy" has no value yet, and nil counts as false: negated, it hides the button. Setting it
    // to true then shows the button.
    button->bind(NSHiddenBinding, model, "busy",
                 {{NSValueTransformerNameBindingOption, NSAny(NSNegateBooleanTransformerName)}});
    EXPECT_TRUE(button->isHidden()); // not busy: nil negated
    (void)model->setValueForKey(NSAny(true), "busy");
    EXPECT_FALSE(button->isHidden());
    // A title bound through a path of objects follows a new object in the middle.
    auto first = std::make_shared<Model>();
    (void)first->setValueForKey(NSAny("Save"), "label");
    (void)model->setValueForKey(NSAny(first), "action");
    button->bind(NSTitleBinding, model, "action.label");
    EXPECT_EQ(button->title(), "Save");
    auto second = std::make_shared<Model>();
    (void)second->setValueForKey(NSAny("Send"), "label");
    (void)model->setValueForKey(NSAny(second), "action");
    // Only "action" changed; neither label was set again. The binding has to read the path anew
    // and arrive at the second object.
    EXPECT_EQ(button->title(), "Send");
    // A view offers no "enabled" binding: refused.
    auto view = std::make_shared<NSView>(NSMakeRect(0, 0, 10, 10));
    view->bind(NSEnabledBinding, model, "busy");
    EXPECT_FALSE(view->infoForBinding(NSEnabledBinding));
    // The button goes first: the model's later changes reach nothing.
    std::weak_ptr<NSButton> weak = button;
    // This was the only strong reference the test held, so expiry shows that the bindings do not
    // keep the button alive.
    button.reset();
    EXPECT_TRUE(weak.expired());
    (void)model->setValueForKey(NSAny(false), "busy");
    EXPECT_EQ(model->keyValueObservers().observerCountForKey("busy"), 0u);
}

TEST_F(Bindings, AViewsWindowAndItsVisibilityCanBeObserved) {
    auto view = std::make_shared<NSView>(NSMakeRect(0, 0, 10, 10));
    std::vector<bool> visible;
    auto observation = NSKeyValueObserveKeyPath(view, "window.visible", [&](const NSKeyValueChange& change) {
        visible.push_back(change.newValue.boolValue());
    });
    auto window = NSWindow::make();
    window->contentView()->addSubview(view); // in a window that is not shown
    window->makeKeyAndOrderFront(nullptr);
    window->orderOut(nullptr);
    view->removeFromSuperview();
    // One entry per step: added to an unshown window, shown, ordered out, removed. The last false
    // comes from a path with no window at its middle. Registering the observation adds no entry of
    // its own.
    EXPECT_EQ(visible, (std::vector<bool>{false, true, false, false}));
}

class Appearance : public AppKitTest {
protected:
    void TearDown() override {
        // Without this, the dark appearance set by one test would still be in force in the next.
        NSAppearance::setApplicationAppearance(nullptr);
        AppKitTest::TearDown();
    }
};

class AppearanceRecordingView : public NSView {
public:
    using NSView::NSView;
    // Counts calls from construction on, so notices sent while the view tree is being built would
    // count too.
    void viewDidChangeEffectiveAppearance() override { ++changes; }
    int changes = 0;
};

TEST_F(Appearance, ViewsTakeTheNearestAppearanceAndHearWhenItChanges) {
    auto window = NSWindow::make();
    auto outer = std::make_shared<NSView>(NSMakeRect(0, 0, 100, 100));
    auto inner = std::make_shared<AppearanceRecordingView>(NSMakeRect(0, 0, 10, 10));
    auto own = std::make_shared<AppearanceRecordingView>(NSMakeRect(0, 0, 10, 10));
    own->setAppearance(NSAppearance::appearanceNamed(NSAppearanceNameAqua));
    outer->addSubview(inner);
    outer->addSubview(own);
    window->contentView()->addSubview(outer);
    std::vector<std::string> heard;
    auto observation =
        NSKeyValueObserveKeyPath(inner, "effectiveAppearance", [&](const NSKeyValueChange& change) {
            heard.push_back(change.newValue.object<NSAppearance>()->name());
        });
    EXPECT_EQ(inner->effectiveAppearance()->name(), NSAppearanceNameAqua);
    // The application turns dark: every view without its own appearance follows.
    NSAppearance::setApplicationAppearance(NSAppearance::appearanceNamed(NSAppearanceNameDarkAqua));
    EXPECT_EQ(inner->effectiveAppearance()->name(), NSAppearanceNameDarkAqua);
    EXPECT_EQ(own->effectiveAppearance()->name(), NSAppearanceNameAqua);
    // Its own Aqua shields this view: its effective appearance stayed the same, so it was told
    // nothing.
    EXPECT_EQ(own->changes, 0);
    // An ancestor's own appearance wins over the application's.
    outer->setAppearance(NSAppearance::appearanceNamed(NSAppearanceNameAqua));
    EXPECT_EQ(inner->effectiveAppearance()->name(), NSAppearanceNameAqua);
    // Moved under a view without one, it takes the application's again.
    window->contentView()->addSubview(inner);
    EXPECT_EQ(heard, (std::vector<std::string>{NSAppearanceNameDarkAqua, NSAppearanceNameAqua,
                                               NSAppearanceNameDarkAqua}));
    // One call for each of the three names heard. Joining the outer view and the window added
    // none, since the appearance was Aqua before and after.
    EXPECT_EQ(inner->changes, 3);
}

} // namespace
