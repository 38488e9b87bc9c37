/*
 * Joins a table to the Mac note around it: scrolling, layout, focus, handles with their menus, and
 * the note's find. Scroll, resize and frame notifications lead to updateTiles or a new width,
 * observed under two keys with different lifetimes. Handle presses go through performAction to
 * pressHandle, which ends cell editing before it selects columns or rows. Find ranges are first
 * mapped to a cell by cellRangeForSearchRange and then to the column's text by
 * findTextViewForCell. Both sides count the same cell order and one separator after each cell,
 * which has to stay so.
 */
#include "tables/SVMacTableAttachmentViewController.h"
#include "appkit/NSMenu.h"
#include "appkit/NSScrollView.h"
#include "appkit/NSSplitView.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextStorage.h"
#include "editor/SVMacTextView.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSRunLoop.h"
#include "quartzcore/CATransaction.h"
#include "tables/SVTableAttachmentView.h"
#include "tables/SVTableClipView.h"
#include "tables/SVTableColumnRowButton.h"
#include "tables/SVTableColumnTextView.h"
#include "tables/SVTableContentView.h"
#include "tables/SVTableScrollView.h"
#include "tables/SVTableTextViewManager.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_support/SVAssert.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableAttachmentProvider.h"
#include "velloe_tables/SVTableColumnTextStorage.h"
#include "velloe_tables/SVTableConstants.h"
#include "velloe_ui/SVAccessibility.h"
#include "velloe_ui/SVTextAttachment.h"
#include "ziravaz/SVLayoutManager.h"
#include "ziravaz/SVMacBaseTextView.h"
#include <algorithm>
#include <functional>

// An attachment that is not an SVTextAttachment becomes null through the cast, so the constructor
// has to cope with a null attachment.
std::shared_ptr<SVMacTableAttachmentViewController>
SVMacTableAttachmentViewController::make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
                                         bool forManualRendering,
                                         const std::shared_ptr<NSLayoutManager>& layoutManager) {
    return std::make_shared<SVMacTableAttachmentViewController>(
        std::dynamic_pointer_cast<SVTextAttachment>(textAttachment), forManualRendering, layoutManager);
}

// Two observer keys are in use: this for the split view notification, registered in loadView, and
// _shownObserverKey for those registered while the table is on screen. Both go here, as the
// controller may end without viewDidDisappear.
SVMacTableAttachmentViewController::~SVMacTableAttachmentViewController() {
    auto center = NSNotificationCenter::defaultCenter();
    center->removeObserver(static_cast<const void*>(&_shownObserverKey));
    center->removeObserver(static_cast<const void*>(this));
}

// The base class builds the views first; without a table scroll view the Mac setup, including the
// split view observer, is skipped.
void SVMacTableAttachmentViewController::loadView() {
    SVTableAttachmentViewController::loadView();
    auto scroll = tableScrollView();
    if (!scroll)
        return;
    scroll->setDrawsBackground(false);
    scroll->setVerticalScrollElasticity(NSScrollElasticity::None);
    scroll->setDocumentView(tableContentView());
    // Clip views report scrolling as a bounds change. The observer added in viewDidAppear hears
    // nothing from this clip view unless posting is on.
    scroll->contentView()->setPostsBoundsChangedNotifications(true);
    if (auto header = headerClipView())
        header->setAutoresizingMask(NSViewWidthSizable | NSViewMaxYMargin);
    scroll->setHasHorizontalScroller(true);
    if (auto attachmentView = std::dynamic_pointer_cast<SVTableAttachmentView>(view()))
        attachmentView->outsideViews().push_back(scroll);
    // No press is under way yet; a zero here would read as a press at the first character.
    _textSelectionAnchorIndex = NSNotFound;
    std::weak_ptr<SVMacTableAttachmentViewController> weak = self<SVMacTableAttachmentViewController>();
    // Registered with an empty object, so the notification is taken from whichever split view
    // sends it. The block holds the controller weakly, or the notification center would keep it
    // alive and the destructor that removes the observer would not run.
    NSNotificationCenter::defaultCenter()->addObserver(static_cast<const void*>(this),
                                                       NSSplitViewDidResizeSubviewsNotification, NSAny(),
                                                       [weak](const NSNotification&) {
                                                           if (auto me = weak.lock())
                                                               me->splitViewDidResize();
                                                       });
}

// Starts listening to what moves or resizes the visible part of the table: its own scroll view,
// the note's scroll view, the window, and the table view's frame. Each is optional except the
// last, so a table outside a window or a scrolling note still works with the rest.
void SVMacTableAttachmentViewController::viewDidAppear() {
    SVTableAttachmentViewController::viewDidAppear();
    // The controller on screen is the one merges and saves should reach.
    claimProviderDelegate();
    auto center = NSNotificationCenter::defaultCenter();
    const void* key = &_shownObserverKey;
    // Appearing twice without disappearing in between would otherwise register each block twice
    // and tile twice per scroll.
    center->removeObserver(key);
    std::weak_ptr<SVMacTableAttachmentViewController> weak = self<SVMacTableAttachmentViewController>();
    const auto scrolled = [weak](const NSNotification&) {
        if (auto me = weak.lock())
            me->tableDidScroll();
    };
    const auto resized = [weak](const NSNotification&) {
        if (auto me = weak.lock())
            me->windowDidResize();
    };
    if (auto scroll = tableScrollView())
        center->addObserver(key, NSViewBoundsDidChangeNotification,
                            NSAny(std::static_pointer_cast<NSObject>(scroll->contentView())), scrolled);
    if (auto note = noteScrollView())
        center->addObserver(key, NSViewBoundsDidChangeNotification,
                            NSAny(std::static_pointer_cast<NSObject>(note->contentView())), scrolled);
    if (auto window = view()->window()) {
        const NSAny object(std::static_pointer_cast<NSObject>(window));
        center->addObserver(key, NSWindowDidResizeNotification, object, resized);
        center->addObserver(key, NSWindowDidEnterFullScreenNotification, object, resized);
        center->addObserver(key, NSWindowDidExitFullScreenNotification, object, resized);
    }
    center->addObserver(key, NSViewFrameDidChangeNotification,
                        NSAny(std::static_pointer_cast<NSObject>(view())), [weak](const NSNotification&) {
                            if (auto me = weak.lock())
                                me->viewFrameChanged();
                        });
}

// Only the on-screen observers are dropped. The split view observer, held under the other key,
// stays until destruction, so the available width keeps following the window's layout.
void SVMacTableAttachmentViewController::viewDidDisappear() {
    SVTableAttachmentViewController::viewDidDisappear();
    NSNotificationCenter::defaultCenter()->removeObserver(static_cast<const void*>(&_shownObserverKey));
}

void SVMacTableAttachmentViewController::viewWillLayout() {
    SVTableAttachmentViewController::viewWillLayout();
    auto view = this->view();
    if (auto scroll = tableScrollView()) {
        NSRect frame = view->bounds();
        // The scroll view is made taller than the table's bounds by the scroller's outset, so the
        // horizontal scroller lies below the last row instead of over it.
        frame.size.height += scrollerOutset();
        scroll->setFrame(frame);
    }
    // Tiling is left out during a live resize, where layout passes follow one another quickly.
    if (!view->inLiveResize())
        updateTiles();
}

void SVMacTableAttachmentViewController::viewDidLayout() {
    SVTableAttachmentViewController::viewDidLayout();
    updateHorizontalScroller();
    // A table just made for the user starts with its first cell edited, once it is laid out;
    // while accessibility clients read the table, the focus stays where they put it.
    if (shouldBeginInitialEditing() && !SVAccessibilityNeedsAccessibilityElements()) {
        beginEditingInitialCell();
        setShouldBeginInitialEditing(false);
    }
    performInitialLayoutIfNeeded();
}

// Runs for scrolling of the table as well as of the note, since both change which cells are
// visible. It must be on the main thread.
void SVMacTableAttachmentViewController::tableDidScroll() {
    SVAssert(NSThread::isMainThread(), "Unexpected call from background thread");
    auto note = noteTextView();
    auto storage = note ? note->textStorage() : nullptr;
    // A nesting level above zero means beginEditing has been called on the note's storage without
    // its matching endEditing. The update is then queued for the main thread, to run after the
    // current call has unwound.
    if (storage && storage->editingNestingLevel() > 0) {
        // Never tile inside the note's own editing transaction.
        std::weak_ptr<SVMacTableAttachmentViewController> weak = self<SVMacTableAttachmentViewController>();
        dispatch_async_main([weak] {
            if (auto me = weak.lock())
                me->updateTiles();
        });
        return;
    }
    updateTiles();
}

// Only a moved origin matters here: it shifts the visible part of the table. A change of size
// alone returns early, and remembering the origin keeps repeated notifications from tiling again.
void SVMacTableAttachmentViewController::viewFrameChanged() {
    SVAssert(NSThread::isMainThread(), "Unexpected call from background thread");
    const NSPoint origin = view()->frame().origin;
    if (NSEqualPoints(origin, _previousViewOrigin))
        return;
    _previousViewOrigin = origin;
    updateTiles();
}

// The new width is taken in the transaction's completion block, which holds the controller weakly
// as it may be gone by then.
void SVMacTableAttachmentViewController::splitViewDidResize() {
    std::weak_ptr<SVMacTableAttachmentViewController> weak = self<SVMacTableAttachmentViewController>();
    CATransaction::begin();
    CATransaction::setCompletionBlock([weak] {
        if (auto me = weak.lock())
            me->updateAvailableWidth();
    });
    CATransaction::commit();
}

CGFloat SVMacTableAttachmentViewController::scrollerOutset() const {
    return preferredScrollerOutset();
}

// A legacy scroller takes up room of its own, so its real width at mini size is used. An overlay
// scroller floats over the content and gets the fixed outset.
CGFloat SVMacTableAttachmentViewController::preferredScrollerOutset() {
    if (NSScroller::preferredScrollerStyle() == NSScrollerStyle::Legacy)
        return NSScroller::scrollerWidthForControlSize(NSControlSize::Mini, NSScrollerStyle::Legacy);
    return SVTABLE_OVERLAY_SCROLLER_OUTSET;
}

// Goes up two levels, from the text view to its clip view to the scroll view. The answer is null
// when the note is not inside one, and callers take that as a note laid out whole.
std::shared_ptr<NSScrollView> SVMacTableAttachmentViewController::noteScrollView() const {
    auto note = noteTextView();
    auto clip = note ? note->superview() : nullptr;
    return clip ? std::dynamic_pointer_cast<NSScrollView>(clip->superview()) : nullptr;
}

CGFloat SVMacTableAttachmentViewController::noteScrollViewBottomContentInset() const {
    auto note = noteScrollView();
    return note ? note->contentInsets().bottom : 0;
}

// The visible part of the note in the table's coordinates. The vertical position and size come
// from the note, the horizontal position from the table's own scroll view, because the table
// scrolls sideways by itself.
NSRect SVMacTableAttachmentViewController::editingViewport() const {
    auto noteScroll = noteScrollView();
    auto view = const_cast<SVMacTableAttachmentViewController*>(this)->view();
    auto note = noteTextView();
    // A note outside any scroll view (laid out whole, as the preview does) shows all of itself:
    // its text view, or without one the text container it is laid out in.
    NSRect visible{};
    if (noteScroll) {
        visible = noteScroll->documentVisibleRect();
    } else if (note) {
        visible = note->bounds();
    } else if (auto layout = noteLayoutManager(); layout && !layout->textContainers().empty()) {
        visible = NSRect{{0, 0}, layout->textContainers().front()->size()};
    }
    NSRect viewport{};
    if (view->superview()) {
        const NSRect converted = noteScroll && noteScroll->documentView()
                                     ? view->convertRectFromView(visible, noteScroll->documentView().get())
                                     : visible;
        viewport.origin.y = converted.origin.y;
    } else {
        // Not placed yet (measured before placement): from the line fragment the size request gave.
        viewport.origin.y = visible.origin.y - proposedLineFragmentRect().origin.y -
                            (note ? note->textContainerOrigin().y : 0);
    }
    auto scroll = tableScrollView();
    viewport.origin.x = scroll ? scroll->documentVisibleRect().origin.x : 0;
    CGFloat sideRoom = 0;
    if (note) {
        sideRoom = note->textContainerInset().width +
                   (note->textContainer() ? note->textContainer()->lineFragmentPadding() : 0);
    }
    // The inset and the line fragment padding lie on both sides of the text. For a visible width
    // of 800, an inset of 20 and a padding of 5, the viewport is 750 wide.
    viewport.size.width = visible.size.width - 2 * sideRoom;
    viewport.size.height = visible.size.height;
    return viewport;
}

// The offset is relative to what is visible now: with the visible origin at (100, 0), an offset of
// (30, 0) scrolls to (130, 0).
void SVMacTableAttachmentViewController::adjustScrollPositionByOffset(NSPoint offset) {
    auto scroll = tableScrollView();
    auto grid = tableContentView();
    if (!scroll || !grid)
        return;
    const NSRect visible = scroll->documentVisibleRect();
    grid->scrollPoint(NSMakePoint(visible.origin.x + offset.x, visible.origin.y + offset.y));
}

void SVMacTableAttachmentViewController::didUpdateContentSize() {
    SVTableAttachmentViewController::didUpdateContentSize();
    updateHorizontalScroller();
}

// The scroller is there only while the grid is wider than the scroll view. It is checked after
// layout and after a change of content size, the two moments when either width may change.
void SVMacTableAttachmentViewController::updateHorizontalScroller() {
    auto scroll = tableScrollView();
    auto grid = tableContentView();
    if (scroll && grid)
        scroll->setHasHorizontalScroller(grid->bounds().size.width > scroll->bounds().size.width);
}

// ---- Editing ----

void SVMacTableAttachmentViewController::beginEditingNoteAtRange(NSRange range) {
    auto note = noteTextView();
    if (!note)
        return;
    // The range may be older than the note's text, so it is clamped to the present length; without
    // a text storage the length counts as zero.
    const NSUInteger length = note->textStorage() ? note->textStorage()->length() : 0;
    range = NSClampRange(range, length);
    note->setSelectedRange(range);
    if (auto window = view()->window())
        (void)window->makeFirstResponder(note);
    note->scrollRangeToVisible(range);
}

void SVMacTableAttachmentViewController::sv_makeFirstResponder(
    const std::shared_ptr<NSResponder>& responder) {
    if (auto window = view()->window())
        (void)window->makeFirstResponder(responder);
}

// Making null the first responder hands the keyboard to the window itself. The responder passed in
// is not consulted, so the focus is given up whoever holds it.
void SVMacTableAttachmentViewController::sv_resignFirstResponder(const std::shared_ptr<NSResponder>&) {
    if (auto window = view()->window())
        (void)window->makeFirstResponder(nullptr);
}

// Scrolls in two separate steps, the note vertically and the table horizontally, since neither
// scroll view can do the other's part. The rectangle is in the grid's coordinates; if the viewport
// already contains it, nothing moves and the completion runs at once.
void SVMacTableAttachmentViewController::scrollToRect(NSRect rect, bool animated,
                                                      std::function<void()> completion) {
    (void)animated; // the stand-in's animations end at once; the origins are set directly
    if (preventScrolling())
        return;
    if (!completion)
        completion = [] {};
    if (NSContainsRect(viewport(), rect)) {
        completion();
        return;
    }
    auto grid = tableContentView();
    auto table = tableScrollView();
    auto note = noteScrollView();
    if (note && grid) {
        auto clip = note->contentView();
        const NSRect r = clip->convertRectFromView(rect, grid.get());
        const NSRect visible = note->documentVisibleRect();
        NSPoint origin = clip->bounds().origin;
        if (NSMinY(r) < NSMinY(visible) || NSMaxY(r) > NSMaxY(visible)) {
            // Brings the near edge of the rectangle to the middle of the visible area. With 0 to
            // 400 visible and a rectangle from 500 to 520, the origin becomes 500 - 200 = 300. A
            // rectangle that spans the middle matches neither case and keeps the present origin.
            if (NSMinY(r) > NSMidY(visible))
                origin.y = NSMinY(r) - visible.size.height * 0.5;
            else if (NSMaxY(r) < NSMidY(visible))
                origin.y = NSMaxY(r) - visible.size.height * 0.5;
            const CGFloat document = note->documentView() ? note->documentView()->bounds().size.height : 0;
            // Holds the origin inside the document: a wanted -80 becomes 0. The outer max also
            // covers a document shorter than the visible area, where the lower bound would be
            // negative.
            origin.y = std::max<CGFloat>(0, std::min(origin.y, document - visible.size.height));
            clip->setBoundsOrigin(origin);
        }
    }
    if (table) {
        auto clip = table->contentView();
        const NSRect visible = table->documentVisibleRect();
        NSPoint origin = clip->bounds().origin;
        if (NSMinX(rect) < NSMinX(visible) || NSMaxX(rect) > NSMaxX(visible)) {
            // Horizontally the rectangle is centred. With 300 visible and a rectangle from 500 to
            // 600, the origin becomes 550 - 150 = 400, then is limited so the view does not run
            // past the table's width.
            origin.x = NSMidX(rect) - visible.size.width * 0.5;
            origin.x = std::max<CGFloat>(0, std::min(origin.x, intrinsicSize().width - visible.size.width));
            clip->setBoundsOrigin(origin);
        }
    }
    completion();
}

// The base setup runs for each column view; the rest needs the note's text view and is skipped
// without one, as in a table rendered on its own.
void SVMacTableAttachmentViewController::setupTableTextView(
    const std::shared_ptr<SVTableColumnTextView>& view) {
    SVTableAttachmentViewController::setupTableTextView(view);
    auto note = noteTextView();
    if (!view || !note)
        return;
    if (auto editor = std::dynamic_pointer_cast<SVMacTextView>(note))
        view->setEditorDelegate(editor->editorDelegate());
    // The cells check text as the note does, also after the user switches a check in the note
    // (the column views leave those menu commands to the note's text view).
    for (const char* key :
         {"continuousSpellCheckingEnabled", "grammarCheckingEnabled", "automaticTextReplacementEnabled",
          "smartInsertDeleteEnabled", "automaticQuoteSubstitutionEnabled", "automaticDashSubstitutionEnabled",
          "automaticLinkDetectionEnabled", "automaticDataDetectionEnabled"})
        view->bind(key, note, key);
}

void SVMacTableAttachmentViewController::makeDelegateOfTextView(
    const std::shared_ptr<SVTableColumnTextView>& view) {
    if (view)
        view->setDelegate(selfController());
}

// The column an undo group belongs to may have left the table since the edit was made. Such a
// group is dropped here, as there is no text left to apply it to.
void SVMacTableAttachmentViewController::applyUndoGroup(const SVTableCellEditingUndoGroup& group) {
    auto t = table();
    if (!t || !t->containsColumn(group.columnID))
        return;
    SVTableAttachmentViewController::applyUndoGroup(group);
}

// ---- Chrome and handles ----

void SVMacTableAttachmentViewController::updateChrome() {
    // While the selection is locked or a column or row is being moved, the handles and outline are
    // left as they are.
    auto selection = tableSelection();
    if (lockSelection() || !selection || selection->isMoving())
        return;
    SVTableAttachmentViewController::updateChrome();
    // Read after the base class has run, so the menu and the handles follow the selection as it
    // stands then.
    const auto type = selection->type();
    if (auto outline = selectionHighlightView()) {
        if (type != SVTableAttachmentSelectionType::CellRange) {
            outline->setMenu(nullptr);
            _selectionMenu.reset();
        } else if (!_selectionMenu) {
            // Made once for as long as a cell range stays selected, and dropped with any other
            // selection type. The explicit target makes the item act on this table and not on
            // whatever is first responder.
            _selectionMenu = NSMenu::make("");
            if (auto item = _selectionMenu->addItemWithTitle("Delete Cell Contents", "deleteSelection:", ""))
                item->setTarget(self<SVMacTableAttachmentViewController>());
            outline->setMenu(_selectionMenu);
        }
    }
    if (type == SVTableAttachmentSelectionType::Cell)
        showColumnRowButtons();
    if (auto button = columnButton())
        button->setHandleState(type == SVTableAttachmentSelectionType::Columns ? NSControlStateValueOn
                                                                               : NSControlStateValueOff);
    if (auto button = rowButton())
        button->setHandleState(type == SVTableAttachmentSelectionType::Rows ? NSControlStateValueOn
                                                                            : NSControlStateValueOff);
    // The delete items say how many columns (rows) they delete: the selected ones, else the one
    // the handle stands for.
    for (const bool isColumn : {true, false}) {
        auto button = isColumn ? columnButton() : rowButton();
        auto menu = button ? button->menu() : nullptr;
        if (!menu)
            continue;
        const auto& selected = isColumn ? selection->columns() : selection->rows();
        const auto selectedType =
            isColumn ? SVTableAttachmentSelectionType::Columns : SVTableAttachmentSelectionType::Rows;
        // With three columns selected the column menu counts 3. With a cell being edited it counts
        // the handle's own identifiers, and at least 1, so the title does not offer to delete zero
        // columns.
        const size_t count = type == selectedType
                                 ? selected.size()
                                 : std::max<size_t>(1, button->columnOrRowIdentifiers().size());
        const std::string action = isColumn ? "deleteSelectedColumns:" : "deleteSelectedRows:";
        std::string title = isColumn ? SVTableUndoActionDeleteColumns : SVTableUndoActionDeleteRows;
        // The three characters of the placeholder are replaced by the count. A title without the
        // placeholder is used as it stands.
        if (auto at = title.find("%lu"); at != std::string::npos)
            title.replace(at, 3, std::to_string(count));
        // The item is found by its action, not by its position, so items can be added to or moved
        // in the menu without breaking the title.
        for (NSInteger i = 0; i < menu->numberOfItems(); ++i)
            if (auto item = menu->itemAtIndex(i); item && item->action().name == action)
                item->setTitle(title);
    }
}

void SVMacTableAttachmentViewController::unselectColumnRow() {
    SVTableAttachmentViewController::unselectColumnRow();
    if (auto button = columnButton())
        button->setHandleState(NSControlStateValueOff);
    if (auto button = rowButton())
        button->setHandleState(NSControlStateValueOff);
}

// Builds both handles with their menus and registers them. Only the column handle gets a superview
// here, the header; showButtonsAtColumns places the row handle when it is first shown.
void SVMacTableAttachmentViewController::setupColumnRowButtons() {
    auto t = table();
    const bool ltr = !t || t->isLeftToRight();
    auto me = self<SVMacTableAttachmentViewController>();
    // The items act on this table whatever holds the keyboard when the menu opens.
    auto makeMenu = [me](bool column) {
        auto menu = NSMenu::make("");
        auto add = [&](const std::string& title, const std::string& action) {
            if (auto item = menu->addItemWithTitle(title, action, ""))
                item->setTarget(me);
        };
        add(column ? "Add Column Before" : "Add Row Above", column ? "addColumnBefore:" : "addRowAbove:");
        add(column ? "Add Column After" : "Add Row Below", column ? "addColumnAfter:" : "addRowBelow:");
        menu->addItem(NSMenuItem::separatorItem());
        // The title stays empty until updateChrome fills it in, as it depends on how many columns
        // or rows are selected.
        add("", column ? "deleteSelectedColumns:" : "deleteSelectedRows:");
        menu->addItem(NSMenuItem::separatorItem());
        add("Reverse Table Direction", "reverseTableColumnDirection:");
        return menu;
    };
    auto column = SVTableColumnRowButton::make(true, ltr);
    auto row = SVTableColumnRowButton::make(false, ltr);
    for (auto [button, isColumn] : {std::pair{column, true}, std::pair{row, false}}) {
        button->setTarget(me);
        button->setAction(isColumn ? "columnButtonPressed:" : "rowButtonPressed:");
        auto menu = makeMenu(isColumn);
        button->setMenu(menu);
        if (auto disclosure = button->disclosureButton()) {
            // The same menu object serves the handle and its disclosure button, so the title set
            // by updateChrome shows in both.
            disclosure->setMenu(menu);
            disclosure->setTarget(me);
            disclosure->setAction("columnRowDisclosurePressed:");
        }
        button->setAccessibilityLabel(isColumn ? "Show column menu" : "Show row menu");
        button->setAccessibilityRole("AXMenuButton");
        button->setAccessibilityHelp(isColumn ? "Press to access column menu." : "Press to access row menu.");
    }
    if (auto header = headerClipView())
        header->addSubview(column);
    setColumnButton(column);
    setRowButton(row);
    if (auto attachmentView = std::dynamic_pointer_cast<SVTableAttachmentView>(view())) {
        attachmentView->outsideViews().push_back(column);
        attachmentView->outsideViews().push_back(row);
    }
    // Has to come last: it looks the handles up through columnButton() and rowButton(), which are
    // set just above, and would add no recognizer before that.
    setupColumnRowButtonsEventHandling();
}

// Points both handles at the given columns and rows, building them on first use. They are shown
// switched off, because they mark where the caret is and not a selection of columns or rows.
void SVMacTableAttachmentViewController::showButtonsAtColumns(const std::vector<NSUUID>& columns,
                                                              const std::vector<NSUUID>& rows) {
    if (!columnButton() || !rowButton())
        setupColumnRowButtons();
    auto column = columnButton();
    auto row = rowButton();
    // If either handle is out of the view tree both are added again; adding a view to the
    // superview it already has does no harm. The frames are updated last, once the identifiers and
    // superviews are in place.
    if (!column->superview() || !row->superview()) {
        if (auto header = headerClipView())
            header->addSubview(column);
        view()->addSubview(row);
    }
    column->setColumnOrRowIdentifiers(columns);
    row->setColumnOrRowIdentifiers(rows);
    column->setHandleState(NSControlStateValueOff);
    row->setHandleState(NSControlStateValueOff);
    showColumnRowButtons();
    updateButtonFrames();
}

// Selects the columns or rows the handle stands for. The order matters: cell editing or the
// earlier selection is ended first, then the new selection is made, and only then are the handles,
// the chrome and the focus brought in line with it.
void SVMacTableAttachmentViewController::pressHandle(bool isColumn) {
    auto selection = tableSelection();
    auto button = isColumn ? columnButton() : rowButton();
    if (!selection || !button)
        return;
    const auto type =
        isColumn ? SVTableAttachmentSelectionType::Columns : SVTableAttachmentSelectionType::Rows;
    // The handle's kind is already selected, so the selection is kept and the handle is just
    // switched on again.
    if (selection->type() == type) {
        button->setHandleState(NSControlStateValueOn);
        return;
    }
    if (auto editing = currentlyEditingTextView()) {
        endCellEditingSessionWithTextView(editing);
    } else {
        // Ending an editing session hides both handles by itself. Without a session the opposite
        // handle has to be hidden here, so that a row handle does not stay next to selected
        // columns.
        if (auto other = isColumn ? rowButton() : columnButton())
            other->setHidden(true);
        unselectColumnRow();
    }
    if (isColumn)
        selection->selectColumns(button->columnOrRowIdentifiers());
    else
        selection->selectRows(button->columnOrRowIdentifiers());
    showColumnRowButtons();
    if (isColumn) {
        // Ending the cell's editing hid both handles; the pressed one stands for the selection.
        button->setHidden(!isNoteEditable());
    } else {
        button->setHidden(!isNoteEditable());
    }
    button->setHandleState(NSControlStateValueOn);
    updateChrome();
    // With the highlight view as first responder, keys go to the selection and no longer to a
    // cell's text. The announcement follows when selection and focus are settled.
    sv_makeFirstResponder(selectionHighlightView());
    announceHandleSelectionForAccessibility(isColumn);
}

void SVMacTableAttachmentViewController::columnButtonPressed(const id&) {
    pressHandle(true);
}

void SVMacTableAttachmentViewController::rowButtonPressed(const id&) {
    pressHandle(false);
}

namespace {
// These must be the same strings setupColumnRowButtons gives the buttons as their actions; a press
// whose string differs falls through to the base class.
const std::string kColumnButtonPressedAction = "columnButtonPressed:";
const std::string kRowButtonPressedAction = "rowButtonPressed:";
const std::string kColumnRowDisclosurePressedAction = "columnRowDisclosurePressed:";
} // namespace

// Has to list the same three selectors as performAction. One added only here would be claimed and
// then passed to the base class; one added only there might not be offered to this controller.
bool SVMacTableAttachmentViewController::respondsToAction(const std::string& selector) const {
    return selector == kColumnButtonPressedAction || selector == kRowButtonPressedAction ||
           selector == kColumnRowDisclosurePressedAction ||
           SVTableAttachmentViewController::respondsToAction(selector);
}

bool SVMacTableAttachmentViewController::performAction(const std::string& selector, const id& sender) {
    if (selector == kColumnButtonPressedAction)
        columnButtonPressed(sender);
    else if (selector == kRowButtonPressedAction)
        rowButtonPressed(sender);
    else if (selector == kColumnRowDisclosurePressedAction)
        columnRowDisclosurePressed(sender);
    else
        return SVTableAttachmentViewController::performAction(selector, sender);
    return true;
}

// Opening a handle's menu and copying or sharing the table change nothing, so they only need a
// table that could be read. Other items are taken as edits and need a table that can be edited
// now.
bool SVMacTableAttachmentViewController::validateMenuItem(const NSMenuItem& item) {
    const std::string& action = item.action().name;
    if (action == kColumnButtonPressedAction || action == kRowButtonPressedAction ||
        action == kColumnRowDisclosurePressedAction || action == "copyTable:" || action == "shareTable:")
        return !isTableUnreadable();
    return canEditTable();
}

// The menu opens at the button's own origin. A sender that is no button, or has no menu, is
// ignored.
void SVMacTableAttachmentViewController::columnRowDisclosurePressed(const id& sender) {
    auto button = std::dynamic_pointer_cast<NSButton>(sender);
    if (button && button->menu())
        (void)button->menu()->popUpMenuPositioningItem(nullptr, NSPoint{}, button);
}

// ---- Find ----
// The table's part of the note's searchable string is its cells' text; the finder's selection,
// scrolling, highlight and replacement there go to the cell the range lies in.

namespace {
// What follows each cell in the findable text: a tab inside a row, a line break after its last
// cell. A match across it lies in two cells and is cut at the first cell's end.
constexpr char16_t kCellSeparator = u'\t';
// Each separator must stay a single UTF-16 unit: walkCells adds exactly 1 after a cell's text,
// whichever separator findableText put there.
constexpr char16_t kRowSeparator = u'\n';

// Calls `visit` with each cell and where its text starts in the findable text, row by row; the
// walk stops when `visit` answers true.
void walkCells(const SVTable& table,
               const std::function<bool(const NSUUID& column, const NSUUID& row, NSUInteger start,
                                        const std::u16string& text)>& visit) {
    // Counted in UTF-16 units. For the rows "ab", "cde" and "", "f" the starts are 0, 3, 7 and 8:
    // an empty cell still takes one unit for its separator.
    NSUInteger start = 0;
    const auto columns = table.columnIdentifiers();
    for (const auto& row : table.rowIdentifiers())
        for (const auto& column : columns) {
            const std::u16string text = table.stringForColumnID(column, row);
            if (visit(column, row, start, text))
                return;
            start += text.size() + 1;
        }
}
} // namespace

// Must list the cells in the order walkCells visits them, or matches would land in the wrong cell.
// A table of "a", "b" over "c", "d" gives a, tab, b, line break, c, tab, d, line break.
std::optional<std::u16string> SVMacTableAttachmentViewController::findableText() {
    auto t = table();
    // A stored table that cannot be read is shown empty; it offers nothing to find.
    auto provider = tableAttachmentProvider();
    if (!t || (provider && provider->unreadableError()))
        return std::nullopt;
    std::u16string text;
    const auto columns = t->columnIdentifiers();
    for (const auto& row : t->rowIdentifiers())
        for (size_t c = 0; c < columns.size(); ++c) {
            text += t->stringForColumnID(columns[c], row);
            text += c + 1 < columns.size() ? kCellSeparator : kRowSeparator;
        }
    return text;
}

// Maps a range of the note's findable string to a cell and a range inside its text. Nothing is
// found when the range starts outside the string or in a part that belongs to another attachment.
std::optional<SVMacTableAttachmentViewController::FoundCellRange>
SVMacTableAttachmentViewController::cellRangeForSearchRange(NSRange range,
                                                            const NSAttributedString& findableString) {
    auto own = attachment();
    auto t = table();
    if (!own || !t || range.location == NSNotFound || range.location >= findableString.length())
        return std::nullopt;
    // The effective range of the attribute gives the start of this table's part, so the offset
    // below counts from the table's first cell.
    NSRange run{};
    auto holder = findableString.attribute(kSVAttachmentSearchable, range.location, &run).object<NSObject>();
    if (holder != std::static_pointer_cast<NSObject>(own))
        return std::nullopt;
    const NSUInteger offset = range.location - run.location;
    std::optional<FoundCellRange> found;
    walkCells(*t, [&](const NSUUID& column, const NSUUID& row, NSUInteger start, const std::u16string& text) {
        // With the cells "ab" and "cde", offset 4 is past the first cell's 0 + 2 and falls in the
        // second, which starts at 3, as position 1; a length of 5 is cut to 2. Offset 2, the
        // separator, still belongs to the first cell and gives an empty range at its end.
        if (offset > start + text.size())
            return false;
        const NSUInteger inCell = offset - start;
        found = FoundCellRange{column, row,
                               NSMakeRange(inCell, std::min<NSUInteger>(range.length, text.size() - inCell))};
        return true;
    });
    return found;
}

// Answers the column's text view and, if asked, where the match lies in that column's text. Null
// means there is no manager, no storage or no such row, and the out parameter is then left
// unwritten.
std::shared_ptr<SVTableColumnTextView>
SVMacTableAttachmentViewController::findTextViewForCell(const FoundCellRange& found, NSRange* storageRange) {
    auto manager = textViewManager();
    if (!manager)
        return nullptr;
    // Comes before the view and the row's range are looked up, so that a cell scrolled out of
    // sight is given its position first.
    manager->ensureCellPositionForColumn(found.columnID, found.rowID);
    auto view = manager->textViewForColumn(found.columnID, true);
    auto storage = view ? view->columnTextStorage() : nullptr;
    if (!storage)
        return nullptr;
    const NSRange cell = storage->characterRangeForRowID(found.rowID);
    if (NSRangeIsNotFound(cell))
        return nullptr;
    // Clamped to what the storage holds now, which may differ from the text the finder searched.
    // For a cell at {20, 4}, a match {3, 5} becomes {23, 1}.
    const NSUInteger location = std::min(found.inCell.location, cell.length);
    if (storageRange)
        *storageRange =
            NSMakeRange(cell.location + location, std::min(found.inCell.length, cell.length - location));
    return view;
}

std::shared_ptr<NSView>
SVMacTableAttachmentViewController::viewForRange(NSRange range, const NSAttributedString& findableString) {
    auto found = cellRangeForSearchRange(range, findableString);
    return found ? findTextViewForCell(*found, nullptr) : nullptr;
}

// Answers one rectangle around the whole match, also when it wraps over several lines, and none
// when the match has no cell.
std::vector<NSRect>
SVMacTableAttachmentViewController::rectsForRange(NSRange range, const NSAttributedString& findableString) {
    auto found = cellRangeForSearchRange(range, findableString);
    NSRange inStorage{};
    auto view = found ? findTextViewForCell(*found, &inStorage) : nullptr;
    auto layout = view ? view->layoutManager() : nullptr;
    if (!layout)
        return {};
    NSRect rect = layout->boundingRectForGlyphRange(layout->glyphRangeForCharacterRange(inStorage),
                                                    view->textContainer());
    // The layout manager answers in the text container's coordinates; adding the container's
    // origin turns them into the view's.
    const NSPoint origin = view->textContainerOrigin();
    rect.origin.x += origin.x;
    rect.origin.y += origin.y;
    return {rect};
}

void SVMacTableAttachmentViewController::scrollToRange(NSRange range,
                                                       const NSAttributedString& findableString) {
    auto found = cellRangeForSearchRange(range, findableString);
    auto manager = textViewManager();
    if (!found || !manager)
        return;
    // The cell's frame is asked for next, so its position has to be known by then. The whole cell
    // is brought into view, not just the match.
    manager->ensureCellPositionForColumn(found->columnID, found->rowID);
    scrollToRect(manager->frameOfCell(found->columnID, found->rowID), false, nullptr);
}

// Draws the match's glyphs from the column's own layout manager, so the highlight shows the text
// exactly as the cell lays it out.
void SVMacTableAttachmentViewController::drawCharactersInRange(NSRange range,
                                                               const NSAttributedString& findableString,
                                                               const std::shared_ptr<NSView>&) {
    auto found = cellRangeForSearchRange(range, findableString);
    NSRange inStorage{};
    auto view = found ? findTextViewForCell(*found, &inStorage) : nullptr;
    auto layout = view ? view->layoutManager() : nullptr;
    if (layout)
        layout->drawGlyphsForGlyphRange(layout->glyphRangeForCharacterRange(inStorage),
                                        view->textContainerOrigin());
}

void SVMacTableAttachmentViewController::replaceCharactersInRange(NSRange range, const std::u16string& string,
                                                                  const NSAttributedString& findableString) {
    if (!canEditTable())
        return;
    auto found = cellRangeForSearchRange(range, findableString);
    // An empty range here means the match began on a separator or at a cell's end; inserting there
    // would add text without replacing any.
    if (!found || found->inCell.length == 0)
        return;
    // As if typed over the match in the cell: the cell's undo, width and save follow.
    setSelectedRange(range, findableString);
    // Selecting the match should have begun editing its cell. The column and the exact selection
    // are both checked before inserting, so the replacement is dropped rather than put into
    // another place if editing did not begin or the text changed meanwhile.
    auto view = currentlyEditingTextView();
    if (!view || view->columnID() != found->columnID)
        return;
    NSRange inStorage{};
    if (!findTextViewForCell(*found, &inStorage) || view->selectedRange() != inStorage)
        return;
    view->insertText(std::u16string_view(string), inStorage);
}

void SVMacTableAttachmentViewController::setSelectedRange(NSRange range,
                                                          const NSAttributedString& findableString) {
    auto found = cellRangeForSearchRange(range, findableString);
    if (!found)
        return;
    if (range.length == 0) {
        // The finder moves on: a selection it made in the edited cell becomes a caret there; no
        // other cell begins editing for it.
        auto editing = currentlyEditingTextView();
        NSRange inStorage{};
        // Only a selection in the column being edited collapses; for a match in another column the
        // edited cell keeps its selection.
        if (editing && editing->columnID() == found->columnID && findTextViewForCell(*found, &inStorage))
            editing->setSelectedRange(NSMakeRange(inStorage.location, 0));
        return;
    }
    if (!canEditTable()) {
        // A note that cannot change still shows the match selected in its cell.
        NSRange inStorage{};
        if (auto view = findTextViewForCell(*found, &inStorage))
            view->setSelectedRange(inStorage);
        return;
    }
    // Copied into the callback, so it does not depend on the local optional. The row's range is
    // read again there, from the view that editing has begun in, and the match is clamped to it:
    // {1, 2} in a cell at {20, 4} selects {21, 2}.
    const FoundCellRange cell = *found;
    beginEditingCellWithColumnID(cell.columnID, cell.rowID, [cell](SVTableColumnTextView& view) {
        auto storage = view.columnTextStorage();
        const NSRange text = storage ? storage->characterRangeForRowID(cell.rowID) : NSNotFoundRange;
        if (NSRangeIsNotFound(text))
            return NSNotFoundRange;
        const NSUInteger location = std::min(cell.inCell.location, text.length);
        return NSMakeRange(text.location + location, std::min(cell.inCell.length, text.length - location));
    });
}

// The way back: the edited cell's selection as a range of the findable string. The given range has
// to start where this table's part starts, because the cell's offset is added to its location. A
// bare caret counts as no selection.
NSRange
SVMacTableAttachmentViewController::selectedRangeWithinRange(NSRange range,
                                                             const NSAttributedString& findableString) {
    auto editing = currentlyEditingTextView();
    auto storage = editing ? editing->columnTextStorage() : nullptr;
    auto own = attachment();
    auto t = table();
    if (!storage || !own || !t || range.location >= findableString.length() ||
        findableString.attribute(kSVAttachmentSearchable, range.location).object<NSObject>() !=
            std::static_pointer_cast<NSObject>(own))
        return NSMakeRange(NSNotFound, 0);
    const NSRange selected = editing->selectedRange();
    // A selection that starts at the end of the storage has no character to look a row up by, so
    // it is turned away before rowAtIndex.
    if (selected.length == 0 || selected.location >= storage->length())
        return NSMakeRange(NSNotFound, 0);
    NSRange rowRange{};
    const NSUUID rowID = storage->rowAtIndex(selected.location, &rowRange);
    const NSRange cell = storage->characterRangeForRowID(rowID);
    if (NSRangeIsNotFound(cell) || selected.location < cell.location)
        return NSMakeRange(NSNotFound, 0);
    NSRange answer = NSMakeRange(NSNotFound, 0);
    walkCells(*t, [&](const NSUUID& column, const NSUUID& row, NSUInteger start, const std::u16string& text) {
        if (column != editing->columnID() || row != rowID)
            return false;
        // With the table's part at 100 and the cells "ab" and "cde", selecting the last two
        // letters of the second gives 100 + 3 + 1, so {104, 2}. A selection reaching past the
        // cell's text is cut at its end.
        const NSUInteger inCell = std::min<NSUInteger>(selected.location - cell.location, text.size());
        answer = NSMakeRange(range.location + start + inCell,
                             std::min<NSUInteger>(selected.length, text.size() - inCell));
        return true;
    });
    return answer;
}
