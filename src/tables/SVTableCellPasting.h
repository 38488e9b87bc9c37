#pragma once
// Pastes into the cell being edited that a table column text view leaves to its cell delegate
// (an optional part of the delegate: the view asks for it with a cast), and the pasteboard type
// of tables.
#include "velloe_shared/SVAttachment.h"
#include <memory>

class SVTableColumnTextView;

// The pasteboard type of a copied table selection: a serialized table document.
extern const std::string SVTablePasteboardUTI;

class SVTableCellPasting {
public:
    virtual ~SVTableCellPasting() = default;
    // A paste while a cell is edited: YES when the delegate pasted a table from the pasteboard,
    // NO to let the text view paste the pasteboard as text.
    virtual bool pasteCellRange() = 0;
    // The text view pasted or took a drop of text into its cell.
    virtual void
    didPasteOrDropTextForTableColumnTextView(const std::shared_ptr<SVTableColumnTextView>& view) = 0;
};
