#pragma once
// What is selected in a table: nothing, the one cell being edited, whole columns, whole rows or a
// range of cells, named by column and row UUIDs in order.
#include "foundation/NSAttributedString.h"
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include "foundation/NSUUID.h"
#include <memory>
#include <vector>

enum class SVTableAttachmentSelectionType : NSUInteger {
    None = 0,
    Cell = 1,
    Columns = 2,
    Rows = 3,
    CellRange = 4,
};

// Where the selection goes when editing of a cell begins.
enum SVTableCellLocation : NSUInteger {
    SVTableCellLocationStart = 0,
    SVTableCellLocationAll = 1,
    SVTableCellLocationEnd = 2,
};

class SVTableAttachmentSelection : public NSObject {
public:
    SVTableAttachmentSelection() = default;
    [[nodiscard]] static std::shared_ptr<SVTableAttachmentSelection> make() {
        return std::make_shared<SVTableAttachmentSelection>();
    }
    std::shared_ptr<SVTableAttachmentSelection> copy() const {
        return std::make_shared<SVTableAttachmentSelection>(*this);
    }

    SVTableAttachmentSelectionType type() const { return _type; }
    const std::vector<NSUUID>& columns() const { return _columns; }
    const std::vector<NSUUID>& rows() const { return _rows; }
    bool isMoving() const { return _moving; }
    void setMoving(bool moving) { _moving = moving; }
    // Set while a text drag in a cell runs (it may grow into a range of cells).
    bool isDraggingText() const { return _draggingText; }
    void setDraggingText(bool dragging) { _draggingText = dragging; }

    void selectCellAtColumn(const NSUUID& column, const NSUUID& row);
    void selectColumns(std::vector<NSUUID> columns);
    void selectRows(std::vector<NSUUID> rows);
    void selectCellRangeAtColumns(std::vector<NSUUID> columns, std::vector<NSUUID> rows);
    void unselect();
    // Takes the other selection's type, columns and rows (setSelectionEqualTo:).
    void setSelectionEqualTo(const SVTableAttachmentSelection& other) {
        _type = other._type;
        _columns = other._columns;
        _rows = other._rows;
    }
    // Leaves the given columns and rows out of the selection; a selection left without columns
    // or rows becomes none.
    void removeColumns(const std::vector<NSUUID>& columns, const std::vector<NSUUID>& rows);

    bool isRangeOrSpanningSelection() const {
        return _type == SVTableAttachmentSelectionType::Columns ||
               _type == SVTableAttachmentSelectionType::Rows ||
               _type == SVTableAttachmentSelectionType::CellRange;
    }
    bool operator==(const SVTableAttachmentSelection& other) const {
        return _type == other._type && _columns == other._columns && _rows == other._rows;
    }

private:
    SVTableAttachmentSelectionType _type = SVTableAttachmentSelectionType::None;
    std::vector<NSUUID> _columns;
    std::vector<NSUUID> _rows;
    bool _moving = false;
    bool _draggingText = false;
};

// One cell-editing undo group: the cell edited, the text it goes back to when the group is
// applied, and the selection that was current when the edit was made.
struct SVTableCellEditingUndoGroup {
    NSUUID columnID = NSUUID::nullUUID();
    NSUUID rowID = NSUUID::nullUUID();
    NSAttributedString text;
    std::shared_ptr<SVTableAttachmentSelection> tableSelection;
};
