/*
 * Checks view geometry and hierarchy against small trees whose coordinates can be worked out by
 * hand: conversion, hit testing, clipping, resizing, constraints, and the order of hooks, drawing
 * and layers. Window coordinates grow upward while a flipped view's grow downward, so many
 * expected values come from turning y around inside a container. The constraint tests ask for
 * layout explicitly before they read a frame. The later tests change one tree step by step, so
 * their expectations depend on the steps before them.
 */
#include "AppKitTestSupport.h"

#include "appkit/NSLayoutConstraint.h"
#include <algorithm>

namespace {
// A 20 by 10 child at (5,5) in a 100 by 50 container at (10,10) of the window's content view. The
// container thus covers window x 10 to 110 and y 10 to 60.
struct Tree {
    std::shared_ptr<NSWindow> window = NSWindow::make(NSMakeRect(0, 0, 200, 100));
    std::shared_ptr<RecordingView> container = std::make_shared<RecordingView>(NSMakeRect(10, 10, 100, 50));
    std::shared_ptr<RecordingView> child = std::make_shared<RecordingView>(NSMakeRect(5, 5, 20, 10));
    // The flipped flags are set before the views are joined, so no geometry is worked out with the
    // wrong orientation.
    Tree(bool containerFlipped, bool childFlipped) {
        container->flipped = containerFlipped;
        child->flipped = childFlipped;
        window->contentView()->addSubview(container);
        container->addSubview(child);
    }
};
} // namespace

using ViewGeometryTest = AppKitTest;

TEST_F(ViewGeometryTest, ConvertsPointsAndRectsThroughFlippedAndUnflippedViews) {
    // Point and rectangle are listed apart because they react differently to flipping: the child's
    // own flip moves its origin between bottom and top edge, but the rectangle it covers in the
    // window depends on the container alone.
    struct Case {
        bool containerFlipped, childFlipped;
        NSPoint childOriginInWindow;
        NSRect childBoundsInWindow;
    };
    // Window coordinates run upward; the container spans y 10...60 of the window.
    const Case cases[] = {
        {false, false, {15, 15}, {15, 15, 20, 10}},
        {true, false, {15, 45}, {15, 45, 20, 10}}, // child's bottom sits at container y 15
        {true, true, {15, 55}, {15, 45, 20, 10}},  // a flipped child's origin is its top-left
        {false, true, {15, 25}, {15, 15, 20, 10}},
    };
    // For the second case the container's top is at window y 60, and the child's lower edge at
    // container y 15 gives 60 - 15 = 45. Flipping the child too puts its origin at container y 5,
    // so 60 - 5 = 55, while its rectangle still starts at 45.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "container flipped " << c.containerFlipped << ", child flipped " << c.childFlipped);
        Tree tree(c.containerFlipped, c.childFlipped);
        // A null view stands for window coordinates in these conversions.
        EXPECT_EQ(tree.child->convertPointToView(NSMakePoint(0, 0), nullptr), c.childOriginInWindow);
        EXPECT_EQ(tree.child->convertRectToView(tree.child->bounds(), nullptr), c.childBoundsInWindow);
        // Round trip through a sibling-free path: window -> child -> container -> child.
        NSPoint inContainer = tree.container->convertPointFromView(NSMakePoint(3, 4), tree.child);
        // In the second case (3,4) becomes (8,11) in the container, because the unflipped child
        // counts up from container y 15; converting back must undo both the offset and the flip.
        EXPECT_EQ(tree.child->convertPointFromView(inContainer, tree.container), NSMakePoint(3, 4));
        EXPECT_EQ(tree.child->convertPointFromView(c.childOriginInWindow, nullptr), NSMakePoint(0, 0));
    }
}

TEST_F(ViewGeometryTest, BoundsOriginShiftsWhatSubviewsShow) {
    Tree tree(true, true);
    // The child at container y 5 now lies 15 points above the container's visible top, so its
    // window y is 60 + 15 = 75 instead of 55.
    tree.container->setBoundsOrigin(NSMakePoint(0, 20)); // scrolled down by 20 points
    // The child moved 20 points up on screen (window y grows upward).
    EXPECT_EQ(tree.child->convertPointToView(NSMakePoint(0, 0), nullptr), NSMakePoint(15, 75));
}

// A flipped container includes a subview's smallest y and excludes its largest, so two views
// stacked edge to edge do not both claim the shared line. The probed x of 20 is container x 10,
// well inside the child.
TEST_F(ViewGeometryTest, HitTestingFollowsEdgeRulesOfFlippedViews) {
    Tree tree(true, false);
    auto content = tree.window->contentView();
    // In the flipped container the child spans y 5 (top, inside) to 15 (bottom, outside).
    EXPECT_EQ(content->hitTest(NSMakePoint(20, 55)), tree.child);     // container y 5
    EXPECT_EQ(content->hitTest(NSMakePoint(20, 45.5)), tree.child);   // container y 14.5
    EXPECT_EQ(content->hitTest(NSMakePoint(20, 45)), tree.container); // container y 15
    EXPECT_EQ(content->hitTest(NSMakePoint(5, 5)), content);
    // Outside the content view altogether, so there is no view to return, not even the content
    // view.
    EXPECT_EQ(content->hitTest(NSMakePoint(500, 5)), nullptr);

    // A hidden view lets the hit fall through to whatever lies behind it: the container at first,
    // then the content view once the container is hidden along with its subtree.
    tree.child->setHidden(true);
    EXPECT_EQ(content->hitTest(NSMakePoint(20, 50)), tree.container);
    EXPECT_TRUE(tree.child->isHiddenOrHasHiddenAncestor());
    tree.child->setHidden(false);
    tree.container->setHidden(true);
    EXPECT_TRUE(tree.child->isHiddenOrHasHiddenAncestor());
    // Hiding an ancestor leaves the child's own flag alone; the two queries differ for exactly
    // this reason.
    EXPECT_FALSE(tree.child->isHidden());
    EXPECT_EQ(content->hitTest(NSMakePoint(20, 50)), content);
}

TEST_F(ViewGeometryTest, VisibleRectIsClippedByAncestors) {
    Tree tree(true, false);
    // The result is in the child's coordinates. Container y 40, the child's top edge, is child y
    // 20, and the container's end at y 50 is child y 10, so the lower half is cut off.
    tree.child->setFrame(NSMakeRect(90, 40, 20, 20)); // sticks out right and below
    // Container x 90...100 and y 40...50 are the child's x 0...10 and (unflipped) y 10...20.
    EXPECT_EQ(tree.child->visibleRect(), NSMakeRect(0, 10, 10, 10));
    // A hidden ancestor empties the visible rectangle even though the frames still overlap.
    tree.container->setHidden(true);
    EXPECT_EQ(tree.child->visibleRect(), NSZeroRect);
}

TEST_F(ViewGeometryTest, AutoresizingGivesTheSizeChangeToFlexibleParts) {
    auto window = NSWindow::make(NSMakeRect(0, 0, 200, 100));
    auto stretchy = std::make_shared<NSView>(NSMakeRect(10, 10, 50, 20));
    // With width and lower margin flexible, the 100 extra points of width go to the width (50 to
    // 150) and the 50 of height to the margin below (10 to 60). The height stays at 20.
    stretchy->setAutoresizingMask(NSViewWidthSizable | NSViewMinYMargin);
    // Without a mask the frame keeps its distance from the lower left corner and its size.
    auto fixed = std::make_shared<NSView>(NSMakeRect(10, 40, 50, 20));
    window->contentView()->addSubview(stretchy);
    window->contentView()->addSubview(fixed);
    window->setFrame(NSMakeRect(0, 0, 300, 150));
    EXPECT_EQ(stretchy->frame(), NSMakeRect(10, 60, 150, 20));
    EXPECT_EQ(fixed->frame(), NSMakeRect(10, 40, 50, 20));
}

TEST_F(ViewGeometryTest, ConstraintsPinEdgesAndLetAStrongerInequalityWin) {
    auto container = std::make_shared<FlippedView>(NSMakeRect(0, 0, 300, 80));
    auto brick = std::make_shared<NSView>();
    // Otherwise the view's frame would itself be turned into constraints and compete with the ones
    // below.
    brick->setTranslatesAutoresizingMaskIntoConstraints(false);
    container->addSubview(brick);
    auto trailing = brick->trailingAnchor().constraintEqualToAnchor(container->trailingAnchor());
    // Below the default priority of the width limit, so this is the constraint to give way when
    // both cannot hold.
    trailing->setPriority(990);
    NSLayoutConstraint::activateConstraints({
        brick->leadingAnchor().constraintEqualToAnchor(container->leadingAnchor()),
        brick->topAnchor().constraintEqualToAnchor(container->topAnchor()),
        brick->bottomAnchor().constraintEqualToAnchor(container->bottomAnchor()),
        brick->widthAnchor().constraintLessThanOrEqualToConstant(200),
        trailing,
    });
    // Activating constraints leaves the frame alone; it is worked out in this pass. At 300 wide
    // the trailing edge would need a width of 300, the limit allows 200, and the trailing
    // constraint yields.
    container->layoutSubtreeIfNeeded();
    EXPECT_EQ(brick->frame(), NSMakeRect(0, 0, 200, 80));

    // At 150 wide the limit of 200 is no longer reached, so the trailing edge holds again. The
    // same constraints must be solved afresh and not keep the earlier outcome.
    container->setFrameSize(NSMakeSize(150, 60));
    container->layoutSubtreeIfNeeded();
    EXPECT_EQ(brick->frame(), NSMakeRect(0, 0, 150, 60));
}

TEST_F(ViewGeometryTest, ConstraintsUseTheContainersOrientationAndCentre) {
    auto container = std::make_shared<NSView>(NSMakeRect(0, 0, 100, 100)); // unflipped: top is max y
    auto badge = std::make_shared<NSView>();
    badge->setTranslatesAutoresizingMaskIntoConstraints(false);
    container->addSubview(badge);
    NSLayoutConstraint::activateConstraints({
        badge->centerXAnchor().constraintEqualToAnchor(container->centerXAnchor()),
        badge->widthAnchor().constraintEqualToConstant(40),
        badge->topAnchor().constraintEqualToAnchor(container->topAnchor(), -10),
        badge->heightAnchor().constraintEqualToConstant(20),
    });
    container->layoutSubtreeIfNeeded();
    // The centre at x 50 less half of 40 gives 30. The top is 100 - 10 = 90 because the constant
    // is added in the container's upward coordinates, and a height of 20 puts the origin at y 70.
    EXPECT_EQ(badge->frame(), NSMakeRect(30, 70, 40, 20));
}

TEST_F(ViewGeometryTest, VisualFormatPinsToTheSuperview) {
    auto container = std::make_shared<FlippedView>(NSMakeRect(0, 0, 200, 100));
    auto a = std::make_shared<NSView>();
    a->setTranslatesAutoresizingMaskIntoConstraints(false);
    container->addSubview(a);
    // One constraint comes from each gap or edge: two horizontally, leaving 200 - 8 - 8 = 184
    // points, and a top edge plus a height vertically.
    auto horizontal = NSLayoutConstraintsWithVisualFormat("|-8-[a]-8-|", {{"a", a}});
    auto vertical = NSLayoutConstraintsWithVisualFormat("V:|[a(==30)]", {{"a", a}});
    ASSERT_EQ(horizontal.size(), 2u);
    ASSERT_EQ(vertical.size(), 2u);
    NSLayoutConstraint::activateConstraints(horizontal);
    NSLayoutConstraint::activateConstraints(vertical);
    container->layoutSubtreeIfNeeded();
    EXPECT_EQ(a->frame(), NSMakeRect(8, 0, 184, 30));
    // A name that is not in the views map makes the whole format fail with an empty list, not a
    // partial one.
    EXPECT_TRUE(NSLayoutConstraintsWithVisualFormat("|[missing]|", {{"a", a}}).empty());
}

TEST_F(ViewGeometryTest, HierarchyHooksRunInOrderAndRejectCycles) {
    // log and name must be set before the view joins a tree, because the hooks use them straight
    // away.
    struct HookView : NSView {
        std::vector<std::string>* log;
        std::string name;
        void viewWillMoveToWindow(const std::shared_ptr<NSWindow>& w) override {
            log->push_back(name + (w ? " willMoveToWindow" : " willLeaveWindow"));
        }
        void viewDidMoveToWindow() override { log->push_back(name + " didMoveToWindow"); }
        void viewDidMoveToSuperview() override { log->push_back(name + " didMoveToSuperview"); }
    };
    // Declared before the views so that it is destroyed after them and their hooks have a valid
    // log throughout.
    std::vector<std::string> log;
    auto parent = std::make_shared<HookView>();
    parent->log = &log;
    parent->name = "parent";
    auto child = std::make_shared<HookView>();
    child->log = &log;
    child->name = "child";
    parent->addSubview(child);
    auto window = NSWindow::make();
    window->contentView()->addSubview(parent);
    EXPECT_EQ(child->window(), window);
    // Adding the child to a windowless parent gives just the superview hook. Joining the window
    // then runs the "will" hooks down the whole subtree before the "did" hooks, and the superview
    // hook comes last, for the parent alone, as the child's superview did not change.
    EXPECT_EQ(log, (std::vector<std::string>{"child didMoveToSuperview", "parent willMoveToWindow",
                                             "child willMoveToWindow", "parent didMoveToWindow",
                                             "child didMoveToWindow", "parent didMoveToSuperview"}));
    child->addSubview(parent); // a cycle is refused
    EXPECT_EQ(parent->superview(), window->contentView());
    parent->removeFromSuperview();
    // Removing the parent takes its whole subtree out of the window, yet the child stays attached
    // to it.
    EXPECT_EQ(child->window(), nullptr);
    EXPECT_EQ(child->superview(), parent);
}

// Drawing skips hidden subviews by a flag kept beside each; it must follow every way a subview
// is hidden, shown, moved, added and removed.
TEST_F(ViewGeometryTest, OnlyShownSubviewsDrawWhateverMovedOrLeft) {
    auto parent = std::make_shared<NSView>(NSMakeRect(0, 0, 100, 100));
    std::vector<std::shared_ptr<NSView>> views;
    for (int i = 0; i < 4; ++i) {
        views.push_back(std::make_shared<NSView>(NSMakeRect(i * 20, 0, 10, 10)));
        parent->addSubview(views.back());
    }
    // Draws the parent and marks with "x" the views whose draw count rose. The counts keep
    // growing, so they are noted beforehand. The marks follow the order of views, not of the
    // subviews, so a letter stays with its view when that view is moved.
    auto drawn = [&] {
        std::vector<size_t> before;
        for (const auto& view : views)
            before.push_back(view->standin_drawCount());
        (void)parent->display();
        std::string result;
        for (size_t i = 0; i < views.size(); ++i)
            result += views[i]->standin_drawCount() > before[i] ? "x" : ".";
        return result;
    };
    EXPECT_EQ(drawn(), "xxxx");
    views[1]->setHidden(true);
    EXPECT_EQ(drawn(), "x.xx");
    // The hidden one moves to the end, then the first leaves: the flags move with their views.
    parent->addSubview(views[1], NSWindowOrderingMode::Above, nullptr);
    // The subviews are now 2, 3, 1. A flag left at its old index would have hidden view 2 or 3 in
    // place of view 1.
    views[0]->removeFromSuperview();
    EXPECT_EQ(drawn(), "..xx");
    views[3]->setHidden(true);
    views[1]->setHidden(false);
    EXPECT_EQ(drawn(), ".xx.");
    // A hidden view added in the middle stays undrawn until shown; re-adding keeps its state.
    views[0]->setHidden(true);
    // The order becomes 0, 2, 3, 1, so the flag for the hidden view has to be inserted at the same
    // place.
    parent->addSubview(views[0], NSWindowOrderingMode::Below, views[2]);
    EXPECT_EQ(drawn(), ".xx.");
    views[0]->setHidden(false);
    // Already a subview, so this moves it, giving 2, 3, 0, 1; just view 3 is still hidden.
    parent->addSubview(views[0], NSWindowOrderingMode::Above, views[3]);
    EXPECT_EQ(drawn(), "xxx.");
}

// Layer-backed subviews keep their layers in the order of the subviews however they come in
// (appended, put below, put above another, moved) and leave both lists whichever place they had;
// a layer the view holds of its own stays.
TEST_F(ViewGeometryTest, SublayersFollowTheSubviewsAsTheyComeAndGo) {
    auto parent = std::make_shared<NSView>(NSMakeRect(0, 0, 100, 100));
    parent->setWantsLayer(true);
    // A layer without a view behind it, mixed in among the subviews' layers, so positions in the
    // two lists do not match one to one.
    auto own = CALayer::make();
    parent->layer()->addSublayer(own);
    // The layer is requested before the view is added, so it exists when the parent has to place
    // it.
    const auto layered = [] {
        auto view = std::make_shared<NSView>(NSMakeRect(0, 0, 10, 10));
        view->setWantsLayer(true);
        return view;
    };
    // The subviews' order, and their layers in the same order among the parent's sublayers.
    const auto expectOrder = [&](const std::vector<std::shared_ptr<NSView>>& expected) {
        EXPECT_EQ(parent->subviews(), expected);
        std::vector<std::shared_ptr<CALayer>> layers, viewLayers;
        for (const auto& view : expected)
            viewLayers.push_back(view->layer());
        for (const auto& l : parent->layer()->sublayers())
            if (l != own)
                layers.push_back(l);
        EXPECT_EQ(layers, viewLayers);
        EXPECT_EQ(std::ranges::count(parent->layer()->sublayers(), own), 1);
    };
    auto a = layered(), b = layered(), c = layered(), d = layered(), e = layered();
    parent->addSubview(a);
    parent->addSubview(b);
    expectOrder({a, b});
    // Below with no reference view means behind all the others, so c goes to the start.
    parent->addSubview(c, NSWindowOrderingMode::Below, nullptr);
    expectOrder({c, a, b});
    parent->addSubview(d, NSWindowOrderingMode::Above, a);
    expectOrder({c, a, d, b});
    parent->addSubview(c); // moved to the front
    expectOrder({a, d, b, c});
    parent->addSubview(e); // appended after the view moved to the front
    expectOrder({a, d, b, c, e});
    // From a, d, b, c, e this order takes views from the middle (d, c), the start (a) and the end
    // (e), and finally the sole one left (b).
    for (const auto& leaving : {d, c, a, e, b}) {
        leaving->removeFromSuperview();
        EXPECT_EQ(leaving->superview(), nullptr);
        EXPECT_EQ(leaving->layer()->superlayer(), nullptr);
        EXPECT_EQ(std::ranges::count(parent->subviews(), leaving), 0);
    }
    expectOrder({});
}
