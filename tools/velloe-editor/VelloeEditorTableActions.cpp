/*
 * Drives the tables of a note in an editor session: scripted words become clicks, drags,
 * selections, formatting and conversions on a table's view controller, and the outcome is read
 * back as lines and JSON. An action on a table gets its controller through
 * VelloeEditorTableController, which lays the note out first, refuses a table that cannot be read,
 * acts, and then checks the result instead of relying on the call. The static state behind
 * seconds() holds the second controllers and the number of the table last acted on; reportTable,
 * registered once with the action list, describes that table after later actions.
 */
#include "VelloeEditorTableActions.h"
#include "VelloeEditorController.h"
#include "appkit/NSAccessibility.h"
#include "appkit/NSEvent.h"
#include "appkit/NSMenu.h"
#include "appkit/NSPasteboard.h"
#include "appkit/NSViewAnimation.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "coredata/CoreData.h"
#include "editor/SVMacTextView.h"
#include "foundation/NSJSONValue.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSString.h"
#include "foundation/NSUndoManager.h"
#include "tables/SVMTableAccessibilityTextViewProxyElement.h"
#include "tables/SVMacTableAttachmentViewController.h"
#include "tables/SVTableAccessibilityController.h"
#include "tables/SVTableColumnLayoutManager.h"
#include "tables/SVTableColumnRowButton.h"
#include "tables/SVTableColumnTextContainer.h"
#include "tables/SVTableContentView.h"
#include "tables/SVTableLayoutManager.h"
#include "tables/SVTableSelectionView.h"
#include "tables/SVTableTextViewManager.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVDimensionCaches.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableAttachmentProvider.h"
#include "velloe_tables/SVTableAttachmentSelection.h"
#include "velloe_tables/SVTableTextAttachment.h"
#include "velloe_ui/SVAccessibility.h"
#include "velloe_ui/SVInlineTextAttachment.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager.h"
#include <charconv>
#include <cmath>
#include <expected>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <map>

namespace {
using json = NSJSONValue;

// The second controllers of a session's tables, kept while the session's view lives.
struct SecondControllers {
    // Held weakly so that this static state does not keep a closed session's view alive. When
    // lock() does not give the current session's view, the entries belong to another session.
    std::weak_ptr<SVMacTextView> view;
    // Keyed by the table's position among the note's tables, counted from 0 in text order, the
    // same number the actions take.
    std::map<size_t, std::shared_ptr<SVMacTableAttachmentViewController>> controllers;
    // Set by clickTable, actingTableController and tableNamed, while dump-table, the handle drags
    // and hiding leave it alone. It is a position and not a table, so reportTable checks it
    // against the note's present tables; convertToText empties it.
    std::optional<size_t> clicked; // the table last clicked, reported after every action
};
// Never destroyed: the controllers it holds are not torn down after the store at exit.
SecondControllers& seconds() {
    static SecondControllers* state = new SecondControllers;
    return *state;
}

// Walks the attachment attribute over the whole text, so the result is in text order and a table's
// place in it is the number the actions take. Other attachments fail the cast and are not counted:
// with an image first and a table after it, the table is number 0. The list is built anew at each
// call, so a number has to be resolved again after an edit.
std::vector<std::shared_ptr<SVTableTextAttachment>> tablesOf(VelloeEditorSession& session) {
    std::vector<std::shared_ptr<SVTableTextAttachment>> tables;
    auto storage = session.view()->textStorage();
    if (!storage)
        return tables;
    storage->enumerateAttribute(NSAttachmentAttributeName, NSMakeRange(0, storage->length()),
                                NSAttributedStringEnumerationOptions{},
                                [&](const NSAny& value, NSRange, bool&) {
                                    if (auto table = value.object<SVTableTextAttachment>())
                                        tables.push_back(table);
                                });
    return tables;
}

// The table's undo goes into the editor's history (the host's undo manager).
void shareUndoManager(VelloeEditorSession& session) {
    auto storage = session.view()->ttTextStorage();
    // The session hands out a reference, while the storage's manager is compared and set as a
    // shared pointer, so the shared ownership is recovered from the object itself.
    auto manager = std::static_pointer_cast<NSUndoManager>(session.undoManager().shared_from_this());
    // VelloeEditorTableController comes through here at each lookup, so the manager is set only
    // where it differs.
    if (storage && storage->undoManager() != manager)
        storage->setUndoManager(manager);
}

// Accepts a whole decimal number and nothing else. from_chars takes no leading space or sign for
// an unsigned value and reports one too large for NSUInteger, and the end check refuses leftovers:
// "12" gives 12, while "", "-1" and "3x" give nothing.
std::optional<NSUInteger> parseIndex(const std::string& word) {
    NSUInteger value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size())
        return std::nullopt;
    return value;
}

// The column comes first, then the row. Cells are asked for by identifier, so both positions are
// translated first and must lie below columnCount() and rowCount(); the callers loop under those
// counts or have checked the index.
std::string cellText(const SVTable& table, NSUInteger column, NSUInteger row) {
    return NSUTF8(table.stringForColumnID(table.identifierForColumnAtIndex(column),
                                          table.identifierForRowAtIndex(row)));
}

// Gives one line for each row, with the cells quoted and a bar between them, so that a bar inside
// a cell's text can be told from a separator. The indent goes in front of the word "row", and a
// table without rows gives no lines.
std::vector<std::string> cellLines(const SVTable& table, const std::string& indent) {
    std::vector<std::string> lines;
    for (NSUInteger r = 0; r < table.rowCount(); ++r) {
        std::string line = fmt::format("{}row {}:", indent, r);
        for (NSUInteger c = 0; c < table.columnCount(); ++c)
            line += (c ? " | " : " ") + VelloeQuoted(cellText(table, c, r));
        lines.push_back(std::move(line));
    }
    return lines;
}

// Nested by row and then by column, so [1][0] is the first cell of the second row, although
// cellText takes the column first.
json cellJSON(const SVTable& table) {
    json rows = json::array();
    for (NSUInteger r = 0; r < table.rowCount(); ++r) {
        json row = json::array();
        for (NSUInteger c = 0; c < table.columnCount(); ++c)
            row.push_back(cellText(table, c, r));
        rows.push_back(std::move(row));
    }
    return rows;
}

// The tokens of the table's cells as the editor shows them, in column order: the cell, the text
// the token shows and the width its glyph is laid out at (the token's view takes that size).
struct ShownToken {
    NSUInteger column = 0, row = 0;
    std::string text;
    CGFloat width = 0;
};
// Reads the laid-out text and not the table's own strings: a column has one text storage for the
// cells of its rows, so a character's position has to be mapped back to a row. A column without a
// layout manager or storage is passed over, so the list covers what the editor has set up and can
// be shorter than what the table holds.
std::vector<ShownToken> shownTokens(SVTableAttachmentViewController& controller, const SVTable& table) {
    std::vector<ShownToken> tokens;
    auto layout = controller.tableLayoutManager();
    if (!layout)
        return tokens;
    for (NSUInteger c = 0; c < table.columnCount(); ++c) {
        auto column = layout->columnLayoutManagerForColumn(table.identifierForColumnAtIndex(c));
        auto storage = column ? column->columnTextStorage() : nullptr;
        if (!storage)
            continue;
        storage->enumerateAttribute(
            NSAttachmentAttributeName, NSMakeRange(0, storage->length()),
            NSAttributedStringEnumerationOptions{}, [&](const NSAny& value, NSRange run, bool&) {
                auto shown = value.object<SVInlineTextAttachment>();
                if (!shown)
                    return;
                // Only an attachment character is a token (an attribute a separator carries is not).
                const std::u16string& characters = storage->string();
                // A run of the attribute can cover more than one character, and each attachment
                // character in it is reported as a token of its own, so the run is walked
                // character by character.
                for (NSUInteger at = run.location; at < NSMaxRange(run); ++at) {
                    if (characters[at] != NSAttachmentCharacter)
                        continue;
                    // Layout is asked by glyph and not by character, so the single character is
                    // turned into its glyph range before its rectangle can be read.
                    const NSRange glyphs = column->glyphRangeForCharacterRange(NSMakeRange(at, 1));
                    const NSRect laidOut =
                        column->boundingRectForGlyphRange(glyphs, column->columnTextContainer());
                    // rowAtIndex answers with the row's identifier, which the table then turns
                    // into its present position.
                    tokens.push_back({c, table.rowIndexForIdentifier(storage->rowAtIndex(at, nullptr)),
                                      shown->displayText(), laidOut.size.width});
                }
            });
    }
    return tokens;
}

// Writes the selection with positions in place of identifiers. Columns 1 and 2 with rows 0 and 1
// come out as "cells 1,2 by 0,1", and a single cell as "cell 1,0". The numbers follow the order of
// the selection's own lists and are not sorted; a selection of columns or of rows prints its own
// axis alone.
std::string selectionText(const SVTable& table, const SVTableAttachmentSelection& selection) {
    auto indexes = [](const std::vector<NSUUID>& ids, const std::function<NSUInteger(const NSUUID&)>& index) {
        std::string out;
        // An item gone from the table (removed by a merge) is said to be, not given a number.
        for (const auto& id : ids) {
            const NSUInteger at = index(id);
            out +=
                (out.empty() ? "" : ",") + (at == NSNotFound ? std::string("gone") : fmt::format("{}", at));
        }
        return out;
    };
    const auto columns =
        indexes(selection.columns(), [&](const NSUUID& c) { return table.columnIndexForIdentifier(c); });
    const auto rows =
        indexes(selection.rows(), [&](const NSUUID& r) { return table.rowIndexForIdentifier(r); });
    switch (selection.type()) {
    case SVTableAttachmentSelectionType::Cell:
        return fmt::format("cell {},{}", columns, rows);
    case SVTableAttachmentSelectionType::Columns:
        return fmt::format("columns {}", columns);
    case SVTableAttachmentSelectionType::Rows:
        return fmt::format("rows {}", rows);
    case SVTableAttachmentSelectionType::CellRange:
        return fmt::format("cells {} by {}", columns, rows);
    default:
        return "none";
    }
}

// An empty list gives a dash, so a report with no history still has something after its label, as
// in "undo: -".
std::string namesText(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names)
        out += (out.empty() ? "" : ", ") + VelloeQuoted(name);
    return out.empty() ? "-" : out;
}

// The table and its text as the store holds them now, read through a context of its own after
// the pending save of the controller and the worker's queue are done.
struct StoredTable {
    std::shared_ptr<SVTable> table;
    std::string summary;
};
// Uses a fresh context on the same coordinator, so that unsaved changes in the editor's contexts
// cannot pass for stored ones. The pending save must be flushed by the caller first, as dumpTable
// does; this function only waits for the worker. It gives nothing when there is no shared context,
// when the store has no such attachment, or when the attachment yields no table.
std::optional<StoredTable> storedTable(const std::string& attachmentIdentifier) {
    auto noteContext = SVNoteContext::sharedContext();
    if (!noteContext)
        return std::nullopt;
    // performBlockAndWait with an empty block returns after the blocks queued ahead of it on the
    // worker's queue have run, so a save already waiting there is finished before the read.
    if (auto worker = noteContext->workerManagedObjectContext())
        worker->performBlockAndWait([] {});
    auto context = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
    context->setPersistentStoreCoordinator(noteContext->persistentStoreCoordinator());
    std::optional<StoredTable> stored;
    // The context has a private queue, so its objects may be used only inside this block. What
    // leaves it is the table and a plain string.
    context->performBlockAndWait([&] {
        auto attachment = SVAttachment::attachmentWithIdentifier(attachmentIdentifier, *context);
        if (!attachment)
            return;
        auto table = SVAttachmentTableModel::make(attachment)->table();
        if (table)
            stored = StoredTable{*table, attachment->summary().value_or("")};
    });
    return stored;
}

// Why table `index` takes no action: a stored table that cannot be read is shown empty and
// read-only and stays as it is stored, so no action may change, copy or convert it.
std::optional<std::string> unreadableTable(const SVTableAttachmentViewController& controller, size_t index) {
    auto provider = controller.tableAttachmentProvider();
    if (!provider || !provider->unreadableError())
        return std::nullopt;
    return fmt::format("table {} cannot be read ({}); it is shown read-only and left as stored", index,
                       provider->unreadableError()->localizedDescription());
}

// A user scrolls a cell into view before clicking it (or its row's or column's handle): the rows
// and columns there are then tiled. A cell off the tiles has an estimated place until they are
// measured, so the scroll is taken again from the measured place while that moves. Answers the
// cell's frame in the table's content coordinates.
NSRect scrollCellIntoView(VelloeEditorSession& session, SVTableAttachmentViewController& controller,
                          const NSUUID& columnID, const NSUUID& rowID) {
    auto manager = controller.textViewManager();
    NSRect cell{};
    // At most four rounds, so a place that keeps moving cannot hold the loop. Round 0 has nothing
    // to compare with and scrolls; a later round stops once the place equals the one last scrolled
    // to. A cell first placed at y 900 and then measured at 940 is scrolled to twice, and the
    // third look, still 940, ends the loop. Without a text view manager the answer is an empty
    // rectangle.
    for (int step = 0; manager && step < 4; ++step) {
        manager->ensureCellPositionForColumn(columnID, rowID);
        const NSRect place = manager->frameOfCell(columnID, rowID);
        if (step > 0 && place == cell)
            break;
        cell = place;
        controller.scrollToRect(cell, false, nullptr);
        // Updates that the scroll put on the main queue have to run before the next round reads
        // the frame, or it would compare two stale places.
        session.runMainQueue();
    }
    return cell;
}

// The words, the table, its readability, the cell's bounds and the note's editability are checked
// in that order before the click, so a refused action has clicked nothing. The click goes through
// the controller's own tap entry, and the selection is then compared with the cell asked for.
// words[0] to words[2] are read without a check of their number, which the action's entry fixes at
// three.
VelloeEditorActionResult clickTable(VelloeEditorSession& session, const std::vector<std::string>& words) {
    auto index = parseIndex(words[0]);
    if (!index || words[1] != "--cell")
        return VelloeEditorActionResult::failure("click-table takes N --cell C,R");
    // Without a comma both parts stay empty and the word is refused. "2,1" is column 2, row 1, and
    // "2," fails because its second part is no number.
    const auto comma = words[2].find(',');
    auto column = comma == std::string::npos ? std::nullopt : parseIndex(words[2].substr(0, comma));
    auto row = comma == std::string::npos ? std::nullopt : parseIndex(words[2].substr(comma + 1));
    if (!column || !row)
        return VelloeEditorActionResult::failure(fmt::format("bad cell {} (C,R)", VelloeQuoted(words[2])));
    auto controller = VelloeEditorTableController(session, *index);
    if (!controller)
        return VelloeEditorActionResult::failure(
            fmt::format("the note has {} tables; there is no table {}", tablesOf(session).size(), *index));
    if (auto unreadable = unreadableTable(*controller, *index))
        return VelloeEditorActionResult::failure(*unreadable);
    (void)VelloeEditorSecondTableController(session, *index);
    // Remembered before the cell is checked, so a refusal over a bad cell still leaves reportTable
    // describing this table. The call above has already tied the shared state to this session's
    // view, which reportTable looks for.
    seconds().clicked = *index;
    auto table = controller->table();
    if (*column >= table->columnCount() || *row >= table->rowCount())
        return VelloeEditorActionResult::failure(
            fmt::format("the table has {} columns and {} rows; no cell {},{}", table->columnCount(),
                        table->rowCount(), *column, *row));
    // Identifiers are used from here on, because they keep naming the same column and row if
    // positions change while the main queue is drained.
    const NSUUID columnID = table->identifierForColumnAtIndex(*column),
                 rowID = table->identifierForRowAtIndex(*row);
    if (!controller->isNoteEditable())
        return VelloeEditorActionResult::failure("the note cannot be changed; its table cannot be edited");
    const NSRect cell = scrollCellIntoView(session, *controller, columnID, rowID);
    // Near the cell's trailing edge, as a click after its text.
    const CGFloat x = table->isRightToLeft() ? NSMinX(cell) + 1 : NSMaxX(cell) - 1;
    // The point is one point inside the trailing edge and halfway down the row: a cell from x 100
    // to 180 is clicked at 179, or at 101 in a right-to-left table, whose trailing edge is the
    // left one.
    controller->tappedTableAtLocation(NSMakePoint(x, NSMidY(cell)));
    session.runMainQueue();
    // A click that found no cell changes nothing: said so, so that no typing after it is taken
    // for typing into the cell.
    auto selection = controller->tableSelection();
    // The type and both lists have to match exactly, so a click that ended in a neighbouring cell
    // is refused as well as one that selected nothing.
    if (!selection || selection->type() != SVTableAttachmentSelectionType::Cell ||
        selection->columns() != std::vector<NSUUID>{columnID} ||
        selection->rows() != std::vector<NSUUID>{rowID})
        return VelloeEditorActionResult::failure(
            fmt::format("the click found no cell at {},{}; nothing was selected", *column, *row));
    // No lines of its own are needed here, since the registered reporter adds the table's shape
    // and selection after the action.
    return VelloeEditorActionResult{};
}

// After every action: the clicked table's shape, what is selected, and the row of the edited
// cell.
std::vector<std::string> reportTable(VelloeEditorSession& session) {
    auto& state = seconds();
    // state.view is set where the second controllers are made, so a number left over from another
    // session's view prints nothing in this one.
    if (!state.clicked || state.view.lock() != session.view())
        return {};
    const auto tables = tablesOf(session);
    auto layout = std::dynamic_pointer_cast<SVLayoutManager>(session.view()->layoutManager());
    // The list is read afresh, so the remembered number can now be past its end, such as 1 after
    // the second of two tables was deleted. The report says so and does not index out of range.
    if (*state.clicked >= tables.size() || !layout)
        return {fmt::format("table {}: no longer in the note", *state.clicked)};
    // This runs after every action, so it looks for a controller that exists and does not have one
    // made. A table without one is passed over in silence.
    auto controller = std::dynamic_pointer_cast<SVMacTableAttachmentViewController>(
        layout->viewControllerForTextAttachmentNoCreate(tables[*state.clicked]));
    auto table = controller ? controller->table() : nullptr;
    if (!table)
        return {};
    auto selection = controller->tableSelection();
    std::vector<std::string> lines{fmt::format("table {}: {} columns, {} rows; selection {}", *state.clicked,
                                               table->columnCount(), table->rowCount(),
                                               selectionText(*table, *selection))};
    // Only the first selected row is printed, however large the range is, and a selection that
    // lists no rows prints none.
    if (!selection->rows().empty()) {
        const NSUInteger r = table->rowIndexForIdentifier(selection->rows().front());
        // The identifier can name a row that has left the table. NSNotFound must not reach
        // cellText, which expects a valid position.
        if (r != NSNotFound) {
            std::string line = fmt::format("  row {}:", r);
            for (NSUInteger c = 0; c < table->columnCount(); ++c)
                line += (c ? " | " : " ") + VelloeQuoted(cellText(*table, c, r));
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

// The limit counts bytes, not characters, and the three dots come on top of it, so a cut text can
// be limit + 3 bytes long.
std::string shortened(const std::string& text, size_t limit) {
    if (text.size() <= limit)
        return text;
    // Steps back while the byte at the cut is a continuation byte (10xxxxxx). With a limit of 4
    // and one character in bytes 3 to 5, byte 4 is such a byte, so the cut falls back to 3 and
    // that character is dropped whole.
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut; // never inside a UTF-8 sequence
    return text.substr(0, cut) + "...";
}

// Builds lines and JSON side by side: first what the editor shows, then what accessibility was
// told, the cell's checks and the undo names, and last the stored copy. It leaves traces: it has
// the accessibility element made, clears the posted notifications, writes the pending save and may
// create the second controller. If that save fails, the failure is returned in place of everything
// gathered up to then.
VelloeEditorActionResult dumpTable(VelloeEditorSession& session, const std::vector<std::string>& words) {
    auto index = words.empty() ? std::optional<NSUInteger>(0) : parseIndex(words[0]);
    if (!index)
        return VelloeEditorActionResult::failure("dump-table takes an optional table number");
    auto controller = VelloeEditorTableController(session, *index);
    if (!controller)
        return VelloeEditorActionResult::failure(
            fmt::format("the note has {} tables; there is no table {}", tablesOf(session).size(), *index));
    if (auto unreadable = unreadableTable(*controller, *index))
        return VelloeEditorActionResult::failure(*unreadable);
    auto table = controller->table();
    VelloeEditorActionResult result;
    json out = json::object();
    result.lines.push_back(fmt::format("table {}: {} columns, {} rows{}", *index, table->columnCount(),
                                       table->rowCount(), table->isRightToLeft() ? ", right to left" : ""));
    for (auto& line : cellLines(*table, "  "))
        result.lines.push_back(std::move(line));
    out["cells"] = cellJSON(*table);
    {
        json tokensOut = json::array();
        for (const auto& token : shownTokens(*controller, *table)) {
            result.lines.push_back(fmt::format("  token at {},{}: {}, {:g} points wide", token.column,
                                               token.row, VelloeQuoted(token.text), token.width));
            tokensOut.push_back(
                {{"column", token.column}, {"row", token.row}, {"text", token.text}, {"width", token.width}});
        }
        out["tokens"] = tokensOut;
    }
    const std::string selection = selectionText(*table, *controller->tableSelection());
    std::string caret;
    if (auto editing = controller->currentlyEditingTextView()) {
        const NSRange cell = editing->currentCellRange(), selected = editing->selectedRange();
        // The selection counts from the start of the column's text, so the cell's start is taken
        // off: a caret at 12 in a cell that starts at 10 is printed as 2. The min keeps the
        // unsigned subtraction from wrapping; a caret at 5 before that same cell gives 5 - 5 = 0.
        caret = fmt::format(", text {{{}, {}}} in the cell",
                            selected.location - std::min(selected.location, cell.location), selected.length);
    }
    result.lines.push_back(fmt::format("selection: {}{}", selection, caret));
    out["selection"] = selection;
    // What assistive technologies were told since the last dump, and on which element. The dump
    // reads the table as one of them does (its element is made on a client's first request).
    {
        (void)controller->tableAccessibilityElement();
        auto ax = controller->tableAXController();
        auto proxy = ax ? std::static_pointer_cast<NSObject>(ax->textViewProxyElement()) : nullptr;
        // An ordered map, so the counts print sorted by their text and not in the order they were
        // posted, which keeps two dumps comparable.
        std::map<std::string, size_t> told;
        for (const auto& posted : NSAccessibilityPostedNotifications()) {
            // Posted elements are held weakly, and one destroyed since the posting is left out.
            auto element = posted.element.lock();
            if (!element)
                continue;
            // A notification on an element other than these three is not counted, yet it is
            // cleared below with the rest.
            std::string where;
            if (proxy && element == proxy)
                where = "the cell's text proxy";
            else if (std::dynamic_pointer_cast<SVTableColumnTextView>(element))
                where = "a column text view";
            else if (element == std::static_pointer_cast<NSObject>(session.view()))
                where = "the note's text view";
            else
                continue;
            ++told[fmt::format("{} on {}", posted.name, where)];
        }
        // The call names no table, so the next dump, even of a different table, counts only what
        // is posted from here on.
        NSAccessibilityClearPostedNotifications();
        std::string line = "accessibility told:";
        json toldOut = json::object();
        for (const auto& [what, count] : told) {
            // The line ends in a colon only while nothing has been added, which is how the first
            // entry goes without a comma. Later the line ends in a count.
            line += fmt::format("{} {} x{}", line.back() == ':' ? "" : ",", what, count);
            toldOut[what] = count;
        }
        result.lines.push_back(told.empty() ? line + " nothing" : line);
        out["accessibilityTold"] = toldOut;
        // Where assistive technologies are told the cells are: a cell's frame takes its left and
        // width from its column and its top and height from its row, so the first row and the
        // first column show every cell's edges. Each must lie inside the table.
        auto grid = controller->tableContentView();
        if (ax && grid && table->columnCount() > 0 && table->rowCount() > 0) {
            // The grid's bounds are converted to screen coordinates, the space in which the cells'
            // frames are answered, so the two can be compared directly.
            const NSRect whole = NSAccessibilityFrameInView(grid, grid->bounds());
            std::vector<std::string> outside;
            auto check = [&](NSUInteger column, NSUInteger row) {
                const NSRect cell = ax->frameInScreenSpaceForCellWithColumnID(
                    table->identifierForColumnAtIndex(column), table->identifierForRowAtIndex(row));
                if (!NSContainsRect(whole, cell))
                    outside.push_back(fmt::format("{},{} at {}", column, row, NSStringFromRect(cell)));
            };
            for (NSUInteger c = 0; c < table->columnCount(); ++c)
                check(c, 0);
            // Starts at row 1 because cell 0,0 was checked with the first row. A table of 3
            // columns and 4 rows takes 3 + 3 = 6 checks where visiting each cell would take 12.
            for (NSUInteger r = 1; r < table->rowCount(); ++r)
                check(0, r);
            std::string frames =
                fmt::format("accessibility frames: the table at {}; ", NSStringFromRect(whole));
            // The count covers the checked cells, those of the first row and first column. The
            // line lists at most five of them and marks that there are more; the JSON member
            // carries the full count.
            if (outside.empty())
                frames += "every cell inside it";
            else
                frames += fmt::format(
                    "{} cells outside it: {}{}", outside.size(),
                    fmt::join(outside.begin(), outside.begin() + std::min<size_t>(5, outside.size()), "; "),
                    outside.size() > 5 ? "; ..." : "");
            result.lines.push_back(frames);
            out["accessibilityCellsOutside"] = outside.size();
        }
    }
    // How the edited cell checks what is typed (the note's switches).
    if (auto editing = controller->currentlyEditingTextView()) {
        // These settings belong to the text view of the cell being edited, so without one neither
        // the line nor the JSON member is written.
        const std::vector<std::pair<std::string, bool>> checks = {
            {"spelling", editing->isContinuousSpellCheckingEnabled()},
            {"grammar", editing->isGrammarCheckingEnabled()},
            {"text replacement", editing->isAutomaticTextReplacementEnabled()},
            {"smart copy and paste", editing->smartInsertDeleteEnabled()},
            {"smart quotes", editing->isAutomaticQuoteSubstitutionEnabled()},
            {"smart dashes", editing->isAutomaticDashSubstitutionEnabled()},
            {"smart links", editing->isAutomaticLinkDetectionEnabled()},
            {"data detectors", editing->isAutomaticDataDetectionEnabled()}};
        std::string line = "cell checks:";
        json checksOut = json::object();
        for (const auto& [name, on] : checks) {
            line += fmt::format("{} {} {}", line.back() == ':' ? "" : ",", name, on ? "on" : "off");
            checksOut[name] = on;
        }
        result.lines.push_back(std::move(line));
        out["cellChecks"] = checksOut;
    }
    // These are the histories of the whole editor and not of this table alone, since
    // shareUndoManager has the note's storage use the session's manager.
    auto& undo = session.undoManager();
    result.lines.push_back(fmt::format("undo: {}; redo: {}", namesText(undo.undoActionNames()),
                                       namesText(undo.redoActionNames())));
    out["undo"] = undo.undoActionNames();
    out["redo"] = undo.redoActionNames();
    // What the store holds once the pending save is written.
    if (auto provider = controller->tableAttachmentProvider())
        if (auto flushed = provider->flush(); !flushed)
            return VelloeEditorActionResult::failure(
                fmt::format("the table was not saved: {}", flushed.error().localizedDescription()));
    // Read only after the flush above: before it, the store could still hold the table as it was
    // ahead of the pending save.
    auto attachment = controller->attachment();
    if (auto stored = attachment ? storedTable(attachment->identifier()) : std::nullopt) {
        result.lines.push_back(fmt::format("saved: {} columns, {} rows", stored->table->columnCount(),
                                           stored->table->rowCount()));
        for (auto& line : cellLines(*stored->table, "  "))
            result.lines.push_back(std::move(line));
        // The line is cut at 160 bytes, while the JSON below carries the text whole.
        result.lines.push_back(
            fmt::format("note text of the table: {}", VelloeQuoted(shortened(stored->summary, 160))));
        out["saved"] = {{"cells", cellJSON(*stored->table)}, {"text", stored->summary}};
    } else {
        result.lines.push_back("saved: the store holds no table for it");
    }
    if (auto second = VelloeEditorSecondTableController(session, *index)) {
        // The entries in its height and width caches are compared with the table's counts, which
        // shows whether this controller has followed the edits: after a row is added to a table of
        // 3, a cache of 4 is in step and one still at 3 is not. A cache that was not made counts
        // as 0.
        const size_t rows = second->rowHeightCache() ? second->rowHeightCache()->count() : 0;
        const size_t columns = second->columnWidthCache() ? second->columnWidthCache()->count() : 0;
        const bool inStep = rows == table->rowCount() && columns == table->columnCount();
        result.lines.push_back(fmt::format("second controller: {} columns, {} rows ({})", columns, rows,
                                           inStep ? "in step" : "out of step"));
        out["second"] = {{"columns", columns}, {"rows", rows}, {"inStep", inStep}};
    }
    result.jsonFields = json{{"table", out}}.dump(-1);
    return result;
}

// ---- Dragging, hiding and moving columns and rows ----

// "I [--table N]" or "FROM --to TO [--table N]", with the table's controller, checked against the
// table's shape; or the failure to report.
struct MoveRequest {
    NSUInteger item = 0;
    // Present exactly when the action needs a target, because moveRequest refuses the other cases.
    // That is why the drag may dereference it without asking.
    std::optional<NSUInteger> target;
    // Stays at 0, the first table, when no --table is given.
    size_t tableIndex = 0;
    std::shared_ptr<SVMacTableAttachmentViewController> controller;
    std::shared_ptr<SVTable> table;
};
// Shared by the handle drags and by hiding. After the item's number come pairs of an option and
// its number in either order, so "2 --to 0 --table 1" and "2 --table 1 --to 0" mean the same. Bad
// syntax answers with the usage text, a wrong table or index with a message of its own. On success
// the controller and table are set and the item and target lie below the count of their axis.
std::expected<MoveRequest, VelloeEditorActionResult> moveRequest(VelloeEditorSession& session,
                                                                 const std::vector<std::string>& words,
                                                                 bool isColumn, bool needsTarget,
                                                                 const std::string& usage) {
    MoveRequest request;
    auto item = words.empty() ? std::nullopt : parseIndex(words[0]);
    if (!item)
        return std::unexpected(VelloeEditorActionResult::failure(usage));
    request.item = *item;
    // Steps by pairs. The last option may lack its number, so i + 1 is checked before it is read;
    // value then stays empty and the usage is returned.
    for (size_t i = 1; i < words.size(); i += 2) {
        auto value = i + 1 < words.size() ? parseIndex(words[i + 1]) : std::nullopt;
        if (!value || (words[i] != "--to" && words[i] != "--table"))
            return std::unexpected(VelloeEditorActionResult::failure(usage));
        // An option given twice keeps its later number.
        if (words[i] == "--to")
            request.target = *value;
        else
            request.tableIndex = *value;
    }
    // One comparison refuses both mistakes: a drag without --to, and a hide or show that has one.
    if (needsTarget != request.target.has_value())
        return std::unexpected(VelloeEditorActionResult::failure(usage));
    request.controller = VelloeEditorTableController(session, request.tableIndex);
    if (!request.controller)
        return std::unexpected(VelloeEditorActionResult::failure(fmt::format(
            "the note has {} tables; there is no table {}", tablesOf(session).size(), request.tableIndex)));
    if (auto unreadable = unreadableTable(*request.controller, request.tableIndex))
        return std::unexpected(VelloeEditorActionResult::failure(*unreadable));
    request.table = request.controller->table();
    const std::string noun = isColumn ? "column" : "row";
    const NSUInteger count = isColumn ? request.table->columnCount() : request.table->rowCount();
    // The larger of the two is checked for both. Without a target 0 stands in, which cannot raise
    // the maximum. In a table of 3 columns, "1 --to 3" gives 3 and is refused with column 3 named;
    // an axis with no items refuses 0 too.
    const NSUInteger highest = std::max(request.item, request.target.value_or(0));
    if (highest >= count)
        return std::unexpected(VelloeEditorActionResult::failure(
            fmt::format("the table has {} {}s; no {} {}", count, noun, noun, highest)));
    return request;
}

// A drag of the handle of column (row) FROM with the mouse: pressed on the handle, moved a few
// points at a time toward TO until the table shows the block landing there (or the pointer has
// gone the table's length), released; the animations end at once.
VelloeEditorActionResult dragColumnOrRow(VelloeEditorSession& session, const std::vector<std::string>& words,
                                         bool isColumn) {
    const std::string noun = isColumn ? "column" : "row";
    auto parsed = moveRequest(session, words, isColumn, true,
                              fmt::format("drag-{} takes FROM --to TO [--table N]", noun));
    if (!parsed)
        return parsed.error();
    auto controller = parsed->controller;
    auto table = parsed->table;
    // Tested here and not in moveRequest, because hiding shares that function and must work
    // without changing the table.
    if (!controller->isNoteEditable())
        return VelloeEditorActionResult::failure("the note cannot be changed; its table cannot be reordered");
    auto grid = controller->tableContentView();
    // The item's index changes with the move, so its identifier is kept to find out at the end
    // where it landed.
    const NSUUID from = isColumn ? table->identifierForColumnAtIndex(parsed->item)
                                 : table->identifierForRowAtIndex(parsed->item);
    // Editing a cell of the column (row) puts its handle beside it.
    const NSUUID columnID = isColumn ? from : table->identifierForColumnAtIndex(0);
    // The cell clicked is the first one of the dragged item: 2,0 for column 2 and 0,2 for row 2.
    const NSUUID rowID = isColumn ? table->identifierForRowAtIndex(0) : from;
    const NSRect cell = scrollCellIntoView(session, *controller, columnID, rowID);
    controller->tappedTableAtLocation(NSMakePoint(NSMidX(cell), NSMidY(cell)));
    session.runMainQueue();
    auto handle = isColumn ? controller->columnButton() : controller->rowButton();
    if (!handle || handle->isHidden())
        return VelloeEditorActionResult::failure(fmt::format("the {} shows no handle to drag", noun));
    // Which way the pointer goes, in the window's coordinates: toward the target's side of the
    // table (columns by the writing direction; rows run down the grid).
    const bool towardEnd = *parsed->target > parsed->item;
    // Column order and screen direction agree only in a left-to-right table. From column 0 to 2
    // the pointer goes right there, and left in a right-to-left table, where comparing false with
    // true gives false.
    const bool rightward = table->isLeftToRight() == towardEnd;
    // The grid's y axis may run against the window's, so the direction is measured by converting
    // two points that lie one grid point apart. If they come out at 500 and 499, down is -1.
    const NSPoint origin = grid->convertPointToView(NSPoint{}, nullptr);
    const NSPoint below = grid->convertPointToView(NSMakePoint(0, 1), nullptr);
    const CGFloat down = below.y - origin.y; // one grid point down, in the window
    // Each move covers two points along one axis. With down at -1, a row going toward the end
    // moves by -2 in the window, and one going toward the start by +2.
    const NSPoint step =
        isColumn ? NSMakePoint(rightward ? 2 : -2, 0) : NSMakePoint(0, 2 * (towardEnd ? down : -down));
    const NSRect handleInWindow = handle->convertRectToView(handle->bounds(), nullptr);
    NSPoint pointer = NSMakePoint(NSMidX(handleInWindow), NSMidY(handleInWindow));
    // Events go straight to the handle, so no hit test decides which view gets them. The lambda
    // reads pointer at the moment of the call, so the pointer has to be moved before the event is
    // sent.
    auto send = [&](NSEventType type) {
        auto event = NSEvent::mouseEvent(type, pointer, 0, 1, session.window());
        if (type == NSEventType::LeftMouseDown)
            handle->mouseDown(event);
        else if (type == NSEventType::LeftMouseDragged)
            handle->mouseDragged(event);
        else
            handle->mouseUp(event);
    };
    // Emptied just before the press, so that the announcements listed after the drop belong to
    // this drag.
    standin_SVAccessibilityClearRecordedAnnouncements();
    send(NSEventType::LeftMouseDown);
    // Near the edge of what is visible the auto-scroller takes over: its steps run one after
    // another (as its timer would fire) while the pointer rests.
    const NSSize content = controller->intrinsicSize();
    // The pointer may travel twice the table's length along the axis plus 100 points. A table 300
    // points wide allows 700, which is about 350 moves of 2 points, so a target that cannot be
    // reached still ends the loop.
    const CGFloat limit = 2 * (isColumn ? content.width : content.height) + 100;
    CGFloat gone = 0;
    // Ends when the target is reached, when the drag did not begin, when the travel is used up, or
    // after 100000 turns, whichever comes first.
    for (int turn = 0; turn < 100000 && gone <= limit; ++turn) {
        auto scroller = controller->tableAutoScroller();
        const double factor =
            scroller ? scroller->scrollFactorForScrollDirectionMode(scroller->scrollDirectionMode()) : 0;
        // A positive factor is read as scrolling to the right, or toward the last row. The timer
        // is fired only when that agrees with the way of the drag, since a step the other way
        // would carry the view off from the target.
        const bool scrollsAhead =
            isColumn ? (rightward ? factor > 0 : factor < 0) : (towardEnd ? factor > 0 : factor < 0);
        // Nothing in this loop lets the run loop fire the timer, so it is fired by hand, and no
        // longer once the table already shows the item at its target.
        if (scroller && scroller->isScrolling() && scroller->autoscrollTimer() && scrollsAhead &&
            controller->currentDragIndex() != *parsed->target) {
            const NSRect before = controller->viewport();
            scroller->autoscrollTimer()->fire();
            // Counted although the pointer rests, so a long run of scroll steps uses up the
            // allowance as well.
            gone += 1;
            if (!NSEqualRects(before, controller->viewport()))
                continue;
            // At the end of what can scroll: the pointer goes on.
        }
        // Moved before the event is sent, so the first dragged event already lies two points away
        // from the press.
        pointer.x += step.x;
        pointer.y += step.y;
        gone += 2;
        send(NSEventType::LeftMouseDragged);
        if (!controller->dragView())
            break; // the drag did not begin
        if (controller->currentDragIndex() == *parsed->target) {
            // With FROM equal to TO the index can match as soon as the drag begins, so one step
            // back returns the pointer to its place before the release.
            if (parsed->item == *parsed->target) {
                // Lifted and put back where it was.
                pointer.x -= step.x;
                pointer.y -= step.y;
                send(NSEventType::LeftMouseDragged);
            }
            break;
        }
    }
    // Sent on each way out of the loop, also when no drag began, so that the press on the handle
    // is ended.
    send(NSEventType::LeftMouseUp);
    // The animations are finished before the queue is drained, so that work they leave there as
    // they end is done when the table is read.
    standin_finishAnimations();
    session.runMainQueue();
    VelloeEditorActionResult result;
    // NSNotFound means that the item has left the table. It differs from each valid target, so the
    // check further down turns it into a failure too.
    const NSUInteger landed =
        isColumn ? table->columnIndexForIdentifier(from) : table->rowIndexForIdentifier(from);
    const bool removed = landed == NSNotFound;
    result.lines.push_back(
        removed ? fmt::format("dragged {} {}: the {} is gone from the table", noun, parsed->item, noun)
                : fmt::format("dragged {} {}: now {} {}", noun, parsed->item, noun, landed));
    for (const auto& announcement : standin_SVAccessibilityRecordedAnnouncements())
        result.lines.push_back(fmt::format("announced: {}", VelloeQuoted(announcement.announcement)));
    for (auto& line : cellLines(*table, "  "))
        result.lines.push_back(std::move(line));
    // An item that is gone gets an empty JSON value and not the number NSNotFound.
    result.jsonFields = json{
        {"moved", {{"from", parsed->item}, {"to", removed ? json() : json(landed)}}},
        {"cells",
         cellJSON(*table)}}.dump(-1);
    // A drag that left the item short of where it was asked to go did not do what it was asked.
    if (landed != *parsed->target) {
        // The cells and announcements stay in the report; the reason goes in front of them. An
        // item gone, one still at FROM and one stopped on the way are told apart: column 0 sent to
        // 3 and found at 2 reads "the drag left column 0 at column 2, short of column 3".
        result.ok = false;
        result.lines.insert(result.lines.begin(),
                            removed ? fmt::format("the drag moved nothing: {} {} is gone, deleted by another "
                                                  "program's save taken in as the drag began",
                                                  noun, parsed->item)
                            : landed == parsed->item
                                ? fmt::format("the drag moved nothing: {} {} did not reach {} {}", noun,
                                              parsed->item, noun, *parsed->target)
                                : fmt::format("the drag left {} {} at {} {}, short of {} {}", noun,
                                              parsed->item, noun, landed, noun, *parsed->target));
    }
    return result;
}

// Hides (shows) a column or row as a drag does: its text leaves the tiles and the grid lines
// leave its place; the table does not change.
VelloeEditorActionResult hideColumnOrRow(VelloeEditorSession& session, const std::vector<std::string>& words,
                                         bool isColumn, bool hidden) {
    const std::string noun = isColumn ? "column" : "row";
    const std::string name = (hidden ? "hide-" : "show-") + noun;
    auto parsed = moveRequest(session, words, isColumn, false, fmt::format("{} takes I [--table N]", name));
    if (!parsed)
        return parsed.error();
    auto controller = parsed->controller;
    auto table = parsed->table;
    const NSUUID item = isColumn ? table->identifierForColumnAtIndex(parsed->item)
                                 : table->identifierForRowAtIndex(parsed->item);
    // A drag hides what the user sees: the column (row) is brought into view first, so that it
    // has its text view and its lines in the grid.
    if (hidden && table->columnCount() > 0 && table->rowCount() > 0)
        (void)scrollCellIntoView(session, *controller, isColumn ? item : table->identifierForColumnAtIndex(0),
                                 isColumn ? table->identifierForRowAtIndex(0) : item);
    isColumn ? controller->setHiddenForColumn(hidden, item) : controller->setHiddenForRow(hidden, item);
    // From here the outcome is read back from the views and the layout, and itemHidden records
    // whether the item asked for is among what they show as hidden.
    auto manager = controller->textViewManager();
    std::string columns, rows;
    bool itemHidden = false;
    for (NSUInteger c = 0; c < table->columnCount(); ++c) {
        const NSUUID column = table->identifierForColumnAtIndex(c);
        auto view = manager->textViewForColumn(column);
        // A hidden column is known by a text view that is fully transparent. One without a text
        // view has nothing to read and is not listed.
        if (view && view->alphaValue() == 0) {
            columns += (columns.empty() ? "" : ",") + fmt::format("{}", c);
            itemHidden = itemHidden || (isColumn && c == parsed->item);
        }
    }
    // Hidden rows are kept by the columns' layout managers. The first column the text view manager
    // lists is asked, and its answer is taken for the whole table. Without any column the rows are
    // printed as a dash.
    if (auto first = manager->columnIDs(); !first.empty())
        if (auto hiddenRows =
                controller->tableLayoutManager()->columnLayoutManagerForColumn(first.front())->hiddenRows())
            for (NSUInteger r = 0; r < table->rowCount(); ++r)
                if (std::find(hiddenRows->begin(), hiddenRows->end(), table->identifierForRowAtIndex(r)) !=
                    hiddenRows->end()) {
                    rows += (rows.empty() ? "" : ",") + fmt::format("{}", r);
                    itemHidden = itemHidden || (!isColumn && r == parsed->item);
                }
    // An empty rectangle means that no place is left out of the grid lines, which is printed as
    // "whole".
    const NSRect excluded = controller->tableContentView()->exclusionRect();
    VelloeEditorActionResult result;
    // Works both ways: hiding fails while the item is still shown, and showing fails while it is
    // still hidden. The lists are added after a failure too, so the report shows the state that
    // was found.
    if (itemHidden != hidden)
        result = VelloeEditorActionResult::failure(
            fmt::format("{} {} is still {}", noun, parsed->item, hidden ? "shown" : "hidden"));
    result.lines.push_back(fmt::format("hidden columns: {}; hidden rows: {}", columns.empty() ? "-" : columns,
                                       rows.empty() ? "-" : rows));
    result.lines.push_back(NSIsEmptyRect(excluded)
                               ? std::string("grid lines: whole")
                               : fmt::format("grid lines: left out in ({}, {}, {}, {})", NSMinX(excluded),
                                             NSMinY(excluded), excluded.size.width, excluded.size.height));
    result.jsonFields = json{{"hiddenColumns", columns}, {"hiddenRows", rows}}.dump();
    return result;
}

// ---- Range selections and formatting ----

// "C,R" of a table's cell.
std::optional<std::pair<NSUInteger, NSUInteger>> parseCell(const std::string& word, const SVTable& table,
                                                           std::string& error) {
    // Splits at the first comma, so "1,2,3" leaves "2,3" for the row and is refused. On a refusal
    // error holds the text to report; on success it is not touched.
    const auto comma = word.find(',');
    auto column = comma == std::string::npos ? std::nullopt : parseIndex(word.substr(0, comma));
    auto row = comma == std::string::npos ? std::nullopt : parseIndex(word.substr(comma + 1));
    if (!column || !row) {
        error = fmt::format("bad cell {} (C,R)", VelloeQuoted(word));
        return std::nullopt;
    }
    if (*column >= table.columnCount() || *row >= table.rowCount()) {
        error = fmt::format("the table has {} columns and {} rows; no cell {},{}", table.columnCount(),
                            table.rowCount(), *column, *row);
        return std::nullopt;
    }
    return std::pair{*column, *row};
}

// The words without "--table N", and the table they name (0 without one).
std::optional<size_t> takeTableOption(std::vector<std::string>& words) {
    // Takes the option and its number out of words, so the callers can count what remains: "bold
    // --table 1" gives 1 and leaves a single word. An empty answer means a missing or bad number
    // and has to be told from 0, the table meant when there is no option. A second --table stays
    // among the words, where each caller refuses it.
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i] == "--table") {
            auto index = i + 1 < words.size() ? parseIndex(words[i + 1]) : std::nullopt;
            if (!index)
                return std::nullopt;
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                        words.begin() + static_cast<std::ptrdiff_t>(i + 2));
            return *index;
        }
    return 0;
}

// The g format drops trailing zeros and keeps six significant digits, giving for example "(12.5,
// 0) 40 x 20".
std::string rectText(NSRect r) {
    return fmt::format("({:g}, {:g}) {:g} x {:g}", r.origin.x, r.origin.y, r.size.width, r.size.height);
}

// Whether the selection takes in the cell: a selection of columns holds every row of them, one of
// rows every column.
bool selectionHoldsCell(const SVTableAttachmentSelection& selection, const NSUUID& column,
                        const NSUUID& row) {
    auto holds = [](const std::vector<NSUUID>& ids, const NSUUID& id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    switch (selection.type()) {
    case SVTableAttachmentSelectionType::Cell:
    case SVTableAttachmentSelectionType::CellRange:
        // Both lists must hold the cell: with columns 0 and 1 and rows 2 and 3 selected, cell 1,2
        // is inside and cell 1,0 is not.
        return holds(selection.columns(), column) && holds(selection.rows(), row);
    case SVTableAttachmentSelectionType::Columns:
        return holds(selection.columns(), column);
    case SVTableAttachmentSelectionType::Rows:
        return holds(selection.rows(), row);
    default:
        return false;
    }
}

// The selection and the chrome around it, in the grid's coordinates.
std::vector<std::string> chromeLines(SVMacTableAttachmentViewController& controller, json& out) {
    // Fills out alongside the lines. An outline or knob that is not on show gets no member there,
    // while the handles are written in each case.
    auto table = controller.table();
    auto selection = controller.tableSelection();
    auto grid = controller.tableContentView();
    std::vector<std::string> lines{fmt::format("selection {}", selectionText(*table, *selection))};
    out["selection"] = selectionText(*table, *selection);
    auto outline = controller.selectionHighlightView();
    // An outline outside the view tree counts as not shown, even if the controller still has the
    // view.
    if (outline && outline->superview() && grid) {
        // A view's frame is in its superview's coordinates. Converting it to the grid's lets the
        // outline and the knobs be compared with each other and with the frames of the cells.
        const NSRect frame = grid->convertRectFromView(outline->frame(), outline->superview().get());
        lines.push_back("outline " + rectText(frame));
        out["outline"] = rectText(frame);
    } else {
        lines.push_back("outline none");
    }
    for (auto [name, knob] :
         {std::pair{"start", controller.startKnob()}, std::pair{"end", controller.endKnob()}}) {
        if (!knob || !knob->superview() || knob->isHidden() || !grid)
            continue;
        const NSRect frame = grid->convertRectFromView(knob->frame(), knob->superview().get());
        lines.push_back(fmt::format("{} knob at ({:g}, {:g})", name, NSMidX(frame), NSMidY(frame)));
        out[std::string(name) + "Knob"] = {NSMidX(frame), NSMidY(frame)};
    }
    // A button counts as hidden when it is missing, outside the view tree or flagged hidden.
    // Otherwise its state tells "on" from merely "shown".
    auto handle = [](const std::shared_ptr<SVTableColumnRowButton>& button) -> std::string {
        if (!button || !button->superview() || button->isHidden())
            return "hidden";
        return button->state() == NSControlStateValueOn ? "on" : "shown";
    };
    lines.push_back(fmt::format("handles: column {}, row {}", handle(controller.columnButton()),
                                handle(controller.rowButton())));
    out["handles"] = {{"column", handle(controller.columnButton())}, {"row", handle(controller.rowButton())}};
    // The title of the first item stands for the whole menu, and an empty menu prints no line.
    if (auto menu = controller.selectionMenu(); menu && menu->numberOfItems() > 0)
        lines.push_back("outline menu: " + VelloeQuoted(menu->itemAtIndex(0)->title()));
    auto window = controller.view() ? controller.view()->window() : nullptr;
    // Only the outline itself as the window's first responder counts. A controller whose view is
    // in no window gives the other answer.
    const bool keys = window && outline && window->firstResponder() == outline;
    lines.push_back(keys ? "keys go to the outline" : "keys go to the edited cell or the note");
    return lines;
}

// The controller of table `index` for an action, made to be the one the mouse and keys reach;
// the reason when there is none (or when it must change the table and the note cannot change).
std::expected<std::shared_ptr<SVMacTableAttachmentViewController>, std::string>
actingTableController(VelloeEditorSession& session, size_t index, bool changes) {
    auto controller = VelloeEditorTableController(session, index);
    if (!controller)
        return std::unexpected(
            fmt::format("the note has {} tables; there is no table {}", tablesOf(session).size(), index));
    if (auto unreadable = unreadableTable(*controller, index))
        return std::unexpected(*unreadable);
    // selectCells passes false, so a range can be selected and reported in a note that cannot be
    // changed; mouseDrag and formatCells pass true and are refused there.
    if (changes && !controller->isNoteEditable())
        return std::unexpected("the note cannot be changed; its table cannot be edited");
    (void)VelloeEditorSecondTableController(session, index);
    // Set after the checks, so a refused table number leaves reportTable on the table it described
    // before.
    seconds().clicked = index;
    return controller;
}

// Sets the range on the selection object without any mouse, so the other steps are done here as
// well: closing the edited cell, placing the anchor, updating the chrome and giving the outline
// the keyboard. The corners may come in any order: "2,3:0,1" selects columns 0 to 2 and rows 1 to
// 3, with the anchor at 2,3.
VelloeEditorActionResult selectCells(VelloeEditorSession& session, const std::vector<std::string>& given) {
    std::vector<std::string> words = given;
    auto index = takeTableOption(words);
    if (!index || words.size() != 1 || words[0].find(':') == std::string::npos)
        return VelloeEditorActionResult::failure("select-cells takes C0,R0:C1,R1 [--table N]");
    auto acting = actingTableController(session, *index, false);
    if (!acting)
        return VelloeEditorActionResult::failure(acting.error());
    auto controller = *acting;
    auto table = controller->table();
    const auto colon = words[0].find(':');
    std::string error;
    // The second corner is parsed only after a good first one, so error still holds the message
    // about the first when that one is bad.
    auto from = parseCell(words[0].substr(0, colon), *table, error);
    auto to = from ? parseCell(words[0].substr(colon + 1), *table, error) : std::nullopt;
    if (!from || !to)
        return VelloeEditorActionResult::failure(error);
    // The cell being edited is closed before the range is set, because the keyboard goes to the
    // outline below.
    if (auto editing = controller->currentlyEditingTextView())
        controller->endCellEditingSessionWithTextView(editing);
    std::vector<NSUUID> columns, rows;
    for (NSUInteger c = std::min(from->first, to->first); c <= std::max(from->first, to->first); ++c)
        columns.push_back(table->identifierForColumnAtIndex(c));
    for (NSUInteger r = std::min(from->second, to->second); r <= std::max(from->second, to->second); ++r)
        rows.push_back(table->identifierForRowAtIndex(r));
    // The first cell named is the anchor: Shift with the arrows moves the other corner.
    controller->tableSelection()->selectCellRangeAtColumns(columns, rows);
    controller->setRangeSelectionAnchorColumn(table->identifierForColumnAtIndex(from->first));
    controller->setRangeSelectionAnchorRow(table->identifierForRowAtIndex(from->second));
    controller->updateChrome();
    // Arrow keys reach the range only while the outline is the first responder; chromeLines
    // reports whether it is.
    controller->sv_makeFirstResponder(controller->selectionHighlightView());
    session.runMainQueue();
    VelloeEditorActionResult result;
    json out = json::object();
    result.lines = chromeLines(*controller, out);
    result.jsonFields = json{{"chrome", out}}.dump(-1);
    return result;
}

// How far a dragged pointer goes between two of its reports, in points.
constexpr CGFloat kMousePathStep = 4;

// Presses at the first cell, drags through the others and releases at the last (at each cell's
// centre), as the mouse does in the editor's window.
VelloeEditorActionResult mouseDrag(VelloeEditorSession& session, const std::vector<std::string>& given) {
    std::vector<std::string> words = given;
    auto index = takeTableOption(words);
    // std::erase removes each copy of the word and answers how many there were. The options may
    // therefore stand anywhere, and only cells are left in words.
    const bool shift = std::erase(words, std::string("--shift")) > 0;
    const bool startKnob = std::erase(words, std::string("--start-knob")) > 0;
    const bool endKnob = std::erase(words, std::string("--end-knob")) > 0;
    // A press can start on one knob only, so naming both is refused. At least one cell is needed
    // as the place of the release.
    if (!index || words.empty() || (startKnob && endKnob))
        return VelloeEditorActionResult::failure(
            "mouse-drag takes C,R... [--shift] [--start-knob|--end-knob] [--table N]");
    auto acting = actingTableController(session, *index, true);
    if (!acting)
        return VelloeEditorActionResult::failure(acting.error());
    auto controller = *acting;
    auto table = controller->table();
    auto manager = controller->textViewManager();
    auto grid = controller->tableContentView();
    // All cells are parsed before the window is resized, so a bad word can return without anything
    // to restore.
    std::vector<std::pair<NSUInteger, NSUInteger>> cells;
    for (const auto& word : words) {
        std::string error;
        auto cell = parseCell(word, *table, error);
        if (!cell)
            return VelloeEditorActionResult::failure(error);
        cells.push_back(*cell);
    }
    auto window = session.window();
    // The editor's window shows the top of the note; while the mouse works it is made tall enough
    // to show the whole note (its scroll view grows with it), so that every cell can be hit.
    const NSRect windowFrame = window->frame();
    const CGFloat noteHeight = NSMaxY(session.view()->frame());
    if (noteHeight > windowFrame.size.height) {
        window->setFrame(
            NSMakeRect(windowFrame.origin.x, windowFrame.origin.y, windowFrame.size.width, noteHeight));
        session.runMainQueue();
    }
    // Has to be called on each way out once the window may have grown: on the knob's failure and
    // after the release. The comparison makes it do nothing when the window kept its size.
    const auto restoreWindow = [&] {
        if (!NSEqualRects(window->frame(), windowFrame)) {
            window->setFrame(windowFrame);
            session.runMainQueue();
        }
    };
    // Computed after the resize, because a taller window can move the grid in window coordinates.
    // Points taken earlier could miss their cells.
    std::vector<NSPoint> points;
    for (const auto& cell : cells) {
        const NSUUID columnID = table->identifierForColumnAtIndex(cell.first),
                     rowID = table->identifierForRowAtIndex(cell.second);
        manager->ensureCellPositionForColumn(columnID, rowID);
        const NSRect frame = manager->frameOfCell(columnID, rowID);
        // A null view stands for the window's coordinates, which is what a mouse event carries.
        points.push_back(grid->convertPointToView(NSMakePoint(NSMidX(frame), NSMidY(frame)),
                                                  static_cast<const NSView*>(nullptr)));
    }
    // The knob's centre goes in front of the cells and becomes the point of the press, so "3,2
    // --end-knob" drags the knob to cell 3,2. Without a knob, a single cell gives a press and a
    // release at one point, which is a click.
    if (startKnob || endKnob) {
        auto knob = startKnob ? controller->startKnob() : controller->endKnob();
        if (!knob || !knob->superview() || knob->isHidden()) {
            restoreWindow();
            return VelloeEditorActionResult::failure("no range, column or row selection shows that knob");
        }
        const NSRect frame = knob->frame();
        points.insert(points.begin(),
                      knob->superview()->convertPointToView(NSMakePoint(NSMidX(frame), NSMidY(frame)),
                                                            static_cast<const NSView*>(nullptr)));
    }
    const NSEventModifierFlags flags = shift ? NSEventModifierFlagShift : 0;
    // These events go through the window, unlike those of dragColumnOrRow, so its own dispatch
    // picks the view under the pointer. The queue is drained after each one, so that the next
    // event meets the finished effect of the last.
    auto send = [&](NSEventType type, NSPoint point) {
        window->sendEvent(NSEvent::mouseEvent(type, point, flags, 1, window));
        session.runMainQueue();
    };
    send(NSEventType::LeftMouseDown, points.front());
    // The pointer goes from cell to cell a few points at a time, as a mouse reports it: the cells
    // it passes over are dragged through too.
    for (size_t i = 1; i < points.size(); ++i) {
        const NSPoint from = points[i - 1], to = points[i];
        const CGFloat distance = std::hypot(to.x - from.x, to.y - from.y);
        // Rounding up keeps each step within kMousePathStep: 10 points make 3 steps of about 3.3.
        // The max gives one step when a cell is named twice in a row and the distance is 0. At the
        // last step part is 1, so the pointer arrives at the cell's centre.
        const int steps = std::max(1, static_cast<int>(std::ceil(distance / kMousePathStep)));
        for (int step = 1; step <= steps; ++step) {
            const CGFloat part = static_cast<CGFloat>(step) / steps;
            send(NSEventType::LeftMouseDragged,
                 NSMakePoint(from.x + (to.x - from.x) * part, from.y + (to.y - from.y) * part));
        }
    }
    send(NSEventType::LeftMouseUp, points.back());
    // The outline and knobs are reported in the grid's coordinates, so the window can take back
    // its size before they are read.
    restoreWindow();
    VelloeEditorActionResult result;
    json out = json::object();
    result.lines = chromeLines(*controller, out);
    result.jsonFields = json{{"chrome", out}}.dump(-1);
    // The mouse was released over the last cell: a drag that did not select it selected nothing
    // it was asked to, and what is typed next would not go where the user meant.
    const auto& [lastColumn, lastRow] = cells.back();
    if (!selectionHoldsCell(*controller->tableSelection(), table->identifierForColumnAtIndex(lastColumn),
                            table->identifierForRowAtIndex(lastRow))) {
        // The chrome lines stay in the report, with the reason put ahead of them, so what the drag
        // did select can still be seen.
        result.ok = false;
        result.lines.insert(
            result.lines.begin(),
            fmt::format("the drag selected nothing at {},{}, where it was released", lastColumn, lastRow));
    }
    return result;
}

const std::vector<std::pair<std::string, int32_t>>& namedStyles() {
    static const std::vector<std::pair<std::string, int32_t>> styles = {
        {"title", TTParagraphStyleTitle},           {"heading", TTParagraphStyleHeading},
        {"subheading", TTParagraphStyleSubheading}, {"body", TTParagraphStyleBody},
        {"monospaced", TTParagraphStyleMonospaced}, {"caption", TTParagraphStyleCaption},
        {"bullet", TTParagraphStyleBulletList},     {"dashed", TTParagraphStyleDashedList},
        {"numbered", TTParagraphStyleNumberedList}, {"checklist", TTParagraphStyleChecklist}};
    return styles;
}

// A cell's styles: those every character has, and the named style of each paragraph.
std::string cellAttributesText(const NSAttributedString& text) {
    // Answered before the loop, which would not run for an empty text and would leave all four
    // flags true, as if the cell were bold and struck through.
    if (text.length() == 0)
        return "empty";
    // Each flag starts true and is cleared by the first character that lacks the style, so a cell
    // with one plain character among bold ones is not called bold.
    bool bold = true, italic = true, underline = true, strikethrough = true;
    for (NSUInteger i = 0; i < text.length(); ++i) {
        const auto hints = text.attribute(TTAttributeNameFontHints, i).integerValue();
        // The bit of value 1 counts as bold and the bit of value 2 as italic, so hints of 3 keep
        // both flags.
        bold = bold && (hints & 1);
        italic = italic && (hints & 2);
        underline = underline && text.attribute(TTAttributeNameUnderline, i).boolValue();
        strikethrough = strikethrough && text.attribute(TTAttributeNameStrikethrough, i).boolValue();
    }
    std::string out;
    for (auto [on, name] : {std::pair{bold, "bold"},
                            {italic, "italic"},
                            {underline, "underline"},
                            {strikethrough, "strikethrough"}})
        if (on)
            out += std::string(out.empty() ? "" : " ") + name;
    std::string styles;
    const std::u16string& string = text.string();
    // Each paragraph is judged by its first character. In "ab", a line break and "cd", the starts
    // are 0 and 3. A line break at the very end moves start to the size of the string and ends the
    // loop, so the empty line after it is not listed.
    for (NSUInteger start = 0; start < string.size();) {
        auto style = text.attributeObject<TTParagraphStyle>(TTAttributeNameParagraphStyle, start);
        // A paragraph without a style object counts as body text.
        const int32_t number = style ? style->style() : TTParagraphStyleBody;
        // The bare number stays as the name when no entry of namedStyles() matches it.
        std::string name = std::to_string(number);
        for (const auto& [styleName, value] : namedStyles())
            if (value == number)
                name = styleName;
        styles += (styles.empty() ? "" : ",") + name;
        const size_t end = string.find(u'\n', start);
        start = end == std::u16string::npos ? string.size() : end + 1;
    }
    // The two parts are joined by a semicolon, as in "bold underline; title,body", or "plain;
    // body" when no style covers the whole text.
    return (out.empty() ? "plain" : out) + "; " + styles;
}

// Applies the style to the selection that is already there and judges the outcome by comparing the
// text and attributes of the selected cells before and after. The index lists are fixed before the
// change, so both readings visit the same positions in the same order, row by row.
VelloeEditorActionResult formatCells(VelloeEditorSession& session, const std::vector<std::string>& given) {
    std::vector<std::string> words = given;
    auto index = takeTableOption(words);
    if (!index || words.size() != 1)
        return VelloeEditorActionResult::failure(
            "format takes bold|italic|underline|strikethrough|<named style> [--table N]");
    auto acting = actingTableController(session, *index, true);
    if (!acting)
        return VelloeEditorActionResult::failure(acting.error());
    auto controller = *acting;
    auto selection = controller->tableSelection();
    if (selection->type() == SVTableAttachmentSelectionType::None)
        return VelloeEditorActionResult::failure(
            "nothing is selected in the table (select-cells or click-table first)");
    const std::string& what = words[0];
    const std::vector<std::pair<std::string, NSUInteger>> masks = {
        {"bold", SVTableBIUSBold},
        {"italic", SVTableBIUSItalic},
        {"underline", SVTableBIUSUnderline},
        {"strikethrough", SVTableBIUSStrikethrough}};
    auto mask = std::find_if(masks.begin(), masks.end(), [&](const auto& m) { return m.first == what; });
    auto style = std::find_if(namedStyles().begin(), namedStyles().end(),
                              [&](const auto& s) { return s.first == what; });
    // The selected cells, by index, and their text as it was.
    auto table = controller->table();
    std::vector<NSUInteger> columns, rows;
    for (const auto& c : selection->columns())
        columns.push_back(table->columnIndexForIdentifier(c));
    for (const auto& r : selection->rows())
        rows.push_back(table->rowIndexForIdentifier(r));
    // A selection of rows lists no columns, so an empty list is filled with the whole axis, and
    // the rows below likewise. Column 1 selected in a table of 3 rows gives the cells 1,0, 1,1 and
    // 1,2.
    if (columns.empty())
        for (NSUInteger c = 0; c < table->columnCount(); ++c)
            columns.push_back(c);
    if (rows.empty())
        for (NSUInteger r = 0; r < table->rowCount(); ++r)
            rows.push_back(r);
    // Done after the lists are filled, not before: one whose identifiers have all left the table
    // must end up empty and not be taken for the whole axis.
    std::erase(columns, NSNotFound);
    std::erase(rows, NSNotFound);
    auto cellAt = [&](NSUInteger c, NSUInteger r) {
        return table->attributedStringForColumnID(table->identifierForColumnAtIndex(c),
                                                  table->identifierForRowAtIndex(r));
    };
    // The order, rows outside and columns inside, has to stay the same as in the loop after the
    // change, which walks this list with a running index.
    std::vector<NSAttributedString> before;
    for (NSUInteger r : rows)
        for (NSUInteger c : columns)
            before.push_back(cellAt(c, r));
    // In the cell being edited a style also goes to what is typed next.
    auto editing = controller->currentlyEditingTextView();
    const NSAttributes typingBefore = editing ? editing->typingAttributes() : NSAttributes{};
    // An unknown word falls through to the last branch and returns before the table has been
    // changed.
    if (mask != masks.end())
        controller->toggleBIUS(mask->second);
    else if (what == "todo")
        controller->toggleTodoStyle(nullptr);
    else if (style != namedStyles().end())
        controller->setSelectionNamedStyle(style->second);
    else
        return VelloeEditorActionResult::failure(fmt::format("unknown style {}", VelloeQuoted(what)));
    session.runMainQueue();
    VelloeEditorActionResult result;
    json cellsOut = json::array();
    // Compared only while the same text view is still being edited, since another view's typing
    // attributes would say nothing about this action. In an empty cell this can be the only sign
    // that the style took effect.
    bool changed = editing && editing == controller->currentlyEditingTextView() &&
                   editing->typingAttributes() != typingBefore;
    size_t at = 0;
    for (NSUInteger r : rows)
        for (NSUInteger c : columns) {
            const NSAttributedString text = cellAt(c, r);
            // While changed is false, at counts along with the cells. Once it is true the right
            // side is skipped and at stands still, which does not matter, because before is not
            // read again.
            changed = changed || !text.isEqualToAttributedString(before[at++]);
            const std::string attributes = cellAttributesText(text);
            result.lines.push_back(
                fmt::format("cell {},{} {}: {}", c, r, VelloeQuoted(NSUTF8(text.string())), attributes));
            cellsOut.push_back(
                {{"column", c}, {"row", r}, {"text", NSUTF8(text.string())}, {"attributes", attributes}});
        }
    result.lines.push_back(fmt::format("undo: {}", namesText(session.undoManager().undoActionNames())));
    result.jsonFields = json{{"cells", cellsOut}}.dump(-1);
    // Cells with nothing to format (empty ones, not being typed in) stay as they were: said so.
    if (!changed) {
        result.ok = false;
        result.lines.insert(result.lines.begin(), fmt::format("{} changed none of the selected cells",
                                                              VelloeQuoted("format " + what)));
    }
    return result;
}

// ---- Whole-table commands and the pasteboard ----

// The controller of table N (the first word, 0 when absent), or why there is none (or, for an
// action that changes the table, why it cannot change).
std::expected<std::shared_ptr<SVMacTableAttachmentViewController>, std::string>
tableNamed(VelloeEditorSession& session, const std::vector<std::string>& words, const std::string& action,
           bool changes = false) {
    // The table number is the first word itself here, as in "copy-table 1", and not a --table
    // option.
    auto index = words.empty() ? std::optional<NSUInteger>(0) : parseIndex(words[0]);
    if (!index)
        return std::unexpected(action + " takes an optional table number");
    auto controller = VelloeEditorTableController(session, *index);
    if (!controller)
        return std::unexpected(
            fmt::format("the note has {} tables; there is no table {}", tablesOf(session).size(), *index));
    if (auto unreadable = unreadableTable(*controller, *index))
        return std::unexpected(*unreadable);
    if (changes && !controller->isNoteEditable())
        return std::unexpected("the note cannot be changed; its table stays");
    seconds().clicked = *index;
    return controller;
}

VelloeEditorActionResult copyTable(VelloeEditorSession& session, const std::vector<std::string>& words) {
    auto controller = tableNamed(session, words, "copy-table");
    if (!controller)
        return VelloeEditorActionResult::failure(controller.error());
    auto pasteboard = NSPasteboard::generalPasteboard();
    // The change count goes up when something new is put on the pasteboard, so an unchanged count
    // afterwards shows that the command copied nothing.
    const NSInteger before = pasteboard->changeCount();
    (*controller)->copyTable(nullptr);
    if (pasteboard->changeCount() == before)
        return VelloeEditorActionResult::failure("copy-table put nothing on the pasteboard");
    return VelloeEditorActionResult{};
}

VelloeEditorActionResult convertToText(VelloeEditorSession& session, const std::vector<std::string>& words) {
    auto controller = tableNamed(session, words, "convert-to-text", true);
    if (!controller)
        return VelloeEditorActionResult::failure(controller.error());
    // The attachment object is kept for the check afterwards. A number would not do: when the
    // first of two tables is converted, there is still a table 0 in the note.
    const auto attachment = (*controller)->tableTextAttachment();
    (*controller)->convertTableToText(nullptr);
    // Emptied before the report, because the next table in the text may now have this number and
    // would be described in place of the converted one.
    seconds().clicked.reset();
    session.runMainQueue();
    const auto tables = tablesOf(session);
    if (std::find(tables.begin(), tables.end(), attachment) != tables.end())
        return VelloeEditorActionResult::failure("the table is still in the note; nothing was converted");
    // The view's selection after the command is reported as the place of the new text.
    const NSRange selected = session.view()->selectedRange();
    return VelloeEditorActionResult{
        true, {fmt::format("the table is now text at {{{}, {}}}", selected.location, selected.length)}, ""};
}

VelloeEditorActionResult reverseDirection(VelloeEditorSession& session,
                                          const std::vector<std::string>& words) {
    auto controller = tableNamed(session, words, "reverse-table-direction", true);
    if (!controller)
        return VelloeEditorActionResult::failure(controller.error());
    auto table = (*controller)->table();
    // Read before the command, because the same table object is asked again afterwards and then
    // gives its new direction.
    const bool wasRightToLeft = table->isRightToLeft();
    (*controller)->reverseTableColumnDirection(nullptr);
    session.runMainQueue();
    const std::string direction = table->isRightToLeft() ? "right to left" : "left to right";
    if (table->isRightToLeft() == wasRightToLeft)
        return VelloeEditorActionResult::failure(
            fmt::format("the table's columns still run {}; nothing was reversed", direction));
    return VelloeEditorActionResult{true, {fmt::format("table columns now run {}", direction)}, ""};
}

// Files larger than this are no pasteboard content.
constexpr std::uintmax_t kMaximumPasteboardFileSize = 64ull * 1024 * 1024;

VelloeEditorActionResult loadPasteboard(VelloeEditorSession&, const std::vector<std::string>& words) {
    // The entry asks for at least one word, so words[0] can be read without a check.
    const std::string& path = words[0];
    const std::string type = words.size() > 1 ? words[1] : NSPasteboardTypeString;
    // The one reading of a file a user names: a plain file only, bounded, never waiting on a pipe.
    NSPlainFileReadingOptions options;
    options.maximumLength = kMaximumPasteboardFileSize;
    auto data = NSDataWithContentsOfPlainFile(path, options);
    if (!data)
        return VelloeEditorActionResult::failure(
            fmt::format("{} cannot be read: {}", VelloeQuoted(path), NSFileErrorReason(data.error())));
    const std::string bytes = data->toString();
    // Only plain text has to be UTF-8; bytes given under another type are passed on as they are.
    if (type == NSPasteboardTypeString && !NSIsValidUTF8(bytes))
        return VelloeEditorActionResult::failure(fmt::format("{} is not UTF-8 text", VelloeQuoted(path)));
    // The pasteboard is touched only after the file was read and checked, so a failure leaves its
    // former contents in place.
    auto pasteboard = NSPasteboard::generalPasteboard();
    (void)pasteboard->clearContents();
    (void)pasteboard->setData(NSData::fromString(bytes), type);
    return VelloeEditorActionResult{
        true, {fmt::format("the pasteboard holds {} bytes of {}", bytes.size(), type)}, ""};
}

} // namespace

// Gives the controller that the editor itself shows for table `index`, made ready to act on: the
// undo history is shared, the note is laid out, the table's view is put into the note's view and
// the controller's layout is run. It gives null for a number past the last table, for a layout
// manager of another class, and when no table controller comes back. All of this is repeated at
// each lookup, so a caller sees the layout as of now.
std::shared_ptr<SVMacTableAttachmentViewController> VelloeEditorTableController(VelloeEditorSession& session,
                                                                                size_t index) {
    const auto tables = tablesOf(session);
    if (index >= tables.size())
        return nullptr;
    shareUndoManager(session);
    auto view = session.view();
    auto layout = std::dynamic_pointer_cast<SVLayoutManager>(view->layoutManager());
    if (!layout)
        return nullptr;
    // Layout comes before the lookup, so that the attachment already has its place in the text
    // when its view is asked for.
    if (auto container = view->textContainer())
        layout->ensureLayoutForTextContainer(container);
    auto controller = std::dynamic_pointer_cast<SVMacTableAttachmentViewController>(
        layout->viewControllerForTextAttachment(tables[index]));
    if (!controller)
        return nullptr;
    // Only a view that is not yet in a window is added, and only if its attachment view has no
    // superview, so repeated lookups do not add it again.
    auto tableView = controller->view();
    // The table's view lies over the note text, in the editor's window.
    if (tableView && !tableView->window())
        if (auto attachmentView = layout->viewForTextAttachment(tables[index]);
            attachmentView && !attachmentView->superview())
            view->addSubview(attachmentView);
    // These are called directly, so the table is laid out when the controller is returned and does
    // not wait for a display pass.
    controller->viewDidAppear();
    controller->viewWillLayout();
    controller->viewDidLayout();
    return controller;
}

// Keeps one more controller for a table number beside the one shown, so that dump-table can tell
// whether it follows the edits. Repeated calls return the same one, and the whole set is dropped
// when a session with another view asks. Gives null for a number past the last table.
std::shared_ptr<SVMacTableAttachmentViewController>
VelloeEditorSecondTableController(VelloeEditorSession& session, size_t index) {
    auto& state = seconds();
    // When the former view has been destroyed, lock() gives null, which differs from the live view
    // too. Entries of a closed session are thus dropped just like those of one still open.
    if (state.view.lock() != session.view()) {
        state.controllers.clear();
        state.view = session.view();
    }
    if (auto found = state.controllers.find(index); found != state.controllers.end())
        return found->second;
    const auto tables = tablesOf(session);
    if (index >= tables.size())
        return nullptr;
    // The two answers below are thrown away, since the calls are made for their effect: asking a
    // view controller for its view is what loads it.
    auto second =
        SVMacTableAttachmentViewController::make(tables[index], false, session.view()->layoutManager());
    (void)second->view();
    (void)second->intrinsicSize();
    // The map is what keeps the second controller alive; clickTable and actingTableController drop
    // the returned pointer at once.
    state.controllers[index] = second;
    // The controller the editor shows acts on the table; the second one only follows.
    if (auto first = VelloeEditorTableController(session, index))
        first->claimProviderDelegate();
    return second;
}

std::vector<VelloeEditorAction> VelloeTableEditorActions() {
    // A static initializer runs once however many times the list is built. Registering the
    // reporter at each call would print the table's lines several times after an action.
    static const bool reporting = [] {
        VelloeRegisterEditorReporter(reportTable);
        return true;
    }();
    (void)reporting;
    std::vector<VelloeEditorAction> actions;
    // The two numbers are the fewest and the most words after the name. clickTable reads three
    // words without counting them, so the minimum here must not be lowered alone.
    actions.push_back({"click-table", "N --cell C,R",
                       "clicks cell C,R (column, row from 0) of the note's table N (from 0) and edits it", 3,
                       3, false, clickTable});
    actions.push_back(
        {"dump-table", "[N]",
         "prints table N: its cells, the tokens they show, the selection, the undo names, the table "
         "as saved in the store and a second controller of it",
         0, 1, false, dumpTable});
    // Three words are FROM, --to and TO; five allow for --table and its number.
    actions.push_back({"drag-column", "FROM --to TO [--table N]",
                       "drags the handle of column FROM of table N (from 0) with the mouse until the column "
                       "would land at TO, drops it and prints the table",
                       3, 5, false, [](VelloeEditorSession& s, const std::vector<std::string>& w) {
                           return dragColumnOrRow(s, w, true);
                       }});
    actions.push_back({"drag-row", "FROM --to TO [--table N]",
                       "drags the handle of row FROM of table N (from 0) with the mouse until the row would "
                       "land at TO, drops it and prints the table",
                       3, 5, false, [](VelloeEditorSession& s, const std::vector<std::string>& w) {
                           return dragColumnOrRow(s, w, false);
                       }});
    // Makes four entries in the order hide-column, show-column, hide-row and show-row. Both loop
    // variables are captured by value, because the actions run long after the loops have ended.
    for (const bool isColumn : {true, false})
        for (const bool hidden : {true, false})
            actions.push_back(
                {std::string(hidden ? "hide-" : "show-") + (isColumn ? "column" : "row"), "I [--table N]",
                 std::string(hidden ? "hides " : "shows ") + (isColumn ? "column" : "row") +
                     " I of table N as a drag does (showing shows every hidden one)",
                 1, 3, false, [isColumn, hidden](VelloeEditorSession& s, const std::vector<std::string>& w) {
                     return hideColumnOrRow(s, w, isColumn, hidden);
                 }});
    actions.push_back(
        {"select-cells", "C0,R0:C1,R1 [--table N]",
         "selects the range of cells from C0,R0 (the anchor) to C1,R1 and prints the selection and "
         "its outline, knobs and handles",
         1, 3, false, selectCells});
    // There is no upper bound, since any number of cells can be dragged through; mouseDrag sorts
    // the options from the cells.
    actions.push_back(
        {"mouse-drag", "C,R... [--shift] [--start-knob|--end-knob] [--table N]",
         "presses at the first cell (or the knob), drags through the others and releases at the "
         "last; prints the selection and its chrome",
         1, SIZE_MAX, false, mouseDrag});
    actions.push_back({"format", "bold|italic|underline|strikethrough|todo|<named style> [--table N]",
                       "formats the selected cells (a style toggles by the cells' starts) and prints their "
                       "attributes",
                       1, 3, false, formatCells});
    actions.push_back(
        {"copy-table", "[N]", "copies every cell of table N; its selection stays", 0, 1, false, copyTable});
    // Counts as an edit, so the conversion is one step of undo, as is the reversal below.
    actions.push_back({"convert-to-text", "[N]",
                       "replaces table N by its cells' text (tabs between cells, lines between rows)", 0, 1,
                       true, convertToText});
    actions.push_back({"reverse-table-direction", "[N]",
                       "turns the columns of table N right to left (or back to natural) with its cells and "
                       "paragraph",
                       0, 1, true, reverseDirection});
    actions.push_back({"load-pasteboard", "PATH [TYPE]",
                       "puts the file's bytes on the general pasteboard as TYPE (default UTF-8 plain text)",
                       1, 2, false, loadPasteboard});
    return actions;
}

// Finds the table whose view holds the window's first responder. Only a table's outline or a
// column's text view counts, so with the keyboard in the note's own text the answer is empty
// before any table is looked at.
std::optional<size_t> VelloeEditorTableWithKeyboard(VelloeEditorSession& session) {
    auto responder = std::dynamic_pointer_cast<NSView>(session.window()->firstResponder());
    if (!responder || (!std::dynamic_pointer_cast<SVTableSelectionView>(responder) &&
                       !std::dynamic_pointer_cast<SVTableColumnTextView>(responder)))
        return std::nullopt;
    auto layout = std::dynamic_pointer_cast<SVLayoutManager>(session.view()->layoutManager());
    const auto tables = tablesOf(session);
    for (size_t index = 0; layout && index < tables.size(); ++index) {
        // Both lookups take only what already exists, so asking this question builds no controller
        // and loads no view. A table without them cannot hold the responder.
        auto controller = layout->viewControllerForTextAttachmentNoCreate(tables[index]);
        auto view = controller ? controller->viewIfLoaded() : nullptr;
        if (view && responder->isDescendantOf(view))
            return index;
    }
    return std::nullopt;
}

// Gives one archive for each table in text order, so the results of two calls can be compared
// entry by entry. A table that has no attachment, provider or model gives empty data and is not
// skipped, which keeps entry i with table i.
std::vector<NSData> VelloeEditorTableStates(VelloeEditorSession& session) {
    std::vector<NSData> states;
    for (const auto& shown : tablesOf(session)) {
        auto attachment = shown->attachment();
        auto provider =
            attachment ? SVTableAttachmentProvider::sharedProviderForAttachment(attachment) : nullptr;
        auto table = provider ? provider->table() : nullptr;
        states.push_back(table ? table->document().archivedData() : NSData());
    }
    return states;
}

// Turns the provider class's list of edits lost to another program's save into lines that name the
// table and the place. The list is not tied to this session: an edit whose attachment is not in
// the note gives no line, and one whose attachment is in the note twice gives a line for each
// place.
std::vector<std::string> VelloeEditorReplacedTableEdits(VelloeEditorSession& session) {
    std::vector<std::string> lines;
    const auto replaced = SVTableAttachmentProvider::replacedCellEdits();
    // Leaves before the note's text is walked when there is nothing to tell.
    if (replaced.empty())
        return lines;
    const auto tables = tablesOf(session);
    for (const auto& edit : replaced) {
        for (size_t index = 0; index < tables.size(); ++index) {
            auto attachment = tables[index]->attachment();
            if (!attachment || attachment->identifier() != edit.attachmentIdentifier)
                continue;
            auto provider = SVTableAttachmentProvider::sharedProviderForAttachment(attachment);
            auto table = provider ? provider->table() : nullptr;
            // Named where it is now, or where it was when it is gone.
            NSUInteger column = table ? table->columnIndexForIdentifier(edit.columnID) : NSNotFound;
            NSUInteger row = table ? table->rowIndexForIdentifier(edit.rowID) : NSNotFound;
            // Both positions fall back together. If column 2 now stands at 1 but the row is gone,
            // the recorded pair is printed, since a present column beside a former row would name
            // a cell that did not exist.
            if (column == NSNotFound || row == NSNotFound) {
                column = edit.columnIndex;
                row = edit.rowIndex;
            }
            // The recorded positions can be NSNotFound as well, and then the cell is described in
            // words without a number.
            const std::string cell = column == NSNotFound || row == NSNotFound
                                         ? std::string("a cell since removed")
                                         : fmt::format("cell {},{}", column, row);
            const std::string lost = VelloeQuoted(NSUTF8(edit.lostText));
            switch (edit.kind) {
            case SVTableLostEditKind::cellReplaced:
                lines.push_back(fmt::format(
                    "table {}, {}: {} typed here was replaced by {}, saved meanwhile by another program",
                    index, cell, lost, VelloeQuoted(NSUTF8(edit.keptText))));
                break;
            case SVTableLostEditKind::cellOfRemovedColumn:
            case SVTableLostEditKind::cellOfRemovedRow:
                lines.push_back(
                    fmt::format("table {}, {}: {} typed here was lost with its {}, deleted meanwhile by "
                                "another program",
                                index, cell, lost,
                                edit.kind == SVTableLostEditKind::cellOfRemovedColumn ? "column" : "row"));
                break;
            case SVTableLostEditKind::columnMove:
            case SVTableLostEditKind::rowMove: {
                const bool isColumn = edit.kind == SVTableLostEditKind::columnMove;
                // Looked up again and not taken from column and row above, which both hold the
                // recorded positions when either one was missing.
                const NSUInteger at =
                    isColumn ? (table ? table->columnIndexForIdentifier(edit.columnID) : NSNotFound)
                             : (table ? table->rowIndexForIdentifier(edit.rowID) : NSNotFound);
                const NSUInteger was = isColumn ? edit.columnIndex : edit.rowIndex;
                const char* axis = isColumn ? "column" : "row";
                // Names the item by its recorded position and adds where it stands now; that last
                // part is left off when it is no longer in the table.
                lines.push_back(
                    fmt::format("table {}, {} {}: the move made here was undone by another program's "
                                "move of it, saved meanwhile{}",
                                index, axis, was,
                                at == NSNotFound ? std::string() : fmt::format("; it is {} {}", axis, at)));
                break;
            }
            case SVTableLostEditKind::columnMoveOfRemoved:
            case SVTableLostEditKind::rowMoveOfRemoved: {
                const bool isColumn = edit.kind == SVTableLostEditKind::columnMoveOfRemoved;
                const char* axis = isColumn ? "column" : "row";
                // Only the recorded position is used, because the item is gone and has no present
                // one.
                lines.push_back(
                    fmt::format("table {}, {} {}: the move made here was lost with the {}, deleted "
                                "meanwhile by another program",
                                index, axis, isColumn ? edit.columnIndex : edit.rowIndex, axis));
                break;
            }
            case SVTableLostEditKind::columnRemoval:
            case SVTableLostEditKind::rowRemoval: {
                const bool isColumn = edit.kind == SVTableLostEditKind::columnRemoval;
                const char* axis = isColumn ? "column" : "row";
                // The item is normally back in the table, as its removal was undone, so its
                // present position is preferred and the recorded one is the fallback.
                const NSUInteger at =
                    isColumn ? (table ? table->columnIndexForIdentifier(edit.columnID) : NSNotFound)
                             : (table ? table->rowIndexForIdentifier(edit.rowID) : NSNotFound);
                lines.push_back(fmt::format(
                    "table {}, {} {}: the deletion made here was undone, since another program saved text "
                    "in the {} meanwhile",
                    index, axis, at == NSNotFound ? (isColumn ? edit.columnIndex : edit.rowIndex) : at,
                    axis));
                break;
            }
            }
        }
    }
    return lines;
}
