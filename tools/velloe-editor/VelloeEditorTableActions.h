#pragma once
// The table actions of velloe-editor: clicking a cell of a table of the note (which begins
// editing it, so that typing and keys go to the cell) and printing a table: its cells, the
// selection, the undo and redo action names, the table as the store holds it (with the text the
// note keeps of it) and what a second controller of the same table shows.
#include "VelloeEditorSession.h"
#include "foundation/NSData.h"
#include <memory>
#include <optional>
#include <string>
#include <vector>

class SVMacTableAttachmentViewController;

std::vector<VelloeEditorAction> VelloeTableEditorActions();

// The controller of the note's table number `index` (in text order), laid out and in the
// editor's window; nullptr when the note has no such table.
std::shared_ptr<SVMacTableAttachmentViewController> VelloeEditorTableController(VelloeEditorSession& session,
                                                                                size_t index);
// A second controller of the same table (made on first request, kept for the session).
std::shared_ptr<SVMacTableAttachmentViewController>
VelloeEditorSecondTableController(VelloeEditorSession& session, size_t index);

// When the keyboard is in a table of the note (a cell being edited, or a selection of cells,
// columns or rows): the number of that table, else nullopt.
std::optional<size_t> VelloeEditorTableWithKeyboard(VelloeEditorSession& session);
// The stored form of every table of the note, in text order: two equal lists mean no table's cells,
// formats or shape changed between them. Each is held as made, not copied: a table at the cell
// limit stores some 300 MB.
std::vector<NSData> VelloeEditorTableStates(VelloeEditorSession& session);

// One line for each cell of the note's tables whose text typed here another program's edit of
// the same cell replaced when the two were merged.
std::vector<std::string> VelloeEditorReplacedTableEdits(VelloeEditorSession& session);
