// Highlights in a table's cells: the note's search pattern reaches the column layouts and the
// author highlight colour the grid; after a merge into a shared note, the text the merge brought
// into the tiled columns flashes.
#include "appkit/NSColor.h"
#include "foundation/NSNotificationCenter.h"
#include "tables/SVTableAttachmentViewController.h"
#include "tables/SVTableContentView.h"
#include "tables/SVTableLayoutManager.h"
#include "velloe_shared/SVNote.h"
#include "velloe_tables/SVTableCell.h"
#include "velloe_tables/SVTableColumnTextStorage.h"
#include "velloe_ui/SVAuthorHighlightsController.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager.h"

// ---- Search highlights and the highlight colour ----

void SVTableAttachmentViewController::applyHighlightColor(const std::shared_ptr<NSColor>& color) {
    const auto current = highlightColor();
    const bool same = current == color || (current && color && current->isEqual(*color));
    if (same)
        return;
    SVAttachmentViewController::setHighlightColor(std::shared_ptr<NSColor>(color));
    if (_tableContentView) {
        _tableContentView->setHighlightColor(color);
        _tableContentView->setNeedsLayout(true);
    }
}

void SVTableAttachmentViewController::setHighlightPatternRegex(std::shared_ptr<NSRegularExpression> regex) {
    SVAttachmentViewController::setHighlightPatternRegex(regex);
    if (_tableLayoutManager)
        _tableLayoutManager->setHighlightPatternRegex(regex);
}

// ---- Author highlights ----

void SVTableAttachmentViewController::observeNoteShowsAuthorHighlights() {
    auto note = this->note();
    if (_observingAuthorHighlights || !note)
        return;
    _observingAuthorHighlights = true;
    std::weak_ptr<SVTableAttachmentViewController> weak = selfController();
    NSNotificationCenter::defaultCenter()->addObserver(
        static_cast<const void*>(&_authorHighlightsObserverKey),
        SVNoteShowsAuthorHighlightsDidChangeNotification, NSAny(std::static_pointer_cast<NSObject>(note)),
        [weak](const NSNotification& notification) {
            if (auto me = weak.lock())
                me->noteShowsAuthorHighlightsDidChange(notification);
        });
}

void SVTableAttachmentViewController::noteShowsAuthorHighlightsDidChange(const NSNotification&) {
    if (auto manager = textViewManager())
        manager->updateAuthorHighlights();
}

void SVTableAttachmentViewController::willFlashAuthorHighlights() {
    auto t = table();
    // A snapshot not used yet stays: it is older, so it covers every change since.
    if (!t || _cellTimestampsBeforeMerge)
        return;
    SVTableCellTimestamps timestamps;
    timestamps.reserve(t->columnCount());
    t->enumerateCellObjectsInCellSelectionContainingColumnIndices(
        nullptr, nullptr, false, [&](const SVTableCellObject& cell, bool&) {
            auto& column = timestamps[t->identifierForColumnAtIndex(cell.columnIndex())];
            if (column.empty())
                column.reserve(t->rowCount());
            column[t->identifierForRowAtIndex(cell.rowIndex())] = cell.timestamp();
        });
    _cellTimestampsBeforeMerge = std::move(timestamps);
}

void SVTableAttachmentViewController::flashAuthorHighlightsIfNeeded() {
    auto note = this->note();
    if (!_cellTimestampsBeforeMerge || !note)
        return;
    // A note that is not shared has no one else's edits to show: its snapshot is dropped, so
    // that the next merge compares with the table as it is then.
    const auto snapshot = std::exchange(_cellTimestampsBeforeMerge, std::nullopt);
    if (!note->isSharedViaSkyvault())
        return;
    auto t = table();
    auto manager = textViewManager();
    auto layout = noteLayoutManager();
    auto noteStorage = layout ? std::dynamic_pointer_cast<TTTextStorage>(layout->textStorage()) : nullptr;
    auto textController =
        noteStorage ? std::dynamic_pointer_cast<SVTextController>(noteStorage->styler()) : nullptr;
    auto highlights = textController ? textController->authorHighlightsController() : nullptr;
    if (!t || !manager || !highlights)
        return;
    // Each tiled text view shows one column, named by its identifier (its place among the tiles
    // says nothing about its index in a right-to-left table).
    manager->enumerateTextViews([&](const std::shared_ptr<SVTableColumnTextView>& view, bool&) {
        auto storage = view->columnTextStorage();
        const NSUInteger column = t->columnIndexForIdentifier(view->columnID());
        if (!storage || column == NSNotFound)
            return;
        const NSIndexSet columns(column);
        const auto stamps = snapshot->find(view->columnID());
        std::vector<NSRange> changed;
        t->enumerateCellObjectsInCellSelectionContainingColumnIndices(
            &columns, nullptr, false, [&](const SVTableCellObject& cell, bool&) {
                const NSUUID rowID = t->identifierForRowAtIndex(cell.rowIndex());
                std::optional<SVTableStamp> before;
                if (stamps != snapshot->end())
                    if (auto found = stamps->second.find(rowID); found != stamps->second.end())
                        before = found->second;
                const NSRange cellRange = storage->existingCharacterRangeForRowID(rowID);
                if (NSRangeIsNotFound(cellRange))
                    return;
                cell.enumerateHighlightableRangesModifiedAfter(before, false, [&](NSRange range) {
                    changed.push_back(NSMakeRange(cellRange.location + range.location, range.length));
                });
            });
        if (changed.empty())
            return;
        const NSRange whole = NSMakeRange(0, storage->length());
        highlights->performHighlightUpdatesForRange(whole, *storage, [&] {
            for (const NSRange range : changed) {
                highlights->extendHighlightsForRange(range, *storage);
                highlights->flashHighlightsForRange(whole, 0.0f, *storage);
            }
        });
    });
}
