// velloe-editor actions that drive the editor's helpers.
#include "VelloeEditorHelperActions.h"
#include "VelloeEditorController.h"
#include "appkit/NSFilePromiseReceiving.h"
#include "appkit/NSPasteboard.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "editor/SVChecklistDragUtilities.h"
#include "editor/SVMTextViewFinderClient.h"
#include "editor/SVMacTextView.h"
#include "editor/SVNoteDateFormatterController.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_ui/SVTextController.h"
#include "ziravaz/SVLayoutManager.h"
#include <charconv>
#include <climits>
#include <filesystem>
#include <fmt/format.h>

namespace {

std::optional<NSUInteger> parseNumber(const std::string& word) {
    NSUInteger value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size())
        return std::nullopt;
    return value;
}

// The paragraphs of the text (ranges with their newline).
std::vector<NSRange> paragraphRanges(const std::u16string& text) {
    std::vector<NSRange> ranges;
    for (NSUInteger at = 0; at < text.size();) {
        const NSRange range = NSString::lineRangeForRange(text, NSMakeRange(at, 0));
        if (range.length == 0)
            break;
        ranges.push_back(range);
        at = NSMaxRange(range);
    }
    return ranges;
}

std::shared_ptr<TTParagraphStyle> styleAt(const NSTextStorage& storage, NSUInteger index) {
    if (index >= storage.length())
        return nullptr;
    return NSDictionaryValue(storage.attributesAtIndex(index), TTAttributeNameParagraphStyle)
        .object<TTParagraphStyle>();
}

// "1. checklist indent 0 ltr "Milk"" for each paragraph.
std::vector<std::string> checklistOrder(VelloeEditorSession& session) {
    std::vector<std::string> lines;
    auto storage = session.view()->textStorage();
    const std::u16string text = storage->string();
    size_t number = 0;
    for (const auto& range : paragraphRanges(text)) {
        auto style = styleAt(*storage, range.location);
        std::u16string line = text.substr(range.location, range.length);
        if (!line.empty() && line.back() == u'\n')
            line.pop_back();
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
        lines.push_back(fmt::format("  {}. {} indent {} {} {}", ++number, kind, style ? style->indent() : 0,
                                    direction, VelloeQuoted(NSUTF8(line))));
    }
    return lines;
}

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
    const auto ranges = paragraphRanges(storage->string());
    if (!from || !to || *from == 0 || *to == 0 || *from > ranges.size() || *to > ranges.size())
        return VelloeEditorActionResult::failure(
            fmt::format("the note has {} paragraphs; FROM and TO count from 1", ranges.size()));
    auto item = SVChecklistDragUtilities::itemAtIndex(*view, ranges[*from - 1].location);
    if (!item)
        return VelloeEditorActionResult::failure(fmt::format("paragraph {} is not a checklist item", *from));

    VelloeEditorActionResult result;
    result.lines.push_back("before:");
    for (auto& line : checklistOrder(session))
        result.lines.push_back(std::move(line));

    // The pointer: a point inside the target paragraph's first or last line.
    auto layout = view->layoutManager();
    layout->ensureLayoutForTextContainer(view->textContainer());
    // The checklist buttons are placed as drawing places them.
    if (auto svLayout = view->svLayoutManager())
        svLayout->updateSubviewsForCharacterRange(NSMakeRange(0, storage->length()),
                                                  view->textContainerOrigin());
    NSRange target = ranges[*to - 1];
    if (target.length > 1 && NSMaxRange(target) <= storage->length() &&
        storage->string()[NSMaxRange(target) - 1] == u'\n')
        target.length -= 1;
    NSRect rect =
        layout->boundingRectForGlyphRange(layout->glyphRangeForCharacterRange(target), view->textContainer());
    const NSPoint origin = view->textContainerOrigin();
    const NSPoint point = NSMakePoint(origin.x + rect.origin.x + std::min<CGFloat>(20, rect.size.width / 2),
                                      origin.y + (below ? NSMaxY(rect) - 1 : rect.origin.y + 1));
    bool dropped = false;
    std::string insertionLine;
    view->dragDestination = [&](const NSDraggingInfo& info) {
        NSDraggingInfo over{info.draggingPasteboard, point, info.draggingSource};
        const NSDragOperation operation =
            view->draggingEntered(over) ? view->draggingUpdated(over) : NSDragOperationNone;
        (void)view->insertionCharacterIndexForDrag(over);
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
    view->beginDragForTrackedChecklistParagraph(item);
    view->dragDestination = nullptr;
    session.runMainQueue();
    if (!insertionLine.empty())
        result.lines.push_back(insertionLine);
    result.lines.push_back(dropped ? "dropped" : "the drop changed nothing");
    result.lines.push_back("after:");
    for (auto& line : checklistOrder(session))
        result.lines.push_back(std::move(line));
    return result;
}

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
        const NSRange inText =
            SVMSearchableString::textRangeForSearchRange(match, *client->searchableString());
        const bool inAttachment = client->searchableString()
                                      ->attribute(kSVAttachmentSearchable, match.location)
                                      .object<NSObject>() != nullptr;
        result.lines.push_back(fmt::format("  search {{{}, {}}} -> text {{{}, {}}}{}", match.location,
                                           match.length, inText.location, inText.length,
                                           inAttachment ? " (inside an attachment)" : ""));
    }
    if (!matches.empty() && finder->performAction(NSTextFinderAction::NextMatch))
        result.lines.push_back(fmt::format("next match selected: search {{{}, {}}}",
                                           finder->findIndicatorRange().location,
                                           finder->findIndicatorRange().length));
    return result;
}

// Drops files that a source only promises: each PATH is written (copied) into the receiver's
// folder when asked; a missing file makes its promise fail.
VelloeEditorActionResult dropPromise(VelloeEditorSession& session, const std::vector<std::string>& words) {
    auto view = session.view();
    auto pasteboard = NSPasteboard::pasteboardWithName(NSPasteboardNameDrag);
    pasteboard->clearContents();
    std::vector<std::shared_ptr<NSPasteboardWriting>> items;
    for (const auto& path : words) {
        auto item = NSPasteboardItem::make();
        const std::string extension = std::filesystem::path(path).extension().string();
        (void)item->setPropertyList(
            NSAny(extension.empty() ? std::string("public.data") : extension.substr(1)),
            NSPasteboardTypeFilePromise);
        items.push_back(item);
    }
    (void)pasteboard->writeObjects(items);
    // The source answers for the items the pasteboard holds.
    const auto held = pasteboard->pasteboardItems();
    for (size_t i = 0; i < held.size() && i < words.size(); ++i) {
        NSFilePromiseSetWriter(
            held[i], [path = words[i]](const NSURL& folder) -> std::expected<NSURL, NSError> {
                const NSURL destination =
                    folder.URLByAppendingPathComponent(std::filesystem::path(path).filename().string());
                auto copied = NSFileManager::defaultManager()->copyItemAtPath(path, destination.path());
                if (!copied)
                    return std::unexpected(copied.error());
                return destination;
            });
    }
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
    auto helper = view->filePromiseHelper();
    if (!dropped || !helper)
        return VelloeEditorActionResult::failure("the editor did not take the promised files");
    const NSURL folder = helper->directoryURL();
    std::weak_ptr<SVMFilePromiseHelper> weak = helper;
    std::shared_ptr<SVMProgressWindowController> progress;
    helper.reset();
    // The files arrive on other threads; the main run loop serves their progress and the end.
    NSRunLoop::main().runUntil(
        [&] {
            auto alive = weak.lock();
            if (alive && alive->progressWindowController())
                progress = alive->progressWindowController();
            return !alive || alive->isComplete() || alive->isCancelled();
        },
        60);
    NSRunLoop::main().runUntil([&] { return weak.expired(); }, 5);
    NSRunLoop::main().runForSeconds(0.2);
    if (progress)
        for (const auto& text : progress->progressTexts())
            if (result.lines.empty() || result.lines.back() != text)
                result.lines.push_back(text);
    if (progress)
        result.lines.push_back(progress->isHidden() ? "the progress window closed"
                                                    : "the progress window is still open");
    const auto attachments = view->attachmentsInRange(NSMakeRange(0, view->textStorage()->length()));
    result.lines.push_back(fmt::format("attachments inserted: {}",
                                       attachments.size() - std::min(attachments.size(), attachmentsBefore)));
    for (size_t i = attachmentsBefore; i < attachments.size(); ++i)
        result.lines.push_back(
            fmt::format("  attachment {}", VelloeQuoted(attachments[i]->title().value_or(""))));
    const bool gone = !NSFileManager::defaultManager()->fileExistsAtPath(folder.path());
    result.lines.push_back(
        gone ? "the temporary folder is gone"
             : fmt::format("the temporary folder {} is still there", VelloeQuoted(folder.path())));
    if (!gone)
        result.ok = false;
    return result;
}

// The date line above the note: as it shows, then after each toggle (a click on it).
VelloeEditorActionResult dateLine(VelloeEditorSession& session, const std::vector<std::string>& words) {
    SVNoteDateFormatterController controller;
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--sort" && i + 1 < words.size()) {
            auto sort = parseNumber(words[++i]);
            if (!sort || *sort > 2)
                return VelloeEditorActionResult::failure(
                    "--sort takes 0 (date edited), 1 (date created) or 2 (title)");
            controller.setCurrentSortType(static_cast<int64_t>(*sort));
        } else if (words[i] != "--toggle") {
            return VelloeEditorActionResult::failure("date-line takes [--sort N] [--toggle]...");
        }
    }
    controller.setNote(session.note());
    VelloeEditorActionResult result;
    auto describe = [&](const char* when) {
        result.lines.push_back(fmt::format("{}: {}{} (hint: {})", when, VelloeQuoted(controller.text()),
                                           controller.iconHidden() ? "" : " with the lock icon",
                                           VelloeQuoted(controller.accessibilityHint())));
    };
    describe("shown");
    for (const auto& word : words) {
        if (word != "--toggle")
            continue;
        controller.toggleVisibleDateType();
        describe("after a click");
    }
    return result;
}

} // namespace

std::vector<VelloeEditorAction> VelloeHelperEditorActions() {
    std::vector<VelloeEditorAction> actions;
    actions.push_back(
        {"drag-checklist", "FROM --to TO [--below]",
         "drags checklist item FROM (a paragraph number) onto the upper (or lower) half of paragraph TO", 3,
         4, true, dragChecklist});
    actions.push_back({"find", "TEXT",
                       "finds the text (attachments' findable text included) and selects the next match", 1,
                       1, false, find});
    actions.push_back(
        {"drop-promise", "PATH...",
         "drops files a source only promises; they are written into a temporary folder and attached", 1,
         SIZE_MAX, true, dropPromise});
    actions.push_back({"date-line", "[--sort N] [--toggle]...",
                       "prints the date line above the note, then after each click on it", 0, SIZE_MAX, false,
                       dateLine});
    return actions;
}
