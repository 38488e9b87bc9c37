/*
 * Lays out, measures and draws one table column, whose cells follow one another in a single text
 * storage. Rows are found as character ranges in that storage and turned into glyph ranges, which
 * measuring, hiding and drawing build on. The table layout manager, held weakly, gives the column
 * width, the row positions and the rows shown. Hidden rows are shared state: setHiddenRows marks
 * their areas for redraw, drawGlyphsForGlyphRange cuts them out, and glyphRangeForBoundingRect
 * looks past them for neighbours. Loaded tokens are gathered first and handled together later on
 * the main queue.
 */
#include "tables/SVTableColumnLayoutManager.h"
#include "appkit/text/NSParagraphStyle.h"
#include "appkit/text/NSTextView.h"
#include "attachments/SVAttachmentViewController.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSManagedObjectID.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSString.h"
#include "tables/SVTableColumnTextContainer.h"
#include "tables/SVTableLayoutManager.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableColumnTextStorage.h"
#include "velloe_tables/SVTableConstants.h"
#include "velloe_ui/SVInlineAttachmentView.h"
#include "velloe_ui/SVInlineTextAttachment.h"
#include "velloe_ui/SVTextController.h"
#include "ziravaz/SVMacBaseTextView.h"
#include <algorithm>

std::shared_ptr<SVTableColumnLayoutManager>
SVTableColumnLayoutManager::make(const std::shared_ptr<SVTableLayoutManager>& tableLayoutManager,
                                 const NSUUID& columnID) {
    // Construction and setup are two steps because the setup hands a shared pointer to this object
    // to the text storage, which needs a shared_ptr to own it already.
    auto layoutManager =
        std::make_shared<SVTableColumnLayoutManager>(MakeKey{}, tableLayoutManager, columnID);
    layoutManager->initWithTableLayoutManager();
    return layoutManager;
}

void SVTableColumnLayoutManager::initWithTableLayoutManager() {
    initForTemporaryProcessing(false);
    auto tableLayoutManager = _tableLayoutManager.lock();
    auto table = tableLayoutManager ? tableLayoutManager->table() : nullptr;
    // Without a table layout manager the column starts with width 0 and no text storage; the
    // methods below check for both.
    const CGFloat width =
        tableLayoutManager ? tableLayoutManager->columnWidthManager()->widthOfColumn(_columnID) : 0;
    _columnTextStorage = table ? table->textStorageForColumn(_columnID) : nullptr;
    setAllowsNonContiguousLayout(true);
    _textContainer = SVTableColumnTextContainer::make(NSMakeSize(width, NSTextContainerUnboundedLength));
    _textContainer->setLineFragmentPadding(SVTABLE_CELL_SIDE_PADDING);
    // The column's width comes from the table and its height is unbounded, so the container must
    // not follow the size of a text view.
    _textContainer->setWidthTracksTextView(false);
    _textContainer->setHeightTracksTextView(false);
    addTextContainer(_textContainer);
    // The storage comes last, so that the container is already in place when the storage learns of
    // this layout manager.
    if (_columnTextStorage)
        _columnTextStorage->addLayoutManager(self<SVTableColumnLayoutManager>());
}

// Gives the column's storage a styler, unless it already has an SVTextController: that one is
// taken over and the text is not styled again. A newly set styler styles the whole text at once,
// so that cells already there get its styles too.
void SVTableColumnLayoutManager::setColumnStyler(const std::shared_ptr<SVTextController>& styler) {
    if (!_columnTextStorage)
        return;
    if (auto existing = std::dynamic_pointer_cast<SVTextController>(_columnTextStorage->styler())) {
        _columnStyler = existing;
        return;
    }
    if (!styler)
        return;
    _columnStyler = styler;
    _columnTextStorage->setStyler(styler);
    styler->styleText(*_columnTextStorage, NSMakeRange(0, _columnTextStorage->length()));
}

CGFloat SVTableColumnLayoutManager::width() const {
    return _textContainer ? _textContainer->size().width : 0;
}

void SVTableColumnLayoutManager::removeRow(const NSUUID& rowID) {
    if (_columnTextStorage)
        _columnTextStorage->removeRow(rowID);
}

// Called for what the lookup does to the storage, as the range itself is dropped.
// glyphRangeForRowID asks through the existing-range lookup instead and answers NSNotFoundRange
// for a row without a cell.
void SVTableColumnLayoutManager::ensureCellExistsAtRowID(const NSUUID& rowID) {
    if (_columnTextStorage)
        (void)_columnTextStorage->characterRangeForRowID(rowID);
}

NSRange SVTableColumnLayoutManager::glyphRangeForRowID(const NSUUID& rowID) {
    const NSRange characters =
        _columnTextStorage ? _columnTextStorage->existingCharacterRangeForRowID(rowID) : NSNotFoundRange;
    if (NSRangeIsNotFound(characters))
        return NSNotFoundRange;
    return glyphRangeForCharacterRange(characters);
}

// Answers one range per row in the order given, NSNotFoundRange included, so callers have to skip
// the rows that have no cell.
std::vector<NSRange> SVTableColumnLayoutManager::glyphRangesForRows(const std::vector<NSUUID>& rows) {
    std::vector<NSRange> ranges;
    ranges.reserve(rows.size());
    for (const auto& rowID : rows)
        ranges.push_back(glyphRangeForRowID(rowID));
    return ranges;
}

double SVTableColumnLayoutManager::heightOfCellAtRowID(const NSUUID& rowID) {
    // Cells that came in since the last measure (made for their rows, merged, undone) are
    // measured in the note's styles, as they are drawn.
    if (_columnTextStorage && !_columnTextStorage->isEditing())
        _columnTextStorage->fixupAfterEditing();
    // Taken after the fixup above, which may change the text's attributes and with them the
    // glyphs.
    const NSRange glyphs = glyphRangeForRowID(rowID);
    auto tableLayoutManager = _tableLayoutManager.lock();
    double height = 0;
    if (NSRangeIsNotFound(glyphs) || glyphs.length == 0) {
        // A missing cell and an empty one get the same height, which is used without the cell
        // padding added below.
        height = tableLayoutManager ? tableLayoutManager->emptyCellHeight() : 0;
    } else {
        ensureLayoutForGlyphRange(glyphs);
        const NSRect bounds = boundingRectForGlyphRange(glyphs, _textContainer);
        const NSUInteger end = NSMaxRange(glyphs);
        // The column's last cell has no glyph after it whose line fragment could be measured, so
        // the line spacing of its last character's paragraph style is added by hand.
        if (end >= numberOfGlyphs()) {
            CGFloat lineSpacing = 0;
            if (auto style =
                    _columnTextStorage
                        ->attribute(NSParagraphStyleAttributeName, characterIndexForGlyphAtIndex(end - 1))
                        .object<NSParagraphStyle>())
                lineSpacing = style->lineSpacing();
            height = bounds.size.height + lineSpacing;
        } else {
            // The glyph just after the cell brings in its whole line fragment. If the bounds run
            // from 0 to 14 and that fragment from 0 to 17, the height is 17 before padding.
            height = NSUnionRect(bounds, lineFragmentRectForGlyphAtIndex(end)).size.height;
        }
        height += SVTABLE_CELL_TOP_PADDING + SVTABLE_CELL_BOTTOM_PADDING;
    }
    return SVTableRoundedHeight(height);
}

std::vector<NSRect> SVTableColumnLayoutManager::rectsForGlyphRange(NSRange glyphRange) {
    std::vector<NSRect> rects;
    auto view = textView();
    const NSSize inset = view ? view->textContainerInset() : NSSize{};
    // The container's rectangles are moved by the text view's inset into view coordinates; without
    // a text view they stay in container coordinates. NSNotFoundRange says that no selection is to
    // be considered.
    enumerateEnclosingRectsForGlyphRange(
        glyphRange, NSNotFoundRange, _textContainer,
        [&](NSRect rect, bool&) { rects.push_back(NSOffsetRect(rect, inset.width, inset.height)); });
    return rects;
}

// The view whose subviews setHiddenRows goes through: the attachment container of an
// SVMacBaseTextView, otherwise the text view itself, or nullptr when there is none.
std::shared_ptr<NSView> SVTableColumnLayoutManager::attachmentContainerView() const {
    auto view = textView();
    if (auto noteView = std::dynamic_pointer_cast<SVMacBaseTextView>(view))
        return noteView->containerViewForAttachments();
    return view;
}

// The box around the hidden rows, at the positions the table gives them: rows at 40 and 60, each
// 20 high, give 40 to 80. The first row replaces the zero rectangle rather than being united with
// it, so the column's origin does not get into the box.
NSRect SVTableColumnLayoutManager::hiddenRowsRect() {
    NSRect united{};
    bool first = true;
    auto tableLayoutManager = _tableLayoutManager.lock();
    if (!_hiddenRows || !tableLayoutManager)
        return united;
    for (const auto& rowID : *_hiddenRows) {
        const double y = tableLayoutManager->positionOfRow(rowID).value_or(0);
        const NSRect rect = NSMakeRect(0, y, width(), heightOfCellAtRowID(rowID));
        united = first ? rect : NSUnionRect(united, rect);
        first = false;
    }
    return united;
}

void SVTableColumnLayoutManager::setHiddenRows(std::optional<std::vector<NSUUID>> rows) {
    const bool oldEmpty = !_hiddenRows || _hiddenRows->empty();
    // Worked out here because rows is moved from further down.
    const bool newEmpty = !rows || rows->empty();
    if (rows == _hiddenRows)
        return;
    // The old rows are dealt with before _hiddenRows is replaced, since their glyph ranges can be
    // looked up only while the list still names them.
    if (!oldEmpty) {
        for (const NSRange range : glyphRangesForRows(*_hiddenRows))
            if (!NSRangeIsNotFound(range) && range.length > 0)
                invalidateDisplayForGlyphRange(range);
        for (const auto& view : _currentlyHiddenSubviews)
            if (!dynamic_cast<SVInlineAttachmentView*>(view.get()))
                view->setHidden(false);
        _currentlyHiddenSubviews.clear();
    }
    _hiddenRows = std::move(rows);
    if (newEmpty)
        return;
    // hiddenRowsRect reads _hiddenRows, so this has to come after the assignment.
    const NSRect hidden = hiddenRowsRect();
    if (auto container = attachmentContainerView()) {
        const NSRect whole = NSIntegralRect(container->bounds());
        for (const auto& subview : container->subviews()) {
            if (!NSIntersectsRect(subview->frame(), hidden))
                continue;
            // Both sides are rounded out to whole points, so a view 99.6 wide still counts as
            // covering a column 100 wide.
            if (NSEqualRects(NSIntegralRect(subview->frame()), whole))
                continue; // covers the whole column
            if (dynamic_cast<SVInlineAttachmentView*>(subview.get()))
                continue;
            subview->setHidden(true);
            // Remembered so that the next change of rows can show the view again.
            _currentlyHiddenSubviews.insert(subview);
        }
    }
    for (const NSRange range : glyphRangesForRows(*_hiddenRows))
        if (!NSRangeIsNotFound(range) && range.length > 0)
            invalidateDisplayForGlyphRange(range);
}

// Cuts the hidden ranges out of the requested one and answers what is left, in ascending order.
// Requested (0, 20) with (5, 3) and (12, 4) hidden gives (0, 5), (8, 4) and (16, 4). The loop
// relies on the sort: start only moves forward, so a hidden range lying inside an earlier one is
// passed over.
std::vector<NSRange> SVTableGlyphRangesOutsideHiddenRanges(NSRange requested, std::vector<NSRange> hidden) {
    std::sort(hidden.begin(), hidden.end(), [](NSRange a, NSRange b) { return a.location < b.location; });
    std::vector<NSRange> pieces;
    NSUInteger start = requested.location, length = requested.length;
    for (const NSRange h : hidden) {
        if (length == 0)
            break;
        const NSUInteger end = start + length;
        if (NSMaxRange(h) <= start || h.location >= end)
            continue; // no overlap
        if (h.location > start)
            pieces.push_back(NSMakeRange(start, h.location - start));
        if (end > NSMaxRange(h)) {
            start = NSMaxRange(h);
            length = end - start;
        } else {
            // The hidden range reaches the end of the request, so nothing is left and the closing
            // piece is not added.
            length = 0;
        }
    }
    if (length > 0)
        pieces.push_back(NSMakeRange(start, length));
    return pieces;
}

void SVTableColumnLayoutManager::drawGlyphsForGlyphRange(NSRange glyphRange, NSPoint origin) {
    if (!_hiddenRows || _hiddenRows->empty()) {
        SVLayoutManager::drawGlyphsForGlyphRange(glyphRange, origin);
        return;
    }
    // Hidden rows keep their glyphs and layout and are merely not painted, so the rest of the
    // column does not move. The pieces share one origin for the same reason.
    std::vector<NSRange> hidden;
    for (const NSRange range : glyphRangesForRows(*_hiddenRows))
        if (!NSRangeIsNotFound(range))
            hidden.push_back(range);
    const auto pieces = SVTableGlyphRangesOutsideHiddenRanges(glyphRange, std::move(hidden));
    for (const NSRange piece : pieces)
        SVLayoutManager::drawGlyphsForGlyphRange(piece, origin);
}

// Limits drawing to the rows the table shows. The answer has three meanings: NSNotFoundRange sets
// no limit, an empty range means that no row is shown, and anything else spans the first to the
// last shown row.
NSRange SVTableColumnLayoutManager::glyphRangeOfShownRows() {
    auto tableLayoutManager = _tableLayoutManager.lock();
    if (!tableLayoutManager || !tableLayoutManager->shownRows() || !_columnTextStorage)
        return NSNotFoundRange;
    // shownRows() hands out a callable, tested for being set above; the second pair of parentheses
    // calls it for the current first and last row.
    const auto shown = tableLayoutManager->shownRows()();
    if (!shown)
        return NSMakeRange(0, 0);
    const NSRange first = _columnTextStorage->existingCharacterRangeForRowID(shown->first);
    const NSRange last = _columnTextStorage->existingCharacterRangeForRowID(shown->second);
    // A column shown only for editing one cell may lack the tiles' cells: it is drawn whole.
    if (NSRangeIsNotFound(first) || NSRangeIsNotFound(last) || last.location < first.location)
        return NSNotFoundRange;
    return glyphRangeForCharacterRange(NSUnionRange(first, last));
}

// Finds the glyphs to draw for a rectangle, first from the text layout, within the shown rows if
// there is such a limit. While rows are hidden it then adds neighbouring rows by the positions the
// table gives them, which need not match where the text layout has them.
NSRange
SVTableColumnLayoutManager::glyphRangeForBoundingRect(NSRect bounds,
                                                      const std::shared_ptr<NSTextContainer>& container) {
    auto tableLayoutManager = _tableLayoutManager.lock();
    NSRange glyphs = glyphRangeOfShownRows();
    if (NSRangeIsNotFound(glyphs)) {
        glyphs = SVLayoutManager::glyphRangeForBoundingRect(bounds, container);
    } else if (glyphs.length > 0) {
        // Layout is ensured for the shown rows alone, and the query after it is the one that adds
        // no layout, so a long column is not laid out in full for one draw.
        ensureLayoutForGlyphRange(glyphs);
        glyphs =
            NSIntersectionRange(glyphRangeForBoundingRectWithoutAdditionalLayout(bounds, container), glyphs);
    }
    if (!_hiddenRows || _hiddenRows->empty() || !_columnTextStorage || !tableLayoutManager)
        return glyphs;
    auto isHidden = [&](const NSUUID& rowID) {
        return std::find(_hiddenRows->begin(), _hiddenRows->end(), rowID) != _hiddenRows->end();
    };
    const NSUInteger length = _columnTextStorage->length();
    // Downward: rows after the range whose position the rectangle's bottom reaches.
    NSRange rowRange = characterRangeForGlyphRange(glyphs);
    // The + 1 steps over the character between two cells. With cells (0, 3) and (4, 2) in a text
    // of length 6, the walk goes from 3 to index 4, then stops because 7 is past the end.
    // rowAtIndex moves rowRange to the cell it finds, which is what carries the loop on.
    while (NSMaxRange(rowRange) + 1 < length) {
        const NSUUID rowID = _columnTextStorage->rowAtIndex(NSMaxRange(rowRange) + 1, &rowRange);
        // A hidden row is left out, but the walk goes on beyond it, as rowRange has already moved.
        if (isHidden(rowID))
            continue;
        const auto y = tableLayoutManager->positionOfRow(rowID);
        // Stopping at the first row out of reach relies on positions growing in the order of the
        // text.
        if (!y || NSMaxY(bounds) < *y)
            break;
        glyphs = NSUnionRange(glyphs, glyphRangeForRowID(rowID));
    }
    // Upward: rows before the range whose bottom lies at or below the rectangle's top.
    rowRange = characterRangeForGlyphRange(glyphs);
    while (rowRange.location >= 2) {
        const NSUUID rowID = _columnTextStorage->rowAtIndex(rowRange.location - 1, &rowRange);
        if (isHidden(rowID))
            continue;
        const auto y = tableLayoutManager->positionOfRow(rowID);
        if (!y || *y + heightOfCellAtRowID(rowID) < NSMinY(bounds))
            break;
        glyphs = NSUnionRange(glyphs, glyphRangeForRowID(rowID));
    }
    return glyphs;
}

// ---- Tokens ----

void SVTableFilterInlineAttachmentsInColumnTextStorage(const std::shared_ptr<SVAttachment>& table,
                                                       const SVTableColumnTextStorage& storage,
                                                       NSRange range) {
    auto note = table ? table->note() : nullptr;
    auto context = table ? table->managedObjectContext() : nullptr;
    // Clamped before the test for an empty range, so a range that lies past the end of the text
    // ends the call below.
    range = NSClampRange(range, storage.length());
    if (!note || !context || range.length == 0)
        return;
    storage.enumerateAttribute(NSAttachmentAttributeName, range, NSAttributedStringEnumerationOptions{},
                               [&](const NSAny& value, NSRange, bool&) {
                                   std::shared_ptr<SVInlineAttachment> token;
                                   // A token shown in a view carries its attachment with it, while
                                   // a model attachment has to be looked up in the table's
                                   // context; either may yield nothing.
                                   if (auto shown = value.object<SVInlineTextAttachment>())
                                       token = shown->attachment();
                                   else if (auto model = value.object<TTAttachment>();
                                            model && TTAttachment::isInlineAttachment(*model))
                                       token = model->inlineAttachmentInContext(*context);
                                   // A token of another table stays that table's; one of the note's text
                                   // becomes this one's.
                                   if (token && token->note() == note && !token->parentAttachment())
                                       token->setParentAttachment(table);
                               });
}

// Reached through the table layout manager's delegate; nullptr when the manager is gone or its
// delegate is not an SVAttachmentViewController.
std::shared_ptr<SVAttachment> SVTableColumnLayoutManager::tableAttachment() const {
    auto tableLayoutManager = _tableLayoutManager.lock();
    auto controller =
        tableLayoutManager
            ? std::dynamic_pointer_cast<SVAttachmentViewController>(tableLayoutManager->delegate())
            : nullptr;
    return controller ? controller->attachment() : nullptr;
}

void SVTableColumnLayoutManager::attachmentDidLoad(const NSNotification& notification) {
    auto objectID = notification.objectAs<NSManagedObjectID>();
    auto controller = textController();
    auto note = controller ? controller->note() : nullptr;
    auto context = note ? note->managedObjectContext() : nullptr;
    if (!objectID || !context || !_columnTextStorage)
        return;
    auto token = sv_existingObjectWithID<SVInlineAttachment>(objectID, *context);
    // The object is not an inline attachment, so the base class handles the notification.
    if (!token) {
        SVLayoutManager::attachmentDidLoad(notification);
        return;
    }
    if (token->note() != note)
        return;
    // A token without a parent goes through, since it may stand in this column without having been
    // given to a table yet.
    if (auto parent = token->parentAttachment(); parent && parent != tableAttachment())
        return;
    // The first token put into the empty set queues the pass and later ones join it, so three
    // loads in a row lead to one pass.
    const bool first = _changedTokens.empty();
    _changedTokens.insert(token->identifier());
    if (!first)
        return;
    // Held weakly, as the column may be gone by the time the main queue gets to the block.
    std::weak_ptr<SVTableColumnLayoutManager> weak = self<SVTableColumnLayoutManager>();
    dispatch_async_main([weak] {
        if (auto me = weak.lock())
            me->filterChangedTokens();
    });
}

void SVTableColumnLayoutManager::filterChangedTokens() {
    // The set is emptied before the work, so a token that loads during the pass queues a new one.
    const auto changed = std::exchange(_changedTokens, {});
    auto storage = _columnTextStorage;
    if (changed.empty() || !storage)
        return;
    struct Cell {
        NSUUID rowID;
        NSRange range;
        std::shared_ptr<SVBaseAttachment> token;
    };
    // Cells are collected first and handled afterwards, so no layout is invalidated while the
    // storage is being enumerated.
    std::vector<Cell> cells;
    const std::u16string& characters = storage->string();
    storage->enumerateAttribute(NSAttachmentAttributeName, NSMakeRange(0, storage->length()),
                                NSAttributedStringEnumerationOptions{},
                                [&](const NSAny& value, NSRange run, bool&) {
                                    auto shown = value.object<SVInlineTextAttachment>();
                                    if (!shown || !changed.contains(shown->attachmentIdentifier()))
                                        return;
                                    // The token is the attachment character of the run.
                                    const size_t at = characters.find(NSAttachmentCharacter, run.location);
                                    // The search runs on to the end of the text, so a hit past the
                                    // run belongs to something else.
                                    if (at == std::u16string::npos || at >= NSMaxRange(run))
                                        return;
                                    NSRange cell{};
                                    const NSUUID rowID = storage->rowAtIndex(at, &cell);
                                    // Runs come in text order, so comparing with the last entry is
                                    // enough to list a cell once even when it holds several
                                    // changed tokens.
                                    if (cells.empty() || cells.back().rowID != rowID)
                                        cells.push_back({rowID, cell, shown->baseAttachment()});
                                });
    auto tableLayoutManager = _tableLayoutManager.lock();
    auto sizes = tableLayoutManager
                     ? std::dynamic_pointer_cast<SVTableCellChangeObserving>(tableLayoutManager->delegate())
                     : nullptr;
    for (const auto& cell : cells) {
        filterAttachmentsInTextStorage(*storage, cell.range, cell.token);
        // The token's view takes the size of what it shows now when its glyph is laid out again.
        invalidateLayoutForCharacterRange(cell.range);
        invalidateDisplayForCharacterRange(cell.range);
        // The cell's text is the same; what it shows may be wider or taller.
        if (sizes)
            sizes->tableValueDidChangeAtColumnID(_columnID, cell.rowID, 0);
    }
}

// Uses the token's parent as the table that takes in the parentless tokens of the range. Nothing
// happens when the target is not an inline attachment, has no parent yet, or the storage is not a
// table column's.
void SVTableColumnLayoutManager::filterAttachmentsInTextStorage(
    TTTextStorage& textStorage, NSRange range, const std::shared_ptr<SVBaseAttachment>& targetAttachment) {
    auto token = std::dynamic_pointer_cast<SVInlineAttachment>(targetAttachment);
    auto storage = dynamic_cast<SVTableColumnTextStorage*>(&textStorage);
    if (!token || !storage)
        return;
    if (auto parent = token->parentAttachment())
        SVTableFilterInlineAttachmentsInColumnTextStorage(parent, *storage, range);
}
