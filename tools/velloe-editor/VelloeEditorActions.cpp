// The actions of velloe-editor, in one table, and running one action in a session.
#include "VelloeEditorController.h"
#include "VelloeEditorHelperActions.h"
#include "VelloeEditorSession.h"
#include "VelloeEditorTableActions.h"
#include "appkit/NSAlert.h"
#include "appkit/NSApplication.h"
#include "appkit/NSEvent.h"
#include "appkit/NSOpenPanel.h"
#include "appkit/NSPasteboard.h"
#include "appkit/NSPrintInfo.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "editor/SVMacTextView.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSJSONValue.h"
#include "foundation/NSString.h"
#include "foundation/NSURL.h"
#include "foundation/NSUndoManager.h"
#include "quicklook/QLZiravazPanel.h"
#include "velloe_shared/SVCloudConfiguration.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/TTTextStorage.h"
#include "velloe_ui/TTTextStorageScrollClamping.h"
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <functional>
#include <iterator>
#include <map>
#include <optional>

namespace {
using json = NSJSONValue;

std::vector<VelloeEditorAction>& table();

// ---- Words ----

std::optional<NSUInteger> parseCount(const std::string& word) {
    NSUInteger value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size())
        return std::nullopt;
    return value;
}

std::optional<NSSize> parseSize(const std::string& word) {
    auto x = word.find('x');
    if (x == std::string::npos)
        return std::nullopt;
    auto width = parseCount(word.substr(0, x));
    auto height = parseCount(word.substr(x + 1));
    if (!width || !height || *width == 0 || *height == 0 || *width > 100000 || *height > 100000)
        return std::nullopt;
    return NSMakeSize(static_cast<CGFloat>(*width), static_cast<CGFloat>(*height));
}

// The path made absolute as every program makes it (the current folder before a relative one, its
// bytes kept): the file URL's.
std::string absolutePath(const std::string& path) {
    return NSURL::fileURLWithPath(path).path();
}

// ---- Keys ----

struct Key {
    char16_t character;
    NSEventModifierFlags flags;
};

std::optional<Key> parseKey(const std::string& name) {
    static const std::map<std::string, char16_t> keys = {
        {"return", u'\r'},
        {"enter", 0x0003},
        {"tab", u'\t'},
        {"delete", 0x007F},
        {"backspace", 0x007F},
        {"forward-delete", NSDeleteFunctionKey},
        {"left", NSLeftArrowFunctionKey},
        {"right", NSRightArrowFunctionKey},
        {"up", NSUpArrowFunctionKey},
        {"down", NSDownArrowFunctionKey},
        {"escape", 0x001B},
        {"space", u' '},
        {"home", NSHomeFunctionKey},
        {"end", NSEndFunctionKey},
    };
    static const std::map<std::string, NSEventModifierFlags> modifiers = {
        {"shift", NSEventModifierFlagShift},     {"option", NSEventModifierFlagOption},
        {"alt", NSEventModifierFlagOption},      {"cmd", NSEventModifierFlagCommand},
        {"command", NSEventModifierFlagCommand}, {"ctrl", NSEventModifierFlagControl},
        {"control", NSEventModifierFlagControl}, {"capslock", NSEventModifierFlagCapsLock},
    };
    Key key{0, 0};
    size_t start = 0;
    while (true) {
        size_t plus = name.find('+', start);
        std::string part = name.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        std::transform(part.begin(), part.end(), part.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (plus == std::string::npos) {
            auto found = keys.find(part);
            if (found == keys.end()) {
                if (part.size() == 1 && static_cast<unsigned char>(part[0]) >= 0x20 &&
                    static_cast<unsigned char>(part[0]) < 0x7F)
                    key.character = static_cast<char16_t>(part[0]);
                else
                    return std::nullopt;
            } else {
                key.character = found->second;
            }
            return key;
        }
        auto modifier = modifiers.find(part);
        if (modifier == modifiers.end())
            return std::nullopt;
        key.flags |= modifier->second;
        start = plus + 1;
    }
}

// Presses the key; answers why it was not taken (nothing took it and the editor beeped, or the
// keyboard's target is no longer in the window), else nullopt. A key that went nowhere is never
// passed over as typed.
std::optional<std::string> pressKey(VelloeEditorSession& session, char16_t character,
                                    NSEventModifierFlags flags) {
    NSEvent::standin_setCurrentModifierFlags(flags);
    auto event = NSEvent::keyEvent(NSEventType::KeyDown, std::u16string(1, character), flags, 0, std::nullopt,
                                   false, session.window());
    // Keys go to the window's first responder (a table cell being edited takes them).
    auto responder = session.window()->firstResponder();
    auto application = NSApplication::sharedApplication();
    const size_t beeps = application->standin_beepCount();
    std::optional<std::string> refused;
    if (auto view = std::dynamic_pointer_cast<NSView>(responder); view && view->window() != session.window())
        refused = "the view that has the keyboard is no longer in the editor's window";
    else if (responder && responder != session.window())
        responder->keyDown(event);
    else
        session.view()->keyDown(event);
    NSEvent::standin_setCurrentModifierFlags(0);
    if (!refused && application->standin_beepCount() != beeps)
        refused = "nothing in the editor takes it (the editor beeped)";
    return refused;
}

std::string keyName(char16_t character) {
    if (character >= 0x20 && character < 0x7F)
        return VelloeQuoted(std::string(1, static_cast<char>(character)));
    return fmt::format("U+{:04X}", static_cast<unsigned>(character));
}

// ---- Drops ----

std::string operationName(NSDragOperation operation) {
    switch (operation) {
    case NSDragOperationNone:
        return "refused";
    case NSDragOperationCopy:
        return "copy";
    case NSDragOperationGeneric:
        return "move";
    default:
        return fmt::format("operation {}", operation);
    }
}

VelloeEditorActionResult drop(VelloeEditorSession& session, const std::shared_ptr<NSPasteboard>& pasteboard) {
    VelloeEditorActionResult result;
    auto view = session.view();
    NSDraggingInfo info{pasteboard, session.insertionPoint(), nullptr};
    const NSDragOperation entered = view->draggingEntered(info);
    const NSDragOperation updated = entered ? view->draggingUpdated(info) : NSDragOperationNone;
    bool dropped = false;
    if (updated != NSDragOperationNone)
        dropped = view->performDragOperation(info);
    view->draggingEnded(info);
    session.runMainQueue();
    if (updated == NSDragOperationNone)
        result.lines.push_back("the editor refused the drag; nothing dropped");
    else
        result.lines.push_back(fmt::format("drag offered as {}; {}", operationName(updated),
                                           dropped ? "dropped" : "the drop was refused"));
    for (const auto& panel : NSOpenPanel::standin_shownPanels())
        result.lines.push_back(fmt::format("an open panel asked to attach {} (prompt {})",
                                           panel->directoryURL() ? VelloeQuoted(panel->directoryURL()->path())
                                                                 : std::string("-"),
                                           VelloeQuoted(panel->prompt())));
    NSOpenPanel::standin_reset();
    result.jsonFields = json{{"operation", operationName(updated)}, {"dropped", dropped}}.dump();
    return result;
}

// ---- Change reports ----

// The characters two texts share at their start and at their end, where the first `head` and
// the last `tail` are known to be alike (the longest, as if compared whole). The shared start
// stops at `most` (where an edit began settles which of several equal characters it took).
std::pair<size_t, size_t> commonEnds(const std::u16string& a, const std::u16string& b, size_t head = 0,
                                     size_t tail = 0, size_t most = std::u16string::npos) {
    const size_t shorter = std::min({a.size(), b.size(), most});
    size_t prefix = std::min(head, shorter);
    // In texts of one length the known tail sits at the same places in both: the shared start
    // that reaches it runs on to the end (or to `most`) without comparing it.
    const size_t untold = a.size() == b.size() ? a.size() - std::min(tail, a.size()) : shorter;
    while (prefix < std::min(shorter, untold) && a[prefix] == b[prefix])
        ++prefix;
    if (prefix >= untold)
        prefix = shorter;
    size_t suffix = std::min(tail, std::min(a.size(), b.size()) - prefix);
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    return {prefix, suffix};
}

// The change between two texts, compared only between the first `head` and the last `tail`
// characters, known to be alike; `hint` (where the edit began, the selection before it) settles
// which of several equal characters the edit took.
std::string describeChange(const std::u16string& before, const std::u16string& after, size_t hint,
                           size_t head = 0, size_t tail = 0) {
    const auto [prefix, suffix] = commonEnds(before, after, head, tail, hint);
    if (before.size() == after.size() && prefix + suffix == before.size())
        return {};
    const std::u16string removed = before.substr(prefix, before.size() - prefix - suffix);
    const std::u16string inserted = after.substr(prefix, after.size() - prefix - suffix);
    if (removed.empty())
        return fmt::format("inserted {} at {}", VelloeQuoted(NSUTF8(inserted)), prefix);
    if (inserted.empty())
        return fmt::format("removed {} at {}", VelloeQuoted(NSUTF8(removed)), prefix);
    return fmt::format("replaced {} at {} with {}", VelloeQuoted(NSUTF8(removed)), prefix,
                       VelloeQuoted(NSUTF8(inserted)));
}

std::vector<std::string> pasteboardLines(NSPasteboard& pasteboard, json& jsonTypes) {
    std::vector<std::string> lines;
    size_t index = 0;
    for (const auto& item : pasteboard.pasteboardItems()) {
        ++index;
        for (const auto& type : item->types()) {
            auto data = item->dataForType(type);
            const size_t size = data ? data->length() : 0;
            lines.push_back(fmt::format("item {}: {} ({} bytes)", index, type, size));
            jsonTypes.push_back({{"item", index}, {"type", type}, {"bytes", size}});
        }
    }
    if (lines.empty())
        lines.push_back("the pasteboard is empty");
    else if (auto text = pasteboard.stringForType(NSPasteboardTypeString); text && NSIsValidUTF8(*text))
        lines.push_back(fmt::format("plain text: {}", VelloeQuoted(*text)));
    return lines;
}

// ---- The actions ----

VelloeEditorActionResult sendAction(VelloeEditorSession& session, const std::string& selector) {
    // As a menu command: to the window's first responder (a table cell being edited, a table's
    // selection) when it takes the command, else to the note text view.
    auto responder = session.window()->firstResponder();
    if (responder && responder != session.window() && responder != session.view() &&
        responder->respondsToAction(selector) && responder->tryToPerform(selector, nullptr))
        return {};
    session.view()->doCommandBySelector(selector);
    return {};
}

std::vector<VelloeEditorAction> builtinActions() {
    std::vector<VelloeEditorAction> actions;
    actions.push_back({"type", "TEXT", "types the text key by key (a line break types Return)", 1, 1, true,
                       [](VelloeEditorSession& session, const std::vector<std::string>& words) {
                           if (!session.view()->isEditable())
                               return VelloeEditorActionResult::failure(
                                   "the note is open read-only: nothing is typed into it");
                           const std::u16string text = NSUTF16(words[0]);
                           for (size_t i = 0; i < text.size(); ++i) {
                               const char16_t c = text[i] == u'\n' ? u'\r' : text[i];
                               if (auto refused = pressKey(session, c, 0))
                                   return VelloeEditorActionResult::failure(
                                       fmt::format("key {} of the text ({}) was not typed: {}", i + 1,
                                                   keyName(c), *refused));
                           }
                           return VelloeEditorActionResult{};
                       }});
    actions.push_back(
        {"key", "NAME",
         "presses a key: return, enter, tab, delete, forward-delete, left, right, up, down, escape, "
         "space or a character, with modifiers (shift+return, option+left, cmd+right, shift+tab)",
         1, 1, true, [](VelloeEditorSession& session, const std::vector<std::string>& words) {
             auto key = parseKey(words[0]);
             if (!key)
                 return VelloeEditorActionResult::failure(
                     fmt::format("unknown key {}", VelloeQuoted(words[0])));
             if (auto refused = pressKey(session, key->character, key->flags))
                 return VelloeEditorActionResult::failure(
                     fmt::format("the key {} was not taken: {}", VelloeQuoted(words[0]), *refused));
             return VelloeEditorActionResult{};
         }});
    actions.push_back(
        {"select", "START LENGTH", "selects LENGTH characters (UTF-16 units) from START", 2, 2, false,
         [](VelloeEditorSession& session, const std::vector<std::string>& words) {
             auto start = parseCount(words[0]);
             auto length = parseCount(words[1]);
             const NSUInteger textLength =
                 session.view()->textStorage() ? session.view()->textStorage()->length() : 0;
             if (!start || !length || *start > textLength || *length > textLength - *start)
                 return VelloeEditorActionResult::failure(fmt::format(
                     "the note has {} characters; select START LENGTH must lie inside", textLength));
             session.view()->setSelectedRange(NSMakeRange(*start, *length));
             return VelloeEditorActionResult{};
         }});
    actions.push_back({"select-all", "", "selects the whole text", 0, 0, false,
                       [](VelloeEditorSession& session, const std::vector<std::string>&) {
                           return sendAction(session, "selectAll:");
                       }});
    for (auto [name, selector, summary] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"copy", "copy:", "copies the selection to the general pasteboard"},
             {"cut", "cut:", "cuts the selection to the general pasteboard"},
             {"paste", "paste:", "pastes the general pasteboard"},
             {"paste-plain", "pasteAsPlainText:", "pastes the general pasteboard as plain text"},
             {"paste-rich", "pasteAsRichText:", "pastes keeping the source's formatting"},
             {"underline", "underline:", "toggles underline of the selection (and of tables in it)"},
             {"strikethrough",
              "strikethrough:", "toggles strikethrough of the selection (and of tables in it)"}}) {
        const bool edits = name != "copy";
        actions.push_back({name, "", summary, 0, 0, edits,
                           [selector](VelloeEditorSession& session, const std::vector<std::string>&) {
                               return sendAction(session, selector);
                           }});
    }
    actions.push_back({"menu", "SELECTOR",
                       "sends a menu command by its action (toggleSmartInsertDelete:, ...) as the menu does",
                       1, 1, true, [](VelloeEditorSession& session, const std::vector<std::string>& words) {
                           if (words[0].empty() || words[0].back() != ':')
                               return VelloeEditorActionResult::failure(fmt::format(
                                   "{} is no action (it ends with a colon)", VelloeQuoted(words[0])));
                           const size_t beeps = NSApplication::sharedApplication()->standin_beepCount();
                           auto result = sendAction(session, words[0]);
                           if (NSApplication::sharedApplication()->standin_beepCount() != beeps)
                               return VelloeEditorActionResult::failure(
                                   fmt::format("nothing in the editor takes {}", VelloeQuoted(words[0])));
                           return result;
                       }});
    actions.push_back(
        {"drop-file", "PATH...",
         "drops files (symbolic links are aliases; the panel that grants access answers Attach)", 1, SIZE_MAX,
         true, [](VelloeEditorSession& session, const std::vector<std::string>& words) {
             auto pasteboard = NSPasteboard::pasteboardWithName(NSPasteboardNameDrag);
             (void)pasteboard->clearContents();
             NSArray paths;
             for (const auto& word : words)
                 paths.push_back(NSAny(absolutePath(word)));
             (void)pasteboard->setPropertyList(NSAny(paths), NSFilenamesPboardType);
             NSOpenPanel::standin_reset();
             NSOpenPanel::standin_scriptAnswer({NSModalResponseOK, {}});
             auto result = drop(session, pasteboard);
             // The editor refuses a drag of what is no file (a pipe, a device) without a word;
             // the one who asked for the drop is told which and why, and that it failed.
             for (const auto& word : words) {
                 // A folder is attached as one; a file that is not there or cannot be read fails
                 // the drop, as it fails every program that is given one.
                 auto stamp = NSPlainFileStampAtPath(absolutePath(word));
                 if (stamp || NSPlainFileRefusalOf(stamp.error()) == NSPlainFileRefusal::Folder)
                     continue;
                 result.ok = false;
                 result.lines.insert(result.lines.begin(),
                                     fmt::format("{} was not dropped: {}", VelloeQuoted(word),
                                                 NSFileErrorReason(stamp.error())));
             }
             return result;
         }});
    actions.push_back({"drop-url", "URL [TITLE]",
                       "drops a web link (a link attachment is made when the drag enters)", 1, 2, true,
                       [](VelloeEditorSession& session, const std::vector<std::string>& words) {
                           auto pasteboard = NSPasteboard::pasteboardWithName(NSPasteboardNameDrag);
                           (void)pasteboard->clearContents();
                           NSArray list{NSAny(NSArray{NSAny(words[0])}),
                                        NSAny(NSArray{NSAny(words.size() > 1 ? words[1] : words[0])})};
                           (void)pasteboard->setPropertyList(NSAny(list), kWebURLsWithTitlesPboardType);
                           (void)pasteboard->setString(words[0], NSPasteboardTypeString);
                           return drop(session, pasteboard);
                       }});
    actions.push_back(
        {"drop-image", "PATH", "drops the image file's bytes as image data", 1, 1, true,
         [](VelloeEditorSession& session, const std::vector<std::string>& words) {
             auto data = NSDataWithContentsOfPlainFile(words[0], SVAttachmentFileReadingOptions());
             if (!data)
                 return VelloeEditorActionResult::failure(fmt::format(
                     "cannot read {}: {}", VelloeQuoted(words[0]), NSFileErrorReason(data.error())));
             auto pasteboard = NSPasteboard::pasteboardWithName(NSPasteboardNameDrag);
             (void)pasteboard->clearContents();
             (void)pasteboard->setData(*data, NSPasteboardTypeTIFF);
             return drop(session, pasteboard);
         }});
    actions.push_back(
        {"undo", "", "undoes the last editing action", 0, 0, false,
         [](VelloeEditorSession& session, const std::vector<std::string>&) {
             if (!session.undoManager().canUndo())
                 return VelloeEditorActionResult{true, {"nothing to undo"}, ""};
             const std::string name = session.undoManager().undoActionName();
             session.undoManager().undo();
             return VelloeEditorActionResult{true, {fmt::format("undid {}", VelloeQuoted(name))}, ""};
         }});
    actions.push_back(
        {"redo", "", "redoes the last undone action", 0, 0, false,
         [](VelloeEditorSession& session, const std::vector<std::string>&) {
             if (!session.undoManager().canRedo())
                 return VelloeEditorActionResult{true, {"nothing to redo"}, ""};
             const std::string name = session.undoManager().redoActionName();
             session.undoManager().redo();
             return VelloeEditorActionResult{true, {fmt::format("redid {}", VelloeQuoted(name))}, ""};
         }});
    actions.push_back(
        {"print", "[--paper WxH] [--margins N]",
         "paginates the note for printing (Letter, 72-point margins by default)", 0, 4, false,
         [](VelloeEditorSession& session, const std::vector<std::string>& words) {
             auto printInfo = NSPrintInfo::make();
             for (size_t i = 0; i < words.size(); i += 2) {
                 if (i + 1 >= words.size())
                     return VelloeEditorActionResult::failure(fmt::format("{} needs a value", words[i]));
                 if (words[i] == "--paper") {
                     auto size = parseSize(words[i + 1]);
                     if (!size)
                         return VelloeEditorActionResult::failure(
                             fmt::format("bad paper size {} (WxH in points)", VelloeQuoted(words[i + 1])));
                     printInfo->setPaperSize(*size);
                 } else if (words[i] == "--margins") {
                     auto margin = parseCount(words[i + 1]);
                     if (!margin || *margin > 10000)
                         return VelloeEditorActionResult::failure(
                             fmt::format("bad margins {}", VelloeQuoted(words[i + 1])));
                     const CGFloat m = static_cast<CGFloat>(*margin);
                     printInfo->setTopMargin(m), printInfo->setBottomMargin(m), printInfo->setLeftMargin(m),
                         printInfo->setRightMargin(m);
                 } else {
                     return VelloeEditorActionResult::failure(
                         fmt::format("unknown print option {}", VelloeQuoted(words[i])));
                 }
             }
             if (printInfo->imageablePageBounds().size.height < 1 ||
                 printInfo->imageablePageBounds().size.width < 1)
                 return VelloeEditorActionResult::failure("the margins leave no room on the paper");
             auto view = session.view();
             const NSRect frame = view->frame();
             view->setOriginalPrintingSize(frame.size);
             // In the window the view is at least as tall as the window; on paper it is as tall
             // as its text, so that the frame printing gives it holds whatever the window's size.
             const NSSize minimum = view->minSize();
             view->setMinSize(NSSize{});
             auto operation = NSPrintOperation::printOperationWithView(view, printInfo);
             if (!operation->runOperation()) {
                 view->setMinSize(minimum);
                 view->setFrame(frame);
                 return VelloeEditorActionResult::failure("the note could not be paginated");
             }
             VelloeEditorActionResult result;
             const NSSize document = view->previousValueOfDocumentSizeInPage();
             result.lines.push_back(fmt::format("paper {}x{}, text {:.0f} points wide; {} {}",
                                                printInfo->paperSize().width, printInfo->paperSize().height,
                                                document.width, operation->pageRects().size(),
                                                operation->pageRects().size() == 1 ? "page" : "pages"));
             json pages = json::array();
             auto layout = view->layoutManager();
             auto container = view->textContainer();
             const NSPoint origin = view->textContainerOrigin();
             size_t number = 0;
             for (const auto& page : operation->pageRects()) {
                 NSRect inContainer = page;
                 inContainer.origin.y -= origin.y;
                 NSRange glyphs =
                     layout ? layout->glyphRangeForBoundingRect(inContainer, container) : NSRange{};
                 NSRange characters = layout ? layout->characterRangeForGlyphRange(glyphs) : NSRange{};
                 result.lines.push_back(fmt::format("page {}: y {:.1f} to {:.1f}, characters {} to {}",
                                                    ++number, page.origin.y, NSMaxY(page),
                                                    characters.location, NSMaxRange(characters)));
                 pages.push_back({{"top", page.origin.y},
                                  {"bottom", NSMaxY(page)},
                                  {"location", characters.location},
                                  {"length", characters.length}});
             }
             // The editor goes back to its window's size.
             view->setMinSize(minimum);
             view->setFrame(frame);
             result.jsonFields = json{{"pages", pages}}.dump();
             return result;
         }});
    actions.push_back({"quicklook", "", "opens the preview panel on the attachments at the selection", 0, 0,
                       false, [](VelloeEditorSession& session, const std::vector<std::string>&) {
                           session.view()->beginQuickLook(nullptr);
                           VelloeEditorActionResult result;
                           const auto& items = session.view()->quickLookAttachments();
                           if (items.empty())
                               result.lines.push_back("no attachment to show");
                           for (const auto& item : items) {
                               auto url = item->ziravazItemURL();
                               result.lines.push_back(fmt::format(
                                   "quick look: {} {}", VelloeQuoted(item->ziravazItemTitle()),
                                   url ? VelloeQuoted(url->isFileURL() ? url->path() : url->absoluteString())
                                       : std::string("-")));
                           }
                           return result;
                       }});
    actions.push_back(
        {"dump", "",
         "prints the text: paragraphs with their style and checklist state, one U+FFFC per attachment", 0, 0,
         false, [](VelloeEditorSession& session, const std::vector<std::string>&) {
             return VelloeEditorActionResult{
                 true, session.dumpLines(),
                 json{{"dump", json::parse(session.dumpJSON()).value_or(json())}}.dump()};
         }});
    actions.push_back({"pasteboard", "", "prints the general pasteboard's types and their sizes", 0, 0, false,
                       [](VelloeEditorSession&, const std::vector<std::string>&) {
                           json types = json::array();
                           auto lines = pasteboardLines(*NSPasteboard::generalPasteboard(), types);
                           return VelloeEditorActionResult{true, lines, json{{"pasteboard", types}}.dump()};
                       }});
    actions.push_back({"save", "", "saves the note to the store", 0, 0, false,
                       [](VelloeEditorSession& session, const std::vector<std::string>&) {
                           auto saved = session.save();
                           if (!saved)
                               return VelloeEditorActionResult::failure(saved.error());
                           return VelloeEditorActionResult{
                               true, {*saved ? "saved" : "nothing changed; nothing written"}, ""};
                       }});
    return actions;
}

std::vector<VelloeEditorAction>& table() {
    static std::vector<VelloeEditorAction> actions = [] {
        auto all = builtinActions();
        for (auto& action : VelloeHelperEditorActions())
            all.push_back(std::move(action));
        for (auto& action : VelloeTableEditorActions())
            all.push_back(std::move(action));
        return all;
    }();
    return actions;
}
} // namespace

// ---- The table ----

const std::vector<VelloeEditorAction>& VelloeEditorActions() {
    return table();
}

void VelloeRegisterEditorAction(VelloeEditorAction action) {
    auto& actions = table();
    auto existing =
        std::find_if(actions.begin(), actions.end(), [&](const auto& a) { return a.name == action.name; });
    if (existing != actions.end())
        *existing = std::move(action);
    else
        actions.push_back(std::move(action));
}

const VelloeEditorAction* VelloeFindEditorAction(const std::string& name) {
    for (const auto& action : table()) {
        if (action.name == name)
            return &action;
    }
    return nullptr;
}

namespace {
std::vector<std::function<std::vector<std::string>(VelloeEditorSession&)>>& reporters() {
    static std::vector<std::function<std::vector<std::string>(VelloeEditorSession&)>> list;
    return list;
}
} // namespace

void VelloeRegisterEditorReporter(std::function<std::vector<std::string>(VelloeEditorSession&)> reporter) {
    reporters().push_back(std::move(reporter));
}

std::string VelloeEditorActionsHelp() {
    std::string help = "Actions (each --do takes one, quoted as one argument):\n";
    for (const auto& action : table()) {
        std::string head = action.arguments.empty() ? action.name : action.name + " " + action.arguments;
        help += fmt::format("  {:<34} {}\n", head, action.summary);
    }
    return help;
}

std::expected<std::vector<std::string>, std::string> VelloeSplitEditorAction(const std::string& action) {
    if (!NSIsValidUTF8(action))
        return std::unexpected("the action is not UTF-8 text");
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (size_t i = 0; i < action.size(); ++i) {
        char c = action[i];
        if (quote) {
            if (c == quote) {
                quote = 0;
            } else if (c == '\\' && quote == '"' && i + 1 < action.size()) {
                char next = action[++i];
                word += next == 'n' ? '\n' : next == 't' ? '\t' : next;
            } else {
                word += c;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord)
                words.push_back(std::exchange(word, {}));
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quote)
        return std::unexpected("unterminated quote in the action");
    if (inWord)
        words.push_back(word);
    if (words.empty())
        return std::unexpected("empty action");
    return words;
}

std::expected<void, std::string> VelloeCheckEditorAction(const std::string& text) {
    auto words = VelloeSplitEditorAction(text);
    if (!words)
        return std::unexpected(words.error());
    const auto* action = VelloeFindEditorAction(words->front());
    if (!action)
        return std::unexpected(fmt::format("unknown action {}", VelloeQuoted(words->front())));
    const size_t count = words->size() - 1;
    if (count < action->minimumWords || count > action->maximumWords)
        return std::unexpected(
            fmt::format("{} takes {}", action->name,
                        action->arguments.empty() ? std::string("no arguments") : action->arguments));
    return {};
}

// ---- Running ----

namespace {
struct Snapshot {
    NSAttributedString text;  // as the view shows it, presentation attributes included
    NSAttributedString model; // as the note stores it
    NSRange selection;
    // The text whose edit records (who wrote each character, and when) the step's journal keeps.
    std::shared_ptr<TTMergeableAttributedString> mergeable;
    std::shared_ptr<TTTextStorage> storage;
    uint64_t modelChangeCount = 0;
};

Snapshot snapshotOf(const SVMacTextView& view) {
    auto storage = view.ttTextStorage();
    auto mergeable = storage ? storage->mergeableString() : nullptr;
    // Both copies share the runs of the texts they copy (a change copies only what it changes):
    // a snapshot costs the same in a long text as in a short one.
    return {storage ? storage->attributedSubstringFromRange(NSMakeRange(0, storage->length()))
                    : NSAttributedString(),
            mergeable ? mergeable->attributedString() : NSAttributedString(),
            view.selectedRange(),
            mergeable,
            storage,
            mergeable ? mergeable->changeCount() : 0};
}

// The ends of the view's text that an action left alone, gathered as its text storage processes
// each change: the characters before `head` and the last `tail` characters are the same, with
// the same attributes, before and after the action. The comparisons of the two sides of a step
// then look only between them, not over the whole text. A character's distance from the end does
// not change with a change before it, so the untouched tail is the least of what each change left
// after itself.
class UntouchedEnds {
public:
    explicit UntouchedEnds(const std::shared_ptr<TTTextStorage>& storage) : _storage(storage) {
        if (!storage)
            return;
        // Read when the storage has gathered the whole round of changes (those its delegate made
        // while told included), before it forgets them.
        _observer = NSNotificationCenter::defaultCenter()->addObserverForName(
            NSTextStorageDidProcessEditingNotification, NSAny(storage), nullptr,
            [this](const NSNotification&) {
                auto storage = _storage.lock();
                if (!storage || storage->editedMask() == 0)
                    return;
                const NSRange edited = storage->editedRange();
                if (edited.location == NSNotFound) {
                    _head = _tail = 0;
                    return;
                }
                const NSUInteger length = storage->length();
                _head = std::min(_head, std::min(edited.location, length));
                _tail = std::min(_tail, length - std::min(NSMaxRange(edited), length));
            });
    }
    ~UntouchedEnds() {
        if (_observer)
            NSNotificationCenter::defaultCenter()->removeObserver(_observer);
    }
    UntouchedEnds(const UntouchedEnds&) = delete;
    UntouchedEnds& operator=(const UntouchedEnds&) = delete;

    struct Ends {
        NSUInteger head = 0, tail = 0;
    };
    // The ends alike in `before` and `after` of the storage it watched; nothing when another
    // storage is compared (the view took up another text), which must be compared whole.
    std::optional<Ends> between(const Snapshot& before, const Snapshot& after) const {
        auto storage = _storage.lock();
        // Changes still gathered in an open editing group have not been told yet.
        if (!storage || before.storage != storage || after.storage != storage || storage->isEditing() ||
            storage->editedMask() != 0)
            return std::nullopt;
        const NSUInteger shorter = std::min(before.text.length(), after.text.length());
        const NSUInteger head = std::min(_head, shorter);
        return Ends{head, std::min(_tail, shorter - head)};
    }

private:
    std::weak_ptr<TTTextStorage> _storage;
    std::shared_ptr<NSObject> _observer;
    NSUInteger _head = NSNotFound, _tail = NSNotFound;
};

// Calls `differs` for each stretch of `length` characters, from `fromA` in `a` and `fromB` in
// `b`, whose attributes differ, with its offset, its length and the two sets of attributes.
void forEachAttributeDifference(
    const NSAttributedString& a, NSUInteger fromA, const NSAttributedString& b, NSUInteger fromB,
    NSUInteger length,
    const std::function<void(NSUInteger, NSUInteger, const NSAttributes&, const NSAttributes&)>& differs) {
    NSUInteger offset = 0;
    while (offset < length) {
        NSRange runA{}, runB{};
        const NSAttributes& attributesA = a.attributesAtIndex(fromA + offset, &runA);
        const NSAttributes& attributesB = b.attributesAtIndex(fromB + offset, &runB);
        const NSUInteger end = std::min({NSMaxRange(runA) - fromA, NSMaxRange(runB) - fromB, length});
        if (attributesA != attributesB)
            differs(offset, end - offset, attributesA, attributesB);
        offset = end;
    }
}

// The characters whose attributes differ between two equal strings ({NSNotFound, 0} for none),
// looked for between the first `head` and the last `tail` characters, known to be alike.
NSRange attributeChangeBetween(const NSAttributedString& before, const NSAttributedString& after,
                               NSUInteger head = 0, NSUInteger tail = 0) {
    head = std::min(head, before.length());
    tail = std::min(tail, before.length() - head);
    NSUInteger first = NSNotFound, last = 0;
    forEachAttributeDifference(
        before, head, after, head, before.length() - head - tail,
        [&](NSUInteger offset, NSUInteger length, const NSAttributes&, const NSAttributes&) {
            first = std::min(first, head + offset);
            last = head + offset + length;
        });
    return first == NSNotFound ? NSNotFoundRange : NSMakeRange(first, last - first);
}

// Gives the characters of `range` of the storage the attributes that differ between `from` and
// `to`, as `to` has them; the attributes the two agree on stay as the storage has them now.
void putBackAttributes(TTTextStorage& storage, NSRange range, const NSAttributes& from,
                       const NSAttributes& to) {
    std::vector<std::string> names;
    for (const auto& [name, value] : from)
        if (auto it = to.find(name); it == to.end() || !(it->second == value))
            names.push_back(name);
    for (const auto& [name, value] : to)
        if (!from.contains(name))
            names.push_back(name);
    NSUInteger location = range.location;
    while (location < NSMaxRange(range)) {
        NSRange run{};
        NSAttributes attributes = storage.attributesAtIndex(location, &run);
        const NSRange piece = NSMakeRange(location, std::min(NSMaxRange(run), NSMaxRange(range)) - location);
        for (const auto& name : names) {
            if (auto it = to.find(name); it != to.end())
                attributes[name] = it->second;
            else
                attributes.erase(name);
        }
        storage.setAttributes(attributes, piece);
        location = NSMaxRange(piece);
    }
}

// The edit records one action changes, noted as the view's text storage is about to pass each
// change of characters on to the note's text (before that text's records change with it): the
// records of a text are in text order without overlap, so those a change meets (and a neighbour
// on each side, which the change may join) are found by halving, and the records of the whole
// text are neither copied nor walked. What the step changed is then: after `kept` records alike
// on both sides, `before` gave way to the records now at [kept, size - after), and the last
// `after` records are alike but moved by `shift`.
class RecordJournal {
public:
    RecordJournal(const std::shared_ptr<TTTextStorage>& storage,
                  std::shared_ptr<TTMergeableAttributedString> mergeable)
        : _mergeable(std::move(mergeable)), _recordsAtStart(_mergeable ? _mergeable->edits().size() : 0) {
        if (!storage || !_mergeable)
            return;
        std::weak_ptr<TTTextStorage> weakStorage = storage;
        _observer = NSNotificationCenter::defaultCenter()->addObserverForName(
            TTNSTextStorageWillProcessEditingNotification, NSAny(storage), nullptr,
            [this, weakStorage](const NSNotification& notification) {
                auto storage = weakStorage.lock();
                const int64_t mask =
                    NSDictionaryValue(notification.userInfo, kSVTTEditedMaskNotificationKey).integerValue();
                const auto edited = TTRangeFromValue(
                    NSDictionaryValue(notification.userInfo, kSVTTEditedRangeNotificationKey));
                // Only a change of characters the storage passes on changes records.
                if (!storage || storage->isStyling() || storage->mergeableString() != _mergeable ||
                    !(mask & NSTextStorageEditedCharacters) || !edited || edited->location == NSNotFound)
                    return;
                const int64_t delta =
                    NSDictionaryValue(notification.userInfo, kSVTTChangeInLengthNotificationKey)
                        .integerValue();
                note(edited->location, static_cast<NSUInteger>(static_cast<int64_t>(edited->length) - delta),
                     delta);
            });
    }
    ~RecordJournal() {
        if (_observer)
            NSNotificationCenter::defaultCenter()->removeObserver(_observer);
    }
    RecordJournal(const RecordJournal&) = delete;
    RecordJournal& operator=(const RecordJournal&) = delete;

    struct Changes {
        size_t kept = 0, after = 0;
        int64_t shift = 0;
        std::vector<TTTextEdit> before, now;
    };
    // What the records went through; nothing when the text's records changed otherwise than
    // through the view (the counts do not add up).
    std::optional<Changes> changes() const {
        if (!_mergeable)
            return std::nullopt;
        const auto& edits = _mergeable->edits();
        if (!_changed)
            return edits.size() == _recordsAtStart ? std::optional<Changes>(Changes{}) : std::nullopt;
        if (_kept + _before.size() + _after != _recordsAtStart || _kept + _after > edits.size())
            return std::nullopt;
        Changes result{_kept, _after, _shift, _before, {}};
        result.now.assign(edits.begin() + static_cast<std::ptrdiff_t>(_kept),
                          edits.end() - static_cast<std::ptrdiff_t>(_after));
        return result;
    }

private:
    // The `length` characters from `location` are about to be replaced, `delta` more or fewer.
    void note(NSUInteger location, NSUInteger length, int64_t delta) {
        const auto& edits = _mergeable->edits();
        const NSUInteger end = location + length;
        const auto first =
            std::partition_point(edits.begin(), edits.end(), [location](const TTTextEdit& edit) {
                return NSMaxRange(edit.range) < location;
            });
        const auto last = std::partition_point(
            first, edits.end(), [end](const TTTextEdit& edit) { return edit.range.location <= end; });
        size_t from = static_cast<size_t>(first - edits.begin());
        size_t to = static_cast<size_t>(last - edits.begin());
        from = from == 0 ? 0 : from - 1;
        to = std::min(to + 1, edits.size());
        if (!_changed) {
            _changed = true;
            _kept = from;
            _before.assign(edits.begin() + static_cast<std::ptrdiff_t>(from),
                           edits.begin() + static_cast<std::ptrdiff_t>(to));
            _after = edits.size() - to;
            _shift = delta;
            return;
        }
        // Records met for the first time are as they were (those after the changed ones moved by
        // the shift so far).
        if (from < _kept) {
            _before.insert(_before.begin(), edits.begin() + static_cast<std::ptrdiff_t>(from),
                           edits.begin() + static_cast<std::ptrdiff_t>(_kept));
            _kept = from;
        }
        if (const size_t tail = edits.size() - _after; to > tail) {
            for (size_t index = tail; index < to; ++index) {
                TTTextEdit edit = edits[index];
                edit.range.location =
                    static_cast<NSUInteger>(static_cast<int64_t>(edit.range.location) - _shift);
                _before.push_back(std::move(edit));
            }
            _after = edits.size() - to;
        }
        _shift += delta;
    }

    std::shared_ptr<TTMergeableAttributedString> _mergeable;
    size_t _recordsAtStart;
    std::shared_ptr<NSObject> _observer;
    bool _changed = false;
    size_t _kept = 0, _after = 0;
    int64_t _shift = 0;
    std::vector<TTTextEdit> _before;
};

// One side of an undo step (the text before the step, or after it): the stretch the step changed
// as it was on that side, with the view's attributes and the records of who wrote its
// characters. What lies around the stretch is alike on both sides and is not kept: a step costs
// memory in proportion to what it changed, not to the note.
struct StepSide {
    NSAttributedString text;       // the changed stretch
    NSUInteger length = 0;         // the length of the whole text on this side
    size_t hash = 0;               // of the whole text on this side
    std::vector<TTTextEdit> edits; // the edit records the step changed, as this side has them
    NSRange selection{};
};

struct Step {
    NSUInteger location = 0; // where the changed stretch starts, on both sides
    StepSide before, after;
    // Where the records the step changed sit among the text's records (as its journal found
    // them): after `recordsKept` alike on both sides, and before `recordsAfter` alike but moved
    // by `recordsShift` after the step. No records are put back without it.
    bool recordsKnown = false;
    size_t recordsKept = 0, recordsAfter = 0;
    int64_t recordsShift = 0;
};

size_t textHash(std::u16string_view text) {
    return std::hash<std::u16string_view>{}(text);
}

// Where the two sides of a step differ: the characters before `prefix` and the last `suffix`
// are alike, characters and attributes. With `ends` known alike, only what lies between them is
// compared.
std::pair<size_t, size_t> stepStretch(const Snapshot& before, const Snapshot& after,
                                      std::optional<UntouchedEnds::Ends> ends) {
    const std::u16string& a = before.text.string();
    const std::u16string& b = after.text.string();
    const NSUInteger head = ends ? ends->head : 0, tail = ends ? ends->tail : 0;
    auto [prefix, suffix] = commonEnds(a, b, head, tail);
    // Attributes that changed where the characters did not widen the stretch to take them in.
    // Alike characters (a format changed) leave no common end: the known tail is alike in
    // attributes too, and is not compared.
    const bool alikeCharacters = prefix == a.size() && prefix == b.size();
    NSUInteger firstDifference = prefix, lastDifferenceEnd = prefix;
    const NSUInteger alikeHead = std::min<NSUInteger>(head, prefix);
    const NSUInteger headScanEnd =
        alikeCharacters ? std::max(alikeHead, prefix - std::min(tail, prefix)) : prefix;
    forEachAttributeDifference(
        before.text, alikeHead, after.text, alikeHead, headScanEnd - alikeHead,
        [&](NSUInteger offset, NSUInteger length, const NSAttributes&, const NSAttributes&) {
            firstDifference = std::min(firstDifference, alikeHead + offset);
            lastDifferenceEnd = alikeHead + offset + length;
        });
    // Alike characters: the stretch ends where the last change of attributes does, not at the end
    // of the text, which the whole rest of the text would otherwise fill on both sides of the step.
    if (alikeCharacters)
        return {firstDifference, a.size() - lastDifferenceEnd};
    NSUInteger lastDifference = 0;
    const NSUInteger alikeTail = std::min<NSUInteger>(tail, suffix);
    forEachAttributeDifference(before.text, a.size() - suffix, after.text, b.size() - suffix,
                               suffix - alikeTail,
                               [&](NSUInteger offset, NSUInteger length, const NSAttributes&,
                                   const NSAttributes&) { lastDifference = offset + length; });
    return {firstDifference, suffix - lastDifference};
}

// Where the untouched ends were used, the answer must be the one a comparison of the whole texts
// gives: checked in builds with assertions (the tests), where the whole comparison is affordable.
template <class T> void checkAgainstWholeComparison(const T& bounded, const T& whole, const char* what) {
#ifndef NDEBUG
    if (!(bounded == whole)) {
        std::fprintf(
            stderr,
            "velloe-editor: the changed stretch of a step (%s) was not what a whole comparison finds\n",
            what);
        std::abort();
    }
#else
    (void)bounded, (void)whole, (void)what;
#endif
}

// The step between two snapshots: the smallest stretch outside of which characters and attributes
// are alike, and the edit records the step changed, from the journal the text kept of them.
std::shared_ptr<const Step> stepBetween(const Snapshot& before, const Snapshot& after,
                                        std::optional<UntouchedEnds::Ends> ends,
                                        std::optional<RecordJournal::Changes> records) {
    const std::u16string& a = before.text.string();
    const std::u16string& b = after.text.string();
    auto [prefix, suffix] = stepStretch(before, after, ends);
#ifndef NDEBUG
    if (ends)
        checkAgainstWholeComparison(std::pair{prefix, suffix}, stepStretch(before, after, std::nullopt),
                                    "text");
#endif
    auto step = std::make_shared<Step>();
    step->location = prefix;
    auto side = [&](const Snapshot& snapshot, const std::u16string& text) {
        StepSide result;
        result.text =
            snapshot.text.attributedSubstringFromRange(NSMakeRange(prefix, text.size() - prefix - suffix));
        result.length = text.size();
        result.hash = textHash(text);
        result.selection = snapshot.selection;
        return result;
    };
    step->before = side(before, a);
    step->after = side(after, b);
    if (records) {
        step->recordsKnown = true;
        step->recordsKept = records->kept;
        step->recordsAfter = records->after;
        step->recordsShift = records->shift;
        step->before.edits = std::move(records->before);
        step->after.edits = std::move(records->now);
    }
    return step;
}

// The records of the text on side `to` of the step, made from those it has now, on side `from`
// (`now`): the ones the step changed are put back, the others kept (those after them moved by
// `shift`). Where the records are as the step left them, this costs the step's records; where an
// action that made no step of its own changed some since (a character typed over the same
// character), the records over the step's stretch give way to the step's, by their place.
std::vector<TTTextEdit> recordsOfSide(const Step& step, const StepSide& from, const StepSide& to,
                                      int64_t shift, const std::vector<TTTextEdit>& now) {
    auto moved = [shift](TTTextEdit edit) {
        edit.range.location = static_cast<NSUInteger>(static_cast<int64_t>(edit.range.location) + shift);
        return edit;
    };
    std::vector<TTTextEdit> then;
    if (step.recordsKept + from.edits.size() + step.recordsAfter == now.size() &&
        std::equal(from.edits.begin(), from.edits.end(),
                   now.begin() + static_cast<std::ptrdiff_t>(step.recordsKept))) {
        then.reserve(step.recordsKept + to.edits.size() + step.recordsAfter);
        then.assign(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(step.recordsKept));
        then.insert(then.end(), to.edits.begin(), to.edits.end());
        std::transform(now.end() - static_cast<std::ptrdiff_t>(step.recordsAfter), now.end(),
                       std::back_inserter(then), moved);
        return then;
    }
    NSUInteger start = step.location, end = step.location + from.text.length();
    if (!from.edits.empty()) {
        start = std::min(start, from.edits.front().range.location);
        end = std::max(end, NSMaxRange(from.edits.back().range));
    }
    for (const auto& edit : now) {
        if (NSMaxRange(edit.range) <= start)
            then.push_back(edit);
        else if (edit.range.location < start)
            then.push_back(TTTextEdit{edit.replicaID, edit.timestamp,
                                      NSMakeRange(edit.range.location, start - edit.range.location)});
    }
    then.insert(then.end(), to.edits.begin(), to.edits.end());
    for (const auto& edit : now) {
        if (edit.range.location >= end)
            then.push_back(moved(edit));
        else if (NSMaxRange(edit.range) > end)
            then.push_back(moved(
                TTTextEdit{edit.replicaID, edit.timestamp, NSMakeRange(end, NSMaxRange(edit.range) - end)}));
    }
    return then; // setEdits settles what overlaps
}

// Takes the text from what one step made of it (`from`) back to what it was before (`to`), or
// forward again: only what the step changed is put back (the characters it replaced, the
// attributes it changed), so a change made since that the step did not touch stays.
void restore(VelloeEditorSession& session, const Step& step, const StepSide& from, const StepSide& to) {
    auto view = session.view();
    auto storage = view->ttTextStorage();
    if (!storage)
        return;
    auto mergeable = storage->mergeableString();
    const std::u16string& then = to.text.string();
    const std::u16string& stepped = from.text.string();
    const std::u16string& now = storage->string();
    const bool fromState = now.size() == from.length && textHash(now) == from.hash;
    // Characters put back are the ones their writers wrote, not new writing of this session:
    // their records are put back with them, where the records are still as the step left them.
    const bool undoing = &from == &step.after;
    const int64_t shift = undoing ? -step.recordsShift : step.recordsShift;
    std::optional<std::vector<TTTextEdit>> recordsThen;
    if (fromState && mergeable && step.recordsKnown && (from.edits != to.edits || shift != 0))
        recordsThen = recordsOfSide(step, from, to, shift, mergeable->edits());
    storage->beginEditing();
    if (fromState) {
        auto [prefix, suffix] = commonEnds(stepped, then);
        // The attributes the step changed around the characters it replaced (a paragraph's style,
        // a checklist item's state, an underline), then the characters themselves, with theirs.
        auto putBack = [&](NSUInteger fromStepped, NSUInteger fromThen, NSUInteger length) {
            forEachAttributeDifference(
                from.text, fromStepped, to.text, fromThen, length,
                [&](NSUInteger offset, NSUInteger count, const NSAttributes& changed,
                    const NSAttributes& original) {
                    putBackAttributes(*storage, NSMakeRange(step.location + fromStepped + offset, count),
                                      changed, original);
                });
        };
        putBack(0, 0, prefix);
        putBack(stepped.size() - suffix, then.size() - suffix, suffix);
        if (prefix + suffix < std::max(stepped.size(), then.size()))
            storage->replaceCharactersInRange(
                NSMakeRange(step.location + prefix, stepped.size() - prefix - suffix),
                to.text.attributedSubstringFromRange(NSMakeRange(prefix, then.size() - prefix - suffix)));
    } else {
        // The text is not what the step left (a change no step recorded came after it): the
        // stretch the step changed is looked for where the step left it, counted from the start
        // of the text or from its end, and is put back as it was, characters and attributes.
        const NSUInteger after = from.length - step.location - stepped.size();
        auto holdsStretch = [&](NSUInteger at) {
            return at + stepped.size() <= now.size() && now.compare(at, stepped.size(), stepped) == 0;
        };
        NSUInteger at = std::min<NSUInteger>(step.location, now.size());
        NSUInteger length = stepped.size();
        if (!holdsStretch(at)) {
            if (now.size() >= after + stepped.size() && holdsStretch(now.size() - after - stepped.size()))
                at = now.size() - after - stepped.size();
            else // not found whole: what lies between the two untouched ends goes
                length = now.size() >= at + after ? now.size() - after - at : 0;
        }
        storage->replaceCharactersInRange(NSMakeRange(at, length), to.text);
    }
    storage->endEditing();
    if (recordsThen && mergeable->length() == to.length && textHash(mergeable->string()) == to.hash &&
        *recordsThen != mergeable->edits())
        mergeable->setEdits(std::move(*recordsThen));
    // Put back, the text holds no word being typed.
    storage->setUnconfirmedTokenRange(NSNotFoundRange);
    if (auto controller = view->textController())
        controller->styleText(*storage, NSMakeRange(0, storage->length()));
    view->didChangeText();
    view->setSelectedRange(NSClampRange(to.selection, storage->length()));
}

// Whether the action puts something into what has the keyboard, or takes it out (a paste, a cut, a
// drop): one that changes nothing did not do what it was asked. (A key that nothing takes fails
// on its own, by the editor's beep.)
bool putsOrTakes(const std::string& name) {
    return name == "paste" || name == "paste-plain" || name == "paste-rich" || name == "cut" ||
           name.starts_with("drop");
}

// Registers the step's undo (`undoes`) or its redo; each, once run, registers the other.
void registerStep(VelloeEditorSession& session, const std::string& name, std::shared_ptr<const Step> step,
                  bool undoes) {
    auto& undo = session.undoManager();
    undo.registerUndo(&session, [&session, name, step, undoes] {
        restore(session, *step, undoes ? step->after : step->before, undoes ? step->before : step->after);
        registerStep(session, name, step, !undoes);
    });
    undo.setActionName(name);
}
} // namespace

VelloeEditorActionResult VelloeEditorSession::run(const std::string& text) {
    auto words = VelloeSplitEditorAction(text);
    if (!words)
        return VelloeEditorActionResult::failure(words.error());
    const auto* action = VelloeFindEditorAction(words->front());
    if (!action)
        return VelloeEditorActionResult::failure(
            fmt::format("unknown action {}", VelloeQuoted(words->front())));
    const std::vector<std::string> arguments(words->begin() + 1, words->end());
    takeTokenChangesOfOtherPrograms();
    // Each key of the step asks whether the note is still visible: its folder rows are read once.
    const SVNote::DeletedOrInTrashMemo visibility;
    const Snapshot before = snapshotOf(*_view);
    auto records = std::make_unique<RecordJournal>(_view->ttTextStorage(), before.mergeable);
    auto untouched = std::make_unique<UntouchedEnds>(before.storage);
    // A paste, cut or drop while the keyboard is in a table must change the table (or the note).
    const auto keyboardTable =
        putsOrTakes(action->name) ? VelloeEditorTableWithKeyboard(*this) : std::nullopt;
    const auto tablesBefore = keyboardTable ? VelloeEditorTableStates(*this) : std::vector<NSData>{};
    const size_t alertsBefore = NSAlert::standin_shownAlerts().size();
    // Whatever an editing action changes (a table's own steps and the note's text around it, as
    // a table's direction and its paragraph's) undoes as one step, as one event does.
    // (Typing and keys keep the text system's own grouping of a run of typing, and undo and redo
    // sent as menu commands run outside it: no undo runs while a group is open.)
    const bool grouped = action->edits && action->name != "type" && action->name != "key" &&
                         !(action->name == "menu" && (arguments[0] == "undo:" || arguments[0] == "redo:"));
    if (grouped)
        _undoManager->beginUndoGrouping();
    VelloeEditorActionResult result = action->run(*this, arguments);
    runMainQueue();
    // A critical alert is the editor refusing what was asked (a table past its cell limit): the
    // action did not happen, and the alert says why.
    std::vector<std::string> refusals;
    const auto& alerts = NSAlert::standin_shownAlerts();
    for (size_t index = alertsBefore; index < alerts.size(); ++index)
        if (alerts[index].alertStyle == NSAlertStyle::Critical)
            refusals.push_back(alerts[index].informativeText.empty()
                                   ? alerts[index].messageText
                                   : alerts[index].messageText + ". " + alerts[index].informativeText);
    noteSavesOfThisSession();
    const Snapshot after = snapshotOf(*_view);
    // The journal tells the records the action changed; a text the view took up meanwhile (the
    // note read again) has none of the step's.
    auto recordChanges = before.mergeable == after.mergeable ? records->changes() : std::nullopt;
    records.reset();
    const auto ends = untouched->between(before, after);
    untouched.reset();
    std::string change = describeChange(before.text.string(), after.text.string(), before.selection.location,
                                        ends ? ends->head : 0, ends ? ends->tail : 0);
#ifndef NDEBUG
    if (ends)
        checkAgainstWholeComparison(
            change, describeChange(before.text.string(), after.text.string(), before.selection.location),
            "characters");
#endif
    if (change.empty()) {
        // A command that changes only attributes (underline, strikethrough, a style) is a step
        // of its own too.
        // The note's text changes only through the view here: one that did not count a change
        // has none, and one that did has it where the view's text changed.
        const bool modelChanged =
            before.model.length() == after.model.length() &&
            (before.mergeable != after.mergeable || before.modelChangeCount != after.modelChangeCount);
        const bool bounded = ends && before.model.length() == before.text.length();
        const NSRange formatted =
            !modelChanged ? NSNotFoundRange
            : bounded     ? attributeChangeBetween(before.model, after.model, ends->head, ends->tail)
                          : attributeChangeBetween(before.model, after.model);
#ifndef NDEBUG
        if (before.model.length() == after.model.length())
            checkAgainstWholeComparison(formatted, attributeChangeBetween(before.model, after.model),
                                        "format");
#endif
        if (formatted.location != NSNotFound)
            change = fmt::format("changed the format of {{{}, {}}}", formatted.location, formatted.length);
    }
    if (!change.empty()) {
        result.lines.insert(result.lines.begin(), change);
        if (action->edits)
            registerStep(*this, action->name, stepBetween(before, after, ends, std::move(recordChanges)),
                         true);
    }
    // Why an action failed comes first: the program says it on stderr.
    if (keyboardTable && result.ok && change.empty() && VelloeEditorTableStates(*this) == tablesBefore) {
        result.ok = false;
        result.lines.insert(result.lines.begin(), fmt::format("{} changed nothing in table {}",
                                                              VelloeQuoted(text), *keyboardTable));
    }
    if (!refusals.empty()) {
        result.ok = false;
        result.lines.insert(result.lines.begin(), refusals.begin(), refusals.end());
    }
    if (grouped)
        _undoManager->endUndoGrouping();
    for (auto& warning : takeWarnings())
        result.lines.push_back(std::move(warning));
    for (const auto& reporter : reporters())
        for (auto& line : reporter(*this))
            result.lines.push_back(std::move(line));
    const NSRange selection = _view->selectedRange();
    result.lines.push_back(fmt::format("text {} characters, selection {{{}, {}}}", after.text.length(),
                                       selection.location, selection.length));
    return result;
}
