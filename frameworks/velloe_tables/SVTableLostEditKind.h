#pragma once
// An edit of this program's that a merge with another program's save, made meanwhile, left out:
// a cell text that the other's edit of the same cell replaced (a cell's text is one value: one of
// two edits made at once is kept whole), a cell text whose column or row the other removed, or
// a move of a column or row that the other's later move undid or that went with the column or row
// the other removed, or a removal of a column or row in which the other saved text meanwhile.
enum class SVTableLostEditKind {
    cellReplaced, // told apart from the others, with the text that was kept
    cellOfRemovedColumn,
    cellOfRemovedRow,
    columnMove,
    rowMove,
    columnMoveOfRemoved,
    rowMoveOfRemoved,
    columnRemoval,
    rowRemoval,
};
