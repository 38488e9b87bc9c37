// What a table controller does with the pasteboard and with the table as a whole: delete, cut,
// copy and paste of a range, column or row selection and paste into the edited cell (a pasted
// table is fitted in, adding columns and rows where it does not fit); the six representations a
// copied selection is written in and how a table or text is read back; copying the whole table,
// turning it into text, and reversing its column direction.
#include "appkit/NSWindow.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSString.h"
#include "foundation/NSUndoManager.h"
#include "tables/SVTableAttachmentViewController.h"
#include "tables/SVTableColumnRowButton.h"
#include "tables/SVTableIndexes.h"
#include "uniformtypes/UTType.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVNotePasteboardData.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_support/SVAssert.h"
#include "velloe_support/SVLog.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVDimensionCaches.h"
#include "velloe_ui/SVTextAttachment.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/TTTextExport.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager.h"
#include "ziravaz/SVMacBaseTextView.h"
#include <algorithm>
#include <map>

namespace {

const std::string kPasteActionName = "Paste";

// One undo step for everything a command registers meanwhile (structure and cell texts alike).
class UndoGroup {
public:
    explicit UndoGroup(std::shared_ptr<NSUndoManager> manager) : _manager(std::move(manager)) {
        if (_manager)
            _manager->beginUndoGrouping();
    }
    ~UndoGroup() {
        if (_manager)
            _manager->endUndoGrouping();
    }
    void setActionName(const std::string& name) {
        if (_manager)
            _manager->setActionName(name);
    }
    UndoGroup(const UndoGroup&) = delete;
    UndoGroup& operator=(const UndoGroup&) = delete;

private:
    std::shared_ptr<NSUndoManager> _manager;
};

// Whether every cell of the indexes is empty; cells past the table's end count as empty.
bool isEmptyAt(const SVTable& table, const NSIndexSet& columns, const NSIndexSet& rows) {
    for (NSUInteger c : columns.allIndexes())
        for (NSUInteger r : rows.allIndexes())
            if (c < table.columnCount() && r < table.rowCount() &&
                !table
                     .stringForColumnID(table.identifierForColumnAtIndex(c), table.identifierForRowAtIndex(r))
                     .empty())
                return false;
    return true;
}

bool columnIsEmptyAtIndex(const SVTable& table, NSUInteger column) {
    return isEmptyAt(table, NSIndexSet(column), NSIndexSet(NSMakeRange(0, table.rowCount())));
}

NSIndexSet allColumns(const SVTable& table) {
    return NSIndexSet(NSMakeRange(0, table.columnCount()));
}

NSIndexSet allRows(const SVTable& table) {
    return NSIndexSet(NSMakeRange(0, table.rowCount()));
}

std::string replicaOf(const SVTable& table) {
    return table.replicaID().empty() ? NSUUID().UUIDString() : table.replicaID();
}

// The context the selection's note text is made in: the shared note context's snapshot context,
// else the attachment's own.
std::shared_ptr<NSManagedObjectContext> exportContext(const std::shared_ptr<SVAttachment>& attachment) {
    if (auto shared = SVNoteContext::sharedContext())
        if (auto snapshot = shared->snapshotManagedObjectContext())
            return snapshot;
    return attachment ? attachment->managedObjectContext() : nullptr;
}

// The temporary attachment of the note text made for the pasteboard leaves its context again.
void discardTemporaryAttachments(const NSAttributedString& text, NSManagedObjectContext& context) {
    if (text.length() == 0)
        return;
    auto textAttachment = text.attribute(NSAttachmentAttributeName, 0).object<SVBaseTextAttachment>();
    if (auto attachment = textAttachment ? textAttachment->attachment() : nullptr)
        context.deleteObject(attachment);
}

// The inline attachment (token) a pasted attachment run stands for, looked up in `context`;
// nullptr for a block attachment or a token the context does not hold.
std::shared_ptr<SVInlineAttachment> pastedToken(const NSAny& value, NSManagedObjectContext& context) {
    if (auto shown = value.object<SVAbstractTextAttachment>())
        if (auto token = std::dynamic_pointer_cast<SVInlineAttachment>(shown->baseAttachment()))
            return token;
    auto model = value.object<TTAttachment>();
    if (!model)
        if (auto shown = value.object<SVAbstractTextAttachment>())
            model = shown->ttAttachment();
    return model ? model->inlineAttachmentInContext(context) : nullptr;
}

// Pasted cell text: inline attachments a cell cannot show become their text, and each token
// left becomes a new token of the table's own (the pasted text refers to its copy), so that a
// token never belongs to two cells, or to another note, and goes and comes back with its cell.
NSAttributedString cellTextForPaste(const NSAttributedString& text,
                                    const std::shared_ptr<SVAttachment>& table) {
    auto context = table ? table->managedObjectContext() : nullptr;
    NSAttributedString flattened = SVTableTextWithoutBareAttachmentCharacters(
        sv_attributedStringByFlatteningUnsupportedInlineAttachmentsWithContext(text, context));
    auto note = table ? table->note() : nullptr;
    if (!context || !note || flattened.length() == 0)
        return flattened;
    std::vector<std::pair<NSRange, std::shared_ptr<SVInlineAttachment>>> tokens;
    flattened.enumerateAttribute(NSAttachmentAttributeName, NSMakeRange(0, flattened.length()),
                                 NSAttributedStringEnumerationOptions{},
                                 [&](const NSAny& value, NSRange run, bool&) {
                                     if (value.isNil())
                                         return;
                                     if (auto token = pastedToken(value, *context))
                                         tokens.emplace_back(run, std::move(token));
                                 });
    if (tokens.empty())
        return flattened;
    NSMutableAttributedString copied(flattened);
    for (const auto& [run, source] : tokens) {
        auto copy = SVInlineAttachment::newInlineAttachmentWithIdentifier({}, source->typeUTI(), note);
        if (!copy)
            continue;
        copy->setAltText(source->altText());
        copy->setTokenContentIdentifier(source->tokenContentIdentifier());
        copy->setParentAttachment(table);
        copied.addAttribute(NSAttachmentAttributeName,
                            NSAny(TTAttachment::make(copy->identifier(), copy->typeUTI())), run);
    }
    return NSAttributedString(copied);
}

// The cells of a copied table in the exported documents: the grid in column order (right to
// left: the first column is the rightmost), each cell's model attributes as the text system's,
// and the table's document as the attachment's contents.
std::optional<NSTextAttachmentExportContent> exportedTable(const NSTextAttachment& textAttachment) {
    const auto* base = dynamic_cast<const SVBaseTextAttachment*>(&textAttachment);
    auto attachment = base ? base->attachment() : nullptr;
    auto data = attachment ? attachment->mergeableData() : std::nullopt;
    if (!data || data->empty())
        return std::nullopt;
    // Read as the stored table is read: one past the cell limit is not read at all.
    auto document = SVAttachmentTableModel(attachment).storedDocument();
    if (!document || !*document)
        return std::nullopt;
    auto table = SVTable::makeWithDocument(std::move(**document));
    NSTextAttachmentExportContent content;
    content.contents = *data;
    content.fileType = kSVUTITable;
    content.mimeType = "application/octet-stream";
    content.fileName = "Table";
    content.rightToLeft = table->isRightToLeft();
    for (const auto& row : table->rowIdentifiers()) {
        std::vector<NSAttributedString> cells;
        for (const auto& column : table->columnIdentifiers())
            cells.push_back(TTAttributedStringForExport(table->attributedStringForColumnID(column, row)));
        content.rows.push_back(std::move(cells));
    }
    return content;
}

struct TableExportRegistration {
    TableExportRegistration() {
        NSTextAttachmentRegisterExporter(kSVUTITable, exportedTable);
        UTTypeDeclare(SVTablePasteboardUTI, {"public.data"}, {}, {}, "table");
    }
};
const TableExportRegistration tableExportRegistration;

} // namespace

// ---- Delete, cut, copy and paste of a selection ----

void SVTableAttachmentViewController::deleteSelection(const id& sender) {
    auto t = table();
    if (!t)
        return;
    const auto columns = t->columnsIntersectingWithColumns(_tableSelection->columns());
    const auto rows = t->rowsIntersectingWithRows(_tableSelection->rows());
    auto columnIndexes =
        SVTableIndexesOfIdentifiers(columns, [&](const NSUUID& c) { return t->columnIndexForIdentifier(c); });
    auto rowIndexes =
        SVTableIndexesOfIdentifiers(rows, [&](const NSUUID& r) { return t->rowIndexForIdentifier(r); });
    switch (_tableSelection->type()) {
    case SVTableAttachmentSelectionType::CellRange: {
        const bool everyRow = rows.size() == t->rowCount(), everyColumn = columns.size() == t->columnCount();
        // Contents go first; a second delete of what is then an empty span of whole columns or
        // rows removes them.
        if ((!everyRow && !everyColumn) || !isEmptyAt(*t, columnIndexes, rowIndexes))
            deleteSelectionCellContents();
        else if (everyRow)
            deleteColumns(columns);
        else
            deleteRows(rows);
        break;
    }
    case SVTableAttachmentSelectionType::Columns:
        if (isEmptyAt(*t, columnIndexes, allRows(*t)))
            deleteSelectedColumns(sender);
        else
            deleteSelectionCellContents();
        break;
    case SVTableAttachmentSelectionType::Rows:
        if (isEmptyAt(*t, allColumns(*t), rowIndexes))
            deleteSelectedRows(sender);
        else
            deleteSelectionCellContents();
        break;
    default:
        break;
    }
}

void SVTableAttachmentViewController::deleteSelectionCellContents() {
    auto t = table();
    if (!t)
        return;
    NSIndexSet columns = SVTableIndexesOfIdentifiers(
        _tableSelection->columns(), [&](const NSUUID& c) { return t->columnIndexForIdentifier(c); });
    NSIndexSet rows = SVTableIndexesOfIdentifiers(
        _tableSelection->rows(), [&](const NSUUID& r) { return t->rowIndexForIdentifier(r); });
    if (_tableSelection->type() == SVTableAttachmentSelectionType::Columns)
        rows = allRows(*t);
    else if (_tableSelection->type() == SVTableAttachmentSelectionType::Rows)
        columns = allColumns(*t);
    claimProviderDelegate();
    beginEditing();
    {
        SVTableColumnsEditing batch(*t);
        for (NSUInteger c : columns.allIndexes())
            for (NSUInteger r : rows.allIndexes())
                if (!t->stringForColumnID(t->identifierForColumnAtIndex(c), t->identifierForRowAtIndex(r))
                         .empty())
                    t->setAttributedString(NSAttributedString(), c, r);
    }
    endEditing();
    redrawAndSave();
}

void SVTableAttachmentViewController::copySelection(const id&) {
    // The base controller has no pasteboard to write.
}

void SVTableAttachmentViewController::cutSelection(const id&) {
    copySelection(selfController());
    deleteSelectionCellContents();
}

void SVTableAttachmentViewController::pasteIntoSelection(const id&) {
    auto t = table();
    if (!t)
        return;
    SVAssert(_tableSelection->type() != SVTableAttachmentSelectionType::Cell,
             "Not expecting a call to -pasteIntoSelection: when editing a cell.");
    // A single copied cell, or copied note text, pastes too: into the selection's top-left cell.
    // (Read as a table of one cell, it keeps its formats and tokens, which its plain text would
    // lose; a pasteboard carrying note data has no solo plain text to fall back on.)
    auto read = svTableOrCellFromPasteboard(pasteGrowthCheck(false));
    if (!read) {
        presentCellLimitRefusal(read.error());
        return;
    }
    auto source = std::move(*read);
    if (!source) {
        auto text = soloPlainTextStringFromPasteboard();
        if (!text)
            return;
        source = SVTable::make(replicaOf(*t));
        (void)source->insertRowAtIndex(0);
        (void)source->insertColumnAtIndex(0);
        source->setAttributedString(NSAttributedString(*text), 0, 0);
    }
    const NSUInteger C = t->columnCount(), R = t->rowCount();
    const auto& selectedColumns = _tableSelection->columns();
    const auto& selectedRows = _tableSelection->rows();
    NSUInteger c0 = selectedColumns.empty() ? 0 : t->columnIndexForIdentifier(selectedColumns.front());
    NSUInteger r0 = selectedRows.empty() ? 0 : t->rowIndexForIdentifier(selectedRows.front());
    if (c0 == NSNotFound || r0 == NSNotFound) {
        SVLog::ui().error("pasteIntoSelection: the selection is no longer in the table");
        return;
    }
    const NSUInteger selC = selectedColumns.empty() ? C : selectedColumns.size();
    const NSUInteger selR = selectedRows.empty() ? R : selectedRows.size();
    const NSUInteger srcC = source->columnCount(), srcR = source->rowCount();
    if (refusesCellLimit(C + (srcC > selC ? srcC - selC : 0), R + (srcR > selR ? srcR - selR : 0)))
        return;
    UndoGroup undo(undoManager());
    claimProviderDelegate();
    // The growth and the cells are one edit: one undo action that replays once and saves once.
    beginEditing();
    // A larger source widens and lengthens the table right after the selection: what lies beyond
    // moves aside rather than being overwritten.
    if (srcC > selC)
        (void)insertColumns(srcC - selC, c0 + selC);
    if (srcR > selR)
        for (const auto& row : t->insertRows(srcR - selR, r0 + selR))
            _rowHeightCache->addKey(row);
    if (srcC > selC || srcR > selR) {
        postChangeNotification(SVTableChangeKindTableChanged, std::nullopt);
        redraw(); // the paste saves once it is done
    }
    pasteTable(std::move(source), c0, r0, true);
    endEditing();
    undo.setActionName(kPasteActionName);
}

void SVTableAttachmentViewController::pasteTable(std::shared_ptr<SVTable> source, NSUInteger c0,
                                                 NSUInteger r0, bool shouldSetSelectionToPastedRange) {
    auto t = table();
    if (!source || !t || source->columnCount() == 0 || source->rowCount() == 0)
        return;
    const NSUInteger srcC = source->columnCount(), srcR = source->rowCount();
    auto a = attachment();
    claimProviderDelegate();
    beginEditing();
    {
        SVTableColumnsEditing editing(*t);
        std::vector<NSUUID> columns, rows;
        for (NSUInteger c = 0; c < srcC && c0 + c < t->columnCount(); ++c)
            columns.push_back(t->identifierForColumnAtIndex(c0 + c));
        for (NSUInteger r = 0; r < srcR && r0 + r < t->rowCount(); ++r)
            rows.push_back(t->identifierForRowAtIndex(r0 + r));
        // A source held by nothing else gives up each cell as it goes in: a large paste then holds
        // its cells once (the memory of the source's cells is taken again by the table's).
        const bool sourceIsOurs = source.use_count() == 1;
        t->setAttributedStrings(columns, rows, [&](NSUInteger c, NSUInteger r) {
            const NSUUID column = source->identifierForColumnAtIndex(c),
                         row = source->identifierForRowAtIndex(r);
            return cellTextForPaste(sourceIsOurs ? source->takeAttributedStringForColumnID(column, row)
                                                 : source->attributedStringForColumnID(column, row),
                                    a);
        });
    }
    // What is left of the source table (all of it, when it was shared) is let go before the save
    // below, which holds the table's stored form beside the table.
    source.reset();
    endEditing();
    if (auto manager = undoManager())
        manager->setActionName(kPasteActionName);
    const NSUInteger lastColumn = std::min(c0 + srcC, t->columnCount()) - 1;
    const NSUInteger lastRow = std::min(r0 + srcR, t->rowCount()) - 1;
    if (shouldSetSelectionToPastedRange) {
        std::vector<NSUUID> columns, rows;
        for (NSUInteger c = c0; c <= lastColumn; ++c)
            columns.push_back(t->identifierForColumnAtIndex(c));
        for (NSUInteger r = r0; r <= lastRow; ++r)
            rows.push_back(t->identifierForRowAtIndex(r));
        _tableSelection->selectCellRangeAtColumns(std::move(columns), std::move(rows));
        updateChrome();
    } else {
        beginEditingCellWithColumnID(t->identifierForColumnAtIndex(lastColumn),
                                     t->identifierForRowAtIndex(lastRow), SVTableCellLocationEnd);
    }
    save();
}

bool SVTableAttachmentViewController::pasteCellRange() {
    auto t = table();
    if (!t)
        return false;
    auto read = svTableFromPasteboard(pasteGrowthCheck(true));
    // A single copied cell is no table to fit in, but its text (with its formats and tokens) goes
    // in at the caret: as note text it would arrive as the attachment of a table that is gone.
    const bool oneCell = read && !*read && svTableDataFromPasteboard();
    if (oneCell)
        read = svTableOrCellFromPasteboard();
    if (!read) {
        presentCellLimitRefusal(read.error());
        return true; // taken, and refused: the text is not pasted into the cell either
    }
    auto source = std::move(*read);
    if (!source)
        return false;
    const bool hasRow = !_tableSelection->rows().empty(), hasColumn = !_tableSelection->columns().empty();
    SVAssert(hasRow, "Expected non-nil value for '%s'", "selectedRow");
    SVAssert(hasColumn, "Expected non-nil value for '%s'", "selectedColumn");
    if (!hasRow || !hasColumn)
        return false;
    const NSUUID columnID = _tableSelection->columns().front(), rowID = _tableSelection->rows().front();
    const NSUInteger c0 = t->columnIndexForIdentifier(columnID), r0 = t->rowIndexForIdentifier(rowID);
    if (c0 == NSNotFound || r0 == NSNotFound)
        return false;
    UndoGroup undo(undoManager());
    // Making space and the cells are one edit: one undo action that replays once.
    struct Editing {
        SVTableAttachmentViewController& controller;
        explicit Editing(SVTableAttachmentViewController& c) : controller(c) { controller.beginEditing(); }
        ~Editing() { controller.endEditing(); }
    } editing(*this);
    const auto cellByCell = oneCell ? std::optional<bool>(false) : makeSpaceToPasteSourceTable(*source);
    if (!cellByCell)
        return true; // refused: the table would pass the cell limit
    if (*cellByCell) {
        pasteTable(std::move(source), c0, r0, false);
        undo.setActionName(kPasteActionName);
        return true;
    }
    // The edited cell's row and column both hold text (or one cell was copied): the table
    // arrives as its text, at the caret.
    auto view = currentlyEditingTextView();
    auto storage = view ? view->columnTextStorage() : nullptr;
    if (!storage)
        return true;
    auto a = attachment();
    const NSAttributedString text = cellTextForPaste(source->joinedAttributedString(), a);
    const auto ranges = view->selectedRanges();
    const NSRange range = ranges.empty() ? view->selectedRange() : ranges.front();
    storage->setIsReadingSelectionFromPasteboard(true);
    storage->beginEditing();
    storage->replaceCharactersInRange(range, text);
    storage->endEditing();
    storage->setIsReadingSelectionFromPasteboard(false);
    view->setSelectedRange(NSMakeRange(range.location + text.length(), 0));
    undo.setActionName(kPasteActionName);
    save();
    updateCellSizeAtColumn(columnID, rowID, true);
    return true;
}

std::optional<SVTableAttachmentViewController::PasteSpace>
SVTableAttachmentViewController::spaceToPasteAtEditedCell(NSUInteger srcC, NSUInteger srcR) {
    auto t = table();
    if (!t || _tableSelection->columns().empty() || _tableSelection->rows().empty())
        return std::nullopt;
    const NSUInteger c0 = t->columnIndexForIdentifier(_tableSelection->columns().front());
    const NSUInteger r0 = t->rowIndexForIdentifier(_tableSelection->rows().front());
    if (c0 == NSNotFound || r0 == NSNotFound)
        return std::nullopt;
    const NSUInteger C = t->columnCount(), R = t->rowCount();
    PasteSpace space;
    if (isEmptyAt(*t, NSIndexSet(NSMakeRange(c0, srcC)), NSIndexSet(NSMakeRange(r0, srcR)))) {
        // Empty cells wait there; where the source reaches past the table's end, the table grows
        // at that end so that no pasted cell is lost.
        space.columnsAt = C, space.columnCount = c0 + srcC > C ? c0 + srcC - C : 0;
        space.rowsAt = R, space.rowCount = r0 + srcR > R ? r0 + srcR - R : 0;
    } else if (t->rowIsEmptyAtIndex(r0)) {
        NSUInteger k = 0;
        while (k < srcR && r0 + k < R && t->rowIsEmptyAtIndex(r0 + k))
            ++k;
        space.rowsAt = r0, space.rowCount = srcR - k;
        space.columnsAt = C, space.columnCount = srcC > C - c0 ? srcC - (C - c0) : 0;
    } else if (columnIsEmptyAtIndex(*t, c0)) {
        NSUInteger k = 0;
        while (k < srcC && c0 + k < C && columnIsEmptyAtIndex(*t, c0 + k))
            ++k;
        space.columnsAt = c0, space.columnCount = srcC - k;
        space.rowsAt = R, space.rowCount = srcR > R - r0 ? srcR - (R - r0) : 0;
    } else {
        space.cellByCell = false;
    }
    return space;
}

SVTableShapeCheck SVTableAttachmentViewController::pasteGrowthCheck(bool atEditedCell) {
    // Asked while the pasteboard is read, within the paste that makes it.
    return [self = this, atEditedCell](size_t srcC, size_t srcR) -> std::optional<NSError> {
        auto t = self->table();
        if (!t)
            return std::nullopt;
        const NSUInteger C = t->columnCount(), R = t->rowCount();
        NSUInteger columns = C, rows = R;
        if (atEditedCell) {
            // One cell is no table: its text goes into the edited cell.
            if (srcC < 2 && srcR < 2)
                return std::nullopt;
            const auto space = self->spaceToPasteAtEditedCell(srcC, srcR);
            if (!space)
                return std::nullopt;
            columns += space->columnCount, rows += space->rowCount;
        } else {
            const auto& selection = *self->_tableSelection;
            const NSUInteger selC = selection.columns().empty() ? C : selection.columns().size();
            const NSUInteger selR = selection.rows().empty() ? R : selection.rows().size();
            columns += srcC > selC ? srcC - selC : 0;
            rows += srcR > selR ? srcR - selR : 0;
        }
        if (!SVTableExceedsCellLimit(columns, rows))
            return std::nullopt;
        auto n = self->note();
        return SVTableCellLimitError(SVTableCellCount(columns, rows), n ? n->title() : "", true);
    };
}

std::optional<bool> SVTableAttachmentViewController::makeSpaceToPasteSourceTable(const SVTable& source) {
    auto t = table();
    if (!t)
        return false;
    SVAssert(_tableSelection->type() == SVTableAttachmentSelectionType::Cell,
             "Expected a cell editing selection when pasting a cell range");
    SVAssert(_tableSelection->columns().size() == 1, "Expected a single column in this selection");
    SVAssert(_tableSelection->rows().size() == 1, "Expected a single row in this selection");
    const auto space = spaceToPasteAtEditedCell(source.columnCount(), source.rowCount());
    if (!space)
        return false;
    const NSUInteger C = t->columnCount(), R = t->rowCount();
    const auto [columnsAt, columnCount, rowsAt, rowCount, cellByCell] = *space;
    claimProviderDelegate();
    beginEditing();
    if (refusesCellLimit(C + columnCount, R + rowCount)) {
        endEditing();
        return std::nullopt;
    }
    if (rowCount > 0)
        for (const auto& row : t->insertRows(rowCount, rowsAt))
            _rowHeightCache->addKey(row);
    if (columnCount > 0)
        (void)insertColumns(columnCount, columnsAt);
    if (rowCount > 0 || columnCount > 0) {
        postChangeNotification(SVTableChangeKindTableChanged, std::nullopt);
        redraw();
        if (!cellByCell)
            save(); // else the cells' paste saves once it is done
    }
    endEditing();
    return cellByCell;
}

void SVTableAttachmentViewController::didPasteOrDropTextForTableColumnTextView(
    const std::shared_ptr<SVTableColumnTextView>& view) {
    if (view)
        updateColumnWidthForColumn(view->columnID());
    save();
}

// ---- Writing the selection ----

namespace {
// The selected cells of each selection type: a range its columns and rows, columns all their
// rows, rows all their columns, and no selection (or the edited cell) the whole table.
void selectedCellIndexes(const SVTable& table, const SVTableAttachmentSelection& selection,
                         NSIndexSet& columns, NSIndexSet& rows) {
    auto columnIndexes = [&] {
        return SVTableIndexesOfIdentifiers(
            selection.columns(), [&](const NSUUID& c) { return table.columnIndexForIdentifier(c); });
    };
    auto rowIndexes = [&] {
        return SVTableIndexesOfIdentifiers(selection.rows(),
                                           [&](const NSUUID& r) { return table.rowIndexForIdentifier(r); });
    };
    switch (selection.type()) {
    case SVTableAttachmentSelectionType::CellRange:
        columns = columnIndexes(), rows = rowIndexes();
        break;
    case SVTableAttachmentSelectionType::Columns:
        columns = columnIndexes(), rows = allRows(table);
        break;
    case SVTableAttachmentSelectionType::Rows:
        columns = allColumns(table), rows = rowIndexes();
        break;
    default:
        columns = allColumns(table), rows = allRows(table);
        break;
    }
}
} // namespace

std::optional<NSData> SVTableAttachmentViewController::svTableDataForSelection() {
    auto t = table();
    if (!t)
        return std::nullopt;
    NSIndexSet columns, rows;
    selectedCellIndexes(*t, *_tableSelection, columns, rows);
    auto subtable = t->subtableForSelectionContainingColumnIndices(columns, rows);
    if (!subtable || subtable->columnCount() == 0 || subtable->rowCount() == 0)
        return std::nullopt;
    return subtable->document().archivedData();
}

namespace {
// Note text of one table attachment character: a new attachment object of the context holding
// the table data, in a body paragraph of the table's direction.
NSAttributedString noteTextOfTable(const std::optional<NSData>& data, bool rightToLeft,
                                   const std::shared_ptr<NSManagedObjectContext>& context) {
    if (!data || !context)
        return {};
    auto attachment = context->insertNewObject<SVAttachment>(kSVAttachmentEntityName);
    if (!attachment)
        return {};
    attachment->setIdentifier(NSUUID().UUIDString());
    attachment->setTypeUTI(kSVUTITable);
    attachment->setMergeableData(*data);
    auto textAttachment = SVTextAttachment::textAttachmentWithAttachment(attachment);
    if (!textAttachment) {
        context->deleteObject(attachment);
        return {};
    }
    // The model value the note text stores for the character.
    textAttachment->setTTAttachment(TTAttachment::make(attachment->identifier(), kSVUTITable));
    auto style = TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleBody);
    style->setWritingDirection(rightToLeft ? TTWritingDirectionRightToLeft : TTWritingDirectionLeftToRight);
    return NSAttributedString(
        std::u16string(1, NSAttachmentCharacter),
        {{NSAttachmentAttributeName, NSAny(std::static_pointer_cast<NSObject>(textAttachment))},
         {TTAttributeNameParagraphStyle, NSAny(style->copy())}});
}
} // namespace

NSAttributedString SVTableAttachmentViewController::attributedStringForTableSelectionInContext(
    const std::shared_ptr<NSManagedObjectContext>& context) {
    auto t = table();
    return t ? noteTextOfTable(svTableDataForSelection(), t->isRightToLeft(), context) : NSAttributedString();
}

namespace {
// Runs `use` on the context's queue with the selection's note text (made from table data read
// here, on the main thread), and lets its temporary attachment go afterwards.
void withNoteTextOfSelection(SVTableAttachmentViewController& controller,
                             const std::shared_ptr<NSManagedObjectContext>& context,
                             const std::function<void(const NSAttributedString& text)>& use) {
    auto t = controller.table();
    const auto data = controller.svTableDataForSelection();
    const bool rightToLeft = t && t->isRightToLeft();
    if (!context || !data)
        return;
    context->performBlockAndWait([&] {
        const NSAttributedString text = noteTextOfTable(data, rightToLeft, context);
        if (text.length() == 0)
            return;
        use(text);
        discardTemporaryAttachments(text, *context);
    });
}
} // namespace

std::optional<NSData> SVTableAttachmentViewController::dataForSelectionWithDocumentAttributes(
    const NSDictionary& documentAttributes) {
    const bool plain = NSDictionaryValue(documentAttributes, NSDocumentTypeDocumentOption).string() ==
                       std::optional<std::string>(NSPlainTextDocumentType);
    std::optional<NSData> result;
    withNoteTextOfSelection(*this, exportContext(attachment()), [&](const NSAttributedString& text) {
        auto storage = TTTextStorage::make(text, NSUUID().UUIDString());
        storage->setFilterSubstringAttributes(true);
        if (plain)
            storage->setFilterSubstringAttributesForPlainText(true);
        if (auto data =
                TTTextStorageDataFromRange(*storage, NSMakeRange(0, storage->length()), documentAttributes))
            result = std::move(*data);
    });
    return result;
}

std::optional<NSData>
SVTableAttachmentViewController::dataForSelectionOfType(const std::string& documentType) {
    return dataForSelectionWithDocumentAttributes({{NSDocumentTypeDocumentOption, NSAny(documentType)}});
}

std::optional<NSData> SVTableAttachmentViewController::webArchiveDataForSelection() {
    return dataForSelectionOfType(NSWebArchiveTextDocumentType);
}

std::optional<NSData> SVTableAttachmentViewController::htmlDataForSelection() {
    return dataForSelectionOfType(NSHTMLTextDocumentType);
}

std::optional<NSData> SVTableAttachmentViewController::RTFDataForSelection() {
    return dataForSelectionOfType(NSRTFDTextDocumentType);
}

std::optional<NSData> SVTableAttachmentViewController::plainTextDataForSelection() {
    return dataForSelectionWithDocumentAttributes(
        {{NSDocumentTypeDocumentOption, NSAny(NSPlainTextDocumentType)},
         {NSCharacterEncodingDocumentAttribute, NSAny(NSUTF8StringEncoding)}});
}

std::shared_ptr<SVNotePasteboardData> SVTableAttachmentViewController::customPasteboardDataForSelection() {
    auto a = attachment();
    if (!a)
        return nullptr;
    auto context = exportContext(a);
    auto persister = SVDataPersister::make(a->identifier(), true);
    std::optional<NSData> data;
    withNoteTextOfSelection(*this, context, [&](const NSAttributedString& text) {
        data = TT_serializeWithFlags(TTModelAttributedString(text), TTSerializationFlagPersistAttachments,
                                     persister, context);
    });
    if (!data || data->empty())
        return nullptr;
    return SVNotePasteboardData::make(std::move(*data), persister);
}

std::vector<std::pair<std::string, NSData>> SVTableAttachmentViewController::pasteboardItemsForSelection() {
    std::vector<std::pair<std::string, NSData>> items;
    auto add = [&](const std::string& type, std::optional<NSData> data) {
        if (data && !data->empty())
            items.emplace_back(type, std::move(*data));
    };
    add(UTTypeWebArchive.identifier(), webArchiveDataForSelection());
    add(UTTypeHTML.identifier(), htmlDataForSelection());
    add(UTTypeFlatRTFD.identifier(), RTFDataForSelection());
    add(UTTypeUTF8PlainText.identifier(), plainTextDataForSelection());
    add(SVTablePasteboardUTI, svTableDataForSelection());
    if (auto note = customPasteboardDataForSelection())
        add(SVNotePasteboardUTI, note->persistenceData());
    return items;
}

// ---- Reading the pasteboard ----

namespace {
// The note text of note pasteboard data, read without making anything in a note: attachments
// stay model values that name the attachments of the copy, whose data the persister carries.
struct PastedNoteText {
    NSAttributedString text;
    std::shared_ptr<SVDataPersister> persister;
};

std::optional<PastedNoteText> noteTextOf(const NSData& data) {
    auto payload = SVNotePasteboardData::pasteboardDataFromPersistenceData(data);
    if (!payload)
        return std::nullopt;
    auto text =
        TT_attributedStringWithData(payload->attributedStringData(), payload->dataPersister(), nullptr);
    if (!text)
        return std::nullopt;
    return PastedNoteText{std::move(*text), payload->dataPersister()};
}

// The record of the attachment at an attachment character of pasted note text.
const SVPersistedAttachment* recordAt(const PastedNoteText& pasted, NSUInteger index) {
    auto model = pasted.text.attribute(NSAttachmentAttributeName, index).object<TTAttachment>();
    return model && pasted.persister ? pasted.persister->recordForIdentifier(model->identifier()) : nullptr;
}

// The table of pasted note text: the table itself when the text is one table attachment, else
// the text made a table, with each table attachment as its cells' text and other attachments
// left out.
// A table past the cell limit is refused before it is built, naming the note pasted into.
std::expected<std::shared_ptr<SVTable>, NSError>
tableOfNoteText(const PastedNoteText& pasted, const std::shared_ptr<NSManagedObjectContext>& context,
                const std::string& replica, const std::string& noteTitle, const SVTableShapeCheck& check) {
    const NSAttributedString& text = pasted.text;
    if (text.length() == 1 && text.string()[0] == NSAttachmentCharacter)
        if (const auto* record = recordAt(pasted, 0);
            record && record->typeUTI == kSVUTITable && record->mergeableData) {
            auto document = SVTableVersionedDocument::fromDataWithinCellLimit(*record->mergeableData, replica,
                                                                              noteTitle, true, check);
            if (document)
                return SVTable::makeWithDocument(std::move(*document));
            if (document.error().code() == SVTableDocumentErrorTooManyCells)
                return std::unexpected(document.error());
        }
    NSMutableAttributedString flattened;
    const std::u16string& characters = text.string();
    NSUInteger start = 0;
    for (NSUInteger i = 0; i <= characters.size(); ++i) {
        if (i < characters.size() && characters[i] != NSAttachmentCharacter)
            continue;
        flattened.appendAttributedString(text.attributedSubstringFromRange(NSMakeRange(start, i - start)));
        if (i < characters.size())
            if (const auto* record = recordAt(pasted, i); record && record->typeUTI == kSVUTITable) {
                auto cells = SVTableJoinedAttributedString(*record);
                if (!cells)
                    return std::unexpected(cells.error());
                if (*cells)
                    flattened.appendAttributedString(**cells);
            }
        start = i + 1;
    }
    return SVAttachmentTableModel::tableFromAttributedString(NSAttributedString(flattened), context, replica,
                                                             noteTitle, check);
}
} // namespace

std::optional<NSAttributedString> SVTableAttachmentViewController::attributedStringFromPasteboard() {
    if (auto data = velloeDataFromPasteboard())
        if (auto pasted = noteTextOf(*data))
            return pasted->text;
    if (auto text = soloPlainTextStringFromPasteboard())
        return NSAttributedString(*text);
    return std::nullopt;
}

std::expected<std::shared_ptr<SVTable>, NSError>
SVTableAttachmentViewController::svTableFromPasteboard(const SVTableShapeCheck& check) {
    auto source = svTableOrCellFromPasteboard(check);
    // One cell is text, not a table; a table without cells pastes nothing.
    if (source && *source &&
        ((*source)->columnCount() == 0 || (*source)->rowCount() == 0 ||
         ((*source)->columnCount() < 2 && (*source)->rowCount() < 2)))
        return nullptr;
    return source;
}

std::expected<std::shared_ptr<SVTable>, NSError>
SVTableAttachmentViewController::svTableOrCellFromPasteboard(const SVTableShapeCheck& check) {
    auto t = table();
    if (!t)
        return nullptr;
    const std::string replica = replicaOf(*t);
    auto n = note();
    const std::string title = n ? n->title() : std::string();
    std::shared_ptr<SVTable> source;
    if (auto data = svTableDataFromPasteboard()) {
        auto document = SVTableVersionedDocument::fromDataWithinCellLimit(*data, replica, title, true, check);
        if (document)
            source = SVTable::makeWithDocument(std::move(*document));
        else if (document.error().code() == SVTableDocumentErrorTooManyCells)
            return std::unexpected(document.error());
        else
            SVLog::ui().error("Unreadable table on the pasteboard: %@",
                              document.error().localizedDescription());
    }
    auto a = attachment();
    auto context = a ? a->managedObjectContext() : nullptr;
    if (!source)
        if (auto data = velloeDataFromPasteboard())
            if (auto pasted = noteTextOf(*data)) {
                auto made = tableOfNoteText(*pasted, context, replica, title, check);
                if (!made)
                    return made;
                source = std::move(*made);
            }
    if (!source)
        if (auto text = soloPlainTextStringFromPasteboard()) {
            auto made = SVAttachmentTableModel::tableFromAttributedString(NSAttributedString(*text), context,
                                                                          replica, title, check);
            if (!made)
                return made;
            source = std::move(*made);
        }
    if (!source || source->columnCount() == 0 || source->rowCount() == 0)
        return nullptr;
    return source;
}

// ---- Whole-table commands ----

void SVTableAttachmentViewController::copyTable(const id& sender) {
    auto t = table();
    if (!t)
        return;
    const auto kept = _tableSelection->copy();
    _tableSelection->selectCellRangeAtColumns(t->columnIdentifiers(), t->rowIdentifiers());
    copySelection(sender);
    _tableSelection->setSelectionEqualTo(*kept);
}

void SVTableAttachmentViewController::convertTableToText(const id&) {
    auto keepAlive = selfController();
    auto t = table();
    auto layout = noteLayoutManager();
    auto a = attachment();
    if (!t || !layout || !a)
        return;
    const NSAttributedString text = t->joinedAttributedString();
    const NSRange range = layout->rangeForAttachment(a);
    auto note = noteTextView();
    auto storage = note ? std::dynamic_pointer_cast<TTTextStorage>(note->textStorage()) : nullptr;
    if (NSRangeIsNotFound(range) || !storage)
        return;
    _tableSelection->unselect();
    if (auto editing = currentlyEditingTextView())
        endCellEditingSessionWithTextView(editing);
    if (auto window = note->window())
        (void)window->makeFirstResponder(note);
    storage->beginEditing();
    storage->replaceCharactersInRange(range, text);
    storage->endEditing();
    note->didChangeText();
    note->setSelectedRange(NSMakeRange(range.location, text.length()));
}

namespace {
const std::string kCopyTableAction = "copyTable:";
const std::string kShareTableAction = "shareTable:";

// The actions that change the table, as the handle menus, the outline's menu and the whole-table
// commands send them; they act only while the note can change.
using TableAction = void (SVTableAttachmentViewController::*)(const id&);
const std::map<std::string, TableAction>& tableChangingActions() {
    static const std::map<std::string, TableAction> actions{
        {"convertTableToText:", &SVTableAttachmentViewController::convertTableToText},
        {"reverseTableColumnDirection:", &SVTableAttachmentViewController::reverseTableColumnDirection},
        {"addColumnBefore:", &SVTableAttachmentViewController::addColumnBefore},
        {"addColumnAfter:", &SVTableAttachmentViewController::addColumnAfter},
        {"addRowAbove:", &SVTableAttachmentViewController::addRowAbove},
        {"addRowBelow:", &SVTableAttachmentViewController::addRowBelow},
        {"deleteSelectedColumns:", &SVTableAttachmentViewController::deleteSelectedColumns},
        {"deleteSelectedRows:", &SVTableAttachmentViewController::deleteSelectedRows},
        {"deleteSelection:", &SVTableAttachmentViewController::deleteSelection},
    };
    return actions;
}
} // namespace

bool SVTableAttachmentViewController::respondsToAction(const std::string& selector) const {
    return selector == kCopyTableAction || selector == kShareTableAction ||
           tableChangingActions().contains(selector) ||
           SVAttachmentViewController::respondsToAction(selector);
}

bool SVTableAttachmentViewController::performAction(const std::string& selector, const id& sender) {
    if (selector == kCopyTableAction) {
        if (isTableUnreadable())
            return false; // its cells are not known: an empty table would be copied
        copyTable(sender);
    } else if (selector == kShareTableAction) {
        shareTable(sender);
    } else if (auto action = tableChangingActions().find(selector); action != tableChangingActions().end()) {
        if (!canEditTable())
            return false;
        (this->*(action->second))(sender);
    } else {
        return SVAttachmentViewController::performAction(selector, sender);
    }
    return true;
}

void SVTableAttachmentViewController::reverseTableColumnDirection(const id&) {
    auto t = table();
    if (!t)
        return;
    updateTableColumnDirectionForWritingDirection(t->isLeftToRight() ? TTWritingDirectionRightToLeft
                                                                     : TTWritingDirectionNatural);
}

void SVTableAttachmentViewController::updateTableColumnDirectionForWritingDirection(NSInteger direction) {
    auto t = table();
    if (!t)
        return;
    const bool toRightToLeft = direction == TTWritingDirectionRightToLeft;
    if (toRightToLeft == t->isRightToLeft())
        return;
    const std::vector<NSUUID> columns = _tableSelection->columns();
    std::vector<NSUUID> rows = _tableSelection->rows();
    if (rows.empty() && t->rowCount() > 0)
        rows.push_back(t->identifierForRowAtIndex(0));
    hideColumnRowButtons();
    claimProviderDelegate();
    beginEditing();
    t->reverseColumnDirection();
    // Every cell's paragraphs take the direction, with natural alignment.
    updateTableCellsWithDirection(static_cast<int32_t>(direction),
                                  NSIndexSet::indexSetWithIndexesInRange(NSMakeRange(0, t->columnCount())),
                                  NSIndexSet::indexSetWithIndexesInRange(NSMakeRange(0, t->rowCount())));
    endEditing();
    if (currentlyEditingTextView()) {
        setRowButton(nullptr);
        setColumnButton(nullptr);
        showButtonsAtColumns(columns, rows);
    }
    redrawAndSave();
    updateAttachmentParagraphForWritingDirection(direction);
}

void SVTableAttachmentViewController::updateAttachmentParagraphForWritingDirection(NSInteger direction) {
    auto note = noteTextView();
    auto storage = note ? std::dynamic_pointer_cast<TTTextStorage>(note->textStorage()) : nullptr;
    auto controller = storage ? std::dynamic_pointer_cast<SVTextController>(storage->styler()) : nullptr;
    if (!controller)
        return;
    const NSRange range = rangeOfTableInNote();
    if (NSRangeIsNotFound(range))
        return;
    const NSRange paragraph = NSString::paragraphRangeForRange(storage->string(), range);
    controller->setParagraphWritingDirectionInRange(paragraph, static_cast<int32_t>(direction), note);
}
