/*
 * Answers accessibility queries about a table by asking its controller at the moment of the call,
 * so that the answers follow later edits. The table, row, column and cell elements hold that
 * controller weakly: each method locks it first and falls back to an empty, zero or null answer,
 * or does nothing, once it is gone. Queries go down from the table through identifiers to row and
 * column elements, and from those to cells, while parents are found back up through the
 * controller. Changes go the other way: selecting a cell starts editing it, and a named cell
 * action is looked up in a static table and run on the controller.
 */
#include "tables/SVTableAccessibilityElement.h"
#include "appkit/NSView.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/NSBundle.h"
#include "foundation/NSStringFormat.h"
#include "tables/SVMTableAccessibilityTextViewProxyElement.h"
#include "tables/SVTableAccessibilityController.h"
#include "tables/SVTableColumnRowButton.h"
#include "velloe_support/SVAssert.h"
#include <algorithm>
#include <fmt/format.h>

namespace {

// A vector of pointers to a derived class does not convert to a vector of id, so the range
// constructor converts pointer by pointer. The result shares ownership of the same elements.
template <class T> std::vector<id> objects(const std::vector<std::shared_ptr<T>>& elements) {
    return std::vector<id>(elements.begin(), elements.end());
}

// The const void* parameter matters: fmt prints void pointers as addresses but rejects other
// object pointer types at compile time.
std::string addressOf(const void* object) {
    return fmt::format("{}", object);
}

} // namespace

// ---- Table ----

SVMTableAccessibilityElement::SVMTableAccessibilityElement(
    const std::shared_ptr<SVTableAccessibilityController>& controller, const std::shared_ptr<NSView>& parent)
    : _tableAXController(controller), _parent(parent) {
}

std::string SVMTableAccessibilityElement::accessibilityRole() const {
    return NSAccessibilityTableRole;
}

id SVMTableAccessibilityElement::accessibilityParent() const {
    return _parent.lock();
}

NSRect SVMTableAccessibilityElement::accessibilityFrame() const {
    // Locked once into a local, so the view cannot go away between the test and the call.
    auto parent = _parent.lock();
    return parent ? parent->accessibilityFrame() : NSZeroRect;
}

std::vector<id> SVMTableAccessibilityElement::accessibilityColumns() const {
    std::vector<id> columns;
    auto controller = tableAXController();
    // The controller is tested before the count, so a null one ends the loop at once with an empty
    // list. Each index is turned into an identifier first, because elements are looked up by
    // identifier.
    for (NSUInteger i = 0; controller && i < controller->columnCount(); ++i)
        columns.push_back(controller->columnElementForID(controller->columnIDForColumnIndex(i)));
    return columns;
}

std::vector<id> SVMTableAccessibilityElement::accessibilityRows() const {
    std::vector<id> rows;
    auto controller = tableAXController();
    for (NSUInteger i = 0; controller && i < controller->rowCount(); ++i)
        rows.push_back(controller->rowElementForID(controller->rowIDForRowIndex(i)));
    return rows;
}

std::vector<id> SVMTableAccessibilityElement::accessibilityChildren() const {
    // With 3 columns and 2 rows, children 0 to 2 are the columns and 3 to 4 the rows. A cell can
    // thus be reached through both its column and its row, though it names the row as its parent.
    std::vector<id> children = accessibilityColumns();
    const std::vector<id> rows = accessibilityRows();
    children.insert(children.end(), rows.begin(), rows.end());
    return children;
}

NSInteger SVMTableAccessibilityElement::accessibilityRowCount() const {
    auto controller = tableAXController();
    return controller ? static_cast<NSInteger>(controller->rowCount()) : 0;
}

NSInteger SVMTableAccessibilityElement::accessibilityColumnCount() const {
    auto controller = tableAXController();
    return controller ? static_cast<NSInteger>(controller->columnCount()) : 0;
}

std::vector<id> SVMTableAccessibilityElement::accessibilitySelectedCells() const {
    auto controller = tableAXController();
    return controller ? controller->selectedCells() : std::vector<id>{};
}

// An empty list returns early and leaves the current selection as it is, and cells after the first
// are ignored.
void SVMTableAccessibilityElement::setAccessibilitySelectedCells(const std::vector<id>& cells) {
    auto controller = tableAXController();
    if (!controller || cells.empty())
        return;
    // The cast gives null for another kind of element. The test after the assertion keeps that
    // null from being dereferenced should execution continue past it.
    auto cell = std::dynamic_pointer_cast<SVTableCellAccessibilityElement>(cells.front());
    SVAssert(cell != nullptr, "Expected a table cell element");
    if (!cell)
        return;
    // Editing first: the session takes the cell as the selection and the controller prepares the
    // cell's text view (undo, saving, handles). Selecting the cell beforehand would leave the
    // session thinking nothing changed and half started. A cell that cannot be edited is still
    // selected.
    controller->beginEditingCellWithColumnID(cell->columnID(), cell->rowID());
    // The editing state is read back from the controller to learn whether the request took effect;
    // the plain selection is made just when it did not.
    if (!controller->cellIsEditingAtColumnID(cell->columnID(), cell->rowID()))
        controller->selectCellForColumnID(cell->columnID(), cell->rowID());
}

id SVMTableAccessibilityElement::accessibilityCellForColumn(NSInteger column, NSInteger row) const {
    auto controller = tableAXController();
    // Signs are tested before the casts, since -1 as an NSUInteger would become the largest value.
    // With 3 columns, indexes 0 to 2 pass and 3 gives null.
    if (!controller || column < 0 || row < 0 ||
        static_cast<NSUInteger>(column) >= controller->columnCount() ||
        static_cast<NSUInteger>(row) >= controller->rowCount())
        return nullptr;
    return controller->cellElementForColumnIndex(static_cast<NSUInteger>(column),
                                                 static_cast<NSUInteger>(row));
}

// Focus is derived from the selection: the first selected cell, or null when none is selected.
id SVMTableAccessibilityElement::accessibilityFocusedUIElement() const {
    const auto cells = accessibilitySelectedCells();
    return cells.empty() ? nullptr : cells.front();
}

// The cells of row 0 serve as column headers. The count is tested first, so that an empty table is
// never asked for the identifier of row 0.
std::vector<id> SVMTableAccessibilityElement::accessibilityColumnHeaderUIElements() const {
    auto controller = tableAXController();
    if (!controller || controller->rowCount() == 0)
        return {};
    return objects(controller->cellElementsForRowID(controller->rowIDForRowIndex(0)));
}

// The counterpart for rows: the cells of column 0, with the same guard against a table without
// columns.
std::vector<id> SVMTableAccessibilityElement::accessibilityRowHeaderUIElements() const {
    auto controller = tableAXController();
    if (!controller || controller->columnCount() == 0)
        return {};
    return objects(controller->cellElementsForColumnID(controller->columnIDForColumnIndex(0)));
}

// The two names added here must stay in step with those that accessibilityAttributeValue answers
// itself.
std::vector<std::string> SVMTableAccessibilityElement::accessibilityAttributeNames() const {
    auto names = NSAccessibilityElement::accessibilityAttributeNames();
    names.push_back(NSAccessibilityHeaderAttribute);
    names.push_back(SVAccessibilityRowHeaderAXAttribute);
    return names;
}

// True selects the column container, false the row container. The container object is kept between
// requests, so a client holding it keeps a valid element while its children are refreshed.
std::shared_ptr<NSAccessibilityElement> SVMTableAccessibilityElement::headerContainer(bool columns) const {
    // A reference to the mutable member, so that the assignment below stores the new container in
    // the element although the method is const.
    auto& container = columns ? _columnHeaderContainer : _rowHeaderContainer;
    if (!container) {
        container = std::make_shared<NSAccessibilityElement>();
        container->setAccessibilityRole(NSAccessibilityGroupRole);
    }
    // The handle that stands for the selected columns (rows), once for each column (row): the
    // handle acts on whichever one is selected.
    std::vector<id> children;
    // Without a controller or a handle the list stays empty, and setting it below then clears
    // children left from an earlier request.
    if (auto controller = tableAXController()) {
        auto handle = columns ? controller->columnHeaderElement() : controller->rowHeaderElement();
        // The count is read anew each time. For 4 columns the list holds the same handle pointer 4
        // times, not 4 separate elements.
        const NSUInteger count = columns ? controller->columnCount() : controller->rowCount();
        if (handle)
            children.assign(count, handle);
    }
    container->setAccessibilityChildren(std::move(children));
    return container;
}

// The two header attributes are handled before the base class, which gets all other names.
NSAny SVMTableAccessibilityElement::accessibilityAttributeValue(const std::string& attribute) const {
    if (attribute == NSAccessibilityHeaderAttribute)
        return NSAny(headerContainer(true));
    if (attribute == SVAccessibilityRowHeaderAXAttribute)
        return NSAny(headerContainer(false));
    return NSAccessibilityElement::accessibilityAttributeValue(attribute);
}

// ---- Rows and columns ----

std::string SVMTableCellGroupAccessibilityElement::accessibilityRole() const {
    return NSAccessibilityGroupRole;
}

id SVMTableCellGroupAccessibilityElement::accessibilityParent() const {
    auto controller = tableAXController();
    return controller ? controller->tableElement() : nullptr;
}

// For example, a column whose first cell is at (100, 300) and last at (100, 240), both 80 by 20,
// gets the origin (100, 240) and the size 80 by 80. With a single cell, first and last are the
// same and the union changes nothing.
NSRect SVMTableCellGroupAccessibilityElement::accessibilityFrame() const {
    // The cells of a column (row) lie one after the other in table order, all as wide (high) as
    // the column (row): the first and the last bound them all. Asking every cell would cost a
    // walk from the tiles for each of them.
    const auto cells = cellElements();
    // The null rectangle is the neutral start for a union. Starting from the zero rectangle would
    // stretch the frame to the screen origin.
    NSRect frame = CGRectNull;
    if (cells.empty())
        return frame;
    for (const id& child : {cells.front(), cells.back()})
        if (auto cell = std::dynamic_pointer_cast<SVTableCellAccessibilityElement>(child))
            frame = CGRectUnion(frame, cell->frameInScreenSpace());
    return frame;
}

// Cells come in table order, so a column answers its cell in the first row and a row its cell in
// the first column.
id SVMTableCellGroupAccessibilityElement::accessibilityHeader() const {
    const auto cells = cellElements();
    return cells.empty() ? nullptr : cells.front();
}

// The index and the cells come from virtual methods, so the text shows the values of the row or
// column subclass. Building it queries the controller several times.
std::string SVMTableCellGroupAccessibilityElement::description() const {
    return fmt::format("<{} {} frame={} index={} children={}>", className(), addressOf(this),
                       NSStringFromRect(accessibilityFrame()), accessibilityIndex(), cellElements().size());
}

std::string SVMTableRowAccessibilityElement::accessibilityRole() const {
    return NSAccessibilityRowRole;
}

std::string SVMTableRowAccessibilityElement::accessibilitySubrole() const {
    return NSAccessibilityTableRowSubrole;
}

NSInteger SVMTableRowAccessibilityElement::accessibilityIndex() const {
    auto controller = tableAXController();
    // NSNotFound stands both for a missing controller and for an identifier the controller no
    // longer knows; the next line turns either into 0. The cell's rowIndex differs in that it
    // passes NSNotFound on.
    const NSUInteger index = controller ? controller->rowIndexForRowID(rowOrColumnIdentifier()) : NSNotFound;
    return index == NSNotFound ? 0 : static_cast<NSInteger>(index);
}

std::string SVMTableRowAccessibilityElement::accessibilityLabel() const {
    auto controller = tableAXController();
    return controller ? controller->titleForRowID(rowOrColumnIdentifier()) : std::string();
}

// Feeds the base class: the frame, the header, the children and the description of a row are all
// derived from this list.
std::vector<id> SVMTableRowAccessibilityElement::cellElements() const {
    auto controller = tableAXController();
    return controller ? objects(controller->cellElementsForRowID(rowOrColumnIdentifier()))
                      : std::vector<id>{};
}

std::string SVMTableColumnAccessibilityElement::accessibilityRole() const {
    return NSAccessibilityColumnRole;
}

NSInteger SVMTableColumnAccessibilityElement::accessibilityIndex() const {
    auto controller = tableAXController();
    // As for rows, a vanished column or controller ends up as index 0.
    const NSUInteger index =
        controller ? controller->columnIndexForColumnID(rowOrColumnIdentifier()) : NSNotFound;
    return index == NSNotFound ? 0 : static_cast<NSInteger>(index);
}

std::string SVMTableColumnAccessibilityElement::accessibilityLabel() const {
    auto controller = tableAXController();
    return controller ? controller->titleForColumnID(rowOrColumnIdentifier()) : std::string();
}

// Overrides the base's empty list; without it a column would have no children and a null frame.
std::vector<id> SVMTableColumnAccessibilityElement::cellElements() const {
    auto controller = tableAXController();
    return controller ? objects(controller->cellElementsForColumnID(rowOrColumnIdentifier()))
                      : std::vector<id>{};
}

// ---- Cells ----

namespace {

// Ties an action's name to its description and to the controller method that carries it out, so
// that describing and performing use one lookup.
struct CellAction {
    // A reference, not a copy: it must be bound to a string that outlives the static table, as the
    // namespace-level constants do.
    const std::string& name;
    // The key for the localized text. For the two delete actions it is a format that takes the
    // selected count.
    const char* description;
    // The method takes no arguments, so an action works on the controller's current state and is
    // not told which cell it was invoked on.
    void (SVTableAccessibilityController::*perform)();
};

// Built once, on the first call, and constant afterwards, so pointers to its entries stay valid.
const std::vector<CellAction>& cellActions() {
    static const std::vector<CellAction> actions = {
        {SVTableAXActionAddRowBelow, "Add Row Below", &SVTableAccessibilityController::addRowBelow},
        {SVTableAXActionAddColumnAfter, "Add Column After", &SVTableAccessibilityController::addColumnAfter},
        {SVTableAXActionAddRowAbove, "Add Row Above", &SVTableAccessibilityController::addRowAbove},
        {SVTableAXActionAddColumnBefore, "Add Column Before",
         &SVTableAccessibilityController::addColumnBefore},
        {SVTableAXActionSelectColumn, "Select Column", &SVTableAccessibilityController::selectCurrentColumn},
        {SVTableAXActionSelectRow, "Select Row", &SVTableAccessibilityController::selectCurrentRow},
        {SVTableAXActionDeleteRows, "Delete %lu Row", &SVTableAccessibilityController::deleteSelectedRows},
        {SVTableAXActionDeleteColumns, "Delete %lu Column",
         &SVTableAccessibilityController::deleteSelectedColumns},
        {SVTableAXActionConvertToText, "Convert Table To Text",
         &SVTableAccessibilityController::convertTableToText},
    };
    return actions;
}

// Compares names by value and gives null for an unknown one. Both callers must test for that
// before using the entry.
const CellAction* cellAction(const std::string& name) {
    auto it =
        std::ranges::find_if(cellActions(), [&](const CellAction& action) { return action.name == name; });
    return it == cellActions().end() ? nullptr : &*it;
}

} // namespace

NSUInteger SVTableCellAccessibilityElement::rowIndex() const {
    auto controller = tableAXController();
    return controller ? controller->rowIndexForRowID(_rowID) : NSNotFound;
}

NSUInteger SVTableCellAccessibilityElement::columnIndex() const {
    auto controller = tableAXController();
    return controller ? controller->columnIndexForColumnID(_columnID) : NSNotFound;
}

NSAttributedString SVTableCellAccessibilityElement::attributedContentString() const {
    auto controller = tableAXController();
    return controller ? controller->attributedContentStringForColumnID(_columnID, _rowID)
                      : NSAttributedString();
}

NSRect SVTableCellAccessibilityElement::frameInScreenSpace() const {
    auto controller = tableAXController();
    return controller ? controller->frameInScreenSpaceForCellWithColumnID(_columnID, _rowID) : NSZeroRect;
}

bool SVTableCellAccessibilityElement::isEditing() const {
    auto controller = tableAXController();
    return controller && controller->cellIsEditingAtColumnID(_columnID, _rowID);
}

std::shared_ptr<SVMTableAccessibilityElement> SVTableCellAccessibilityElement::parentTableElement() const {
    auto controller = tableAXController();
    return controller ? controller->tableElement() : nullptr;
}

std::string SVTableCellAccessibilityElement::accessibilityRole() const {
    return NSAccessibilityCellRole;
}

std::string SVTableCellAccessibilityElement::accessibilityRoleDescription() const {
    return NSAccessibilityRoleDescription(NSAccessibilityCellRole);
}

std::string SVTableCellAccessibilityElement::accessibilityTitle() const {
    return attributedContentString().utf8String();
}

// A cell spans one column, so the length is always 1. The location is NSNotFound when the column
// can no longer be found.
NSRange SVTableCellAccessibilityElement::accessibilityColumnIndexRange() const {
    return NSMakeRange(columnIndex(), 1);
}

NSRange SVTableCellAccessibilityElement::accessibilityRowIndexRange() const {
    return NSMakeRange(rowIndex(), 1);
}

// The row is chosen as parent although the column lists the cell too, because an element can name
// just one parent.
id SVTableCellAccessibilityElement::accessibilityParent() const {
    auto controller = tableAXController();
    return controller ? controller->rowElementForID(_rowID) : nullptr;
}

std::vector<id> SVTableCellAccessibilityElement::accessibilityChildren() const {
    auto controller = tableAXController();
    auto proxy = controller ? controller->textViewProxyElement() : nullptr;
    // The proxy belongs to the controller, not to the cell. The editing test keeps the other cells
    // of the table from claiming it as their child.
    if (!proxy || !isEditing())
        return {};
    return {proxy};
}

id SVTableCellAccessibilityElement::accessibilityFocusedUIElement() const {
    const auto children = accessibilityChildren();
    return children.empty() ? nullptr : children.front();
}

std::vector<std::string> SVTableCellAccessibilityElement::accessibilityActionNames() const {
    std::vector<std::string> names = {SVTableAXActionAddRowBelow,  SVTableAXActionAddColumnAfter,
                                      SVTableAXActionAddRowAbove,  SVTableAXActionAddColumnBefore,
                                      SVTableAXActionSelectColumn, SVTableAXActionSelectRow};
    auto controller = tableAXController();
    // Deleting rows is offered from two rows up and with at least one row selected; a table with a
    // single row does not list it even when that row is selected. Columns follow the same rule
    // below.
    if (controller && controller->rowCount() >= 2 && !controller->selectedRowIDs().empty())
        names.push_back(SVTableAXActionDeleteRows);
    if (controller && controller->columnCount() >= 2 && !controller->selectedColumnIDs().empty())
        names.push_back(SVTableAXActionDeleteColumns);
    names.push_back(SVTableAXActionConvertToText);
    return names;
}

std::string SVTableCellAccessibilityElement::accessibilityActionDescription(const std::string& action) const {
    const CellAction* known = cellAction(action);
    if (!known)
        return {};
    // Localized before the count is filled in, so a translation can place the number where its
    // grammar needs it. With 3 rows selected, the format receives 3.
    const std::string text = NSLocalizedString(known->description);
    auto controller = tableAXController();
    if (action == SVTableAXActionDeleteRows)
        return NSStringWithFormat(text, controller ? controller->selectedRowIDs().size() : 0);
    if (action == SVTableAXActionDeleteColumns)
        return NSStringWithFormat(text, controller ? controller->selectedColumnIDs().size() : 0);
    return text;
}

// An unknown name or a vanished controller makes this a silent no-op.
void SVTableCellAccessibilityElement::accessibilityPerformAction(const std::string& action) {
    const CellAction* known = cellAction(action);
    // The local shared pointer keeps the controller alive until the action has finished, even if
    // the action releases other owners.
    auto controller = tableAXController();
    // The controller is dereferenced explicitly because shared_ptr has no ->* operator, and the
    // outer parentheses are needed because a call binds tighter than .* does.
    if (known && controller)
        ((*controller).*(known->perform))();
}

std::string SVTableCellAccessibilityElement::description() const {
    return fmt::format("<{} {} row={} col={} axframe={} content=\"{}\">", className(), addressOf(this),
                       rowIndex(), columnIndex(), NSStringFromRect(frameInScreenSpace()),
                       attributedContentString().utf8String());
}

// The constants SVTableAccessibilityElement.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string SVAccessibilityRowHeaderAXAttribute = "SVAccessibilityRowHeader";
// These strings are the actions' identities: accessibilityActionNames hands them out and
// cellAction matches them by value. They must differ from one another, since the first match wins,
// and they are not localized; the translated text comes from the description.
VELLOE_CONSTANT_INIT const std::string SVTableAXActionAddRowBelow = "Add row below";
VELLOE_CONSTANT_INIT const std::string SVTableAXActionAddColumnAfter = "Add column after";
VELLOE_CONSTANT_INIT const std::string SVTableAXActionAddRowAbove = "Add row above";
VELLOE_CONSTANT_INIT const std::string SVTableAXActionAddColumnBefore = "Add column before";
VELLOE_CONSTANT_INIT const std::string SVTableAXActionSelectColumn = "Select current column";
VELLOE_CONSTANT_INIT const std::string SVTableAXActionSelectRow = "Select current row";
VELLOE_CONSTANT_INIT const std::string SVTableAXActionDeleteRows = "Delete rows";
VELLOE_CONSTANT_INIT const std::string SVTableAXActionDeleteColumns = "Delete columns";
VELLOE_CONSTANT_INIT const std::string SVTableAXActionConvertToText = "Convert table to text";
