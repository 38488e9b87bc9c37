// The table controller in a note that scrolls: tiles follow the note's and the table's scrolling,
// the table's size comes from measured sums, widths follow the window, merges and saves reach a
// live controller, and tiling waits while a column storage is mid-edit.
#include "TableLayoutTestSupport.h"
#include "appkit/NSScrollView.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSTextContainer.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "foundation/NSRunLoop.h"
#include "support/InMemoryNoteStore.h"
#include "tables/SVMacTableAttachmentViewController.h"
#include "tables/SVTableClipView.h"
#include "tables/SVTableColumnTextView.h"
#include "tables/SVTableContentView.h"
#include "tables/SVTableScrollView.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVDimensionCaches.h"
#include "velloe_tables/SVTableTextAttachment.h"
#include "ziravaz/SVLayoutManager.h"
#include "ziravaz/SVMacBaseTextView.h"

namespace {

// A note text view in a scroll view in a window, its text one table attachment character.
struct ShownNote {
    std::shared_ptr<NSTextStorage> storage = NSTextStorage::make();
    std::shared_ptr<SVLayoutManager> layout = SVLayoutManager::make();
    std::shared_ptr<NSTextContainer> container;
    std::shared_ptr<SVMacBaseTextView> textView;
    std::shared_ptr<NSScrollView> scroll;
    std::shared_ptr<NSWindow> window;
    std::shared_ptr<SVTableTextAttachment> text;

    ShownNote(const std::shared_ptr<SVAttachment>& attachment, CGFloat width = 600) {
        container = NSTextContainer::make(NSMakeSize(width, NSTextContainerUnboundedLength));
        layout->addTextContainer(container);
        storage->addLayoutManager(layout);
        textView = SVMacBaseTextView::make(NSMakeRect(0, 0, width, 20000), container);
        window = NSWindow::make(NSMakeRect(0, 0, width, 400));
        scroll = std::make_shared<NSScrollView>(NSMakeRect(0, 0, width, 400));
        scroll->setDocumentView(textView);
        window->contentView()->addSubview(scroll);
        text = std::dynamic_pointer_cast<SVTableTextAttachment>(
            SVTextAttachment::textAttachmentWithAttachment(attachment));
        storage->replaceCharactersInRange(NSMakeRange(0, 0), std::u16string(1, NSAttachmentCharacter));
        storage->addAttribute(NSAttachmentAttributeName, NSAny(std::static_pointer_cast<NSObject>(text)),
                              NSMakeRange(0, 1));
        layout->ensureLayoutForTextContainer(container);
    }
    std::shared_ptr<SVMacTableAttachmentViewController> controller() const {
        return std::dynamic_pointer_cast<SVMacTableAttachmentViewController>(
            layout->viewControllerForTextAttachment(text));
    }
    // A layout pass of the attachment view.
    void layOut(const std::shared_ptr<SVMacTableAttachmentViewController>& c) const {
        c->viewWillLayout();
        c->viewDidLayout();
    }
};

class TableControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        attachmentsRegisterClasses();
        ASSERT_NO_FATAL_FAILURE(startInMemoryNoteStore(0, store));
    }
    std::shared_ptr<SVAttachment> tableAttachment(const SVTable& table) {
        std::shared_ptr<SVAttachment> attachment;
        store.context->performBlockAndWait([&] {
            auto note = SVNote::newEmptyNoteInFolder(store.folder);
            attachment = SVAttachment::newAttachmentWithIdentifier({}, note);
            SVSetTableOfAttachment(*attachment, table);
        });
        return attachment;
    }
    InMemoryNoteStore store;
};

TEST_F(TableControllerTest, ALargeTableTilesWhatTheNoteShowsAndFollowsScrolling) {
    ShownNote shown(tableAttachment(*SVTable::makeWithSize(200, 500)));
    auto c = shown.controller();
    ASSERT_TRUE(c);
    c->viewDidAppear();
    shown.layOut(c);
    auto tiler = c->textViewManager();
    ASSERT_FALSE(tiler->columnIdentifiers().empty());
    ASSERT_FALSE(tiler->rowIdentifiers().empty());
    EXPECT_LE(tiler->columnIdentifiers().size(), 600 / SVTABLE_MIN_COLUMN_WIDTH + 2);
    EXPECT_LE(tiler->rowIdentifiers().size(), 400 / c->tableLayoutManager()->emptyCellHeight() + 2);
    // The size is the sum of what was measured and what is estimated: never less than every row
    // at the smallest height, and not the result of measuring everything.
    const NSSize size = c->intrinsicSize();
    EXPECT_GE(size.height, 500 * c->tableLayoutManager()->emptyCellHeight());
    EXPECT_LT(c->rowHeightCache()->count(), 501u);
    NSUInteger measured = 0;
    for (const auto& row : c->table()->rowIdentifiers())
        measured += c->rowHeightCache()->isMeasured(row) ? 1 : 0;
    EXPECT_LT(measured, 100u);
    // Wider than the note: the grid scrolls sideways and the scroller shows.
    EXPECT_GT(c->tableContentView()->bounds().size.width, c->tableScrollView()->bounds().size.width);
    EXPECT_TRUE(c->tableScrollView()->hasHorizontalScroller());

    // Scrolling the note down moves the tiles with it; scrolling the table sideways too.
    const NSUUID firstRow = tiler->rowIdentifiers().front();
    const auto covers = [&] {
        const NSRect b = tiler->boundingRect(), v = c->viewport();
        return NSMinX(b) <= std::max<CGFloat>(0, NSMinX(v)) && NSMinY(b) <= std::max<CGFloat>(0, NSMinY(v)) &&
               NSMaxX(b) >= NSMaxX(v) && NSMaxY(b) >= NSMaxY(v);
    };
    for (CGFloat y = 150; y <= 1500; y += 150) {
        shown.scroll->contentView()->scrollToPoint(NSMakePoint(0, y));
        EXPECT_TRUE(covers()) << y;
    }
    EXPECT_NE(tiler->rowIdentifiers().front(), firstRow);
    EXPECT_GT(tiler->anchorRow(), 30u);
    EXPECT_LE(tiler->rowIdentifiers().size(), 400 / c->tableLayoutManager()->emptyCellHeight() + 2);
    const NSUUID firstColumn = tiler->columnIdentifiers().front();
    for (CGFloat x = 200; x <= 2000; x += 200) {
        c->tableScrollView()->contentView()->scrollToPoint(NSMakePoint(x, 0));
        EXPECT_TRUE(covers()) << x;
    }
    EXPECT_NE(tiler->columnIdentifiers().front(), firstColumn);
    EXPECT_GT(tiler->anchorColumn(), 20u);
    EXPECT_LE(tiler->columnIdentifiers().size(), 600 / SVTABLE_MIN_COLUMN_WIDTH + 2);
    // Once it has disappeared, scrolling no longer tiles.
    c->viewDidDisappear();
    const NSUInteger anchor = tiler->anchorRow();
    shown.scroll->contentView()->scrollToPoint(NSMakePoint(0, 9000));
    EXPECT_EQ(tiler->anchorRow(), anchor);
}

TEST_F(TableControllerTest, ANewControllerStartsFromEstimates) {
    auto table = SVTable::makeWithText(u"a\tb\tc\nd\te\tf");
    ShownNote shown(tableAttachment(*table));
    auto c = shown.controller();
    ASSERT_TRUE(c);
    (void)c->view();
    // Before any layout pass nothing was measured beyond the first layout's viewport.
    auto fresh = SVMacTableAttachmentViewController::make(shown.text, false, shown.layout);
    (void)fresh->view();
    const NSUUID row = fresh->table()->identifierForRowAtIndex(0);
    const NSUUID column = fresh->table()->identifierForColumnAtIndex(0);
    EXPECT_EQ(fresh->rowHeightCache()->estimateDimension(), SVTableEstimatedRowHeight);
    // An unmeasured column counts as no wider than any column can be, so the grid is never wider
    // than the table.
    EXPECT_LE(fresh->columnWidthCache()->estimateDimension(), SVTABLE_MIN_COLUMN_WIDTH);
    EXPECT_GT(fresh->columnWidthCache()->estimateDimension(), 0);
    EXPECT_TRUE(fresh->rowHeightCache()->containsKey(row));
    EXPECT_TRUE(fresh->columnWidthCache()->containsKey(column));
    // The header strip starts 30 points above the table and is 40 high.
    EXPECT_EQ(fresh->headerClipView()->frame(), NSMakeRect(0, -30, fresh->view()->bounds().size.width, 40));
    EXPECT_FALSE(fresh->isInResponderChain());
}

// Within 0.01 points the table fills its attachment and does not scroll; a table of one column
// is as wide as the note leaves.
TEST_F(TableControllerTest, ATableAsWideAsTheNoteShowsNoScroller) {
    ShownNote shown(tableAttachment(*SVTable::makeWithText(u"one\ntwo")));
    auto c = shown.controller();
    ASSERT_TRUE(c);
    shown.layOut(c);
    EXPECT_EQ(c->tableContentView()->frame().size.width, c->view()->frame().size.width);
    EXPECT_FALSE(c->tableScrollView()->hasHorizontalScroller());
    EXPECT_EQ(c->view()->frame().size.width, c->availableWidth());
}

// The window's resize (also entering and leaving full screen) re-reads the width the note
// leaves; a one-column table follows it.
TEST_F(TableControllerTest, WindowResizesAndFullScreenChangeTheWidth) {
    ShownNote shown(tableAttachment(*SVTable::makeWithText(u"one\ntwo")));
    auto c = shown.controller();
    ASSERT_TRUE(c);
    shown.window->contentView()->addSubview(c->view()); // on screen, in the window
    c->viewDidAppear();
    shown.layOut(c);
    const CGFloat before = c->columnWidthCache()->sum();
    shown.container->setSize(NSMakeSize(400, NSTextContainerUnboundedLength));
    shown.window->setFrame(NSMakeRect(0, 0, 400, 400));
    EXPECT_EQ(c->columnWidthCache()->sum(), c->availableWidth());
    EXPECT_LT(c->columnWidthCache()->sum(), before);
    shown.container->setSize(NSMakeSize(500, NSTextContainerUnboundedLength));
    shown.window->toggleFullScreen(NSMakeRect(0, 0, 400, 400)); // same size: only the full-screen notice
    EXPECT_EQ(c->columnWidthCache()->sum(), c->availableWidth());
    EXPECT_TRUE(shown.window->isFullScreen());
}

// Several controllers may show one table; merges and saves go to the one last shown, and once it
// is gone, to the next one shown.
TEST_F(TableControllerTest, TheProviderDelegateFollowsTheControllerShown) {
    auto attachment = tableAttachment(*SVTable::makeWithText(u"a\tb"));
    ShownNote first(attachment), second(attachment);
    auto a = first.controller();
    auto b = second.controller();
    ASSERT_TRUE(a && b);
    (void)a->table();
    (void)b->table();
    ASSERT_EQ(a->tableAttachmentProvider(), b->tableAttachmentProvider());
    auto provider = a->tableAttachmentProvider();
    EXPECT_EQ(provider->delegate(), std::static_pointer_cast<SVTableAttachmentProviderDelegate>(b));
    a->viewDidAppear();
    EXPECT_EQ(provider->delegate(), std::static_pointer_cast<SVTableAttachmentProviderDelegate>(a));
    b->viewDidAppear();
    EXPECT_EQ(provider->delegate(), std::static_pointer_cast<SVTableAttachmentProviderDelegate>(b));
    // The delegate's note goes away: the other controller claims the provider when shown.
    second.layout->removeTextContainerAtIndex(0);
    b.reset();
    second.layout.reset();
    a->viewDidAppear();
    EXPECT_EQ(provider->delegate(), std::static_pointer_cast<SVTableAttachmentProviderDelegate>(a));
}

// A tile update while a column storage is mid-edit waits for a later turn of the main queue, once.
TEST_F(TableControllerTest, TilingWaitsForAColumnStorageToFinishEditing) {
    ShownNote shown(tableAttachment(*SVTable::makeWithSize(60, 5)));
    auto c = shown.controller();
    ASSERT_TRUE(c);
    shown.layOut(c);
    auto tiler = c->textViewManager();
    const auto before = tiler->columnIDs();
    auto storage = tiler->textViewForColumn(before.front())->columnTextStorage();
    ASSERT_TRUE(storage);
    storage->beginEditing();
    c->setTransitionViewport(NSMakeRect(2000, 0, 600, 400));
    c->updateTiles();
    c->updateTiles();
    EXPECT_EQ(tiler->columnIDs(), before);
    NSRunLoop::main().standin_advance(0.01);
    EXPECT_EQ(tiler->columnIDs(), before); // still editing: tried again, still waiting
    storage->endEditing();
    NSRunLoop::main().standin_advance(0.01);
    EXPECT_NE(tiler->columnIDs(), before);
    EXPECT_GT(tiler->anchorColumn(), 0u);
}

} // namespace
