#pragma once
// Ranges between a column's text (every cell of the column, one after the other) and the text of
// one cell in it, for what stands in for the column text view while a cell is edited: assistive
// technologies must see the edited cell only. Both directions keep the answer inside the cell,
// so a range asked past the cell's end never reaches the next cell's text.
#include "foundation/NSRange.h"

// A range of the cell's own text -> the same characters in the column's text. The range is cut
// to the cell first: a location past the cell's end answers the cell's end with length 0.
// Without a cell (location NSNotFound) the answer is NSNotFoundRange.
NSRange SVTableRangeInColumnTextFromRangeInCell(NSRange cellInColumn, NSRange rangeInCell);

// A range of the column's text -> the part of it inside the cell, in the cell's coordinates. A
// range wholly before the cell answers (0, 0), wholly after it (cell length, 0). Without a cell
// the answer is NSNotFoundRange.
NSRange SVTableRangeInCellFromRangeInColumnText(NSRange cellInColumn, NSRange rangeInColumn);
