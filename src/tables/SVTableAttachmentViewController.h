#pragma once
// The view controller of one table in a note: it owns the table's scroll view, grid view and
// header strip, the tiler that puts one column text view per visible column over the viewport,
// and the width and height caches it shares with the tiler. On each layout pass it brings the
// tiles up to date with the viewport, and it tells the attachment and the note how large the
// table is from the caches' running sums (never by measuring every cell).
//
// The table comes through the attachment's shared provider; several controllers may show one
// table, and the provider's delegate is the controller that last appeared or became active.
//
// Main thread only.
#include "attachments/SVAttachmentViewController.h"
#include "foundation/NSMapTable.h"
#include "foundation/NSUUID.h"
#include "tables/SVTableAttachmentViewControlling.h"
#include "tables/SVTableAutoScroller.h"
#include "tables/SVTableTextViewManager.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableAttachmentProvider.h"
#include "velloe_tables/SVTableColumnWidthManager.h"
#include <memory>
#include <unordered_set>

class NSTimer;
class SVDimensionSumCache;
class SVLayoutManager;
class SVMacBaseTextView;
class SVTableAttachmentSelection;
class SVTableClipView;
class SVTableContentView;
class SVTableLayoutManager;
class SVTableScrollView;
class SVTableTextAttachment;

// The estimated height of a row not measured yet.
inline constexpr CGFloat SVTableEstimatedRowHeight = 44.0;
// The available width when nothing better is known.
inline constexpr CGFloat SVTableFallbackAvailableWidth = 42.0;
// A table this much narrower than its attachment or less fills the attachment (single precision).
inline constexpr float SVTableWidthTolerance = 0.01f;

class SVTableAttachmentViewController : public SVAttachmentViewController,
                                        public SVTableAttachmentViewControlling,
                                        public SVTableAttachmentProviderDelegate,
                                        public SVTableAutoScrollerViewportProviding,
                                        public SVTableCellChangeObserving,
                                        public SVTableTextViewManagerDelegate,
                                        public SVAvailableTableWidthProviding {
public:
    // initWithTextAttachment:forManualRendering:layoutManager: the layout manager must be the
    // note's (an SVLayoutManager); another is reported and not kept.
    SVTableAttachmentViewController(const std::shared_ptr<SVTextAttachment>& textAttachment,
                                    bool forManualRendering,
                                    const std::shared_ptr<NSLayoutManager>& layoutManager);
    ~SVTableAttachmentViewController() override;

    // ---- Model ----
    std::shared_ptr<SVLayoutManager> noteLayoutManager() const { return _noteLayoutManager.lock(); }
    std::shared_ptr<SVTableAttachmentProvider> tableAttachmentProvider() const { return _provider; }
    // The provider's table; the first call finds the shared provider and claims its delegate.
    std::shared_ptr<SVTable> table();
    // Makes this controller the provider's delegate (it appeared or became active), so that
    // merges and saves reach a live controller.
    void claimProviderDelegate();
    std::shared_ptr<NSMapTable<NSObject, std::shared_ptr<NSObject>>>
    coalescingUndoGroupForStringDelegate() const {
        return _coalescingUndoGroups;
    }
    std::shared_ptr<SVMacBaseTextView> noteTextView() const override;
    std::shared_ptr<SVTableTextAttachment> tableTextAttachment();
    bool isInResponderChain() const override;

    // ---- Views ----
    void loadView() override;
    std::shared_ptr<SVTableLayoutManager> tableLayoutManager() const { return _tableLayoutManager; }
    std::shared_ptr<SVTableTextViewManager> textViewManager() const { return _textViewManager; }
    std::shared_ptr<NSScrollView> scrollView() const override;
    std::shared_ptr<SVTableScrollView> tableScrollView() const { return _scrollView; }
    std::shared_ptr<SVTableContentView> tableContentView() const { return _tableContentView; }
    std::shared_ptr<SVTableClipView> headerClipView() const { return _headerClipView; }
    std::shared_ptr<SVTableAttachmentSelection> tableSelection() const { return _tableSelection; }
    std::shared_ptr<SVDimensionSumCache> columnWidthCache() const { return _columnWidthCache; }
    std::shared_ptr<SVDimensionSumCache> rowHeightCache() const { return _rowHeightCache; }
    std::shared_ptr<SVTableCellHeightsMap> cellHeightCache() const { return _cellHeightCache; }
    const std::unordered_set<NSUUID>& columnsNeedingWidthUpdate() const { return _columnsNeedingWidthUpdate; }
    // A hook for subclasses, the last step of loadView.
    virtual void setupEventHandling() {}

    // ---- Viewport and tiling ----
    NSRect viewport() const override;
    virtual NSRect editingViewport() const { return _editingViewport; }
    NSRect transitionViewport() const { return _transitionViewport; }
    void setTransitionViewport(NSRect rect) { _transitionViewport = rect; }
    NSRect proposedLineFragmentRect() const { return _proposedLineFragmentRect; }
    void setProposedLineFragmentRect(NSRect rect) override { _proposedLineFragmentRect = rect; }
    std::shared_ptr<NSScrollView> noteScrollView() const override { return nullptr; }
    bool isUpdatingTiles() const { return _updatingTiles; }
    bool shouldPreventUndoCommands() const { return _shouldPreventUndoCommands; }
    [[nodiscard]] bool performedInitialLayout() const { return _performedInitialLayout; }
    // Brings the tiles up to date; while a column storage is mid-edit it tries again on each
    // later turn of the main queue.
    void updateTiles();
    void redraw();
    NSSize intrinsicSize() override;
    void updateContentSize();
    virtual void didUpdateContentSize() {}
    virtual void adjustScrollPositionByOffset(NSPoint offset) { (void)offset; }
    virtual CGFloat scrollerOutset() const { return 0.0; }
    virtual void performInitialLayoutIfNeeded();

    // ---- Widths and heights ----
    CGFloat availableWidth() const override;
    void updateAvailableWidth();
    void updateHeightCacheForColumn(const NSUUID& columnID, const NSUUID& rowID);
    void tableValueDidChangeAtColumnID(const NSUUID& columnID, const NSUUID& rowID, NSInteger delta) override;
    void updateCellSizeAtColumn(const NSUUID& columnID, const NSUUID& rowID, bool immediateWidthUpdate);
    void updateColumnWidthForColumn(const NSUUID& columnID);
    bool updateEditedColumnWidths();
    void updateEditedColumnWidthsAfterDelay();
    bool updateAllColumnWidths();
    void updateAllColumnWidthsAndRedraw();
    void updateWidthsForChangeInColumn(const NSUUID& columnID);
    void zoomFactorOrInsetsDidChange() override;
    void contentSizeCategoryDidChange() override { zoomFactorOrInsetsDidChange(); }
    // The column text view whose cell is being edited (none in the preview).
    std::shared_ptr<SVTableColumnTextView> currentlyEditingTextView() const {
        return _currentlyEditingTextView.lock();
    }
    void setCurrentlyEditingTextView(const std::shared_ptr<SVTableColumnTextView>& view) {
        _currentlyEditingTextView = view;
    }

    // ---- Tiler delegate ----
    void setupTableTextView(const std::shared_ptr<SVTableColumnTextView>& view) override;
    virtual void makeDelegateOfTextView(const std::shared_ptr<SVTableColumnTextView>& view) { (void)view; }

    // ---- Provider delegate ----
    void tableAttachmentWillMerge() override {}
    // Another replica's cells arrived: sizes are measured again and the tiles redrawn.
    void tableAttachmentDidMerge() override;
    // Saving belongs to the table's save path; nothing to write from the preview.
    void tableAttachmentSaveOnMainThread() override {}

    // ---- Highlights and accessibility ----
    // The grid's borders take the colour (the base keeps it too).
    void setHighlightColor(const std::shared_ptr<NSColor>& color) override { applyHighlightColor(color); }
    void setHighlightColor(std::shared_ptr<NSColor> color) override { applyHighlightColor(color); }
    void applyHighlightColor(const std::shared_ptr<NSColor>& color);
    // No accessibility tree yet: nullptr.
    id tableAccessibilityElement() override { return nullptr; }

protected:
    std::shared_ptr<SVTableAttachmentViewController> selfController() {
        return self<SVTableAttachmentViewController>();
    }
    NSRect _editingViewport{};

private:
    void scheduleTileRetry();

    std::weak_ptr<SVLayoutManager> _noteLayoutManager;
    std::shared_ptr<SVTableAttachmentProvider> _provider;
    std::shared_ptr<NSMapTable<NSObject, std::shared_ptr<NSObject>>> _coalescingUndoGroups;
    std::shared_ptr<SVTableLayoutManager> _tableLayoutManager;
    std::shared_ptr<SVTableTextViewManager> _textViewManager;
    std::shared_ptr<SVTableScrollView> _scrollView;
    std::shared_ptr<SVTableContentView> _tableContentView;
    std::shared_ptr<SVTableClipView> _headerClipView;
    std::shared_ptr<SVTableAttachmentSelection> _tableSelection;
    std::shared_ptr<SVDimensionSumCache> _columnWidthCache;
    std::shared_ptr<SVDimensionSumCache> _rowHeightCache;
    std::shared_ptr<SVTableCellHeightsMap> _cellHeightCache;
    std::unordered_set<NSUUID> _columnsNeedingWidthUpdate;
    std::shared_ptr<NSTimer> _widthUpdateTimer;
    std::shared_ptr<NSTimer> _tileRetryTimer;
    std::weak_ptr<SVTableColumnTextView> _currentlyEditingTextView;
    CGFloat _previousAvailableWidth = 0;
    NSRect _transitionViewport{};
    NSRect _proposedLineFragmentRect{};
    bool _updatingTiles = false;
    bool _isPerformingInitialLayout = false;
    bool _performedInitialLayout = false;
    bool _shouldPreventUndoCommands = false;
    bool _observingCells = false;
};
