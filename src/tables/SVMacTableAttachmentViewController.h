#pragma once
// The table controller of a note on the Mac: the table's scroll view scrolls sideways only and
// shows a mini horizontal scroller exactly when the grid is wider than the note leaves room for;
// the tiles follow scrolling of the table and of the note, moves of the attachment view, and
// the window's resizes, full-screen changes and split-view resizes (which change the width the
// note leaves for the table).
#include "appkit/NSMenu.h"
#include "editor/SVMTextViewFinderClient.h"
#include "tables/SVTableAttachmentViewController.h"

class NSMenu;

class SVMacTableAttachmentViewController : public SVTableAttachmentViewController,
                                           public SVTableColumnTextViewMouseHandling,
                                           public NSMenuItemValidation,
                                           public SVAttachmentFindable {
public:
    static std::shared_ptr<SVMacTableAttachmentViewController>
    make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment, bool forManualRendering,
         const std::shared_ptr<NSLayoutManager>& layoutManager);
    SVMacTableAttachmentViewController(const std::shared_ptr<SVTextAttachment>& textAttachment,
                                       bool forManualRendering,
                                       const std::shared_ptr<NSLayoutManager>& layoutManager)
        : SVTableAttachmentViewController(textAttachment, forManualRendering, layoutManager) {}
    ~SVMacTableAttachmentViewController() override;

    void loadView() override;
    void viewDidAppear() override;
    void viewDidDisappear() override;
    void viewWillLayout() override;
    void viewDidLayout() override;

    void tableDidScroll();
    void viewFrameChanged();
    void windowDidResize() { updateAvailableWidth(); }
    // The width update waits for the end of the running animation transaction.
    void splitViewDidResize();

    CGFloat scrollerOutset() const override;
    // How far the table's scroll view reaches below the table: its horizontal scroller lies there,
    // so the note's line for the table keeps that strip too.
    static CGFloat preferredScrollerOutset();
    // The part of the table the note shows, in the table's coordinates.
    NSRect editingViewport() const override;
    std::shared_ptr<NSScrollView> noteScrollView() const override;
    // The bottom content inset of the note's scroll view (room under a bar).
    CGFloat noteScrollViewBottomContentInset() const override;
    void adjustScrollPositionByOffset(NSPoint offset) override;
    void didUpdateContentSize() override;
    // The horizontal scroller shows exactly when the grid is wider than the scroll view.
    void updateHorizontalScroller();

    // ---- Editing ----
    // Tab and Return select the whole cell they reach.
    SVTableCellLocation preferredNavigationSelection() const override { return SVTableCellLocationAll; }
    void beginEditingNoteAtRange(NSRange range) override;
    void sv_makeFirstResponder(const std::shared_ptr<NSResponder>& responder) override;
    void sv_resignFirstResponder(const std::shared_ptr<NSResponder>& responder) override;
    void scrollToRect(NSRect rect, bool animated, std::function<void()> completion) override;
    void setupTableTextView(const std::shared_ptr<SVTableColumnTextView>& view) override;
    // The controller hears of every column text view's selection changes.
    void makeDelegateOfTextView(const std::shared_ptr<SVTableColumnTextView>& view) override;
    void applyUndoGroup(const SVTableCellEditingUndoGroup& group) override;

    // ---- Chrome and handles ----
    // Frozen while the selection is locked or a column or row is being moved.
    void updateChrome() override;
    void unselectColumnRow() override;
    void showButtonsAtColumns(const std::vector<NSUUID>& columns, const std::vector<NSUUID>& rows) override;
    void setupColumnRowButtons();
    void columnButtonPressed(const id& sender);
    void rowButtonPressed(const id& sender);
    void columnRowDisclosurePressed(const id& sender);
    // The handles' and the disclosure button's actions ("columnButtonPressed:",
    // "rowButtonPressed:", "columnRowDisclosurePressed:"), then the table's own.
    bool respondsToAction(const std::string& selector) const override;
    [[nodiscard]] bool performAction(const std::string& selector, const id& sender) override;
    // The items that change the table are enabled only while the user may change it.
    [[nodiscard]] bool validateMenuItem(const NSMenuItem& item) override;
    // The menu the range selection's outline offers ("Delete Cell Contents"); nullptr otherwise.
    std::shared_ptr<NSMenu> selectionMenu() const { return _selectionMenu; }

    // ---- Pasteboard ----
    // Delete, cut and paste change the table only when the note's editor lets its text be edited
    // (the note text view's textShouldBeginEditing:); copy always writes the general pasteboard.
    void deleteSelection(const id& sender) override;
    void cutSelection(const id& sender) override;
    void copySelection(const id& sender) override;
    void pasteIntoSelection(const id& sender) override;
    std::optional<NSData> svTableDataFromPasteboard() override;
    std::optional<NSData> velloeDataFromPasteboard() override;
    // The plain string of a pasteboard of one item without note data.
    std::optional<std::u16string> soloPlainTextStringFromPasteboard() override;
    // ---- Accessibility ----
    // Press the column (row) handle.
    void selectCurrentColumnForAccessibility() override;
    void selectCurrentRowForAccessibility() override;

    NSUInteger textSelectionAnchorIndex() const { return _textSelectionAnchorIndex; }
    NSPoint previousViewOrigin() const { return _previousViewOrigin; }

    // ---- Mouse and range selection ----
    // The cell under a point of the grid and the insertion index there, kept inside the cell;
    // NSNotFound without a cell.
    NSUInteger characterIndexForPoint(NSPoint point, NSUUID* columnID, NSUUID* rowID);
    // Puts the caret at the point, beginning the cell's editing when needed; the index or
    // NSNotFound.
    NSUInteger beginEditingAtLocation(NSPoint point);
    void textView(const std::shared_ptr<SVTableColumnTextView>& view,
                  const std::shared_ptr<NSEvent>& mouseDown) override;
    std::vector<NSRange> textView(const std::shared_ptr<SVTableColumnTextView>& view,
                                  const std::vector<NSRange>& selectedRanges, NSPoint location,
                                  bool stillSelecting) override;
    void mouseUpOnTextView(const std::shared_ptr<SVTableColumnTextView>& view) override;
    // A key on a one-cell range begins editing that cell with its text selected.
    std::shared_ptr<NSResponder> beginEditingForSelectionView(const std::shared_ptr<NSView>& view) override;
    // Shift-click: the range runs from the edited cell (or the range's anchor) to the point.
    void shiftSelectCellRange(NSGestureRecognizerState state, NSPoint location);
    // Whether a Shift-click at the point (grid coordinates) selects a range.
    bool shouldAttemptShiftSelectCellRange(NSPoint location, NSEventModifierFlags flags);
    bool pressSelectsCellRange(NSPoint locationInWindow, NSEventModifierFlags flags) override;
    bool isSelectingTextWithMouse() const { return _isSelectingTextWithMouse; }

    // ---- Find ----
    // The note's find reaches the cells: the table offers its cells' text, row by row (a tab
    // between the cells of a row, a line break after each row), and a match selects its text in
    // the cell, which is then edited; a replacement is typed into the cell.
    std::optional<std::u16string> findableText() override;
    std::shared_ptr<NSView> viewForRange(NSRange range, const NSAttributedString& findableString) override;
    std::vector<NSRect> rectsForRange(NSRange range, const NSAttributedString& findableString) override;
    void scrollToRange(NSRange range, const NSAttributedString& findableString) override;
    void drawCharactersInRange(NSRange range, const NSAttributedString& findableString,
                               const std::shared_ptr<NSView>& contentView) override;
    void replaceCharactersInRange(NSRange range, const std::u16string& string,
                                  const NSAttributedString& findableString) override;
    void setSelectedRange(NSRange range, const NSAttributedString& findableString) override;
    NSRange selectedRangeWithinRange(NSRange range, const NSAttributedString& findableString) override;

private:
    // A range of the findable text in one cell: the cell and the range inside its text.
    struct FoundCellRange {
        NSUUID columnID;
        NSUUID rowID;
        NSRange inCell;
    };
    // Where a search range lies (it is cut at its cell's end); nullopt outside this table's text.
    std::optional<FoundCellRange> cellRangeForSearchRange(NSRange range,
                                                          const NSAttributedString& findableString);
    // The column text view showing the cell (made and placed when needed) and the cell's text
    // range in the column's storage.
    std::shared_ptr<SVTableColumnTextView> findTextViewForCell(const FoundCellRange& found,
                                                               NSRange* storageRange);

    void pressHandle(bool column);
    NSPoint gridPointOfEvent(const std::shared_ptr<NSEvent>& event) const;
    // The gesture a press in a column text view started.
    enum class MouseGesture { None, Text, ShiftRange };
    MouseGesture _mouseGesture = MouseGesture::None;
    bool _isSelectingTextWithMouse = false;
    std::shared_ptr<NSMenu> _selectionMenu;
    NSUInteger _textSelectionAnchorIndex = 0;
    NSPoint _previousViewOrigin{};
    // Registrations made on appearance, keyed apart from the lifelong ones (keyed by this).
    char _shownObserverKey = 0;
    // ---- Dragging columns and rows (+Dragging.cpp) ----
public:
    // The pan recognizers of the two handles send this (the recognizer as sender).
    void draggedColumnOrRow(const id& sender);
    // Gives each handle a pan recognizer whose action is draggedColumnOrRow: on this controller.
    void setupColumnRowButtonsEventHandling();
    // The grid's cached display of the rectangle, on a light (or, dark, a dim) backing with the
    // grid's inner border.
    std::shared_ptr<NSView> dragSnapshotFromRect(NSRect rect, bool afterScreenUpdates) override;

private:
    // Receives the recognizers' action and hands it to this controller.
    std::shared_ptr<NSResponder> _dragGestureTarget;
};
