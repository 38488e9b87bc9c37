#include "tables/SVTableAttachmentViewController.h"
#include "appkit/NSColor.h"
#include "appkit/text/NSTextContainer.h"
#include "attachments/SVAttachmentView.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSRunLoop.h"
#include "tables/SVTableAttachmentSize.h"
#include "tables/SVTableAttachmentView.h"
#include "tables/SVTableClipView.h"
#include "tables/SVTableColumnLayoutManager.h"
#include "tables/SVTableColumnTextView.h"
#include "tables/SVTableContentView.h"
#include "tables/SVTableLayoutManager.h"
#include "tables/SVTableScrollView.h"
#include "tables/SVTableUndoTarget.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_support/SVAssert.h"
#include "velloe_tables/SVDimensionCaches.h"
#include "velloe_tables/SVTableAttachmentSelection.h"
#include "velloe_tables/SVTableColumnTextStorage.h"
#include "velloe_tables/SVTableConstants.h"
#include "velloe_tables/SVTableTextAttachment.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager.h"
#include "ziravaz/SVMacBaseTextView.h"
#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {
// A rectangle with a coordinate that is not a finite number becomes the zero rectangle.
NSRect sanitizedRect(NSRect rect) {
    const bool finite = std::isfinite(rect.origin.x) && std::isfinite(rect.origin.y) &&
                        std::isfinite(rect.size.width) && std::isfinite(rect.size.height);
    return finite ? rect : NSRect{};
}

class ScopedFlag {
public:
    explicit ScopedFlag(bool& flag) : _flag(flag) { _flag = true; }
    ~ScopedFlag() { _flag = false; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    bool& _flag;
};
} // namespace

SVTableAttachmentViewController::SVTableAttachmentViewController(
    const std::shared_ptr<SVTextAttachment>& textAttachment, bool forManualRendering,
    const std::shared_ptr<NSLayoutManager>& layoutManager)
    : SVAttachmentViewController(textAttachment, forManualRendering) {
    auto note = std::dynamic_pointer_cast<SVLayoutManager>(layoutManager);
    SVAssert(note != nullptr || !layoutManager, "Expected the note's layout manager");
    _noteLayoutManager = note;
}

SVTableAttachmentViewController::~SVTableAttachmentViewController() {
    if (_widthUpdateTimer)
        _widthUpdateTimer->invalidate();
    if (_tileRetryTimer)
        _tileRetryTimer->invalidate();
    // An edit not yet written is written now, not dropped with this controller.
    if (_provider && _provider->hasPendingSave())
        (void)_provider->flush();
    NSNotificationCenter::defaultCenter()->removeObserver(static_cast<const void*>(&_changeObserverKey));
    NSNotificationCenter::defaultCenter()->removeObserver(
        static_cast<const void*>(&_authorHighlightsObserverKey));
    // The notifier holds observers weakly; an expired entry is skipped and dropped by it.
}

// ---- Model ----

std::shared_ptr<SVTable> SVTableAttachmentViewController::table() {
    if (!_provider) {
        _provider = SVTableAttachmentProvider::sharedProviderForAttachment(attachment());
        _coalescingUndoGroups =
            NSMapTable<NSObject, std::shared_ptr<NSObject>>::weakToStrongObjectsMapTable();
        claimProviderDelegate();
    }
    return _provider ? _provider->table() : nullptr;
}

void SVTableAttachmentViewController::claimProviderDelegate() {
    auto me = selfController();
    if (_provider && me) {
        _provider->setDelegate(me);
        // The table reports its inverses and column events to the controller that acts on it.
        if (auto t = _provider->table())
            t->setDelegate(me);
    }
}

std::shared_ptr<SVNote> SVTableAttachmentViewController::note() const {
    auto a = attachment();
    return a ? a->note() : nullptr;
}

bool SVTableAttachmentViewController::isNoteEditable() const {
    // A table that could not be read stays as it is stored: nothing may change it.
    if (isTableUnreadable())
        return false;
    auto n = note();
    return n && n->isEditable();
}

bool SVTableAttachmentViewController::canEditTable() const {
    auto view = noteTextView();
    return isNoteEditable() && (!view || view->isEditable());
}

std::shared_ptr<NSUndoManager> SVTableAttachmentViewController::undoManager() const {
    auto layout = noteLayoutManager();
    auto storage = layout ? std::dynamic_pointer_cast<TTTextStorage>(layout->textStorage()) : nullptr;
    return storage ? storage->undoManager() : nullptr;
}

std::shared_ptr<SVMacBaseTextView> SVTableAttachmentViewController::noteTextView() const {
    auto layout = noteLayoutManager();
    return layout ? std::dynamic_pointer_cast<SVMacBaseTextView>(layout->firstTextView()) : nullptr;
}

std::shared_ptr<SVTableTextAttachment> SVTableAttachmentViewController::tableTextAttachment() {
    return std::dynamic_pointer_cast<SVTableTextAttachment>(textAttachment());
}

bool SVTableAttachmentViewController::isInResponderChain() const {
    return _tableSelection && _tableSelection->type() != SVTableAttachmentSelectionType::None;
}

std::shared_ptr<NSScrollView> SVTableAttachmentViewController::scrollView() const {
    return _scrollView;
}

// ---- Views ----

void SVTableAttachmentViewController::loadView() {
    SVAttachmentViewController::loadView();
    auto view = this->view();
    if (!view)
        return;
    auto me = selfController();
    auto t = table();
    if (!t)
        t = SVTable::make(); // no stored table: an empty one keeps every view whole
    _tableLayoutManager = SVTableLayoutManager::make(t, me);
    // Cells are styled as the note's text is: a text controller of their own for each column,
    // knowing the note (its hashtags and mentions) and sharing the note's highlights and zoom.
    std::weak_ptr<SVTableAttachmentViewController> weakController = me;
    _tableLayoutManager->setColumnStylerFactory([weakController]() -> std::shared_ptr<SVTextController> {
        auto controller = weakController.lock();
        if (!controller)
            return nullptr;
        auto styler = SVTextController::make();
        styler->setNote(controller->note());
        auto layout = controller->noteLayoutManager();
        auto noteStorage = layout ? std::dynamic_pointer_cast<TTTextStorage>(layout->textStorage()) : nullptr;
        if (auto noteStyler =
                noteStorage ? std::dynamic_pointer_cast<SVTextController>(noteStorage->styler()) : nullptr) {
            styler->setAuthorHighlightsController(noteStyler->authorHighlightsController());
            styler->setZoomController(noteStyler->zoomController());
        }
        return styler;
    });
    if (me && !_observingCells) {
        t->cellChangeNotifier().addObserver(me);
        _observingCells = true;
    }
    // Columns not measured yet count as narrow as a column can be: the grid is then never wider
    // than the table, and scrolling to them widens it as they are measured.
    _columnWidthCache = SVDimensionSumCache::make(
        t->columnIdentifiers(),
        std::min(SVTABLE_MIN_COLUMN_WIDTH,
                 _tableLayoutManager->columnWidthManager()->singleColumnTableWidth()));
    _rowHeightCache = SVDimensionSumCache::make(t->rowIdentifiers(), SVTableEstimatedRowHeight);
    _cellHeightCache = std::make_shared<SVTableCellHeightsMap>();
    _cellHeightCache->reserve(t->rowCount());
    _scrollView = SVTableScrollView::make(view->bounds());
    view->addSubview(_scrollView);
    _tableContentView = SVTableContentView::make(NSRect{});
    _scrollView->addSubview(_tableContentView);
    // A strip from 30 points above the table that carries the column handle.
    _headerClipView = SVTableClipView::make(NSMakeRect(0, -30.0, view->bounds().size.width, 40.0));
    view->addSubview(_headerClipView);
    _tableSelection = SVTableAttachmentSelection::make();
    _textViewManager = SVTableTextViewManager::make(_tableLayoutManager, _tableContentView, _columnWidthCache,
                                                    _rowHeightCache, _cellHeightCache);
    if (_textViewManager) {
        _textViewManager->setDelegate(me);
        _textViewManager->updateAuthorHighlights();
    }
    _selectionHighlightView = SVTableSelectionView::make();
    _selectionHighlightView->setDelegate(me);
    std::weak_ptr<SVTableAttachmentViewController> weak = me;
    NSNotificationCenter::defaultCenter()->addObserver(
        static_cast<const void*>(&_changeObserverKey), SVTableAttachmentViewControllerDidChangeNotification,
        NSAny(std::static_pointer_cast<NSObject>(t)), [weak](const NSNotification& notification) {
            if (auto controller = weak.lock())
                controller->tableAttachmentViewControllerDidChange(notification);
        });
    _undoTarget = std::make_shared<SVTableUndoTarget>(_provider, me);
    _undoCommands.clear();
    _startKnob = SVTableSelectionKnob::make(me);
    _endKnob = SVTableSelectionKnob::make(me);
    if (auto attachmentView = std::dynamic_pointer_cast<SVTableAttachmentView>(view)) {
        attachmentView->outsideViews().push_back(_startKnob);
        attachmentView->outsideViews().push_back(_endKnob);
    }
    _columnsNeedingWidthUpdate.clear();
    observeNoteShowsAuthorHighlights();
    setupEventHandling();
}

// ---- Viewport and tiling ----

NSRect SVTableAttachmentViewController::viewport() const {
    if (forManualRendering())
        return NSMakeRect(0, 0, availableWidth(), DBL_MAX);
    if (!NSIsEmptyRect(_transitionViewport))
        return _transitionViewport;
    return editingViewport();
}

void SVTableAttachmentViewController::scheduleTileRetry() {
    if (_tileRetryTimer)
        return;
    std::weak_ptr<SVTableAttachmentViewController> weak = selfController();
    // A timer, not a block queued at once: the retry comes on a later turn of the main loop, so
    // an edit that spans turns is not spun on within one.
    _tileRetryTimer = NSTimer::scheduledTimerWithTimeInterval(0, false, [weak](NSTimer&) {
        if (auto me = weak.lock()) {
            me->_tileRetryTimer.reset();
            me->updateTiles();
        }
    });
}

void SVTableAttachmentViewController::updateTiles() {
    if (_updatingTiles || !_textViewManager)
        return;
    bool editing = false;
    _textViewManager->enumerateTextViews([&](const std::shared_ptr<SVTableColumnTextView>& view, bool& stop) {
        auto storage = view->columnTextStorage();
        if (storage && storage->isEditing())
            editing = stop = true;
    });
    if (editing) {
        // Tiling never changes a text view whose storage is mid-edit.
        scheduleTileRetry();
        return;
    }
    ScopedFlag tiling(_updatingTiles);
    ScopedFlag noUndo(_shouldPreventUndoCommands);
    const bool rightEnd = showsRightEndOfRightToLeftTable();
    const NSPoint offset = _textViewManager->updateTilesWithViewport(viewport(), false);
    if (offset.x != 0 || offset.y != 0)
        adjustScrollPositionByOffset(offset);
    updateContentSize();
    if (rightEnd)
        keepRightEndInView();
    // Columns and rows may have moved: the outline, knobs and handles follow them.
    updateChrome();
}

void SVTableAttachmentViewController::redraw() {
    if (!_textViewManager)
        return;
    ScopedFlag noUndo(_shouldPreventUndoCommands);
    const bool rightEnd = showsRightEndOfRightToLeftTable();
    (void)_textViewManager->redrawAllWithViewport(viewport());
    updateContentSize();
    if (rightEnd)
        keepRightEndInView();
    updateChrome();
}

bool SVTableAttachmentViewController::showsRightEndOfRightToLeftTable() {
    auto t = table();
    return t && t->isRightToLeft() && _columnWidthCache && !forManualRendering() &&
           NSMaxX(viewport()) >= _columnWidthCache->sum() - 0.5;
}

void SVTableAttachmentViewController::keepRightEndInView() {
    // A right-to-left table reads from its right end. The tiles give each column its measured
    // width where it stands, so a column wider than its estimate (or than the width it had before
    // the note's width was known) pushes the table's right end past the viewport: the viewport
    // follows it, as a left-to-right table's start stays at its left edge. The columns the
    // viewport then reaches are tiled, which can widen the table again; a few rounds settle it.
    for (int round = 0; round < 4 && _columnWidthCache && _textViewManager; ++round) {
        const NSRect shown = viewport();
        const CGFloat end = _columnWidthCache->sum();
        if (NSMaxX(shown) >= end - 0.5)
            return;
        adjustScrollPositionByOffset(NSMakePoint(end - NSMaxX(shown), 0));
        const NSPoint offset = _textViewManager->updateTilesWithViewport(viewport(), false);
        if (offset.x != 0 || offset.y != 0)
            adjustScrollPositionByOffset(offset);
        updateContentSize();
    }
}

NSSize SVTableAttachmentViewController::intrinsicSize() {
    if (!isViewLoaded())
        (void)view();
    if (!_performedInitialLayout)
        performInitialLayoutIfNeeded();
    if (!_columnWidthCache || !_tableLayoutManager)
        return NSSize{};
    CGFloat width = _columnWidthCache->sum();
    if (width == 0)
        width = _tableLayoutManager->columnWidthManager()->singleColumnTableWidth();
    CGFloat height = _rowHeightCache->sum();
    if (height == 0)
        height = _tableLayoutManager->emptyCellHeight();
    return NSMakeSize(width, height);
}

void SVTableAttachmentViewController::updateContentSize() {
    if (!_tableContentView)
        return;
    const NSSize size = intrinsicSize();
    if (NSEqualSizes(_tableContentView->bounds().size, size))
        return;
    auto view = this->view();
    auto attachmentView = std::dynamic_pointer_cast<SVAttachmentView>(view);
    if (!_isPerformingInitialLayout && attachmentView) {
        attachmentView->didChangeSize();
        // The note lays the table's line out again at the measured size: without it the note
        // keeps the first estimate, cutting the table off or leaving blank space after it.
        if (auto layout = noteLayoutManager())
            SVInvalidateLayoutOfAttachment(*layout, attachment());
    }
    NSSize attachmentSize = NSMakeSize(std::min(availableWidth(), size.width), size.height);
    auto note = noteTextView();
    auto text = tableTextAttachment();
    if (note && note->textContainer() && text)
        attachmentSize = SVTableAttachmentSizeForTextContainer(*text, note->textContainer());
    view->setFrame(sanitizedRect(NSRect{view->frame().origin, attachmentSize}));
    NSRect scrollFrame = view->bounds();
    scrollFrame.size.height += scrollerOutset();
    _scrollView->setFrame(scrollFrame);
    // Within the tolerance the table fills the attachment exactly (no scrolling by a hair).
    if (std::fabs(static_cast<float>(attachmentSize.width - size.width)) < SVTableWidthTolerance)
        _tableContentView->setFrame(NSMakeRect(0, 0, attachmentSize.width, size.height));
    else
        _tableContentView->setFrame(sanitizedRect(NSMakeRect(0, 0, size.width, size.height)));
    // Every column text view is as high as the grid, so a click anywhere in a column reaches it.
    const CGFloat gridHeight = _tableContentView->bounds().size.height;
    if (_textViewManager)
        _textViewManager->enumerateTextViews(
            [&](const std::shared_ptr<SVTableColumnTextView>& textView, bool&) {
                NSRect frame = textView->frame();
                if (textView->superview() == _tableContentView && frame.size.height != gridHeight) {
                    frame.size.height = gridHeight;
                    textView->setFrame(frame);
                }
            });
    _tableContentView->setNeedsLayout(true);
    didUpdateContentSize();
}

void SVTableAttachmentViewController::performInitialLayoutIfNeeded() {
    if (_performedInitialLayout || !isViewLoaded() || !_textViewManager)
        return;
    _performedInitialLayout = true;
    ScopedFlag initial(_isPerformingInitialLayout);
    claimProviderDelegate();
    updateAvailableWidth();
    const NSPoint start = _textViewManager->initialScrollPointForViewport(viewport());
    updateContentSize();
    _tableContentView->scrollPoint(start);
}

// ---- Widths and heights ----

CGFloat SVTableAttachmentViewController::availableWidth() const {
    auto text = std::dynamic_pointer_cast<SVTableTextAttachment>(
        const_cast<SVTableAttachmentViewController*>(this)->textAttachment());
    SVAssertNotNil(text);
    if (!text)
        return SVTableFallbackAvailableWidth;
    if (forManualRendering())
        return text->lastAvailableWidth();
    std::shared_ptr<NSTextContainer> container;
    if (auto note = noteTextView())
        container = note->textContainer();
    if (!container)
        if (auto layout = noteLayoutManager(); layout && !layout->textContainers().empty())
            container = layout->textContainers().front();
    if (container)
        return text->availableWidthForTextContainer(container);
    return text->lastAvailableWidth() != 0 ? text->lastAvailableWidth() : SVTableFallbackAvailableWidth;
}

void SVTableAttachmentViewController::updateAvailableWidth() {
    const CGFloat width = availableWidth();
    if (width == _previousAvailableWidth)
        return;
    _previousAvailableWidth = width;
    if (_tableLayoutManager)
        _tableLayoutManager->columnWidthManager()->invalidateAvailableWidth();
    redraw();
}

void SVTableAttachmentViewController::updateHeightCacheForColumn(const NSUUID& columnID,
                                                                 const NSUUID& rowID) {
    if (!_textViewManager || std::ranges::count(_textViewManager->rowIdentifiers(), rowID) == 0)
        return;
    if (auto t = table(); !t || !t->containsColumn(columnID))
        return; // a column that went gets no layout manager (its storage is gone)
    auto& heights = (*_cellHeightCache)[rowID];
    if (!heights)
        heights = SVDimensionMaxCache::make([](CGFloat a, CGFloat b) { return a < b; });
    // A column that was never measured in this row adds nothing to its height until it is tiled
    // (and measured then): a paste across thousands of columns makes no layout for the columns
    // no one sees.
    if (!heights->dimensionForKey(columnID) &&
        std::ranges::count(_textViewManager->columnIDs(), columnID) == 0)
        return;
    if (auto layout = _tableLayoutManager->columnLayoutManagerForColumn(columnID))
        heights->setDimension(layout->heightOfCellAtRowID(rowID), columnID);
}

void SVTableAttachmentViewController::tableValueDidChangeAtColumnID(const NSUUID& columnID,
                                                                    const NSUUID& rowID, NSInteger delta) {
    _columnsNeedingWidthUpdate.insert(columnID);
    // A paste or deletion of three characters or more updates the width at once; typing waits.
    const bool immediate = std::llabs(static_cast<long long>(delta)) >= 3;
    // Measured later, in the order changed, by one block for every cell changed until it runs.
    std::weak_ptr<SVTableAttachmentViewController> weak = selfController();
    if (weak.expired())
        return;
    const bool queued = !_cellsNeedingSizeUpdate.empty();
    _cellsNeedingSizeUpdate.push_back({columnID, rowID, immediate});
    if (queued)
        return;
    dispatch_async_main([weak] {
        auto me = weak.lock();
        if (!me)
            return;
        // Taken whole: a cell changed while these are measured is measured by a block of its own.
        for (const auto& cell : std::exchange(me->_cellsNeedingSizeUpdate, {}))
            me->updateCellSizeAtColumn(cell.columnID, cell.rowID, cell.immediateWidthUpdate);
    });
}

void SVTableAttachmentViewController::updateCellSizeAtColumn(const NSUUID& columnID, const NSUUID& rowID,
                                                             bool immediateWidthUpdate) {
    if (!_textViewManager)
        return;
    // Queued before its column or row went (an undo that removes what it restored): measuring
    // it now would leave a layout manager without storage for the column's identifier, which a
    // redo brings back.
    auto t = table();
    if (!t || !t->containsColumn(columnID) || !t->containsRow(rowID)) {
        _columnsNeedingWidthUpdate.erase(columnID);
        return;
    }
    auto editing = currentlyEditingTextView();
    if (!editing || editing->columnID() != columnID)
        updateEditedColumnWidths();
    else if (immediateWidthUpdate)
        updateColumnWidthForColumn(columnID);
    else
        updateEditedColumnWidthsAfterDelay();
    updateHeightCacheForColumn(columnID, rowID);
    const CGFloat old = _rowHeightCache->dimensionForKey(rowID).value_or(0);
    auto it = _cellHeightCache->find(rowID);
    const CGFloat now = it != _cellHeightCache->end() && it->second ? it->second->max() : 0.0;
    if (old != now) {
        _rowHeightCache->setDimension(now, rowID);
        _textViewManager->heightChangedForRow(rowID, now - old);
        updateContentSize();
    }
}

void SVTableAttachmentViewController::updateColumnWidthForColumn(const NSUUID& columnID) {
    _columnsNeedingWidthUpdate.insert(columnID);
    updateEditedColumnWidths();
}

bool SVTableAttachmentViewController::updateEditedColumnWidths() {
    SVAssert(NSThread::isMainThread(), "Unexpected call from background thread");
    if (auto editing = currentlyEditingTextView()) {
        auto storage = editing->columnTextStorage();
        if (storage && storage->isEditing()) {
            updateEditedColumnWidthsAfterDelay();
            return false;
        }
    }
    if (_widthUpdateTimer) {
        _widthUpdateTimer->invalidate();
        _widthUpdateTimer.reset();
    }
    if (_columnsNeedingWidthUpdate.empty() || !_tableLayoutManager)
        return false;
    const std::vector<NSUUID> pending(_columnsNeedingWidthUpdate.begin(), _columnsNeedingWidthUpdate.end());
    const auto changed = _tableLayoutManager->columnWidthManager()->invalidateWidthForColumns(pending);
    _columnsNeedingWidthUpdate.clear();
    if (changed.empty())
        return false;
    redraw();
    // A column that grew as it was typed in may have pushed the caret out of sight.
    if (auto editing = currentlyEditingTextView())
        scrollToSelectionInTextView(editing, false, nullptr);
    return true;
}

void SVTableAttachmentViewController::updateEditedColumnWidthsAfterDelay() {
    if (_widthUpdateTimer)
        _widthUpdateTimer->invalidate();
    std::weak_ptr<SVTableAttachmentViewController> weak = selfController();
    _widthUpdateTimer =
        NSTimer::scheduledTimerWithTimeInterval(SVTABLE_UPDATE_WIDTH_DELAY, false, [weak](NSTimer&) {
            if (auto me = weak.lock()) {
                me->_widthUpdateTimer.reset();
                me->updateEditedColumnWidths();
            }
        });
}

bool SVTableAttachmentViewController::updateAllColumnWidths() {
    auto t = table();
    if (!t || !_textViewManager)
        return false;
    const NSUInteger limit =
        std::max<NSUInteger>(_textViewManager->columnIdentifiers().size(), SVTABLE_COLUMN_CHUNK_SIZE);
    for (NSUInteger i = 0; i < t->columnCount(); ++i) {
        _columnsNeedingWidthUpdate.insert(t->identifierForColumnAtIndex(i));
        if (i >= limit)
            break;
    }
    return updateEditedColumnWidths();
}

void SVTableAttachmentViewController::updateAllColumnWidthsAndRedraw() {
    if (!updateAllColumnWidths())
        redraw();
}

void SVTableAttachmentViewController::updateWidthsForChangeInColumn(const NSUUID& columnID) {
    if (!_tableLayoutManager)
        return;
    if (!_tableLayoutManager->columnWidthManager()->invalidateWidthForColumns({columnID}).empty())
        redraw();
}

void SVTableAttachmentViewController::zoomFactorOrInsetsDidChange() {
    if (!isViewLoaded() || !_textViewManager)
        return;
    _textViewManager->restyleCells();
    if (NSIntersectsRect(viewport(), _textViewManager->boundingRect()))
        updateAllColumnWidthsAndRedraw();
    else
        (void)_tableLayoutManager->columnWidthManager()->invalidateWidthForColumns(
            _textViewManager->columnIDs());
}

// ---- Tiler and provider delegate ----

void SVTableAttachmentViewController::setupTableTextView(const std::shared_ptr<SVTableColumnTextView>& view) {
    if (!view)
        return;
    makeDelegateOfTextView(view);
    view->setCellDelegate(selfController());
    if (auto storage = view->columnTextStorage()) {
        storage->setUndoManager(undoManager());
        // Cell undo is the controller's (one action per typed cell), not the storage's own.
        storage->setWantsUndoCommands(false);
    }
    auto note = noteTextView();
    view->setEditable(note && note->isEditable() && isNoteEditable());
    setTypingAttributesForTextView(view);
}

// The constants SVTableAttachmentViewController.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const NSNotificationName SVTableAttachmentViewControllerDidChangeNotification =
    "SVTableAttachmentViewControllerDidChangeNotification";
VELLOE_CONSTANT_INIT const std::string SVTableAttachmentViewControllerKey =
    "SVTableAttachmentViewControllerKey";
VELLOE_CONSTANT_INIT const std::string SVTableAttachmentViewControllerChangeKindKey =
    "SVTableAttachmentViewControllerChangeKindKey";
VELLOE_CONSTANT_INIT const std::string SVTableAttachmentViewControllerColumnOrRowUUIDsKey =
    "SVTableAttachmentViewControllerColumnOrRowUUIDsKey";
VELLOE_CONSTANT_INIT const std::string SVTableUndoActionAddColumn = "Add Column";
VELLOE_CONSTANT_INIT const std::string SVTableUndoActionAddRow = "Add Row";
VELLOE_CONSTANT_INIT const std::string SVTableUndoActionDeleteColumns = "Delete %lu Column";
VELLOE_CONSTANT_INIT const std::string SVTableUndoActionDeleteRows = "Delete %lu Row";
VELLOE_CONSTANT_INIT const std::string SVTableUndoActionTyping = "Typing";
VELLOE_CONSTANT_INIT const std::string SVTableUndoActionStyling = "Styling";
VELLOE_CONSTANT_INIT const std::string SVTableUndoActionFormat = "Format";
VELLOE_CONSTANT_INIT const NSNotificationName SVNoteShowsAuthorHighlightsDidChangeNotification =
    "SVNoteShowsAuthorHighlightsDidChangeNotification";
