/*
 * Runs one request from the command line against the extension's principal view controller and
 * prints what its view ends up showing, as text or as JSON. runRequest turns the arguments into an
 * identifier or a file URL, puts the controller's view in a window, makes the request and waits
 * for its completion on the main queue. settle then lays out and draws until the tree is quiet,
 * and is repeated after each stage that can change the view, because the collecting functions only
 * read what the tree holds at that moment. Those functions fill plain structs, and
 * ZiravazHostFormatResult builds the output from these without touching a view. Printing comes
 * before the last failure checks, so a request can print its view and still end as failed.
 */
#include "ZiravazHost.h"

#include "appkit/NSAnimationContext.h"
#include "appkit/NSScrollView.h"
#include "appkit/NSView.h"
#include "appkit/NSViewController.h"
#include "appkit/NSViewTreeDump.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextStorage.h"
#include "appkit/text/NSTextView.h"
#include "archive/SVArchive.h"
#include "archive/SVArchiveListing.h"
#include "attachments/SVAttachmentImageLoading.h"
#include "attachments/SVAttachmentViewState.h"
#include "attachments/SVPDFAttachmentView.h"
#include "coredata/NSManagedObjectContext.h"
#include "extensionkit/NSExtensionMain.h"
#include "foundation/Dispatch.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSString.h"
#include "foundation/NSURL.h"
#include "host_kit/VelloeHostKit.h"
#include "quicklook/QLZiravazingController.h"
#include "tables/SVTableAttachmentView.h"
#include "tables/SVTableAttachmentViewController.h"
#include "tables/SVTableColumnTextView.h"
#include "tables/SVTableContentView.h"
#include "tables/SVTableLayoutManager.h"
#include "tables/SVTableScrollView.h"
#include "tables/SVTableTextViewManager.h"
#include "velloe_shared/SVAppURLUtilities.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_shared/search/SVSearchIndexer.h"
#include "velloe_support/SVInternalSettings.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableAttachmentProvider.h"
#include "velloe_ui/NoteHTMLEditorView.h"
#include "velloe_ui/SVTextAttachment.h"
#include "velloe_ui/SVTodoButton.h"
#include "velloe_ui/SVUnsupportedAttachmentView.h"
#include "ziravaz/SVArchiveNotesZiravazViewController.h"
#include "ziravaz/SVLayoutManager.h"
#include "ziravaz/SVMNoteQuickLookViewController.h"
#include "ziravaz/SVSearchIndexerAdditions.h"
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fmt/format.h>

using json = NSJSONValue;

namespace {

// The help text of --size repeats this size as words, so the two have to be changed together.
constexpr NSSize kDefaultSize{640, 800};
// Bounds settle: a tree that asks for layout again on each drawing would otherwise keep it
// looping. When the passes run out, settle simply returns and the tree is read as it stands.
constexpr int kMaximumSettlePasses = 50;
// Compared as an exact string with the content types the extension's info lists, so a package is
// accepted only while that list holds this same text.
const std::string kArchiveContentType = "com.corvane.velloe.archive";
const std::string kArchivePathExtension = "velloearchive";

// Collects in preorder: a view comes before its subviews, and subviews keep their order. The
// printed paragraphs and attachment views follow this order. The list holds shared pointers, so
// the views in it stay alive even if later work takes them out of the tree. A null view adds
// nothing.
void collectViews(const std::shared_ptr<NSView>& view, std::vector<std::shared_ptr<NSView>>& views) {
    if (!view) {
        return;
    }
    views.push_back(view);
    for (const auto& subview : view->subviews()) {
        collectViews(subview, views);
    }
}

// Works from the text storage rather than from laid out lines, so a paragraph that wraps in the
// view is still one entry, and text scrolled out of sight is included.
void appendTextViewParagraphs(NSTextView& textView, std::vector<ZiravazShownParagraph>& paragraphs) {
    auto storage = textView.textStorage();
    if (!storage) {
        return;
    }
    const std::u16string& text = storage->string();
    for (NSRange range : NSString::paragraphRanges(text)) {
        NSUInteger contentsEnd = 0;
        // The paragraph's range takes in its line terminator, while contentsEnd stops before it.
        // For "ab\n" at location 0 the range has length 3 and contentsEnd is 2, so the entry's
        // text is "ab".
        NSString::getParagraphStart(text, nullptr, nullptr, &contentsEnd, NSMakeRange(range.location, 0));
        std::u16string contents = text.substr(range.location, contentsEnd - range.location);
        std::string shown;
        size_t start = 0;
        // Runs one step past the last character so that the text after the last attachment is
        // flushed too. With an attachment between "a" and "b", index 1 adds "a" and the
        // placeholder and moves start to 2; index 3, the end, adds "b", which gives
        // "a[attachment]b".
        for (size_t index = 0; index <= contents.size(); ++index) {
            if (index == contents.size() || contents[index] == TTAttachmentCharacter) {
                shown += NSUTF8(std::u16string_view(contents).substr(start, index - start));
                if (index < contents.size()) {
                    shown += "[attachment]";
                }
                start = index + 1;
            }
        }
        ZiravazShownParagraph paragraph;
        // Stands for text that carries no paragraph style; a style found below replaces it.
        paragraph.style = "body";
        paragraph.text = std::move(shown);
        // The style is read at the paragraph's first character only and taken to hold for the
        // whole paragraph.
        if (auto style =
                storage->attributeObject<TTParagraphStyle>(TTAttributeNameParagraphStyle, range.location)) {
            paragraph.style = VelloeHostParagraphStyleName(style->style());
            if (style->isChecklist()) {
                paragraph.done = style->todo() && style->todo()->done();
            }
        }
        paragraphs.push_back(std::move(paragraph));
    }
}

// Gives the web view's text in the same form as a text view's paragraphs, with "html" in place of
// a style name. The done state is left unset, so these lines carry no checklist mark. The text is
// converted to UTF-16 first because the paragraph ranges count UTF-16 units.
void appendWebViewLines(const NoteHTMLEditorView& webView, std::vector<ZiravazShownParagraph>& paragraphs) {
    std::u16string text = NSUTF16(webView.text());
    for (NSRange range : NSString::paragraphRanges(text)) {
        NSUInteger contentsEnd = 0;
        NSString::getParagraphStart(text, nullptr, nullptr, &contentsEnd, NSMakeRange(range.location, 0));
        paragraphs.push_back(
            {"html", NSUTF8(std::u16string_view(text).substr(range.location, contentsEnd - range.location)),
             std::nullopt});
    }
}

// Searches depth first and stops at the first view that wants layout. settle asks this after the
// run loop has gone idle, since the work posted there may have marked a view deep in the tree
// while its ancestors stayed unmarked.
bool subtreeNeedsLayout(const std::shared_ptr<NSView>& view) {
    if (!view) {
        return false;
    }
    if (view->needsLayout()) {
        return true;
    }
    for (const auto& subview : view->subviews()) {
        if (subtreeNeedsLayout(subview)) {
            return true;
        }
    }
    return false;
}

// Lays the text of every text view out, as the window system does for text views on screen; a
// text view that grows with its text takes its height from that layout.
void layOutText(const std::shared_ptr<NSView>& root) {
    // The views are gathered before any layout, so the loop does not walk a subview list that
    // layout might change under it. Views added meanwhile are reached on the next pass of settle.
    std::vector<std::shared_ptr<NSView>> views;
    collectViews(root, views);
    for (const auto& view : views) {
        auto textView = std::dynamic_pointer_cast<NSTextView>(view);
        auto layoutManager = textView ? textView->layoutManager() : nullptr;
        // A text view can lack a layout manager or a container; there is then nothing to lay out
        // and it is passed over.
        if (layoutManager && textView->textContainer()) {
            layoutManager->ensureLayoutForTextContainer(textView->textContainer());
        }
    }
}

// Lays the tree out and draws it until nothing changes any more: drawing places the views the
// text's layout gives attachments and checklists, and they may ask for layout or post work. A
// tree that nothing marked since its last drawing is not drawn again (the printed view records
// its own drawing): that was most of a settled preview's passes.
void settle(const std::shared_ptr<NSView>& root) {
    auto& runLoop = NSRunLoop::main();
    // The order within a pass matters: views get their frames first, then text is laid out in
    // those frames, then drawing places what the text layout gave, and last the run loop delivers
    // what drawing posted. Ending needs both signs at once, no work run and no view waiting for
    // layout, because either one can change the tree again.
    for (int pass = 0; pass < kMaximumSettlePasses; ++pass) {
        root->layoutSubtreeIfNeeded();
        layOutText(root);
        root->displayIfNeeded();
        size_t ran = runLoop.standin_runUntilIdle();
        if (ran == 0 && !subtreeNeedsLayout(root)) {
            return;
        }
    }
}

} // namespace

// Splits at the first 'x' and needs a whole number from 1 to 100000 on both sides. "640x800" gives
// 640 by 800. "640x800x2" is refused, because the second part is then "800x2" and parsing stops
// before its end.
std::optional<NSSize> ZiravazHostParseSize(const std::string& text) {
    auto separator = text.find('x');
    if (separator == std::string::npos) {
        return std::nullopt;
    }
    auto parse = [](std::string_view part) -> std::optional<int> {
        int value = 0;
        // from_chars skips no spaces and takes no plus sign, so " 640" and "+640" fail. It does
        // accept a minus sign, which is why the lower bound is checked. A number too large for int
        // comes back as an error, not as a wrapped value. Comparing end with the end of the part
        // rejects trailing characters such as "640pt".
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || error != std::errc() || end != part.data() + part.size() || value < 1 ||
            value > 100000) {
            return std::nullopt;
        }
        return value;
    };
    std::string_view view(text);
    auto width = parse(view.substr(0, separator));
    auto height = parse(view.substr(separator + 1));
    if (!width || !height) {
        return std::nullopt;
    }
    return NSMakeSize(*width, *height);
}

// Decides from the file system and the name alone and opens nothing. A folder is an archive
// package only when its extension matches exactly; other folders are "public.folder", and what is
// not a folder is "public.data".
std::string ZiravazHostContentTypeOfFile(const std::string& path) {
    std::error_code error;
    // The overload with an error code does not throw: a path that cannot be examined counts as not
    // a directory and so gets "public.data".
    bool directory = std::filesystem::is_directory(path, error);
    auto url = NSURL::fileURLWithPath(path, directory);
    if (directory) {
        return url.pathExtension() == kArchivePathExtension ? kArchiveContentType : "public.folder";
    }
    return "public.data";
}

// Reads the tree as it is now, so the caller must have settled it first. Text views and web views
// add their lines in tree order, which means a text view nested inside another, such as a table
// column's, comes after the whole text of the outer one.
std::vector<ZiravazShownParagraph> ZiravazHostShownParagraphs(const std::shared_ptr<NSView>& root) {
    std::vector<std::shared_ptr<NSView>> views;
    collectViews(root, views);
    std::vector<ZiravazShownParagraph> paragraphs;
    for (const auto& view : views) {
        if (auto textView = std::dynamic_pointer_cast<NSTextView>(view)) {
            appendTextViewParagraphs(*textView, paragraphs);
        } else if (auto webView = std::dynamic_pointer_cast<NoteHTMLEditorView>(view)) {
            appendWebViewLines(*webView, paragraphs);
        }
    }
    return paragraphs;
}

namespace {

// The table's controller is asked of the layout manager that keeps it: a table scrolled out of
// a small view is not inside the text view, where its view would look for it.
std::optional<ZiravazShownTable> shownTable(const std::shared_ptr<NSView>& attachmentView,
                                            SVLayoutManager& layoutManager,
                                            const std::shared_ptr<SVTextAttachment>& textAttachment,
                                            bool includeAccessibility) {
    // Returns no value for attachments that are not tables, so the caller can ask for every
    // attachment view without checking its kind.
    if (!std::dynamic_pointer_cast<SVMacTableAttachmentView>(attachmentView))
        return std::nullopt;
    auto controller = std::dynamic_pointer_cast<SVTableAttachmentViewController>(
        layoutManager.viewControllerForTextAttachmentNoCreate(textAttachment));
    auto table = controller ? controller->table() : nullptr;
    auto tiler = controller ? controller->textViewManager() : nullptr;
    auto grid = controller ? controller->tableContentView() : nullptr;
    // All three are needed for the figures below. Without one of them the attachment is still
    // reported, but with no table part.
    if (!table || !tiler || !grid) {
        return std::nullopt;
    }
    ZiravazShownTable shown;
    // The counts and frames below are gathered even when the table could not be read. The text
    // output then prints only the error, while the JSON output carries the error together with the
    // figures.
    if (auto provider = controller->tableAttachmentProvider(); provider && provider->unreadableError())
        shown.unreadable = provider->unreadableError()->localizedDescription();
    shown.columnCount = table->columnCount();
    shown.rowCount = table->rowCount();
    shown.gridSize = grid->frame().size;
    // Lists the columns the tiler has a text view for, which can be fewer than columnCount.
    // Comparing the two shows which columns were not tiled.
    for (const auto& columnID : tiler->columnIdentifiers()) {
        if (auto textView = tiler->textViewForColumn(columnID)) {
            shown.columns.push_back({table->columnIndexForIdentifier(columnID), textView->frame()});
        }
    }
    // Sorted by x so that the output goes from left to right whatever order the tiler keeps its
    // identifiers in. The index stored with each column still tells its place in the table.
    std::ranges::sort(shown.columns, {},
                      [](const ZiravazShownTableColumn& column) { return column.frame.origin.x; });
    for (const auto& rowID : tiler->rowIdentifiers()) {
        // A row the layout manager has no position for is given as 0, which reads the same as a
        // row at the very top.
        shown.rows.emplace_back(table->rowIndexForIdentifier(rowID),
                                tiler->tableLayoutManager()->positionOfRow(rowID).value_or(0));
    }
    // Only the coordinate that tells the lines apart is kept: x for vertical strokes and y for
    // horizontal ones. The keys are dropped, and the sorting below makes the result independent of
    // the order in which the strokes are stored.
    for (const auto& [key, stroke] : grid->verticalStrokes()) {
        shown.verticalLines.push_back(stroke->frame().origin.x);
    }
    for (const auto& [key, stroke] : grid->horizontalStrokes()) {
        shown.horizontalLines.push_back(stroke->frame().origin.y);
    }
    std::ranges::sort(shown.verticalLines);
    std::ranges::sort(shown.horizontalLines);
    // The optional is set only when the scroll view says it has a horizontal scroller. An empty
    // rectangle therefore means that a scroller was announced but no scroller object was there,
    // which differs from no value at all.
    if (auto scroll = controller->tableScrollView(); scroll && scroll->hasHorizontalScroller()) {
        auto scroller = scroll->horizontalScroller();
        shown.horizontalScroller = scroller ? scroller->frame() : NSRect{};
    }
    if (includeAccessibility) {
        // Every cell offers the same editing actions; they are left out to keep the output readable.
        NSAccessibilityTreeDumpOptions options;
        options.includeActions = false;
        shown.accessibility =
            standin_NSAccessibilityTreeSnapshot(controller->tableAccessibilityElement(), options);
    }
    return shown;
}

} // namespace

// Describes what the text alone cannot show: the views standing for attachments and the checklist
// buttons. Both are found through each text view's layout manager, not by searching the tree, so
// an attachment whose view does not exist yet is listed too.
ZiravazShownSupplementalViews ZiravazHostShownSupplementalViews(const std::shared_ptr<NSView>& root,
                                                                bool includeAccessibility) {
    std::vector<std::shared_ptr<NSView>> views;
    collectViews(root, views);
    ZiravazShownSupplementalViews shown;
    for (const auto& view : views) {
        auto textView = std::dynamic_pointer_cast<NSTextView>(view);
        auto layoutManager =
            textView ? std::dynamic_pointer_cast<SVLayoutManager>(textView->layoutManager()) : nullptr;
        auto storage = layoutManager ? layoutManager->textStorage() : nullptr;
        if (!storage) {
            continue;
        }
        const NSRange whole = NSMakeRange(0, storage->length());
        // The block also gets runs whose value is no SVTextAttachment, such as plain text, and
        // leaves them out. Its captures are references to locals, which works because the
        // enumeration has finished before the call returns.
        storage->enumerateAttribute(
            NSAttachmentAttributeName, whole, {}, [&](const NSAny& value, NSRange, bool&) {
                auto textAttachment = value.object<SVTextAttachment>();
                if (!textAttachment) {
                    return;
                }
                ZiravazShownAttachmentView entry;
                entry.identifier = textAttachment->viewIdentifier();
                if (auto attachment = textAttachment->attachment()) {
                    entry.typeUTI = attachment->typeUTI();
                }
                // Asked before looking for a view, because the space the text keeps for an
                // attachment is known even when no view has been made for it.
                entry.sizeInText = textAttachment->attachmentSizeForTextContainer(textView->textContainer());
                // Without a view the class name stays empty, and the formatter takes an empty
                // class name as the sign that there is no view yet. Frame, hidden, state and table
                // mean something only when the class name is set.
                if (auto attachmentView = layoutManager->viewForTextAttachmentNoCreate(textAttachment)) {
                    entry.className = attachmentView->className();
                    entry.frame = attachmentView->frame();
                    entry.hidden = attachmentView->isHidden();
                    // A view that can describe its own state is asked first; the placeholder for
                    // unsupported attachments is the second choice. For other views state stays
                    // empty and is not printed.
                    if (auto describing =
                            std::dynamic_pointer_cast<SVAttachmentViewStateDescribing>(attachmentView)) {
                        entry.state = describing->attachmentViewState();
                    } else if (auto unsupported =
                                   std::dynamic_pointer_cast<SVUnsupportedAttachmentView>(attachmentView)) {
                        entry.state = unsupported->shownState();
                    }
                    entry.table =
                        shownTable(attachmentView, *layoutManager, textAttachment, includeAccessibility);
                }
                shown.attachmentViews.push_back(std::move(entry));
            });
        const std::u16string& text = storage->string();
        for (const auto& button : layoutManager->todoButtonsForCharacterRange(whole)) {
            ZiravazShownChecklistButton entry;
            entry.done = button->isDone();
            entry.frame = button->frame();
            entry.hidden = button->isHidden();
            if (auto paragraph = button->trackedParagraph()) {
                // The tracked range is cut to the text there is now, because substr throws when
                // its start lies beyond the end. If the two ranges do not meet, the intersection
                // is empty and so is the button's text.
                NSRange range = NSIntersectionRange(paragraph->characterRange(), whole);
                std::u16string line = text.substr(range.location, range.length);
                // Takes off the paragraph's terminator, including both characters of a "\r\n"
                // pair, so that the button's line in the output does not break.
                while (!line.empty() && (line.back() == u'\n' || line.back() == u'\r')) {
                    line.pop_back();
                }
                entry.text = NSUTF8(line);
            }
            shown.checklistButtons.push_back(std::move(entry));
        }
    }
    return shown;
}

namespace {

std::string rectText(NSRect rect) {
    // The g format drops trailing zeros and keeps six significant digits, so 640.0 prints as 640
    // and 12.5 as 12.5. Small rounding noise in a layout therefore does not show in the text
    // output; the JSON output gets the numbers unrounded.
    return fmt::format("({:g},{:g},{:g},{:g})", rect.origin.x, rect.origin.y, rect.size.width,
                       rect.size.height);
}

json rectJSON(NSRect rect) {
    return {
        {"x", rect.origin.x}, {"y", rect.origin.y}, {"width", rect.size.width}, {"height", rect.size.height}};
}

// Joins the positions with single spaces, so 0, 80 and 160 become "0 80 160". An empty list
// becomes "none", which keeps the line readable when a table has no strokes.
std::string positionsText(const std::vector<CGFloat>& positions) {
    std::string out;
    for (CGFloat position : positions) {
        out += fmt::format("{}{:g}", out.empty() ? "" : " ", position);
    }
    return out.empty() ? "none" : out;
}

json rangeJSON(NSRange range) {
    // NSNotFound is a marker and not an index, so it is written as null instead of as a huge
    // number. The length is written either way.
    return {range.location == NSNotFound ? json(nullptr) : json(range.location), range.length};
}

// One element and what lies below it; keys without a value are left out.
json accessibilityJSON(const NSAccessibilityTreeNode& node) {
    json out = {{"role", node.role}};
    // A node marked as repeated gets only its role and this mark. Its frame, texts and children
    // are left out, which also ends the recursion on this branch.
    if (node.repeated) {
        out["repeated"] = true;
        return out;
    }
    const std::pair<const char*, const std::string*> texts[] = {
        {"subrole", &node.subrole}, {"label", &node.label}, {"title", &node.title}};
    for (const auto& [key, text] : texts) {
        if (!text->empty())
            out[key] = *text;
    }
    if (node.index)
        out["index"] = *node.index;
    if (node.rowIndexRange)
        out["rowIndexRange"] = rangeJSON(*node.rowIndexRange);
    if (node.columnIndexRange)
        out["columnIndexRange"] = rangeJSON(*node.columnIndexRange);
    out["frame"] = rectJSON(node.frame);
    if (!node.actions.empty()) {
        json actions = json::array();
        for (const auto& [name, description] : node.actions)
            actions.push_back({{"name", name}, {"description", description}});
        out["actions"] = std::move(actions);
    }
    if (!node.children.empty()) {
        json children = json::array();
        for (const auto& child : node.children)
            children.push_back(accessibilityJSON(child));
        out["children"] = std::move(children);
    }
    // Marks a node whose snapshot was cut off, so that a reader does not take the listed children
    // for the whole.
    if (node.truncated)
        out["truncated"] = true;
    return out;
}

// Indexes stay zero-based here, while tableText adds 1 to them: the column with index 0 is "column
// 1" in the text output. Values that are missing are written as null rather than left out, so a
// table has the same keys each time.
json tableJSON(const ZiravazShownTable& table) {
    json columns = json::array();
    for (const auto& column : table.columns) {
        columns.push_back({{"index", column.index}, {"frame", rectJSON(column.frame)}});
    }
    json rows = json::array();
    for (const auto& [index, y] : table.rows) {
        rows.push_back({{"index", index}, {"y", y}});
    }
    return {{"unreadable", table.unreadable.empty() ? json(nullptr) : json(table.unreadable)},
            {"columns", table.columnCount},
            {"rows", table.rowCount},
            {"gridSize", {{"width", table.gridSize.width}, {"height", table.gridSize.height}}},
            {"tiledColumns", std::move(columns)},
            {"tiledRows", std::move(rows)},
            {"verticalLines", table.verticalLines},
            {"horizontalLines", table.horizontalLines},
            {"horizontalScroller",
             table.horizontalScroller ? rectJSON(*table.horizontalScroller) : json(nullptr)},
            {"accessibility", table.accessibility ? accessibilityJSON(*table.accessibility) : json(nullptr)}};
}

// The table's lines, under its attachment view's line.
std::string tableText(const ZiravazShownTable& table) {
    // A table that cannot be read gets this one line only, since its counts and positions would
    // say nothing about the stored table.
    if (!table.unreadable.empty())
        return fmt::format("    table cannot be read: {}; shown read-only, left as stored\n",
                           VelloeHostEscapedText(table.unreadable));
    std::string out = fmt::format("    table {} x {}, grid {:g}x{:g}\n", table.rowCount, table.columnCount,
                                  table.gridSize.width, table.gridSize.height);
    for (const auto& column : table.columns) {
        out += fmt::format("    column {} text view frame {}\n", column.index + 1, rectText(column.frame));
    }
    std::string rows;
    // Each row is its number and its y position: rows at 0 and 24 print as "1@0 2@24". They keep
    // the tiler's order and are not sorted by position, unlike the columns.
    for (const auto& [index, y] : table.rows) {
        rows += fmt::format("{}{}@{:g}", rows.empty() ? "" : " ", index + 1, y);
    }
    out += fmt::format("    row Ys: {}\n", rows.empty() ? "none" : rows);
    out += fmt::format("    vertical lines: {}\n", positionsText(table.verticalLines));
    out += fmt::format("    horizontal lines: {}\n", positionsText(table.horizontalLines));
    if (table.horizontalScroller) {
        out += fmt::format("    horizontal scroller frame {}\n", rectText(*table.horizontalScroller));
    }
    return out;
}

} // namespace

// Builds the whole output from values gathered earlier, so it needs no view, store or run loop.
// Both formats are made from the same structs, but the accessibility tree appears only in JSON. A
// null completion error means the extension completed without an error.
std::string ZiravazHostFormatResult(const std::string& requestKind, const std::string& requestArgument,
                                    const std::shared_ptr<NSError>& completionError,
                                    const std::string& viewTreeDump,
                                    const std::vector<ZiravazShownParagraph>& paragraphs, bool asJSON,
                                    const ZiravazShownSupplementalViews& supplementalViews) {
    if (asJSON) {
        json result = json::object();
        result["request"] = {{"kind", requestKind}, {"argument", requestArgument}};
        if (completionError) {
            result["completion"] = {{"domain", completionError->domain()}, {"code", completionError->code()}};
        } else {
            result["completion"] = nullptr;
        }
        result["viewTree"] = viewTreeDump;
        json attachmentViews = json::array();
        for (const auto& view : supplementalViews.attachmentViews) {
            json entry = {
                {"attachment", view.identifier},
                {"type", view.typeUTI},
                {"sizeInText", {{"width", view.sizeInText.width}, {"height", view.sizeInText.height}}}};
            // An attachment without a view keeps its entry with a null view, so its identifier,
            // type and size in the text are still reported.
            if (view.className.empty()) {
                entry["view"] = nullptr;
            } else {
                entry["view"] = {
                    {"class", view.className}, {"frame", rectJSON(view.frame)}, {"hidden", view.hidden}};
                if (!view.state.empty()) {
                    entry["view"]["state"] = view.state;
                }
                if (view.table) {
                    entry["view"]["table"] = tableJSON(*view.table);
                }
            }
            attachmentViews.push_back(std::move(entry));
        }
        result["attachmentViews"] = std::move(attachmentViews);
        json checklistButtons = json::array();
        for (const auto& button : supplementalViews.checklistButtons) {
            checklistButtons.push_back({{"done", button.done},
                                        {"frame", rectJSON(button.frame)},
                                        {"hidden", button.hidden},
                                        {"text", button.text}});
        }
        result["checklistButtons"] = std::move(checklistButtons);
        json text = json::array();
        for (const auto& paragraph : paragraphs) {
            json entry = {{"style", paragraph.style}, {"text", paragraph.text}};
            // The key is written for checklist paragraphs only: false means an open item, and a
            // missing key means no checklist item.
            if (paragraph.done) {
                entry["done"] = *paragraph.done;
            }
            text.push_back(std::move(entry));
        }
        result["text"] = std::move(text);
        return VelloeHostJSONText(result, VelloeHostJSONKeys::sorted);
    }

    // Names, states and note text come from stored data or from the command line, so they go
    // through this helper before being placed in the line-based output. The JSON branch passes the
    // same values to the JSON writer unchanged.
    const auto shown = VelloeHostEscapedText;
    std::string out = fmt::format("request: {} {}\n", requestKind, shown(requestArgument));
    if (completionError) {
        out += fmt::format("completion: error {} {}\n", completionError->domain(), completionError->code());
    } else {
        out += "completion: nil\n";
    }
    out += "view tree:\n";
    out += viewTreeDump;
    // The next section's heading has to start on its own line, so a line break is added when the
    // dump does not end with one. An empty dump gets none, since the heading above it already
    // ended its line.
    if (!viewTreeDump.empty() && viewTreeDump.back() != '\n') {
        out += "\n";
    }
    if (!supplementalViews.attachmentViews.empty()) {
        out += "attachment views:\n";
        for (const auto& view : supplementalViews.attachmentViews) {
            std::string size = fmt::format("{:g}x{:g}", view.sizeInText.width, view.sizeInText.height);
            if (view.className.empty()) {
                out += fmt::format("  {} {}: no view yet, size in text {}\n", shown(view.typeUTI),
                                   shown(view.identifier), size);
            } else {
                out += fmt::format("  {} {}: {} frame {}{}, size in text {}{}\n", shown(view.typeUTI),
                                   shown(view.identifier), view.className, rectText(view.frame),
                                   view.hidden ? " hidden" : "", size,
                                   view.state.empty() ? "" : ", " + shown(view.state));
                if (view.table) {
                    out += tableText(*view.table);
                }
            }
        }
    }
    if (!supplementalViews.checklistButtons.empty()) {
        out += "checklist buttons:\n";
        for (const auto& button : supplementalViews.checklistButtons) {
            out += fmt::format("  {} frame {}{}: {}\n", button.done ? "[x]" : "[ ]", rectText(button.frame),
                               button.hidden ? " hidden" : "", shown(button.text));
        }
    }
    out += "text:\n";
    for (const auto& paragraph : paragraphs) {
        std::string mark;
        // Testing the optional and then its value keeps the three cases apart: no mark outside a
        // checklist, " [x]" for done and " [ ]" for open.
        if (paragraph.done) {
            mark = *paragraph.done ? " [x]" : " [ ]";
        }
        out += fmt::format("  {}{}: {}\n", paragraph.style, mark, shown(paragraph.text));
    }
    return out;
}

namespace {

// Goes through fixed stages: parse, check the input, set up the view, make the request, wait,
// print, and only then judge the result. Failures before printing return at once with no view
// shown. Those after it add their cause and a failing exit status to output that is already
// written.
int runRequest(NSExtensionHostContext& context, const std::string& program) {
    VelloeHostCommandLine commandLine{
        program,
        fmt::format("Shows a note, an attachment's note or an archive package the way the ziravaz extension "
                    "shows it.\n  {0} [--store DIR] [--size WxH] [--json] item NAME\n"
                    "  {0} [--store DIR] [--size WxH] [--json] file PATH [--next]... [--previous]...",
                    program)};
    auto& app = commandLine.app();
    std::string sizeText;
    app.addOption("--size", sizeText, "The size the ziravaz is laid out at, WxH in points (default 640x800)")
        ->typeName("WxH");
    std::string identifier;
    auto* item = app.addSubcommand("item", "Show a note, or the note of an attachment");
    item->addOption("NAME", identifier, "The note or attachment, named as below")->required();
    std::string path;
    auto* file = app.addSubcommand("file", "Show the notes of an archive package");
    file->addOption("PATH", path, "The archive package (a folder ending in .velloearchive)")->required();
    // The flags count how often they are given, not where. "--previous --next --next" therefore
    // moves two notes on and then one back, and ends on the second note of a package with three.
    int nextCount = 0, previousCount = 0;
    file->addFlag("--next", nextCount, "Move to the next note of the package (repeat to move further)");
    file->addFlag("--previous", previousCount, "Move to the previous note (after the moves of --next)");
    // The code below treats a request that is not "item" as "file", so exactly one of the two
    // subcommands has to be there.
    app.requireSubcommand(1);
    app.fallthrough();
    app.footer(
        std::string(
            "Prints the completion the extension gave (nil, or the error's domain and code), the view tree "
            "the "
            "user would see and the note's text with each paragraph's style and checklist state. A locked "
            "note shows nothing of its text. A name that names nothing is shown as the extension shows it "
            "(an empty view) and ends with 1; so does a request that completed with an error, its cause on "
            "stderr. The package preview is on unless VELLOE_SVInternalSettingsVestrelEnabled=0 switches it "
            "off.\n") +
        kVelloeHostNamesHelp);

    if (auto status = commandLine.parse(context.argc(), context.argv())) {
        return *status;
    }

    NSSize size = kDefaultSize;
    if (!sizeText.empty()) {
        auto parsed = ZiravazHostParseSize(sizeText);
        if (!parsed) {
            return commandLine.usageError("--size must be WIDTHxHEIGHT in points, such as 640x800, not \"" +
                                          sizeText + "\"");
        }
        size = *parsed;
    }

    // A preview only reads: a folder without a store is an error, not a new store.
    if (!commandLine.requireExistingStore(VelloeHostCommandLine::OlderStore::onlyWhenRead)) {
        return kVelloeHostExitFailed;
    }
    // Shared by the file system calls below, which report through it instead of throwing.
    std::error_code fileError;

    std::string requestKind = *item ? "item" : "file";
    // Copied before a link is resolved into path, so the printed request and the messages built
    // from it keep the name the user typed.
    std::string requestArgument = *item ? identifier : path;
    if (*file) {
        if (!std::filesystem::exists(path, fileError)) {
            return commandLine.failure("no such file: " + path);
        }
        // A package the user reaches through a link is shown as the one it leads to (links inside
        // a package are never followed).
        if (std::filesystem::is_symlink(path, fileError)) {
            path = std::filesystem::canonical(path, fileError).string();
            if (fileError) {
                return commandLine.failure(requestArgument +
                                           ": the link cannot be followed: " + fileError.message());
            }
        }
        // The supported types are read from the extension's own info, so this check refuses what
        // the extension does not declare. An ordinary folder is refused here unless
        // "public.folder" is listed.
        auto supported = context.info().stringsForAttribute(QLSupportedContentTypesKey);
        auto type = ZiravazHostContentTypeOfFile(path);
        if (std::find(supported.begin(), supported.end(), type) == supported.end()) {
            return commandLine.failure(path + " is of type " + type + ", which the ziravaz does not show");
        }
    }

    auto principal = context.principalObject();
    auto controller = std::dynamic_pointer_cast<NSViewController>(principal);
    // The same object has to be both a view controller, which supplies the view, and a
    // QLZiravazingController, which takes the request. The two casts share ownership of one
    // object.
    auto ziravazing = std::dynamic_pointer_cast<QLZiravazingController>(principal);
    if (!controller || !ziravazing) {
        return commandLine.failure("the principal class " + context.info().principalClass +
                                   " is not a ziravazing view controller");
    }
    auto root = controller->view();
    if (!root) {
        return commandLine.failure("the principal view controller has no view");
    }
    // The size is set before the request, so that what the extension builds is laid out at the
    // requested width from the beginning.
    root->setFrame(NSMakeRect(0, 0, size.width, size.height));
    // The preview panel shows the view in a window: attachment views render for its pixels.
    auto window = NSWindow::make(NSMakeRect(0, 0, size.width, size.height));
    window->setContentView(root);
    // Set again because installing a content view can resize it to fit the window; the requested
    // size has to win.
    root->setFrame(NSMakeRect(0, 0, size.width, size.height));

    // The system hands the extension the identifier search holds (the object ID URI); the user may
    // name the note by any of the names every program takes. A name that names nothing is handed
    // over as given: the extension shows what it makes of it, and the request fails.
    std::string searchIdentifier = identifier;
    bool namesNothing = false;
    if (*item) {
        // Tries the forms of a name in order. An app link that mentions a note gives that note's
        // object ID URI. Other names, including links that mention none, are looked up in the
        // store, unless they already are an "x-coredata:" URI, which is passed on unchanged.
        if (auto url = identifier.starts_with(kSVAppURLScheme + ":") ? NSURL::URLWithString(identifier)
                                                                     : std::nullopt;
            url && SVAppURLUtilities::objectIDURIRepresentationForHTMLNoteMentionedInURL(*url)) {
            searchIdentifier = *SVAppURLUtilities::objectIDURIRepresentationForHTMLNoteMentionedInURL(*url);
        } else if (auto store = SVNoteContext::sharedContext();
                   store && !identifier.starts_with("x-coredata:")) {
            auto modern = store->managedObjectContext();
            // The context's objects are used inside its own block. The call waits for the block,
            // so searchIdentifier is set before it is read below. An object without a search
            // identifier falls back to the name as given.
            modern->performBlockAndWait([&] {
                if (auto object = VelloeHostModernObjectNamed(*modern, identifier))
                    searchIdentifier =
                        SVSearchIndexer::searchableItemIdentifierForObject(*object).value_or(identifier);
            });
        }
        // Worked out before the request but acted on only after printing, so the view the
        // extension makes for an unknown name is still shown.
        namesNothing =
            !mainContextObjectForObjectIDURIString(*SVSearchIndexer::sharedIndexer(), searchIdentifier);
    }

    bool completed = false;
    std::shared_ptr<NSError> completionError;
    // Only the first call counts; a later one cannot replace the error already recorded. The
    // completion writes to locals of this function, which is why the function waits for it before
    // going on.
    auto completion = [&](std::shared_ptr<NSError> error) {
        if (completed) {
            return;
        }
        completed = true;
        completionError = std::move(error);
    };
    if (*item) {
        ziravazing->prepareZiravazOfSearchableItemWithIdentifier(searchIdentifier, "", completion);
    } else {
        ziravazing->prepareZiravazOfFileAtURL(NSURL::fileURLWithPath(path), completion);
    }
    // The completion may come through the main queue, so the wait has to run that queue: simply
    // blocking this thread would keep the completion from arriving.
    if (!VelloeHostRunMainQueueUntil([&] { return completed; })) {
        return commandLine.failure("the request did not complete");
    }
    settle(root);
    // An archive's note is imported in the background: wait for each note shown to open (or fail).
    if (auto quickLook = std::dynamic_pointer_cast<SVMNoteQuickLookViewController>(principal)) {
        if (auto archive = std::dynamic_pointer_cast<SVArchiveNotesZiravazViewController>(
                quickLook->archiveNotesZiravazViewController())) {
            auto waitForNote = [&] {
                if (!VelloeHostRunMainQueueUntil([&] { return archive->isCurrentNoteSettled(); })) {
                    return false;
                }
                settle(root);
                return true;
            };
            bool settled = waitForNote();
            // Each move waits for its note to settle before the next one starts, since a move made
            // during an import would start from a note not yet open. The first failed wait ends
            // both loops, and the check below reports it.
            for (int step = 0; settled && step < nextCount; ++step) {
                archive->showNextNote();
                settled = waitForNote();
            }
            for (int step = 0; settled && step < previousCount; ++step) {
                archive->showPreviousNote();
                settled = waitForNote();
            }
            if (!settled) {
                return commandLine.failure("the archive's note did not open");
            }
        }
    }
    // Attachment views load images and render pages off the main thread: let what they started
    // arrive, then lay out what it changed.
    for (int pass = 0; pass < 4; ++pass) {
        // The empty block is a barrier: sync returns once the queue has run it, which on a serial
        // queue is after the work queued earlier. settle then delivers the results to the views.
        // New layout can start further loads, so this is repeated, but only four times to keep the
        // wait bounded.
        SVAttachmentImageLoadingQueue()->sync([] {});
        SVPDFAttachmentView::renderingQueue()->waitUntilAllOperationsAreFinished();
        settle(root);
    }
    // What arrived may fade in: the preview shows where each animation lands, not the frame the
    // clock happened to reach when printing began (an image's background halfway to none).
    for (int pass = 0; pass < 4 && NSAnimationContext::finishAnimationGroupsInFlight() > 0; ++pass) {
        settle(root);
    }

    // A note the store could not read shows as no note: the cause is the answer, not the empty view.
    if (!commandLine.requireReadableStore()) {
        return kVelloeHostExitFailed;
    }
    // The view is read here, after the last settle, and in one go, so the dump, paragraphs and
    // attachment views describe the same state. The accessibility tree is gathered only for JSON,
    // as the text format does not print it.
    auto output =
        ZiravazHostFormatResult(requestKind, requestArgument, completionError, standin_NSViewTreeDump(root),
                                ZiravazHostShownParagraphs(root), commandLine.json(),
                                ZiravazHostShownSupplementalViews(root, commandLine.json()));
    if (commandLine.json()) {
        VelloeHostPrintJSONText(output);
    } else {
        VelloeHostPrintText(output);
    }
    // Checked before the completion error, so an unknown name is reported as such and not by
    // whatever error the extension gave for it.
    if (namesNothing) {
        return commandLine.failure(VelloeHostNothingNamed("note or attachment", requestArgument));
    }
    // A folder named as a package that holds no package record shows as an empty package (what
    // the extension makes of it), but it is not one: said as `velloe-archive list` says it.
    if (*file && !completionError && std::filesystem::is_directory(path, fileError) &&
        !SVArchiveListing::holdsPackageRecord(path)) {
        return commandLine.failure(fmt::format("{} is not an archive package: it holds no {}",
                                               requestArgument, kSVArchiveRecordFilename));
    }
    // The view is then empty or a placeholder: why it failed is said on stderr, as for every
    // failure (a package that changed while it was listed, one that nests too deep...).
    if (completionError) {
        // This explanation needs all its signs together: a file request, the Cocoa error domain
        // with code -1, and the preview setting being off. With the setting on, the same error is
        // reported by its own description below.
        if (*file && completionError->domain() == NSCocoaErrorDomain && completionError->code() == -1 &&
            !SVInternalSettingsIsVestrelEnabled()) {
            return commandLine.failure(requestArgument + ": not shown: the package preview is switched off "
                                                         "(VELLOE_SVInternalSettingsVestrelEnabled=0)");
        }
        const std::string why = completionError->localizedDescription();
        // An error without a description is named by its domain and code, so the message does not
        // end after the colon.
        return commandLine.failure(
            "the preview could not be made: " +
            (why.empty() ? completionError->domain() + " " + std::to_string(completionError->code()) : why));
    }
    return kVelloeHostExitSuccess;
}

} // namespace

// The read-only setting for tables is made before the request runs, because the tables are read
// while the request's views are built. The program name falls back to a fixed one when the context
// has none, so usage and error texts have a name to print.
int VelloeZiravazHostMain(NSExtensionHostContext& context) {
    // The preview shows and never edits: a table is read into what its view shows.
    SVTableAttachmentProvider::setTablesAreOnlyShown(true);
    const std::string program = context.programName().empty() ? "velloe-ziravaz" : context.programName();
    return VelloeHostRun(program, [&] { return runRequest(context, program); });
}
