#pragma once
// The elements of a table's accessibility tree: the table, one element per column and per row,
// and one per cell. The table attachment view answers the table element as its only child; the
// table's children are its columns followed by its rows, and each of those has its cells as
// children. Every element works through the table's accessibility controller and names columns
// and rows by identifier; the cell, row and column elements are made and cached by the
// controller's element provider.
#include "appkit/NSAccessibilityElement.h"
#include "foundation/NSUUID.h"
#include <memory>
#include <string>
#include <vector>

class NSView;
class SVTableAccessibilityController;

// The attribute under which the table answers its row header container (the row handle once per
// row), beside the standard header attribute (the column handle once per column).
extern const std::string SVAccessibilityRowHeaderAXAttribute;

// Cell actions: the names are also their English texts; the descriptions are looked up in the
// string table (the two delete descriptions are formats of the selected count).
extern const std::string SVTableAXActionAddRowBelow;
extern const std::string SVTableAXActionAddColumnAfter;
extern const std::string SVTableAXActionAddRowAbove;
extern const std::string SVTableAXActionAddColumnBefore;
extern const std::string SVTableAXActionSelectColumn;
extern const std::string SVTableAXActionSelectRow;
extern const std::string SVTableAXActionDeleteRows;
extern const std::string SVTableAXActionDeleteColumns;
extern const std::string SVTableAXActionConvertToText;

class SVMTableAccessibilityElement : public NSAccessibilityElement {
public:
    // initWithTableAccessibilityController:parent:
    SVMTableAccessibilityElement(const std::shared_ptr<SVTableAccessibilityController>& controller,
                                 const std::shared_ptr<NSView>& parent);

    std::shared_ptr<SVTableAccessibilityController> tableAXController() const {
        return _tableAXController.lock();
    }

    bool isAccessibilityElement() const override { return true; }
    std::string accessibilityRole() const override;
    std::string accessibilityLabel() const override { return {}; }
    id accessibilityParent() const override;
    // The parent's frame; zero without a parent.
    NSRect accessibilityFrame() const override;
    std::vector<id> accessibilityColumns() const override;
    std::vector<id> accessibilityRows() const override;
    std::vector<id> accessibilityChildren() const override;
    NSInteger accessibilityRowCount() const override;
    NSInteger accessibilityColumnCount() const override;
    std::vector<id> accessibilitySelectedCells() const override;
    // Selects and edits the first cell given (another kind of element first is refused).
    void setAccessibilitySelectedCells(const std::vector<id>& cells) override;
    id accessibilityCellForColumn(NSInteger column, NSInteger row) const override;
    id accessibilityFocusedUIElement() const override;
    std::vector<id> accessibilityColumnHeaderUIElements() const override;
    std::vector<id> accessibilityRowHeaderUIElements() const override;
    std::vector<std::string> accessibilityAttributeNames() const override;
    NSAny accessibilityAttributeValue(const std::string& attribute) const override;

    // Made on first request and kept; their children are set again on each request.
    std::shared_ptr<NSAccessibilityElement> columnHeaderContainerElement() const {
        return _columnHeaderContainer;
    }
    std::shared_ptr<NSAccessibilityElement> rowHeaderContainerElement() const { return _rowHeaderContainer; }

private:
    std::shared_ptr<NSAccessibilityElement> headerContainer(bool columns) const;

    std::weak_ptr<SVTableAccessibilityController> _tableAXController;
    std::weak_ptr<NSView> _parent;
    mutable std::shared_ptr<NSAccessibilityElement> _columnHeaderContainer;
    mutable std::shared_ptr<NSAccessibilityElement> _rowHeaderContainer;
};

// What rows and columns share: an identifier, the table as parent, the cells as children and a
// frame that unites the cells' frames.
class SVMTableCellGroupAccessibilityElement : public NSAccessibilityElement {
public:
    // initWithID:tableAXController:
    SVMTableCellGroupAccessibilityElement(const NSUUID& identifier,
                                          const std::shared_ptr<SVTableAccessibilityController>& controller)
        : _identifier(identifier), _tableAXController(controller) {}

    const NSUUID& rowOrColumnIdentifier() const { return _identifier; }
    std::shared_ptr<SVTableAccessibilityController> tableAXController() const {
        return _tableAXController.lock();
    }
    virtual std::vector<id> cellElements() const { return {}; }

    std::string accessibilityRole() const override;
    id accessibilityParent() const override;
    std::vector<id> accessibilityChildren() const override { return cellElements(); }
    // The union of the cells' screen frames; the null rectangle without cells.
    NSRect accessibilityFrame() const override;
    // The first cell.
    id accessibilityHeader() const override;
    std::string description() const override;

private:
    NSUUID _identifier;
    std::weak_ptr<SVTableAccessibilityController> _tableAXController;
};

class SVMTableRowAccessibilityElement : public SVMTableCellGroupAccessibilityElement {
public:
    using SVMTableCellGroupAccessibilityElement::SVMTableCellGroupAccessibilityElement;
    std::string accessibilityRole() const override;
    std::string accessibilitySubrole() const override;
    NSInteger accessibilityIndex() const override;
    std::string accessibilityLabel() const override;
    std::vector<id> cellElements() const override;
};

class SVMTableColumnAccessibilityElement : public SVMTableCellGroupAccessibilityElement {
public:
    using SVMTableCellGroupAccessibilityElement::SVMTableCellGroupAccessibilityElement;
    std::string accessibilityRole() const override;
    NSInteger accessibilityIndex() const override;
    std::string accessibilityLabel() const override;
    std::vector<id> cellElements() const override;
};

class SVTableCellAccessibilityElement : public NSObject, public NSAccessibility {
public:
    // initWithTableAccessibilityController:columnID:rowID:
    SVTableCellAccessibilityElement(const std::shared_ptr<SVTableAccessibilityController>& controller,
                                    const NSUUID& columnID, const NSUUID& rowID)
        : _tableAXController(controller), _columnID(columnID), _rowID(rowID) {}

    std::shared_ptr<SVTableAccessibilityController> tableAXController() const {
        return _tableAXController.lock();
    }
    const NSUUID& columnID() const { return _columnID; }
    const NSUUID& rowID() const { return _rowID; }
    // Through the controller, at the moment of asking (NSNotFound when the row or column went).
    NSUInteger rowIndex() const;
    NSUInteger columnIndex() const;
    NSAttributedString attributedContentString() const;
    NSRect frameInScreenSpace() const;
    bool isEditing() const;
    std::shared_ptr<SVMTableAccessibilityElement> parentTableElement() const;

    bool isAccessibilityElement() const override { return true; }
    std::string accessibilityRole() const override;
    std::string accessibilityRoleDescription() const override;
    // The cell's plain text.
    std::string accessibilityTitle() const override;
    NSRange accessibilityColumnIndexRange() const override;
    NSRange accessibilityRowIndexRange() const override;
    // The row element of its row.
    id accessibilityParent() const override;
    NSRect accessibilityFrame() const override { return frameInScreenSpace(); }
    // While the cell is edited, the text proxy element alone.
    std::vector<id> accessibilityChildren() const override;
    id accessibilityFocusedUIElement() const override;
    std::vector<std::string> accessibilityActionNames() const override;
    std::string accessibilityActionDescription(const std::string& action) const override;
    void accessibilityPerformAction(const std::string& action) override;
    std::string description() const override;

private:
    std::weak_ptr<SVTableAccessibilityController> _tableAXController;
    NSUUID _columnID;
    NSUUID _rowID;
};
