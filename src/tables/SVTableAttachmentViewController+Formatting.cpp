// Formatting of selected cells: what the style controls show for the selection (the named styles
// in its cells and the bold, italic, underline and strikethrough found where each cell starts),
// and the commands that style every selected cell: the edited one, a range, whole columns or rows,
// or the whole table while the note's selection covers it. Each command is one undo action.
#include "foundation/NSUndoManager.h"
#include "tables/SVTableAttachmentViewController.h"
#include "tables/SVTableIndexes.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableAttachmentSelection.h"
#include "velloe_tables/SVTableCell.h"
#include "velloe_tables/SVTableColumnTextStorage.h"

namespace {
// The paragraphs of a text that a position touches (a caret: the paragraph it stands in).
void enumerateParagraphs(const NSAttributedString& text, NSRange position,
                         const std::function<void(NSRange paragraph)>& block) {
    const std::u16string& string = text.string();
    NSUInteger start = 0;
    // The bound is <= so that an empty string, or the end of a text that closes with a newline,
    // still yields one last empty paragraph. "ab\ncd\n" gives {0,3}, {3,3} and {6,0}. Callers that
    // read attributes at a paragraph's start have to allow for that empty one.
    while (start <= string.size()) {
        size_t end = string.find(u'\n', start);
        // A newline belongs to the paragraph it ends, so paragraphs follow each other without gaps
        // and the next one starts exactly at stop.
        const NSUInteger stop = end == std::u16string::npos ? string.size() : end + 1;
        const NSRange paragraph = NSMakeRange(start, stop - start);
        // In "ab\ncd" a caret at 3 belongs to {3,2}, not to {0,3}, because stop is exclusive. A
        // caret at 5, the end of the text, equals stop as well and is only matched because the
        // last paragraph has no newline after it. A position with a length must overlap by at
        // least one character, so it never reports an empty paragraph.
        const bool touches =
            position.length == 0
                ? position.location >= start && (position.location < stop || end == std::u16string::npos)
                : NSIntersectionRange(paragraph, position).length > 0;
        if (touches)
            block(paragraph);
        if (end == std::u16string::npos)
            break;
        start = stop;
    }
}

int32_t namedStyleOf(const NSAttributes& attributes) {
    auto found = attributes.find(TTAttributeNameParagraphStyle);
    auto style = found == attributes.end() ? nullptr : found->second.object<TTParagraphStyle>();
    // Text without a paragraph style counts as body here. Code that must tell such text from an
    // explicit body style has to look for the attribute itself, as setSelectionNamedStyle does.
    return style ? style->style() : TTParagraphStyleBody;
}

// The named styles of the paragraphs a position of a cell's text touches.
void addNamedStyles(const NSAttributedString& text, NSRange position, NSIndexSet& styles) {
    // Without characters there are no attributes to read, and length() - 1 below would wrap around
    // to a huge unsigned index.
    if (text.length() == 0)
        return;
    enumerateParagraphs(text, position, [&](NSRange paragraph) {
        // The empty paragraph behind a closing newline starts at length(), one past the last
        // character, so it takes the style of that newline instead.
        const NSUInteger at = std::min(paragraph.location, text.length() - 1);
        styles.addIndex(static_cast<NSUInteger>(namedStyleOf(text.attributesAtIndex(at, nullptr))));
    });
}

NSUInteger biusOf(const NSAttributes& attributes) {
    auto value = [&](const std::string& name) -> NSAny {
        auto found = attributes.find(name);
        return found == attributes.end() ? NSAny() : found->second;
    };
    const auto hints = static_cast<NSUInteger>(value(TTAttributeNameFontHints).integerValue());
    // The bold and italic bits have the same values in the font hints as in the mask, so they pass
    // straight through. Other hint bits are cut off here.
    NSUInteger mask = hints & (SVTableBIUSBold | SVTableBIUSItalic);
    if (value(TTAttributeNameUnderline).boolValue())
        mask |= SVTableBIUSUnderline;
    if (value(TTAttributeNameStrikethrough).boolValue())
        mask |= SVTableBIUSStrikethrough;
    return mask;
}

// The index must be below the text's length; an empty text has no valid one.
NSUInteger biusAt(const NSAttributedString& text, NSUInteger index) {
    return biusOf(text.attributesAtIndex(index, nullptr));
}

// `attributes` with one BIUS style set or cleared: bold and italic are font hints, underline and
// strikethrough booleans.
void setBIUS(NSAttributes& attributes, NSUInteger bit, bool on) {
    if (bit == SVTableBIUSBold || bit == SVTableBIUSItalic) {
        auto found = attributes.find(TTAttributeNameFontHints);
        auto hints = static_cast<NSUInteger>(found == attributes.end() ? 0 : found->second.integerValue());
        // Only the one bit changes, so the other font hints of the run survive. Clearing the last
        // bit leaves the attribute in place with the value 0.
        hints = on ? hints | bit : hints & ~bit;
        attributes[TTAttributeNameFontHints] = NSAny(static_cast<int64_t>(hints));
    } else {
        // Whatever is not bold, italic or underline falls through to strikethrough, so callers
        // have to limit the bit beforehand.
        attributes[bit == SVTableBIUSUnderline ? TTAttributeNameUnderline : TTAttributeNameStrikethrough] =
            NSAny(on);
    }
}

// The indexes of the columns and rows a command covers: every column (row) for an empty list.
std::pair<NSIndexSet, NSIndexSet> coveredIndexes(const SVTable& table, const std::vector<NSUUID>& columns,
                                                 const std::vector<NSUUID>& rows) {
    // A column selection names columns but no rows, and this turns it into those columns across
    // every row. Two empty lists therefore cover the whole table.
    return {columns.empty()
                ? NSIndexSet(NSMakeRange(0, table.columnCount()))
                : SVTableIndexesOfIdentifiers(
                      columns, [&](const NSUUID& c) { return table.columnIndexForIdentifier(c); }),
            rows.empty() ? NSIndexSet(NSMakeRange(0, table.rowCount()))
                         : SVTableIndexesOfIdentifiers(
                               rows, [&](const NSUUID& r) { return table.rowIndexForIdentifier(r); })};
}

// The paragraph style at the start of the first selected cell of a range, column or row
// selection (the table's first column or row where the selection has none); nullptr when that
// cell is empty or the selection is of another kind.
std::shared_ptr<TTParagraphStyle> firstCellStyle(const SVTable& table,
                                                 const SVTableAttachmentSelection& selection, bool& empty) {
    // Set before the early return, so that a selection of another kind and a table without cells
    // read as empty too.
    empty = true;
    if (!selection.isRangeOrSpanningSelection() || table.columnCount() == 0 || table.rowCount() == 0)
        return nullptr;
    const NSUUID column =
        selection.columns().empty() ? table.identifierForColumnAtIndex(0) : selection.columns().front();
    const NSUUID row = selection.rows().empty() ? table.identifierForRowAtIndex(0) : selection.rows().front();
    const NSAttributedString text = table.attributedStringForColumnID(column, row);
    empty = text.length() == 0;
    // A nullptr together with empty == false means there is text but it carries no paragraph
    // style. The callers answer that case with the natural value, and the empty case with a fixed
    // one.
    return empty ? nullptr : text.attributeObject<TTParagraphStyle>(TTAttributeNameParagraphStyle, 0);
}

// Every run's paragraph style replaced by a changed copy of its own (or of the default).
void changeParagraphStyles(NSMutableAttributedString& text,
                           const std::function<void(TTMutableParagraphStyle& style)>& change) {
    // The new styles are gathered first and applied after the enumeration, so the attributes do
    // not change while their runs are being walked.
    std::vector<std::pair<NSRange, std::shared_ptr<TTParagraphStyle>>> styles;
    text.enumerateAttributesInRange(
        NSMakeRange(0, text.length()), NSAttributedStringEnumerationOptions{},
        [&](const NSAttributes& attributes, NSRange run, bool&) {
            auto found = attributes.find(TTAttributeNameParagraphStyle);
            auto own = found == attributes.end() ? nullptr : found->second.object<TTParagraphStyle>();
            // Styles are held by shared pointers, so the change goes to a copy; altering the
            // object itself would reach every other text that holds it. Copying the run's own
            // style also keeps the settings that change does not touch.
            auto copy = own ? own->mutableCopy() : TTMutableParagraphStyle::make();
            change(*copy);
            styles.emplace_back(run, copy->copy());
        });
    for (const auto& [run, style] : styles)
        text.addAttribute(TTAttributeNameParagraphStyle, NSAny(std::static_pointer_cast<NSObject>(style)),
                          run);
}
} // namespace

// ---- What the selection holds ----

NSIndexSet SVTableAttachmentViewController::namedStylesForCurrentSelectionAndBIUS(NSUInteger* mask) {
    NSIndexSet styles;
    auto t = table();
    // This return and the next one leave *mask as it was, so a caller has to initialize it, as
    // selectedStyleBIUS does.
    if (!t || !_tableSelection)
        return styles;
    const auto type = _tableSelection->type();
    if (type == SVTableAttachmentSelectionType::None && !containedInNoteSelection())
        return styles;
    const NSIndexSet columns = SVTableIndexesOfIdentifiers(
        _tableSelection->columns(), [&](const NSUUID& c) { return t->columnIndexForIdentifier(c); });
    const NSIndexSet rows = SVTableIndexesOfIdentifiers(
        _tableSelection->rows(), [&](const NSUUID& r) { return t->rowIndexForIdentifier(r); });
    auto editing = currentlyEditingTextView();
    auto editingStorage = editing ? editing->columnTextStorage() : nullptr;
    NSUInteger bius = 0;
    // A null index set stands for no restriction in that dimension, which is how an empty
    // identifier list is passed on. This matches coveredIndexes, so the controls show the same
    // cells that the commands change.
    t->enumerateCellObjectsInCellSelectionContainingColumnIndices(
        _tableSelection->columns().empty() ? nullptr : &columns,
        _tableSelection->rows().empty() ? nullptr : &rows, false, [&](const SVTableCellObject& cell, bool&) {
            const NSAttributedString empty;
            const NSAttributedString* text = cell.attributedString();
            NSRange position{};
            // Only a cell that is being edited is judged by its caret or inner selection. For the
            // other kinds of selection the whole text of each cell counts.
            if (type == SVTableAttachmentSelectionType::Cell && editing && editingStorage) {
                // The edited cell: where its text view's selection is.
                const NSRange range =
                    editingStorage->characterRangeForRowID(t->identifierForRowAtIndex(cell.rowIndex()));
                const NSRange selection = editing->selectedRange();
                // The column's storage has no range for this row, so the text view's selection
                // cannot be placed in the cell and the cell adds nothing.
                if (NSRangeIsNotFound(range))
                    return;
                // The text view counts from the start of the column's storage, the cell's text
                // from 0. With the cell at {10,5}, a selection of {12,2} becomes {2,2}. The min
                // keeps a selection that starts before the cell at 0 instead of letting the
                // unsigned difference wrap.
                position = NSMakeRange(selection.location - std::min(selection.location, range.location),
                                       selection.length);
                if (!text || text->length() == 0) {
                    // An empty edited cell shows the styles it would type in.
                    const auto typing = editing->typingAttributes();
                    styles.addIndex(static_cast<NSUInteger>(namedStyleOf(typing)));
                    bius |= biusOf(typing);
                    return;
                }
            } else {
                if (!text)
                    return;
                position = NSMakeRange(0, text->length());
            }
            if (!text)
                text = &empty;
            addNamedStyles(*text, position, styles);
            if (text->length() > 0) {
                // A caret behind the last character has no character of its own, so it shows the
                // one before it: in a text of length 5, position 5 reads index 4.
                const NSUInteger at =
                    position.location >= text->length() ? text->length() - 1 : position.location;
                // The bits of all cells are joined, so a style shows as on as soon as one cell has
                // it at the position read. toggleBIUS builds on this.
                bius |= biusAt(*text, at);
            }
        });
    if (mask)
        *mask = bius;
    return styles;
}

NSUInteger SVTableAttachmentViewController::selectedStyleBIUS() {
    NSUInteger mask = 0;
    (void)namedStylesForCurrentSelectionAndBIUS(&mask);
    return mask;
}

int32_t SVTableAttachmentViewController::textAlignmentForCurrentSelection() {
    auto t = table();
    bool empty = true;
    auto style = t ? firstCellStyle(*t, *_tableSelection, empty) : nullptr;
    // Covers a missing table, a selection that is not a range, column or row, and an empty first
    // cell. Text without a paragraph style is the other case and reads as natural.
    if (empty)
        return 0;
    return style ? style->alignment() : TTTextAlignmentNatural;
}

int32_t SVTableAttachmentViewController::textDirectionForCurrentSelection() {
    auto t = table();
    bool empty = true;
    auto style = t ? firstCellStyle(*t, *_tableSelection, empty) : nullptr;
    // Without text to read, the platform's default for no language: left to right.
    if (empty)
        return TTWritingDirectionLeftToRight;
    return style ? style->writingDirection() : TTWritingDirectionNatural;
}

// ---- Commands ----

bool SVTableAttachmentViewController::formatCells(
    const std::vector<NSUUID>& columns, const std::vector<NSUUID>& rows,
    const std::function<void(NSMutableAttributedString& text)>& change) {
    auto t = table();
    if (!t)
        return false;
    bool changed = false;
    claimProviderDelegate();
    const auto [columnIndexes, rowIndexes] = coveredIndexes(*t, columns, rows);
    // One edit group: every cell's old text comes back with one undo. The column storages take
    // the cells in one batch each, so that their layout hears of the whole change once.
    beginEditing();
    {
        // The batch lives in its own block so that it is finished before endEditing closes the
        // edit group.
        SVTableColumnsEditing batch(*t);
        for (NSUInteger c : columnIndexes.allIndexes())
            for (NSUInteger r : rowIndexes.allIndexes()) {
                const NSAttributedString before = t->attributedStringForColumnID(
                    t->identifierForColumnAtIndex(c), t->identifierForRowAtIndex(r));
                // Attributes hang on characters, so an empty cell has nothing to style. Skipping
                // it also means that change is never handed an empty text.
                if (before.length() == 0)
                    continue;
                NSMutableAttributedString text(before);
                change(text);
                // A cell that already looks as asked is not written, so it takes no part in the
                // undo. If that holds for every cell, the result is false and the callers leave
                // the undo name alone.
                if (!text.isEqualToAttributedString(before)) {
                    t->setAttributedString(NSAttributedString(text), c, r);
                    changed = true;
                }
            }
    }
    endEditing();
    return changed;
}

void SVTableAttachmentViewController::toggleBoldface(const id&) {
    toggleBIUS(SVTableBIUSBold);
}

void SVTableAttachmentViewController::toggleItalics(const id&) {
    toggleBIUS(SVTableBIUSItalic);
}

void SVTableAttachmentViewController::toggleUnderline(const id&) {
    toggleBIUS(SVTableBIUSUnderline);
}

void SVTableAttachmentViewController::toggleStrikethrough(const id&) {
    toggleBIUS(SVTableBIUSStrikethrough);
}

void SVTableAttachmentViewController::toggleBIUS(NSUInteger mask) {
    // On unless every bit asked for is already there at the start of some selected cell.
    const NSUInteger current = selectedStyleBIUS();
    // With one bold and one plain cell selected, current contains bold, mask & ~current is 0, and
    // the toggle clears bold in both. The next toggle finds no bold and sets it in both.
    setSelectionBIUSStyle(mask, (mask & ~current) != 0);
}

void SVTableAttachmentViewController::setSelectionBIUSStyle(NSUInteger mask, bool toggleOn) {
    setSelectionBIUSStyle(mask, toggleOn, _tableSelection->columns(), _tableSelection->rows());
}

void SVTableAttachmentViewController::setSelectionBIUSStyle(NSUInteger mask, bool toggleOn,
                                                            const std::vector<NSUUID>& columns,
                                                            const std::vector<NSUUID>& rows) {
    // One style: the lowest bit of the mask.
    const NSUInteger bit = mask & (~mask + 1);
    if (bit == 0 || bit > SVTableBIUSStrikethrough)
        return;
    // An empty cell being edited has no character to style: what is typed in it next takes the
    // style, as at a caret in the note's text, and there is nothing to undo.
    if (auto editing = emptyEditedCellTextView()) {
        // The typing attributes are read, changed and handed back as a whole, so the rest of what
        // would be typed stays the same. This path ignores the columns and rows passed in and
        // returns before save().
        NSAttributes typing = editing->typingAttributes();
        setBIUS(typing, bit, toggleOn);
        editing->setTypingAttributes(typing);
        return;
    }
    const bool changed = formatCells(columns, rows, [&](NSMutableAttributedString& text) {
        // Each run is changed on its own, so a cell with mixed fonts or styles keeps its
        // differences in everything but this one bit.
        std::vector<std::pair<NSRange, NSAttributes>> runs;
        text.enumerateAttributesInRange(NSMakeRange(0, text.length()), NSAttributedStringEnumerationOptions{},
                                        [&](const NSAttributes& attributes, NSRange run, bool&) {
                                            NSAttributes changed = attributes;
                                            setBIUS(changed, bit, toggleOn);
                                            runs.emplace_back(run, std::move(changed));
                                        });
        // setAttributes replaces a run's whole dictionary. Nothing is lost, because each entry
        // started as a full copy of what the run had.
        for (const auto& [run, attributes] : runs)
            text.setAttributes(attributes, run);
    });
    save();
    // The name is set only when a cell was written; otherwise this command made no undo step for
    // the name to describe.
    if (auto manager = undoManager(); manager && changed)
        manager->setActionName(SVTableUndoActionStyling);
}

std::shared_ptr<SVTableColumnTextView> SVTableAttachmentViewController::emptyEditedCellTextView() {
    auto t = table();
    auto editing = currentlyEditingTextView();
    auto storage = editing ? editing->columnTextStorage() : nullptr;
    if (!t || !storage || !_tableSelection ||
        _tableSelection->type() != SVTableAttachmentSelectionType::Cell || _tableSelection->rows().empty())
        return nullptr;
    // The range is that of the selected row within the column's shared storage, so a length of 0
    // means this cell is empty even when others in the column hold text.
    const NSRange cell = storage->characterRangeForRowID(_tableSelection->rows().front());
    return !NSRangeIsNotFound(cell) && cell.length == 0 ? editing : nullptr;
}

void SVTableAttachmentViewController::toggleTodoStyle(const id&) {
    // One checklist paragraph anywhere in the selection is enough to turn all of it back to body;
    // only a selection without any becomes a checklist.
    setSelectionNamedStyle(selectedStyles().containsIndex(TTParagraphStyleChecklist)
                               ? TTParagraphStyleBody
                               : TTParagraphStyleChecklist);
}

void SVTableAttachmentViewController::setSelectionNamedStyle(int32_t style) {
    setSelectionNamedStyle(style, _tableSelection->columns(), _tableSelection->rows());
}

void SVTableAttachmentViewController::setSelectionNamedStyle(int32_t style,
                                                             const std::vector<NSUUID>& columns,
                                                             const std::vector<NSUUID>& rows) {
    const bool changed = formatCells(columns, rows, [&](NSMutableAttributedString& text) {
        std::vector<NSRange> paragraphs;
        enumerateParagraphs(text, NSMakeRange(0, text.length()), [&](NSRange p) {
            // The empty paragraph after a closing newline has no character, and reading attributes
            // at its location would be past the end.
            if (p.length > 0)
                paragraphs.push_back(p);
        });
        for (const NSRange paragraph : paragraphs) {
            NSRange effective{};
            const NSAttributes attributes = text.attributesAtIndex(paragraph.location, &effective, paragraph);
            // The paragraph's first character decides. A paragraph that already has the style is
            // left alone, so an existing checklist item keeps its to-do. The second test is for
            // body: text without any paragraph style also reads as body, yet still gets an
            // explicit one.
            if (namedStyleOf(attributes) == style && attributes.contains(TTAttributeNameParagraphStyle))
                continue;
            // Each paragraph gets a preset of its own (a checklist item its own to-do).
            text.addAttribute(
                TTAttributeNameParagraphStyle,
                NSAny(std::static_pointer_cast<NSObject>(TTParagraphStyle::paragraphStyleNamed(style))),
                paragraph);
        }
    });
    save();
    if (auto manager = undoManager(); manager && changed)
        manager->setActionName(SVTableUndoActionStyling);
}

void SVTableAttachmentViewController::setSelectionAlignment(int32_t alignment) {
    const bool changed = formatCells(
        _tableSelection->columns(), _tableSelection->rows(), [&](NSMutableAttributedString& text) {
            // Only the alignment changes in each run's style, so named styles and writing
            // directions stay as they were.
            changeParagraphStyles(text,
                                  [&](TTMutableParagraphStyle& style) { style.setAlignment(alignment); });
        });
    save();
    if (auto manager = undoManager(); manager && changed)
        manager->setActionName(SVTableUndoActionFormat);
}

void SVTableAttachmentViewController::setSelectionDirection(int32_t writingDirection) {
    auto t = table();
    if (!t)
        return;
    // Empty lists are widened to all indexes here, because updateTableCellsWithDirection takes an
    // empty index set as nothing to do.
    const auto [columns, rows] = coveredIndexes(*t, _tableSelection->columns(), _tableSelection->rows());
    updateTableCellsWithDirection(writingDirection, columns, rows);
    save();
    if (auto manager = undoManager())
        manager->setActionName(SVTableUndoActionFormat);
}

void SVTableAttachmentViewController::updateTableCellsWithDirection(int32_t writingDirection,
                                                                    const NSIndexSet& columnIndexes,
                                                                    const NSIndexSet& rowIndexes) {
    auto t = table();
    if (!t)
        return;
    std::vector<NSUUID> columns, rows;
    // Indexes are turned back into the identifiers formatCells expects, and those beyond the
    // table's current size are dropped.
    for (NSUInteger c : columnIndexes.allIndexes())
        if (c < t->columnCount())
            columns.push_back(t->identifierForColumnAtIndex(c));
    for (NSUInteger r : rowIndexes.allIndexes())
        if (r < t->rowCount())
            rows.push_back(t->identifierForRowAtIndex(r));
    // To formatCells an empty list means every column or row, so an index set that matched nothing
    // has to stop here or the change would spread across the table.
    if (columns.empty() || rows.empty())
        return;
    formatCells(columns, rows, [&](NSMutableAttributedString& text) {
        changeParagraphStyles(text, [&](TTMutableParagraphStyle& style) {
            style.setWritingDirection(writingDirection);
            // Natural alignment follows the writing direction. An explicit left or right set
            // earlier would hold the text on its old side after the direction changes, so it is
            // reset too.
            style.setAlignment(TTTextAlignmentNatural);
        });
    });
}
