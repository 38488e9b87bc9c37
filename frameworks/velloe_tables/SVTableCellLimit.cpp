/*
 * Counts the cells a table would have and words the refusal of one too large. The shape of a text
 * is found by scanning it alone, so its size can be checked before a table is built.
 */
#include "velloe_tables/SVTableCellLimit.h"
#include "velloe_tables/SVTableVersionedDocument.h"
#include <algorithm>
#include <fmt/format.h>
#include <limits>

size_t SVTableCellCount(size_t columns, size_t rows) {
    if (columns == 0 && rows == 0)
        return 0;
    columns = std::max<size_t>(columns, 1);
    rows = std::max<size_t>(rows, 1);
    // Dividing first avoids a product that wraps round to a small number and slips under the
    // limit; columns is at least 1 here, so the division is defined.
    return rows > std::numeric_limits<size_t>::max() / columns ? std::numeric_limits<size_t>::max()
                                                               : rows * columns;
}

SVTableTextShape SVTableShapeOfText(std::u16string_view text) {
    // The shape SVTable::makeWithText gives: every line a row (a "\r" before its "\n" dropped),
    // every tab one more field, and a last line without text no row.
    SVTableTextShape shape;
    size_t fields = 1, lineLength = 0;
    char16_t last = 0;
    for (const char16_t c : text) {
        if (c == u'\n') {
            shape.columns = std::max(shape.columns, fields);
            ++shape.rows;
            fields = 1;
            lineLength = 0;
        } else {
            if (c == u'\t')
                ++fields;
            ++lineLength;
        }
        last = c;
    }
    // When lineLength is 1, `last` is the line's only character. So "a\tb\r\n\r" gives 2 columns
    // and 1 row, while an empty text still counts as 1 by 1.
    const bool lastLineEmpty = lineLength == 0 || (lineLength == 1 && last == u'\r');
    if (!lastLineEmpty || shape.rows == 0) {
        shape.columns = std::max(shape.columns, fields);
        ++shape.rows;
    }
    return shape;
}

NSError SVTableCellLimitError(size_t cells, const std::string& noteTitle, bool wouldHave) {
    const std::string table =
        noteTitle.empty() ? std::string("The table") : fmt::format("The table in the note \"{}\"", noteTitle);
    const std::string description =
        fmt::format("{} {} {} cells, more than the {} a table may have", table,
                    wouldHave ? "would have" : "has", cells, SVTableMaximumCellCount);
    return NSError(SVTableDocumentErrorDomain, SVTableDocumentErrorTooManyCells,
                   {{NSLocalizedDescriptionKey, NSAny(description)}});
}
