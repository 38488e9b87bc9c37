#pragma once
// The layout manager of one table column: the note text's layout manager laying out the column's
// storage (every cell of the column, row after row) into one SVTableColumnTextContainer. It
// measures cells, maps rows to glyph ranges, hides whole rows (the rows being dragged) from
// drawing and from the views placed in the text, and widens the glyph range drawn for a
// rectangle so that rows moved away from their natural place are drawn where they now are.
#include "foundation/NSUUID.h"
#include "ziravaz/SVLayoutManager.h"
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

class SVAttachment;
class SVTableColumnTextContainer;
class SVTableColumnTextStorage;
class SVTableLayoutManager;
class SVTextController;

// The pieces of `requested` that lie outside every hidden range, in order.
std::vector<NSRange> SVTableGlyphRangesOutsideHiddenRanges(NSRange requested, std::vector<NSRange> hidden);

// The table attachment's filter of the tokens in `range` of one of its column texts, run where an
// edit brought text into cells and where a token's object changed: every token there is one of
// the table's own, so a token the note's text gave up to a cell (a paste of note text, a drop)
// takes the table as its parent, as a token typed in a cell does.
void SVTableFilterInlineAttachmentsInColumnTextStorage(const std::shared_ptr<SVAttachment>& table,
                                                       const SVTableColumnTextStorage& storage,
                                                       NSRange range);

class SVTableColumnLayoutManager : public SVLayoutManager {
    // The key that only make() can name: std::make_shared needs a public constructor.
    struct MakeKey {
        explicit MakeKey() = default;
    };

public:
    // initWithTableLayoutManager:columnID:
    static std::shared_ptr<SVTableColumnLayoutManager>
    make(const std::shared_ptr<SVTableLayoutManager>& tableLayoutManager, const NSUUID& columnID);
    // Reached only through make(), which does work that constructing alone would skip.
    template <class... Args>
    explicit SVTableColumnLayoutManager(MakeKey, Args&&... args)
        : SVTableColumnLayoutManager(std::forward<Args>(args)...) {}

private:
    SVTableColumnLayoutManager(const std::shared_ptr<SVTableLayoutManager>& tableLayoutManager,
                               const NSUUID& columnID)
        : _tableLayoutManager(tableLayoutManager), _columnID(columnID) {}

public:
    std::shared_ptr<SVTableLayoutManager> tableLayoutManager() const { return _tableLayoutManager.lock(); }
    const NSUUID& columnID() const { return _columnID; }
    std::shared_ptr<SVTableColumnTextContainer> columnTextContainer() const { return _textContainer; }
    std::shared_ptr<SVTableColumnTextStorage> columnTextStorage() const { return _columnTextStorage; }
    const std::optional<std::vector<NSUUID>>& hiddenRows() const { return _hiddenRows; }
    void setHiddenRows(std::optional<std::vector<NSUUID>> rows);
    const std::set<std::shared_ptr<NSView>>& currentlyHiddenSubviews() const {
        return _currentlyHiddenSubviews;
    }
    // The column storage is styled by `styler` (whole, at once) unless it already has a styler;
    // either way the layout manager keeps the storage's styler alive (a storage holds it weakly).
    void setColumnStyler(const std::shared_ptr<SVTextController>& styler);
    std::shared_ptr<SVTextController> columnStyler() const { return _columnStyler; }
    // The text container's width.
    CGFloat width() const;

    void removeRow(const NSUUID& rowID);
    void ensureCellExistsAtRowID(const NSUUID& rowID);
    // {NSNotFound, 0} for a row without a cell in the storage.
    NSRange glyphRangeForRowID(const NSUUID& rowID);
    std::vector<NSRange> glyphRangesForRows(const std::vector<NSUUID>& rows);
    // Whole points: the cell's lines (its separator's line fragment included, or its paragraph's
    // line spacing for the last cell) and the paddings; the empty-cell height for an empty cell.
    double heightOfCellAtRowID(const NSUUID& rowID);
    // The enclosing rectangles of the range, moved by the text view's container inset.
    std::vector<NSRect> rectsForGlyphRange(NSRange glyphRange);

    void drawGlyphsForGlyphRange(NSRange glyphRange, NSPoint origin) override;
    // A token of this table whose object another program changed (renamed it): its cell is
    // filtered and laid out again, with every other one announced in the same turn of the main
    // queue, in one walk of the column. A token of another table or of the note's text costs
    // nothing here.
    void attachmentDidLoad(const NSNotification& notification) override;
    // A token of a column's text: its parent attachment (the table) filters the range.
    void filterAttachmentsInTextStorage(TTTextStorage& textStorage, NSRange range,
                                        const std::shared_ptr<SVBaseAttachment>& targetAttachment) override;
    NSRange glyphRangeForBoundingRect(NSRect bounds,
                                      const std::shared_ptr<NSTextContainer>& container) override;

protected:
    void initWithTableLayoutManager();

private:
    // The union of the hidden rows' rectangles (row position, column width, cell height).
    NSRect hiddenRowsRect();
    // The glyphs of the rows the tiles show, first to last; empty while none is tiled, and
    // NSNotFound where every row is drawn (no tiler, or a column lacking the tiled rows' cells).
    NSRange glyphRangeOfShownRows();
    std::shared_ptr<NSView> attachmentContainerView() const;
    // The table's attachment, as its controller holds it; nullptr without a controller.
    std::shared_ptr<SVAttachment> tableAttachment() const;
    // Filters and lays out again the cells holding the tokens announced since the last call.
    void filterChangedTokens();

    std::weak_ptr<SVTableLayoutManager> _tableLayoutManager;
    NSUUID _columnID;
    std::shared_ptr<SVTableColumnTextContainer> _textContainer;
    std::optional<std::vector<NSUUID>> _hiddenRows;
    std::set<std::shared_ptr<NSView>> _currentlyHiddenSubviews;
    std::shared_ptr<SVTableColumnTextStorage> _columnTextStorage;
    std::shared_ptr<SVTextController> _columnStyler;
    // Identifiers of the tokens announced changed and not yet filtered.
    std::unordered_set<std::string> _changedTokens;
};
