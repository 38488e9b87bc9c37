#include "VelloeEditorTableActions.h"
#include "VelloeEditorController.h"
#include "appkit/NSPasteboard.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "coredata/CoreData.h"
#include "editor/SVMacTextView.h"
#include "foundation/NSString.h"
#include "foundation/NSUndoManager.h"
#include "tables/SVMacTableAttachmentViewController.h"
#include "tables/SVTableTextViewManager.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVDimensionCaches.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableAttachmentSelection.h"
#include "velloe_tables/SVTableTextAttachment.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager.h"
#include <charconv>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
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
// ---- Whole-table commands and the pasteboard ----

// The controller of table N (the first word, 0 when absent), or why there is none (or, for an
// action that changes the table, why it cannot change).
std::expected<std::shared_ptr<SVMacTableAttachmentViewController>, std::string>
tableNamed(VelloeEditorSession& session, const std::vector<std::string>& words, const std::string& action,
           bool changes = false) {
    auto index = words.empty() ? std::optional<NSUInteger>(0) : parseIndex(words[0]);
    if (!index)
        return std::unexpected(action + " takes an optional table number");
    auto controller = VelloeEditorTableController(session, *index);
    if (!controller)
        return std::unexpected(
            fmt::format("the note has {} tables; there is no table {}", tablesOf(session).size(), *index));
    if (changes && !controller->isNoteEditable())
        return std::unexpected("the note cannot be changed; its table stays");
    seconds().clicked = *index;
    return controller;
}

VelloeEditorActionResult copyTable(VelloeEditorSession& session, const std::vector<std::string>& words) {
    auto controller = tableNamed(session, words, "copy-table");
    if (!controller)
        return VelloeEditorActionResult::failure(controller.error());
    (*controller)->copyTable(nullptr);
    return VelloeEditorActionResult{};
}

VelloeEditorActionResult convertToText(VelloeEditorSession& session, const std::vector<std::string>& words) {
    auto controller = tableNamed(session, words, "convert-to-text", true);
    if (!controller)
        return VelloeEditorActionResult::failure(controller.error());
    (*controller)->convertTableToText(nullptr);
    seconds().clicked.reset();
    session.runMainQueue();
    const NSRange selected = session.view()->selectedRange();
    return VelloeEditorActionResult{
        true, {fmt::format("the table is now text at {{{}, {}}}", selected.location, selected.length)}, ""};
}

VelloeEditorActionResult reverseDirection(VelloeEditorSession& session,
                                          const std::vector<std::string>& words) {
    auto controller = tableNamed(session, words, "reverse-table-direction", true);
    if (!controller)
        return VelloeEditorActionResult::failure(controller.error());
    (*controller)->reverseTableColumnDirection(nullptr);
    session.runMainQueue();
    auto table = (*controller)->table();
    return VelloeEditorActionResult{
        true,
        {fmt::format("table columns now run {}", table->isRightToLeft() ? "right to left" : "left to right")},
        ""};
}

// Files larger than this are no pasteboard content.
constexpr std::uintmax_t kMaximumPasteboardFileSize = 64ull * 1024 * 1024;

VelloeEditorActionResult loadPasteboard(VelloeEditorSession&, const std::vector<std::string>& words) {
    const std::string& path = words[0];
    const std::string type = words.size() > 1 ? words[1] : NSPasteboardTypeString;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return VelloeEditorActionResult::failure(fmt::format("{} is no readable file", VelloeQuoted(path)));
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > kMaximumPasteboardFileSize)
        return VelloeEditorActionResult::failure(
            fmt::format("{} is larger than {} bytes", VelloeQuoted(path), kMaximumPasteboardFileSize));
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        return VelloeEditorActionResult::failure(fmt::format("{} cannot be read", VelloeQuoted(path)));
    if (type == NSPasteboardTypeString && !NSIsValidUTF8(bytes))
        return VelloeEditorActionResult::failure(fmt::format("{} is not UTF-8 text", VelloeQuoted(path)));
    auto pasteboard = NSPasteboard::generalPasteboard();
    (void)pasteboard->clearContents();
    (void)pasteboard->setData(NSData::fromString(bytes), type);
    return VelloeEditorActionResult{
        true, {fmt::format("the pasteboard holds {} bytes of {}", bytes.size(), type)}, ""};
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
    actions.push_back(
        {"copy-table", "[N]", "copies every cell of table N; its selection stays", 0, 1, false, copyTable});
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
