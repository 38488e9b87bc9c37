/*
 * Answers an assistive technology's questions about a table by looking up cells, rows and columns
 * by UUID, and passes its commands on to the table's view controller. Each query locks the weak
 * reference to that view controller, then goes on to its table, tiler or selection, so positions
 * and texts are not cached here. What is cached are the accessibility elements, held by the
 * provider until their row or column is invalidated. Commands that alter the table's structure
 * first pass through editableViewController(), while selecting and scrolling do not. Controllers
 * have to come from make(), because the element methods use the provider without testing it.
 */
#include "tables/SVTableAccessibilityController.h"
#include "appkit/NSAccessibility.h"
#include "appkit/NSScrollView.h"
#include "appkit/NSWindow.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/NSBundle.h"
#include "foundation/NSString.h"
#include "foundation/NSStringFormat.h"
#include "tables/SVMTableAccessibilityTextViewProxyElement.h"
#include "tables/SVTableAccessibilityElement.h"
#include "tables/SVTableAttachmentView.h"
#include "tables/SVTableAttachmentViewController.h"
#include "tables/SVTableColumnRowButton.h"
#include "tables/SVTableContentView.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableAttachmentSelection.h"
#include "velloe_ui/SVAccessibility.h"

// ---- Element provider ----

std::shared_ptr<SVTableCellAccessibilityElement>
SVTableAccessibilityElementProvider::cellElementForColumnID(const NSUUID& columnID, const NSUUID& rowID) {
    // Both subscripts insert when the key is missing, so a first request leaves an empty slot that
    // is filled just below. Since `element` is a reference into the map, assigning to it is what
    // stores the new object. Later requests for the same pair return that same object, which lets
    // a client compare elements by identity.
    auto& column = _cellCache[columnID];
    auto& element = column[rowID];
    if (!element)
        element = std::make_shared<SVTableCellAccessibilityElement>(tableAXController(), columnID, rowID);
    return element;
}

std::vector<std::shared_ptr<SVTableCellAccessibilityElement>>
SVTableAccessibilityElementProvider::cellElementsForColumnID(const NSUUID& columnID) {
    // The result has one element per row of the table, in row order; the column ID itself is not
    // looked up here, so the caller passes one that is in the table. Elements that are not cached
    // yet are made on the way, so asking for a whole column fills the cache for it.
    std::vector<std::shared_ptr<SVTableCellAccessibilityElement>> cells;
    // Locked once and held for the whole loop, so the controller cannot go away between reading
    // the count and asking for an ID. If it is already gone, the loop condition fails at once and
    // the list is empty.
    auto controller = tableAXController();
    // The count is read again after each step: making an element asks nothing of the table, but
    // the rule is to follow the table as it is.
    for (NSUInteger row = 0; controller && row < controller->rowCount(); ++row)
        cells.push_back(cellElementForColumnID(columnID, controller->rowIDForRowIndex(row)));
    return cells;
}

std::vector<std::shared_ptr<SVTableCellAccessibilityElement>>
SVTableAccessibilityElementProvider::cellElementsForRowID(const NSUUID& rowID) {
    std::vector<std::shared_ptr<SVTableCellAccessibilityElement>> cells;
    // The mirror of the column version: the row stays fixed and the column varies. Both go through
    // the same cache, so a cell reached through its row is the same object as the one reached
    // through its column.
    auto controller = tableAXController();
    for (NSUInteger column = 0; controller && column < controller->columnCount(); ++column)
        cells.push_back(cellElementForColumnID(controller->columnIDForColumnIndex(column), rowID));
    return cells;
}

void SVTableAccessibilityElementProvider::removeElementsForColumnID(const NSUUID& columnID) {
    // Cells are keyed by column first, so one erase drops all cached cells of the column. Only the
    // cache's ownership ends: an element that someone else still holds lives on, but a later
    // request for the same ID makes a new object.
    _cellCache.erase(columnID);
    _columnCache.erase(columnID);
}

void SVTableAccessibilityElementProvider::removeElementsForRowID(const NSUUID& rowID) {
    // Rows are the inner key, so every column's map has to be searched. Erasing an ID that a
    // column never cached does nothing, and a column map left empty stays in place for later use.
    for (auto& [column, rows] : _cellCache)
        rows.erase(rowID);
    _rowCache.erase(rowID);
}

std::shared_ptr<SVMTableColumnAccessibilityElement>
SVTableAccessibilityElementProvider::columnElementForID(const NSUUID& columnID) {
    // The same make-once pattern as for cells, in a separate map, so a column's element and the
    // elements of its cells can exist independently of each other.
    auto& element = _columnCache[columnID];
    if (!element)
        element = std::make_shared<SVMTableColumnAccessibilityElement>(columnID, tableAXController());
    return element;
}

std::shared_ptr<SVMTableRowAccessibilityElement>
SVTableAccessibilityElementProvider::rowElementForID(const NSUUID& rowID) {
    auto& element = _rowCache[rowID];
    if (!element)
        element = std::make_shared<SVMTableRowAccessibilityElement>(rowID, tableAXController());
    return element;
}

// ---- Controller ----

namespace {

// The localized text is looked up first and the numbers are filled in afterwards, so the string
// table sees the key with its placeholders intact. The numbers are passed in the order of the
// list, which therefore has to follow the placeholders: SVTableAXSelectedRowsFormat with {2, 3, 5}
// gives, in English, "Selected column 2, rows 3 to 5".
std::string localizedFormat(const std::string& key, std::initializer_list<NSUInteger> numbers) {
    const std::string format = NSLocalizedString(key);
    std::vector<NSFormatArgument> arguments;
    for (NSUInteger number : numbers)
        arguments.emplace_back(number);
    return NSStringWithFormatArguments(format, arguments);
}

} // namespace

// Built in steps and not in a constructor, because the provider and both elements are handed a
// shared_ptr to the controller, which exists only once make_shared has returned. The view
// controller is stored first, so that the controller can already answer questions when the
// elements are made. A null view controller is accepted: the table element then gets no parent.
std::shared_ptr<SVTableAccessibilityController>
SVTableAccessibilityController::make(const std::shared_ptr<SVTableAttachmentViewController>& viewController) {
    auto controller = std::make_shared<SVTableAccessibilityController>();
    controller->_tableAttachmentViewController = viewController;
    controller->_elementProvider = std::make_shared<SVTableAccessibilityElementProvider>(controller);
    controller->_tableElement = std::make_shared<SVMTableAccessibilityElement>(
        controller, viewController ? viewController->view() : nullptr);
    controller->_textViewProxyElement =
        std::make_shared<SVMTableAccessibilityTextViewProxyElement>(controller);
    return controller;
}

// The root of the table lookups below: it yields null when the view controller is gone or has no
// table, and each caller turns that into its own empty answer, such as 0, NSNotFound or the null
// UUID. The returned pointer keeps the table alive for the length of the call.
std::shared_ptr<SVTable> SVTableAccessibilityController::table() const {
    auto controller = tableAttachmentViewController();
    return controller ? controller->table() : nullptr;
}

NSUInteger SVTableAccessibilityController::rowCount() const {
    auto t = table();
    return t ? t->rowCount() : 0;
}

NSUInteger SVTableAccessibilityController::columnCount() const {
    auto t = table();
    return t ? t->columnCount() : 0;
}

// Uses viewIfLoaded() and not view(), so that a mere question does not cause the view to be
// loaded. The answer is also null when the loaded view is of another class.
std::shared_ptr<SVTableAttachmentView> SVTableAccessibilityController::hostingTableAttachmentView() const {
    auto controller = tableAttachmentViewController();
    return controller ? std::dynamic_pointer_cast<SVTableAttachmentView>(controller->viewIfLoaded())
                      : nullptr;
}

std::shared_ptr<NSScrollView> SVTableAccessibilityController::tableScrollView() const {
    auto controller = tableAttachmentViewController();
    return controller ? controller->scrollView() : nullptr;
}

std::shared_ptr<NSScrollView> SVTableAccessibilityController::noteScrollView() const {
    auto controller = tableAttachmentViewController();
    return controller ? controller->noteScrollView() : nullptr;
}

bool SVTableAccessibilityController::isTableRightToLeft() const {
    auto t = table();
    return t && t->isRightToLeft();
}

// Without a view controller the answer is NSNotFoundRange and not an empty range at 0, which could
// be taken for a real position at the start of the note.
NSRange SVTableAccessibilityController::attachmentRangeInNote() const {
    auto controller = tableAttachmentViewController();
    return controller ? controller->rangeOfTableInNote() : NSNotFoundRange;
}

std::shared_ptr<SVTableSelectionKnob> SVTableAccessibilityController::startSelectionKnob() const {
    auto controller = tableAttachmentViewController();
    return controller ? controller->startKnob() : nullptr;
}

std::shared_ptr<SVTableSelectionKnob> SVTableAccessibilityController::endSelectionKnob() const {
    auto controller = tableAttachmentViewController();
    return controller ? controller->endKnob() : nullptr;
}

std::shared_ptr<SVTableColumnRowButton> SVTableAccessibilityController::columnHeaderElement() const {
    auto controller = tableAttachmentViewController();
    return controller ? controller->columnButton() : nullptr;
}

std::shared_ptr<SVTableColumnRowButton> SVTableAccessibilityController::rowHeaderElement() const {
    auto controller = tableAttachmentViewController();
    return controller ? controller->rowButton() : nullptr;
}

// NSNotFound covers both a missing table and, as the header says, an unknown ID. Callers test for
// it before they use the index as a position.
NSUInteger SVTableAccessibilityController::rowIndexForRowID(const NSUUID& rowID) const {
    auto t = table();
    return t ? t->rowIndexForIdentifier(rowID) : NSNotFound;
}

NSUInteger SVTableAccessibilityController::columnIndexForColumnID(const NSUUID& columnID) const {
    auto t = table();
    return t ? t->columnIndexForIdentifier(columnID) : NSNotFound;
}

// An index is valid only at the moment of the call, since rows can move; callers turn it into an
// ID at once and keep the ID.
NSUUID SVTableAccessibilityController::rowIDForRowIndex(NSUInteger index) const {
    auto t = table();
    return t ? t->identifierForRowAtIndex(index) : NSUUID::nullUUID();
}

NSUUID SVTableAccessibilityController::columnIDForColumnIndex(NSUInteger index) const {
    auto t = table();
    return t ? t->identifierForColumnAtIndex(index) : NSUUID::nullUUID();
}

NSAttributedString
SVTableAccessibilityController::attributedContentStringForColumnID(const NSUUID& columnID,
                                                                   const NSUUID& rowID) const {
    // Both IDs are checked before the text is requested, since an element may outlive its row or
    // column. An empty result can thus mean a removed cell as well as a cell without text.
    auto t = table();
    if (!t || !t->containsColumn(columnID) || !t->containsRow(rowID))
        return {};
    return t->attributedStringForColumnID(columnID, rowID);
}

NSRect SVTableAccessibilityController::boundingRectForCellWithColumnID(const NSUUID& columnID,
                                                                       const NSUUID& rowID) const {
    // The IDs are not checked here. The two callers in this controller, the screen frame and the
    // scrolling, first make sure that both are in the table.
    auto controller = tableAttachmentViewController();
    auto tiler = controller ? controller->textViewManager() : nullptr;
    return tiler ? tiler->frameOfCell(columnID, rowID) : NSZeroRect;
}

NSRect SVTableAccessibilityController::frameInScreenSpaceForCellWithColumnID(const NSUUID& columnID,
                                                                             const NSUUID& rowID) const {
    // An element kept by a client after its row or column was deleted gets a zero rectangle here,
    // before the tiler is asked about a cell that no longer exists.
    if (columnIndexForColumnID(columnID) == NSNotFound || rowIndexForRowID(rowID) == NSNotFound)
        return NSZeroRect;
    auto controller = tableAttachmentViewController();
    // The cell's rectangle is in the grid's coordinates: it is converted from the grid itself,
    // so that a table scrolled sideways reports where its cells are now.
    auto grid = controller ? controller->tableContentView() : nullptr;
    if (!grid)
        return NSZeroRect;
    return NSAccessibilityFrameInView(grid, boundingRectForCellWithColumnID(columnID, rowID));
}

std::shared_ptr<SVTableColumnTextView>
SVTableAccessibilityController::textViewForColumnID(const NSUUID& columnID) const {
    // The tiler keeps text views by column and not by cell, so one view serves all the rows of a
    // column and no row ID is needed.
    auto controller = tableAttachmentViewController();
    auto tiler = controller ? controller->textViewManager() : nullptr;
    return tiler ? tiler->textViewForColumn(columnID) : nullptr;
}

bool SVTableAccessibilityController::isEditable() const {
    auto controller = tableAttachmentViewController();
    return controller && controller->isNoteEditable();
}

bool SVTableAccessibilityController::cellIsEditingAtColumnID(const NSUUID& columnID,
                                                             const NSUUID& rowID) const {
    // Decided from the selection alone: it has to be of type Cell with this column and row as its
    // first entries. A CellRange never counts, even if it covers just one cell. The empty() tests
    // come first because front() on an empty vector is undefined.
    auto controller = tableAttachmentViewController();
    auto selection = controller ? controller->tableSelection() : nullptr;
    return selection && selection->type() == SVTableAttachmentSelectionType::Cell &&
           !selection->columns().empty() && !selection->rows().empty() &&
           selection->columns().front() == columnID && selection->rows().front() == rowID;
}

bool SVTableAccessibilityController::isHeaderCellAtColumnID(const NSUUID& columnID,
                                                            const NSUUID& rowID) const {
    // An empty cell is never a header, and leaving early also keeps the attribute reads at index 0
    // below inside the text.
    const NSAttributedString text = attributedContentStringForColumnID(columnID, rowID);
    if (text.length() == 0)
        return false;
    // Only the paragraph style at the first character counts, so a cell that opens with a heading
    // and continues as body text is a header. Any other style does not settle the matter and falls
    // through to the font hints.
    if (auto style = text.attributeObject<TTParagraphStyle>(TTAttributeNameParagraphStyle, 0)) {
        const auto named = style->style();
        if (named == TTParagraphStyleTitle || named == TTParagraphStyleHeading ||
            named == TTParagraphStyleSubheading)
            return true;
    }
    // The run that carries the hints of the first character has to span the whole text. With 10
    // characters of which only the first 6 share the hint, effective.length is 6, not 10, and the
    // cell is no header. When the run does cover everything, the lowest bit decides: hints of 3
    // pass, since 3 & 1 is 1, while hints of 2 do not.
    NSRange effective{};
    const NSAny hints =
        text.attribute(TTAttributeNameFontHints, 0, &effective, NSMakeRange(0, text.length()));
    if (hints.isNumber() && effective.length == text.length())
        return (hints.integerValue() & 1) != 0;
    return false;
}

std::string SVTableAccessibilityController::titleForColumnID(const NSUUID& columnID) const {
    // Fetched before the count is tested, which is harmless: in a table without rows this is the
    // null UUID, and the rowCount() test keeps it from being used. A header cell's own text wins
    // over the numbered title; otherwise the index is raised by one, so the column at index 0 is
    // called "column 1".
    const NSUUID firstRow = rowIDForRowIndex(0);
    if (rowCount() > 0 && isHeaderCellAtColumnID(columnID, firstRow))
        return attributedContentStringForColumnID(columnID, firstRow).utf8String();
    return localizedFormat(SVTableAXColumnTitleFormat, {columnIndexForColumnID(columnID) + 1});
}

std::string SVTableAccessibilityController::titleForRowID(const NSUUID& rowID) const {
    // Rows take their name from the first column, as columns do from the first row. The cell in
    // the corner can therefore name both its row and its column.
    const NSUUID firstColumn = columnIDForColumnIndex(0);
    if (columnCount() > 0 && isHeaderCellAtColumnID(firstColumn, rowID))
        return attributedContentStringForColumnID(firstColumn, rowID).utf8String();
    return localizedFormat(SVTableAXRowTitleFormat, {rowIndexForRowID(rowID) + 1});
}

// The selection's IDs are handed out as they are, whatever its type and without comparing them
// with the table. Code that needs positions has to look each one up, as selectedCells() does.
std::vector<NSUUID> SVTableAccessibilityController::selectedColumnIDs() const {
    auto controller = tableAttachmentViewController();
    auto selection = controller ? controller->tableSelection() : nullptr;
    return selection ? selection->columns() : std::vector<NSUUID>{};
}

std::vector<NSUUID> SVTableAccessibilityController::selectedRowIDs() const {
    auto controller = tableAttachmentViewController();
    auto selection = controller ? controller->tableSelection() : nullptr;
    return selection ? selection->rows() : std::vector<NSUUID>{};
}

// For columns A and B with rows 1 and 2 the order is A1, A2, B1, B2. Row and column selections
// give an empty list, as does a missing selection.
std::vector<id> SVTableAccessibilityController::selectedCells() const {
    auto controller = tableAttachmentViewController();
    auto selection = controller ? controller->tableSelection() : nullptr;
    if (!selection || (selection->type() != SVTableAttachmentSelectionType::Cell &&
                       selection->type() != SVTableAttachmentSelectionType::CellRange))
        return {};
    // The method is const for its callers, but fetching an element may add it to the provider's
    // cache, so cellElementForColumnIndex() is not const. The cast is valid because make() creates
    // the controller as a non-const object.
    auto me = const_cast<SVTableAccessibilityController*>(this);
    std::vector<id> cells;
    for (const auto& columnID : selection->columns()) {
        const NSUInteger column = columnIndexForColumnID(columnID);
        for (const auto& rowID : selection->rows()) {
            // An ID that the table no longer contains has no index. Such a pair is skipped and the
            // remaining cells are still returned, so the list can be shorter than columns times
            // rows.
            const NSUInteger row = rowIndexForRowID(rowID);
            if (column == NSNotFound || row == NSNotFound)
                continue;
            if (auto cell = me->cellElementForColumnIndex(column, row))
                cells.push_back(cell);
        }
    }
    return cells;
}

std::shared_ptr<SVTableCellAccessibilityElement>
SVTableAccessibilityController::cellElementForColumnIndex(NSUInteger columnIndex, NSUInteger rowIndex) {
    // The bounds test keeps elements for cells outside the table out of the cache. It also catches
    // NSNotFound, which is larger than any real count, so an index from a failed lookup gives
    // null.
    if (columnIndex >= columnCount() || rowIndex >= rowCount())
        return nullptr;
    return _elementProvider->cellElementForColumnID(columnIDForColumnIndex(columnIndex),
                                                    rowIDForRowIndex(rowIndex));
}

std::vector<std::shared_ptr<SVTableCellAccessibilityElement>>
SVTableAccessibilityController::cellElementsForColumnID(const NSUUID& columnID) {
    return _elementProvider->cellElementsForColumnID(columnID);
}

std::vector<std::shared_ptr<SVTableCellAccessibilityElement>>
SVTableAccessibilityController::cellElementsForRowID(const NSUUID& rowID) {
    return _elementProvider->cellElementsForRowID(rowID);
}

std::shared_ptr<SVMTableColumnAccessibilityElement>
SVTableAccessibilityController::columnElementForID(const NSUUID& columnID) {
    return _elementProvider->columnElementForID(columnID);
}

std::shared_ptr<SVMTableRowAccessibilityElement>
SVTableAccessibilityController::rowElementForID(const NSUUID& rowID) {
    return _elementProvider->rowElementForID(rowID);
}

// To be called when a column leaves the table; otherwise the cache would go on owning the elements
// of a column that is gone. A mere move needs no call, because elements are keyed by ID and not by
// position.
void SVTableAccessibilityController::invalidateAXElementsForColumnID(const NSUUID& columnID) {
    _elementProvider->removeElementsForColumnID(columnID);
}

void SVTableAccessibilityController::invalidateAXElementsForRowID(const NSUUID& rowID) {
    _elementProvider->removeElementsForRowID(rowID);
}

// An empty optional leaves the current selection as it is and does not clear it. Editability is
// not tested, since selecting does not change the note.
void SVTableAccessibilityController::selectColumnWithID(const std::optional<NSUUID>& columnID) {
    auto controller = tableAttachmentViewController();
    auto selection = controller ? controller->tableSelection() : nullptr;
    if (selection && columnID)
        selection->selectColumns({*columnID});
}

void SVTableAccessibilityController::selectRowWithID(const std::optional<NSUUID>& rowID) {
    auto controller = tableAttachmentViewController();
    auto selection = controller ? controller->tableSelection() : nullptr;
    if (selection && rowID)
        selection->selectRows({*rowID});
}

// Both IDs have to be given; with only one of them the selection stays unchanged.
void SVTableAccessibilityController::selectCellForColumnID(const std::optional<NSUUID>& columnID,
                                                           const std::optional<NSUUID>& rowID) {
    auto controller = tableAttachmentViewController();
    auto selection = controller ? controller->tableSelection() : nullptr;
    if (selection && columnID && rowID)
        selection->selectCellAtColumn(*columnID, *rowID);
}

// Which column is the current one is left to the view controller, so unlike selectColumnWithID()
// this needs no ID from the caller.
void SVTableAccessibilityController::selectCurrentColumn() {
    if (auto controller = tableAttachmentViewController())
        controller->selectCurrentColumnForAccessibility();
}

void SVTableAccessibilityController::selectCurrentRow() {
    if (auto controller = tableAttachmentViewController())
        controller->selectCurrentRowForAccessibility();
}

void SVTableAccessibilityController::beginEditingCellWithColumnID(const NSUUID& columnID,
                                                                  const NSUUID& rowID) {
    if (auto controller = tableAttachmentViewController())
        controller->beginEditingCellWithColumnID(columnID, rowID, SVTableCellLocationEnd);
}

void SVTableAccessibilityController::scrollColumnIDToVisible(const NSUUID& columnID, const NSUUID& rowID) {
    // The IDs are tested first because boundingRectForCellWithColumnID() does not do so, and
    // scrolling to the rectangle of a missing cell could move the table somewhere unrelated.
    auto controller = tableAttachmentViewController();
    if (!controller || columnIndexForColumnID(columnID) == NSNotFound ||
        rowIndexForRowID(rowID) == NSNotFound)
        return;
    // scrollToRect: takes the rectangle in the table's content coordinates, where the tiler
    // answers the cell's frame.
    controller->scrollToRect(boundingRectForCellWithColumnID(columnID, rowID), true, nullptr);
}

std::shared_ptr<SVTableAttachmentViewController>
SVTableAccessibilityController::editableViewController() const {
    // An action of an assistive technology changes the table only where the user may: a note
    // shown read-only keeps its table whatever is selected in it.
    auto controller = tableAttachmentViewController();
    // The returned shared_ptr keeps the view controller alive while the caller's action runs.
    // Callers need a single null test, which covers both a view controller that is gone and a note
    // that may not be edited.
    return controller && controller->isNoteEditable() ? controller : nullptr;
}

// This and the actions below pass shared_from_this() as the sender, which requires that a
// shared_ptr owns the controller; make() sees to that. The view controller works out for itself
// which columns are meant, so no ID is passed.
void SVTableAccessibilityController::addColumnBefore() {
    if (auto controller = editableViewController())
        controller->addColumnBefore(shared_from_this());
}

void SVTableAccessibilityController::addColumnAfter() {
    if (auto controller = editableViewController())
        controller->addColumnAfter(shared_from_this());
}

void SVTableAccessibilityController::deleteSelectedColumns() {
    if (auto controller = editableViewController())
        controller->deleteSelectedColumns(shared_from_this());
}

void SVTableAccessibilityController::addRowAbove() {
    if (auto controller = editableViewController())
        controller->addRowAbove(shared_from_this());
}

void SVTableAccessibilityController::addRowBelow() {
    if (auto controller = editableViewController())
        controller->addRowBelow(shared_from_this());
}

void SVTableAccessibilityController::deleteSelectedRows() {
    if (auto controller = editableViewController())
        controller->deleteSelectedRows(shared_from_this());
}

// Sent by selector name and not as a direct call, so the string, including its colon, has to match
// the action's name exactly; the compiler cannot check it. Whether anything handled the action is
// deliberately ignored.
void SVTableAccessibilityController::reverseTableDirection() {
    if (auto controller = editableViewController())
        (void)controller->tryToPerform("reverseTableColumnDirection:", shared_from_this());
}

void SVTableAccessibilityController::convertTableToText() {
    if (auto controller = editableViewController())
        (void)controller->tryToPerform("convertTableToText:", shared_from_this());
}

// toIndex is handed on without a range check here. isColumn picks the axis: true for columns,
// false for rows.
void SVTableAccessibilityController::moveCurrentColumnOrRow(bool isColumn, NSUInteger toIndex) {
    if (auto controller = editableViewController())
        controller->moveCurrentColumnOrRow(isColumn, toIndex);
}

// False covers a view controller that is gone and a read-only note as well as a swap that did not
// take place, so a caller can report failure without telling these apart.
bool SVTableAccessibilityController::swapCurrentColumnOrRow(bool isColumn, bool forward) {
    auto controller = editableViewController();
    return controller && controller->swapCurrentColumnOrRow(isColumn, forward);
}

void SVTableAccessibilityController::speakCellRangeSelection(const SVTableAttachmentSelection& selection) {
    // The empty tests protect front() and back() below, which are undefined on an empty vector.
    if (selection.type() != SVTableAttachmentSelectionType::CellRange || selection.columns().empty() ||
        selection.rows().empty())
        return;
    // Spoken positions start at 1, so the indexes 1 and 3 are read out as 2 and 4. Only the first
    // and last entries of each list are used, which relies on the selection listing its IDs from
    // one edge of the range to the other.
    const NSUInteger c1 = columnIndexForColumnID(selection.columns().front()) + 1;
    const NSUInteger c2 = columnIndexForColumnID(selection.columns().back()) + 1;
    const NSUInteger r1 = rowIndexForRowID(selection.rows().front()) + 1;
    const NSUInteger r2 = rowIndexForRowID(selection.rows().back()) + 1;
    // The shortest fitting sentence is chosen. Columns 2 to 2 with rows 3 to 5 give "Selected
    // column 2, rows 3 to 5"; columns 2 to 4 with rows 3 to 3 give "Selected row 3, columns 2 to
    // 4". The single-cell case has to come first, because it also satisfies both tests after it.
    std::string text;
    if (c1 == c2 && r1 == r2)
        text = localizedFormat(SVTableAXSelectedCellFormat, {c1, r1});
    else if (c1 == c2)
        text = localizedFormat(SVTableAXSelectedRowsFormat, {c1, r1, r2});
    else if (r1 == r2)
        text = localizedFormat(SVTableAXSelectedColumnsFormat, {r1, c1, c2});
    else
        text = localizedFormat(SVTableAXSelectedRangeFormat, {c1, r1, c2, r2});
    // The window is looked up without loading the view. If there is none, the announcement is
    // still posted, with a null window.
    auto controller = tableAttachmentViewController();
    auto view = controller ? controller->viewIfLoaded() : nullptr;
    SVAccessibilityPostHighPriorityAnnouncementNotification(view ? view->window() : nullptr, text);
}

// The constants SVTableAccessibilityController.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string SVTableAXColumnTitleFormat = "column %lu";
// Each %lu takes one NSUInteger from localizedFormat(), so a changed placeholder count has to be
// matched at the call. As the text doubles as the lookup key, rewording it here means changing the
// string table too.
VELLOE_CONSTANT_INIT const std::string SVTableAXRowTitleFormat = "row %lu";
VELLOE_CONSTANT_INIT const std::string SVTableAXSelectedCellFormat = "Selected column %lu, row %lu";
VELLOE_CONSTANT_INIT const std::string SVTableAXSelectedRowsFormat = "Selected column %lu, rows %lu to %lu";
// The row comes first here, unlike in the other selection texts, which is why the call passes {r1,
// c1, c2}.
VELLOE_CONSTANT_INIT const std::string SVTableAXSelectedColumnsFormat =
    "Selected row %lu, columns %lu to %lu";
// The numbers run corner by corner, column before row: {2, 3, 4, 5} reads "Selected column 2, row
// 3, to column 4, row 5".
VELLOE_CONSTANT_INIT const std::string SVTableAXSelectedRangeFormat =
    "Selected column %lu, row %lu, to column %lu, row %lu";
