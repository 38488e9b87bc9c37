// velloe-editor actions that drive the editor's helpers.
#include "VelloeEditorHelperActions.h"
#include "VelloeEditorController.h"
#include "VelloeEditorTableActions.h"
#include "appkit/NSAlert.h"
#include "appkit/NSButton.h"
#include "appkit/NSEvent.h"
#include "appkit/NSFilePromiseReceiving.h"
#include "appkit/NSHelpManager.h"
#include "appkit/NSImage.h"
#include "appkit/NSMenu.h"
#include "appkit/NSPasteboard.h"
#include "appkit/NSScrollView.h"
#include "appkit/NSSharingServicePicker.h"
#include "appkit/NSViewTreeDump.h"
#include "appkit/NSWindow.h"
#include "appkit/NSWorkspace.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "attachments/SVAttachmentSharingServicePickerController.h"
#include "attachments/SVAttachmentView.h"
#include "attachments/SVMDatePickerDebugWindowController.h"
#include "coredata/CoreData.h"
#include "editor/PadView.h"
#include "editor/SVChecklistDragUtilities.h"
#include "editor/SVMNoteEditorCompatibilityBannerView.h"
#include "editor/SVMNoteEditorDateView.h"
#include "editor/SVMPasswordUtilities.h"
#include "editor/SVMTextViewFinderClient.h"
#include "editor/SVMacTextView.h"
#include "editor/SVNoteDateFormatterController.h"
#include "editor/SVSharedScrollClampingController.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSString.h"
#include "foundation/NSURL.h"
#include "foundation/NSUndoManager.h"
#include "quartzcore/CALayer.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_shared/crypto/SVCryptor+Passphrase.h"
#include "velloe_ui/SVTextController.h"
#include "ziravaz/SVLayoutManager.h"
#include <charconv>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>

namespace {

// Accepts a word only when the whole of it is a number that fits: "12" gives 12, while an empty
// word, "12a" and "-1" give nullopt. Callers can therefore tell a bad word from a real 0.
std::optional<NSUInteger> parseNumber(const std::string& word) {
    NSUInteger value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size())
        return std::nullopt;
    return value;
}

// The style of the paragraph at the index; the empty last line shows that of the break above.
std::shared_ptr<TTParagraphStyle> styleAt(const NSTextStorage& storage, NSUInteger index) {
    // An empty text has no attributes to read, and length() - 1 below would wrap round to a huge
    // unsigned value.
    if (storage.length() == 0)
        return nullptr;
    // An empty last paragraph starts one past the last character, so the index is pulled back: in
    // a text of 5 characters, index 5 reads the attributes at 4.
    index = std::min(index, storage.length() - 1);
    return NSDictionaryValue(storage.attributesAtIndex(index), TTAttributeNameParagraphStyle)
        .object<TTParagraphStyle>();
}

// "1. checklist indent 0 ltr "Milk"" for each paragraph.
std::vector<std::string> checklistOrder(VelloeEditorSession& session) {
    std::vector<std::string> lines;
    auto storage = session.view()->textStorage();
    // The ranges and the substrings both come from this one copy, so the offsets always fit the
    // text they cut.
    const std::u16string text = storage->string();
    size_t number = 0;
    for (const auto& range : VelloeEditorParagraphRanges(text)) {
        auto style = styleAt(*storage, range.location);
        std::u16string line = text.substr(range.location, range.length);
        // A paragraph's range takes in its line break, which would otherwise show up inside the
        // quoted text. The last paragraph may have none, hence the test.
        if (!line.empty() && line.back() == u'\n')
            line.pop_back();
        // Stands for a paragraph without a style as well as for any style the switch does not
        // name. A missing style also prints as indent 0 and ltr.
        std::string kind = "body";
        if (style) {
            switch (style->style()) {
            case TTParagraphStyleTitle:
                kind = "title";
                break;
            case TTParagraphStyleHeading:
                kind = "heading";
                break;
            case TTParagraphStyleSubheading:
                kind = "subheading";
                break;
            case TTParagraphStyleMonospaced:
                kind = "monospaced";
                break;
            case TTParagraphStyleBulletList:
                kind = "bullet";
                break;
            case TTParagraphStyleDashedList:
                kind = "dashed";
                break;
            case TTParagraphStyleNumberedList:
                kind = "numbered";
                break;
            case TTParagraphStyleChecklist:
                kind = "checklist";
                break;
            default:
                break;
            }
        }
        const char* direction =
            style && style->writingDirection() == TTWritingDirectionRightToLeft ? "rtl" : "ltr";
        // Numbers start at 1 and follow the same paragraph ranges that dragChecklist indexes, so a
        // number printed here can be given back as FROM or TO.
        lines.push_back(fmt::format("  {}. {} indent {} {} {}", ++number, kind, style ? style->indent() : 0,
                                    direction, VelloeQuoted(NSUTF8(line))));
    }
    return lines;
}

// Plays a whole drag without a pointer. It computes a drop point in paragraph TO, installs a
// handler as the view's dragDestination that runs the entered, updated, perform and ended steps at
// that point, and then starts the drag. The paragraphs are listed before and after, so the effect
// can be compared.
VelloeEditorActionResult dragChecklist(VelloeEditorSession& session, const std::vector<std::string>& words) {
    auto usage = [] {
        return VelloeEditorActionResult::failure(
            "drag-checklist takes FROM --to TO [--below]: paragraph numbers, FROM a checklist item");
    };
    if (words.size() < 3 || words[1] != "--to" || (words.size() == 4 && words[3] != "--below"))
        return usage();
    auto from = parseNumber(words[0]);
    auto to = parseNumber(words[2]);
    const bool below = words.size() == 4;
    auto view = session.view();
    auto storage = view->textStorage();
    const auto ranges = VelloeEditorParagraphRanges(storage->string());
    // The order of the tests matters: a word that is no number stops the chain before it is
    // dereferenced. Zero is refused because the lookups subtract 1, so paragraph 1 is ranges[0].
    if (!from || !to || *from == 0 || *to == 0 || *from > ranges.size() || *to > ranges.size())
        return VelloeEditorActionResult::failure(
            fmt::format("the note has {} paragraphs; FROM and TO count from 1", ranges.size()));
    auto item = SVChecklistDragUtilities::itemAtIndex(*view, ranges[*from - 1].location);
    if (!item)
        return VelloeEditorActionResult::failure(fmt::format("paragraph {} is not a checklist item", *from));

    VelloeEditorActionResult result;
    // This listing has to be made before the drag starts, since the drag edits the same storage.
    result.lines.push_back("before:");
    for (auto& line : checklistOrder(session))
        result.lines.push_back(std::move(line));

    // The pointer: a point inside the target paragraph's first or last line.
    auto layout = view->layoutManager();
    // The rectangles below are read from the layout, so it is brought up to date for the whole
    // container first.
    layout->ensureLayoutForTextContainer(view->textContainer());
    // The checklist buttons are placed as drawing places them.
    if (auto svLayout = view->svLayoutManager())
        svLayout->updateSubviewsForCharacterRange(NSMakeRange(0, storage->length()),
                                                  view->textContainerOrigin());
    NSRange target = ranges[*to - 1];
    // The closing break is left out so that the rectangle covers only the paragraph's text: {10,
    // 6} becomes {10, 5}. A paragraph that is nothing but a break keeps its length of 1, because
    // length 0 means the empty last line in the next step.
    if (target.length > 1 && NSMaxRange(target) <= storage->length() &&
        storage->string()[NSMaxRange(target) - 1] == u'\n')
        target.length -= 1;
    // Only the empty last paragraph still has length 0 here. It has no glyphs to measure, so the
    // layout manager's extra line fragment gives its place.
    NSRect rect = target.length == 0
                      ? layout->extraLineFragmentRect()
                      : layout->boundingRectForGlyphRange(layout->glyphRangeForCharacterRange(target),
                                                          view->textContainer());
    const NSPoint origin = view->textContainerOrigin();
    // Adding the container origin turns container coordinates into view coordinates. The point
    // lies 20 points in, or halfway across a narrower line, and 1 point inside the edge: a
    // paragraph from y 40 to 56 with origin 0 gives y 41, or 55 with --below.
    const NSPoint point = NSMakePoint(origin.x + rect.origin.x + std::min<CGFloat>(20, rect.size.width / 2),
                                      origin.y + (below ? NSMaxY(rect) - 1 : rect.origin.y + 1));
    bool dropped = false;
    std::string insertionLine;
    // Captures locals by reference, so it must not outlive this call; that is why dragDestination
    // is cleared right after the drag.
    view->dragDestination = [&](const NSDraggingInfo& info) {
        // Keeps the pasteboard and source of the real drag and replaces only the location with the
        // computed point.
        NSDraggingInfo over{info.draggingPasteboard, point, info.draggingSource};
        // The second question is asked only if the first was not refused, and the last answer
        // decides whether the drop is carried out at all.
        const NSDragOperation operation =
            view->draggingEntered(over) ? view->draggingUpdated(over) : NSDragOperationNone;
        (void)view->insertionCharacterIndexForDrag(over);
        // Read while the drag still hovers, before the drop and the end of the drag can take the
        // line away. A layer without a superlayer is not on show, so it is not reported.
        if (auto layer = view->checklistDragInsertionLayer(); layer && layer->superlayer()) {
            const NSRect line = layer->frame();
            insertionLine = fmt::format("insertion line at y {:.1f}, x {:.1f}, width {:.1f}", line.origin.y,
                                        line.origin.x, line.size.width);
        }
        if (operation != NSDragOperationNone)
            dropped = view->performDragOperation(over);
        view->draggingEnded(over);
        return dropped;
    };
    // The drag has to run to its end inside this call: the next line removes the handler, and
    // dropped and insertionLine are read straight afterwards.
    view->beginDragForTrackedChecklistParagraph(item);
    view->dragDestination = nullptr;
    // Lets work that the drop queued on the main queue finish, so that the second listing shows
    // the settled text.
    session.runMainQueue();
    if (!insertionLine.empty())
        result.lines.push_back(insertionLine);
    result.lines.push_back(dropped ? "dropped" : "the drop changed nothing");
    result.lines.push_back("after:");
    for (auto& line : checklistOrder(session))
        result.lines.push_back(std::move(line));
    return result;
}

// Searches through the view's own finder rather than the storage. Matches are therefore ranges of
// the finder's searchable string, which can differ from the note's text, and each one is reported
// in both coordinate systems.
VelloeEditorActionResult find(VelloeEditorSession& session, const std::vector<std::string>& words) {
    const std::u16string wanted = NSUTF16(words[0]);
    if (wanted.empty())
        return VelloeEditorActionResult::failure("find takes a non-empty TEXT");
    auto view = session.view();
    auto finder = view->textFinder();
    auto client = view->textFinderClient();
    finder->setFindString(wanted);
    const auto matches = finder->matches();
    VelloeEditorActionResult result;
    const std::u16string searchable = client->string();
    result.lines.push_back(
        fmt::format("{} {} of {} in the searchable string ({} characters; the text has {})", matches.size(),
                    matches.size() == 1 ? "match" : "matches", VelloeQuoted(words[0]), searchable.size(),
                    view->textStorage()->length()));
    for (const auto& match : matches) {
        const NSRange inText = client->searchableRuns().textRangeForSearchRange(match);
        // Only the first character of the match is looked up, so a match counts as inside an
        // attachment by where it starts.
        const bool inAttachment = client->searchableString()
                                      ->attribute(kSVAttachmentSearchable, match.location)
                                      .object<NSObject>() != nullptr;
        // In the format string a doubled brace prints one brace, so a match of 4 characters at 12
        // shows as "search {12, 4}".
        result.lines.push_back(fmt::format("  search {{{}, {}}} -> text {{{}, {}}}{}", match.location,
                                           match.length, inText.location, inText.length,
                                           inAttachment ? " (inside an attachment)" : ""));
    }
    // The display shows a table once find scrolls to it: its view is in the window then, and a
    // match selected in a cell is edited there.
    for (size_t index = 0; VelloeEditorTableController(session, index); ++index) {
    }
    // Find Next as the menu sends it: to the window's first responder (the text view of a table
    // cell being edited passes it on), else to the note's text view.
    auto findNext = NSMenuItem::make("Find Next", "performTextFinderAction:", "g");
    // The action method is shared by all finder commands and reads the sender's tag to learn which
    // one is meant, so an item without this tag would not ask for the next match.
    findNext->setTag(static_cast<NSInteger>(NSTextFinderAction::NextMatch));
    // Clears any earlier indicator, so a range found below comes from this Find Next and not from
    // an older search.
    finder->cancelFindIndicator();
    // A window with no focused view is its own first responder, which counts as none here. The
    // attempt to send the action stands last in the condition, so the note's view performs it only
    // when nobody else took it and the search moves on by one match, not two.
    auto responder = session.window()->firstResponder();
    if (!responder || responder == session.window() ||
        !responder->tryToPerform(findNext->action().name, findNext))
        view->performTextFinderAction(findNext);
    if (!matches.empty() && finder->findIndicatorRange().location != NSNotFound) {
        result.lines.push_back(fmt::format("next match selected: search {{{}, {}}}",
                                           finder->findIndicatorRange().location,
                                           finder->findIndicatorRange().length));
        // NSNotFound means that no highlight was drawn for the match, and then the line is left
        // out.
        const NSRange drawn = client->lastDrawnTextRange();
        if (drawn.location != NSNotFound)
            result.lines.push_back(
                fmt::format("highlight drawn over text {{{}, {}}}", drawn.location, drawn.length));
    }
    return result;
}

// Drops files that a source only promises: each PATH is written (copied) into the receiver's
// folder when asked; a missing file makes its promise fail.
VelloeEditorActionResult dropPromise(VelloeEditorSession& session, const std::vector<std::string>& words) {
    auto view = session.view();
    auto pasteboard = NSPasteboard::pasteboardWithName(NSPasteboardNameDrag);
    // The drag pasteboard is found by name and shared, so what an earlier drag left on it has to
    // go before new items are written.
    pasteboard->clearContents();
    std::vector<std::shared_ptr<NSPasteboardWriting>> items;
    for (const auto& path : words) {
        auto item = NSPasteboardItem::make();
        // The extension comes with its dot, which substr(1) drops: "a/photo.png" promises "png". A
        // name without an extension, such as "README", promises the general type public.data.
        const std::string extension = std::filesystem::path(path).extension().string();
        (void)item->setPropertyList(
            NSAny(extension.empty() ? std::string("public.data") : extension.substr(1)),
            NSPasteboardTypeFilePromise);
        items.push_back(item);
    }
    (void)pasteboard->writeObjects(items);
    // The source answers for the items the pasteboard holds.
    const auto held = pasteboard->pasteboardItems();
    // Item i answers for word i, so the loop stops at the shorter of the two lists.
    for (size_t i = 0; i < held.size() && i < words.size(); ++i) {
        // The path is copied into the closure, as the writer is called later, when the files are
        // asked for.
        NSFilePromiseSetWriter(
            held[i], [path = words[i]](const NSURL& folder) -> std::expected<NSURL, NSError> {
                // Only the last part of the path is used, so "a/b/photo.png" is written as
                // "photo.png" directly inside the receiver's folder.
                const NSURL destination =
                    folder.URLByAppendingPathComponent(std::filesystem::path(path).filename().string());
                auto copied = NSFileManager::defaultManager()->copyItemAtPath(path, destination.path());
                if (!copied)
                    return std::unexpected(copied.error());
                return destination;
            });
    }
    // Counted before the drop, since a note may already hold attachments and only the difference
    // is reported.
    const size_t attachmentsBefore =
        view->attachmentsInRange(NSMakeRange(0, view->textStorage()->length())).size();

    VelloeEditorActionResult result;
    NSDraggingInfo info{pasteboard, session.insertionPoint(), nullptr};
    const NSDragOperation operation =
        view->draggingEntered(info) ? view->draggingUpdated(info) : NSDragOperationNone;
    if (operation == NSDragOperationNone)
        return VelloeEditorActionResult::failure("the editor refused the drag");
    const bool dropped = view->performDragOperation(info);
    view->draggingEnded(info);
    // The helper is what receives the files in the background. It can be asked for only after the
    // drop, and a null one means that no promise was taken up.
    auto helper = view->filePromiseHelper();
    if (!dropped || !helper)
        return VelloeEditorActionResult::failure("the editor did not take the promised files");
    // Copied while the helper is still held, because the path is needed after the helper has gone,
    // to see whether its folder went too.
    const NSURL folder = helper->directoryURL();
    std::weak_ptr<SVMFilePromiseHelper> weak = helper;
    std::shared_ptr<SVMProgressWindowController> progress;
    // This function's own reference has to go here. Kept, it would hold the helper alive, weak
    // would not expire, and the second wait below would run for its full 60 seconds.
    helper.reset();
    // The files arrive on other threads; the main run loop serves their progress and the end.
    NSRunLoop::main().standin_runUntil(
        [&] {
            auto alive = weak.lock();
            // The progress controller is held strongly from the first time it is seen, so its
            // texts can still be read when the helper is gone.
            if (alive && alive->progressWindowController())
                progress = alive->progressWindowController();
            // Any of three things ends the wait: the helper was destroyed, it finished, or it was
            // cancelled. Without one of them the wait gives up after 60 seconds.
            return !alive || alive->isComplete() || alive->isCancelled();
        },
        60);
    // The helper goes, and its temporary folder with it, once the last file is in; on a busy
    // machine that can take seconds, so the wait follows them rather than a fixed time.
    auto folderExists = [&] { return NSFileManager::defaultManager()->fileExistsAtPath(folder.path()); };
    NSRunLoop::main().standin_runUntil([&] { return weak.expired() && !folderExists(); }, 60);
    NSRunLoop::main().standin_runForSeconds(0.2);
    // A text equal to the one just before it is skipped, so the sequence A, A, B, A is listed as
    // A, B, A.
    if (progress)
        for (const auto& text : progress->progressTexts())
            if (result.lines.empty() || result.lines.back() != text)
                result.lines.push_back(text);
    if (progress)
        result.lines.push_back(progress->isHidden() ? "the progress window closed"
                                                    : "the progress window is still open");
    const auto attachments = view->attachmentsInRange(NSMakeRange(0, view->textStorage()->length()));
    // The min keeps the unsigned subtraction from wrapping: 3 attachments after 2 give 1, and 1
    // after 2 gives 0.
    result.lines.push_back(fmt::format("attachments inserted: {}",
                                       attachments.size() - std::min(attachments.size(), attachmentsBefore)));
    for (size_t i = attachmentsBefore; i < attachments.size(); ++i)
        result.lines.push_back(
            fmt::format("  attachment {}", VelloeQuoted(attachments[i]->title().value_or(""))));
    const bool gone = !folderExists();
    result.lines.push_back(
        gone ? "the temporary folder is gone"
             : fmt::format("the temporary folder {} is still there", VelloeQuoted(folder.path())));
    // A folder left behind fails the action, yet the lines gathered so far are still returned so
    // the reader sees what happened.
    if (!gone)
        result.ok = false;
    return result;
}

// ---- The views above the text ----

std::optional<double> parseDecimal(const std::string& word) {
    // Works like parseNumber, and also refuses "inf" and "nan", which from_chars reads without
    // error. The callers' range checks depend on this: every comparison with a NaN is false, so it
    // would slip past a test such as "below 0 or above 10".
    double value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The zoom controller of the views above the text (made on first use, kept by the date line).
std::shared_ptr<SVMZoomController> editorZoom(VelloeEditorSession& session) {
    if (auto zoom = session.view()->dateViewZoomController())
        return zoom;
    return SVMZoomController::make();
}

// The date line placed above the text with the editor's zoom, as the host sets it up.
std::shared_ptr<SVMNoteEditorDateView> placeDateLine(VelloeEditorSession& session,
                                                     std::optional<double> zoomFactor = std::nullopt) {
    auto view = session.view();
    // Has to come first, because it sets up the view that the next line asks for.
    view->setupTextViewDateField();
    auto dateView = std::dynamic_pointer_cast<SVMNoteEditorDateView>(view->dateView());
    if (!dateView)
        return nullptr;
    auto zoom = editorZoom(session);
    // Without a factor the zoom stays as it was, so banner can place the date line without
    // changing the scale.
    if (zoomFactor)
        zoom->setZoomFactor(*zoomFactor);
    // A date view that already has this controller is told that the zoom changed; otherwise the
    // controller is handed over, which is also how a newly made one comes to be kept.
    if (dateView->zoomController() != zoom)
        dateView->setZoomController(zoom);
    else
        dateView->hostViewDidZoom();
    view->updateTextViewDateFieldConstraint();
    dateView->setNote(session.note());
    return dateView;
}

std::string viewDump(const std::shared_ptr<NSView>& view) {
    NSViewTreeDumpOptions options;
    // Leaves drawing out, so the dump describes the views and not what they paint.
    options.includeDrawing = false;
    std::vector<std::string> lines;
    std::string dump = standin_NSViewTreeDump(view, options);
    return dump;
}

void appendDump(VelloeEditorActionResult& result, const std::shared_ptr<NSView>& view) {
    const std::string dump = viewDump(view);
    size_t at = 0;
    // Splits the dump into indented result lines. Blank lines are dropped, and a last line without
    // a break still counts because its end is taken as the end of the text: "a", a blank line and
    // "b" give two lines.
    while (at < dump.size()) {
        size_t newline = dump.find('\n', at);
        if (newline == std::string::npos)
            newline = dump.size();
        if (newline > at)
            result.lines.push_back("  " + dump.substr(at, newline - at));
        at = newline + 1;
    }
}

// The date line above the note, placed as the editor places it: as it shows, then after each
// click on it; --zoom sets the text's zoom first.
VelloeEditorActionResult dateLine(VelloeEditorSession& session, const std::vector<std::string>& words) {
    std::optional<int64_t> sort;
    std::optional<double> zoomFactor;
    size_t toggles = 0;
    // All words are read before the editor is touched, so a bad option leaves it unchanged. An
    // option that lacks its value matches no branch but the last and ends in the usage message.
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--sort" && i + 1 < words.size()) {
            auto value = parseNumber(words[++i]);
            // The parsed number is unsigned, so only the upper bound needs a test.
            if (!value || *value > 2)
                return VelloeEditorActionResult::failure(
                    "--sort takes 0 (date edited), 1 (date created) or 2 (title)");
            sort = static_cast<int64_t>(*value);
        } else if (words[i] == "--zoom" && i + 1 < words.size()) {
            zoomFactor = parseDecimal(words[++i]);
            if (!zoomFactor || *zoomFactor <= 0 || *zoomFactor > 10)
                return VelloeEditorActionResult::failure("--zoom takes a factor above 0 and up to 10");
        } else if (words[i] == "--toggle") {
            // Each --toggle stands for one click. Given twice, the view is described three times:
            // once as shown and once after each click.
            ++toggles;
        } else {
            return VelloeEditorActionResult::failure("date-line takes [--sort N] [--zoom Z] [--toggle]...");
        }
    }
    auto view = session.view();
    auto dateView = placeDateLine(session, zoomFactor);
    if (!dateView)
        return VelloeEditorActionResult::failure("the editor has no date line");
    // The formatter belongs to the date view, so the sort type can be set only once that view has
    // been placed. Without --sort the current one stays.
    if (sort)
        dateView->formatterController()->setCurrentSortType(*sort);
    VelloeEditorActionResult result;
    auto describe = [&](const std::string& when) {
        // The frame and inset printed below are valid only after layout, which each click may have
        // made out of date.
        view->layoutSubtreeIfNeeded();
        view->layout();
        result.lines.push_back(when + ":");
        appendDump(result, dateView);
        const NSRect frame = dateView->frame();
        result.lines.push_back(
            fmt::format("  last baseline {:.1f} points below the editor's top; text inset {:.1f}",
                        NSMaxY(frame), view->textContainerInset().height));
        result.lines.push_back(fmt::format("  accessibility: {} {} (help {})", dateView->accessibilityRole(),
                                           VelloeQuoted(dateView->accessibilityValue().string().value_or("")),
                                           VelloeQuoted(dateView->accessibilityHelp())));
    };
    describe("shown");
    for (size_t i = 0; i < toggles; ++i) {
        // The click is sent straight to the view without an event, so no position is involved.
        dateView->mouseDown(nullptr);
        describe("after a click");
    }
    return result;
}

// The compatibility banner: whether the note needs it, and (--show) the banner as it shows when
// a note does, with a click on its link (--click).
VelloeEditorActionResult banner(VelloeEditorSession& session, const std::vector<std::string>& words) {
    bool show = false, click = false;
    for (const auto& word : words) {
        if (word == "--show")
            show = true;
        else if (word == "--click")
            click = true;
        else
            return VelloeEditorActionResult::failure("banner takes [--show] [--click]");
    }
    auto view = session.view();
    // The date line is placed first because the text inset follows it, and the insets printed
    // below are meant to include it.
    if (!placeDateLine(session))
        return VelloeEditorActionResult::failure("the editor has no date line");
    VelloeEditorActionResult result;
    view->updateCompatibilityBannerForNote(session.note());
    // Lets work queued by the update run before the view is asked whether a banner is showing.
    session.runMainQueue();
    result.lines.push_back(view->isCompatibilityBannerShowing()
                               ? "the note needs the compatibility banner"
                               : "the note needs no compatibility banner: none is shown");
    // --click has an effect only together with --show: without it the action ends here.
    if (!show)
        return result;
    // Shows the banner whether or not the note needs one, so its look can be checked with any
    // note.
    view->showCompatibilityBanner();
    auto shown =
        std::dynamic_pointer_cast<SVMNoteEditorCompatibilityBannerView>(view->compatibilityBannerView());
    if (!shown)
        return VelloeEditorActionResult::failure("the banner could not be loaded");
    view->layoutSubtreeIfNeeded();
    view->layout();
    result.lines.push_back("shown:");
    auto text = shown->clickableTextView();
    result.lines.push_back(fmt::format("  text {} (link {{{}, {}}})", VelloeQuoted(NSUTF8(text->string())),
                                       text->clickableRange().location, text->clickableRange().length));
    result.lines.push_back(fmt::format("  banner height {:.1f}, text inset {:.1f}", shown->heightOfBanner(),
                                       view->textContainerInset().height));
    result.lines.push_back(fmt::format("  accessibility: {} {} (help {})", shown->accessibilityRole(),
                                       VelloeQuoted(shown->accessibilityLabel()),
                                       VelloeQuoted(shown->accessibilityHelp())));
    if (click) {
        auto help = NSHelpManager::sharedHelpManager();
        // The list of opened anchors keeps growing over the session, so its size before the click
        // tells whether this click added one.
        const size_t before = help->standin_openedAnchors().size();
        // A press and release over the middle of the link.
        auto layout = text->layoutManager();
        // The character range of the link becomes a glyph range and then a rectangle in container
        // coordinates. Its middle plus the container origin is the click point in the text view: a
        // link from x 100 to 140 with origin 5 is pressed at x 125.
        const NSRect linkRect = layout->boundingRectForGlyphRange(
            layout->glyphRangeForCharacterRange(text->clickableRange()), text->textContainer());
        const NSPoint inText = NSMakePoint(NSMidX(linkRect) + text->textContainerOrigin().x,
                                           NSMidY(linkRect) + text->textContainerOrigin().y);
        // A null view stands for the window, so this gives window coordinates, which is what mouse
        // events carry.
        const NSPoint inWindow = text->convertPointToView(inText, static_cast<const NSView*>(nullptr));
        text->mouseDown(NSEvent::mouseEvent(NSEventType::LeftMouseDown, inWindow, 0, 1));
        // The highlight has to be read between press and release, since it shows only while the
        // button is down.
        result.lines.push_back(text->isHighlighted() ? "  pressed: the link shows highlighted"
                                                     : "  pressed: the link did not highlight");
        text->mouseUp(NSEvent::mouseEvent(NSEventType::LeftMouseUp, inWindow, 0, 1));
        const auto& opened = help->standin_openedAnchors();
        if (opened.size() > before)
            result.lines.push_back(fmt::format("  the help opened at {} in {}",
                                               VelloeQuoted(opened.back().anchor),
                                               VelloeQuoted(opened.back().book)));
        else
            result.lines.push_back("  the click opened no help");
    }
    // Takes the banner away again and lays out, so the inset printed last shows whether the text
    // moved back up and the editor is not left with a banner.
    view->hideCompatibilityBanner();
    view->layout();
    result.lines.push_back(fmt::format("hidden again: text inset {:.1f}", view->textContainerInset().height));
    return result;
}

// A pad view of the height that fades towards the edge: the mask's points and how opaque the
// content is along the height.
VelloeEditorActionResult fadePad(VelloeEditorSession&, const std::vector<std::string>& words) {
    // The options are accepted in this order only: with --height first, both values stay empty and
    // the usage message follows.
    auto edge = words.size() == 4 && words[0] == "--edge" ? parseNumber(words[1]) : std::nullopt;
    auto height = words.size() == 4 && words[2] == "--height" ? parseDecimal(words[3]) : std::nullopt;
    if (!edge || !height || *height < 0 || *height > 100000)
        return VelloeEditorActionResult::failure("fade-pad takes --edge N --height H (points, 0 to 100000)");
    auto pad = PadView::make(NSMakeRect(0, 0, 200, *height));
    pad->setTextFaderEdge(*edge);
    // This pad is in no window, so nothing would draw it; the layer update that installs the mask
    // is called directly.
    pad->updateLayer();
    VelloeEditorActionResult result;
    // Tolerates a missing layer, a missing mask and a mask that is no gradient; all three come out
    // as null.
    auto mask = std::dynamic_pointer_cast<CAGradientLayer>(pad->layer() ? pad->layer()->mask() : nullptr);
    if (!mask)
        return VelloeEditorActionResult::failure("the pad view installed no mask");
    // A gradient without colours cannot be sampled, so this is reported as no fade and the action
    // still succeeds.
    if (mask->colors().empty()) {
        result.lines.push_back(
            fmt::format("edge {}: no fade (the mask is installed without colours)", *edge));
        return result;
    }
    result.lines.push_back(fmt::format("edge {}: gradient from unit y {:.3f} to {:.3f}", *edge,
                                       mask->startPoint().y, mask->endPoint().y));
    for (double y : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        // A pad of height 0 has no extent to sample, so all five rows read unit 0. For a height of
        // 80 the rows stand at 0, 20, 40, 60 and 80 points.
        const CGFloat unit = *height > 0 ? y : 0;
        auto color = mask->colorAtUnitPoint(CGPoint{0.5, unit});
        result.lines.push_back(
            fmt::format("  {:6.1f} points: opacity {:.2f}", y * *height, color ? color->alpha : 0));
    }
    return result;
}

// ---- Scroll clamping and live resize ----

// The editor inside a scroll view of the window, as the host editor shows it (made once).
std::shared_ptr<NSScrollView> enclosingScroll(VelloeEditorSession& session) {
    auto view = session.view();
    // Returns the scroll view from an earlier call, so the editor is wrapped at most once however
    // many actions ask for it.
    if (auto scroll = view->enclosingScrollView())
        return scroll;
    auto content = session.window()->contentView();
    // Without a content view the editor's own frame gives the size, and the scroll view is then
    // returned without being added to a window.
    const NSRect frame = content ? content->bounds() : view->frame();
    auto scroll = std::make_shared<NSScrollView>(frame);
    // Taken out of its old place before it becomes the document view, as a view has one superview
    // at a time.
    view->removeFromSuperview();
    view->setVerticallyResizable(true);
    view->setMinSize(NSMakeSize(frame.size.width, frame.size.height));
    // Minimum and maximum share the same width while the height may grow to 1e7 points, so
    // sizeToFit fits the height to the text and leaves the width alone.
    view->setMaxSize(NSMakeSize(frame.size.width, 1e7));
    scroll->setDocumentView(view);
    if (content)
        content->addSubview(scroll);
    view->sizeToFit();
    return scroll;
}

// The first line of the visible area: its text and where it lies on screen.
std::string topLine(VelloeEditorSession& session) {
    auto view = session.view();
    const NSRect visible = view->visibleRect();
    // A strip 1 point high along the top edge of the visible area picks out the text that lies
    // there.
    const NSRange range =
        view->sv_characterRangeForRect(NSMakeRect(visible.origin.x, visible.origin.y, visible.size.width, 1));
    const std::u16string text = view->textStorage()->string();
    // Covers an empty text, a place below the last line and NSNotFound, which is larger than any
    // real length; substr would throw for such an offset.
    if (range.location >= text.size())
        return "(nothing)";
    // This is the whole line up to its break, even when it wraps. If its first row is scrolled
    // out, the position printed below is negative: a line starting at y 90 with the view scrolled
    // to 100 lies at -10.
    const NSRange line = NSString::lineRangeForRange(text, NSMakeRange(range.location, 0));
    std::u16string content = text.substr(line.location, line.length);
    while (!content.empty() && (content.back() == u'\n' || content.back() == u'\u2028'))
        content.pop_back();
    const auto rects = view->rectsForCharacterRange(NSMakeRange(line.location, 0));
    const CGFloat onScreen = rects.empty() ? 0 : rects.front().origin.y - visible.origin.y;
    return fmt::format("{} at {:.1f} points from the top (scrolled to y {:.1f})",
                       VelloeQuoted(NSUTF8(content)), onScreen, visible.origin.y);
}

// A merge brings TEXT in above the visible area while the editor is scrolled to Y: the line at
// the top stays where it was.
VelloeEditorActionResult mergeAbove(VelloeEditorSession& session, const std::vector<std::string>& words) {
    if (words.size() != 3 || words[1] != "--scroll")
        return VelloeEditorActionResult::failure("merge-above takes TEXT --scroll Y");
    auto y = parseDecimal(words[2]);
    if (!y || *y < 0)
        return VelloeEditorActionResult::failure("--scroll takes a y of 0 or more (points)");
    auto view = session.view();
    // Called for its effect: without a scroll view around the editor the scrollPoint below would
    // have nothing to scroll.
    enclosingScroll(session);
    view->scrollPoint(NSMakePoint(0, *y));
    VelloeEditorActionResult result;
    result.lines.push_back("before: " + topLine(session));
    auto clamping = view->scrollClampingController();
    auto center = NSNotificationCenter::defaultCenter();
    auto note = NSAny(std::static_pointer_cast<NSObject>(session.note()));
    // Has to be posted before the edit, because this is when the clamping controller fixes the
    // character it will hold in place, and the next line prints that character.
    center->postNotificationName(SVNoteMergeRelatedOperationsWillBeginNotification, note);
    result.lines.push_back(
        fmt::format("clamped at character {} of the text", clamping->scrollClampingTopTextIndex()));
    // The added break makes TEXT a line of its own, so the old first line stays whole. A TEXT of 5
    // characters moves all later text on by 6.
    const std::u16string inserted = NSUTF16(words[0]) + u"\n";
    auto storage = view->textStorage();
    storage->beginEditing();
    storage->replaceCharactersInRange(NSMakeRange(0, 0), inserted);
    storage->endEditing();
    session.runMainQueue(); // the anchor follows the edit
    view->sizeToFit();
    view->scrollPoint(view->visibleRect().origin); // the clip view takes the document's new size
    result.lines.push_back(
        fmt::format("the anchor moved to character {}", clamping->scrollClampingTopTextIndex()));
    // The closing half of the pair opened above. It names the same note and reports a merge that
    // brought updates in.
    center->postNotificationName(
        SVNoteMergeRelatedOperationsDidEndNotification, note,
        NSDictionary{{SVMergeResultNotificationKey, NSAny(SVMergeResultMergedWithUpdates)}});
    session.runMainQueue();
    result.lines.push_back("after:  " + topLine(session));
    // The stack counts the merge operations still holding the position; 0 shows that the end
    // notification balanced the beginning.
    result.lines.push_back(clamping->scrollClampingStack() == 0 ? "released" : "still clamped");
    return result;
}

// The window is resized by the user to WxH while the editor is scrolled: the first visible
// character stays at the top.
VelloeEditorActionResult liveResize(VelloeEditorSession& session, const std::vector<std::string>& words) {
    // Splits at the first "x": "800x600" gives 800 by 600, while "800x600x2" fails because "600x2"
    // is no number. The search result is tested before the second half is cut, as npos + 1 wraps
    // to 0 and would yield the whole word.
    auto parse = [](const std::string& word) -> std::optional<NSSize> {
        auto x = word.find('x');
        auto w = x == std::string::npos ? std::nullopt : parseDecimal(word.substr(0, x));
        auto h = x == std::string::npos ? std::nullopt : parseDecimal(word.substr(x + 1));
        if (!w || !h || *w < 50 || *h < 50 || *w > 20000 || *h > 20000)
            return std::nullopt;
        return NSMakeSize(*w, *h);
    };
    auto size = parse(words[0]);
    // Starts at 0 so that leaving out --scroll means the very top, while a --scroll with a bad
    // number turns it empty and is refused below.
    std::optional<double> y = 0.0;
    if (words.size() == 3 && words[1] == "--scroll")
        y = parseDecimal(words[2]);
    if (!size || !y || *y < 0 || (words.size() != 1 && words.size() != 3))
        return VelloeEditorActionResult::failure("live-resize takes WxH (50 to 20000 points) [--scroll Y]");
    auto view = session.view();
    auto scroll = enclosingScroll(session);
    view->scrollPoint(NSMakePoint(0, *y));
    VelloeEditorActionResult result;
    result.lines.push_back("before: " + topLine(session));
    auto window = session.window();
    // The flag goes up before any frame changes, because the range to keep is taken at the start
    // of the resize, while the old layout is still in place.
    NSWindowSetInLiveResize(*window, true);
    const NSRange remembered = view->visibleCharacterRangeBeforeResize();
    if (remembered.location == NSNotFound) {
        result.lines.push_back("scrolled to the very top: nothing to keep in place");
    } else {
        const std::u16string text = view->textStorage()->string();
        // A remembered place can lie at the end of the text, and the min keeps the line lookup
        // inside it.
        const NSRange line = NSString::lineRangeForRange(
            text, NSMakeRange(std::min<NSUInteger>(remembered.location, text.size()), 0));
        std::u16string content = text.substr(line.location, line.length);
        while (!content.empty() && content.back() == u'\n')
            content.pop_back();
        result.lines.push_back(
            fmt::format("kept: character {} in {}", remembered.location, VelloeQuoted(NSUTF8(content))));
    }
    window->setFrame(NSMakeRect(0, 0, size->width, size->height));
    scroll->setFrame(NSMakeRect(0, 0, size->width, size->height));
    // The limits change before the view is fitted; with the old ones still set, sizeToFit would
    // hold the view to its former width.
    view->setMinSize(NSMakeSize(size->width, size->height));
    view->setMaxSize(NSMakeSize(size->width, 1e7));
    view->setFrameSize(NSMakeSize(size->width, view->frame().size.height));
    view->sizeToFit();
    // Lowered only after all frames are final. The queue then runs before the top line is read, so
    // the printed position is the settled one.
    NSWindowSetInLiveResize(*window, false);
    session.runMainQueue();
    result.lines.push_back(
        fmt::format("after resizing to {:.0f}x{:.0f}: {}", size->width, size->height, topLine(session)));
    return result;
}

// ---- Locked notes ----

// A note of the store in a context of its own, so that what the password utilities save leaves
// the editing session's note alone.
struct LockedNote {
    // Kept beside the note because a managed object does not keep its context alive. It is
    // declared first so that it is destroyed last, after the note.
    std::shared_ptr<NSManagedObjectContext> context;
    std::shared_ptr<SVNote> note;
};
// Finds the note by name, then loads it a second time by identifier through a fresh context on the
// same store. Failure comes back as a text that the callers pass on: no such note, or a note that
// is not locked.
std::expected<LockedNote, std::string> lockedNoteNamed(const std::string& name) {
    auto found = VelloeEditorFindNote(name);
    auto shared = SVNoteContext::sharedContext();
    if (!found || !shared)
        return std::unexpected(fmt::format("no note {} in the store", VelloeQuoted(name)));
    LockedNote locked;
    // A context of this kind has a queue of its own, so the work on its objects is wrapped in
    // performBlockAndWait.
    locked.context = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
    locked.context->setPersistentStoreCoordinator(shared->persistentStoreCoordinator());
    const std::string identifier = found->identifier();
    // The wait lets the block fill locked and read identifier by reference, as both outlive it.
    locked.context->performBlockAndWait(
        [&] { locked.note = SVNote::noteWithIdentifier(identifier, *locked.context); });
    if (!locked.note)
        return std::unexpected(fmt::format("no note {} in the store", VelloeQuoted(name)));
    bool isLocked = false;
    locked.context->performBlockAndWait([&] { isLocked = locked.note->isPasswordProtected(); });
    if (!isLocked)
        return std::unexpected(fmt::format("the note {} is not locked", VelloeQuoted(name)));
    return locked;
}

std::string lockImageName(const std::shared_ptr<SVNote>& note) {
    auto image = SVMPasswordUtilities::imageForCurrentDecryptedStatusForNote(note, 0);
    return image ? image->symbolName() : std::string("(none)");
}

// The lock icon of a locked note before and after it is opened with PASSPHRASE.
VelloeEditorActionResult lockIcon(VelloeEditorSession&, const std::vector<std::string>& words) {
    if (words.size() != 3 || words[1] != "--passphrase")
        return VelloeEditorActionResult::failure("lock-icon takes NOTE-ID --passphrase PASSPHRASE");
    auto locked = lockedNoteNamed(words[0]);
    if (!locked)
        return VelloeEditorActionResult::failure(locked.error());
    VelloeEditorActionResult result;
    result.lines.push_back("closed: " + lockImageName(locked->note));
    bool opened = false;
    // The result is carried out of the block by reference. A wrong passphrase does not fail the
    // action: it is reported, and the icon is read again either way.
    locked->context->performBlockAndWait(
        [&] { opened = SVCryptor::authenticateNote(*locked->note, words[2]); });
    result.lines.push_back(opened ? "the passphrase opened the note"
                                  : "the passphrase did not open the note");
    result.lines.push_back("now: " + lockImageName(locked->note));
    SVMPasswordUtilities::resetTimeoutTimer();
    result.lines.push_back(
        fmt::format("open notes are closed again {:.0f} s after the last use", kSVCryptorCachedKeyTimeout));
    // Tidies up after the demonstration: the timer is stopped so it does not fire after the
    // action, and the note is closed again, so a later action starts from a locked note.
    SVCryptorCancelCachedKeyClearingTimer();
    SVCryptor::deauthenticateNote(*locked->note);
    return result;
}

// The internal prompt that rewraps a locked note's key, answered by the script: "ok:PASSPHRASE"
// types the passphrase and presses OK, "cancel" cancels, "try-again" presses Try Again.
VelloeEditorActionResult rewrapKey(VelloeEditorSession& session, const std::vector<std::string>& words) {
    auto locked = lockedNoteNamed(words[0]);
    if (!locked)
        return VelloeEditorActionResult::failure(locked.error());
    // The script is shared by all alerts, so answers left from an earlier run are dropped before
    // new ones are queued.
    NSAlert::standin_resetScript();
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i] != "--answer" || i + 1 >= words.size())
            return VelloeEditorActionResult::failure(
                "rewrap-key takes NOTE-ID [--answer ok:PASSPHRASE|cancel|try-again]...");
        // Takes the word after --answer and steps over it. Answers are queued in the order given
        // and used up one by one as alerts appear, so "--answer ok:abc --answer cancel" types into
        // the first alert and cancels the second.
        const std::string& answer = words[++i];
        if (answer.starts_with("ok:"))
            NSAlert::standin_scriptResponseTypingText(NSAlertFirstButtonReturn, answer.substr(3));
        else if (answer == "try-again")
            NSAlert::standin_scriptResponse(NSAlertFirstButtonReturn);
        else if (answer == "cancel")
            NSAlert::standin_scriptResponse(NSAlertSecondButtonReturn);
        else
            return VelloeEditorActionResult::failure(fmt::format("unknown answer {}", VelloeQuoted(answer)));
    }
    // A copy of the key record, taken before the prompt runs, for comparison with what the store
    // holds afterwards.
    SVCryptoRecord before;
    locked->context->performBlockAndWait([&] { before = locked->note->cryptoRecord(); });
    SVMPasswordUtilities::rewrapCryptoKeyForObject(locked->note, session.window());
    // The sheets end on later turns of the main run loop; the focus moves after 0.1 s.
    NSRunLoop::main().standin_runUntil([] { return NSAlert::standin_pendingScriptedResponses() == 0; }, 10);
    NSRunLoop::main().standin_runForSeconds(0.2);
    session.runMainQueue();
    VelloeEditorActionResult result;
    for (const auto& alert : NSAlert::standin_shownAlerts()) {
        std::string line = "alert " + VelloeQuoted(alert.messageText);
        if (!alert.informativeText.empty())
            line += " (" + VelloeQuoted(alert.informativeText) + ")";
        line += " buttons";
        for (const auto& title : alert.buttonTitles)
            line += " " + VelloeQuoted(title);
        if (!alert.accessoryViewClassName.empty())
            line += fmt::format(" with a {} showing {}", alert.accessoryViewClassName,
                                VelloeQuoted(alert.accessoryText));
        // Turns a response into a button index: the first button's code gives 0, the next one 1. A
        // code below the first wraps to a huge number, fails the bounds test and prints "?".
        const size_t button = static_cast<size_t>(alert.response - NSAlertFirstButtonReturn);
        line +=
            " -> " + (button < alert.buttonTitles.size() ? VelloeQuoted(alert.buttonTitles[button]) : "?");
        result.lines.push_back(line);
    }
    // Answers are left over when the prompt ended sooner than the script expected, for example
    // after an early cancel.
    if (NSAlert::standin_pendingScriptedResponses() > 0)
        result.lines.push_back(fmt::format("{} scripted answers were not asked for",
                                           NSAlert::standin_pendingScriptedResponses()));
    // Reset only now, after the alerts shown and the answers still pending have been reported from
    // it.
    NSAlert::standin_resetScript();
    // What the store holds now (read afresh).
    auto again = lockedNoteNamed(words[0]);
    if (!again)
        return VelloeEditorActionResult::failure(again.error());
    SVCryptoRecord after;
    again->context->performBlockAndWait([&] { after = again->note->cryptoRecord(); });
    // A change in either field counts, as rewrapping writes a new salt and a new wrapped key.
    const bool rewrapped = after.salt != before.salt || after.wrappedKey != before.wrappedKey;
    result.lines.push_back(rewrapped ? "the store holds a newly wrapped key (fresh salt)"
                                     : "the store's key record is unchanged");
    // Options and answers alternate from word 1, so the loop moves in steps of two and words[i +
    // 1] is the answer.
    for (size_t i = 1; i + 1 < words.size(); i += 2) {
        if (!words[i + 1].starts_with("ok:"))
            continue;
        const std::string passphrase = words[i + 1].substr(3);
        // Each typed passphrase is tried against the stored record but printed as stars of the
        // same length: "ok:abcd" shows as "****".
        result.lines.push_back(
            fmt::format("the stored record opens with the typed passphrase {}: {}",
                        VelloeQuoted(std::string(passphrase.size(), '*')),
                        SVCryptorIsPassphraseCorrectForRecord(after, passphrase) ? "yes" : "no"));
    }
    return result;
}

} // namespace

// Double-clicks the character at INDEX (an attachment's view when one shows it) through the
// window, as the user's pointer does, and reports what the workspace was asked to open.
// Where a click on the character at INDEX lands, in window coordinates, and the view of its
// attachment when one shows it; an error line for an index outside the text.
struct CharacterTarget {
    // In window coordinates, ready for a mouse event. The two members below are set together or
    // both stay null.
    NSPoint inWindow{};
    std::shared_ptr<NSView> attachmentView;
    std::shared_ptr<SVAttachment> attachment;
};
// Begins with the middle of the character's glyph rectangle and replaces it with the middle of the
// attachment's view when a visible one belongs to that index. The action's name serves only the
// error text.
std::expected<CharacterTarget, std::string>
characterTarget(VelloeEditorSession& session, const std::string& word, const std::string& actionName) {
    auto view = session.view();
    auto storage = view->textStorage();
    auto index = parseNumber(word);
    // An index equal to the length is refused too, since no character stands there; in a text of 5
    // characters the last valid index is 4.
    if (!index || *index >= storage->length())
        return std::unexpected(fmt::format("the note has {} characters; {} takes the index of one",
                                           storage->length(), actionName));
    // Scrolling comes before any coordinates are taken, because it changes where the character
    // lies in the window.
    view->scrollRangeToVisible(NSMakeRange(*index, 1));
    // The window is drawn as the screen shows it before the user clicks: drawing the text is
    // what places the views of its attachments, which the click then lands on.
    session.window()->displayIfNeeded();
    auto layout = view->layoutManager();
    layout->ensureLayoutForTextContainer(view->textContainer());
    if (auto svLayout = view->svLayoutManager())
        svLayout->updateSubviewsForCharacterRange(NSMakeRange(0, storage->length()),
                                                  view->textContainerOrigin());
    const NSRect rect = layout->boundingRectForGlyphRange(
        layout->glyphRangeForCharacterRange(NSMakeRange(*index, 1)), view->textContainer());
    const NSPoint origin = view->textContainerOrigin();
    CharacterTarget target;
    target.inWindow = view->convertPointToView(NSMakePoint(origin.x + NSMidX(rect), origin.y + NSMidY(rect)),
                                               static_cast<const NSView*>(nullptr));
    // An attachment shown by a view of its own is clicked in the middle of that view.
    for (const auto& subview : view->subviews()) {
        // Subviews need not belong to an attachment, so both lookups may give null. The match is
        // made by the attachment's place in the note, and hidden views are passed over because a
        // click cannot land on them.
        auto attachment = view->attachmentForViewIfExists(subview);
        auto note = attachment ? attachment->note() : nullptr;
        if (note && !subview->isHidden() && note->rangeForAttachment(*attachment).location == *index) {
            const NSRect frame =
                subview->convertRectToView(subview->bounds(), static_cast<const NSView*>(nullptr));
            target.inWindow = NSMakePoint(NSMidX(frame), NSMidY(frame));
            target.attachmentView = subview;
            target.attachment = attachment;
            break;
        }
    }
    return target;
}

// Prints the image a drag of the selection shows: the pointer takes the selection at its first
// character (an attachment's view in the middle of that view); with --checklist, as the drag of
// a checklist item.
VelloeEditorActionResult dragImage(VelloeEditorSession& session, const std::vector<std::string>& words) {
    if (!words.empty() && words[0] != "--checklist")
        return VelloeEditorActionResult::failure("drag-image takes no argument but --checklist");
    auto view = session.view();
    // The length test must precede characterTarget: an empty selection at the end of the text has
    // no character at its location.
    const NSRange selection = view->selectedRange();
    if (selection.length == 0)
        return VelloeEditorActionResult::failure("nothing is selected: a drag takes the selection");
    // Drawn once before: the first drawing may move the text (its inset follows the date line).
    session.window()->displayIfNeeded();
    auto target = characterTarget(session, std::to_string(selection.location), "drag-image");
    if (!target)
        return VelloeEditorActionResult::failure(target.error());
    const NSPoint inWindow = target->inWindow;
    const bool checklist = !words.empty();
    // The earlier state is remembered and put back as soon as the image is made, also when none
    // comes back, so the view is not left believing that a checklist item is being dragged.
    const bool wasDragging = view->isDraggingChecklistItem();
    view->setIsDraggingChecklistItem(checklist);
    NSPoint origin{};
    // The call returns the image and fills in origin, and both go into the printed line.
    auto image = view->dragImageForSelectionWithEvent(
        NSEvent::mouseEvent(NSEventType::LeftMouseDragged, inWindow, 0, 1, session.window()), &origin);
    view->setIsDraggingChecklistItem(wasDragging);
    if (!image)
        return VelloeEditorActionResult::failure("the selection gave no drag image");
    VelloeEditorActionResult result;
    result.lines.push_back(fmt::format("drag image {:.1f} x {:.1f} points, origin ({:.1f}, {:.1f})",
                                       image->size().width, image->size().height, origin.x, origin.y));
    return result;
}

// Sends real mouse events through the window, so the hit test and the view's own handling decide
// what opens. Files are then taken from the workspace's list of opened URLs, counting only those
// added since the start.
VelloeEditorActionResult doubleClick(VelloeEditorSession& session, const std::vector<std::string>& words) {
    auto target = characterTarget(session, words[0], "double-click");
    if (!target)
        return VelloeEditorActionResult::failure(target.error());
    const NSPoint inWindow = target->inWindow;
    auto workspace = NSWorkspace::sharedWorkspace();
    const size_t openedBefore = workspace->standin_openedURLs().size();
    auto window = session.window();
    // A double click arrives as two full clicks, the first with a click count of 1 and the second
    // with 2, so four events are sent.
    for (NSInteger clicks : {1, 2}) {
        window->sendEvent(NSEvent::mouseEvent(NSEventType::LeftMouseDown, inWindow, 0, clicks, window));
        window->sendEvent(NSEvent::mouseEvent(NSEventType::LeftMouseUp, inWindow, 0, clicks, window));
    }
    session.runMainQueue();
    VelloeEditorActionResult result;
    const auto& opened = workspace->standin_openedURLs();
    for (size_t i = openedBefore; i < opened.size(); ++i) {
        const std::string path = opened[i].path();
        std::error_code error;
        // With an error code this call does not throw; a file that cannot be measured is printed
        // as 0 bytes.
        const auto size = std::filesystem::file_size(path, error);
        std::string kind = "unreadable";
        if (auto bytes = NSFileManager::defaultManager()->contentsAtPath(path)) {
            auto image = NSImage::imageWithData(*bytes);
            // JPEG data begins with the bytes FF D8. The length is tested first, so shorter data
            // is not read past its end.
            const bool jpeg = bytes->length() > 2 && bytes->bytes[0] == 0xFF && bytes->bytes[1] == 0xD8;
            if (image && image->cgImage())
                kind = fmt::format("{} image {}x{} pixels", jpeg ? "JPEG" : "an", image->cgImage()->width(),
                                   image->cgImage()->height());
        }
        result.lines.push_back(fmt::format("opened {} ({}, {} bytes)", VelloeQuoted(path), kind,
                                           error ? 0 : static_cast<uintmax_t>(size)));
    }
    if (opened.size() == openedBefore)
        result.lines.push_back("nothing was opened");
    return result;
}

// The debug menu's date items as the user reaches them: a control-click on the attachment's
// view, Debug, the item, then the date picker it opens set to DATE and "Set" (or "Cancel").
VelloeEditorActionResult attachmentDate(VelloeEditorSession& session, const std::vector<std::string>& words) {
    const std::string& which = words[1];
    if (which != "creation" && which != "modification")
        return VelloeEditorActionResult::failure(
            fmt::format("attachment-date takes creation or modification, not {}", VelloeQuoted(which)));
    const bool cancel = words[2] == "--cancel";
    // The date is parsed before anything is clicked, so a bad one fails without opening the menu.
    const auto date = cancel ? std::nullopt : NSDate::fromISO8601(words[2]);
    if (!cancel && !date)
        return VelloeEditorActionResult::failure(
            fmt::format("{} is no date (as 2024-05-01T09:30:00Z)", VelloeQuoted(words[2])));
    auto target = characterTarget(session, words[0], "attachment-date");
    if (!target)
        return VelloeEditorActionResult::failure(target.error());
    if (!target->attachmentView)
        return VelloeEditorActionResult::failure(
            fmt::format("no attachment view shows character {}", words[0]));
    const std::string title = which == "creation" ? "Change Creation Date" : "Change Modification Date";
    NSMenu::standin_resetPopUps();
    // The choice has to be scripted before the click, because the menu opens and is answered while
    // the click is handled.
    NSMenu::standin_scriptPopUpSelectionPath({SVAttachmentMenuDebugTitle, title});
    auto window = session.window();
    window->sendEvent(NSEvent::mouseEvent(NSEventType::LeftMouseDown, target->inWindow,
                                          NSEventModifierFlagControl, 1, window));
    window->sendEvent(NSEvent::mouseEvent(NSEventType::LeftMouseUp, target->inWindow,
                                          NSEventModifierFlagControl, 1, window));
    session.runMainQueue();
    // Copied before the reset below clears the records, then used to check that the wanted item
    // was the one chosen.
    const auto records = NSMenu::standin_popUpRecords();
    NSMenu::standin_resetPopUps();
    if (records.empty() || records.back().chosenItem != title)
        return VelloeEditorActionResult::failure(fmt::format(
            "the attachment's menu offers no {} (its Debug menu shows with VELLOE_SVDebugModeEnabled=1)",
            VelloeQuoted(title)));
    const auto pickers = SVMDatePickerDebugWindowController::standin_shownPickers();
    if (pickers.empty())
        return VelloeEditorActionResult::failure(
            fmt::format("{} opened no date picker", VelloeQuoted(title)));
    // Pickers opened earlier may still be listed; the one this menu item opened is the last.
    auto picker = pickers.back();
    VelloeEditorActionResult result;
    result.lines.push_back(
        fmt::format("date picker {} shows {}", VelloeQuoted(title), picker->dateValue().iso8601String()));
    // The picker is a window of the editor: its change is a step of the editor's undo.
    picker->setUndoManager(std::static_pointer_cast<NSUndoManager>(session.undoManager().shared_from_this()));
    if (!cancel)
        picker->setDateValue(*date);
    auto pickerWindow = picker->window();
    auto content = pickerWindow ? pickerWindow->contentView() : nullptr;
    std::shared_ptr<NSButton> button;
    // Looks through the window's direct subviews for a button with the right title. A missing
    // window or content view gives an empty list and so ends in the failure below.
    for (const auto& subview : content ? content->subviews() : std::vector<std::shared_ptr<NSView>>{})
        if (auto candidate = std::dynamic_pointer_cast<NSButton>(subview);
            candidate && candidate->title() == (cancel ? "Cancel" : "Set"))
            button = candidate;
    if (!button)
        return VelloeEditorActionResult::failure("the date picker has no button to press");
    button->performClick(nullptr);
    session.runMainQueue();
    auto attachment = target->attachment;
    std::optional<NSDate> now;
    // The date is read from the attachment itself, on its context's queue, to prove that the
    // change arrived there and not only in the picker. Without a context it stays unset.
    if (auto context = attachment->managedObjectContext())
        context->performBlockAndWait(
            [&] { now = which == "creation" ? attachment->creationDate() : attachment->modificationDate(); });
    if (cancel) {
        result.lines.push_back(fmt::format("cancelled; the {} date stays {}", which,
                                           now ? now->iso8601String() : std::string("unset")));
        return result;
    }
    // The stored date must equal the requested one exactly. An unset or different date fails the
    // action, and the picker's line is still returned.
    if (!now || *now != *date) {
        result.ok = false;
        result.lines.push_back(fmt::format("the {} date was not saved", which));
        return result;
    }
    result.lines.push_back(fmt::format("{} date of attachment {} set to {}", which, attachment->identifier(),
                                       date->iso8601String()));
    return result;
}

// The services the platform proposes for text, as the host's Share menu lists them: this
// application's own share extension among them.
const std::vector<std::shared_ptr<NSSharingService>>& platformTextSharingServices() {
    // Built on the first call and reused, so the same service objects are registered each time.
    static const std::vector<std::shared_ptr<NSSharingService>> services = {
        NSSharingService::make("com.example.share.email", "Email"),
        NSSharingService::make(SVSharingServiceNameShareToNote, "Velloe"),
        NSSharingService::make("com.example.share.message", "Message"),
    };
    return services;
}

// The Share menu of the selection: the services it offers, and with a TITLE, that one chosen.
VelloeEditorActionResult share(VelloeEditorSession& session, const std::vector<std::string>& words) {
    auto view = session.view();
    auto storage = view->textStorage();
    // Clamped to the text, so a selection reaching past its end cannot ask for characters that do
    // not exist.
    const NSRange selection = NSClampRange(view->selectedRange(), storage->length());
    if (selection.length == 0)
        return VelloeEditorActionResult::failure("share takes a selection: select the text to share first");
    // The registry is shared by the process, so it is emptied before these services go in and
    // again on both ways out below; otherwise they would show up in later menus.
    NSSharingService::standin_unregisterAllSharingServices();
    for (const auto& service : platformTextSharingServices())
        NSSharingService::standin_registerSharingService(service);
    auto item = NSPasteboardItem::make();
    const std::string text = NSUTF8(NSString::substringWithRange(storage->string(), selection));
    (void)item->setString(text, NSPasteboardTypeString);
    auto picker = NSSharingServicePicker::make({item});
    // The aliasing constructor shares ownership of the view while pointing at its delegate
    // interface, so no second owner with its own count is created.
    std::shared_ptr<NSSharingServicePickerDelegate> delegate(view, view.get());
    picker->setDelegate(delegate);
    // Asked for only after the delegate is set, since the delegate may change the list of proposed
    // services.
    const auto offered = picker->sharingServices();
    VelloeEditorActionResult result;
    std::string titles;
    for (const auto& service : offered)
        titles += (titles.empty() ? "" : ", ") + VelloeQuoted(service->title());
    result.lines.push_back(fmt::format("the Share menu offers {}", titles.empty() ? "nothing" : titles));
    if (words.size() == 1) {
        // The title must match exactly, capitals included: "Email" is found, "email" is not.
        auto chosen = std::find_if(offered.begin(), offered.end(),
                                   [&](const auto& service) { return service->title() == words[0]; });
        if (chosen == offered.end()) {
            NSSharingService::standin_unregisterAllSharingServices();
            return VelloeEditorActionResult::failure(
                fmt::format("the Share menu offers no {}", VelloeQuoted(words[0])));
        }
        picker->performSharingService(*chosen);
        result.lines.push_back(fmt::format("shared {} with {}", VelloeQuoted(text), VelloeQuoted(words[0])));
    }
    NSSharingService::standin_unregisterAllSharingServices();
    return result;
}

// Ties each action's name to its argument pattern, help text, word limits and handler. The two
// numbers are the fewest and the most words an action takes, and handlers build on the lower one:
// find reads words[0] and attachmentDate reads words[2] at once. Lowering a minimum therefore
// calls for a length test in the handler.
std::vector<VelloeEditorAction> VelloeHelperEditorActions() {
    std::vector<VelloeEditorAction> actions;
    actions.push_back(
        {"drag-checklist", "FROM --to TO [--below]",
         "drags checklist item FROM (a paragraph number) onto the upper (or lower) half of paragraph TO", 3,
         4, true, dragChecklist});
    actions.push_back({"drag-image", "[--checklist]",
                       "prints the size and origin of the image a drag of the selection shows", 0, 1, false,
                       dragImage});
    actions.push_back(
        {"double-click", "INDEX",
         "double-clicks the character at INDEX (an attachment there: its view) and reports the files "
         "opened (an inline drawing opens a JPEG picture of it)",
         1, 1, false, doubleClick});
    actions.push_back(
        {"attachment-date", "INDEX creation|modification DATE|--cancel",
         "sets the date of the attachment at INDEX through its debug menu's date picker (an "
         "ISO 8601 DATE), or cancels the picker; the menu shows with VELLOE_SVDebugModeEnabled=1",
         3, 3, false, attachmentDate});
    actions.push_back(
        {"share", "[TITLE]",
         "lists the Share menu of the selection; with TITLE, shares the selection with that service", 0, 1,
         false, share});
    actions.push_back({"find", "TEXT",
                       "finds the text (attachments' findable text included) and selects the next match", 1,
                       1, false, find});
    // SIZE_MAX leaves the number of paths open, while the minimum of 1 makes sure there is
    // something to promise.
    actions.push_back(
        {"drop-promise", "PATH...",
         "drops files a source only promises; they are written into a temporary folder and attached", 1,
         SIZE_MAX, true, dropPromise});
    actions.push_back({"date-line", "[--sort N] [--zoom Z] [--toggle]...",
                       "prints the date line view above the note, then after each click on it", 0, SIZE_MAX,
                       false, dateLine});
    actions.push_back(
        {"banner", "[--show] [--click]",
         "asks whether the note needs the compatibility banner; --show shows it, --click clicks its link", 0,
         2, false, banner});
    actions.push_back({"fade-pad", "--edge N --height H",
                       "prints the fade mask of a pad view of that height fading towards edge N (1 or 3)", 4,
                       4, false, fadePad});
    actions.push_back({"merge-above", "TEXT --scroll Y",
                       "scrolls to Y, then a merge brings TEXT in above: the top line stays in place", 3, 3,
                       true, mergeAbove});
    actions.push_back({"live-resize", "WxH [--scroll Y]",
                       "resizes the window by hand to WxH: the first visible character stays at the top", 1,
                       3, false, liveResize});
    actions.push_back({"lock-icon", "NOTE-ID --passphrase PASSPHRASE",
                       "prints a locked note's lock icon before and after the passphrase opens it", 3, 3,
                       false, lockIcon});
    // The minimum is the note's name alone: without scripted answers the prompt still runs, and
    // the report says what it showed and whether the key record changed.
    actions.push_back({"rewrap-key", "NOTE-ID [--answer ok:PASSPHRASE|cancel|try-again]...",
                       "runs the prompt that rewraps a locked note's key, answered in order", 1, SIZE_MAX,
                       false, rewrapKey});
    return actions;
}
