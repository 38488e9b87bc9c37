#pragma once
// What the note editor asks of a table attachment's view controller. The table code's
// controller (an SVAttachmentViewController made by the layout manager) adopts it; the editor
// finds it by narrowing the layout manager's view controller of a table attachment.
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"

class SVTableAttachmentViewControllerInterface {
public:
    virtual ~SVTableAttachmentViewControllerInterface() = default;
    // The caret moved into the table from the left (0) or the right (1): editing begins in the
    // first cell when the move goes with the table's direction, else in the last cell.
    virtual void moveIntoTableWithDirection(NSInteger direction) = 0;
    // Underline (bit 4) or strikethrough (bit 8) of the cell selection, turned on when the
    // selection lacks it and off when it has it.
    virtual void toggleUnderline(const id& sender) = 0;
    virtual void toggleStrikethrough(const id& sender) = 0;
    // Whether the table lies inside the note text view's selection (reads and clears the view's
    // collapsed-selection bookkeeping).
    virtual bool containedInNoteSelection() = 0;
};

// Optional: a table controller that follows the writing direction and font commands of the
// surrounding text adopts these; one that does not is skipped.
class SVTableAttachmentWritingDirectionHandling {
public:
    virtual ~SVTableAttachmentWritingDirectionHandling() = default;
    virtual void makeBaseWritingDirectionLeftToRight(const id& sender) = 0;
    virtual void makeBaseWritingDirectionRightToLeft(const id& sender) = 0;
    virtual void makeBaseWritingDirectionNatural(const id& sender) = 0;
};
class SVTableAttachmentFontHandling {
public:
    virtual ~SVTableAttachmentFontHandling() = default;
    virtual void changeFont(const id& sender) = 0;
};
