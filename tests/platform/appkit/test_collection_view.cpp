// The collection view family: items from their interface file and reused as they scroll out, a
// one-row flow layout, hit testing, selection, and batch edits applied one after another; layer
// anchor points, transforms and masks.
#include "AppKitTestSupport.h"
#include "appkit/NSCollectionView.h"
#include "appkit/NSNib.h"
#include "appkit/NSScrollView.h"
#include "appkit/NSWindowController.h"
#include "appkit/NSWorkspace.h"
#include "quartzcore/CALayer.h"
#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

class CountingItem : public NSCollectionViewItem {
public:
    std::string label;
    int reuses = 0;
    // Clearing the label means a reused item shows the right one only if the data source filled it
    // again.
    void prepareForReuse() override {
        ++reuses;
        label.clear();
    }
};

// Registered during static initialization, before any test runs. The name must match the
// identifier the data source asks for. The 10 x 10 view is only a start; the layout gives it its
// real frame.
const NSNibRegistration itemNib("TestCollectionItem", [](NSNibBuilderContext& context) {
    auto item = context.addTopLevel(std::make_shared<CountingItem>());
    item->setView(context.add(std::make_shared<NSView>(NSMakeRect(0, 0, 10, 10))));
    return true;
});

// One object answers for the content, the delegate and the item sizes. Tests edit its labels
// directly, then tell the collection view what changed.
class Source : public NSCollectionViewDataSource,
               public NSCollectionViewDelegate,
               public NSCollectionViewDelegateFlowLayout {
public:
    std::vector<std::string> labels;
    NSInteger collectionViewNumberOfItemsInSection(NSCollectionView&, NSInteger) override {
        return static_cast<NSInteger>(labels.size());
    }
    std::shared_ptr<NSCollectionViewItem>
    collectionViewItemForRepresentedObjectAtIndexPath(NSCollectionView& view,
                                                      NSIndexPath indexPath) override {
        // A missing item or one of another class becomes null here and is returned as such,
        // without touching the labels.
        auto item = std::dynamic_pointer_cast<CountingItem>(
            view.makeItemWithIdentifier("TestCollectionItem", indexPath));
        if (item)
            item->label = labels[static_cast<size_t>(indexPath.item)];
        return item;
    }
    NSSize collectionViewLayoutSizeForItemAtIndexPath(NSCollectionView&, NSCollectionViewLayout&,
                                                      NSIndexPath indexPath) override {
        // The first item is wider so that offsets show whether each size is asked for. The height
        // of 80 fills the 100 points left between insets of 10.
        return NSMakeSize(indexPath.item == 0 ? 60 : 40, 80);
    }
};

class CollectionViewTest : public AppKitTest {
protected:
    void SetUp() override {
        AppKitTest::SetUp();
        scroll = std::make_shared<NSScrollView>(NSMakeRect(0, 0, 100, 100));
        collection = std::make_shared<NSCollectionView>(NSMakeRect(0, 0, 100, 100));
        source = std::make_shared<Source>();
        source->labels = {"A", "B", "C", "D", "E"};
        collection->setDataSource(source);
        collection->setDelegate(source);
        auto layout = std::make_shared<NSCollectionViewFlowLayout>();
        layout->scrollDirection = NSCollectionViewScrollDirection::Horizontal;
        layout->minimumLineSpacing = 10;
        layout->sectionInset = {10, 10, 10, 10};
        collection->setCollectionViewLayout(layout);
        scroll->setDocumentView(collection);
        // Comes last, once the source, layout and scroll view are in place, because the reload
        // needs all three to decide which items to make.
        collection->reloadData();
    }
    std::vector<std::string> visibleLabels() const {
        std::vector<std::string> labels;
        // The static cast relies on the data source making nothing but CountingItem.
        for (auto& item : collection->visibleItems())
            labels.push_back(std::static_pointer_cast<CountingItem>(item)->label);
        return labels;
    }
    std::shared_ptr<NSScrollView> scroll;
    std::shared_ptr<NSCollectionView> collection;
    std::shared_ptr<Source> source;
};

TEST_F(CollectionViewTest, OneRowOfItemsOnlyTheVisibleOnesMadeAndReusedWhenScrolledOut) {
    // 10 + 60 + 10 + 40 + 10 + 40 + 10 + 40 + 10 + 40 + 10
    EXPECT_EQ(collection->frame().size, NSMakeSize(280, 100));
    // The second item starts after the inset, the first item and one gap: 10 + 60 + 10 = 80.
    EXPECT_EQ(collection->frameForItemAtIndexPath({0, 1}), NSMakeRect(80, 10, 40, 80));
    // The scroll view shows x 0 to 100. A spans 10 to 70 and B 80 to 120, partly in view; C starts
    // at 130 and is not made.
    EXPECT_EQ(visibleLabels(), (std::vector<std::string>{"A", "B"}));
    auto first = collection->itemAtIndexPath({0, 0});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->view()->frame(), NSMakeRect(10, 10, 60, 80));

    auto before = collection->visibleItems();
    // Now x 180 to 280 is shown: C ends at 170, D spans 180 to 220 and E 230 to 270.
    scroll->contentView()->scrollToPoint(NSMakePoint(180, 0));
    EXPECT_EQ(visibleLabels(), (std::vector<std::string>{"D", "E"}));
    auto after = collection->visibleItems();
    // Sorted by pointer, because which old item serves which new place does not matter, only that
    // the set is the same.
    std::ranges::sort(before);
    std::ranges::sort(after);
    EXPECT_EQ(after, before) << "the items of A and B came back for D and E";
    EXPECT_EQ(collection->indexPathForItemAtPoint(NSMakePoint(245, 50)), (NSIndexPath{0, 4}));
    // A ends at 70 and B starts at 80, so 75 hits neither.
    EXPECT_EQ(collection->indexPathForItemAtPoint(NSMakePoint(75, 50)), std::nullopt) << "a gap";
}

TEST_F(CollectionViewTest, BatchEditsApplyInOrderEachAgainstTheOrderBefore) {
    // At 400 points wide all 280 points of content are visible, so every item exists and can be
    // compared by pointer.
    scroll->setFrameSize(NSMakeSize(400, 100));
    collection->reloadData();
    auto a = collection->itemAtIndexPath({0, 0}), c = collection->itemAtIndexPath({0, 2});
    collection->setSelectionIndexPaths({{0, 0}});
    // The source takes its final order before the edits are announced, as the collection view
    // checks its result against it.
    source->labels = {"C", "A", "B", "D", "E"};
    bool finished = false;
    collection->performBatchUpdates(
        [&] {
            collection->moveItemAtIndexPath({0, 2}, {0, 0});
        },
        [&](bool done) { finished = done; });
    EXPECT_TRUE(finished);
    // The same item objects as before stand at new places: C went from 2 to 0 and pushed A from 0
    // to 1.
    EXPECT_EQ(collection->itemAtIndexPath({0, 0}), c);
    EXPECT_EQ(collection->itemAtIndexPath({0, 1}), a);
    EXPECT_EQ(collection->selectionIndexPaths(), (NSIndexPathSet{{0, 1}}))
        << "the selection moves with its item";

    // Insert at 1 then delete at 3: the deletion counts positions after the insertion.
    source->labels = {"C", "X", "A", "D", "E"};
    // C A B D E becomes C X A B D E, then position 3 is B, leaving C X A D E. Counted in the old
    // order, position 3 would have been D.
    collection->performBatchUpdates(
        [&] {
            collection->insertItemsAtIndexPaths({{0, 1}});
            collection->deleteItemsAtIndexPaths({{0, 3}});
        },
        nullptr);
    EXPECT_EQ(collection->lastBatchEdits(), (std::vector<std::string>{"insert 0.1", "delete 0.3"}));
    EXPECT_EQ(visibleLabels(), (std::vector<std::string>{"C", "X", "A", "D", "E"}));

    // Edits that do not reach the data source's count end in a reload.
    source->labels = {"C"};
    // Deleting one of five leaves four, but the source has one.
    collection->performBatchUpdates([&] { collection->deleteItemsAtIndexPaths({{0, 4}}); }, nullptr);
    EXPECT_EQ(visibleLabels(), (std::vector<std::string>{"C"}));
}

TEST_F(CollectionViewTest, SelectionFollowsTheDelegateAndScrollingBringsItemsIn) {
    collection->setSelectable(true);
    collection->selectItemsAtIndexPaths({{0, 4}}, NSCollectionViewScrollPositionBottom);
    EXPECT_EQ(collection->lastScrollPosition(), NSCollectionViewScrollPositionBottom);
    // Item 4 starts at x 230, outside the 100 points shown at first, so it exists only because
    // selecting it scrolled there.
    ASSERT_TRUE(collection->itemAtIndexPath({0, 4}));
    EXPECT_TRUE(collection->itemAtIndexPath({0, 4})->isSelected());
    // The index path {0, 4} is given here as its item number alone.
    EXPECT_EQ(collection->selectionIndexes(), (std::vector<NSUInteger>{4}));
}

TEST(Layer, AnchorPointAndQuarterTurnsDecideTheFrame) {
    auto layer = CALayer::make();
    layer->setFrame(NSMakeRect(0, 0, 100, 50));
    layer->setAnchorPoint(NSMakePoint(0.0, 0.5));
    layer->setPosition(NSMakePoint(0, 200));
    // The anchor is at the left edge, half way up, so the origin is x = 0 - 0 * 100 = 0 and y =
    // 200 - 0.5 * 50 = 175.
    EXPECT_EQ(layer->frame(), NSMakeRect(0, 175, 100, 50));

    // A strip turned a quarter: its frame is upright, its bounds keep the strip's shape.
    auto strip = CALayer::make();
    // Set before the frame, so that setFrame has to work back through the turn: a 10 x 100 frame
    // gives 100 x 10 bounds.
    strip->setAffineTransform(CGAffineTransformMakeRotation(std::numbers::pi / 2));
    strip->setFrame(NSMakeRect(90, 0, 10, 100));
    // Compared with a tolerance, as the cosine of a quarter turn is not exactly zero in floating
    // point.
    EXPECT_NEAR(strip->bounds().size.width, 100, 1e-9);
    EXPECT_NEAR(strip->bounds().size.height, 10, 1e-9);
    EXPECT_NEAR(strip->frame().origin.x, 90, 1e-9);
    EXPECT_NEAR(strip->frame().size.width, 10, 1e-9);
    EXPECT_NEAR(strip->frame().size.height, 100, 1e-9);

    auto mask = CALayer::make();
    layer->setMask(mask);
    layer->setCornerCurve(kCACornerCurveContinuous);
    layer->setZPosition(1);
    EXPECT_EQ(layer->mask(), mask);
    // A mask is attached without becoming a sublayer, so it has no superlayer.
    EXPECT_EQ(mask->superlayer(), nullptr);
}

class TestWindowController : public NSWindowController {
public:
    using NSWindowController::NSWindowController;
    int loads = 0;
    void windowDidLoad() override { ++loads; }
};

// Fills in a window for the controller that owns the load. An owner of another class makes the
// builder return false.
const NSNibRegistration windowNib("TestWindowController", [](NSNibBuilderContext& context) {
    auto owner = context.ownerAs<TestWindowController>();
    if (!owner)
        return false;
    owner->setWindow(context.addTopLevel(NSWindow::make()));
    return true;
});

TEST_F(CollectionViewTest, WindowControllersLoadTheirWindowOnceAndIconsAreKeptPerType) {
    auto controller = std::make_shared<TestWindowController>("TestWindowController");
    // Has to be asked before window(), since that call is what loads the window.
    EXPECT_FALSE(controller->isWindowLoaded());
    auto window = controller->window();
    ASSERT_TRUE(window);
    EXPECT_EQ(controller->window(), window);
    // Two calls to window() gave one load and the same window.
    EXPECT_EQ(controller->loads, 1);
    auto workspace = NSWorkspace::sharedWorkspace();
    EXPECT_EQ(workspace->iconForContentType("com.corvane.velloe.note"),
              workspace->iconForContentType("com.corvane.velloe.note"));
    EXPECT_NE(workspace->iconForContentType("com.corvane.velloe.note"),
              workspace->iconForContentType("public.png"));
}

} // namespace
