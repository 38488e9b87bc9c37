#pragma once
// The one size a table may reach, counted one way wherever a table is made, grown or read: the
// editor's paste, added columns and rows, text made a table, the archive's import and the reading
// of a stored table all refuse a table past it before doing any of its work. A table is built,
// shown and saved whole, so one much larger would hold the process for minutes and gigabytes.
#include "foundation/NSError.h"
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

inline constexpr size_t SVTableMaximumCellCount = 1'000'000;

// The cells of a table of `columns` by `rows`. An empty axis counts as one while the other is
// not empty: a million rows without a cell cost about what a million cells do. Saturates.
size_t SVTableCellCount(size_t columns, size_t rows);
inline bool SVTableExceedsCellLimit(size_t columns, size_t rows) {
    return SVTableCellCount(columns, rows) > SVTableMaximumCellCount;
}

// The columns (the most fields of a line) and rows (lines) a text makes as a table: lines are
// rows, tabs separate cells, a last empty line makes no row. One pass, nothing built.
struct SVTableTextShape {
    size_t columns = 0;
    size_t rows = 0;
};
SVTableTextShape SVTableShapeOfText(std::u16string_view text);

// What a change asks of a table it is about to read or make, once the table's columns and rows
// are known and before any cell is built: nothing to go on, or why it is refused (a paste that
// would grow the table it goes into past the limit, say).
using SVTableShapeCheck = std::function<std::optional<NSError>(size_t columns, size_t rows)>;

// Why a table of `cells` cells was refused (SVTableDocumentErrorDomain,
// SVTableDocumentErrorTooManyCells), naming its note when the title is known; `wouldHave` for a
// change that would have made the table that large.
NSError SVTableCellLimitError(size_t cells, const std::string& noteTitle, bool wouldHave);
