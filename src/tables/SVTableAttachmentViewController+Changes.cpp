// How a table controller records, saves and shares its changes: structural undo collected per
// edit group and replayed in reverse, cell undo per typed cell, saving into the store, merges
// from other replicas, the change notification between controllers of one table, and the
// structure edits (adding and deleting columns and rows) built on them.
#include "appkit/NSAlert.h"
#include "appkit/NSWindow.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUndoManager.h"
#include "tables/SVTableAccessibilityController.h"
#include "tables/SVTableAttachmentViewController.h"
#include "tables/SVTableColumnLayoutManager.h"
#include "tables/SVTableColumnRowButton.h"
#include "tables/SVTableContentView.h"
#include "tables/SVTableLayoutManager.h"
#include "tables/SVTableUndoTarget.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_support/SVAssert.h"
#include "velloe_support/SVLog.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVDimensionCaches.h"
#include "velloe_tables/SVTableCellLimit.h"
#include "velloe_tables/SVTableConstants.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager.h"
#include "ziravaz/SVMacBaseTextView.h"
#include <algorithm>
#include <fmt/format.h>
#include <unordered_set>

namespace {
// The items of `list` that `other` lacks, in `list`'s order (by a set: either list may hold the
// thousands of columns a wide paste adds).
std::vector<NSUUID> without(const std::vector<NSUUID>& list, const std::vector<NSUUID>& other) {
    const std::unordered_set<NSUUID> others(other.begin(), other.end());
    std::vector<NSUUID> out;
    for (const auto& item : list)
        if (!others.contains(item))
            out.push_back(item);
    return out;
}

// Adds to `list` the items of `more` it lacks, in order.
void addMissing(std::vector<NSUUID>& list, const std::vector<NSUUID>& more) {
    // The set also takes in each item as it is appended, so a duplicate within `more` goes in
    // once: [A, B] with [B, C, C] becomes [A, B, C].
    std::unordered_set<NSUUID> known(list.begin(), list.end());
    for (const auto& item : more)
        if (known.insert(item).second)
            list.push_back(item);
}

// Replaces the first "%lu" alone; a format without one comes back unchanged. "%lu rows" with 3
// gives "3 rows".
std::string formatCount(const std::string& format, size_t count) {
    std::string text = format;
    if (auto at = text.find("%lu"); at != std::string::npos)
        text.replace(at, 3, fmt::format("{}", count));
    return text;
}
} // namespace

// ---- Structural undo ----

void SVTableAttachmentViewController::addUndoCommandsForObject(const std::shared_ptr<NSObject>&,
                                                               std::function<void(SVTable& table)> block) {
    // The pair around the push makes a lone command a group of its own, registered at once by
    // endEditing(). Inside a group that is already open the count stays above zero, and the
    // command waits for the outermost endEditing().
    beginEditing();
    _undoCommands.push_back(std::move(block));
    endEditing();
}

// Closes one level of nesting and hands the collected commands over in one call when the outermost
// level closes. With a count of 2, the first call leaves 1 and returns; the second reaches 0 and
// registers. The count never goes below zero, so a surplus call does not upset later groups.
void SVTableAttachmentViewController::endEditing() {
    if (_editingCount > 0)
        --_editingCount;
    if (_editingCount > 0 || _undoCommands.empty())
        return;
    // The list is emptied before the undo manager is looked for: commands collected while there is
    // no manager or target are dropped, not carried over into the next group.
    auto commands = std::exchange(_undoCommands, {});
    auto manager = undoManager();
    if (!manager || !_undoTarget)
        return;
    _undoTarget->registerUndoCommands(*manager, std::move(commands));
}

void SVTableAttachmentViewController::replayUndoCommands(
    const std::vector<std::function<void(SVTable&)>>& commands) {
    auto t = table();
    if (!t)
        return;
    claimProviderDelegate();
    // The cell session ends before the state is recorded below, since the replay may remove the
    // very cell being edited.
    if (auto editing = currentlyEditingTextView())
        endCellEditingSessionWithTextView(editing);
    // A replay is treated like a merge from outside: the state is recorded here, and
    // tableAttachmentDidChange() finds out what was added, removed or moved, cleans the caches and
    // tells the other controllers. The commands therefore have to change nothing but the table.
    tableAttachmentWillChange();
    beginEditing();
    {
        // The commands run last to first, because each one undoes a step taken on top of those
        // before it: A, B, C are replayed as C, B, A. The block ends the batch on the column
        // storages before the group is closed and the changes are worked out.
        SVTableColumnsEditing columns(*t);
        for (auto it = commands.rbegin(); it != commands.rend(); ++it)
            (*it)(*t);
    }
    endEditing(); // the inverses of the replay: the redo (or, when redoing, the undo again)
    tableAttachmentDidChange();
    save();
}

// ---- Cell undo ----

void SVTableAttachmentViewController::columnTextStorageDidEditCell(const NSUUID& columnID,
                                                                   const NSUUID& rowID,
                                                                   const NSAttributedString& previousText) {
    // Attachments typed over or cut out of the cell go with it; those pasted back return.
    if (auto t = table())
        if (auto a = attachment(); a && a->managedObjectContext())
            SVMarkAttachmentsLeavingCellText(previousText, t->attributedStringForColumnID(columnID, rowID),
                                             *a->managedObjectContext());
    if (shouldPreventUndoCommands())
        return;
    saveAfterDelay();
    // A change made by an undo or a redo is turned away, because applyUndoGroup() registers its
    // inverse itself; a second registration would make one step of the user count as two.
    auto manager = undoManager();
    if (!manager || !_undoTarget || !manager->isUndoRegistrationEnabled() || manager->isUndoing() ||
        manager->isRedoing())
        return;
    // Typing on in the same cell belongs to the action its first change registered, as long as
    // that action is still the last one.
    if (_typingGroup && _typingGroup->columnID == columnID && _typingGroup->rowID == rowID &&
        _typingGroup->undoCount == manager->undoCount() && manager->groupingLevel() == 0)
        return;
    // Holds the whole text from before the first change, not the difference. If "a" is typed on to
    // "ab" and then "abc", the first change registers "a", the second matches the typing group and
    // returns above, and one undo brings back "a".
    SVTableCellEditingUndoGroup group{columnID, rowID, previousText, _tableSelection->copy()};
    auto target = _undoTarget;
    // The undo manager owns the block, so a strong reference to the manager in it would be a cycle
    // that keeps both alive.
    std::weak_ptr<NSUndoManager> weakManager = manager;
    manager->registerUndo(_undoTarget,
                          [target, group, weakManager] { target->applyUndoGroup(group, weakManager); });
    manager->setActionName(SVTableUndoActionTyping);
    // The count is read after the registration, so it includes this action. If 5 is stored and
    // something else is registered, the manager answers 6, the comparison above fails, and further
    // typing starts an action of its own.
    _typingGroup = TypingGroup{columnID, rowID, manager->undoCount()};
}

// Puts a cell's saved text back and registers the text it replaces as the inverse. A column or row
// deleted in the meantime ends it with nothing changed or registered. The saved selection decides
// the order: if it was a cell, editing starts there before the text is applied; otherwise the
// current cell session ends first, the text is applied, and the saved selection is restored
// afterwards.
void SVTableAttachmentViewController::applyUndoGroup(const SVTableCellEditingUndoGroup& group) {
    auto t = table();
    if (!t || !t->containsColumn(group.columnID) || !t->containsRow(group.rowID))
        return;
    claimProviderDelegate();
    auto manager = textViewManager();
    auto view = manager ? manager->textViewForColumn(group.columnID, true) : nullptr;
    // Without a text view for the column, the table's own storage takes the text, so the step does
    // not depend on the column being shown.
    auto storage = view ? view->columnTextStorage() : t->textStorageForColumn(group.columnID);
    if (!storage)
        return;
    auto apply = [&] {
        // Has to be read before the text is applied: it is the content of the inverse, and the
        // attachments that leave the cell are found by comparing it with the new text.
        const NSAttributedString current = t->attributedStringForColumnID(group.columnID, group.rowID);
        SVTableApplyCellText(*storage, group.rowID, group.text);
        if (auto a = attachment(); a && a->managedObjectContext())
            SVMarkAttachmentsLeavingCellText(current, group.text, *a->managedObjectContext());
        // The inverse of this step is what the undo manager's rule makes of it: the redo while
        // undoing, the undo while redoing.
        if (auto undo = undoManager(); undo && _undoTarget) {
            // Keeps the selection of the step it reverses, so undo and redo of one change take the
            // same path through the branches below.
            SVTableCellEditingUndoGroup inverse{group.columnID, group.rowID, current, group.tableSelection};
            auto target = _undoTarget;
            std::weak_ptr<NSUndoManager> weakManager = undo;
            undo->registerUndo(_undoTarget, [target, inverse, weakManager] {
                target->applyUndoGroup(inverse, weakManager);
            });
        }
        breakUndoCoalescing();
    };
    const bool groupIsCell =
        group.tableSelection && group.tableSelection->type() == SVTableAttachmentSelectionType::Cell;
    if (!groupIsCell) {
        if (auto editing = currentlyEditingTextView())
            endCellEditingSessionWithTextView(editing);
        apply();
        if (group.tableSelection)
            _tableSelection->setSelectionEqualTo(*group.tableSelection);
        updateChrome();
        auto note = noteTextView();
        if ((!group.tableSelection || group.tableSelection->type() == SVTableAttachmentSelectionType::None) &&
            note && note->isEditable()) {
            // Read after apply(), so the range covers the restored text and the caret lands at its
            // end: a cell at location 10 with 4 restored characters gets the caret at 14.
            const NSRange cell = storage->characterRangeForRowID(group.rowID);
            if (!NSRangeIsNotFound(cell))
                beginEditingCellWithColumnID(group.columnID, group.rowID, [cell](SVTableColumnTextView&) {
                    return NSMakeRange(NSMaxRange(cell), 0);
                });
        }
    } else {
        // Built for the comparison alone. If this cell is already the selection, editing is not
        // begun again, which would send the caret to the start of the cell.
        SVTableAttachmentSelection target;
        target.selectCellAtColumn(group.columnID, group.rowID);
        if (!(*_tableSelection == target) && view && view->isEditable())
            beginEditingCellWithColumnID(group.columnID, group.rowID, SVTableCellLocationStart);
        if (_tableSelection->type() == SVTableAttachmentSelectionType::Cell) {
            apply();
        } else {
            // Reached when no editor took the cell, for instance because the column's view is
            // missing or cannot be edited. The saved selection stands while the text is applied,
            // and nothing stays selected afterwards.
            _tableSelection->setSelectionEqualTo(*group.tableSelection);
            apply();
            _tableSelection->unselect();
        }
    }
    updateColumnWidthForColumn(group.columnID);
    save();
}

// ---- Saving ----

void SVTableAttachmentViewController::save() {
    if (!isNoteEditable())
        return;
    // Marked text is the unfinished input of an input method. Saving at once would write it to the
    // store half composed, so the provider is asked for a delayed save instead.
    if (tableAttachmentShouldDeferSave()) {
        saveAfterDelay();
        return;
    }
    saveAttachmentChangesInBackground(true);
}

bool SVTableAttachmentViewController::tableAttachmentShouldDeferSave() {
    auto editing = currentlyEditingTextStorage();
    return editing && editing->isEditingOrConvertingMarkedText(false);
}

void SVTableAttachmentViewController::saveAfterDelay() {
    if (auto provider = tableAttachmentProvider())
        provider->setNeedsSave();
}

void SVTableAttachmentViewController::redrawAndSave() {
    redraw();
    save();
}

// The provider writes every save of the table, also the delayed ones it times itself: it merges the
// table into the store, makes the attachment's text again and, for a table the note's title or
// snippet is read from, those too, then saves the context.
void SVTableAttachmentViewController::saveAttachmentChangesInBackground(bool background) {
    if (auto provider = tableAttachmentProvider())
        provider->save(background);
}

void SVTableAttachmentViewController::markAttachmentsInCells(bool isColumn, const NSUUID& columnOrRowID,
                                                             bool mark) {
    auto t = table();
    auto a = attachment();
    auto context = a ? a->managedObjectContext() : nullptr;
    // Needs the object context, so an attachment without one is left as it is. `mark` is passed on
    // unchanged: the same call sets the mark for deletion and takes it back.
    if (t && context)
        SVMarkAttachmentsInTableCellsForDeletion(*t, isColumn, columnOrRowID, *context, mark);
}

// ---- Merges and change notification ----

void SVTableAttachmentViewController::tableAttachmentWillChange() {
    auto t = table();
    if (!t)
        return;
    // The lists are added to, not replaced, until tableAttachmentDidChange() clears them. If this
    // runs twice before that, first with [A, B] and then with [B, C] in the table, the list is [A,
    // B, C], and the loss of A is still noticed.
    addMissing(_columnsBeforeMerge, t->columnIdentifiers());
    addMissing(_rowsBeforeMerge, t->rowIdentifiers());
    // A cell without a mergeable string is an empty one. The empty cells among the shown columns
    // and rows are noted here, so that those that gain text in the change can be found afterwards
    // without a walk over the whole table.
    if (auto manager = textViewManager())
        for (const auto& column : manager->columnIDs())
            for (const auto& row : manager->rowIDs())
                if (!t->mergeableStringForColumnID(column, row))
                    _visibleEmptyCellsBeforeMerge[column].insert(row);
    _tableSelectionBeforeMerge = _tableSelection ? _tableSelection->copy() : nullptr;
    _stringSelectionBeforeMerge.reset();
    // The text view may be asked on the main thread alone. After a call from another thread no
    // ranges are stored, and tableAttachmentDidChange() leaves the caret as it finds it.
    if (NSThread::isMainThread())
        if (auto editing = currentlyEditingTextView())
            _stringSelectionBeforeMerge = editing->selectedRanges();
}

// Compares the table with the state recorded by tableAttachmentWillChange() and brings this
// controller in line. The selection and caches let go of what was removed before the other
// controllers are told; then widths are measured, filled cells laid out, and the caret or cell
// editing restored. The recorded state is cleared on the way, so each change needs its own call of
// tableAttachmentWillChange() first.
void SVTableAttachmentViewController::tableAttachmentDidChange() {
    SVAssert(NSThread::isMainThread(), "Unexpected call from background thread");
    auto t = table();
    if (!t || !_tableSelection)
        return;
    const std::vector<NSUUID> columns = t->columnIdentifiers();
    const std::vector<NSUUID> rows = t->rowIdentifiers();
    // The lists are compared in order, so a mere move, [A, B] to [B, A], also enters this block,
    // with nothing added or removed.
    if (columns != _columnsBeforeMerge || rows != _rowsBeforeMerge) {
        const auto removedColumns = without(_columnsBeforeMerge, columns);
        const auto removedRows = without(_rowsBeforeMerge, rows);
        const auto previousColumns = _columnsBeforeMerge, previousRows = _rowsBeforeMerge;
        _tableSelection->removeColumns(removedColumns, removedRows);
        // The selection lay wholly in what was removed, so there is no cell left to edit and
        // editing moves out to the note. If nothing was selected before, the focus stays where it
        // is.
        if (_tableSelectionBeforeMerge &&
            _tableSelectionBeforeMerge->type() != SVTableAttachmentSelectionType::None &&
            _tableSelection->type() == SVTableAttachmentSelectionType::None)
            beginEditingNoteAtOffset(1);
        for (const auto& column : removedColumns) {
            cleanDeletedColumn(column);
            _visibleEmptyCellsBeforeMerge.erase(column);
        }
        for (const auto& row : removedRows)
            cleanDeletedRow(row);
        // Otherwise the loop over the empty cells further down would ask the table for cells of
        // rows it no longer has.
        for (auto& [column, emptyRows] : _visibleEmptyCellsBeforeMerge)
            for (const auto& row : removedRows)
                emptyRows.erase(row);
        const auto addedColumns = without(columns, previousColumns);
        const auto addedRows = without(rows, previousRows);
        for (const auto& row : addedRows)
            _rowHeightCache->addKey(row);
        // Removals are announced first, then insertions, then moves. The notices carry
        // identifiers, not indices, so a receiver does not have to work out how one change shifted
        // the positions of another.
        if (!removedColumns.empty())
            postChangeNotification(SVTableChangeKindColumnsRemoved, removedColumns);
        if (!removedRows.empty())
            postChangeNotification(SVTableChangeKindRowsRemoved, removedRows);
        if (!addedColumns.empty())
            postChangeNotification(SVTableChangeKindColumnsInserted, addedColumns);
        if (!addedRows.empty())
            postChangeNotification(SVTableChangeKindRowsInserted, addedRows);
        if (auto moved = SVTableMovedIdentifiers(previousColumns, columns); !moved.empty())
            postChangeNotification(SVTableChangeKindColumnsMoved, moved);
        if (auto moved = SVTableMovedIdentifiers(previousRows, rows); !moved.empty()) {
            postChangeNotification(SVTableChangeKindRowsMoved, moved);
            for (const auto& row : moved)
                _tableLayoutManager->updateForMovedRow(row);
        }
        if (!addedColumns.empty() || !removedColumns.empty()) {
            // Removed columns are invalidated together with the added ones, and all of this
            // happens before the first width is asked for, so the widths cached below are worked
            // out for the new set of columns.
            std::vector<NSUUID> changed = addedColumns;
            changed.insert(changed.end(), removedColumns.begin(), removedColumns.end());
            auto widths = _tableLayoutManager->columnWidthManager();
            (void)widths->invalidateWidthForColumns(changed);
            for (const auto& column : addedColumns)
                _columnWidthCache->setDimension(widths->widthOfColumn(column), column);
        }
        redraw();
    }
    _columnsBeforeMerge.clear();
    _rowsBeforeMerge.clear();
    // Cells that were shown empty and received text are laid out and measured.
    const auto emptyCells = std::exchange(_visibleEmptyCellsBeforeMerge, {});
    for (const auto& [column, emptyRows] : emptyCells)
        for (const auto& row : emptyRows)
            if (auto string = t->mergeableStringForColumnID(column, row)) {
                if (auto layout = _tableLayoutManager->columnLayoutManagerForColumn(column))
                    layout->ensureCellExistsAtRowID(row);
                // The cell was empty before, so its whole length is the change: 12 merged
                // characters are reported as 12.
                tableValueDidChangeAtColumnID(column, row, static_cast<NSInteger>(string->length()));
            }
    // If the selection came through unchanged, the ranges selected in the cell are put back. If it
    // changed but is still a cell, editing starts again in that cell. In other cases no editing is
    // begun here.
    if (_tableSelectionBeforeMerge && *_tableSelection == *_tableSelectionBeforeMerge) {
        if (_stringSelectionBeforeMerge)
            if (auto editing = currentlyEditingTextView()) {
                const NSUInteger length = editing->textStorage() ? editing->textStorage()->length() : 0;
                std::vector<NSRange> ranges;
                // The change may have shortened the column's text: if 8 characters are left, a
                // range that began at 10 has to be brought within them before the text view gets
                // it.
                for (const auto& range : *_stringSelectionBeforeMerge)
                    ranges.push_back(NSClampRange(range, length));
                editing->setSelectedRanges(ranges, NSSelectionAffinityDownstream, false);
            }
    } else if (_tableSelection->type() == SVTableAttachmentSelectionType::Cell) {
        beginEditingCellWithColumnID(_tableSelection->columns().front(), _tableSelection->rows().front(),
                                     preferredNavigationSelection());
    }
    _tableSelectionBeforeMerge.reset();
    _stringSelectionBeforeMerge.reset();
}

void SVTableAttachmentViewController::postChangeNotification(
    SVTableChangeKind kind, const std::optional<std::vector<NSUUID>>& uuids) {
    auto t = table();
    if (!t)
        return;
    // The posting controller travels with the notice so that it can recognise and skip its own;
    // the table goes along as the notification's object, by which receivers tell whether the
    // notice concerns them.
    NSDictionary userInfo{
        {SVTableAttachmentViewControllerKey, NSAny(std::static_pointer_cast<NSObject>(selfController()))},
        {SVTableAttachmentViewControllerChangeKindKey, NSAny(static_cast<NSUInteger>(kind))}};
    // With nullopt the key is left out altogether, and the receiver ends up with an empty list of
    // identifiers.
    if (uuids) {
        NSArray list;
        for (const auto& uuid : *uuids)
            list.push_back(NSAny(uuid.UUIDString()));
        userInfo[SVTableAttachmentViewControllerColumnOrRowUUIDsKey] = NSAny(std::move(list));
    }
    NSNotificationCenter::defaultCenter()->postNotification(
        NSNotification{SVTableAttachmentViewControllerDidChangeNotification,
                       NSAny(std::static_pointer_cast<NSObject>(t)), std::move(userInfo)});
}

void SVTableAttachmentViewController::tableAttachmentViewControllerDidChange(
    const NSNotification& notification) {
    auto t = table();
    if (!t || notification.objectAs<SVTable>() != t)
        return;
    // The poster has already updated its own caches and selection, so its own notice must not be
    // handled a second time.
    auto poster = NSDictionaryValue(notification.userInfo, SVTableAttachmentViewControllerKey).object();
    if (poster.get() == static_cast<NSObject*>(this))
        return;
    const auto kind = NSDictionaryValue(notification.userInfo, SVTableAttachmentViewControllerChangeKindKey)
                          .integerValue(-1);
    // The identifiers arrive as the strings that postChangeNotification() made of them; an entry
    // that cannot be read as a UUID is skipped.
    std::vector<NSUUID> uuids;
    if (const auto* list =
            NSDictionaryValue(notification.userInfo, SVTableAttachmentViewControllerColumnOrRowUUIDsKey)
                .array())
        for (const auto& item : *list)
            if (auto text = item.string())
                if (auto uuid = NSUUID::fromString(*text))
                    uuids.push_back(*uuid);
    if (!_columnWidthCache || !_tableLayoutManager)
        return;
    switch (kind) {
    case SVTableChangeKindColumnsInserted: {
        auto widths = _tableLayoutManager->columnWidthManager();
        for (const auto& column : uuids)
            _columnWidthCache->setDimension(widths->widthOfColumn(column), column);
        widths->invalidateAvailableWidth();
        break;
    }
    case SVTableChangeKindRowsInserted:
        // Goes through all rows of the table instead of `uuids`, because addRowAtIndex() posts
        // this kind without identifiers.
        for (const auto& row : t->rowIdentifiers())
            _rowHeightCache->addKey(row);
        break;
    case SVTableChangeKindColumnsRemoved:
    case SVTableChangeKindRowsRemoved: {
        // The table itself was changed by the poster. What is left to correct is this controller's
        // own selection and caches, and editing moves to the note if the selection vanished with
        // the removed items.
        const bool columns = kind == SVTableChangeKindColumnsRemoved;
        const bool hadSelection = _tableSelection->type() != SVTableAttachmentSelectionType::None;
        _tableSelection->removeColumns(columns ? uuids : std::vector<NSUUID>{},
                                       columns ? std::vector<NSUUID>{} : uuids);
        if (hadSelection && _tableSelection->type() == SVTableAttachmentSelectionType::None)
            beginEditingNoteAtOffset(1);
        for (const auto& uuid : uuids)
            columns ? cleanDeletedColumn(uuid) : cleanDeletedRow(uuid);
        break;
    }
    case SVTableChangeKindRowsMoved:
        for (const auto& row : uuids)
            _tableLayoutManager->updateForMovedRow(row);
        break;
    // Moved columns end up here: their order comes from the table, so no cache is changed and the
    // redraw below is enough.
    default:
        break;
    }
    redraw();
}

// ---- Structure edits ----

bool SVTableAttachmentViewController::refusesCellLimit(NSUInteger columns, NSUInteger rows) {
    // Callers pass the counts the edit would lead to, before they change anything: one more column
    // in a table of 4 by 10 is asked as 5 by 10, which is 50 cells. A true answer means the user
    // has been told and the caller must stop.
    if (!SVTableExceedsCellLimit(columns, rows))
        return false;
    auto n = note();
    presentCellLimitRefusal(
        SVTableCellLimitError(SVTableCellCount(columns, rows), n ? n->title() : "", true));
    return true;
}

void SVTableAttachmentViewController::presentCellLimitRefusal(const NSError& error) {
    SVLog::tables().error("Table change refused: %@", error.localizedDescription());
    auto alert = NSAlert::alertWithError(error);
    alert->setInformativeText("Nothing was changed.");
    alert->setAlertStyle(NSAlertStyle::Critical);
    auto v = viewIfLoaded();
    // With a window the alert is a sheet, and this method returns while it is still open. Without
    // one, runModal() blocks until the alert is dismissed.
    if (auto window = v ? v->window() : nullptr)
        alert->beginSheetModalForWindow(window, nullptr);
    else
        (void)alert->runModal();
}

void SVTableAttachmentViewController::addColumnBefore(const id&) {
    auto t = table();
    if (!t || _tableSelection->columns().empty())
        return;
    // Inserting at the index of the first selected column pushes the selection back by one;
    // addColumnAfter() uses the last one's index plus one. With columns 2 and 3 selected, the new
    // column goes to 2 or to 4.
    if (const NSUInteger index = t->columnIndexForIdentifier(_tableSelection->columns().front());
        index != NSNotFound)
        addColumnAtIndex(index);
}

void SVTableAttachmentViewController::addColumnAfter(const id&) {
    auto t = table();
    if (!t || _tableSelection->columns().empty())
        return;
    // NSNotFound has to be ruled out before 1 is added, or a column gone from the table would give
    // a meaningless index.
    if (const NSUInteger index = t->columnIndexForIdentifier(_tableSelection->columns().back());
        index != NSNotFound)
        addColumnAtIndex(index + 1);
}

void SVTableAttachmentViewController::addColumnToLeft(const id& sender) {
    auto t = table();
    // Left is a direction on the screen, before is one in the table's order. In a right-to-left
    // table the first column stands at the right, so the place to the left of the selection is the
    // one after it.
    if (t && t->isLeftToRight())
        addColumnBefore(sender);
    else
        addColumnAfter(sender);
}

void SVTableAttachmentViewController::addColumnToRight(const id& sender) {
    auto t = table();
    if (t && t->isLeftToRight())
        addColumnAfter(sender);
    else
        addColumnBefore(sender);
}

void SVTableAttachmentViewController::addRowAbove(const id&) {
    auto t = table();
    if (!t || _tableSelection->rows().empty())
        return;
    if (const NSUInteger index = t->rowIndexForIdentifier(_tableSelection->rows().front());
        index != NSNotFound)
        addRowAtIndex(index);
}

void SVTableAttachmentViewController::addRowBelow(const id&) {
    auto t = table();
    if (!t || _tableSelection->rows().empty())
        return;
    if (const NSUInteger index = t->rowIndexForIdentifier(_tableSelection->rows().back());
        index != NSNotFound)
        addRowAtIndex(index + 1);
}

// Inserts the columns and gives each a measured width in the cache. The cell limit, the undo
// group, the redraw and the save are left to the caller, as addColumnAtIndex() shows. The result
// holds the new identifiers and is empty when there is no table.
std::vector<NSUUID> SVTableAttachmentViewController::insertColumns(NSUInteger count, NSUInteger index) {
    auto t = table();
    if (!t)
        return {};
    claimProviderDelegate();
    const auto columns = t->insertColumns(count, index);
    auto widths = _tableLayoutManager->columnWidthManager();
    for (const auto& column : columns) {
        (void)widths->invalidateWidthForColumns({column});
        _columnWidthCache->setDimension(widths->widthOfColumn(column), column);
    }
    // One notice for all of them: every other controller of the table redraws once, not once a
    // column (a paste can add thousands).
    if (!columns.empty())
        postChangeNotification(SVTableChangeKindColumnsInserted, columns);
    return columns;
}

void SVTableAttachmentViewController::addColumnAtIndex(NSUInteger index) {
    auto t = table();
    if (!t || refusesCellLimit(t->columnCount() + 1, t->rowCount()))
        return;
    if (auto editing = currentlyEditingTextView())
        endCellEditingSessionWithTextView(editing);
    // The old cell's session is over before the group opens, and editing in the new column starts
    // before it closes, so the commands collected in between reach the undo manager together.
    beginEditing();
    const auto columns = insertColumns(1, index);
    redrawAndSave();
    if (!columns.empty() && t->rowCount() > 0)
        beginEditingCellWithColumnID(columns.front(), t->identifierForRowAtIndex(0),
                                     SVTableCellLocationStart);
    endEditing();
    // The name is set after endEditing(), because the action it belongs to is registered there.
    if (auto manager = undoManager())
        manager->setActionName(SVTableUndoActionAddColumn);
}

void SVTableAttachmentViewController::addRowAtIndex(NSUInteger index) {
    auto t = table();
    if (!t || refusesCellLimit(t->columnCount(), t->rowCount() + 1))
        return;
    willAddRow();
    if (auto editing = currentlyEditingTextView())
        endCellEditingSessionWithTextView(editing);
    claimProviderDelegate();
    beginEditing();
    const NSUUID row = t->insertRowAtIndex(index);
    // The row gets its key before the redraw; the other controllers add theirs when the notice
    // posted below reaches them.
    _rowHeightCache->addKey(row);
    redrawAndSave();
    postChangeNotification(SVTableChangeKindRowsInserted, std::nullopt);
    if (t->columnCount() > 0)
        beginEditingCellWithColumnID(t->identifierForColumnAtIndex(0), row, SVTableCellLocationStart);
    endEditing();
    if (auto manager = undoManager())
        manager->setActionName(SVTableUndoActionAddRow);
}

void SVTableAttachmentViewController::deleteColumnsOrRows(bool columns, const std::vector<NSUUID>& list) {
    auto t = table();
    if (!t)
        return;
    // Identifiers no longer in the table drop out here, so a list from an older selection can be
    // passed in; if none is left, nothing happens.
    const auto doomed = columns ? t->columnsIntersectingWithColumns(list) : t->rowsIntersectingWithRows(list);
    if (doomed.empty())
        return;
    // Removing all columns or all rows would leave a table without cells, so the table itself is
    // taken out of the note instead.
    if (doomed.size() == (columns ? t->columnCount() : t->rowCount())) {
        deleteTable(nullptr);
        return;
    }
    if (auto editing = currentlyEditingTextView())
        endCellEditingSessionWithTextView(editing);
    claimProviderDelegate();
    beginEditing();
    NSUInteger lowest = NSNotFound;
    {
        // Each column storage loses its rows' cells in one batch: its layout hears of it once.
        SVTableColumnsEditing batch(*t);
        // Each index is looked up just before its removal, because every removal shifts what
        // follows. Of five columns, deleting those at 2 and 3 removes index 2 twice; `lowest`
        // stays 2, and editing goes on at min(2, 3 - 1) = 2, the column that was at 4.
        for (const auto& identifier : doomed) {
            if (columns) {
                const NSUInteger index = t->columnIndexForIdentifier(identifier);
                t->removeColumnAtIndex(index);
                cleanDeletedColumn(identifier);
                lowest = std::min(lowest, index);
            } else {
                const NSUInteger index = t->rowIndexForIdentifier(identifier);
                t->removeRowAtIndex(index);
                cleanDeletedRow(identifier);
                lowest = std::min(lowest, index);
            }
        }
    }
    postChangeNotification(columns ? SVTableChangeKindColumnsRemoved : SVTableChangeKindRowsRemoved, doomed);
    if (columns)
        (void)_tableLayoutManager->columnWidthManager()->invalidateWidthForColumns(doomed);
    // Editing goes on beside what went: in the row (column) that the other handle stands for.
    const auto& otherHandle = columns ? _rowButton : _columnButton;
    // Read before the buttons are hidden, while the handle still stands for its row or column.
    // Without that handle, the selection is asked.
    const auto kept = otherHandle ? columnOrRowIdentifiersOf(*otherHandle)
                                  : (columns ? _tableSelection->rows() : _tableSelection->columns());
    hideColumnRowButtons();
    redrawAndSave();
    if (t->columnCount() > 0 && t->rowCount() > 0) {
        NSUUID column, row;
        if (columns) {
            column = t->identifierForColumnAtIndex(std::min(lowest, t->columnCount() - 1));
            row =
                !kept.empty() && t->containsRow(kept.front()) ? kept.front() : t->identifierForRowAtIndex(0);
        } else {
            column = !kept.empty() && t->containsColumn(kept.front()) ? kept.front()
                                                                      : t->identifierForColumnAtIndex(0);
            // The cap matters when the end of the table was deleted: with the last of four rows
            // gone, `lowest` is 3 but the highest index is now 2. The column is the one edited
            // before if it still exists, else the first.
            row = t->identifierForRowAtIndex(std::min(lowest, t->rowCount() - 1));
        }
        beginEditingCellWithColumnID(column, row, SVTableCellLocationEnd);
    }
    endEditing();
    // The name counts what was really deleted, which can be fewer than the identifiers passed in.
    if (auto manager = undoManager())
        manager->setActionName(formatCount(
            columns ? SVTableUndoActionDeleteColumns : SVTableUndoActionDeleteRows, doomed.size()));
}

void SVTableAttachmentViewController::deleteColumns(const std::vector<NSUUID>& columns) {
    deleteColumnsOrRows(true, columns);
}

void SVTableAttachmentViewController::deleteSelectedColumns(const id&) {
    deleteColumns(_tableSelection->columns());
}

void SVTableAttachmentViewController::deleteRows(const std::vector<NSUUID>& rows) {
    deleteColumnsOrRows(false, rows);
}

void SVTableAttachmentViewController::deleteSelectedRows(const id&) {
    deleteRows(_tableSelection->rows());
}

// Deletes the table's characters from the note text; the table's own columns and rows are not
// touched. The selection and the cell session end even if the table is then not found in the note,
// in which case the text stays as it is.
void SVTableAttachmentViewController::deleteTable(const id&) {
    _tableSelection->unselect();
    if (auto editing = currentlyEditingTextView())
        endCellEditingSessionWithTextView(editing);
    const NSRange range = rangeOfTableInNote();
    auto note = noteTextView();
    if (NSRangeIsNotFound(range) || !note)
        return;
    // The caret goes to the table's place and the note takes the keyboard focus before the
    // characters are removed, so neither is left in a view that goes away with the table.
    note->setSelectedRange(NSMakeRange(range.location, 0));
    if (auto window = note->window())
        (void)window->makeFirstResponder(note);
    auto storage = std::dynamic_pointer_cast<TTTextStorage>(note->textStorage());
    if (!storage)
        return;
    storage->beginEditing();
    storage->replaceCharactersInRange(range, std::u16string_view());
    storage->endEditing();
    // The storage was edited directly, so the text view has to be told, and it is told once the
    // edit is complete.
    note->didChangeText();
}

void SVTableAttachmentViewController::cleanDeletedColumn(const NSUUID& column) {
    // Drops what this controller holds for a column that has already left the table. Each part is
    // checked first, so the method also works on a controller that has made just some of them.
    if (_columnWidthCache)
        _columnWidthCache->removeKey(column);
    // Cell heights are kept by row and then by column, so a deleted column has to be removed from
    // each row's entry, while cleanDeletedRow() erases a single one.
    if (_cellHeightCache)
        for (auto& [row, heights] : *_cellHeightCache)
            if (heights)
                heights->removeKey(column);
    if (_tableLayoutManager)
        _tableLayoutManager->removeColumnLayoutManagerForColumn(column);
    if (_tableContentView)
        _tableContentView->setVerticalLinePosition(std::nullopt, column);
    if (_textViewManager)
        _textViewManager->removeColumn(column);
    if (_tableAXController)
        _tableAXController->invalidateAXElementsForColumnID(column);
}

void SVTableAttachmentViewController::cleanDeletedRow(const NSUUID& row) {
    if (_rowHeightCache)
        _rowHeightCache->removeKey(row);
    if (_cellHeightCache)
        _cellHeightCache->erase(row);
    if (_tableLayoutManager) {
        _tableLayoutManager->removeRowPosition(row);
        // The row is removed from the layout of each column the table still has; removed columns
        // lose their whole layout manager in cleanDeletedColumn().
        if (auto t = table())
            for (const auto& column : t->columnIdentifiers())
                if (auto layout = _tableLayoutManager->columnLayoutManagerForColumn(column))
                    layout->removeRow(row);
    }
    if (_tableContentView)
        _tableContentView->setHorizontalLinePosition(std::nullopt, row);
    if (_tableAXController)
        _tableAXController->invalidateAXElementsForRowID(row);
}

void SVTableAttachmentViewController::tableDidCreateColumnTextStorage(
    const std::shared_ptr<SVTableColumnTextStorage>& storage) {
    // As the delegate, this controller gets textStorageDidProcessEditing() for the new storage,
    // which is how attachments entering its cells are noticed.
    if (storage)
        storage->setDelegate(selfController());
}

void SVTableAttachmentViewController::textStorageDidProcessEditing(NSTextStorage& textStorage,
                                                                   NSTextStorageEditActions editedMask,
                                                                   NSRange editedRange, NSInteger delta) {
    (void)delta;
    auto* storage = dynamic_cast<SVTableColumnTextStorage*>(&textStorage);
    // Only characters bring tokens in (styling swaps a token's value for the one shown); a table
    // only shown changes nothing of the store.
    if (!storage || !(editedMask & NSTextStorageEditedCharacters) || !isNoteEditable())
        return;
    // The range is already given in the text as it stands after the edit, so the length difference
    // is not needed to find the new characters.
    SVTableFilterInlineAttachmentsInColumnTextStorage(attachment(), *storage, editedRange);
}

void SVTableAttachmentViewController::tableDidPopulateCellAtColumnIndex(NSUInteger columnIndex,
                                                                        NSUInteger rowIndex) {
    auto t = table();
    // The indices are checked against the table as it is now, since one past its end has no
    // identifier to look up.
    if (!t || !_tableLayoutManager || columnIndex >= t->columnCount() || rowIndex >= t->rowCount())
        return;
    // Searches the layout managers that already exist, so filling a cell does not by itself bring
    // one into being for a column that has not been laid out.
    if (auto layout =
            _tableLayoutManager->columnLayoutManagers().find(t->identifierForColumnAtIndex(columnIndex));
        layout != _tableLayoutManager->columnLayoutManagers().end() && layout->second)
        layout->second->ensureCellExistsAtRowID(t->identifierForRowAtIndex(rowIndex));
}
