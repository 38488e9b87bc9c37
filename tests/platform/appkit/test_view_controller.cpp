/*
 * Checks how a view controller gets its view from a builder registered under an interface name,
 * and which callbacks run on the way. Asking a controller for its view runs the builder, which
 * makes the controls, fills the controller's outlets and sets its view; the awake callbacks and
 * viewDidLoad follow. The builder and the overridden hooks append text to one shared log, so a
 * test can compare the complete order of events. That log and the builder registry outlive a
 * single test, so the fixture clears the log and tests unregister the builders they add
 * themselves.
 */
#include "AppKitTestSupport.h"

#include "appkit/AppKit.h"
#include "appkit/NSNib.h"
#include "appkit/NSTextField.h"
#include "appkit/NSViewController.h"

namespace {
// At namespace scope because the builder registered below captures nothing and still has to write
// to the same log as the hooks.
std::vector<std::string> gEvents;

class AwakeLabel : public NSTextField {
public:
    void awakeFromNib() override { gEvents.push_back("label awakes"); }
};

// The string from nibName() must equal the one given to panelNib, since that is how loading finds
// the builder.
class PanelController : public NSViewController {
public:
    // Weak outlets do not keep the controls alive, so they have to be locked before use and stay
    // valid while the view tree exists.
    std::weak_ptr<NSTextField> titleLabel;
    std::weak_ptr<NSButton> okButton;

    std::string nibName() const override { return "TestPanelController"; }
    // Logs the state seen at this moment, not just the call, so a wake-up that came before the
    // outlets or the view were set would change the text. viewIfLoaded() is used because view()
    // could itself start a load.
    void awakeFromNib() override {
        auto label = titleLabel.lock();
        gEvents.push_back(std::string("controller awakes, outlets ") +
                          (label && okButton.lock() ? "set" : "missing") + ", view " +
                          (viewIfLoaded() ? "set" : "missing"));
    }
    void viewDidLoad() override { gEvents.push_back("viewDidLoad"); }
    void viewWillAppear() override { gEvents.push_back("viewWillAppear"); }
    void viewDidAppear() override { gEvents.push_back("viewDidAppear"); }
    void viewWillDisappear() override { gEvents.push_back("viewWillDisappear"); }
    void viewDidDisappear() override { gEvents.push_back("viewDidDisappear"); }
};

// Registered during static initialization, before a test runs; the lambda itself runs when a
// controller loads its view.
NSNibRegistration panelNib("TestPanelController", [](NSNibBuilderContext& nib) {
    auto owner = nib.ownerAs<PanelController>();
    // Without an owner of this type there are no outlets to fill, so the load is reported as
    // failed before anything is logged or made.
    if (!owner) {
        return false;
    }
    gEvents.push_back("builder runs");
    auto root = nib.add(std::make_shared<FlippedView>(NSMakeRect(0, 0, 240, 120)));
    auto label = nib.add(std::make_shared<AwakeLabel>());
    label->setFrame(NSMakeRect(10, 10, 200, 17));
    label->setStringValue("Destination");
    auto button = nib.add(NSButton::buttonWithTitle("OK", owner, NSSelector("ok:")));
    root->addSubview(label);
    root->addSubview(button);
    // Outlets and view are assigned before the builder returns; the awake callbacks come
    // afterwards and therefore find both set.
    owner->titleLabel = label;
    owner->okButton = button;
    owner->setView(root);
    return true;
});
} // namespace

class ViewControllerTest : public AppKitTest {
protected:
    // Clears after the base set-up, so the log starts empty whatever earlier tests left in it.
    void SetUp() override {
        AppKitTest::SetUp();
        gEvents.clear();
    }
};

TEST_F(ViewControllerTest, LoadsItsInterfaceFileLazilyAndWakesOutletsBeforeViewDidLoad) {
    auto controller = std::make_shared<PanelController>();
    EXPECT_FALSE(controller->isViewLoaded());
    EXPECT_TRUE(gEvents.empty());

    auto view = controller->view();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->frame(), NSMakeRect(0, 0, 240, 120));
    EXPECT_EQ(controller->titleLabel.lock()->stringValue(), "Destination");
    // The label wakes before the controller although the controller existed first, and viewDidLoad
    // comes last, when the outlets can be used.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"builder runs", "label awakes",
                                                 "controller awakes, outlets set, view set", "viewDidLoad"}));
    EXPECT_EQ(controller->view(), view); // loaded once
    EXPECT_EQ(gEvents.size(), 4u);

    // The view's next responder is its controller, the controller's the view's superview.
    EXPECT_EQ(view->nextResponder(), controller);
    // Until now the controller had no superview to pass events on to. With the host in place the
    // chain runs label, view, controller, host.
    auto host = std::make_shared<NSView>(NSMakeRect(0, 0, 400, 300));
    host->addSubview(view);
    EXPECT_EQ(controller->nextResponder(), host);
    EXPECT_EQ(controller->titleLabel.lock()->nextResponder(), view);
}

TEST_F(ViewControllerTest, AppearanceFollowsTheViewInAndOutOfAWindow) {
    auto controller = std::make_shared<PanelController>();
    auto window = NSWindow::make();
    gEvents.clear();
    // The view is loaded while the argument is evaluated, so the four loading events precede
    // viewWillAppear. The window is not ordered in here: joining its view tree is enough for the
    // appearance callbacks.
    window->contentView()->addSubview(controller->view());
    controller->view()->removeFromSuperview();
    EXPECT_EQ(gEvents, (std::vector<std::string>{"builder runs", "label awakes",
                                                 "controller awakes, outlets set, view set", "viewDidLoad",
                                                 "viewWillAppear", "viewDidAppear", "viewWillDisappear",
                                                 "viewDidDisappear"}));
}

TEST_F(ViewControllerTest, AMissingInterfaceFileLeavesNoView) {
    // The name comes through the constructor here instead of an override of nibName().
    auto controller = std::make_shared<NSViewController>("NoSuchInterface");
    EXPECT_EQ(controller->view(), nullptr);
    EXPECT_TRUE(controller->loadingFailed());

    // A builder that fails makes nothing either.
    NSNib::registerBuilder("FailingInterface", [](NSNibBuilderContext&) { return false; });
    auto failing = std::make_shared<NSViewController>("FailingInterface");
    EXPECT_EQ(failing->view(), nullptr);
    // The registry is shared, so the name is taken out again to keep it from later tests.
    NSNib::unregisterBuilder("FailingInterface");
}

TEST_F(ViewControllerTest, ChildControllersKnowTheirParent) {
    auto parent = std::make_shared<NSViewController>();
    auto first = std::make_shared<NSViewController>();
    auto second = std::make_shared<NSViewController>();
    parent->addChildViewController(first);
    // Index 0 puts the later child in front, giving second, first.
    parent->insertChildViewController(second, 0);
    EXPECT_EQ(parent->childViewControllers(),
              (std::vector<std::shared_ptr<NSViewController>>{second, first}));
    EXPECT_EQ(first->parentViewController(), parent);

    auto other = std::make_shared<NSViewController>();
    other->addChildViewController(first); // moves it
    EXPECT_EQ(parent->childViewControllers().size(), 1u);
    EXPECT_EQ(first->parentViewController(), other);
    first->removeFromParentViewController();
    EXPECT_EQ(first->parentViewController(), nullptr);
    EXPECT_TRUE(other->childViewControllers().empty());
}

TEST_F(ViewControllerTest, TopLevelObjectsOfAnInterfaceFileWithoutOwner) {
    // nib.make below looks classes up by name, which needs the class table filled first.
    appkitRegisterClasses();
    NSNib::registerBuilder("TitleView", [](NSNibBuilderContext& nib) {
        // Objects added with addTopLevel are handed back to the caller. The button is made without
        // it and is reachable through the label's subviews, so the list has one entry for two
        // objects.
        auto label = nib.addTopLevel(std::make_shared<AwakeLabel>());
        auto popUp = nib.make<NSButton>("NSButton"); // made by class name
        if (!popUp) {
            return false;
        }
        label->addSubview(popUp);
        return true;
    });
    std::vector<id> objects;
    EXPECT_TRUE(NSLoadNibNamed("TitleView", nullptr, &objects));
    ASSERT_EQ(objects.size(), 1u);
    auto label = std::dynamic_pointer_cast<AwakeLabel>(objects[0]);
    ASSERT_NE(label, nullptr);
    ASSERT_EQ(label->subviews().size(), 1u);
    EXPECT_EQ(label->subviews()[0]->className(), "NSButton");
    // Waking does not depend on an owner: the label is woken although the owner is null.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"label awakes"}));
    EXPECT_FALSE(NSLoadNibNamed("NoSuchFile", nullptr, &objects));
    NSNib::unregisterBuilder("TitleView");
}
