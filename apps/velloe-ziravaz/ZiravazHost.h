#pragma once
// The command-line host of VelloeZiravaz: it plays the part of the system that starts the
// extension for a ziravaz. It reads one request from the command line, hands it to the principal
// object, lays the principal view out at the requested size, runs the main run loop until the
// request has completed and the layout has settled, and prints the completion and what the user
// would see.
//
//   velloe-ziravaz [--store DIR] [--size WxH] [--json] item IDENTIFIER
//   velloe-ziravaz [--store DIR] [--size WxH] [--json] file PATH
//
// Exit status (the host kit's): 0 when the request completed with nil, 1 when it completed with an
// error, did not complete or found no store, 2 for bad usage or bad input.
#include "appkit/NSAccessibilityTreeDump.h"
#include "foundation/NSError.h"
#include "foundation/NSGeometry.h"
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class NSExtensionHostContext;
class NSView;

// The runner of NSExtensionMain.
int VelloeZiravazHostMain(NSExtensionHostContext& context);

// "WxH" in whole points, each from 1 to 100000; nullopt otherwise.
std::optional<NSSize> ZiravazHostParseSize(const std::string& text);

// The content type the host gives a file: "com.corvane.velloe.archive" for a folder whose name
// ends in ".velloearchive", "public.folder" for other folders, "public.data" for other files.
std::string ZiravazHostContentTypeOfFile(const std::string& path);

// One paragraph of the text shown in a view tree: the note's text views (with each paragraph's
// style and, for checklists, its done state) and the older format's web views.
struct ZiravazShownParagraph {
    std::string style; // "title", "heading", ..., "checklist"; "html" for the web view's lines
    std::string text;  // attachment characters read "[attachment]"
    std::optional<bool> done;
};
std::vector<ZiravazShownParagraph> ZiravazHostShownParagraphs(const std::shared_ptr<NSView>& root);

// The views the note text views' layout managers place over the text: each attachment's view
// (none yet for an attachment whose text was never drawn) and each checklist button, in text
// order.
// What a shown table's attachment view holds: its tiles (the column text views made for the
// visible part only), the Ys of the tiled rows, the grid lines, and the horizontal scroller,
// which the table has only when its grid is wider than the note.
struct ZiravazShownTableColumn {
    NSUInteger index = 0; // the column's index in the table
    NSRect frame{};       // in the grid view
};
struct ZiravazShownTable {
    // Why the stored table cannot be read ("" when it was read): it is then shown read-only,
    // empty, and stays as stored.
    std::string unreadable;
    NSUInteger columnCount = 0;
    NSUInteger rowCount = 0;
    NSSize gridSize{};                                // the grid view's size (the whole table)
    std::vector<ZiravazShownTableColumn> columns;     // tiled, left to right
    std::vector<std::pair<NSUInteger, CGFloat>> rows; // tiled: (row index, Y in the grid view)
    std::vector<CGFloat> verticalLines;               // Xs, ascending
    std::vector<CGFloat> horizontalLines;             // Ys, ascending
    std::optional<NSRect> horizontalScroller;         // in the table's scroll view; nullopt when it has none
    // What assistive technologies find: the table element, its columns and rows, their cells.
    std::optional<NSAccessibilityTreeNode> accessibility;
};
struct ZiravazShownAttachmentView {
    std::string identifier; // the attachment's
    std::string typeUTI;
    std::string className; // "" when the attachment has no view (yet)
    NSRect frame{};        // in the text view
    bool hidden = false;
    NSSize sizeInText{}; // the size the attachment takes in the text (without its margins)
    std::string
        state; // what the view shows ("image loaded 90x34", "PDF page rendered ..."); "" if it does not say
    std::optional<ZiravazShownTable> table; // for a table's view with a live controller
};
struct ZiravazShownChecklistButton {
    bool done = false;
    NSRect frame{}; // in the text view
    bool hidden = false;
    std::string text; // the paragraph's text
};
struct ZiravazShownSupplementalViews {
    std::vector<ZiravazShownAttachmentView> attachmentViews;
    std::vector<ZiravazShownChecklistButton> checklistButtons;
};
// A table's accessibility tree is built only when asked for (only the JSON output prints it).
ZiravazShownSupplementalViews ZiravazHostShownSupplementalViews(const std::shared_ptr<NSView>& root,
                                                                bool includeAccessibility = true);

// What the host prints: the request, the completion (nil, or the error's domain and code), the
// view-tree dump, the attachment views and checklist buttons, and the shown text. Readable text
// (the request's and the note's own text escaped), or one JSON object (invalid UTF-8 replaced).
std::string ZiravazHostFormatResult(const std::string& requestKind, const std::string& requestArgument,
                                    const std::shared_ptr<NSError>& completionError,
                                    const std::string& viewTreeDump,
                                    const std::vector<ZiravazShownParagraph>& paragraphs, bool json,
                                    const ZiravazShownSupplementalViews& supplementalViews = {});
