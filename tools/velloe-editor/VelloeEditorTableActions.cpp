#include "VelloeEditorTableActions.h"
#include "VelloeEditorController.h"
#include "appkit/NSEvent.h"
#include "appkit/NSViewAnimation.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "coredata/CoreData.h"
#include "editor/SVMacTextView.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSString.h"
#include "foundation/NSUndoManager.h"
#include "tables/SVMacTableAttachmentViewController.h"
#include "tables/SVTableColumnLayoutManager.h"
#include "tables/SVTableColumnRowButton.h"
#include "tables/SVTableContentView.h"
#include "tables/SVTableLayoutManager.h"
#include "tables/SVTableTextViewManager.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVDimensionCaches.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableAttachmentSelection.h"
#include "velloe_tables/SVTableTextAttachment.h"
#include "velloe_ui/SVAccessibility.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager.h"
#include <charconv>
#include <expected>
#include <fmt/format.h>
#include <map>
#include <nlohmann/json.hpp>

namespace {
using json = nlohmann::json;

// The second controllers of a session's tables, kept while the session's view lives.
struct SecondControllers {
    std::weak_ptr<SVMacTextView> view;
    std::map<size_t, std::shared_ptr<SVMacTableAttachmentViewController>> controllers;
    std::optional<size_t> clicked; // the table last clicked, reported after every action
};
// Never destroyed: the controllers it holds are not torn down after the store at exit.
SecondControllers& seconds() {
    static SecondControllers* state = new SecondControllers;
    return *state;
}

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
    auto manager = std::static_pointer_cast<NSUndoManager>(session.undoManager().shared_from_this());
    if (storage && storage->undoManager() != manager)
        storage->setUndoManager(manager);
}

std::optional<NSUInteger> parseIndex(const std::string& word) {
    NSUInteger value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size())
        return std::nullopt;
    return value;
}

std::string cellText(const SVTable& table, NSUInteger column, NSUInteger row) {
    return NSUTF8(table.stringForColumnID(table.identifierForColumnAtIndex(column),
                                          table.identifierForRowAtIndex(row)));
}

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

std::string selectionText(const SVTable& table, const SVTableAttachmentSelection& selection) {
    auto indexes = [](const std::vector<NSUUID>& ids, const std::function<NSUInteger(const NSUUID&)>& index) {
        std::string out;
        for (const auto& id : ids)
            out += (out.empty() ? "" : ",") + fmt::format("{}", index(id));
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
std::optional<StoredTable> storedTable(const std::string& attachmentIdentifier) {
    auto noteContext = SVNoteContext::sharedContext();
    if (!noteContext)
        return std::nullopt;
    if (auto worker = noteContext->workerManagedObjectContext())
        worker->performBlockAndWait([] {});
    auto context = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
    context->setPersistentStoreCoordinator(noteContext->persistentStoreCoordinator());
    std::optional<StoredTable> stored;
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

VelloeEditorActionResult clickTable(VelloeEditorSession& session, const std::vector<std::string>& words) {
    auto index = parseIndex(words[0]);
    if (!index || words[1] != "--cell")
        return VelloeEditorActionResult::failure("click-table takes N --cell C,R");
    const auto comma = words[2].find(',');
    auto column = comma == std::string::npos ? std::nullopt : parseIndex(words[2].substr(0, comma));
    auto row = comma == std::string::npos ? std::nullopt : parseIndex(words[2].substr(comma + 1));
    if (!column || !row)
        return VelloeEditorActionResult::failure(fmt::format("bad cell {} (C,R)", VelloeQuoted(words[2])));
    auto controller = VelloeEditorTableController(session, *index);
    if (!controller)
        return VelloeEditorActionResult::failure(
            fmt::format("the note has {} tables; there is no table {}", tablesOf(session).size(), *index));
    (void)VelloeEditorSecondTableController(session, *index);
    seconds().clicked = *index;
    auto table = controller->table();
    if (*column >= table->columnCount() || *row >= table->rowCount())
        return VelloeEditorActionResult::failure(
            fmt::format("the table has {} columns and {} rows; no cell {},{}", table->columnCount(),
                        table->rowCount(), *column, *row));
    const NSUUID columnID = table->identifierForColumnAtIndex(*column),
                 rowID = table->identifierForRowAtIndex(*row);
    auto manager = controller->textViewManager();
    if (!controller->isNoteEditable())
        return VelloeEditorActionResult::failure("the note cannot be changed; its table cannot be edited");
    manager->ensureCellPositionForColumn(columnID, rowID);
    const NSRect cell = manager->frameOfCell(columnID, rowID);
    // Near the cell's trailing edge, as a click after its text.
    const CGFloat x = table->isRightToLeft() ? NSMinX(cell) + 1 : NSMaxX(cell) - 1;
    controller->tappedTableAtLocation(NSMakePoint(x, NSMidY(cell)));
    session.runMainQueue();
    return VelloeEditorActionResult{};
}

// After every action: the clicked table's shape, what is selected, and the row of the edited
// cell.
std::vector<std::string> reportTable(VelloeEditorSession& session) {
    auto& state = seconds();
    if (!state.clicked || state.view.lock() != session.view())
        return {};
    const auto tables = tablesOf(session);
    auto layout = std::dynamic_pointer_cast<SVLayoutManager>(session.view()->layoutManager());
    if (*state.clicked >= tables.size() || !layout)
        return {fmt::format("table {}: no longer in the note", *state.clicked)};
    auto controller = std::dynamic_pointer_cast<SVMacTableAttachmentViewController>(
        layout->viewControllerForTextAttachmentNoCreate(tables[*state.clicked]));
    auto table = controller ? controller->table() : nullptr;
    if (!table)
        return {};
    auto selection = controller->tableSelection();
    std::vector<std::string> lines{fmt::format("table {}: {} columns, {} rows; selection {}", *state.clicked,
                                               table->columnCount(), table->rowCount(),
                                               selectionText(*table, *selection))};
    if (!selection->rows().empty()) {
        const NSUInteger r = table->rowIndexForIdentifier(selection->rows().front());
        if (r != NSNotFound) {
            std::string line = fmt::format("  row {}:", r);
            for (NSUInteger c = 0; c < table->columnCount(); ++c)
                line += (c ? " | " : " ") + VelloeQuoted(cellText(*table, c, r));
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

std::string shortened(const std::string& text, size_t limit) {
    if (text.size() <= limit)
        return text;
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut; // never inside a UTF-8 sequence
    return text.substr(0, cut) + "...";
}

VelloeEditorActionResult dumpTable(VelloeEditorSession& session, const std::vector<std::string>& words) {
    auto index = words.empty() ? std::optional<NSUInteger>(0) : parseIndex(words[0]);
    if (!index)
        return VelloeEditorActionResult::failure("dump-table takes an optional table number");
    auto controller = VelloeEditorTableController(session, *index);
    if (!controller)
        return VelloeEditorActionResult::failure(
            fmt::format("the note has {} tables; there is no table {}", tablesOf(session).size(), *index));
    auto table = controller->table();
    VelloeEditorActionResult result;
    json out = json::object();
    result.lines.push_back(fmt::format("table {}: {} columns, {} rows{}", *index, table->columnCount(),
                                       table->rowCount(), table->isRightToLeft() ? ", right to left" : ""));
    for (auto& line : cellLines(*table, "  "))
        result.lines.push_back(std::move(line));
    out["cells"] = cellJSON(*table);
    const std::string selection = selectionText(*table, *controller->tableSelection());
    std::string caret;
    if (auto editing = controller->currentlyEditingTextView()) {
        const NSRange cell = editing->currentCellRange(), selected = editing->selectedRange();
        caret = fmt::format(", text {{{}, {}}} in the cell",
                            selected.location - std::min(selected.location, cell.location), selected.length);
    }
    result.lines.push_back(fmt::format("selection: {}{}", selection, caret));
    out["selection"] = selection;
    auto& undo = session.undoManager();
    result.lines.push_back(fmt::format("undo: {}; redo: {}", namesText(undo.undoActionNames()),
                                       namesText(undo.redoActionNames())));
    out["undo"] = undo.undoActionNames();
    out["redo"] = undo.redoActionNames();
    // What the store holds once the pending save is written.
    if (controller->hasPendingSave())
        controller->save();
    auto attachment = controller->attachment();
    if (auto stored = attachment ? storedTable(attachment->identifier()) : std::nullopt) {
        result.lines.push_back(fmt::format("saved: {} columns, {} rows", stored->table->columnCount(),
                                           stored->table->rowCount()));
        for (auto& line : cellLines(*stored->table, "  "))
            result.lines.push_back(std::move(line));
        result.lines.push_back(
            fmt::format("note text of the table: {}", VelloeQuoted(shortened(stored->summary, 160))));
        out["saved"] = {{"cells", cellJSON(*stored->table)}, {"text", stored->summary}};
    } else {
        result.lines.push_back("saved: the store holds no table for it");
    }
    if (auto second = VelloeEditorSecondTableController(session, *index)) {
        const size_t rows = second->rowHeightCache() ? second->rowHeightCache()->count() : 0;
        const size_t columns = second->columnWidthCache() ? second->columnWidthCache()->count() : 0;
        const bool inStep = rows == table->rowCount() && columns == table->columnCount();
        result.lines.push_back(fmt::format("second controller: {} columns, {} rows ({})", columns, rows,
                                           inStep ? "in step" : "out of step"));
        out["second"] = {{"columns", columns}, {"rows", rows}, {"inStep", inStep}};
    }
    result.jsonFields = json{{"table", out}}.dump(-1, ' ', false, json::error_handler_t::replace);
    return result;
}

// ---- Dragging, hiding and moving columns and rows ----

// "I [--table N]" or "FROM --to TO [--table N]", with the table's controller, checked against the
// table's shape; or the failure to report.
struct MoveRequest {
    NSUInteger item = 0;
    std::optional<NSUInteger> target;
    size_t tableIndex = 0;
    std::shared_ptr<SVMacTableAttachmentViewController> controller;
    std::shared_ptr<SVTable> table;
};
std::expected<MoveRequest, VelloeEditorActionResult>
moveRequest(VelloeEditorSession& session, const std::vector<std::string>& words, bool isColumn, bool needsTarget,
            const std::string& usage) {
    MoveRequest request;
    auto item = words.empty() ? std::nullopt : parseIndex(words[0]);
    if (!item)
        return std::unexpected(VelloeEditorActionResult::failure(usage));
    request.item = *item;
    for (size_t i = 1; i < words.size(); i += 2) {
        auto value = i + 1 < words.size() ? parseIndex(words[i + 1]) : std::nullopt;
        if (!value || (words[i] != "--to" && words[i] != "--table"))
            return std::unexpected(VelloeEditorActionResult::failure(usage));
        if (words[i] == "--to")
            request.target = *value;
        else
            request.tableIndex = *value;
    }
    if (needsTarget != request.target.has_value())
        return std::unexpected(VelloeEditorActionResult::failure(usage));
    request.controller = VelloeEditorTableController(session, request.tableIndex);
    if (!request.controller)
        return std::unexpected(VelloeEditorActionResult::failure(fmt::format(
            "the note has {} tables; there is no table {}", tablesOf(session).size(), request.tableIndex)));
    request.table = request.controller->table();
    const std::string noun = isColumn ? "column" : "row";
    const NSUInteger count = isColumn ? request.table->columnCount() : request.table->rowCount();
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
    auto parsed = moveRequest(session, words, isColumn, true, fmt::format("drag-{} takes FROM --to TO [--table N]", noun));
    if (!parsed)
        return parsed.error();
    auto controller = parsed->controller;
    auto table = parsed->table;
    if (!controller->isNoteEditable())
        return VelloeEditorActionResult::failure("the note cannot be changed; its table cannot be reordered");
    auto manager = controller->textViewManager();
    auto grid = controller->tableContentView();
    const NSUUID from = isColumn ? table->identifierForColumnAtIndex(parsed->item)
                                 : table->identifierForRowAtIndex(parsed->item);
    // Editing a cell of the column (row) puts its handle beside it.
    const NSUUID columnID = isColumn ? from : table->identifierForColumnAtIndex(0);
    const NSUUID rowID = isColumn ? table->identifierForRowAtIndex(0) : from;
    manager->ensureCellPositionForColumn(columnID, rowID);
    const NSRect cell = manager->frameOfCell(columnID, rowID);
    controller->tappedTableAtLocation(NSMakePoint(NSMidX(cell), NSMidY(cell)));
    session.runMainQueue();
    auto handle = isColumn ? controller->columnButton() : controller->rowButton();
    if (!handle || handle->isHidden())
        return VelloeEditorActionResult::failure(fmt::format("the {} shows no handle to drag", noun));
    // Which way the pointer goes, in the window's coordinates: toward the target's side of the
    // table (columns by the writing direction; rows run down the grid).
    const bool towardEnd = *parsed->target > parsed->item;
    const bool rightward = table->isLeftToRight() == towardEnd;
    const NSPoint origin = grid->convertPointToView(NSPoint{}, nullptr);
    const NSPoint below = grid->convertPointToView(NSMakePoint(0, 1), nullptr);
    const CGFloat down = below.y - origin.y; // one grid point down, in the window
    const NSPoint step = isColumn ? NSMakePoint(rightward ? 2 : -2, 0)
                                  : NSMakePoint(0, 2 * (towardEnd ? down : -down));
    const NSRect handleInWindow = handle->convertRectToView(handle->bounds(), nullptr);
    NSPoint pointer = NSMakePoint(NSMidX(handleInWindow), NSMidY(handleInWindow));
    auto send = [&](NSEventType type) {
        auto event = NSEvent::mouseEvent(type, pointer, 0, 1, session.window());
        if (type == NSEventType::LeftMouseDown)
            handle->mouseDown(event);
        else if (type == NSEventType::LeftMouseDragged)
            handle->mouseDragged(event);
        else
            handle->mouseUp(event);
    };
    SVAccessibilityClearRecordedAnnouncements();
    send(NSEventType::LeftMouseDown);
    // Near the edge of what is visible the auto-scroller takes over: its steps run one after
    // another (as its timer would fire) while the pointer rests.
    const NSSize content = controller->intrinsicSize();
    const CGFloat limit = 2 * (isColumn ? content.width : content.height) + 100;
    CGFloat gone = 0;
    for (int turn = 0; turn < 100000 && gone <= limit; ++turn) {
        auto scroller = controller->tableAutoScroller();
        const double factor =
            scroller ? scroller->scrollFactorForScrollDirectionMode(scroller->scrollDirectionMode()) : 0;
        const bool scrollsAhead = isColumn ? (rightward ? factor > 0 : factor < 0) : (towardEnd ? factor > 0 : factor < 0);
        if (scroller && scroller->isScrolling() && scroller->autoscrollTimer() && scrollsAhead &&
            controller->currentDragIndex() != *parsed->target) {
            const NSRect before = controller->viewport();
            scroller->autoscrollTimer()->fire();
            gone += 1;
            if (!NSEqualRects(before, controller->viewport()))
                continue;
            // At the end of what can scroll: the pointer goes on.
        }
        pointer.x += step.x;
        pointer.y += step.y;
        gone += 2;
        send(NSEventType::LeftMouseDragged);
        if (!controller->dragView())
            break; // the drag did not begin
        if (controller->currentDragIndex() == *parsed->target) {
            if (parsed->item == *parsed->target) {
                // Lifted and put back where it was.
                pointer.x -= step.x;
                pointer.y -= step.y;
                send(NSEventType::LeftMouseDragged);
            }
            break;
        }
    }
    send(NSEventType::LeftMouseUp);
    sv_finishAnimations();
    session.runMainQueue();
    VelloeEditorActionResult result;
    const NSUInteger landed = isColumn ? table->columnIndexForIdentifier(from) : table->rowIndexForIdentifier(from);
    result.lines.push_back(fmt::format("dragged {} {}: now {} {}", noun, parsed->item, noun, landed));
    for (const auto& announcement : SVAccessibilityRecordedAnnouncements())
        result.lines.push_back(fmt::format("announced: {}", VelloeQuoted(announcement.announcement)));
    for (auto& line : cellLines(*table, "  "))
        result.lines.push_back(std::move(line));
    result.jsonFields = json{{"moved", {{"from", parsed->item}, {"to", landed}}}, {"cells", cellJSON(*table)}}
                            .dump(-1, ' ', false, json::error_handler_t::replace);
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
    isColumn ? controller->setHiddenForColumn(hidden, item) : controller->setHiddenForRow(hidden, item);
    auto manager = controller->textViewManager();
    std::string columns, rows;
    for (NSUInteger c = 0; c < table->columnCount(); ++c) {
        const NSUUID column = table->identifierForColumnAtIndex(c);
        auto view = manager->textViewForColumn(column);
        if (view && view->alphaValue() == 0)
            columns += (columns.empty() ? "" : ",") + fmt::format("{}", c);
    }
    if (auto first = manager->columnIDs(); !first.empty())
        if (auto hiddenRows = controller->tableLayoutManager()->columnLayoutManagerForColumn(first.front())->hiddenRows())
            for (NSUInteger r = 0; r < table->rowCount(); ++r)
                if (std::find(hiddenRows->begin(), hiddenRows->end(), table->identifierForRowAtIndex(r)) !=
                    hiddenRows->end())
                    rows += (rows.empty() ? "" : ",") + fmt::format("{}", r);
    const NSRect excluded = controller->tableContentView()->exclusionRect();
    VelloeEditorActionResult result;
    result.lines.push_back(fmt::format("hidden columns: {}; hidden rows: {}", columns.empty() ? "-" : columns,
                                       rows.empty() ? "-" : rows));
    result.lines.push_back(NSIsEmptyRect(excluded)
                               ? std::string("grid lines: whole")
                               : fmt::format("grid lines: left out in ({}, {}, {}, {})", NSMinX(excluded),
                                             NSMinY(excluded), excluded.size.width, excluded.size.height));
    result.jsonFields = json{{"hiddenColumns", columns}, {"hiddenRows", rows}}.dump();
    return result;
}
} // namespace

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
    if (auto container = view->textContainer())
        layout->ensureLayoutForTextContainer(container);
    auto controller = std::dynamic_pointer_cast<SVMacTableAttachmentViewController>(
        layout->viewControllerForTextAttachment(tables[index]));
    if (!controller)
        return nullptr;
    auto tableView = controller->view();
    // The table's view lies over the note text, in the editor's window.
    if (tableView && !tableView->window())
        if (auto attachmentView = layout->viewForTextAttachment(tables[index]);
            attachmentView && !attachmentView->superview())
            view->addSubview(attachmentView);
    controller->viewDidAppear();
    controller->viewWillLayout();
    controller->viewDidLayout();
    return controller;
}

std::shared_ptr<SVMacTableAttachmentViewController>
VelloeEditorSecondTableController(VelloeEditorSession& session, size_t index) {
    auto& state = seconds();
    if (state.view.lock() != session.view()) {
        state.controllers.clear();
        state.view = session.view();
    }
    if (auto found = state.controllers.find(index); found != state.controllers.end())
        return found->second;
    const auto tables = tablesOf(session);
    if (index >= tables.size())
        return nullptr;
    auto second =
        SVMacTableAttachmentViewController::make(tables[index], false, session.view()->layoutManager());
    (void)second->view();
    (void)second->intrinsicSize();
    state.controllers[index] = second;
    // The controller the editor shows acts on the table; the second one only follows.
    if (auto first = VelloeEditorTableController(session, index))
        first->claimProviderDelegate();
    return second;
}

std::vector<VelloeEditorAction> VelloeTableEditorActions() {
    static const bool reporting = [] {
        VelloeRegisterEditorReporter(reportTable);
        return true;
    }();
    (void)reporting;
    std::vector<VelloeEditorAction> actions;
    actions.push_back({"click-table", "N --cell C,R",
                       "clicks cell C,R (column, row from 0) of the note's table N (from 0) and edits it", 3,
                       3, false, clickTable});
    actions.push_back(
        {"dump-table", "[N]",
         "prints table N: its cells, the selection, the undo names, the table as saved in the store "
         "and a second controller of it",
         0, 1, false, dumpTable});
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
    for (const bool isColumn : {true, false})
        for (const bool hidden : {true, false})
            actions.push_back({std::string(hidden ? "hide-" : "show-") + (isColumn ? "column" : "row"),
                               "I [--table N]",
                               std::string(hidden ? "hides " : "shows ") + (isColumn ? "column" : "row") +
                                   " I of table N as a drag does (showing shows every hidden one)",
                               1, 3, false, [isColumn, hidden](VelloeEditorSession& s, const std::vector<std::string>& w) {
                                   return hideColumnOrRow(s, w, isColumn, hidden);
                               }});
    return actions;
}
