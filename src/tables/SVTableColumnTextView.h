#pragma once
// The text view of one table column: a note text view over the column's own text system (the
// column layout manager and its container), as wide as the column and as high as the grid. It
// knows the column it shows; the tiler places it in the grid view and the controller prepares it
// for editing.
//
// Keys and the standard editing commands stay inside one cell: Tab, Return and the arrows at a
// cell's edge become cell moves of its cell delegate (the table's controller), Select All selects
// the cell first and the table next, and the moves to the start or end of the document go to the
// start or end of the cell. While a cell is edited the view is its window's first responder, so
// the keys reach the view that shows the edited cell.
#include "appkit/NSEvent.h"
#include "foundation/NSUUID.h"
#include "ziravaz/SVMacBaseTextView.h"
#include <memory>
#include <utility>

class SVTable;
class SVTableColumnTextStorage;
class SVTableColumnTextView;

// Cell directions: left and right are visual.
enum SVTableCellDirection : NSUInteger {
    SVTableCellDirectionLeft = 0,
    SVTableCellDirectionRight = 1,
    SVTableCellDirectionUp = 2,
    SVTableCellDirectionDown = 3,
};

// What a column text view asks of the table's controller.
class SVTableColumnTextViewDelegate {
public:
    virtual ~SVTableColumnTextViewDelegate() = default;
    virtual void movePrevCell() = 0;
    virtual void moveTabCell() = 0;
    virtual void moveNextCell() = 0;
    virtual void moveShiftReturnCell() = 0;
    virtual void moveReturnCell() = 0;
    virtual void moveUpCell() = 0;
    virtual void moveDownCell() = 0;
    virtual void moveLeftCell() = 0;
    virtual void moveRightCell() = 0;
    virtual void selectTable() = 0;
    virtual void updateColumnWidthForColumn(const NSUUID& columnID) = 0;
    virtual bool containedInNoteSelection() = 0;
    virtual bool acceptsKeystrokes() const = 0;
    virtual void beginEditingSelectedRangeInTextView(const std::shared_ptr<SVTableColumnTextView>& view) = 0;
    virtual void tappedTableAtLocation(NSPoint point) = 0;
    virtual bool isNoteEditable() const = 0;
    virtual void setNeedsSave() = 0;
    virtual bool preventScrolling() const = 0;
    virtual void setPreventScrolling(bool prevent) = 0;
    // The note's own text view.
    virtual std::shared_ptr<SVMacBaseTextView> noteTextView() const = 0;
    // The host editor's completion list (hashtags, mentions); none by default.
    virtual bool isAutoCompletionViewVisible() { return false; }
    virtual void clearAutoCompletionView() {}
    virtual void currentRowSelected() {}
    virtual void performArrowUp() {}
    virtual void performArrowDown() {}
    // Grows a cell-range selection from the edited cell (also asked by the selection view).
    virtual void extendCellRangeSelectionInDirection(NSUInteger direction, bool toEnd) = 0;
};

// Optional: structure edits from the keyboard (Option-Command with an arrow).
class SVTableStructureKeyHandling {
public:
    virtual ~SVTableStructureKeyHandling() = default;
    virtual void addColumnToLeft(const id& sender) = 0;
    virtual void addColumnToRight(const id& sender) = 0;
    virtual void addRowAbove(const id& sender) = 0;
    virtual void addRowBelow(const id& sender) = 0;
};

// Optional: the mouse in a column text view (a press, the selection a drag proposes while the
// button is down, the release).
class SVTableColumnTextViewMouseHandling {
public:
    virtual ~SVTableColumnTextViewMouseHandling() = default;
    virtual void textView(const std::shared_ptr<SVTableColumnTextView>& view,
                          const std::shared_ptr<NSEvent>& mouseDown) = 0;
    // Answers the ranges to select.
    virtual std::vector<NSRange> textView(const std::shared_ptr<SVTableColumnTextView>& view,
                                          const std::vector<NSRange>& selectedRanges, NSPoint location,
                                          bool stillSelecting) = 0;
    virtual void mouseUpOnTextView(const std::shared_ptr<SVTableColumnTextView>& view) = 0;
    // Whether a press with these modifiers at a point of the window selects a range of cells.
    virtual bool pressSelectsCellRange(NSPoint locationInWindow, NSEventModifierFlags flags) = 0;
};

class SVTableColumnTextView : public SVMacBaseTextView {
    // The key that only make() can name: std::make_shared needs a public constructor.
    struct MakeKey {
        explicit MakeKey() = default;
    };

public:
    // Reached only through make(), which does work that constructing alone would skip.
    template <class... Args>
    explicit SVTableColumnTextView(MakeKey, Args&&... args)
        : SVTableColumnTextView(std::forward<Args>(args)...) {}

private:
    explicit SVTableColumnTextView(NSRect frame = {}) : SVMacBaseTextView(frame) {}

public:
    // initWithFrame:textContainer: a clear, editable view whose text starts below the cell's top
    // padding.
    [[nodiscard]] static std::shared_ptr<SVTableColumnTextView>
    make(NSRect frame, const std::shared_ptr<NSTextContainer>& container);
    std::shared_ptr<SVMacBaseTextView> makeTextViewOfSameClass() const override;

    const NSUUID& columnID() const { return _columnID; }
    void setColumnID(const NSUUID& columnID) { _columnID = columnID; }
    std::shared_ptr<SVTableColumnTextViewDelegate> cellDelegate() const { return _cellDelegate.lock(); }
    void setCellDelegate(const std::shared_ptr<SVTableColumnTextViewDelegate>& delegate) {
        _cellDelegate = delegate;
    }
    // The note editor's host (an SVMacTextViewEditorDelegate), told of Command-Return.
    std::shared_ptr<NSObject> editorDelegate() const { return _editorDelegate; }
    void setEditorDelegate(std::shared_ptr<NSObject> delegate) { _editorDelegate = std::move(delegate); }
    bool isResigningFirstResponder() const { return _isResigningFirstResponder; }
    // The storage the view's layout manager lays out; nullptr before it has one.
    std::shared_ptr<SVTableColumnTextStorage> columnTextStorage() const;
    // Whether the view is its window's first responder (false outside a window).
    bool sv_isFirstResponder() const;

    // ---- Responder ----
    // The view takes the keys while one of its cells is edited (not from a Shift-click that
    // selects a range of cells: the range keeps the keys).
    bool acceptsFirstResponder() const override;
    bool resignFirstResponder() override;
    // The key-view loop stays in the edited cell: Tab and its kin move between cells instead.
    std::shared_ptr<NSView> nextValidKeyView() const override;
    // The modifiers that change what a press selects: Control and Option, and Command as well
    // once there is a selection (a range, or several).
    NSEventModifierFlags modifierFlagAffectingSelection() const;
    void keyDown(const std::shared_ptr<NSEvent>& event) override;
    [[nodiscard]] bool performAction(const std::string& selector, const id& sender) override;
    void setFrame(NSRect frame) override;
    // A table on the pasteboard goes to the cell delegate (SVTableCellPasting) first. Nothing
    // happens while Paste is disabled (see validateUserInterfaceItem).
    void paste(const id& sender) override;
    // Paste (and Paste as Plain or Rich Text) only in a note that can change, and never of a
    // pasteboard whose text is nothing but attachment characters: they would become bare
    // placeholders in the cell.
    [[nodiscard]] bool validateUserInterfaceItem(const NSValidatedUserInterfaceItem& item) override;
    using SVMacBaseTextView::readSelectionFromPasteboard;
    [[nodiscard]] bool readSelectionFromPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard,
                                                   const NSPasteboardType& type) override;
    bool supportsAttachments() const override { return true; }
    // Pasted note text makes its tokens in the table's note (the cell's filter then makes them
    // the table's own).
    std::shared_ptr<SVNote> noteOfPastedAttachments() const override;
    // A cell keeps inline attachments; a table becomes its cells' text and other attachments go.
    NSAttributedString
    attributedStringByRemovingUnsupportedAttachments(const NSAttributedString& text) override;
    // Nothing is dropped while the table is part of the note's selection, and files never.
    std::vector<NSPasteboardType> acceptableDragTypes() const override;
    NSDragOperation draggingEntered(const NSDraggingInfo& info) override;
    NSDragOperation draggingUpdated(const NSDraggingInfo& info) override;
    // The text-checking switches are the note's: their toggles go up to the note text view.
    bool respondsToAction(const std::string& selector) const override;

    // ---- Mouse ----
    // A press goes to the cell delegate's mouse hooks; a drag selects text from where the press
    // put the caret, inside that cell.
    void mouseDown(const std::shared_ptr<NSEvent>& event) override;
    void mouseDragged(const std::shared_ptr<NSEvent>& event) override;
    void mouseUp(const std::shared_ptr<NSEvent>& event) override;

    // ---- Cells ----
    // The cell (row range) that holds the selection's start; an empty range at 0 without one.
    NSRange currentCellRange() const;
    // Whether the caret stands at the cell's edge that an arrow leaves by: its end for Right (1),
    // its start for Left (0).
    bool atCellBoundaryForDirection(NSUInteger direction) const;
    void selectAll(const id& sender);
    // Selects the cells of the rows (one selected range per non-empty cell).
    void selectRangesForRows(const std::vector<NSUUID>& rows);
    // The glyphs of the selection, in the view's coordinates.
    NSRect selectionRect();

    // ---- Accessibility (SVTableColumnTextView+Accessibility.cpp) ----
    // The table's text proxy, which shows the edited cell alone (nil when the cell delegate is
    // not a table controller or it has no accessibility controller).
    id alternativeFocusedUIElement() const;
    // While the view has the focus: the text proxy in its place.
    id accessibilityFocusedUIElement() const override;
    // Posted on the text proxy (which assistive technologies follow while a cell is edited), never
    // on the view; nothing is posted when there is no proxy.
    void accessibilityPostNotification(const std::string& name) override;

private:
    bool handleKey(char16_t key, NSEventModifierFlags flags);
    bool isRightToLeftTable() const;
    void moveToCellEdge(bool end, bool extend);
    // Up on the first line of a cell below the first row: the caret goes to the line above it,
    // the last of the cell above. Answers whether it moved.
    bool moveUpFromFirstLineOfCell();
    std::shared_ptr<SVTableStructureKeyHandling> structureKeys() const;

    NSUUID _columnID;
    std::weak_ptr<SVTableColumnTextViewDelegate> _cellDelegate;
    std::shared_ptr<NSObject> _editorDelegate;
    bool _isResigningFirstResponder = false;
    std::shared_ptr<SVTableColumnTextViewMouseHandling> mouseHandler() const;
    std::vector<NSRange> proposedMouseSelection(NSPoint pointInView) const;
    NSUInteger _mouseAnchor = NSNotFound;
};
