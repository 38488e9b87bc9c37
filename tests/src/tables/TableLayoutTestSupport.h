#pragma once
// A table shown through a table layout manager, with fonts of fixed metrics (a 10-point font
// lays out 10-point lines and 5-point characters).
#include "appkit/NSFont.h"
#include "appkit/text/NSParagraphStyle.h"
#include "foundation/NSString.h"
#include "tables/SVTableColumnLayoutManager.h"
#include "tables/SVTableColumnTextContainer.h"
#include "tables/SVTableLayoutManager.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableColumnTextStorage.h"
#include "velloe_tables/SVTableConstants.h"
#include <gtest/gtest.h>

class FixedAvailableWidth : public SVAvailableTableWidthProviding {
public:
    CGFloat width = 400;
    CGFloat availableWidth() const override { return width; }
};

inline NSAttributes tenPoint() {
    return {{NSFontAttributeName, NSAny(NSFont::systemFontOfSize(10))}};
}

struct ShownTable {
    std::shared_ptr<SVTable> table;
    std::shared_ptr<FixedAvailableWidth> width = std::make_shared<FixedAvailableWidth>();
    std::shared_ptr<SVTableLayoutManager> layout;

    // Columns x rows of cells; every cell's text in a 10-point font.
    explicit ShownTable(const std::vector<std::vector<std::string>>& rows) {
        table = SVTable::makeWithSize(rows.empty() ? 0 : rows[0].size(), rows.size());
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c)
                if (!rows[r][c].empty())
                    table->setAttributedString(NSAttributedString(rows[r][c], tenPoint()), c, r);
        layout = SVTableLayoutManager::make(table, width);
    }
    NSUUID column(NSUInteger i) const { return table->identifierForColumnAtIndex(i); }
    NSUUID row(NSUInteger i) const { return table->identifierForRowAtIndex(i); }
    // The column's layout manager; its storage is styled in the 10-point font throughout (the
    // separators included), as a text styler would.
    std::shared_ptr<SVTableColumnLayoutManager> columnLayout(NSUInteger i) {
        const bool isNew = !layout->columnLayoutManagers().contains(column(i));
        auto lm = layout->columnLayoutManagerForColumn(column(i));
        if (isNew) {
            auto storage = lm->columnTextStorage();
            storage->beginStyling();
            storage->addAttributes(tenPoint(), NSMakeRange(0, storage->length()));
            storage->endStyling();
        }
        return lm;
    }
    // The Y of the first line of the row's cell in the column.
    CGFloat firstLineY(NSUInteger c, NSUInteger r) {
        auto lm = columnLayout(c);
        const NSRange glyphs = lm->glyphRangeForRowID(row(r));
        return lm->lineFragmentRectForGlyphAtIndex(glyphs.location).origin.y;
    }
};
