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
#include "appkit/NSGestureRecognizer.h"
#include "appkit/text/NSTextStorage.h"
#include "attachments/SVAttachmentViewController.h"
#include "editor/SVTableAttachmentViewControllerInterface.h"
#include "foundation/NSIndexSet.h"
#include "foundation/NSMapTable.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSUUID.h"
#include "tables/SVTableAttachmentViewControlling.h"
#include "tables/SVTableAutoScroller.h"
#include "tables/SVTableCellPasting.h"
#include "tables/SVTableColumnTextView.h"
#include "tables/SVTableSelectionView.h"
#include "tables/SVTableTextViewManager.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableAttachmentProvider.h"
#include "velloe_tables/SVTableAttachmentSelection.h"
#include "velloe_tables/SVTableColumnTextStorage.h"
#include "velloe_tables/SVTableColumnWidthManager.h"
#include "velloe_tables/SVTableVersionedDocument.h"
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

class NSTimer;
class SVDimensionSumCache;
class SVLayoutManager;
class SVMacBaseTextView;
class SVNote;
class SVTableAccessibilityController;
class SVTableAttachmentSelection;
class SVTableClipView;
class SVTableContentView;
class SVTableLayoutManager;
class SVTableScrollView;
class SVTableTextAttachment;
class SVTableColumnRowButton;
class SVTableUndoTarget;
class NSUndoManager;
class NSManagedObjectContext;
class SVNotePasteboardData;

// Posted (synchronously, on the main thread) by a controller after it changed the structure of
// its table, with the table as object; the other controllers of the table follow.
extern const NSNotificationName SVTableAttachmentViewControllerDidChangeNotification;
extern const std::string SVTableAttachmentViewControllerKey;
extern const std::string SVTableAttachmentViewControllerChangeKindKey;
extern const std::string SVTableAttachmentViewControllerColumnOrRowUUIDsKey;

enum SVTableChangeKind : NSUInteger {
    SVTableChangeKindColumnsInserted = 0,
    SVTableChangeKindRowsInserted = 1,
    SVTableChangeKindTableChanged = 2,
    SVTableChangeKindColumnsRemoved = 3,
    SVTableChangeKindRowsRemoved = 4,
    SVTableChangeKindColumnsMoved = 5,
    SVTableChangeKindRowsMoved = 6,
};

// Undo action names (the English text is the key of the string table).
extern const std::string SVTableUndoActionAddColumn;
extern const std::string SVTableUndoActionAddRow;
extern const std::string SVTableUndoActionDeleteColumns;
extern const std::string SVTableUndoActionDeleteRows;
extern const std::string SVTableUndoActionTyping;
extern const std::string SVTableUndoActionStyling;
extern const std::string SVTableUndoActionFormat;

// Posted by the note editor, with the note as object, when the note starts or stops showing who
// changed what.
extern const NSNotificationName SVNoteShowsAuthorHighlightsDidChangeNotification;

// Bits of a bold, italic, underline and strikethrough mask.
enum SVTableBIUS : NSUInteger {
    SVTableBIUSBold = 1,
    SVTableBIUSItalic = 2,
    SVTableBIUSUnderline = 4,
    SVTableBIUSStrikethrough = 8,
};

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
                                        public SVAvailableTableWidthProviding,
                                        public SVTableDelegate,
                                        public SVTableUndoHelping,
                                        public SVTableColumnTextViewDelegate,
                                        public SVTableSelectionDelegate,
                                        public SVTableStructureKeyHandling,
                                        public SVTableCellPasting,
                                        public NSTextViewDelegateDidChangeSelection,
                                        public NSTextStorageDelegate,
                                        public SVTableAttachmentViewControllerInterface {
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
    std::shared_ptr<SVNote> note() const;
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
    // Whether the table is right to left and its right end (its first column) is in view.
    bool showsRightEndOfRightToLeftTable();
    // Brings the right end back into view after the columns' widths grew it past the viewport.
    void keepRightEndInView();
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
    void updateColumnWidthForColumn(const NSUUID& columnID) override;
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

    // ---- Merges and change notification ----
    void tableAttachmentWillMerge() override {
        tableAttachmentWillChange();
        willFlashAuthorHighlights();
    }
    void tableAttachmentDidMerge() override {
        tableAttachmentDidChange();
        flashAuthorHighlightsIfNeeded();
    }
    // Captures the columns, rows, visible empty cells and selection before a change.
    void tableAttachmentWillChange();
    // Compares with what was captured: cleans what went, tells the other controllers, measures
    // cells that received text and puts the selection back.
    void tableAttachmentDidChange();
    void postChangeNotification(SVTableChangeKind kind, const std::optional<std::vector<NSUUID>>& uuids);
    void tableAttachmentViewControllerDidChange(const NSNotification& notification);

    // ---- Saving ----
    // The pending save is the provider's, so that it outlives this controller.
    // Writes the table into the store (later while the edited cell is mid-edit); never for a
    // note the user may not change, nor for a stored table that could not be read.
    void save();
    void saveAfterDelay();
    void setNeedsSave() override { saveAfterDelay(); }
    void saveAttachmentChanges() { saveAttachmentChangesInBackground(true); }
    void saveOnMainThread() { saveAttachmentChangesInBackground(false); }
    void tableAttachmentSaveOnMainThread() override { saveOnMainThread(); }
    bool tableAttachmentShouldDeferSave() override;
    void saveAttachmentChangesInBackground(bool background);
    bool hasPendingSave() const { return _provider && _provider->hasPendingSave(); }
    void redrawAndSave();
    // Whether the stored table could not be read: it is then shown empty and read-only.
    bool isTableUnreadable() const { return _provider && _provider->isUnreadable(); }

    // ---- Undo ----
    std::shared_ptr<SVTableUndoTarget> undoTarget() const { return _undoTarget; }
    // The undo manager of the note's text storage: table edits undo in the note's history.
    std::shared_ptr<NSUndoManager> undoManager() const;
    void addUndoCommandsForObject(const std::shared_ptr<NSObject>& object,
                                  std::function<void(SVTable& table)> block) override;
    void beginEditing() { ++_editingCount; }
    void endEditing();
    NSUInteger editingCount() const { return _editingCount; }
    // Replays structural inverses (registered by endEditing) on this controller.
    void replayUndoCommands(const std::vector<std::function<void(SVTable&)>>& commands);
    // A typed change of a cell: one undo action per cell while typing goes on there.
    void columnTextStorageDidEditCell(const NSUUID& columnID, const NSUUID& rowID,
                                      const NSAttributedString& previousText) override;
    virtual void applyUndoGroup(const SVTableCellEditingUndoGroup& group);
    // The next typed change starts an undo action of its own.
    void breakUndoCoalescing() { _typingGroup.reset(); }

    // ---- Structure ----
    void addColumnBefore(const id& sender);
    void addColumnAfter(const id& sender);
    void addColumnToLeft(const id& sender) override;
    void addColumnToRight(const id& sender) override;
    void addRowAbove(const id& sender) override;
    void addRowBelow(const id& sender) override;
    std::vector<NSUUID> insertColumns(NSUInteger count, NSUInteger index);
    void addColumnAtIndex(NSUInteger index);
    void willAddRow() {}
    void addRowAtIndex(NSUInteger index);
    void deleteColumns(const std::vector<NSUUID>& columns);
    void deleteSelectedColumns(const id& sender);
    void deleteRows(const std::vector<NSUUID>& rows);
    void deleteSelectedRows(const id& sender);
    void deleteTable(const id& sender);
    void cleanDeletedColumn(const NSUUID& columnID);
    void cleanDeletedRow(const NSUUID& rowID);
    void tableDidPopulateCellAtColumnIndex(NSUInteger columnIndex, NSUInteger rowIndex) override;
    // The controller is the delegate of every column storage of its table: the tokens an edit
    // brings into cells (a paste, a drop, an undo) are filtered as the table's own.
    void tableDidCreateColumnTextStorage(const std::shared_ptr<SVTableColumnTextStorage>& storage) override;
    void textStorageDidProcessEditing(NSTextStorage& textStorage, NSTextStorageEditActions editedMask,
                                      NSRange editedRange, NSInteger delta) override;
    // A column or row that goes marks the attachments of its cells deleted; one that comes back
    // (undo, redo) restores them.
    void tableWillRemoveColumnID(const NSUUID& columnID) override {
        markAttachmentsInCells(true, columnID, true);
    }
    void tableDidInsertColumnID(const NSUUID& columnID) override {
        markAttachmentsInCells(true, columnID, false);
    }
    void tableWillRemoveRowID(const NSUUID& rowID) override { markAttachmentsInCells(false, rowID, true); }
    void tableDidInsertRowID(const NSUUID& rowID) override { markAttachmentsInCells(false, rowID, false); }
    void markAttachmentsInCells(bool isColumn, const NSUUID& columnOrRowID, bool mark);

    // ---- Cell editing ----
    using SVTableTextRange = std::function<NSRange(SVTableColumnTextView& view)>;
    void beginEditingCellWithColumnID(const NSUUID& columnID, const NSUUID& rowID,
                                      const SVTableTextRange& range);
    void beginEditingCellWithColumnID(const NSUUID& columnID, const NSUUID& rowID,
                                      SVTableCellLocation location);
    void beginEditingCellWithColumnIDAtPoint(const NSUUID& columnID, const NSUUID& rowID, NSPoint touchPoint);
    void tappedTableAtLocation(NSPoint point) override;
    void beginEditingInitialCell();
    void beginEditingSelectedRangeInTextView(const std::shared_ptr<SVTableColumnTextView>& view) override;
    void moveIntoTableWithDirection(NSInteger direction) override;
    void willBeginEditingWithTextView(const std::shared_ptr<SVTableColumnTextView>& view);
    void didBeginEditingWithTextView(const std::shared_ptr<SVTableColumnTextView>& view);
    void endCellEditingSessionWithTextView(const std::shared_ptr<SVTableColumnTextView>& view);
    // The edited column's text view shows every cell of the column: a click on another row of it,
    // or Up and Down by line, moves the caret into another cell, and the session follows it there.
    void textViewDidChangeSelection(const NSNotification& notification) override;
    void setTypingAttributesForTextView(const std::shared_ptr<SVTableColumnTextView>& view);
    bool containedInNoteSelection() override;
    bool acceptsKeystrokes() const override;
    bool isNoteEditable() const override;
    // Whether the user may change the table now: the note may change and the view that shows it
    // takes edits (a read-only preview does not).
    bool canEditTable() const;
    bool preventScrolling() const override { return _preventScrolling; }
    void setPreventScrolling(bool prevent) override { _preventScrolling = prevent; }
    bool didRecentlyAutoAddRow() const { return _didRecentlyAutoAddRow; }
    bool shouldBeginInitialEditing() const { return _shouldBeginInitialEditing; }
    void setShouldBeginInitialEditing(bool value) { _shouldBeginInitialEditing = value; }
    [[nodiscard]] bool lockSelection() const { return _lockSelection; }
    void setLockSelection(bool value) { _lockSelection = value; }
    std::shared_ptr<SVTableColumnTextStorage> currentlyEditingTextStorage() const {
        return _currentlyEditingTextStorage.lock();
    }
    void scrollToSelectionInTextView(const std::shared_ptr<SVTableColumnTextView>& view, bool animated,
                                     std::function<void()> completion);
    virtual void scrollToRect(NSRect rect, bool animated, std::function<void()> completion) {
        (void)rect, (void)animated, (void)completion;
    }
    // The table's attachment character in the note text ({NSNotFound, 0} when it is not there).
    NSRange rangeOfTableInNote() const;
    // Clears the table selection and puts the caret into the note, `offset` from the table.
    void beginEditingNoteAtOffset(NSInteger offset);
    virtual void beginEditingNoteAtRange(NSRange range) { (void)range; }
    void selectTable() override;
    NSRect frameOfCellForColumnTextView(const std::shared_ptr<SVTableColumnTextView>& view,
                                        const NSUUID& rowID);
    virtual void sv_makeFirstResponder(const std::shared_ptr<NSResponder>& responder) { (void)responder; }
    virtual void sv_resignFirstResponder(const std::shared_ptr<NSResponder>& responder) { (void)responder; }
    virtual void cellFirstResponderChanged() {}
    // Where Tab and Return put the selection in the cell they reach.
    virtual SVTableCellLocation preferredNavigationSelection() const { return SVTableCellLocationStart; }

    // ---- Keyboard navigation ----
    void moveTabCell() override { moveNextCell(); }
    void moveNextCell() override;
    void movePrevCell() override;
    void moveReturnCell() override;
    void moveShiftReturnCell() override;
    void moveUpCell() override;
    void moveDownCell() override;
    void moveLeftCell() override;
    void moveRightCell() override;
    void moveNextCellAtLocation(SVTableCellLocation location);
    void movePrevCellAtLocation(SVTableCellLocation location);
    void moveUpCellAtLocation(SVTableCellLocation location);
    void moveDownCellAtLocation(SVTableCellLocation location);
    void moveNextLineAtLocation(SVTableCellLocation location);
    void extendCellRangeSelectionInDirection(NSUInteger direction, bool toEnd) override;

    // ---- Range selection by mouse and keys ----
    // The fixed corner of a range (the null UUID: none, which counts as index 0).
    const NSUUID& rangeSelectionAnchorColumn() const { return _rangeSelectionAnchorColumn; }
    const NSUUID& rangeSelectionAnchorRow() const { return _rangeSelectionAnchorRow; }
    void setRangeSelectionAnchorColumn(const NSUUID& column) { _rangeSelectionAnchorColumn = column; }
    void setRangeSelectionAnchorRow(const NSUUID& row) { _rangeSelectionAnchorRow = row; }
    // A text drag in the edited cell moved to `location` (grid coordinates): past the cell's
    // edge by the threshold it becomes a one-cell range that then follows the pointer; back
    // inside the cell it is text editing again.
    void textRangeDraggedAtLocation(NSPoint location);
    void textRangeDragEnded();
    // A knob drag began: the corner opposite the knob becomes the anchor.
    void cellRangeDragBeganOnView(const std::shared_ptr<NSView>& view);
    // The moving corner of a range, column or row selection follows the point (grid coordinates).
    void cellRangeDraggedAtLocation(NSPoint location);
    // The range drag of a knob: began, changed and ended (grid coordinates).
    void dragCellRange(NSGestureRecognizerState state, NSPoint location, const std::shared_ptr<NSView>& view);
    virtual void updateTableTouchBarControllerIfNecessary() {}

    // ---- Formatting of selected cells ----
    // The named styles in the selected cells; the bold, italic, underline and strikethrough
    // bits at the start of each cell (at the caret of the edited cell) go through `mask`.
    NSIndexSet namedStylesForCurrentSelectionAndBIUS(NSUInteger* mask);
    NSIndexSet selectedStyles() { return namedStylesForCurrentSelectionAndBIUS(nullptr); }
    NSUInteger selectedStyleBIUS();
    int32_t textAlignmentForCurrentSelection();
    int32_t textDirectionForCurrentSelection();
    bool canIndent() const { return false; }
    bool canOutdent() const { return false; }
    bool canStyleText() const { return false; }
    bool canToggleTodo() const { return false; }
    SVTableAttachmentViewController& auxiliaryStylingController() { return *this; }
    void toggleBoldface(const id& sender);
    void toggleItalics(const id& sender);
    void toggleBIUS(NSUInteger mask);
    void setSelectionBIUSStyle(NSUInteger mask, bool toggleOn);
    void setSelectionBIUSStyle(NSUInteger mask, bool toggleOn, const std::vector<NSUUID>& columns,
                               const std::vector<NSUUID>& rows);
    void setTextStyleForCurrentSelection(int32_t style) { setSelectionNamedStyle(style); }
    void toggleTodoStyle(const id& sender);
    void setSelectionNamedStyle(int32_t style);
    void setSelectionNamedStyle(int32_t style, const std::vector<NSUUID>& columns,
                                const std::vector<NSUUID>& rows);
    void setSelectionAlignment(int32_t alignment);
    void setSelectionDirection(int32_t writingDirection);
    // No save and no action name of its own.
    void updateTableCellsWithDirection(int32_t writingDirection, const NSIndexSet& columnIndexes,
                                       const NSIndexSet& rowIndexes);

    // ---- Author and search highlights ----
    void setHighlightPatternRegex(std::shared_ptr<NSRegularExpression> regex) override;
    void noteShowsAuthorHighlightsDidChange(const NSNotification& notification);
    // Observes the note's switch of author highlights (once).
    void observeNoteShowsAuthorHighlights();
    // Before a merge: the stamp of every cell (kept until a flash uses it).
    void willFlashAuthorHighlights();
    // After a merge: flashes the text the merge brought into the tiled columns.
    void flashAuthorHighlightsIfNeeded();
    using SVTableCellTimestamps =
        std::unordered_map<NSUUID, std::unordered_map<NSUUID, std::optional<SVTableStamp>>>;
    const std::optional<SVTableCellTimestamps>& cellTimestampsBeforeMerge() const {
        return _cellTimestampsBeforeMerge;
    }

    // ---- Selection view ----
    std::shared_ptr<SVTableSelectionView> selectionHighlightView() const { return _selectionHighlightView; }
    std::shared_ptr<SVTableSelectionKnob> startKnob() const { return _startKnob; }
    std::shared_ptr<SVTableSelectionKnob> endKnob() const { return _endKnob; }
    void selectionWillBecomeFirstResponder(const std::shared_ptr<NSView>& view) override { (void)view; }
    void selectionDidResignFirstResponder(const std::shared_ptr<NSView>& view) override;
    void deleteSelection(const id& sender) override;
    void cutSelection(const id& sender) override;
    void copySelection(const id& sender) override;
    void pasteIntoSelection(const id& sender) override;
    std::shared_ptr<NSResponder> beginEditingForSelectionView(const std::shared_ptr<NSView>& view) override;

    // ---- Chrome and handles ----
    std::shared_ptr<SVTableColumnRowButton> columnButton() const { return _columnButton; }
    std::shared_ptr<SVTableColumnRowButton> rowButton() const { return _rowButton; }
    void setColumnButton(std::shared_ptr<SVTableColumnRowButton> button) {
        _columnButton = std::move(button);
    }
    void setRowButton(std::shared_ptr<SVTableColumnRowButton> button) { _rowButton = std::move(button); }
    NSRect selectionFrameFromContentFrame(NSRect frame) const;
    virtual void updateChrome();
    void showColumnRowButtons();
    void hideColumnRowButtons();
    virtual void unselectColumnRow() { updateChrome(); }
    virtual void showButtonsAtColumns(const std::vector<NSUUID>& columns, const std::vector<NSUUID>& rows) {
        (void)columns, (void)rows;
    }
    void updateButtonFrames();

    // ---- Formatting from the note editor ----
    void toggleUnderline(const id& sender) override;
    void toggleStrikethrough(const id& sender) override;

    // ---- Highlights and accessibility ----
    // The grid's borders take the colour (the base keeps it too).
    void setHighlightColor(const std::shared_ptr<NSColor>& color) override { applyHighlightColor(color); }
    void setHighlightColor(std::shared_ptr<NSColor> color) override { applyHighlightColor(color); }
    void applyHighlightColor(const std::shared_ptr<NSColor>& color);

    // ---- Accessibility (SVTableAttachmentViewController+Accessibility.cpp) ----
    // The table element of the accessibility tree; makes the accessibility controller first.
    id tableAccessibilityElement() override;
    std::shared_ptr<SVTableAccessibilityController> tableAXController() const { return _tableAXController; }
    void initializeTableAccessibilityControllerIfNecessary();
    // The selection last spoken as a cell range.
    std::shared_ptr<SVTableAttachmentSelection> previousAXTableSelection() const {
        return _previousAXTableSelection;
    }
    // Speaks the selection when it differs from the one spoken last.
    void announceCellRangeSelectionChangeForAccessibilityIfNecessary();
    virtual void speakAccessibilityAnnouncementForMoveToCellWithColumnID(const NSUUID& columnID,
                                                                         const NSUUID& rowID) {
        (void)columnID, (void)rowID;
    }
    virtual void speakAccessibilityExitedTableAnnouncementAndDidRemoveRow(bool didRemoveRow) {
        (void)didRemoveRow;
    }
    // Sent by the accessibility controller; nothing here, the Mac controller presses its handle.
    virtual void selectCurrentColumnForAccessibility() {}
    virtual void selectCurrentRowForAccessibility() {}
    // Tells assistive technologies that the selected cells changed (once they asked for the tree).
    void postAccessibilitySelectedCellsChanged();
    // Announces "<title> selected" for the first column (row) a handle stands for.
    void announceHandleSelectionForAccessibility(bool isColumn);

    // ---- Copy, paste, the table pasteboard and whole-table commands ----
    // (deleteSelection, cutSelection, copySelection and pasteIntoSelection are declared with the
    // selection view above.)
    // Copies every cell of the table; the selection stays as it was.
    void copyTable(const id& sender);
    // A hook of the share menu: nothing.
    void shareTable(const id& sender) { (void)sender; }
    // Replaces the table in the note by its cells' text (tabs between cells, lines between rows)
    // and selects that text.
    void convertTableToText(const id& sender);
    // Right to left for a left-to-right table, else natural.
    void reverseTableColumnDirection(const id& sender);
    // The whole-table commands as action messages ("copyTable:", "shareTable:",
    // "convertTableToText:", "reverseTableColumnDirection:"), from menus and accessibility; the
    // two that change the table only while the note can change.
    bool respondsToAction(const std::string& selector) const override;
    [[nodiscard]] bool performAction(const std::string& selector, const id& sender) override;
    // -1 natural, 0 left to right, 1 right to left: the column order, every cell's direction and
    // the direction of the note paragraph that holds the table.
    void updateTableColumnDirectionForWritingDirection(NSInteger direction);
    void updateAttachmentParagraphForWritingDirection(NSInteger direction);
    // Empties every selected cell (whole columns or rows for those selections).
    void deleteSelectionCellContents();
    // Copies the source's cells in with its top-left cell at the indexes, as one undo step
    // ("Paste"); then selects the pasted range, or edits the end of its last cell. Taken, not
    // shared: the source is let go once its cells are in, before the save copies the table.
    void pasteTable(std::shared_ptr<SVTable> source, NSUInteger columnIndex, NSUInteger rowIndex,
                    bool shouldSetSelectionToPastedRange);
    // A paste while a cell is edited: YES when the pasteboard held a table (pasted cell by cell,
    // or as its joined text into the cell); NO leaves the paste to the cell's text view.
    bool pasteCellRange() override;
    // Makes room for the source at the edited cell: YES to paste it cell by cell, NO to paste
    // its text into the cell; nothing when the room would pass the cell limit (refused).
    std::optional<bool> makeSpaceToPasteSourceTable(const SVTable& source);
    // The room a source of `columns` by `rows` takes at the edited cell: the columns and rows
    // added (where and how many), and whether it goes in cell by cell. Nothing without a cell.
    struct PasteSpace {
        NSUInteger columnsAt = NSNotFound, columnCount = 0, rowsAt = NSNotFound, rowCount = 0;
        bool cellByCell = true;
    };
    std::optional<PasteSpace> spaceToPasteAtEditedCell(NSUInteger columns, NSUInteger rows);
    // Refuses a source whose paste would grow the table past the cell limit, from the source's
    // shape alone (so before its cells are built): at the edited cell, or into the selection.
    SVTableShapeCheck pasteGrowthCheck(bool atEditedCell);
    void
    didPasteOrDropTextForTableColumnTextView(const std::shared_ptr<SVTableColumnTextView>& view) override;
    // The selection's pasteboard representations as (type, data), in the order they are written;
    // a representation that comes out empty is left out.
    std::vector<std::pair<std::string, NSData>> pasteboardItemsForSelection();
    std::optional<NSData> svTableDataForSelection();
    // The selection as note text: one table attachment character, its attachment a new object of
    // the context (the caller's to delete).
    NSAttributedString
    attributedStringForTableSelectionInContext(const std::shared_ptr<NSManagedObjectContext>& context);
    std::optional<NSData> dataForSelectionOfType(const std::string& documentType);
    std::optional<NSData> dataForSelectionWithDocumentAttributes(const NSDictionary& documentAttributes);
    std::optional<NSData> webArchiveDataForSelection();
    std::optional<NSData> htmlDataForSelection();
    std::optional<NSData> RTFDataForSelection();
    std::optional<NSData> plainTextDataForSelection();
    std::shared_ptr<SVNotePasteboardData> customPasteboardDataForSelection();
    // Readers: nothing here; the Mac controller reads the general pasteboard.
    virtual std::optional<NSData> svTableDataFromPasteboard() { return std::nullopt; }
    virtual std::optional<NSData> velloeDataFromPasteboard() { return std::nullopt; }
    virtual std::optional<std::u16string> soloPlainTextStringFromPasteboard() { return std::nullopt; }
    // Note text of the pasteboard (note data, else the solo plain string).
    std::optional<NSAttributedString> attributedStringFromPasteboard();
    // The pasteboard's table (table data, else note text or the solo string made a table); a
    // table of one cell (or none) is no table paste. One past the cell limit is an error (and
    // is not built).
    std::expected<std::shared_ptr<SVTable>, NSError>
    svTableFromPasteboard(const SVTableShapeCheck& check = {});
    // The same, where one cell counts too (a copied cell, or copied note text, pasted into a
    // selection of cells); nullptr for a pasteboard with no table and no text. `check` sees the
    // source's shape before any of its cells is built.
    std::expected<std::shared_ptr<SVTable>, NSError>
    svTableOrCellFromPasteboard(const SVTableShapeCheck& check = {});
    // Whether a change that would leave the table `columns` by `rows` passes the cell limit; if
    // so the user is told, naming the note and the limit, and the caller must change nothing.
    bool refusesCellLimit(NSUInteger columns, NSUInteger rows);
    void presentCellLimitRefusal(const NSError& error);

protected:
    std::shared_ptr<SVTableAttachmentViewController> selfController() {
        return self<SVTableAttachmentViewController>();
    }
    NSRect _editingViewport{};

private:
    void scheduleTileRetry();
    void deleteColumnsOrRows(bool columns, const std::vector<NSUUID>& list);
    // The cell (column and row index) of the selection's first column and row.
    bool currentCellIndexes(NSUInteger& column, NSUInteger& row, bool needColumn, const char* message) const;
    void beginEditingCellAtIndexes(NSUInteger column, NSUInteger row, SVTableCellLocation location);

    struct TypingGroup {
        NSUUID columnID;
        NSUUID rowID;
        size_t undoCount = 0;
    };
    std::shared_ptr<SVTableUndoTarget> _undoTarget;
    std::vector<std::function<void(SVTable&)>> _undoCommands;
    NSUInteger _editingCount = 0;
    std::optional<TypingGroup> _typingGroup;
    std::shared_ptr<SVTableSelectionView> _selectionHighlightView;
    std::shared_ptr<SVTableSelectionKnob> _startKnob;
    std::shared_ptr<SVTableSelectionKnob> _endKnob;
    std::shared_ptr<SVTableColumnRowButton> _columnButton;
    std::shared_ptr<SVTableColumnRowButton> _rowButton;
    std::weak_ptr<SVTableColumnTextStorage> _currentlyEditingTextStorage;
    std::vector<NSUUID> _columnsBeforeMerge;
    std::vector<NSUUID> _rowsBeforeMerge;
    std::unordered_map<NSUUID, std::unordered_set<NSUUID>> _visibleEmptyCellsBeforeMerge;
    std::shared_ptr<SVTableAttachmentSelection> _tableSelectionBeforeMerge;
    std::optional<std::vector<NSRange>> _stringSelectionBeforeMerge;
    bool _preventScrolling = false;
    bool _makingCellFirstResponder = false;
    // Set while a begin places the caret itself (the selection change it makes is its own).
    bool _beginningCellEditing = false;
    bool _didRecentlyAutoAddRow = false;
    bool _shouldBeginInitialEditing = false;
    bool _lockSelection = false;
    bool _updatingChrome = false;
    char _changeObserverKey = 0;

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
    // The cells whose text changed, measured by one queued block (a paste changes a million: kept
    // in blocks, not in one buffer that doubles as it grows).
    struct ChangedCell {
        NSUUID columnID, rowID;
        bool immediateWidthUpdate = false;
    };
    std::deque<ChangedCell> _cellsNeedingSizeUpdate;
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
    NSUUID _rangeSelectionAnchorColumn = NSUUID::nullUUID();
    NSUUID _rangeSelectionAnchorRow = NSUUID::nullUUID();
    std::optional<SVTableCellTimestamps> _cellTimestampsBeforeMerge;
    char _authorHighlightsObserverKey = 0;
    bool _observingAuthorHighlights = false;
    // The cells a formatting command visits: the given columns and rows, every one when a list
    // is empty. Whether any cell changed (an empty one has nothing to change).
    bool formatCells(const std::vector<NSUUID>& columns, const std::vector<NSUUID>& rows,
                     const std::function<void(NSMutableAttributedString& text)>& change);
    // The text view of the cell being edited when that cell is empty, else nullptr.
    std::shared_ptr<SVTableColumnTextView> emptyEditedCellTextView();
    void selectOneCellRange(const NSUUID& column, const NSUUID& row);
    // Accessibility.
    std::shared_ptr<SVTableAccessibilityController> _tableAXController;
    std::shared_ptr<SVTableAttachmentSelection> _previousAXTableSelection;
    // ---- Dragging, hiding and moving columns and rows (+Dragging.cpp) ----
public:
    // Hides (or shows) a column or row while it is dragged: only how the tiles draw changes (the
    // column's text view alpha, the rows the tiled columns leave out, the grid's exclusion
    // rectangle). Hiding adds to the one exclusion rectangle; showing anything clears it, and
    // showing a row shows every hidden row.
    void setHiddenForColumn(bool hidden, const NSUUID& columnID);
    void setHiddenForRow(bool hidden, const NSUUID& rowID);
    // Moves the columns (rows) the handle stands for so that the block starts at `index` when it
    // moves toward the start and ends there when it moves toward the end; saves, tells the other
    // controllers, settles the drag snapshot, resumes editing and announces the result. A target
    // not found, past the end or inside the block moves nothing.
    void moveCurrentColumnOrRow(bool isColumn, NSUInteger toIndex);
    // The swap of the accessibility actions: the selected block with the item before it
    // (backward) or after it (forward). Answers whether anything moved.
    [[nodiscard]] bool swapCurrentColumnOrRow(bool isColumn, bool forward);
    // The drag of a handle, in the controller's view coordinates.
    void dragBeganOnColumnOrRow(bool isColumn, NSPoint location);
    void dragMovedOnColumnOrRow(bool isColumn, NSPoint location);
    void dragEndedOnColumnOrRow(bool isColumn, NSPoint location);
    // A step of the auto-scroller made at the drag's start: the drag follows the content.
    void tableAutoScrollerDidScroll(SVTableAutoScroller& scroller, NSPoint scrollOffsetDelta);
    // A view showing that part of the grid (content coordinates); the base answers an empty view.
    virtual std::shared_ptr<NSView> dragSnapshotFromRect(NSRect rect, bool afterScreenUpdates);
    std::shared_ptr<NSView> dragView() const { return _dragView; }
    NSUInteger currentDragIndex() const { return _currentDragIndex; }
    NSPoint initialDragOffset() const { return _initialDragOffset; }
    NSPoint currentDragGestureLocation() const { return _currentDragGestureLocation; }
    std::shared_ptr<SVTableAutoScroller> tableAutoScroller() const { return _tableAutoScroller; }
    // Whether a drag may begin on the handle: a visible handle of an editable note, with the
    // selection a cell or what the handle selects.
    [[nodiscard]] bool canBeginDraggingColumnOrRow(bool isColumn) const;

    // A text selection inside the edited cell, kept relative to the cell so that it survives
    // the cell's row moving inside its column's text.
    struct SavedCellTextSelection {
        NSUUID rowID = NSUUID::nullUUID();
        std::vector<NSRange> ranges;
    };

private:
    std::vector<NSUUID> draggedItems(bool isColumn) const;
    void liveReorder(bool isColumn, const std::vector<NSUUID>& dragged, const NSUUID& target, bool back,
                     NSRect snapshotFrame);
    void settleAfterMove(bool isColumn, const std::vector<NSUUID>& moved, NSUInteger from, NSUInteger to,
                         bool didMove);
    std::optional<SavedCellTextSelection> saveEditedCellSelection() const;
    void restoreEditedCellSelection(const SavedCellTextSelection& saved);

    std::shared_ptr<NSView> _dragView;
    NSPoint _initialDragOffset{};
    NSPoint _currentDragGestureLocation{};
    NSUInteger _currentDragIndex = NSNotFound;
    std::optional<SavedCellTextSelection> _stringSelectionBeforeDrag;
    std::shared_ptr<SVTableAutoScroller> _tableAutoScroller;
    std::shared_ptr<SVTableAutoScrollerDelegate> _autoScrollerDelegate;
};
